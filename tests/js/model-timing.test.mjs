import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';

const near = (got, want, msg, eps = 1e-9) =>
  assert.ok(Math.abs(got - want) <= eps, `${msg ?? ''} got ${got}, want ${want}`);

function media(props = {}, extra = {}) {
  return Object.assign(M.createClip('video', props), extra);
}

test('clamp and round2', () => {
  assert.equal(M.clamp(5, 0, 1), 1);
  assert.equal(M.clamp(-5, 0, 1), 0);
  assert.equal(M.clamp(0.5, 2, 1), 1); // minimum above maximum gives the maximum
  assert.deepEqual([1.234, 1.235, 2.5, -1.234].map(M.round2), [1.23, 1.24, 2.5, -1.23]);
});

test('clipDuration, clipEnd, sequenceDuration, sourceTimeAt', () => {
  const cases = [
    [{ kind: 'video', in: 2, out: 8, speed: 2 }, 3],
    [{ kind: 'video', in: 2, out: 8, speed: 0 }, 6],
    [{ kind: 'video', in: 2, out: 8, speed: -1 }, 6],
    [{ kind: 'text', in: 0, out: 0.01, speed: 1 }, 0.05],
    [{ kind: 'text', in: 1, out: 5, speed: 2 }, 4], // text ignores speed
  ];
  for (const [clip, want] of cases) near(M.clipDuration(clip), want, JSON.stringify(clip));
  assert.equal(M.clipEnd({ kind: 'video', start: 10, in: 2, out: 8, speed: 2 }), 13);

  const p = M.createProject();
  assert.equal(M.sequenceDuration(p), 1);
  p.tracks[1].clips.push(media({ start: 0, out: 0.4 }));
  assert.equal(M.sequenceDuration(p), 1);
  p.tracks[2].clips.push(Object.assign(M.createClip('audio', { start: 4, out: 3 })));
  assert.equal(M.sequenceDuration(p), 7);

  const c = { kind: 'video', start: 10, in: 2, out: 8, speed: 1 };
  assert.deepEqual(
    [9, 13, 30].map((t) => M.sourceTimeAt(c, t)),
    [2, 5, 8],
  );
  assert.equal(M.sourceTimeAt({ ...c, speed: 2 }, 11), 4);
});

test('rangeWindow', () => {
  const p = M.createProject();
  p.tracks[1].clips.push(media({ start: 0, out: 10 }));
  const cases = [
    [
      { in: 3, out: 3.1 },
      { start: 0, end: 10, active: false },
    ],
    [
      { in: null, out: 4 },
      { start: 0, end: 4, active: true },
    ],
    [
      { in: 0, out: 10 },
      { start: 0, end: 10, active: false },
    ],
    [
      { in: 50, out: null },
      { start: 0, end: 10, active: false },
    ],
    [
      { in: 2, out: null },
      { start: 2, end: 10, active: true },
    ],
    [
      { in: -4, out: 99 },
      { start: 0, end: 10, active: false },
    ],
    [
      { in: 6, out: 2 },
      { start: 0, end: 10, active: false },
    ],
  ];
  for (const [range, want] of cases) {
    p.range = range;
    assert.deepEqual(M.rangeWindow(p), want, JSON.stringify(range));
  }
});

test('easeValue at and between the ends', () => {
  const cases = [
    ['linear', 0.25, 0.25],
    ['easeIn', 0.5, 0.25],
    ['easeOut', 0.5, 0.75],
    ['easeInOut', 0.25, 0.125],
    ['easeInOut', 0.75, 0.875],
    ['easeInOut', 0.5, 0.5],
    ['hold', 0.9, 0],
    ['bogus', 0.3, 0.3],
    ['linear', 2, 1],
    ['easeIn', -1, 0],
    ['toString', 0.4, 0.4],
  ];
  for (const [id, p, want] of cases) near(M.easeValue(id, p), want, `${id} ${p}`);
});

test('keyedValue at and between keys, with eases', () => {
  const withKeys = (ease) => ({
    start: 10,
    keyframes: {
      opacity: [
        { t: 1, v: 0, ease },
        { t: 3, v: 10, ease: 'linear' },
      ],
    },
  });
  const cases = [
    ['easeIn', 12, 2.5],
    ['linear', 12, 5],
    ['hold', 12, 0],
    ['hold', 12.999, 0],
    ['hold', 13, 10], // the last key holds from its own time
    ['linear', 5, 0],
    ['linear', 11, 0],
    ['linear', 13, 10],
    ['linear', 40, 10],
  ];
  for (const [ease, time, want] of cases)
    near(M.keyedValue(withKeys(ease), 'opacity', 99, time), want, `${ease} @${time}`);

  // hold on an inner key: value at the inner key's own time is still the earlier one
  const three = {
    start: 0,
    keyframes: {
      x: [
        { t: 1, v: 0, ease: 'hold' },
        { t: 3, v: 10, ease: 'linear' },
        { t: 5, v: 20, ease: 'linear' },
      ],
    },
  };
  assert.equal(M.keyedValue(three, 'x', 0, 3), 0);
  assert.equal(M.keyedValue(three, 'x', 0, 4), 15);

  const one = { start: 0, keyframes: { x: [{ t: 2, v: 7, ease: 'linear' }] } };
  assert.deepEqual(
    [0, 2, 9].map((t) => M.keyedValue(one, 'x', 1, t)),
    [7, 7, 7],
  );
  assert.equal(M.keyedValue({ start: 0, keyframes: {} }, 'x', 42, 1), 42);
  assert.equal(M.keyedValue({ start: 0, keyframes: { x: [] } }, 'x', 42, 1), 42);
  assert.equal(M.keyedValue({ start: 0 }, 'x', 42, 1), 42);
  // a list out of order: the first neighbouring pair around the time is used
  const disordered = {
    start: 0,
    keyframes: {
      x: [
        { t: 0, v: 0 },
        { t: 4, v: 4 },
        { t: 2, v: 2 },
        { t: 5, v: 5 },
      ],
    },
  };
  assert.equal(M.keyedValue(disordered, 'x', -1, 4.5), 4.5);
  // equal times: span taken as 1
  const same = {
    start: 0,
    keyframes: {
      x: [
        { t: 0, v: 0 },
        { t: 1, v: 1, ease: 'linear' },
        { t: 1, v: 3 },
        { t: 2, v: 5 },
      ],
    },
  };
  assert.equal(M.keyedValue(same, 'x', 0, 1), 1);
});

test('upsertKeyframe and removeKeyframe', () => {
  const clip = M.createClip('video');
  M.upsertKeyframe(clip, 'scale', 1.234, 2);
  assert.deepEqual(clip.keyframes.scale, [{ t: 1.23, v: 2, ease: 'linear' }]);
  clip.keyframes.scale[0].ease = 'hold';
  M.upsertKeyframe(clip, 'scale', 1.24, 3);
  assert.deepEqual(clip.keyframes.scale, [{ t: 1.24, v: 3, ease: 'linear' }]);
  M.upsertKeyframe(clip, 'scale', 1.27, 4);
  M.upsertKeyframe(clip, 'scale', 0.5, 1);
  M.upsertKeyframe(clip, 'scale', -3, 9);
  assert.deepEqual(
    clip.keyframes.scale.map((k) => k.t),
    [0, 0.5, 1.24, 1.27],
  );
  const held = clip.keyframes.scale;
  M.upsertKeyframe(clip, 'scale', 2, 5);
  assert.equal(held.length, 4, 'the stored list is replaced, not changed in place');

  const c2 = M.createClip('video');
  for (const t of [1.24, 1.26, 1.22, 3]) c2.keyframes.x = [...(c2.keyframes.x || []), { t, v: t, ease: 'linear' }];
  c2.keyframes.x.sort((a, b) => a.t - b.t);
  M.removeKeyframe(c2, 'x', 1.23);
  assert.deepEqual(
    c2.keyframes.x.map((k) => k.t),
    [1.26, 3],
  );
  M.removeKeyframe(c2, 'x', 1.26);
  M.removeKeyframe(c2, 'x', 3);
  assert.equal('x' in c2.keyframes, false, 'an emptied list is removed');
  assert.equal(M.removeKeyframe(c2, 'nothing', 1), c2);
});

test('keyframeTimes: distinct rounded times over all properties', () => {
  const clip = {
    keyframes: {
      x: [
        { t: 1.004, v: 0 },
        { t: 2, v: 0 },
      ],
      y: [
        { t: 1, v: 0 },
        { t: 0.5, v: 0 },
      ],
    },
  };
  assert.deepEqual(M.keyframeTimes(clip), [0.5, 1, 2]);
  assert.deepEqual(M.keyframeTimes({ keyframes: {} }), []);
});

test('transformAt keys over static values and holds opacity in 0..1', () => {
  const clip = M.createClip('video', { start: 2 });
  clip.transform.x = 0.3;
  clip.transform.flipH = true;
  clip.keyframes.opacity = [
    { t: 0, v: 0, ease: 'linear' },
    { t: 2, v: 3, ease: 'linear' },
  ];
  clip.keyframes.scale = [
    { t: 0, v: 1, ease: 'linear' },
    { t: 2, v: 2, ease: 'linear' },
  ];
  const tr = M.transformAt(clip, 3);
  assert.deepEqual(tr, { x: 0.3, y: 0, scale: 1.5, rotation: 0, opacity: 1, flipH: true, flipV: false });
  assert.equal(M.transformAt(clip, 2.5).opacity, 0.75);
});

test('volumeAt with fades, keyed volume and the cap', () => {
  const clip = media({ start: 10, out: 4 });
  Object.assign(clip, { fadeIn: 1, fadeOut: 1, volume: 1.5 });
  const cases = [
    [10.5, 0.75],
    [12, 1.5],
    [13.5, 0.75],
    [10, 0],
    [14, 0],
    [9, 0],
  ];
  for (const [t, want] of cases) near(M.volumeAt(clip, t), want, `t=${t}`);
  // overlapping fades: the lower one wins
  const short = Object.assign(media({ start: 0, out: 1 }), { fadeIn: 1, fadeOut: 1 });
  near(M.volumeAt(short, 0.25), 0.25);
  near(M.volumeAt(short, 0.75), 0.25);
  const loud = media({ start: 0, out: 4 });
  loud.keyframes.volume = [{ t: 0, v: 3, ease: 'linear' }];
  assert.equal(M.volumeAt(loud, 2), 2);
});

test('cssFilterFor', () => {
  const clip = media();
  assert.equal(M.cssFilterFor(clip, 0), 'none');
  clip.filter = 'warm';
  Object.assign(clip.adjust, {
    exposure: 1.2,
    contrast: 1.1,
    saturation: 0.8,
    temperature: 0.5,
    tint: -0.2,
    sharpen: 0.5,
    vignette: 1,
  });
  assert.equal(
    M.cssFilterFor(clip, 0),
    'saturate(1.15) contrast(1.06) sepia(0.12) brightness(1.04) brightness(1.200) contrast(1.100) saturate(0.800) sepia(0.200) hue-rotate(-6.0deg) contrast(1.090)',
  );
  const cool = media();
  cool.adjust.temperature = -0.5;
  assert.equal(M.cssFilterFor(cool, 0), 'hue-rotate(-12.0deg)');
  const keyed = media({ start: 1 });
  keyed.keyframes.exposure = [
    { t: 0, v: 1, ease: 'linear' },
    { t: 2, v: 1.5, ease: 'linear' },
  ];
  assert.equal(M.cssFilterFor(keyed, 2), 'brightness(1.250)');
  assert.equal(M.cssFilterFor({ filter: 'unknown' }, 0), 'none');
  assert.equal(
    M.cssFilterFor({ filter: 'mono', adjust: { ...M.defaultAdjust(), contrast: 1.0005 } }, 0),
    'grayscale(1) contrast(1.12)',
  );
});

test('formatTimecode and displayDuration', () => {
  const tc = [
    [3725.5, 30, '01:02:05:15'],
    [-4, 30, '00:00:00:00'],
    [0.99, 25, '00:00:00:24'],
    [360000, 30, '100:00:00:00'],
    [NaN, 30, '00:00:00:00'],
  ];
  for (const [s, fps, want] of tc) assert.equal(M.formatTimecode(s, fps), want, String(s));
  const dd = [
    [59.5, '1:00'],
    [3725, '62:05'],
    [0.4, '0:00'],
    [-3, '0:00'],
    [61, '1:01'],
  ];
  for (const [s, want] of dd) assert.equal(M.displayDuration(s), want, String(s));
});
