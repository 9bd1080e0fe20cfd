import test from 'node:test';
import assert from 'node:assert/strict';
import { captionTimeLabel, captionName, progressText } from '../../ui/js/auto-panel.js';
import {
  presetSample,
  fontStack,
  mediaInfoLine,
  projectMetaLine,
  effectFromCard,
  transitionFromCard,
  TEXT_PRESETS,
} from '../../ui/js/library.js';
import {
  mediaSubLine,
  projectStats,
  mediaRecordFor,
  pointRanges,
  inPointFor,
  outPointFor,
  speedChipOn,
  staticValue,
  shownValue,
} from '../../ui/js/inspector.js';
import { isTextEntry, FORMATS } from '../../ui/js/fields.js';
import { TABS, REBUILD_REASONS } from '../../ui/js/panels.js';
import { markerToast } from '../../ui/js/labels.js';
import { createClip, createProject, FONTS, localTimeAt, writesKey, writeKeyProperty } from '../../ui/js/model.js';
import { failureText } from '../../ui/js/labels.js';

test('caption time label rounds to tenths and pads the seconds', () => {
  const cases = [
    [0, '0:00.0'],
    [5, '0:05.0'],
    [83.44, '1:23.4'],
    [720, '12:00.0'],
    [59.97, '1:00.0'],
    [59.94, '0:59.9'],
    [-3, '0:00.0'],
    [undefined, '0:00.0'],
    [NaN, '0:00.0'],
    [3600, '60:00.0'],
    [9.95, '0:10.0'],
  ];
  for (const [t, want] of cases) assert.equal(captionTimeLabel(t), want, String(t));
});

test('caption names are the first 28 characters, without splitting a pair, or "Caption"', () => {
  assert.equal(captionName(''), 'Caption');
  assert.equal(captionName(null), 'Caption');
  assert.equal(captionName('short line'), 'short line');
  assert.equal(captionName('x'.repeat(40)), 'x'.repeat(28));
  // 27 letters then an emoji (two UTF-16 units): the cut keeps the whole emoji.
  const name = captionName(`${'a'.repeat(27)}😀tail`);
  assert.equal(name, `${'a'.repeat(27)}😀`);
  assert.ok(!/[\ud800-\udbff]$/.test(name));
});

test('read-out formats', () => {
  const cases = [
    ['seconds2', 1.5, '1.50s'],
    ['times2', 1.5, '1.50×'],
    ['percent1', 12.25, '12.3%'],
    ['percent', 49.6, '50%'],
    ['fractionPercent', 0.456, '46%'],
    ['degrees', -44.6, '-45°'],
    ['pixels', 95.5, '96px'],
    ['plainPixels', 2.5, '2.5px'],
    ['seconds1', 4, '4.0s'],
    ['fixed2', 1.15, '1.15'],
    ['whole', 650, '650'],
    ['seconds2', NaN, '0.00s'],
  ];
  for (const [name, v, want] of cases) assert.equal(FORMATS[name](v), want, `${name}(${v})`);
});

test('progress text and marker toasts', () => {
  assert.equal(progressText('Transcribing…', 0.4), 'Transcribing… 40%');
  assert.equal(progressText('Listening to a.wav (1/3)…', 1 / 3), 'Listening to a.wav (1/3)… 33%');
  const cases = [
    ['silences', 3, ['3 silence markers', 'success']],
    ['silences', 0, ['No long silences found', 'info']],
    ['beats', 12, ['12 beat markers', 'success']],
    ['beats', 0, ['No clear beats found', 'info']],
    ['scenes', 2, ['2 scene markers', 'success']],
    ['scenes', 0, ['No scene changes found', 'info']],
    ['clear', 4, ['Removed 4 markers', 'info']],
    ['clear', 0, ['No markers to clear', 'info']],
  ];
  for (const [op, n, want] of cases) assert.deepEqual(markerToast(op, n), want, `${op} ${n}`);
});

test('text presets: sample line and font', () => {
  const lower = TEXT_PRESETS.find((p) => p.name === 'Lower Third');
  assert.equal(presetSample(lower), 'Rowan Hale');
  assert.equal(presetSample({ text: 'one\r\ntwo' }), 'one');
  assert.equal(presetSample({}), '');
  assert.equal(fontStack('mono'), FONTS.find((f) => f.id === 'mono').stack);
  // An unknown font shows as the renderer paints it: in the "sans" stack.
  assert.equal(fontStack('no-such-font'), FONTS.find((f) => f.id === 'sans').stack);
  // Every preset names a font the catalogue has.
  for (const preset of TEXT_PRESETS)
    assert.ok(
      FONTS.some((f) => f.id === preset.font),
      preset.name,
    );
});

test('media lines: info, inspector sub-line and saved project meta', () => {
  assert.equal(mediaInfoLine({ duration: 75.4, bytes: 1536 }), '1:15 · 1.5 KB');
  assert.equal(mediaInfoLine({}), '0:00 · 0 B');
  assert.equal(mediaSubLine({ name: 'a.mp4', width: 1920, height: 1080, duration: 10 }), 'a.mp4 · 1920×1080 · 0:10');
  assert.equal(mediaSubLine({ name: 'b.wav', width: 0, duration: 3 }), 'b.wav · ?×? · 0:03');
  assert.equal(projectMetaLine({ bytes: 2048, modified: 0 }), `2.0 KB · ${new Date(0).toLocaleString()}`);
  assert.equal(
    projectMetaLine({ bytes: 10, modified: 1700000000 }),
    `10 B · ${new Date(1700000000 * 1000).toLocaleString()}`,
  );
});

test('sequence figures of a new project', () => {
  const project = createProject('p');
  assert.deepEqual(projectStats(project), [
    ['Duration', '00:00:01:00'],
    ['Clips', '0'],
    ['Tracks', '3'],
    ['Resolution', '1920×1080'],
  ]);
  project.tracks[1].clips.push(createClip('video', { start: 2, out: 3 }));
  project.tracks[2].clips.push(createClip('audio', { out: 1 }));
  assert.deepEqual(projectStats(project).slice(0, 2), [
    ['Duration', '00:00:05:00'],
    ['Clips', '2'],
  ]);
});

test('the media record of a clip', () => {
  const project = createProject('p');
  project.media.push({ key: 'k1', name: 'a' }, { key: 'k2', name: 'b' });
  assert.equal(mediaRecordFor(project, { mediaKey: 'k2' }).name, 'b');
  assert.equal(mediaRecordFor(project, { mediaKey: 'k3' }), null);
  assert.equal(mediaRecordFor(project, { mediaKey: null }), null);
});

test('in and out point ranges and writes keep 0.1 s between the points', () => {
  const clip = { in: 1, out: 4 };
  assert.deepEqual(pointRanges(clip, { duration: 10 }), { in: { min: 0, max: 9.9 }, out: { min: 1.1, max: 10 } });
  // Without a known duration: the present out, and 5 s beyond it.
  assert.deepEqual(pointRanges(clip, { duration: 0 }), { in: { min: 0, max: 3.9 }, out: { min: 1.1, max: 9 } });
  assert.deepEqual(pointRanges({ in: 0, out: 0.5 }, null), { in: { min: 0, max: 0.9 }, out: { min: 0.1, max: 5.5 } });
  const cases = [
    [inPointFor, 3.95, 3.9],
    [inPointFor, 2, 2],
    [outPointFor, 0.5, 1.1],
    [outPointFor, 6, 6],
  ];
  for (const [fn, v, want] of cases) assert.ok(Math.abs(fn(clip, v) - want) < 1e-9, `${fn.name}(${v})`);
});

test('speed chip within 0.01 of the speed', () => {
  assert.equal(speedChipOn(1.5, 1.5), true);
  assert.equal(speedChipOn(1.509, 1.5), true);
  assert.equal(speedChipOn(1.52, 1.5), false);
  assert.equal(speedChipOn(undefined, 1), true);
});

test('local time at the playhead is held within the clip', () => {
  const clip = createClip('video', { start: 10, out: 4 });
  const cases = [
    [5, 0],
    [10, 0],
    [11.5, 1.5],
    [14, 4],
    [30, 4],
  ];
  for (const [playhead, want] of cases) assert.equal(localTimeAt(clip, playhead), want, String(playhead));
});

test('key property sliders: static values, keyed values and where a move writes', () => {
  const clip = createClip('video', { start: 10, out: 4 });
  clip.transform.x = 0.2;
  clip.adjust.exposure = 1.3;
  clip.volume = 0.8;
  assert.equal(staticValue(clip, 'x'), 0.2);
  assert.equal(staticValue(clip, 'exposure'), 1.3);
  assert.equal(staticValue(clip, 'volume'), 0.8);
  assert.equal(staticValue({}, 'opacity'), 1);

  // No keys, auto-key off: the static value changes.
  assert.equal(writesKey(clip, 'x', false), false);
  writeKeyProperty(clip, 'x', 0.5, 11, false);
  assert.equal(clip.transform.x, 0.5);
  assert.deepEqual(clip.keyframes, {});

  // Auto-key on: a key at the playhead's local time, the static value kept.
  writeKeyProperty(clip, 'x', 0.1, 11, true);
  assert.equal(clip.transform.x, 0.5);
  assert.deepEqual(clip.keyframes.x, [{ t: 1, v: 0.1, ease: 'linear' }]);

  // Keys exist: a move writes a key even with auto-key off, held within the
  // clip, and the picture's value at the playhead is the keyed one.
  writeKeyProperty(clip, 'x', 0.3, 13, false);
  writeKeyProperty(clip, 'x', 0.9, 99, false);
  assert.deepEqual(
    clip.keyframes.x.map((k) => [k.t, k.v]),
    [
      [1, 0.1],
      [3, 0.3],
      [4, 0.9],
    ],
  );
  assert.equal(clip.transform.x, 0.5);
  assert.ok(Math.abs(shownValue(clip, 'x', 12) - 0.2) < 1e-9);
  // Recording within 0.02 s replaces the key.
  writeKeyProperty(clip, 'x', 0.35, 13.01, false);
  assert.deepEqual(
    clip.keyframes.x.map((k) => k.v),
    [0.1, 0.35, 0.9],
  );

  // Volume and exposure keys work the same way.
  writeKeyProperty(clip, 'volume', 1.5, 12, true);
  assert.deepEqual(clip.keyframes.volume, [{ t: 2, v: 1.5, ease: 'linear' }]);
  assert.equal(clip.volume, 0.8);
  writeKeyProperty(clip, 'exposure', 1.6, 12, false);
  assert.equal(clip.adjust.exposure, 1.6);
});

test("effect and transition cards keep the clip's amount and length", () => {
  const clip = createClip('video');
  clip.effect = { id: 'grain', amount: 0.2 };
  assert.deepEqual(effectFromCard(clip, 'none'), { id: 'none', amount: 0.2 });
  clip.effect = { id: 'grain', amount: 0 };
  assert.deepEqual(effectFromCard(clip, 'glow'), { id: 'glow', amount: 0 });
  clip.effect = { id: 'grain' };
  assert.deepEqual(effectFromCard(clip, 'glow'), { id: 'glow', amount: 0.6 });
  clip.transition = { id: 'none', duration: 0 };
  assert.deepEqual(transitionFromCard(clip, 'wipe'), { id: 'wipe', duration: 0.6 });
  clip.transition = { id: 'none', duration: 1.2 };
  assert.deepEqual(transitionFromCard(clip, 'wipe'), { id: 'wipe', duration: 1.2 });
  clip.transition = null;
  assert.deepEqual(transitionFromCard(clip, 'spin'), { id: 'spin', duration: 0.6 });
});

test("failure text: an error's message or the host's plain text", () => {
  assert.equal(failureText(new Error('select a clip first')), 'select a clip first');
  assert.equal(failureText('could not open project: gone'), 'could not open project: gone');
  assert.equal(failureText({ message: 'odd' }), 'odd');
  assert.equal(failureText(42), '42');
});

test('text entry: text fields and areas hold rebuilds, other controls do not', () => {
  const node = (tagName, type) => ({ tagName, getAttribute: (n) => (n === 'type' ? (type ?? null) : null) });
  const cases = [
    [node('TEXTAREA'), true],
    [node('INPUT'), true],
    [node('INPUT', 'text'), true],
    [node('INPUT', 'range'), false],
    [node('INPUT', 'color'), false],
    [node('SELECT'), false],
    [node('BUTTON'), false],
    [null, false],
  ];
  for (const [n, want] of cases)
    assert.equal(isTextEntry(n), want, n ? `${n.tagName} ${n.getAttribute('type')}` : 'null');
});

test('rail tabs and rebuild reasons', () => {
  assert.deepEqual(
    TABS.map((t) => t.id),
    ['media', 'auto', 'text', 'effects', 'transitions', 'filters', 'projects'],
  );
  for (const quiet of ['playhead', 'live', 'transport', 'zoom']) assert.ok(!REBUILD_REASONS.includes(quiet), quiet);
});

test('the Media tab view changes with what a card shows, and only then', async () => {
  const { mediaTabView, sameView } = await import('../../ui/js/library.js');
  const records = [
    { key: 'a', name: 'a.mp4', kind: 'video', duration: 3, bytes: 10 },
    { key: 'b', name: 'b.wav', kind: 'audio', duration: 2, bytes: 5 },
  ];
  const map = new Map([['a', { frames: ['data:image/jpeg;base64,AAAA'] }]]);
  const base = mediaTabView(records, map);
  assert.ok(
    sameView(
      base,
      mediaTabView(
        records.map((r) => ({ ...r })),
        new Map(map),
      ),
    ),
  );
  const changes = [
    [records.slice(0, 1), map],
    [[...records, { key: 'c', name: 'c', kind: 'image' }], map],
    [[{ ...records[0], name: 'renamed' }, records[1]], map],
    [[records[1], records[0]], map],
    [records, new Map([['a', { frames: ['data:image/jpeg;base64,BBBB'] }]])],
    [records, new Map()],
    [records, new Map([...map, ['b', { frames: ['data:image/jpeg;base64,CCCC'] }]])],
  ];
  for (const [r, m] of changes) assert.equal(sameView(base, mediaTabView(r, m)), false);
  assert.equal(sameView(null, base), false);
});
