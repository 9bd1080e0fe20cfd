// The timeline's input and operations: pressing, moving and trimming clips
// (snapping to their neighbours), the razor, clicks and double clicks, the
// track headers' buttons, ruler scrubbing, wheel zoom, the toolbar's
// operations and the placement of new clips. Each change of the project is
// one store step; while a drag runs only its preview changes. The decisions
// are pure functions at module level; the factories below reach the page
// only through the view's interface (timeline-view.js): the elements it hands
// over to listen on, its axis, its node lookup and its snap guide.

import { clipEnd, snapCandidates, snapTime, splitClip, createTrack } from './model.js';
import {
  selectedTrackFor,
  appendStart,
  canDeleteTrack,
  commitMove,
  insertClip,
  addTrack,
  addOverlayTrack,
  removeTrack,
  toggleTrackFlag,
  trimClipById,
  titleTrackFor,
  titleClip,
} from './model-tracks.js';
import { TRACK_ACTIONS } from './timeline-view.js';

export const DRAG_THRESHOLD = 3;
export const SNAP_PIXELS = 8;
export const MIN_TRIM = 0.1;
export const WHEEL_IN = 1.12;
export const WHEEL_OUT = 0.89;
export const BUTTON_ZOOM = 1.25;
// Two presses on the same clip this close together make a double click.
export const DOUBLE_CLICK_MS = 450;

/**
 * Where a moved clip lands while dragged: the start edge and the end edge
 * are offered to the snap points; the nearer snap wins, the start on a tie.
 * Returns { start, guide } (guide: the snap point used, or null).
 */
export function moveTarget({ originStart, length, dx, zoom, candidates, snap }) {
  const raw = Math.max(0, originStart + dx / zoom);
  const threshold = SNAP_PIXELS / zoom;
  const a = snapTime(raw, candidates, threshold, snap).snapped;
  const b = snapTime(raw + length, candidates, threshold, snap).snapped;
  const startWins = a !== null && (b === null || Math.abs(a - raw) <= Math.abs(b - (raw + length)));
  if (startWins) return { start: Math.max(0, a), guide: a };
  if (b !== null) return { start: Math.max(0, b - length), guide: b };
  return { start: raw, guide: null };
}

/** The edge a trim shows while dragged: { value, guide }. */
export function trimTarget({ mode, time, originStart, originEnd, zoom, candidates, snap }) {
  const s = snapTime(time, candidates, SNAP_PIXELS / zoom, snap);
  const value =
    mode === 'trim-start'
      ? Math.max(0, Math.min(s.time, originEnd - MIN_TRIM))
      : Math.max(originStart + MIN_TRIM, s.time);
  return { value, guide: s.snapped };
}

/** Index of the row whose vertical span holds y (edges inclusive), or -1. */
export function rowAt(rows, y) {
  for (let i = 0; i < rows.length; i += 1) if (y >= rows[i].top && y <= rows[i].bottom) return i;
  return -1;
}

/** The zoom step of one wheel turn: away from the user zooms in. */
export function wheelStep(deltaY) {
  return deltaY < 0 ? WHEEL_IN : WHEEL_OUT;
}

// ---------------------------------------------------------------------------
// Operations

const trackById = (project, id) => project.tracks.find((t) => t.id === id);

/**
 * Where new clips go: `appendClip(clip, trackId)` puts a clip after the last
 * one of its track, `addTextClip(text)` a title on a text track of its own.
 */
function createPlacement({ store, onSeek }) {
  function appendClip(clip, trackId) {
    const project = store.state.project;
    const target = (trackId && trackById(project, trackId)) || selectedTrackFor(project, clip.kind);
    if (!target) throw new Error('no track to put the clip on');
    const targetId = target.id;
    clip.start = appendStart(target);
    store.mutate('add clip', (p) => insertClip(p, targetId, clip));
    store.select(clip.id, targetId);
    onSeek(clip.start);
    return clip;
  }

  function addTextClip(text = 'Your headline') {
    const words = text === undefined || text === null ? 'Your headline' : String(text);
    let textTrack = titleTrackFor(store.state.project);
    if (!textTrack) {
      textTrack = createTrack('text', 'Text 1');
      const made = textTrack;
      store.mutate('add text track', (p) => addTrack(p, made));
    }
    return appendClip(titleClip(words, store.state.playhead), textTrack.id);
  }

  return { appendClip, addTextClip };
}

// The toolbar's operations, which its buttons and the palette run. The zoom
// buttons step by their own factor and draw at once.
function createToolbar({ store, view }) {
  const ops = {
    zoomIn() {
      store.zoomBy(BUTTON_ZOOM);
      view.render();
    },
    zoomOut() {
      store.zoomBy(1 / BUTTON_ZOOM);
      view.render();
    },
    toggleSnap() {
      store.setSnap(!store.state.snap);
      view.render();
    },
    toggleRazor() {
      store.setTool(store.state.tool === 'razor' ? 'select' : 'razor');
      view.render();
    },
    addTrack() {
      store.mutate('add track', (p) => addOverlayTrack(p));
    },
  };
  const { buttons } = view.input;
  buttons.zoomIn.addEventListener('click', ops.zoomIn);
  buttons.zoomOut.addEventListener('click', ops.zoomOut);
  buttons.snap.addEventListener('click', ops.toggleSnap);
  buttons.razor.addEventListener('click', ops.toggleRazor);
  buttons.addTrack.addEventListener('click', ops.addTrack);
  return ops;
}

// ---------------------------------------------------------------------------
// Pointer and wheel

// Ruler: any button seeks, and keeps seeking while the pointer moves.
function bindRulerScrub(ruler, view, onSeek) {
  let scrubbing = null;
  ruler.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    onSeek(view.axis.timeAt(e.clientX));
    if (scrubbing) return;
    const pointerId = e.pointerId;
    const move = (ev) => {
      if (ev.pointerId === pointerId) onSeek(view.axis.timeAt(ev.clientX));
    };
    const end = (ev) => {
      if (ev.pointerId !== pointerId) return;
      scrubbing = null;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
    scrubbing = pointerId;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  });
}

// Ctrl/Meta + wheel zooms around the pointer; without them the wheel
// scrolls as usual.
function bindWheelZoom(scroll, view, store) {
  scroll.addEventListener(
    'wheel',
    (e) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      view.zoomAbout(e.clientX, () => store.zoomBy(wheelStep(e.deltaY)));
    },
    { passive: false },
  );
}

// Pressing, dragging, trimming and clicking clips, and the clicks on track
// headers and marker flags. A press pins its clip's node in the view, so no
// notice replaces the node under the pointer.
function bindClipGestures({ store, view, onSelect, onSeek }) {
  const { content, ruler } = view.input;
  const showGuide = view.showGuide;
  let press = null;
  let lastClick = null;

  function startDrag(found, mode, e) {
    const { clip, track } = found;
    const group =
      mode === 'move'
        ? store.selectedClips().map(({ clip: c, track: t }) => ({ id: c.id, trackId: t.id, start: c.start }))
        : [];
    return {
      mode,
      clipId: clip.id,
      trackId: track.id,
      startX: e.clientX,
      startY: e.clientY,
      originStart: clip.start,
      originEnd: clipEnd(clip),
      ghostStart: clip.start,
      pendingTrim: undefined,
      node: view.nodeOf(clip.id),
      group,
      candidates: snapCandidates(store.state.project, clip.id),
      rows: view.rowsNow(),
      target: track.id,
    };
  }

  function onPress(e) {
    if (press) return;
    const target = e.target;
    if (!(target instanceof Element)) return;
    if (ruler.contains(target) || target.closest('.tl-marker-flag') || target.closest('.track-btn')) return;
    if (e.button !== 0) return;
    const clipEl = target.closest('.clip');
    const rowEl = target.closest('.track');
    if (!clipEl && !rowEl) return;
    e.preventDefault();
    press = {
      pointerId: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      shift: e.shiftKey,
      moved: false,
      clipId: clipEl ? clipEl.dataset.clipId : null,
      trackId: rowEl ? rowEl.dataset.trackId : null,
      drag: null,
    };
    view.pin(press.clipId);
    try {
      content.setPointerCapture(e.pointerId);
    } catch (err) {
      console.warn('timeline: pointer capture refused', err);
    }
    if (!clipEl) return;
    const found = store.findClip(press.clipId);
    if (!found || found.track.locked) return;
    if (!e.shiftKey) store.select(found.clip.id, found.track.id);
    let mode = 'move';
    if (target.closest('.clip-handle-left')) mode = 'trim-start';
    else if (target.closest('.clip-handle-right')) mode = 'trim-end';
    if (mode === 'move' && store.state.tool === 'razor') return;
    press.drag = startDrag(found, mode, e);
  }

  function previewMove(drag, e, dx) {
    const zoom = view.axis.zoom();
    // A render during the drag may have made the clip's node afresh.
    drag.node = view.nodeOf(drag.clipId);
    const at = rowAt(drag.rows, e.clientY);
    drag.target = at >= 0 ? drag.rows[at].id : drag.trackId;
    const { start, guide: point } = moveTarget({
      originStart: drag.originStart,
      length: drag.originEnd - drag.originStart,
      dx,
      zoom,
      candidates: drag.candidates,
      snap: store.state.snap,
    });
    drag.ghostStart = start;
    if (drag.node) {
      drag.node.style.transform = `translateX(${(start - drag.originStart) * zoom}px)`;
      drag.node.classList.toggle('is-detached', drag.target !== drag.trackId);
    }
    showGuide(point);
  }

  function previewTrim(drag, e) {
    const zoom = view.axis.zoom();
    drag.node = view.nodeOf(drag.clipId);
    const { value, guide: point } = trimTarget({
      mode: drag.mode,
      time: view.axis.timeAt(e.clientX),
      originStart: drag.originStart,
      originEnd: drag.originEnd,
      zoom,
      candidates: drag.candidates,
      snap: store.state.snap,
    });
    drag.pendingTrim = value;
    if (drag.node) {
      if (drag.mode === 'trim-start') {
        drag.node.style.left = `${value * zoom}px`;
        drag.node.style.width = `${Math.max(14, (drag.originEnd - value) * zoom)}px`;
      } else {
        drag.node.style.width = `${Math.max(14, (value - drag.originStart) * zoom)}px`;
      }
    }
    showGuide(point);
  }

  function onMove(e) {
    if (!press || e.pointerId !== press.pointerId) return;
    const dx = e.clientX - press.x;
    const dy = e.clientY - press.y;
    if (Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD) press.moved = true;
    const drag = press.drag;
    if (!drag) return;
    if (drag.mode === 'move') previewMove(drag, e, dx);
    else previewTrim(drag, e);
  }

  function commit(drag) {
    // The node shows the drag's preview (offset, trimmed edge, detached
    // look): the render after the step draws it afresh.
    view.forgetNode(drag.clipId);
    if (!store.findClip(drag.clipId)) return;
    if (drag.mode === 'move') {
      const start = Math.max(0, drag.ghostStart);
      const delta = start - drag.originStart;
      store.mutate('move clips', (p) =>
        commitMove(p, {
          clipId: drag.clipId,
          targetTrackId: drag.target,
          start,
          delta,
          group: drag.group,
        }),
      );
    } else if (drag.pendingTrim !== undefined) {
      const edge = drag.mode === 'trim-start' ? 'start' : 'end';
      store.mutate('trim clip', (p) => trimClipById(p, drag.clipId, edge, drag.pendingTrim, MIN_TRIM));
    }
    view.render();
  }

  function click(p, e) {
    const t = view.axis.timeAt(e.clientX);
    if (p.clipId) {
      const found = store.findClip(p.clipId);
      if (!found) return;
      store.select(found.clip.id, found.track.id, { additive: p.shift });
      if (store.state.tool === 'razor') {
        store.mutate('split clip', (project) => splitClip(project, found.clip.id, t));
      } else {
        onSeek(t);
      }
      const now = performance.now();
      if (lastClick && lastClick.clipId === p.clipId && now - lastClick.at < DOUBLE_CLICK_MS) {
        lastClick = null;
        const again = store.findClip(p.clipId);
        if (again) {
          onSeek(again.clip.start);
          onSelect(again.clip.id);
        }
      } else {
        lastClick = { clipId: p.clipId, at: now };
      }
      return;
    }
    lastClick = null;
    if (p.trackId) {
      onSeek(t);
      store.select(null, p.trackId);
    }
  }

  // Ends a press: on release, on a cancelled pointer and on lost capture
  // alike, so a release that never arrives cannot leave a drag running. Only
  // a release that did not move is a click.
  function endPress(e, released) {
    if (!press || e.pointerId !== press.pointerId) return;
    const p = press;
    press = null;
    view.pin(null);
    showGuide(null);
    if (content.hasPointerCapture && content.hasPointerCapture(e.pointerId)) {
      try {
        content.releasePointerCapture(e.pointerId);
      } catch (err) {
        console.warn('timeline: pointer release refused', err);
      }
    }
    if (p.moved) {
      if (p.drag) {
        // The drag ends where the pointer was released, also when the page
        // was too busy to see its last moves.
        if (released) {
          if (p.drag.mode === 'move') previewMove(p.drag, e, e.clientX - p.x);
          else previewTrim(p.drag, e);
          showGuide(null);
        }
        commit(p.drag);
      }
      return;
    }
    if (released) click(p, e);
    // A node kept for the press whose clip went meanwhile goes with it.
    if (p.clipId !== null && !store.findClip(p.clipId)) view.forgetNode(p.clipId);
  }

  // A header button does its action and nothing else: the playhead and the
  // selection stay where the user left them (muting a track while reviewing
  // a spot must not lose the spot).
  function onHeaderButton(btn) {
    const trackId = btn.dataset.trackId;
    const action = btn.dataset.action;
    const track = trackById(store.state.project, trackId);
    if (track) {
      if (action === 'delete') {
        if (canDeleteTrack(store.state.project, track)) store.mutate('delete track', (p) => removeTrack(p, trackId));
      } else {
        const a = TRACK_ACTIONS.find((x) => x.action === action);
        if (a) {
          store.mutate(`track-${action}`, (p) => toggleTrackFlag(p, trackId, a.field));
        }
      }
    }
  }

  content.addEventListener('pointerdown', onPress);
  content.addEventListener('pointermove', onMove);
  content.addEventListener('pointerup', (e) => endPress(e, true));
  content.addEventListener('pointercancel', (e) => endPress(e, false));
  content.addEventListener('lostpointercapture', (e) => endPress(e, false));
  content.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    const flag = target.closest('.tl-marker-flag');
    if (flag) {
      e.stopPropagation();
      onSeek(Number(flag.dataset.time));
      return;
    }
    const btn = target.closest('.track-btn');
    if (btn) onHeaderButton(btn);
  });
}

/**
 * Binds the timeline's input to the view `view` (createTimelineView) and
 * answers the operations: { appendClip, addTextClip, zoomIn, zoomOut,
 * toggleSnap, toggleRazor, addTrack }.
 */
export function createTimelineGestures({ store, view, onSelect, onSeek }) {
  bindClipGestures({ store, view, onSelect, onSeek });
  bindRulerScrub(view.input.ruler, view, onSeek);
  bindWheelZoom(view.input.scroll, view, store);
  return { ...createPlacement({ store, onSeek }), ...createToolbar({ store, view }) };
}
