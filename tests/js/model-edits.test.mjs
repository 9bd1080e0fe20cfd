import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';

const near = (got, want, msg, eps = 1e-9) =>
  assert.ok(Math.abs(got - want) <= eps, `${msg ?? ''} got ${got}, want ${want}`);

// A media clip from `start` lasting `len` seconds at speed 1 unless given.
function clip(name, start, len, extra = {}) {
  const speed = extra.speed ?? 1;
  const c = M.createClip(extra.kind ?? 'video', { name, start, in: extra.in ?? 0, out: (extra.in ?? 0) + len * speed });
  c.speed = speed;
  return c;
}

function trackWith(...clips) {
  const t = M.createTrack('video', 'V');
  t.clips.push(...clips);
  return t;
}

function projectWith(...tracks) {
  const p = M.createProject();
  p.tracks = tracks;
  return p;
}

const spans = (track) => track.clips.map((c) => [c.name, M.round2(c.start), M.round2(M.clipEnd(c))]);

test('snapTime', () => {
  const pts = [0, 2, 4];
  const cases = [
    [2.3, true, 2, 2],
    [3, true, 2, 2],
    [3.6, true, 4, 4],
    [5.5, true, 5.5, null],
    [-2, true, 0, null],
    [2.3, false, 2.3, null],
  ];
  for (const [t, on, time, snapped] of cases)
    assert.deepEqual(M.snapTime(t, pts, 1, on), { time, snapped }, `${t} ${on}`);
});

test("snapCandidates: 0, other clips' edges, the sequence end; ascending and distinct", () => {
  const a = clip('A', 0, 2.004);
  const b = clip('B', 2.004, 3);
  const c = clip('C', 10, 2);
  const p = projectWith(trackWith(a, b), trackWith(clip('D', 2, 1)), trackWith(c));
  assert.deepEqual(M.snapCandidates(p, c.id), [0, 2, 3, 5, 12]);
  assert.deepEqual(M.snapCandidates(p, null), [0, 2, 3, 5, 10, 12]);
});

test('trimClip: start and end edges of a media clip', () => {
  const mk = () => clip('A', 10, 6, { in: 2 }); // in 2, out 8
  const cases = [
    ['start', 7, { start: 8, in: 0, out: 8 }],
    ['start', 12, { start: 12, in: 4, out: 8 }],
    ['start', 16, { start: 15.9, in: 7.9, out: 8 }],
    ['end', 5, { start: 10, in: 2, out: 2.1 }],
    ['end', 30, { start: 10, in: 2, out: 22 }],
  ];
  for (const [edge, time, want] of cases) {
    const c = M.trimClip(mk(), edge, time);
    for (const k of Object.keys(want)) near(c[k], want[k], `${edge} ${time} ${k}`);
  }
  const fast = clip('F', 10, 3, { in: 2, speed: 2 }); // out 8
  M.trimClip(fast, 'start', 0);
  near(fast.start, 9); // in 2 at speed 2 is one second of timeline
  near(fast.in, 0);
});

test('trimClip: a text clip ignores speed and can pull its head back only by its in', () => {
  const t = M.createClip('text', { start: 5, in: 0, out: 4 });
  t.speed = 2;
  M.trimClip(t, 'start', 3);
  assert.deepEqual([t.start, t.in, t.out], [5, 0, 4]);
  M.trimClip(t, 'start', 6);
  assert.deepEqual([t.start, t.in, t.out], [6, 1, 4]);
  M.trimClip(t, 'start', 2);
  assert.deepEqual([t.start, t.in, t.out], [5, 0, 4]);
  M.trimClip(t, 'end', 7);
  assert.deepEqual([t.start, t.in, t.out], [5, 0, 2]);
});

test('trimClip keeps keys at their local times and the track in start order', () => {
  const a = clip('A', 3, 2);
  const b = clip('B', 5, 2, { in: 5 });
  b.keyframes.x = [{ t: 1, v: 0, ease: 'linear' }];
  const track = trackWith(a, b);
  M.trimClip(b, 'start', 0, 0.1, track);
  assert.equal(b.start, 0);
  assert.deepEqual(b.keyframes.x, [{ t: 1, v: 0, ease: 'linear' }]);
  assert.deepEqual(
    track.clips.map((c) => c.name),
    ['B', 'A'],
  );
  // the project works as the owner too
  const c = clip('C', 3, 2);
  const d = clip('D', 5, 2, { in: 5 });
  const p = projectWith(trackWith(c, d));
  M.trimClip(d, 'start', 1, 0.1, p);
  assert.deepEqual(
    p.tracks[0].clips.map((x) => x.name),
    ['D', 'C'],
  );
});

test('placeClip: the six cases', () => {
  // 1 + 2: same id kept, touching clips untouched
  {
    const a = clip('A', 0, 4);
    const x = clip('X', 4, 2);
    const b = clip('B', 6, 2);
    const t = trackWith(a, x, b);
    assert.equal(M.placeClip(t, x), x);
    assert.deepEqual(spans(t), [
      ['A', 0, 4],
      ['X', 4, 6],
      ['B', 6, 8],
    ]);
  }
  // 3: covered (exactly the same span too) is removed
  {
    const t = trackWith(clip('A', 4, 2), clip('B', 4.5, 1));
    M.placeClip(t, clip('X', 4, 2));
    assert.deepEqual(spans(t), [['X', 4, 6]]);
  }
  // 4: reaching out on both sides splits around the placed clip
  {
    const a = clip('A', 0, 10, { in: 1, speed: 2 });
    a.keyframes.x = [
      { t: 2, v: 1, ease: 'easeIn' },
      { t: 7, v: 2, ease: 'linear' },
    ];
    a.text = null;
    const t = trackWith(a);
    M.placeClip(t, clip('X', 4, 2));
    assert.deepEqual(spans(t), [
      ['A', 0, 4],
      ['X', 4, 6],
      ['A', 6, 10],
    ]);
    const copy = t.clips[2];
    assert.notEqual(copy.id, a.id);
    near(a.out, 1 + 4 * 2);
    near(copy.in, 1 + 6 * 2);
    near(copy.out, 21);
    assert.deepEqual(copy.keyframes.x, [
      { t: 0, v: 1, ease: 'easeIn' },
      { t: 1, v: 2, ease: 'linear' },
    ]);
    assert.deepEqual(
      a.keyframes.x.map((k) => k.t),
      [2, 7],
    );
    a.transform.x = 0.9;
    a.keyframes.x[0].v = 100;
    assert.equal(copy.transform.x, 0);
    assert.equal(copy.keyframes.x[0].v, 1);
  }
  // 5: ends inside: tail cut
  {
    const t = trackWith(clip('A', 0, 10));
    M.placeClip(t, clip('X', 8, 4));
    assert.deepEqual(spans(t), [
      ['A', 0, 8],
      ['X', 8, 12],
    ]);
  }
  // 6: starts inside: head moved, keys not shifted
  {
    const b = clip('B', 1, 4, { speed: 2 });
    b.keyframes.y = [{ t: 3.5, v: 1, ease: 'linear' }];
    const t = trackWith(b);
    const x = clip('X', -2, 4);
    M.placeClip(t, x);
    assert.equal(x.start, 0);
    assert.deepEqual(spans(t), [
      ['X', 0, 4],
      ['B', 4, 5],
    ]);
    near(b.in, 3 * 2);
    assert.deepEqual(b.keyframes.y, [{ t: 3.5, v: 1, ease: 'linear' }]);
  }
});

test('placeClip rounds the start and sorts; a text clip cut by a placed clip', () => {
  const title = M.createClip('text', { name: 'T', start: 0, duration: 6 });
  const t = trackWith(title);
  const x = clip('X', 2.004, 1);
  M.placeClip(t, x);
  assert.equal(x.start, 2);
  assert.deepEqual(spans(t), [
    ['T', 0, 2],
    ['X', 2, 3],
    ['T', 3, 6],
  ]);
  assert.equal(t.clips[2].in, 3);
  assert.equal(t.clips[2].text.content, 'Your headline');
  t.clips[0].text.content = 'changed';
  assert.equal(t.clips[2].text.content, 'Your headline');
});

test('moveClipToTrack', () => {
  const v = clip('V', 2, 2);
  const vt = trackWith(v);
  const at = M.createTrack('audio', 'A');
  at.clips.push(clip('S', 0, 10));
  const p = projectWith(vt, at);
  assert.equal(M.moveClipToTrack(p, v.id, 'no-such-track', 5), null);
  assert.deepEqual([vt.clips.length, v.start], [1, 2]);
  assert.equal(M.moveClipToTrack(p, 'no-such-clip', at.id, 5), null);
  assert.equal(M.moveClipToTrack(p, v.id, at.id, 4.004), v);
  assert.equal(vt.clips.length, 0);
  assert.deepEqual(spans(at), [
    ['S', 0, 4],
    ['V', 4, 6],
    ['S', 6, 10],
  ]);
  M.moveClipToTrack(p, v.id, at.id, -3);
  assert.equal(v.start, 0);
});

test('splitClip: refusals near the edges and the two parts', () => {
  const cases = [
    [0, 10, 0.05, false],
    [0, 10, 0.06, true],
    [0, 10, 9.95, false],
    [0, 10, 9.94, true],
    [10, 10, 10.05, false],
    [0, 0.1, 0.05, false],
    [0, 10, -1, false],
    [0, 10, 20, false],
  ];
  for (const [start, len, time, splits] of cases) {
    const c = clip('A', start, len);
    const p = projectWith(trackWith(c));
    const before = JSON.stringify(p);
    const right = M.splitClip(p, c.id, time);
    assert.equal(Boolean(right), splits, `${start}+${len} at ${time}`);
    if (!splits) assert.equal(JSON.stringify(p), before);
  }
  assert.equal(M.splitClip(M.createProject(), 'nope', 1), null);

  const c = clip('A', 0, 5, { in: 2, speed: 2 }); // in 2, out 12
  Object.assign(c, { fadeOut: 1, volume: 0.5 });
  c.transition.id = 'crossfade';
  c.keyframes.x = [
    { t: 1, v: 0, ease: 'linear' },
    { t: 3, v: 1, ease: 'hold' },
  ];
  const other = clip('Z', 9, 1);
  const p = projectWith(trackWith(c, other));
  const right = M.splitClip(p, c.id, 2);
  assert.deepEqual([c.out, right.start, right.in, right.out], [6, 2, 6, 12]);
  assert.deepEqual(
    right.keyframes.x.map((k) => k.t),
    [0, 1],
  );
  assert.deepEqual(
    c.keyframes.x.map((k) => k.t),
    [1, 3],
  );
  assert.deepEqual([right.fadeOut, right.volume, right.transition.id], [1, 0.5, 'crossfade']);
  assert.deepEqual(
    p.tracks[0].clips.map((x) => x.id),
    [c.id, right.id, other.id],
  );

  const d = clip('D', 0, 10);
  const q = projectWith(trackWith(d));
  const r2 = M.splitClip(q, d.id, 1.234);
  assert.equal(r2.start, 1.23);
  near(r2.in, 1.234);
  near(d.out, 1.234);

  const title = M.createClip('text', { start: 1, duration: 4 });
  title.speed = 3;
  const tp = projectWith(trackWith(title));
  const tr = M.splitClip(tp, title.id, 2);
  assert.deepEqual([title.out, tr.in, tr.out, tr.start], [1, 1, 4, 2]);
});

test('deleteClip', () => {
  const a = clip('A', 0, 1);
  const p = projectWith(trackWith(a), trackWith(clip('B', 0, 1)));
  assert.equal(M.deleteClip(p, a.id), a);
  assert.equal(p.tracks[0].clips.length, 0);
  assert.equal(M.deleteClip(p, a.id), null);
});

test('rippleClose', () => {
  {
    const t = trackWith(clip('A', 0, 4), clip('B', 4, 2), clip('C', 10, 2));
    const other = trackWith(clip('O', 6, 2));
    const p = projectWith(t, other);
    p.markers.push({ id: 'm', time: 7, label: 'Marker', color: '#2ad6c4' });
    assert.equal(M.rippleClose(p, t.id, 4), undefined);
    assert.deepEqual(spans(t), [
      ['A', 0, 4],
      ['C', 8, 10],
    ]);
    assert.deepEqual(spans(other), [['O', 6, 8]]);
    assert.equal(p.markers[0].time, 7);
  }
  {
    const t = trackWith(clip('A', 0, 0.3), clip('B', 0.3, 1.7));
    M.rippleClose(projectWith(t), t.id, 0.3);
    assert.deepEqual(spans(t), [['B', 0, 1.7]]);
  }
  {
    const t = trackWith(clip('A', 0, 2));
    const p = projectWith(t);
    const before = JSON.stringify(p);
    M.rippleClose(p, t.id, 5);
    M.rippleClose(p, 'missing', 0);
    assert.equal(JSON.stringify(p), before);
  }
});

test('duplicateClip', () => {
  {
    const a = clip('A', 0, 4);
    const t = trackWith(a, clip('B', 4, 2));
    const copy = M.duplicateClip(projectWith(t), a.id);
    assert.notEqual(copy.id, a.id);
    assert.deepEqual(spans(t), [
      ['A', 0, 4],
      ['A', 4, 8],
    ]);
    copy.transform.scale = 2;
    assert.equal(a.transform.scale, 1);
  }
  {
    const a = clip('A', 0, 4.004);
    const t = trackWith(a);
    const copy = M.duplicateClip(projectWith(t), a.id);
    assert.equal(copy.start, 4);
    near(M.clipEnd(a), 4);
  }
  {
    const a = clip('A', 0, 4.006);
    const t = trackWith(a);
    const copy = M.duplicateClip(projectWith(t), a.id);
    assert.equal(copy.start, 4.01);
    near(M.clipEnd(a), 4.006);
  }
  assert.equal(M.duplicateClip(M.createProject(), 'none'), null);
});

test('shiftKeyframes: rounded, floored at 0, empty lists dropped', () => {
  const c = M.createClip('video');
  c.keyframes = {
    x: [
      { t: 0.5, v: 1, ease: 'hold', extra: 1 },
      { t: 2.333, v: 2, ease: 'linear' },
    ],
    y: [],
  };
  M.shiftKeyframes(c, -1);
  assert.deepEqual(c.keyframes, {
    x: [
      { t: 0, v: 1, ease: 'hold', extra: 1 },
      { t: 1.33, v: 2, ease: 'linear' },
    ],
  });
});

test('an aspect change sets the canvas size of a known aspect and leaves the project alone for an unknown one', () => {
  const p = M.createProject();
  assert.equal(M.setAspect(p, '9:16'), true);
  assert.deepEqual([p.aspect, p.width, p.height], ['9:16', 1080, 1920]);
  assert.equal(M.setAspect(p, '7:3'), false);
  assert.deepEqual([p.aspect, p.width, p.height], ['9:16', 1080, 1920]);
});

test('a keyframe recorded at the playhead keeps the shown value; an ease change needs a key at that time', () => {
  const c = clip('k', 2, 4);
  c.transform.x = 0.123456;
  M.recordKeyframe(c, 'x', 3.5);
  assert.deepEqual(c.keyframes.x, [{ t: 1.5, v: 0.123, ease: 'linear' }]);
  // Between two keys the recorded value is the one the clip shows there.
  M.upsertKeyframe(c, 'x', 3.5, 1);
  const between = M.keyedValue(c, 'x', 0, 4.5);
  assert.ok(between > 0.2 && between < 0.9, `${between}`);
  M.recordKeyframe(c, 'x', 4.5);
  assert.equal(c.keyframes.x[1].v, Math.round(between * 1000) / 1000);
  assert.equal(c.keyframes.x[1].t, 2.5);
  for (const [time, ease, found] of [
    [1.5, 'easeIn', true],
    [1.5000001, 'hold', false],
    [9, 'hold', false],
  ]) {
    assert.equal(M.setKeyframeEase(c, 'x', time, ease), found, `${time}`);
  }
  assert.equal(c.keyframes.x[0].ease, 'easeIn');
  assert.equal(M.setKeyframeEase(M.createClip('video'), 'opacity', 0, 'hold'), false);
});
