// Monitor transform gizmo: a box over the program monitor around the selected
// clip as drawn at the playhead. Dragging the box moves the clip, a corner grip
// scales it, the knob above rotates it; a press elsewhere on the monitor picks
// the clip painted on top. The geometry is pure and exported for Node tests;
// createPreviewControls wires it to the page and the store.

import { transformAt, writeKeyProperty, clamp, clipEnd } from './model.js';

export const SNAP_REACH_PX = 9;
export const MIN_BOX_W = 24;
export const MIN_BOX_H = 18;
export const SCALE_MIN = 0.05;
export const SCALE_MAX = 6;
export const POSITION_LIMIT = 2;
export const ROTATE_STEP = 15;
// The box stays up for a playhead a hair outside the clip, so it does not
// blink when the playhead is parked on a cut.
export const SHOW_SLACK = 0.001;
// The knob's distance from the box's top edge, and how far every handle
// keeps from the frame's edge (its rounded corners included).
export const KNOB_GAP = 30;
export const HANDLE_INSET = 8;

const CORNERS = ['nw', 'ne', 'sw', 'se'];

/**
 * A measured box as finite, positive numbers. A box without area on either
 * side (a crop that removes the whole picture measures 0, NaN or a negative
 * side) counts as 0 × 0: it is drawn at the minimum size and never picked.
 */
export function safeSize(size) {
  const w = size ? Number(size.width) : NaN;
  const h = size ? Number(size.height) : NaN;
  if (!(Number.isFinite(w) && w > 0 && Number.isFinite(h) && h > 0)) return { width: 0, height: 0 };
  return { width: w, height: h };
}

/** Frame pixels to screen pixels, from the frame element's on-screen size. */
export function screenScale(frameWidth, frameHeight, W, H) {
  const sx = W > 0 && frameWidth > 0 ? frameWidth / W : 0;
  const sy = H > 0 && frameHeight > 0 ? frameHeight / H : 0;
  return { sx, sy };
}

/** True when the gizmo shows for a clip with the playhead at `time`. */
export function coversPlayhead(clip, time) {
  return time >= clip.start - SHOW_SLACK && time <= clipEnd(clip) + SHOW_SLACK;
}

/**
 * The measured box's centre as an offset from the clip's anchor, in frame
 * pixels before the transform: an aligned title's lines stand to one side of
 * it. The painter turns, scales and flips the clip about that centre, so it
 * stays put under every transform. Anything not a finite number counts as 0.
 */
export function boxOffset(size) {
  const x = size ? Number(size.offsetX) : 0;
  const y = size ? Number(size.offsetY) : 0;
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

/**
 * Where the box stands: centre (screen pixels from the frame's top-left),
 * size and rotation, from the clip's transform `tr` and its measured box.
 * `pivotX`, `pivotY` is the point the clip scales and turns about, which is
 * the box's centre: a knob or grip dragged from it follows the pointer.
 */
export function boxPlacement({ W, H, sx, sy, tr, size }) {
  const s = safeSize(size);
  const scale = Number.isFinite(tr.scale) ? tr.scale : 1;
  const x = Number.isFinite(tr.x) ? tr.x : 0;
  const y = Number.isFinite(tr.y) ? tr.y : 0;
  const rotation = Number.isFinite(tr.rotation) ? tr.rotation : 0;
  const off = boxOffset(size);
  const cx = (W / 2 + x * W + off.x) * sx;
  const cy = (H / 2 + y * H + off.y) * sy;
  return {
    cx,
    cy,
    width: Math.max(MIN_BOX_W, s.width * Math.abs(scale) * sx),
    height: Math.max(MIN_BOX_H, s.height * Math.abs(scale) * sy),
    rotation,
    pivotX: cx,
    pivotY: cy,
  };
}

/**
 * Where the grips and the knob stand, in the box's own pixels (from its
 * top-left corner, before its rotation), so that each lies within the
 * frame's `frameWidth` × `frameHeight` screen pixels, `inset` from its edge:
 * the frame clips what lies outside it. A grip whose corner lies outside
 * moves to the nearest point inside. The knob stands `KNOB_GAP` above the
 * box; when that is outside the frame (a clip that fills it) it stands as far
 * inside the box instead (`knobInside`), and the nearest point inside the
 * frame when that is outside too.
 */
export function handleSpots(place, frameWidth, frameHeight, inset = HANDLE_INSET) {
  const { cx, cy, width: w, height: h } = place;
  const a = (place.rotation * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const toScreen = (p) => ({
    x: cx + (p.x - w / 2) * cos - (p.y - h / 2) * sin,
    y: cy + (p.x - w / 2) * sin + (p.y - h / 2) * cos,
  });
  const toBox = (q) => ({
    x: w / 2 + (q.x - cx) * cos + (q.y - cy) * sin,
    y: h / 2 - (q.x - cx) * sin + (q.y - cy) * cos,
  });
  const lo = Math.min(inset, frameWidth / 2);
  const loY = Math.min(inset, frameHeight / 2);
  const inFrame = (q) => q.x >= lo && q.x <= frameWidth - lo && q.y >= loY && q.y <= frameHeight - loY;
  const keep = (p) => {
    const q = toScreen(p);
    if (inFrame(q)) return p;
    return toBox({ x: clamp(q.x, lo, frameWidth - lo), y: clamp(q.y, loY, frameHeight - loY) });
  };
  const spots = {
    nw: keep({ x: 0, y: 0 }),
    ne: keep({ x: w, y: 0 }),
    sw: keep({ x: 0, y: h }),
    se: keep({ x: w, y: h }),
  };
  const above = { x: w / 2, y: -KNOB_GAP };
  if (inFrame(toScreen(above))) return { ...spots, knob: above, knobInside: false };
  return { ...spots, knob: keep({ x: w / 2, y: Math.min(KNOB_GAP, h / 2) }), knobInside: true };
}

/** The next x and y of a move, with centre-line snapping and the guides. */
export function moveStep(g, px, py, alt) {
  let x = g.originX + (px - g.startX) / g.sx / g.W;
  let y = g.originY + (py - g.startY) / g.sy / g.H;
  const nearV = Math.abs(x) < SNAP_REACH_PX / g.sx / g.W;
  const nearH = Math.abs(y) < SNAP_REACH_PX / g.sy / g.H;
  if (nearV && !alt) x = 0;
  if (nearH && !alt) y = 0;
  return {
    x: clamp(x, -POSITION_LIMIT, POSITION_LIMIT),
    y: clamp(y, -POSITION_LIMIT, POSITION_LIMIT),
    guideV: nearV,
    guideH: nearH,
  };
}

/** The scale a corner drag gives: the distance ratio to the centre, limited. */
export function scaleStep(g, px, py) {
  const d = Math.hypot(px - g.centerX, py - g.centerY);
  return clamp(g.originScale * (d / g.startDistance), SCALE_MIN, SCALE_MAX);
}

/** The rotation a knob drag gives, in steps of 15 degrees with Shift. */
export function rotateStep(g, px, py, shift) {
  const angle = Math.atan2(py - g.centerY, px - g.centerX);
  const deg = g.originRotation + ((angle - g.startAngle) * 180) / Math.PI;
  return shift ? Math.round(deg / ROTATE_STEP) * ROTATE_STEP : deg;
}

/** The gesture record of a press at (px, py) on a box centred at (cx, cy). */
export function beginGesture({ mode, clip, before, tr, px, py, cx, cy, sx, sy, W, H }) {
  const dist = Math.hypot(px - cx, py - cy);
  return {
    mode,
    clipId: clip.id,
    before,
    originX: tr.x,
    originY: tr.y,
    originScale: tr.scale,
    originRotation: tr.rotation,
    startX: px,
    startY: py,
    centerX: cx,
    centerY: cy,
    startDistance: dist === 0 ? 1 : dist,
    startAngle: Math.atan2(py - cy, px - cx),
    sx,
    sy,
    W,
    H,
  };
}

/**
 * The clip painted on top under a point (frame pixels) at `time`. The
 * compositor paints the last track first and, within a track, the clips in
 * array order, so the first track and the last clip of a track are on top.
 */
export function pickClip(project, time, point, measure) {
  const W = project.width;
  const H = project.height;
  for (const track of project.tracks) {
    if (track.kind === 'audio' || track.hidden) continue;
    for (let i = track.clips.length - 1; i >= 0; i -= 1) {
      const clip = track.clips[i];
      if (!(clip.start <= time && time < clipEnd(clip))) continue;
      const tr = transformAt(clip, time);
      const measured = measure(clip);
      const size = safeSize(measured);
      if (size.width === 0 || size.height === 0) continue;
      const off = boxOffset(measured);
      const dx = point.x - (W / 2 + tr.x * W + off.x);
      const dy = point.y - (H / 2 + tr.y * H + off.y);
      const a = (-tr.rotation * Math.PI) / 180;
      const rx = dx * Math.cos(a) - dy * Math.sin(a);
      const ry = dx * Math.sin(a) + dy * Math.cos(a);
      const scale = Math.abs(tr.scale);
      if (Math.abs(rx) <= (size.width * scale) / 2 && Math.abs(ry) <= (size.height * scale) / 2) {
        return { clip, track };
      }
    }
  }
  return null;
}

function el(tag, className, parent) {
  const node = document.createElement(tag);
  node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

// Store notices that replace the project: a gesture in progress belongs to
// the old one and is dropped without a step.
const REPLACING = new Set(['project', 'history']);
const IGNORED = new Set(['saved', 'zoom', 'view', 'clipboard', 'ffmpeg']);

export function createPreviewControls({ store, engine, frame }) {
  const layer = el('div', 'preview-gizmo');
  const guideV = el('div', 'gizmo-guide gizmo-guide-v', layer);
  const guideH = el('div', 'gizmo-guide gizmo-guide-h', layer);
  const box = el('div', 'gizmo-box', layer);
  const grips = CORNERS.map((corner) => {
    const grip = el('div', `gizmo-handle gizmo-${corner}`, box);
    grip.dataset.corner = corner;
    return grip;
  });
  const knob = el('div', 'gizmo-rotate', box);
  knob.title = 'Rotate';
  frame.appendChild(layer);

  let center = { x: 0, y: 0 };
  let gesture = null;
  let pointerId = null;

  const frameSize = () => {
    const p = store.state.project;
    return { W: Number(p.width) || 1920, H: Number(p.height) || 1080 };
  };

  function entry() {
    const found = store.selected();
    if (!found) return null;
    return coversPlayhead(found.clip, store.state.playhead) ? found : null;
  }

  function update() {
    const s = store.state;
    const found = entry();
    if (!found || s.playing || s.exportBusy) {
      layer.classList.remove('is-active');
      return;
    }
    const { W, H } = frameSize();
    const { sx, sy } = screenScale(frame.clientWidth, frame.clientHeight, W, H);
    const tr = transformAt(found.clip, s.playhead);
    const place = boxPlacement({ W, H, sx, sy, tr, size: engine.measureClipBox(found.clip) });
    box.style.left = `${place.cx - place.width / 2}px`;
    box.style.top = `${place.cy - place.height / 2}px`;
    box.style.width = `${place.width}px`;
    box.style.height = `${place.height}px`;
    box.style.transform = `rotate(${place.rotation}deg)`;
    box.style.opacity = found.clip.kind === 'text' ? '0.9' : '1';
    const spots = handleSpots(place, frame.clientWidth, frame.clientHeight);
    for (const grip of grips) {
      grip.style.left = `${spots[grip.dataset.corner].x}px`;
      grip.style.top = `${spots[grip.dataset.corner].y}px`;
    }
    knob.style.left = `${spots.knob.x}px`;
    knob.style.top = `${spots.knob.y}px`;
    knob.classList.toggle('is-inside', spots.knobInside);
    // Scaling and turning happen about the box's centre, as painted.
    center = { x: place.pivotX, y: place.pivotY };
    layer.classList.add('is-active');
  }

  function lightGuides(v, h) {
    guideV.classList.toggle('is-on', v);
    guideH.classList.toggle('is-on', h);
  }

  // Ends following the pointer; `record` says whether the gesture's change
  // becomes an undo step (a dropped gesture leaves none).
  function finish(record) {
    const g = gesture;
    gesture = null;
    const id = pointerId;
    pointerId = null;
    if (id !== null && box.hasPointerCapture(id)) box.releasePointerCapture(id);
    lightGuides(false, false);
    if (g && record) store.gestureEnd(`transform ${g.mode}`, g.before);
    update();
  }

  function onBoxDown(e) {
    if (e.button !== 0) return;
    const found = entry();
    if (!found) return;
    e.preventDefault();
    e.stopPropagation();
    // Cancelling the press also keeps the focus where it was: a text field
    // would go on taking Space, Delete and the letter keys after the drag.
    const focused = document.activeElement;
    if (focused && focused !== document.body && typeof focused.blur === 'function') focused.blur();
    if (gesture) finish(true);
    const t = e.target;
    let mode = 'move';
    if (t.classList.contains('gizmo-handle')) mode = 'scale';
    else if (t === knob) mode = 'rotate';
    const { W, H } = frameSize();
    const rect = frame.getBoundingClientRect();
    const { sx, sy } = screenScale(frame.clientWidth, frame.clientHeight, W, H);
    gesture = beginGesture({
      mode,
      clip: found.clip,
      before: store.gestureStart(),
      tr: transformAt(found.clip, store.state.playhead),
      px: e.clientX,
      py: e.clientY,
      cx: rect.left + frame.clientLeft + center.x,
      cy: rect.top + frame.clientTop + center.y,
      sx,
      sy,
      W,
      H,
    });
    pointerId = e.pointerId;
    box.setPointerCapture(e.pointerId);
  }

  function onMove(e) {
    const g = gesture;
    if (!g) return;
    // A move without a button means the release was lost on the way.
    if (e.buttons === 0) return;
    if (!(g.sx > 0 && g.sy > 0)) return;
    const found = store.findClip(g.clipId);
    if (!found) {
      finish(false);
      return;
    }
    const playhead = store.state.playhead;
    const autoKey = store.state.autoKey;
    if (g.mode === 'move') {
      const step = moveStep(g, e.clientX, e.clientY, e.altKey);
      lightGuides(step.guideV, step.guideH);
      store.live(() => {
        writeKeyProperty(found.clip, 'x', step.x, playhead, autoKey);
        writeKeyProperty(found.clip, 'y', step.y, playhead, autoKey);
      });
    } else if (g.mode === 'scale') {
      const value = scaleStep(g, e.clientX, e.clientY);
      store.live(() => writeKeyProperty(found.clip, 'scale', value, playhead, autoKey));
    } else {
      const value = rotateStep(g, e.clientX, e.clientY, e.shiftKey);
      store.live(() => writeKeyProperty(found.clip, 'rotation', value, playhead, autoKey));
    }
    // The store's "live" notice has placed the box already (the subscriber
    // below); a second update here would only read the layout again.
  }

  function onUp() {
    if (gesture) finish(true);
  }

  function onFrameDown(e) {
    const { W, H } = frameSize();
    const rect = frame.getBoundingClientRect();
    const { sx, sy } = screenScale(frame.clientWidth, frame.clientHeight, W, H);
    if (!(sx > 0 && sy > 0)) return;
    const point = {
      x: (e.clientX - rect.left - frame.clientLeft) / sx,
      y: (e.clientY - rect.top - frame.clientTop) / sy,
    };
    const hit = pickClip(store.state.project, store.state.playhead, point, (c) => engine.measureClipBox(c));
    if (hit) store.select(hit.clip.id, hit.track.id);
    else if (store.state.selection.clipId !== null && store.state.selection.clipId !== undefined)
      store.select(null, null);
  }

  box.addEventListener('pointerdown', onBoxDown);
  box.addEventListener('pointermove', onMove);
  box.addEventListener('pointerup', onUp);
  box.addEventListener('pointercancel', onUp);
  box.addEventListener('lostpointercapture', onUp);
  frame.addEventListener('pointerdown', onFrameDown);
  window.addEventListener('resize', update);
  // The shell refits the frame after an aspect change or a resize; observing
  // the frame itself places the box after that refit, not before it.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => update()).observe(frame);

  store.subscribe((state, reason) => {
    if (IGNORED.has(reason)) return;
    if (gesture && (REPLACING.has(reason) || !store.findClip(gesture.clipId))) finish(false);
    update();
  });

  update();
  return { update, element: layer };
}
