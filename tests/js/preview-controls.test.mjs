import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import {
  boxPlacement,
  moveStep,
  scaleStep,
  rotateStep,
  beginGesture,
  pickClip,
  coversPlayhead,
  screenScale,
  safeSize,
  handleSpots,
  KNOB_GAP,
  HANDLE_INSET,
} from '../../ui/js/preview-controls.js';

const W = 1920;
const H = 1080;

// A gesture on a 960 × 540 monitor (half scale) pressed at the frame centre.
function gestureAt(mode, tr = { x: 0, y: 0, scale: 1, rotation: 0 }, press = [480, 270], centre = [480, 270]) {
  const { sx, sy } = screenScale(960, 540, W, H);
  return beginGesture({
    mode,
    clip: { id: 'c' },
    before: '{}',
    tr,
    px: press[0],
    py: press[1],
    cx: centre[0],
    cy: centre[1],
    sx,
    sy,
    W,
    H,
  });
}

test('box placement follows the transform formula, with the minimum size and no NaN', () => {
  const cases = [
    // [transform, measured size, expected {cx, cy, width, height, rotation}]
    [
      { x: 0, y: 0, scale: 1, rotation: 0 },
      { width: 1920, height: 1080 },
      { cx: 480, cy: 270, width: 960, height: 540, rotation: 0 },
    ],
    [
      { x: 0.25, y: -0.1, scale: 0.5, rotation: 30 },
      { width: 800, height: 400 },
      { cx: 720, cy: 216, width: 200, height: 100, rotation: 30 },
    ],
    // tiny box: drawn at 24 × 18 screen pixels
    [
      { x: 0, y: 0, scale: 0.05, rotation: 0 },
      { width: 100, height: 50 },
      { cx: 480, cy: 270, width: 24, height: 18, rotation: 0 },
    ],
    // a crop that removes the whole picture measures NaN / Infinity
    [
      { x: 0, y: 0, scale: 1, rotation: 0 },
      { width: NaN, height: Infinity },
      { cx: 480, cy: 270, width: 24, height: 18, rotation: 0 },
    ],
    [{ x: NaN, y: 0, scale: NaN, rotation: NaN }, null, { cx: 480, cy: 270, width: 24, height: 18, rotation: 0 }],
  ];
  for (const [tr, size, want] of cases) {
    const got = boxPlacement({ W, H, sx: 0.5, sy: 0.5, tr, size });
    for (const k of Object.keys(want))
      assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${k}: ${got[k]} vs ${want[k]} for ${JSON.stringify(tr)}`);
  }
  // an unmeasured frame (zero size before layout) gives zero scale, not NaN
  const zero = screenScale(0, 0, W, H);
  const placed = boxPlacement({
    W,
    H,
    ...zero,
    tr: { x: 0.1, y: 0.1, scale: 1, rotation: 0 },
    size: { width: 10, height: 10 },
  });
  assert.ok(Object.values(placed).every(Number.isFinite));
  assert.deepEqual(safeSize({ width: 1920, height: -5400 }), { width: 0, height: 0 });
  assert.deepEqual(safeSize({ width: '7', height: 3 }), { width: 7, height: 3 });
});

test('the box shows for a playhead within a millisecond of the clip', () => {
  const clip = M.createClip('video', { start: 2, out: 3 });
  const cases = [
    [1.998, false],
    [1.9995, true],
    [3.5, true],
    [5.0005, true],
    [5.002, false],
  ];
  for (const [t, want] of cases) assert.equal(coversPlayhead(clip, t), want, `t=${t}`);
});

test('move: offsets in frame fractions, snap to the centre lines unless Alt, limits at ±2', () => {
  const g = gestureAt('move', { x: 0.1, y: 0.1, scale: 1, rotation: 0 });
  // sx = 0.5: 1 screen px = 2 frame px; 9 screen px of reach = 18/1920 in x
  const cases = [
    // [dx, dy, alt, want x, want y, guideV, guideH]
    [96, 0, false, 0.2, 0.1, false, false],
    // x lands at 2/960 (inside the 9/960 reach): snapped
    [-94, 0, false, 0, 0.1, true, false],
    [-94, 0, true, 2 / 960, 0.1, true, false],
    // exactly at the reach is not within it
    [-96 + 9, 0, false, 9 / 960, 0.1, false, false],
    [0, -54 + 2, false, 0.1, 0, false, true],
    [5000, -5000, false, 2, -2, false, false],
  ];
  for (const [dx, dy, alt, x, y, gv, gh] of cases) {
    const s = moveStep(g, 480 + dx, 270 + dy, alt);
    assert.ok(Math.abs(s.x - x) < 1e-9, `x ${s.x} vs ${x} (dx=${dx}, alt=${alt})`);
    assert.ok(Math.abs(s.y - y) < 1e-9, `y ${s.y} vs ${y} (dy=${dy})`);
    assert.deepEqual([s.guideV, s.guideH], [gv, gh], `guides for ${dx},${dy}`);
  }
});

test('scale follows the distance ratio to the centre and stops at 0.05 and 6', () => {
  const g = gestureAt('scale', { x: 0, y: 0, scale: 2, rotation: 0 }, [580, 270]);
  const cases = [
    [[630, 270], 3],
    [[480, 370], 2],
    [[530, 270], 1],
    [[480, 270], 0.05],
    [[481, 270], 0.05],
    [[1480, 270], 6],
  ];
  for (const [[px, py], want] of cases) assert.ok(Math.abs(scaleStep(g, px, py) - want) < 1e-9, `${px},${py}`);
  // a press on the centre itself counts its distance as 1, never a division by 0
  const onCentre = gestureAt('scale', { x: 0, y: 0, scale: 1, rotation: 0 }, [480, 270]);
  assert.equal(onCentre.startDistance, 1);
  assert.equal(scaleStep(onCentre, 482, 270), 2);
});

test('rotate adds the swept angle without wrapping; Shift snaps to 15 degrees', () => {
  // pressed straight above the centre
  const g = gestureAt('rotate', { x: 0, y: 0, scale: 1, rotation: 10 }, [480, 170]);
  const cases = [
    [[580, 270], false, 100],
    [[580, 270], true, 105],
    [[480, 370], false, 190],
    [[480, 370], true, 195],
    [[380, 170], true, -30],
  ];
  for (const [[px, py], shift, want] of cases) {
    const got = rotateStep(g, px, py, shift);
    assert.ok(Math.abs(got - want) < 1e-6, `${px},${py} shift=${shift}: ${got}`);
  }
  // crossing the line left of the centre jumps by a full turn, drawn the same
  const left = rotateStep(g, 380, 269, false);
  const leftBelow = rotateStep(g, 380, 271, false);
  assert.ok(Math.abs(Math.abs(leftBelow - left) - 360) < 2);
});

test('writing a property: plain value, or a key at the playhead when auto-key is on or the property is keyed', () => {
  const make = () => M.createClip('video', { start: 2, out: 5 });
  // plain: the transform changes, no keys
  let c = make();
  M.writeKeyProperty(c, 'x', 0.123456789, 3, false);
  assert.equal(c.transform.x, 0.123456789);
  assert.deepEqual(c.keyframes, {});
  // auto-key: a key at local time, rounded, plain value untouched
  c = make();
  M.writeKeyProperty(c, 'x', 0.123456789, 3.004, true);
  assert.equal(c.transform.x, 0);
  assert.deepEqual(c.keyframes.x, [{ t: 1, v: 0.1235, ease: 'linear' }]);
  // keyed already: a key even with auto-key off; a key within 0.02 s is replaced
  M.writeKeyProperty(c, 'x', 0.5, 3.01, false);
  assert.deepEqual(c.keyframes.x, [{ t: 1.01, v: 0.5, ease: 'linear' }]);
  assert.equal(c.transform.x, 0);
  // a playhead before the clip keys at local 0
  M.writeKeyProperty(c, 'scale', 2, 0, true);
  assert.equal(c.keyframes.scale[0].t, 0);
});

test('a move starts from the keyed value at the playhead, so the box does not jump', () => {
  const c = M.createClip('video', { start: 0, out: 4 });
  M.upsertKeyframe(c, 'x', 0, -0.5);
  M.upsertKeyframe(c, 'x', 2, 0.5);
  const tr = M.transformAt(c, 1);
  assert.equal(tr.x, 0);
  const g = gestureAt('move', tr);
  // the first small move keeps x near the keyed value (plus the offset)
  const s = moveStep(g, 480 + 48, 270 + 40, true);
  assert.ok(Math.abs(s.x - 0.05) < 1e-9);
});

test('picking takes the clip painted on top, honours rotation and skips hidden and audio tracks', () => {
  const p = M.createProject('p');
  const [overlay, video, audio] = p.tracks;
  const mk = (track, props, tr = {}) => {
    const c = M.createClip(track.kind === 'audio' ? 'audio' : 'video', props);
    Object.assign(c.transform, tr);
    track.clips.push(c);
    return c;
  };
  const full = () => ({ width: W, height: H });
  const bg = mk(video, { start: 0, out: 10 });
  const small = mk(overlay, { start: 0, out: 10 }, { scale: 0.25, x: 0.25 });
  // two clips overlapping on one track: the later one is painted over the earlier
  const under = mk(video, { start: 1, out: 10 });
  const top = mk(video, { start: 1, out: 10 });
  mk(audio, { start: 0, out: 10 });
  const at = (x, y, t = 0.5) => pickClip(p, t, { x, y }, full);

  assert.equal(at(960 + 480, 540).clip.id, small.id);
  assert.equal(at(100, 100).clip.id, bg.id);
  assert.equal(at(100, 100, 2).clip.id, top.id, 'the clip drawn last on a track wins');
  assert.notEqual(at(100, 100, 2).clip.id, under.id);
  assert.equal(at(100, 100).track.id, video.id);

  // rotated 90°: a 480 × 270 box becomes 270 wide and 480 high
  small.transform.rotation = 90;
  assert.equal(at(960 + 480, 540 + 200).clip.id, small.id);
  assert.equal(at(960 + 480 + 200, 540).clip.id, bg.id);

  overlay.hidden = true;
  assert.equal(at(960 + 480, 540).clip.id, bg.id);
  video.clips.length = 0;
  assert.equal(at(960, 540), null, 'the audio track is never picked');

  // time < end is needed: a clip that has just ended is passed over
  const c = mk(video, { start: 0, out: 1 });
  assert.equal(pickClip(p, 1, { x: 960, y: 540 }, full), null);
  assert.equal(pickClip(p, 0.999, { x: 960, y: 540 }, full).clip.id, c.id);
  // an unmeasurable box is never hit
  assert.equal(
    pickClip(p, 0.5, { x: 960, y: 540 }, () => ({ width: NaN, height: NaN })),
    null,
  );
});

test('a box measured beside the anchor (an aligned title) is placed, picked and turned on its own centre', () => {
  // a left-aligned title: 400 × 100 frame pixels whose centre lies 500 left of the anchor
  const size = { width: 400, height: 100, offsetX: -500, offsetY: 0 };
  const cases = [
    // [transform, expected box centre (which is also the pivot) on a half-size monitor]
    [
      { x: 0, y: 0.3, scale: 1, rotation: 0 },
      { cx: (960 - 500) / 2, cy: (540 + 324) / 2 },
    ],
    // neither a scale, a turn nor a flip moves the centre: the clip turns about it
    [
      { x: 0, y: 0, scale: 0.5, rotation: 90 },
      { cx: (960 - 500) / 2, cy: 270 },
    ],
    [
      { x: 0, y: 0, scale: 1, rotation: 0, flipH: true },
      { cx: (960 - 500) / 2, cy: 270 },
    ],
  ];
  for (const [tr, want] of cases) {
    const got = boxPlacement({ W, H, sx: 0.5, sy: 0.5, tr, size });
    for (const k of Object.keys(want))
      assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${k}: ${got[k]} vs ${want[k]} for ${JSON.stringify(tr)}`);
    assert.equal(got.pivotX, got.cx);
    assert.equal(got.pivotY, got.cy);
  }

  const p = M.createProject('p');
  const [overlay, video] = p.tracks;
  const bg = M.createClip('video', { start: 0, out: 10 });
  video.clips.push(bg);
  const title = M.createClip('video', { start: 0, out: 10 });
  overlay.clips.push(title);
  const measure = (c) => (c === title ? size : { width: W, height: H });
  // on the drawn lines (left of the centre) the title; where a centred box would stand, the video
  assert.equal(pickClip(p, 1, { x: 960 - 650, y: 540 }, measure).clip.id, title.id);
  assert.equal(pickClip(p, 1, { x: 960 + 150, y: 540 }, measure).clip.id, bg.id);
  // a quarter turn stands the lines upright where they were
  title.transform.rotation = 90;
  assert.equal(pickClip(p, 1, { x: 960 - 500, y: 540 - 180 }, measure).clip.id, title.id);
  assert.equal(pickClip(p, 1, { x: 960 - 650, y: 540 }, measure).clip.id, bg.id);
});

// The screen point of a grip or the knob of a placed box.
function spotOnScreen(place, spot) {
  const a = (place.rotation * Math.PI) / 180;
  const dx = spot.x - place.width / 2;
  const dy = spot.y - place.height / 2;
  return { x: place.cx + dx * Math.cos(a) - dy * Math.sin(a), y: place.cy + dx * Math.sin(a) + dy * Math.cos(a) };
}

test('the knob and the grips of an aligned title follow the pointer as those of a centred title do', () => {
  const fw = 960;
  const fh = 540;
  const { sx, sy } = screenScale(fw, fh, W, H);
  const drag = (size, mode, corner, to) => {
    const tr = { x: 0, y: 0, scale: 1, rotation: 0 };
    const place = boxPlacement({ W, H, sx, sy, tr, size });
    const press = spotOnScreen(place, handleSpots(place, fw, fh)[corner]);
    const g = beginGesture({
      mode,
      clip: { id: 't' },
      before: '{}',
      tr,
      px: press.x,
      py: press.y,
      cx: place.pivotX,
      cy: place.pivotY,
      sx,
      sy,
      W,
      H,
    });
    const pointer = to(press, place);
    const next =
      mode === 'rotate'
        ? { ...tr, rotation: rotateStep(g, pointer.x, pointer.y, false) }
        : { ...tr, scale: scaleStep(g, pointer.x, pointer.y) };
    const after = boxPlacement({ W, H, sx, sy, tr: next, size });
    return { next, pointer, spot: spotOnScreen(after, handleSpots(after, fw, fh)[corner]), after };
  };
  // three 600 × 120 titles: centred, and aligned left and right (their centres
  // 400 frame pixels beside the anchor)
  const titles = [
    ['centre', { width: 600, height: 120, offsetX: 0, offsetY: 0 }],
    ['left', { width: 600, height: 120, offsetX: -400, offsetY: 0 }],
    ['right', { width: 600, height: 120, offsetX: 400, offsetY: 0 }],
  ];
  const turned = [];
  for (const [what, size] of titles) {
    // the knob dragged 120 px to the right turns the title the same for every alignment
    const knob = drag(size, 'rotate', 'knob', (p) => ({ x: p.x + 120, y: p.y }));
    turned.push(knob.next.rotation);
    // and ends on the line from the box's centre to the pointer
    const toPointer = Math.atan2(knob.pointer.y - knob.after.cy, knob.pointer.x - knob.after.cx);
    const toKnob = Math.atan2(knob.spot.y - knob.after.cy, knob.spot.x - knob.after.cx);
    assert.ok(Math.abs(toPointer - toKnob) < 1e-9, `${what}: the knob is off the pointer's line`);
    // the south-east grip dragged 40 px outwards along the box's diagonal ends under the pointer
    const grip = drag(size, 'scale', 'se', (p, place) => {
      const d = Math.hypot(p.x - place.cx, p.y - place.cy);
      return { x: p.x + (40 * (p.x - place.cx)) / d, y: p.y + (40 * (p.y - place.cy)) / d };
    });
    assert.ok(grip.next.scale > 1, `${what}: the grip did not scale up`);
    assert.ok(
      Math.hypot(grip.spot.x - grip.pointer.x, grip.spot.y - grip.pointer.y) < 1e-6,
      `${what}: the grip ends at ${JSON.stringify(grip.spot)}, the pointer at ${JSON.stringify(grip.pointer)}`,
    );
  }
  assert.ok(turned[0] > 50, `the centred title turned ${turned[0]}°`);
  for (const t of turned) assert.ok(Math.abs(t - turned[0]) < 1e-9, `turned ${turned.join(', ')}`);
});

test('every grip and the knob stand inside the frame that clips them', () => {
  const fw = 960;
  const fh = 540;
  const inside = (place, spot) => {
    // the spot in screen pixels
    const a = (place.rotation * Math.PI) / 180;
    const dx = spot.x - place.width / 2;
    const dy = spot.y - place.height / 2;
    const x = place.cx + dx * Math.cos(a) - dy * Math.sin(a);
    const y = place.cy + dx * Math.sin(a) + dy * Math.cos(a);
    return (
      x >= HANDLE_INSET - 1e-9 &&
      x <= fw - HANDLE_INSET + 1e-9 &&
      y >= HANDLE_INSET - 1e-9 &&
      y <= fh - HANDLE_INSET + 1e-9
    );
  };
  const cases = [
    // [what, box placement, knob inside the box?]
    ['a clip that fills the frame', { cx: 480, cy: 270, width: 960, height: 540, rotation: 0 }, true],
    ['a small clip in the middle', { cx: 480, cy: 270, width: 200, height: 100, rotation: 0 }, false],
    ['a clip at the top edge', { cx: 480, cy: 60, width: 300, height: 120, rotation: 0 }, true],
    ['a clip twice the frame', { cx: 480, cy: 270, width: 1920, height: 1080, rotation: 0 }, true],
    ['a turned clip over the corner', { cx: 40, cy: 40, width: 300, height: 200, rotation: 30 }, true],
    ['a thin box at the top', { cx: 480, cy: 9, width: 300, height: 18, rotation: 0 }, true],
  ];
  for (const [what, place, knobInside] of cases) {
    const spots = handleSpots(place, fw, fh);
    for (const k of ['nw', 'ne', 'sw', 'se', 'knob'])
      assert.ok(inside(place, spots[k]), `${what}: ${k} at ${JSON.stringify(spots[k])}`);
    assert.equal(spots.knobInside, knobInside, what);
  }
  // where there is room, the grips stand on the corners and the knob above the box
  const free = handleSpots({ cx: 480, cy: 270, width: 200, height: 100, rotation: 20 }, fw, fh);
  assert.deepEqual(free, {
    nw: { x: 0, y: 0 },
    ne: { x: 200, y: 0 },
    sw: { x: 0, y: 100 },
    se: { x: 200, y: 100 },
    knob: { x: 100, y: -KNOB_GAP },
    knobInside: false,
  });
  // a full-frame box: the knob moves KNOB_GAP into the box below the top's middle
  const full = handleSpots({ cx: 480, cy: 270, width: 960, height: 540, rotation: 0 }, fw, fh);
  assert.deepEqual(full.knob, { x: 480, y: KNOB_GAP });
  assert.deepEqual(full.nw, { x: HANDLE_INSET, y: HANDLE_INSET });
});
