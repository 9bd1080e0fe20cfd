import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';

const PROJECT_KEYS = [
  'version',
  'name',
  'aspect',
  'width',
  'height',
  'fps',
  'background',
  'range',
  'markers',
  'media',
  'tracks',
  'createdAt',
  'updatedAt',
];
const TRACK_KEYS = ['id', 'kind', 'name', 'muted', 'locked', 'hidden', 'clips'];
const CLIP_KEYS = [
  'id',
  'kind',
  'name',
  'start',
  'in',
  'out',
  'speed',
  'volume',
  'muted',
  'fadeIn',
  'fadeOut',
  'transform',
  'crop',
  'adjust',
  'filter',
  'effect',
  'transition',
  'keyframes',
  'mediaKey',
  'ext',
  'text',
  'color',
  'label',
];
const TEXT_KEYS = [
  'content',
  'font',
  'size',
  'weight',
  'color',
  'align',
  'letterSpacing',
  'lineHeight',
  'strokeColor',
  'strokeWidth',
  'shadow',
  'background',
  'bgColor',
  'bgOpacity',
  'padX',
  'padY',
  'radius',
  'animation',
  'maxWidth',
];

test('a new project has the declared keys, defaults and three tracks', () => {
  const before = Date.now();
  const p = M.createProject();
  const after = Date.now();
  assert.deepEqual(Object.keys(p), PROJECT_KEYS);
  assert.equal(p.version, 3);
  assert.equal(p.name, 'Untitled Project');
  assert.deepEqual([p.aspect, p.width, p.height, p.fps], ['16:9', 1920, 1080, 30]);
  assert.deepEqual(p.background, { type: 'color', color: '#07080b', blur: 28 });
  assert.deepEqual(Object.keys(p.background), ['type', 'color', 'blur']);
  assert.deepEqual(p.range, { in: null, out: null });
  assert.deepEqual(p.markers, []);
  assert.deepEqual(p.media, []);
  assert.deepEqual(
    p.tracks.map((t) => [t.kind, t.name]),
    [
      ['overlay', 'Overlay 1'],
      ['video', 'Video 1'],
      ['audio', 'Audio 1'],
    ],
  );
  for (const t of p.tracks) {
    assert.deepEqual(Object.keys(t), TRACK_KEYS);
    assert.match(t.id, /^track_[0-9a-z]+$/);
    assert.deepEqual([t.muted, t.locked, t.hidden, t.clips], [false, false, false, []]);
  }
  assert.ok(p.createdAt >= before && p.createdAt <= after);
  assert.equal(p.updatedAt, p.createdAt);
  assert.equal(M.createProject('Trip').name, 'Trip');
});

test('createClip: key order, kinds and the out rules', () => {
  const cases = [
    { kind: 'video', props: {}, out: 5, in: 0, text: null },
    { kind: 'text', props: {}, out: 4, in: 0 },
    { kind: 'text', props: { duration: 2.5, in: 0 }, out: 2.5, in: 0 },
    { kind: 'text', props: { out: 1.2, duration: 9 }, out: 1.2, in: 0 },
    { kind: 'text', props: { in: 1, duration: 2 }, out: 3, in: 1 },
    { kind: 'audio', props: { out: 7, in: 2, mediaKey: 'abc', ext: 'mp3', name: 'song.mp3', start: 3 }, out: 7, in: 2 },
  ];
  for (const c of cases) {
    const clip = M.createClip(c.kind, c.props);
    assert.deepEqual(Object.keys(clip), CLIP_KEYS, c.kind);
    assert.equal(clip.kind, c.kind);
    assert.equal(clip.out, c.out, JSON.stringify(c));
    assert.equal(clip.in, c.in);
    assert.equal(clip.speed, 1);
    assert.deepEqual(clip.keyframes, {});
    assert.match(clip.id, /^clip_[0-9a-z]+$/);
    if (c.kind === 'text') assert.deepEqual(Object.keys(clip.text), TEXT_KEYS);
    else assert.equal(clip.text, null);
  }
  const a = M.createClip('audio', { out: 7, in: 2, mediaKey: 'abc', ext: 'mp3', name: 'song.mp3', start: 3 });
  assert.deepEqual([a.name, a.start, a.mediaKey, a.ext], ['song.mp3', 3, 'abc', 'mp3']);
  const v = M.createClip('video');
  assert.deepEqual(
    [v.name, v.mediaKey, v.ext, v.color, v.label, v.filter],
    ['Clip', null, null, '#1b1d24', null, 'none'],
  );
  assert.deepEqual(Object.keys(v.transform), ['x', 'y', 'scale', 'rotation', 'opacity', 'flipH', 'flipV']);
  assert.deepEqual(Object.keys(v.crop), ['top', 'right', 'bottom', 'left']);
  assert.deepEqual(Object.keys(v.adjust), [
    'exposure',
    'contrast',
    'saturation',
    'temperature',
    'tint',
    'sharpen',
    'vignette',
  ]);
  assert.deepEqual(v.effect, { id: 'none', amount: 0.5 });
  assert.deepEqual(v.transition, { id: 'none', duration: 0.5 });
});

test('constructors hand back independent records', () => {
  const a = M.createClip('text');
  const b = M.createClip('text');
  a.transform.x = 0.5;
  a.text.content = 'changed';
  a.adjust.exposure = 2;
  assert.equal(b.transform.x, 0);
  assert.equal(b.text.content, 'Your headline');
  assert.notEqual(M.defaultAdjust(), M.defaultAdjust());
  const p = M.createProject();
  const q = M.createProject();
  p.background.color = '#ffffff';
  p.range.in = 3;
  assert.equal(q.background.color, '#07080b');
  assert.equal(q.range.in, null);
});

test('uid: prefix, uniqueness within a millisecond', () => {
  const ids = new Set();
  for (let i = 0; i < 2000; i += 1) ids.add(M.uid('clip'));
  assert.equal(ids.size, 2000);
  assert.match(M.uid('mark'), /^mark_[0-9a-z]+$/);
});

test('createTrack names, trackKindFor, sortTracks', () => {
  assert.equal(M.createTrack('text').name, 'Text');
  assert.equal(M.createTrack('audio', '').name, 'Audio');
  assert.equal(M.createTrack('overlay', 'Top').name, 'Top');
  assert.deepEqual(['image', 'video', 'audio'].map(M.trackKindFor), ['video', 'video', 'audio']);
  const mk = (kind, name) => M.createTrack(kind, name);
  const p = { tracks: [mk('video', 'A'), mk('text', 'B'), mk('overlay', 'C'), mk('video', 'D'), mk('audio', 'E')] };
  const res = M.sortTracks(p);
  assert.equal(res, p.tracks);
  assert.deepEqual(
    p.tracks.map((t) => t.name),
    ['B', 'C', 'A', 'D', 'E'],
  );
});

test('extOf and serializeMedia', () => {
  const cases = [
    ['Clip.MP4', 'mp4'],
    ['archive.tar.gz', 'gz'],
    ['README', 'bin'],
    ['odd.', ''],
    ['', 'bin'],
  ];
  for (const [name, ext] of cases) assert.equal(M.extOf(name), ext, name);
  const rec = M.serializeMedia({
    key: 'k1',
    name: 'A.WebM',
    kind: 'video',
    path: '/d/k1.webm',
    duration: 3.5,
    frames: ['x'],
    peaks: [1],
  });
  assert.deepEqual(Object.keys(rec), ['key', 'name', 'kind', 'ext', 'path', 'duration', 'width', 'height', 'bytes']);
  assert.deepEqual(rec, {
    key: 'k1',
    name: 'A.WebM',
    kind: 'video',
    ext: 'webm',
    path: '/d/k1.webm',
    duration: 3.5,
    width: 0,
    height: 0,
    bytes: 0,
  });
});

test('firstChars cuts by code points, never through a surrogate pair', () => {
  const cases = [
    ['Hello world', 5, 'Hello'],
    ['short', 22, 'short'],
    ['ab😀cd', 3, 'ab😀'],
    ['ab😀cd', 2, 'ab'],
    ['😀'.repeat(30), 22, '😀'.repeat(22)],
    [null, 5, ''],
  ];
  for (const [text, n, want] of cases) {
    const got = M.firstChars(text, n);
    assert.equal(got, want);
    assert.ok(got.isWellFormed ? got.isWellFormed() : !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(got));
  }
  // 21 ASCII characters then an emoji: a cut at 22 code units would split it.
  const title = `${'a'.repeat(21)}😀 tail`;
  assert.equal(M.firstChars(title, 22), `${'a'.repeat(21)}😀`);
  assert.doesNotMatch(JSON.stringify(M.firstChars(title, 22)), /\\ud83d/);
});

test('catalogues hold the ids, labels and order the document relies on', () => {
  assert.equal(M.PROJECT_VERSION, 3);
  assert.deepEqual(
    M.ASPECTS.map((a) => [a.id, a.width, a.height]),
    [
      ['16:9', 1920, 1080],
      ['9:16', 1080, 1920],
      ['1:1', 1080, 1080],
      ['4:5', 1080, 1350],
      ['4:3', 1440, 1080],
      ['21:9', 2560, 1080],
    ],
  );
  assert.equal(M.ASPECTS[5].label, '21:9 · Cinematic');
  assert.deepEqual(M.TRACK_KINDS, ['text', 'overlay', 'video', 'audio']);
  assert.deepEqual(M.TRACK_PRIORITY, { text: 0, overlay: 1, video: 2, audio: 3 });
  assert.equal(M.TRANSITIONS.length, 12);
  assert.deepEqual(M.TRANSITIONS.map((t) => t.id).slice(0, 3), ['none', 'crossfade', 'dipblack']);
  assert.equal(M.EFFECTS.length, 13);
  assert.equal(M.EFFECTS.at(-1).label, 'Soft Focus');
  assert.equal(M.FILTERS.length, 12);
  assert.equal(M.FILTERS.find((f) => f.id === 'none').css, '');
  assert.equal(
    M.FILTERS.find((f) => f.id === 'dream').css,
    'brightness(1.06) saturate(1.12) blur(0.4px) contrast(0.96)',
  );
  assert.deepEqual(
    M.TEXT_ANIMATIONS.map((a) => a.id),
    ['none', 'fade', 'pop', 'slideup', 'slidedown', 'typewriter', 'word', 'scale'],
  );
  assert.equal(M.FONTS.find((f) => f.id === 'mono').stack, '"Cascadia Mono", Consolas, "Courier New", monospace');
  assert.deepEqual(M.EASE_IDS, ['linear', 'easeIn', 'easeOut', 'easeInOut', 'hold']);
  assert.throws(() => {
    M.ASPECTS[0].width = 1;
  }, TypeError);
});
