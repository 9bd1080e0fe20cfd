import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { hostileShapes } from './hostile-projects.mjs';

const load = (value) => M.normalizeProject(typeof value === 'string' ? JSON.parse(value) : value);
const kindsAndNames = (p) => p.tracks.map((t) => [t.kind, t.name]);
const DEFAULT_TRACKS = [
  ['overlay', 'Overlay 1'],
  ['video', 'Video 1'],
  ['audio', 'Audio 1'],
];

function oneClip(clip, kind = 'video') {
  return load({ tracks: [{ kind, clips: [clip] }] }).tracks[0].clips[0];
}

test('values that are not projects give the default project', () => {
  for (const value of [
    undefined,
    null,
    0,
    42,
    'text',
    '',
    true,
    false,
    {},
    [],
    [1, 2],
    { tracks: [] },
    { tracks: 'x' },
    { tracks: [null, 5, 'x', [], { kind: 'bogus', clips: [{}] }] },
  ]) {
    const p = M.normalizeProject(value);
    assert.equal(p.name, 'Untitled Project', JSON.stringify(value));
    assert.deepEqual(kindsAndNames(p), DEFAULT_TRACKS);
    assert.equal(p.version, 3);
    assert.deepEqual(Object.keys(p).slice(0, 13), Object.keys(M.createProject()));
  }
  // a list's elements are not taken as project keys
  assert.equal('0' in M.normalizeProject([1, 2]), false);
});

test('project fields: version, frame size, fps, background, range, media', () => {
  const cases = [
    [{ fps: 10 }, 'fps', 30],
    [{ fps: 12 }, 'fps', 12],
    [{ fps: '30' }, 'fps', 30],
    [{ fps: null }, 'fps', 30],
    [{ width: 1280 }, 'width', 1280],
    [{ width: '1280' }, 'width', 1920],
    [{ width: 0 }, 'width', 1920],
    [{ height: -5 }, 'height', 1080],
    [{ version: 1 }, 'version', 3],
    [{ version: 'x' }, 'version', 3],
    [{}, 'version', 3],
    [{ name: 'Trip' }, 'name', 'Trip'],
    [{ aspect: '9:16' }, 'aspect', '9:16'],
    [{ createdAt: 5 }, 'createdAt', 5],
  ];
  for (const [input, key, want] of cases) assert.equal(load(input)[key], want, JSON.stringify(input));

  assert.deepEqual(load({ range: { in: -2, out: '5', extra: 1 } }).range, { in: 0, out: null });
  assert.deepEqual(load({ range: { in: 3, out: 1 } }).range, { in: 3, out: 1 });
  assert.deepEqual(load({ range: [1, 2] }).range, { in: null, out: null });
  assert.deepEqual(load({ background: { type: 'blur', mine: 1 } }).background, {
    type: 'blur',
    color: '#07080b',
    blur: 28,
    mine: 1,
  });
  assert.deepEqual(load({ background: 'red' }).background, { type: 'color', color: '#07080b', blur: 28 });

  const media = [
    { key: 'a', name: 'A' },
    null,
    { name: 'nokey' },
    { key: '' },
    7,
    'str',
    { key: 'a', name: 'again', extra: true },
  ];
  assert.deepEqual(load({ media }).media, [
    { key: 'a', name: 'A' },
    { key: 'a', name: 'again', extra: true },
  ]);
  assert.deepEqual(load({ media: { key: 'a' } }).media, []);
});

test('unknown project keys are kept after the known ones; on tracks and markers they are dropped', () => {
  const p = load({
    tracks: [{ kind: 'text', id: 't1', mine: 1, clips: [] }],
    markers: [{ time: 1, mine: 2 }],
    plugin: { a: 1 },
    name: 'N',
  });
  const text = JSON.stringify(p);
  assert.match(text, /,"plugin":\{"a":1\}\}$/);
  assert.equal('mine' in p.tracks[0], false);
  assert.equal('mine' in p.markers[0], false);
  // hostile keys stay plain data and never reach any prototype
  const hostile = load(
    '{"__proto__":{"polluted":true},"constructor":{"prototype":{"polluted":true}},"tracks":[{"kind":"video","clips":[{"__proto__":{"polluted":true},"id":"c"}]}]}',
  );
  assert.equal({}.polluted, undefined);
  assert.equal(Object.getPrototypeOf(hostile), Object.prototype);
  assert.equal(Object.getPrototypeOf(hostile.tracks[0].clips[0]), Object.prototype);
  const again = load(JSON.stringify(hostile));
  assert.equal(JSON.stringify(again.tracks[0].clips[0]), JSON.stringify(hostile.tracks[0].clips[0]));
});

test('tracks: kinds, names, ids, flags, order', () => {
  const p = load({
    tracks: [
      { kind: 'audio', name: 'Music', id: 'ta', muted: 'yes', locked: 0, hidden: 1, extra: 1, clips: [] },
      { kind: 'video', name: '', id: '', clips: 'nope' },
      { kind: 'bogus', clips: [{}] },
      { kind: 'text', clips: [] },
    ],
  });
  assert.deepEqual(kindsAndNames(p), [
    ['text', 'Text'],
    ['video', 'Video'],
    ['audio', 'Music'],
  ]);
  const audio = p.tracks[2];
  assert.deepEqual([audio.id, audio.muted, audio.locked, audio.hidden], ['ta', true, false, true]);
  assert.deepEqual(Object.keys(audio), ['id', 'kind', 'name', 'muted', 'locked', 'hidden', 'clips']);
  assert.match(p.tracks[1].id, /^track_/);
  assert.equal(
    p.tracks.reduce((n, t) => n + t.clips.length, 0),
    0,
  );
});

test('clips: kinds, numbers, and the rules on speed, out and start', () => {
  const cases = [
    [{ kind: 'image' }, { kind: 'video', out: 5 }],
    [{}, { kind: 'video', start: 0, in: 0, out: 5, speed: 1, volume: 1 }],
    [{ kind: 'text' }, { kind: 'text', out: 4 }],
    [
      { kind: 'audio', speed: 0 },
      { kind: 'audio', speed: 1 },
    ],
    [{ speed: -2 }, { speed: 1 }],
    [
      { in: 3, out: 2 },
      { in: 3, out: 4 },
    ],
    [{ in: 3, out: 3 }, { out: 4 }],
    [{ start: -5 }, { start: 0 }],
    [{ volume: 'loud' }, { volume: 1 }],
    [
      { volume: 7, fadeIn: -1 },
      { volume: 3, fadeIn: 0 },
    ],
    [
      { in: -2, out: 1 },
      { in: 0, out: 1 },
    ],
    [
      { start: null, in: 'x', out: {}, fadeOut: [] },
      { start: 0, in: 0, out: 5, fadeOut: 0 },
    ],
    [{ kind: 'text', in: 1 }, { out: 4 }],
    [{ kind: 'text', in: 5 }, { out: 6 }],
  ];
  for (const [entry, want] of cases) {
    const c = oneClip(entry);
    for (const [k, v] of Object.entries(want)) assert.equal(c[k], v, `${JSON.stringify(entry)} ${k}`);
    assert.deepEqual(Object.keys(c).slice(0, 23), Object.keys(M.createClip('video')));
  }
});

test('clips: nested objects laid over defaults; text only on text clips', () => {
  const c = oneClip({
    kind: 'text',
    text: { content: 'Hi', glow: true },
    transform: { x: 0.2, mine: 1 },
    effect: 'grain',
    crop: null,
  });
  assert.equal(c.text.content, 'Hi');
  assert.equal(c.text.size, 96);
  assert.equal(c.text.glow, true);
  assert.deepEqual(c.transform, { ...M.defaultTransform(), x: 0.2, mine: 1 });
  assert.deepEqual(c.effect, { id: 'none', amount: 0.5 });
  assert.deepEqual(c.crop, M.defaultCrop());
  assert.deepEqual(oneClip({ kind: 'text' }).text, M.defaultText());
  assert.equal(oneClip({ kind: 'video', text: { content: 'x' } }).text, null);
  // values of the wrong type inside nested objects take the default
  const bad = oneClip({
    transform: { x: 'left', scale: null, flipH: 'yes' },
    adjust: { exposure: '2', tint: 0.3 },
    text: {},
  });
  assert.deepEqual([bad.transform.x, bad.transform.scale, bad.transform.flipH], [0, 1, false]);
  assert.deepEqual([bad.adjust.exposure, bad.adjust.tint], [1, 0.3]);
  const t = oneClip({ kind: 'text', text: { content: 12, size: '40', font: 'unknown' } });
  assert.deepEqual([t.text.content, t.text.size, t.text.font], ['Your headline', 96, 'unknown']);
  // unknown clip keys are carried
  assert.equal(oneClip({ mine: [1] }).mine[0], 1);
});

test('clips: keyframes only as an object of lists of numeric keys', () => {
  const cases = [
    [[{ t: 0, v: 1 }], {}],
    [null, {}],
    ['x', {}],
    [{ x: [{ t: 0, v: 1, ease: 'hold' }] }, { x: [{ t: 0, v: 1, ease: 'hold' }] }],
    [{ x: 'nope', y: [{ t: 1, v: 2 }] }, { y: [{ t: 1, v: 2 }] }],
    [{ x: [{ t: '1', v: 2 }, null, 5, { t: 2, v: 0.5 }] }, { x: [{ t: 2, v: 0.5 }] }],
    [{ x: [] }, {}],
  ];
  for (const [keyframes, want] of cases)
    assert.deepEqual(oneClip({ keyframes }).keyframes, want, JSON.stringify(keyframes));
  // a key added after loading a list-shaped keyframes value is saved
  const c = oneClip({ keyframes: [] });
  M.upsertKeyframe(c, 'x', 1, 2);
  assert.match(JSON.stringify(c), /"keyframes":\{"x":\[\{"t":1,"v":2,"ease":"linear"\}\]\}/);
});

test('clip ids: missing, empty, not text or repeated get a fresh id', () => {
  const p = load({
    tracks: [
      {
        kind: 'video',
        id: 'v',
        clips: [
          { id: 'a', start: 0 },
          { id: 'a', start: 10 },
          { start: 20 },
          { id: '', start: 30 },
          { id: 7, start: 40 },
          { id: { x: 1 }, start: 50 },
          { id: null, start: 60 },
        ],
      },
      { kind: 'audio', id: 'au', clips: [{ id: 'a' }, { id: 'b' }] },
    ],
  });
  const ids = p.tracks.flatMap((t) => t.clips.map((c) => c.id));
  assert.equal(new Set(ids).size, ids.length);
  assert.equal(p.tracks[0].clips[0].id, 'a');
  assert.equal(p.tracks[1].clips[1].id, 'b');
  for (const id of ids) assert.equal(typeof id, 'string');
  // moving, splitting and deleting one of them leaves the others where they were
  const second = p.tracks[0].clips[1];
  const removed = M.deleteClip(p, second.id);
  assert.equal(removed, second);
  assert.equal(p.tracks[0].clips[0].start, 0);
  assert.equal(p.tracks[1].clips.length, 2);
});

test('clips come back in start order, stable for equal starts; rebuilt clips are fresh', () => {
  const p = load({
    tracks: [
      { kind: 'video', clips: [{ id: 'c', start: 5 }, { id: 'a', start: 1 }, { id: 'b', start: 1 }, [], 3, null] },
    ],
  });
  assert.deepEqual(p.tracks[0].clips.map((c) => c.id).slice(0, 3), [p.tracks[0].clips[0].id, 'a', 'b']);
  assert.equal(p.tracks[0].clips.length, 4);
  assert.equal(p.tracks[0].clips[3].id, 'c');
});

test('markers: dropped, rebuilt and sorted', () => {
  const p = load({
    markers: [
      { time: 5, id: 'm5' },
      { time: '2' },
      null,
      { time: 1, label: '', color: '' },
      { time: 3, label: 'Here', color: '#ff0000', x: 1 },
      { time: -2 },
    ],
  });
  assert.deepEqual(
    p.markers.map((m) => m.time),
    [0, 1, 3, 5],
  );
  assert.deepEqual(p.markers[1], { id: p.markers[1].id, time: 1, label: 'Marker', color: '#2ad6c4' });
  assert.match(p.markers[1].id, /^mark_/);
  assert.deepEqual(p.markers[2], { id: p.markers[2].id, time: 3, label: 'Here', color: '#ff0000' });
  assert.equal(p.markers[3].id, 'm5');
  assert.deepEqual(load({ markers: 'x' }).markers, []);
});

test('a repaired project repairs to the same text, and saving round-trips', () => {
  const p = M.createProject('Round');
  const c = M.createClip('text', { start: 2, name: 'T' });
  M.upsertKeyframe(c, 'opacity', 0.5, 0.3);
  p.tracks.unshift({ ...M.createTrack('text'), clips: [c] });
  p.markers.push({ id: 'm', time: 1, label: 'L', color: '#000000' });
  p.media.push({
    key: 'k',
    name: 'a.mp4',
    kind: 'video',
    ext: 'mp4',
    path: '/x',
    duration: 3,
    width: 1,
    height: 1,
    bytes: 9,
  });
  p.range = { in: 1, out: 2 };
  const text = JSON.stringify(p);
  const once = M.normalizeProject(JSON.parse(text));
  assert.equal(JSON.stringify(once), text);
});

test('the repair does not change its input', () => {
  const input = {
    tracks: [{ kind: 'video', clips: [{ id: 'a', start: -1, keyframes: { x: [{ t: 'bad', v: 1 }] } }] }],
    markers: [{ time: 3 }, { time: 1 }],
  };
  const text = JSON.stringify(input);
  M.normalizeProject(input);
  assert.equal(JSON.stringify(input), text);
});

test('values that JSON cannot hold (NaN, infinities) are treated as malformed numbers', () => {
  const p = M.normalizeProject({
    fps: NaN,
    width: Infinity,
    height: -Infinity,
    range: { in: NaN, out: Infinity },
    markers: [{ time: NaN }, { time: Infinity }, { time: 2 }],
    tracks: [
      {
        kind: 'video',
        clips: [
          {
            id: 'n',
            start: NaN,
            in: -Infinity,
            out: NaN,
            speed: NaN,
            volume: Infinity,
            fadeIn: NaN,
            transform: { x: NaN },
          },
        ],
      },
    ],
  });
  assert.deepEqual([p.fps, p.width, p.height], [30, 1920, 1080]);
  assert.deepEqual(p.range, { in: null, out: null });
  assert.deepEqual(
    p.markers.map((m) => m.time),
    [2],
  );
  const c = p.tracks[0].clips[0];
  assert.deepEqual([c.start, c.in, c.out, c.speed, c.volume, c.fadeIn, c.transform.x], [0, 0, 5, 1, 1, 0, 0]);
  assert.doesNotMatch(JSON.stringify(c), /"(start|in|out|speed|volume|fadeIn|x)":null/);
});

test("a file's 1e999 (Infinity) in the background blur and the project times is repaired", () => {
  const before = Date.now();
  const p = load('{"background":{"type":"blur","blur":1e999},"createdAt":-1e999,"updatedAt":1e999}');
  assert.deepEqual(p.background, { type: 'blur', color: '#07080b', blur: 28 });
  for (const key of ['createdAt', 'updatedAt']) assert.equal(p[key] >= before && p[key] <= Date.now(), true, key);
  assert.doesNotMatch(JSON.stringify(p), /"(blur|createdAt|updatedAt)":null/);
  // what the blur slider gives is kept; beyond it, held to it; not a number, the default
  const blur = (b) => load({ background: { type: 'blur', blur: b } }).background.blur;
  assert.deepEqual([blur(4), blur(80), blur(35.5), blur(1e308), blur(-3), blur('20')], [4, 80, 35.5, 80, 4, 28]);
  assert.deepEqual([load({ createdAt: 1700000000000 }).createdAt], [1700000000000]);
});

test('numbers far outside sane ranges are repaired like malformed ones', () => {
  const cases = [
    [{ width: 1e308 }, 'width', 1920],
    [{ width: 1e-300 }, 'width', 1920],
    [{ height: 1e308 }, 'height', 1080],
    [{ height: 1e-300 }, 'height', 1080],
    [{ width: 3840, height: 2160 }, 'height', 2160],
    [{ fps: 1e308 }, 'fps', 30],
    [{ fps: 240 }, 'fps', 240],
    [{ fps: 60 }, 'fps', 60],
  ];
  for (const [input, key, want] of cases) assert.equal(load(input)[key], want, JSON.stringify(input));

  const clips = [
    [{ speed: 1e-300 }, { speed: 1 }],
    [{ speed: 1e308 }, { speed: 1 }],
    [{ speed: 0.05 }, { speed: 0.05 }],
    [{ speed: 20 }, { speed: 20 }],
    [{ in: 1e308 }, { in: 0, out: 5 }],
    [
      { in: -1e308, out: 2 },
      { in: 0, out: 2 },
    ],
    [{ out: 1e308 }, { out: 5 }],
    [{ start: 1e308 }, { start: 0 }],
    [
      { in: 3600, out: 7200, start: 90000 },
      { in: 3600, out: 7200, start: 90000 },
    ],
  ];
  for (const [entry, want] of clips) {
    const c = oneClip(entry);
    for (const [k, v] of Object.entries(want)) assert.equal(c[k], v, `${JSON.stringify(entry)} ${k}`);
  }

  // what the editor computes and prints from such a file stays ordinary
  const p = load({
    fps: 1e-300,
    markers: [{ time: 1e308 }, { time: 2 }],
    range: { in: 1e308, out: 1e308 },
    // eslint-disable-next-line no-loss-of-precision -- 1e309 is Infinity, on purpose
    tracks: [{ kind: 'video', clips: [{ start: 1e308, in: 1e308, out: 1e309, speed: 1e-300 }] }],
  });
  assert.equal(M.sequenceDuration(p), 5);
  assert.deepEqual(
    p.markers.map((m) => m.time),
    [2],
  );
  assert.deepEqual(p.range, { in: null, out: null });
  assert.equal(M.formatTimecode(M.sequenceDuration(p), p.fps), '00:00:05:00');
});

test('clip values are held to the ranges the editor gives them; what it writes comes back unchanged', () => {
  const huge = 1e308;
  const c = oneClip({
    kind: 'text',
    volume: huge,
    fadeIn: huge,
    fadeOut: -huge,
    transform: { x: huge, y: -huge, scale: -huge, rotation: huge, opacity: huge },
    crop: { top: huge, right: -huge, bottom: 0.2, left: huge },
    adjust: {
      exposure: huge,
      contrast: -huge,
      saturation: huge,
      temperature: -huge,
      tint: huge,
      sharpen: huge,
      vignette: -huge,
    },
    effect: { id: 'grain', amount: huge },
    transition: { id: 'fade', duration: huge },
    text: {
      size: huge,
      weight: -huge,
      letterSpacing: huge,
      lineHeight: -huge,
      maxWidth: huge,
      strokeWidth: huge,
      shadow: -huge,
      bgOpacity: huge,
    },
    keyframes: {
      opacity: [{ t: 0, v: huge }],
      scale: [{ t: 0, v: -huge }],
      x: [{ t: 1, v: huge }],
      volume: [{ t: 0, v: huge }],
      exposure: [{ t: 0, v: -huge }],
      rotation: [{ t: 0, v: -huge }],
      mine: [{ t: 0, v: huge }],
      y: [
        { t: huge, v: 0 },
        { t: 2, v: 0.5 },
      ],
    },
  });
  assert.deepEqual([c.volume, c.fadeIn, c.fadeOut], [3, 5, 0]);
  assert.deepEqual(c.transform, { ...M.defaultTransform(), x: 2, y: -2, scale: 0.05, rotation: 3600, opacity: 1 });
  assert.deepEqual(c.crop, { top: 0.45, right: 0, bottom: 0.2, left: 0.45 });
  assert.deepEqual(c.adjust, {
    exposure: 2,
    contrast: 0.4,
    saturation: 2.5,
    temperature: -1,
    tint: 1,
    sharpen: 1,
    vignette: 0,
  });
  assert.deepEqual([c.effect.amount, c.transition.duration], [1, 2.5]);
  const t = c.text;
  assert.deepEqual(
    [t.size, t.weight, t.letterSpacing, t.lineHeight, t.maxWidth, t.strokeWidth, t.shadow, t.bgOpacity],
    [240, 300, 40, 0.8, 1, 16, 0, 1],
  );
  const keyed = Object.fromEntries(Object.entries(c.keyframes).map(([p, list]) => [p, list.map((k) => k.v)]));
  assert.deepEqual(keyed, {
    opacity: [1],
    scale: [0.05],
    x: [2],
    volume: [3],
    exposure: [0.2],
    rotation: [-3600],
    mine: [huge],
    y: [0.5],
  });

  // What the editor itself writes at the ends of its ranges: the gizmo's far
  // positions, scale and turns, an automatic loudness gain of 3, the sliders' ends.
  const edge = {
    kind: 'text',
    volume: 3,
    fadeIn: 5,
    fadeOut: 0.12,
    start: 12,
    in: 0,
    out: 4,
    speed: 0.1,
    transform: { x: -2, y: 2, scale: 6, rotation: 720, opacity: 0, flipH: true, flipV: false },
    crop: { top: 0.45, right: 0, bottom: 0.45, left: 0.1 },
    adjust: { exposure: 0.2, contrast: 2, saturation: 0, temperature: 1, tint: -1, sharpen: 0.12, vignette: 1 },
    text: {
      ...M.defaultText(),
      size: 16,
      weight: 900,
      letterSpacing: -5,
      lineHeight: 2.2,
      maxWidth: 0.2,
      strokeWidth: 16,
      shadow: 1,
    },
    keyframes: {
      scale: [
        { t: 0, v: 6, ease: 'linear' },
        { t: 2, v: 0.05, ease: 'linear' },
      ],
      volume: [{ t: 1, v: 0, ease: 'hold' }],
    },
  };
  const kept = oneClip(edge);
  for (const key of Object.keys(edge)) assert.deepEqual(kept[key], edge[key], key);
});

test('a clip spans no more of the timeline than the timeline reaches', () => {
  const cases = [
    [{ in: 0, out: 100000, speed: 0.01 }, 1000],
    [{ in: -100000, out: 100000, speed: 0.01 }, 1000],
    [{ in: 50, out: 99950, speed: 1 }, 99950],
    [{ in: 0, out: 600, speed: 0.1 }, 600],
  ];
  for (const [entry, out] of cases) {
    const c = oneClip(entry);
    assert.equal(c.out, out, JSON.stringify(entry));
    assert.ok(M.clipDuration(c) <= M.TIME_LIMIT, JSON.stringify(entry));
  }
});

test('ids and labels: only text is taken, and track and marker ids are unique', () => {
  const p = load({
    name: { x: 1 },
    tracks: [
      { kind: 'video', id: 'v', name: { html: '<b>' }, clips: [{ id: 'c', name: ['x'] }] },
      { kind: 'video', id: 'v', name: 'Second', clips: [{ id: 'd', name: '' }] },
      { kind: 'audio', id: { x: 1 }, name: 7, clips: [] },
      { kind: 'audio', id: 12, clips: [] },
    ],
    markers: [
      { id: 'm', time: 1, label: { x: 1 }, color: ['#fff'] },
      { id: 'm', time: 2, label: 3 },
      { id: {}, time: 3 },
    ],
    media: [{ key: 'k1' }, { key: { x: 1 } }, { key: 5 }, { key: ['k'] }],
  });
  assert.equal(p.name, 'Untitled Project');
  assert.deepEqual(load({ name: '' }).name, '');
  const trackIds = p.tracks.map((t) => t.id);
  assert.equal(trackIds[0], 'v');
  assert.equal(new Set(trackIds).size, 4);
  for (const id of trackIds) assert.equal(typeof id, 'string');
  assert.deepEqual(
    p.tracks.map((t) => t.name),
    ['Video', 'Second', 'Audio', 'Audio'],
  );
  assert.deepEqual(p.tracks.map((t) => t.clips.map((c) => c.name)).flat(), ['Clip', '']);
  assert.equal(p.markers[0].id, 'm');
  assert.equal(new Set(p.markers.map((m) => m.id)).size, 3);
  for (const m of p.markers) {
    assert.equal(typeof m.id, 'string');
    assert.equal(m.label, 'Marker');
    assert.equal(m.color, '#2ad6c4');
  }
  assert.deepEqual(
    p.media.map((m) => m.key),
    ['k1'],
  );
  // a clip moved to the second of two tracks that were both "v" lands there
  const moved = M.moveClipToTrack(p, 'c', p.tracks[1].id, 10);
  assert.equal(p.tracks[1].clips.includes(moved), true);
});

test('lists and objects nested too deeply are dropped, and the project stays editable and savable', () => {
  const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);
  // levels of lists and objects below the project, counted without recursion
  const nesting = (value) => {
    let most = 0;
    const stack = [[value, 0]];
    while (stack.length) {
      const [v, level] = stack.pop();
      if (v === null || typeof v !== 'object') continue;
      most = Math.max(most, level);
      for (const child of Object.values(v)) stack.push([child, level + 1]);
    }
    return most;
  };
  const text =
    `{"plugin":{"ok":[[1]],"bad":${deep(100000)}},"background":{"type":"color","deep":${deep(5000)}},` +
    `"media":[{"key":"k","info":${deep(5000)}}],` +
    `"tracks":[{"kind":"video","clips":[{"id":"a","mine":${deep(5000)},"transform":{"x":0.5,"more":${deep(5000)}},` +
    `"keyframes":{"x":[{"t":0,"v":1,"extra":${deep(5000)}}]}}]}]}`;
  const input = JSON.parse(text);
  assert.throws(() => JSON.stringify(input), RangeError);
  const p = M.normalizeProject(input);
  assert.equal(nesting(p) <= M.MAX_NESTING, true, String(nesting(p)));
  // what is not too deep stays
  assert.deepEqual(p.plugin.ok, [[1]]);
  assert.equal(p.media[0].key, 'k');
  const clip = p.tracks[0].clips[0];
  assert.equal(clip.transform.x, 0.5);
  assert.deepEqual([clip.keyframes.x[0].t, clip.keyframes.x[0].v], [0, 1]);
  // every edit and save works again
  const saved = JSON.stringify(p);
  M.duplicateClip(p, 'a');
  assert.equal(p.tracks[0].clips.length, 2);
  assert.equal(JSON.stringify(M.normalizeProject(JSON.parse(saved))), saved);
  // the input itself is left as it was
  assert.equal(nesting(input.plugin.bad) > 1000, true);
  // data nested within the limit is kept as it was, and shared, not copied
  const shallow = { plugin: JSON.parse(deep(40)) };
  assert.equal(M.normalizeProject(shallow).plugin, shallow.plugin);
});

// The shapes with one huge list, each at its limit and one beyond it.
const LIMIT_OF_SHAPE = Object.fromEntries(
  Object.entries(hostileShapes(() => 10)).map(([name, [limit]]) => [name, limit]),
);
// (the text shapes fill up to their count less a few characters)
const shapesAt = (extra) =>
  hostileShapes((limit) => M.PROJECT_LIMITS[limit] + (limit === 'text' ? extra * 100 : extra));

test('hostile shapes beyond what the editor holds are refused, saying the limit, before any repair', () => {
  const L = M.PROJECT_LIMITS;
  const n = (x) => x.toLocaleString('en-US');
  const refusals = {
    'clips-spread': `the project holds ${n(L.clips + 1)} clips; the editor opens projects of at most ${n(L.clips)}`,
    'clips-stacked': `the project holds ${n(L.clipsAtOnce + 1)} clips at one moment; the editor opens projects of at most ${n(L.clipsAtOnce)}`,
    tracks: `the project holds ${n(L.tracks + 1)} tracks; the editor opens projects of at most ${n(L.tracks)}`,
    media: `the project holds ${n(L.media + 1)} media files; the editor opens projects of at most ${n(L.media)}`,
    markers: `the project holds ${n(L.markers + 1)} markers; the editor opens projects of at most ${n(L.markers)}`,
    keyframes: `the project holds ${n(L.keyframes + 1)} keyframes; the editor opens projects of at most ${n(L.keyframes)}`,
    'title-text': `the project holds a title's text of ${n(L.titleText + 1)} characters; the editor opens titles' texts of at most ${n(L.titleText)} characters`,
    'project-name': `the project holds a name of ${n(L.name + 1)} characters; the editor opens names of at most ${n(L.name)} characters`,
    'marker-label': `the project holds a marker's label of ${n(L.label + 1)} characters; the editor opens marker labels of at most ${n(L.label)} characters`,
  };
  for (const [name, [limit, project]] of Object.entries(shapesAt(1))) {
    if (limit === 'text') {
      const text = JSON.stringify(project);
      assert.match(
        M.projectTextProblem(text),
        /^the project is 8\.1 MiB of text; the editor opens projects of at most 8 MiB$/,
      );
      continue;
    }
    assert.equal(M.projectSizeProblem(project), refusals[name], name);
  }
  // far beyond
  const huge = hostileShapes(() => 200000)['clips-spread'][1];
  assert.match(M.projectSizeProblem(huge), /^the project holds 200,000 clips;/);
});

test('hostile shapes at the limits open whole: every list kept, ids unique, the project savable', () => {
  for (const [name, [limit, project]] of Object.entries(shapesAt(0))) {
    const text = JSON.stringify(project);
    assert.equal(M.projectTextProblem(text), null, name);
    assert.equal(M.projectSizeProblem(project), null, name);
    const p = load(text);
    const clips = p.tracks.flatMap((t) => t.clips);
    const counts = {
      tracks: p.tracks.length,
      clips: clips.length,
      media: p.media.length,
      markers: p.markers.length,
      keyframes: clips.reduce((n, c) => n + Object.values(c.keyframes).reduce((k, list) => k + list.length, 0), 0),
    };
    if (Object.hasOwn(counts, limit)) assert.equal(counts[limit], M.PROJECT_LIMITS[limit], name);
    // stacked copies of one clip each get an id of their own
    assert.equal(new Set(clips.map((c) => c.id)).size, clips.length, name);
    assert.equal(JSON.stringify(load(JSON.stringify(p))).length, JSON.stringify(p).length, name);
  }
  assert.deepEqual(Object.keys(LIMIT_OF_SHAPE).sort(), Object.keys(shapesAt(0)).sort());
});

test('the size check counts what the file holds: overlaps as the repair will place the clips', () => {
  const at = (clips) => M.projectSizeProblem({ tracks: [{ kind: 'video', clips }] });
  const copies = (n, clip) => Array.from({ length: n }, () => clip);
  const over = M.PROJECT_LIMITS.clipsAtOnce + 1;
  const half = Math.ceil(over / 2);
  const told = new RegExp(`${over} clips at one moment`);
  // clips that only touch one another never overlap
  assert.equal(at(Array.from({ length: over }, (_, i) => ({ start: i * 5, in: 0, out: 5 }))), null);
  // a start of -3 or text is placed at 0 by the repair, a speed of 0 plays at 1
  assert.match(at(copies(over, { start: 'x', out: 2 })), told);
  assert.match(at([...copies(half, { start: -3 }), ...copies(over - half, { start: 1, speed: 0 })]), told);
  assert.equal(at([...copies(half, { start: 0, out: 1 }), ...copies(over - half, { start: 1 })]), null);
  // a title ignores its speed: two seconds at a speed of 100 still reach past 1 s
  assert.match(
    at([...copies(half, { start: 0, out: 2 }), ...copies(over - half, { kind: 'text', start: 1, speed: 100 })]),
    told,
  );
  // lists that are not lists count nothing; values that are not projects are no problem
  for (const value of [null, 5, 'x', [], { tracks: 'x', markers: 7 }, { tracks: [null, { clips: 'x' }] }]) {
    assert.equal(M.projectSizeProblem(value), null, JSON.stringify(value));
  }
  assert.equal(M.projectTextProblem('x'.repeat(M.PROJECT_LIMITS.text)), null);
  assert.equal(M.projectTextProblem(null), null);
});
