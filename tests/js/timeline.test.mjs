import test from 'node:test';
import assert from 'node:assert/strict';
import * as T from '../../ui/js/timeline.js';
import * as MT from '../../ui/js/model-tracks.js';
import { zoomedBy } from '../../ui/js/store.js';
import { createProject, createClip, createTrack } from '../../ui/js/model.js';

function projectWith(...specs) {
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  for (const [start, out] of specs) video.clips.push(createClip('video', { start, out }));
  return p;
}

test('lane width, axis and pointer time', () => {
  const empty = createProject();
  assert.equal(T.laneWidth(empty, 72), 504);
  assert.equal(T.laneWidth(empty, 14), 360);
  assert.equal(T.laneWidth(projectWith([0, 20]), 72), 26 * 72);
  assert.equal(T.timeToX(2, 72), T.HEADER_WIDTH + 144);
  // 100 px past the content's left edge lies under the header: time 0.
  assert.equal(T.pointerTime(100, 0, 72), 0);
  assert.equal(T.pointerTime(50 + T.HEADER_WIDTH + 144, 50, 72), 2);
});

test('ruler steps and ticks by zoom', () => {
  for (const [zoom, tick, label] of [
    [24, 1, 2],
    [23.9, 5, 10],
    [26, 1, 1],
    [25.9, 1, 2],
    [420, 1, 1],
  ]) {
    assert.deepEqual(T.rulerSteps(zoom), { tick, label }, `zoom ${zoom}`);
  }
  const ticks = T.rulerTicks(504, 72);
  assert.deepEqual(
    ticks.map((t) => t.t),
    [0, 1, 2, 3, 4, 5, 6, 7],
  );
  assert.ok(ticks.every((t) => t.major));
  const coarse = T.rulerTicks(1000, 20);
  assert.deepEqual(
    coarse.slice(0, 4).map((t) => [t.t, t.major]),
    [
      [0, true],
      [5, false],
      [10, true],
      [15, false],
    ],
  );
  assert.equal(coarse[coarse.length - 1].t, 50);
  // Only the stretch in view is made: a two-hour lane gives a bounded count.
  const long = T.rulerTicks(7206 * 72, 72, 3600, 3630);
  assert.equal(long.length, 31);
  assert.equal(long[0].t, 3600);
});

test('range band', () => {
  const p = projectWith([0, 20]);
  assert.deepEqual(T.rangeBand(p, 10), { visible: true, left: 0, width: 200 });
  p.range = { in: 10, out: 10.02 };
  assert.equal(T.rangeBand(p, 10).visible, false);
  p.range = { in: 5, out: 30 };
  assert.deepEqual(T.rangeBand(p, 10), { visible: true, left: 50, width: 250 });
  p.range = { in: 5, out: 5.1 };
  assert.equal(T.rangeBand(p, 10).width, 2);
});

test('badges in order, with their texts', () => {
  const c = createClip('video');
  assert.deepEqual(T.clipBadges(c), []);
  c.speed = 1.5;
  c.filter = 'noir';
  c.effect = { id: 'grain', amount: 0.5 };
  c.transition = { id: 'crossfade', duration: 1 };
  c.keyframes = {
    opacity: [
      { t: 0, v: 1 },
      { t: 1, v: 0 },
      { t: 2, v: 1 },
    ],
    scale: [
      { t: 0, v: 1 },
      { t: 1, v: 2 },
      { t: 2, v: 1 },
    ],
  };
  assert.deepEqual(T.clipBadges(c), [
    { kind: 'speed', text: '1.5×' },
    { kind: 'filter', text: 'FIL' },
    { kind: 'fx', text: 'GRN' },
    { kind: 'transition', text: '↔' },
    { kind: 'keys', text: '◆6' },
  ]);
  for (const [speed, text] of [
    [2, '2×'],
    [0.25, '0.25×'],
    [1.004, '1×'],
    [1.25, '1.25×'],
  ]) {
    assert.equal(T.speedBadgeText(speed), text);
  }
});

test('filmstrip frame, waveform size and bars', () => {
  assert.equal(T.filmstripFrameIndex(2), 1);
  assert.equal(T.filmstripFrameIndex(8), 2);
  assert.equal(T.filmstripFrameIndex(1), 0);
  const short = createClip('audio', { out: 0.05 });
  assert.equal(T.waveWidth(short, 14), 2);
  const long = createClip('audio', { out: 600 });
  assert.equal(T.waveWidth(long, 72), 6000);
  const bars = T.waveformBars(30, [1, 0]);
  assert.equal(bars.length, 10);
  assert.deepEqual(bars[0], { x: 0, y: 3, h: 30 });
  assert.deepEqual(bars[9], { x: 27, y: 17, h: 2 });
});

test('marker colours: only colours pass', () => {
  for (const ok of ['#2ad6c4', '#fff', 'rgb(10, 20, 30)', 'rgba(1,2,3,0.5)', 'hsl(120deg 50% 50%)', 'red']) {
    assert.equal(T.markerColor(ok), ok);
  }
  for (const bad of [
    'url(http://x/a.png)',
    'red; background-image: url(x)',
    'linear-gradient(red, blue)',
    '',
    12,
    null,
    'expression(alert(1))',
  ]) {
    assert.equal(T.markerColor(bad), '#2ad6c4', String(bad));
  }
});

test('move snapping: nearer edge wins, start on a tie, off means raw', () => {
  const candidates = [0, 5, 10];
  const base = { originStart: 0, length: 2, zoom: 72, candidates, snap: true };
  // Start lands 0.05 s from 5 (within 1/9 s): start snaps.
  assert.deepEqual(T.moveTarget({ ...base, dx: 4.95 * 72 }), { start: 5, guide: 5 });
  // End lands 0.05 s short of 10, start far from any point: end snaps.
  assert.deepEqual(T.moveTarget({ ...base, dx: 7.95 * 72 }), { start: 8, guide: 10 });
  // Both edges within reach (1/8 s at 64 px/s): the nearer one wins, and
  // the start edge on an exact tie.
  const reach = { originStart: 0, length: 5, zoom: 64, candidates: [0, 5, 10.25], snap: true };
  assert.deepEqual(T.moveTarget({ ...reach, dx: 5.0625 * 64 }), { start: 5, guide: 5 });
  assert.deepEqual(T.moveTarget({ ...reach, dx: 5.1875 * 64 }), { start: 5.25, guide: 10.25 });
  assert.deepEqual(T.moveTarget({ ...reach, dx: 5.125 * 64 }), { start: 5, guide: 5 });
  const off = T.moveTarget({ ...base, dx: 4.95 * 72, snap: false });
  assert.equal(off.guide, null);
  assert.ok(Math.abs(off.start - 4.95) < 1e-9);
  assert.equal(T.moveTarget({ ...base, dx: -500 }).start, 0);
});

test('trim previews keep 0.1 s and stop at 0', () => {
  const base = { originStart: 2, originEnd: 6, zoom: 72, candidates: [0, 10], snap: true };
  assert.equal(T.trimTarget({ ...base, mode: 'trim-start', time: 5.95 }).value, 5.9);
  assert.equal(T.trimTarget({ ...base, mode: 'trim-start', time: 0.05 }).value, 0);
  assert.equal(T.trimTarget({ ...base, mode: 'trim-end', time: 2.02 }).value, 2.1);
  assert.deepEqual(T.trimTarget({ ...base, mode: 'trim-end', time: 9.95 }), { value: 10, guide: 10 });
});

test('rows, wheel zoom and anchored scroll', () => {
  const rows = [
    { top: 0, bottom: 62 },
    { top: 62, bottom: 124 },
  ];
  assert.equal(T.rowAt(rows, 62), 0);
  assert.equal(T.rowAt(rows, 63), 1);
  assert.equal(T.rowAt(rows, 200), -1);
  // One wheel turn: away from the user zooms in, within the store's limits.
  const wheel = (zoom, deltaY) => zoomedBy(zoom, T.wheelStep(deltaY));
  assert.ok(Math.abs(wheel(100, -1) - 112) < 1e-9);
  assert.ok(Math.abs(wheel(100, 1) - 89) < 1e-9);
  assert.equal(wheel(415, -1), 420);
  assert.equal(wheel(15, 3), 14);
  assert.equal(T.anchoredScroll(10, 100, 300), T.HEADER_WIDTH + 1000 - 300);
  assert.equal(T.anchoredScroll(0, 100, 300), 0);
  assert.equal(T.anchoredScroll(3, 80.64, 348), 26);
});

test('track choice, append start, overlay names and the delete rule', () => {
  const p = createProject();
  assert.equal(MT.selectedTrackFor(p, 'audio').kind, 'audio');
  assert.equal(MT.selectedTrackFor(p, 'video').kind, 'video');
  assert.equal(MT.selectedTrackFor(p, 'text').kind, 'video');
  const onlyText = { tracks: [createTrack('text'), createTrack('overlay')] };
  assert.equal(MT.selectedTrackFor(onlyText, 'audio'), onlyText.tracks[1]);
  assert.equal(MT.selectedTrackFor(onlyText, 'video'), onlyText.tracks[0]);
  const track = createTrack('video');
  assert.equal(MT.appendStart(track), 0);
  track.clips.push(createClip('video', { start: 10, out: 2.5 }), createClip('video', { start: 0, out: 1 }));
  assert.equal(MT.appendStart(track), 12.5);
  p.tracks[0].name = 'Overlay 1';
  p.tracks.splice(1, 0, createTrack('overlay', 'Overlay 3'));
  assert.equal(MT.nextOverlayName(p), 'Overlay 3');
  const audio = p.tracks.find((t) => t.kind === 'audio');
  assert.equal(MT.canDeleteTrack(p, audio), false);
  assert.equal(MT.canDeleteTrack(p, p.tracks[0]), true);
  p.tracks.push(createTrack('audio'));
  assert.equal(MT.canDeleteTrack(p, audio), true);
});

test('a group move lifts every member before placing any', () => {
  // A (0-2) and B (2-4) selected on one track, moved right by 2 s: B must
  // not be cut by A landing where B was, nor A by B.
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  const a = createClip('video', { start: 0, out: 2 });
  const b = createClip('video', { start: 2, out: 2 });
  const c = createClip('video', { start: 5, out: 2 });
  video.clips.push(a, b, c);
  const group = [a, b].map((x) => ({ id: x.id, trackId: video.id, start: x.start }));
  MT.commitMove(p, { clipId: b.id, targetTrackId: video.id, start: 4, delta: 2, group });
  const spans = video.clips.map((x) => [x.id, x.start, x.in, x.out]);
  assert.deepEqual(spans, [
    [a.id, 2, 0, 2],
    [b.id, 4, 0, 2],
    [c.id, 6, 1, 2],
  ]);
});

test('a group move leaves members on locked tracks and moves the dragged clip across', () => {
  const p = createProject();
  const overlay = p.tracks.find((t) => t.kind === 'overlay');
  const video = p.tracks.find((t) => t.kind === 'video');
  const audio = p.tracks.find((t) => t.kind === 'audio');
  const locked = createClip('video', { start: 0, out: 2 });
  overlay.clips.push(locked);
  overlay.locked = true;
  const dragged = createClip('video', { start: 1, out: 2 });
  video.clips.push(dragged);
  const group = [
    { id: dragged.id, trackId: video.id, start: 1 },
    { id: locked.id, trackId: overlay.id, start: 0 },
  ];
  MT.commitMove(p, { clipId: dragged.id, targetTrackId: audio.id, start: 3, delta: 2, group });
  assert.equal(locked.start, 0);
  assert.equal(video.clips.length, 0);
  assert.deepEqual(
    audio.clips.map((c) => [c.id, c.start]),
    [[dragged.id, 3]],
  );
});

test('readouts', () => {
  const p = projectWith([0, 61]);
  assert.equal(T.durationReadout(p), '1:01 · 1 clips');
  assert.equal(T.durationReadout(createProject()), '0:01 · 0 clips');
  assert.equal(T.zoomReadout(71.6), '72 px/s');
});

// Rows of 62 px with a 4 px gap, the first 32 px down (under the ruler).
const ROWS = Array.from({ length: 20 }, (_, i) => ({ top: 32 + i * 66, bottom: 32 + i * 66 + 62 }));
const VIEW = { scrollLeft: 0, scrollTop: 0, width: 1332, height: 300, zoom: 100, top: 26, rows: ROWS };

test('the visible window: time span past the headers, rows under the ruler, margins', () => {
  // 1332 px wide less the 132 px of headers: 12 s at 100 px/s.
  assert.deepEqual(T.visibleWindow(VIEW), { from: 0, to: 12, first: 0, last: 4 });
  // Scrolled 1000 px right and 300 px down: 10 s to 22 s; the view's rows
  // start at 326 (ruler at 300 + 26) and end at 600.
  const moved = { ...VIEW, scrollLeft: 1000, scrollTop: 300 };
  assert.deepEqual(T.visibleWindow(moved), { from: 10, to: 22, first: 4, last: 8 });
  // A margin of 600 px and one row each way; never before 0 s or row 0.
  assert.deepEqual(T.visibleWindow(moved, { x: 600, rows: 1 }), { from: 4, to: 28, first: 3, last: 9 });
  assert.deepEqual(T.visibleWindow(VIEW, { x: 600, rows: 1 }), { from: 0, to: 18, first: 0, last: 5 });
  // Row edges that only touch the view are not in it; the last row clamps.
  const edge = { ...VIEW, scrollTop: 32 + 5 * 66 - 300 };
  assert.equal(T.visibleWindow(edge).last, 4);
  assert.equal(T.visibleWindow({ ...VIEW, scrollTop: 5000 }, { x: 0, rows: 2 }).last, 19);
  // No rows at all, or a view below every row: nothing in view beyond the margin.
  const none = T.visibleWindow({ ...VIEW, rows: [] }, { x: 0, rows: 1 });
  assert.ok(none.first > none.last);
  const below = T.visibleWindow({ ...VIEW, rows: ROWS.slice(0, 2), scrollTop: 400 }, { x: 0, rows: 1 });
  assert.deepEqual([below.first, below.last], [1, 1]);
});

test('a drawn window holds a view within it and not one past any edge', () => {
  const drawn = T.visibleWindow({ ...VIEW, scrollLeft: 1000, scrollTop: 300 }, { x: 600, rows: 1 });
  const need = (dx, dy) =>
    T.visibleWindow({ ...VIEW, scrollLeft: 1000 + dx, scrollTop: 300 + dy }, { x: 300, rows: 0 });
  assert.equal(T.windowHolds(drawn, need(0, 0)), true);
  assert.equal(T.windowHolds(drawn, need(300, 0)), true);
  assert.equal(T.windowHolds(drawn, need(301, 0)), false);
  assert.equal(T.windowHolds(drawn, need(-301, 0)), false);
  // Drawn: rows 3 to 9. Row 10 (top 692) comes into view past 92 px down,
  // row 2 (bottom 226) past 100 px up.
  assert.equal(T.windowHolds(drawn, need(0, 92)), true);
  assert.equal(T.windowHolds(drawn, need(0, 93)), false);
  assert.equal(T.windowHolds(drawn, need(0, -100)), true);
  assert.equal(T.windowHolds(drawn, need(0, -101)), false);
  assert.equal(T.windowHolds(null, need(0, 0)), false);
});

test('clips in a span: found by halving on sorted tracks, by a scan otherwise', () => {
  const clip = (id, start, len) => ({ ...createClip('video', { start, out: len }), id });
  // 2000 two-second clips end to end, and one long clip reaching far right.
  const long = [clip('long', 0, 500)];
  for (let i = 0; i < 2000; i += 1) long.push(clip(`c${i}`, i * 2, 2));
  long.sort((a, b) => a.start - b.start);
  const index = T.clipReach(long);
  assert.equal(index.sorted, true);
  const ids = (from, to, min = 0) => T.clipsInSpan(long, index, from, to, min).map((c) => c.id);
  assert.deepEqual(ids(1000, 1005), ['c500', 'c501', 'c502']);
  // Touching edges do not meet; the long clip from 0 still reaches 499 s.
  assert.deepEqual(ids(4, 6), ['long', 'c2']);
  assert.deepEqual(ids(499, 501), ['long', 'c249', 'c250']);
  // A clip narrower than the 14 px minimum reaches that far on screen.
  const tiny = [clip('a', 0, 0.05), clip('b', 10, 1)];
  const tinyIndex = T.clipReach(tiny);
  assert.deepEqual(
    T.clipsInSpan(tiny, tinyIndex, 0.1, 5).map((c) => c.id),
    [],
  );
  assert.deepEqual(
    T.clipsInSpan(tiny, tinyIndex, 0.1, 5, 14 / 72).map((c) => c.id),
    ['a'],
  );
  // Out of order (a live edit moved a start): a scan, the same answer.
  const mixed = [clip('x', 20, 2), clip('y', 0, 2), clip('z', 10, 2)];
  const mixedIndex = T.clipReach(mixed);
  assert.equal(mixedIndex.sorted, false);
  assert.deepEqual(
    T.clipsInSpan(mixed, mixedIndex, 1, 21).map((c) => c.id),
    ['x', 'y', 'z'],
  );
  assert.deepEqual(
    T.clipsInSpan(mixed, mixedIndex, 3, 9).map((c) => c.id),
    [],
  );
  // A stale index (the track changed since) falls back to the scan as well.
  assert.deepEqual(
    T.clipsInSpan(mixed, index, 1, 11).map((c) => c.id),
    ['y', 'z'],
  );
});
