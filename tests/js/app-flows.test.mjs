import test from 'node:test';
import assert from 'node:assert/strict';
import { statusProjectText, stageStatsText, saveStateText, fitBox } from '../../ui/js/app.js';
import {
  clockStep,
  frameDelta,
  frameKey,
  mediaSettled,
  playEnd,
  playStart,
  startStep,
  START_WAIT_MS,
} from '../../ui/js/playback.js';
import { failureText } from '../../ui/js/labels.js';
import { isAcceptedPath } from '../../ui/js/media-flow.js';
import { hasRestorableClips } from '../../ui/js/project-flow.js';
import {
  createProject,
  createClip,
  createTrack,
  rippleClose,
  rippleDeleteById,
  clipForMedia,
  duplicateClips,
  pasteClip,
  applyTextPreset,
  ensureTrackOfKind,
} from '../../ui/js/model.js';

function withVideo(...specs) {
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  const clips = specs.map(([start, out]) => createClip('video', { start, out }));
  video.clips.push(...clips);
  return { p, video, clips };
}

test('the clock steps, stops at the end and loops', () => {
  const { p } = withVideo([0, 10]);
  const cases = [
    // playhead, dt, loop, range, next, stop
    [1, 0.1, false, null, 1.1, false],
    [9.95, 0.1, false, null, 10, true],
    [9.95, 0.1, true, null, 0, false],
    [3.95, 0.1, false, { in: 2, out: 4 }, 4, true],
    [3.95, 0.1, true, { in: 2, out: 4 }, 2, false],
    // after the range's end: back to the end and stop, or to the start
    [6, 0.01, false, { in: 2, out: 4 }, 4, true],
    [6, 0.01, true, { in: 2, out: 4 }, 2, false],
    // before the range: plays into it
    [0.5, 0.1, false, { in: 2, out: 4 }, 0.6, false],
  ];
  for (const [playhead, dt, loop, range, next, stop] of cases) {
    p.range = range || { in: null, out: null };
    const step = clockStep(p, playhead, dt, loop);
    assert.ok(Math.abs(step.playhead - next) < 1e-9, `${playhead} ${JSON.stringify(range)}: ${step.playhead}`);
    assert.equal(step.stop, stop);
    // Where the clock stops or wraps, past which the engine lets no clip sound.
    assert.equal(playEnd(p), range ? range.out : 10);
  }
  assert.equal(frameDelta(3000, 1000), 0.5);
  assert.equal(frameDelta(1300, 1000), 0.3);
  assert.equal(frameDelta(1016, 1000), 0.016);
  assert.equal(frameDelta(900, 1000), 0);
  assert.equal(playStart(p, 9.99), 0);
  assert.equal(playStart(p, 9.5), 9.5);
  assert.equal(playStart(createProject(), 0.99), 0);
});

test('as play starts the clock waits for the media at the playhead, then goes on from where they stand', () => {
  const run = (time) => ({ running: true, time });
  const cold = (time) => ({ running: false, time });
  const cases = [
    // name, clocks, waited ms, playhead, started
    ['nothing at the playhead to wait for', [], 0, 2, true],
    ['an element not running yet holds it', [cold(2)], 40, 2, false],
    ['one running, one not: held', [run(2.03), cold(2)], 40, 2, false],
    ['running: on from its clock', [run(2.03)], 40, 2.03, true],
    ['two running: from the one further behind', [run(2.05), run(2.02)], 40, 2.02, true],
    ['a clock behind the press never moves it back', [run(1.9)], 40, 2, true],
    ['a clock far ahead moves it no further than the time waited', [run(3)], 40, 2.04, true],
    ['a slow frame: as far as the element ran', [run(2.3)], 320, 2.3, true],
    ['a file that never starts holds it no longer than the wait', [cold(2)], START_WAIT_MS, 2, true],
    ['after the wait, from the ones that run', [run(2.04), cold(2)], START_WAIT_MS + 1, 2.04, true],
  ];
  for (const [name, clocks, waited, playhead, started] of cases) {
    const step = startStep(clocks, 2, waited);
    assert.ok(Math.abs(step.playhead - playhead) < 1e-9, `${name}: ${step.playhead}`);
    assert.equal(step.started, started, name);
  }
});

test('status texts and the monitor box', () => {
  const { p } = withVideo([0, 61]);
  assert.equal(statusProjectText(p), '1920×1080 · 30 fps · 1:01 · 1 clip');
  assert.equal(statusProjectText(createProject()), '1920×1080 · 30 fps · 0:01 · 0 clips');
  assert.equal(stageStatsText(p), '1920×1080 · 30 fps');
  assert.equal(saveStateText('dirty'), 'Unsaved changes');
  assert.equal(saveStateText('saved'), 'All changes saved');
  assert.equal(saveStateText('dirty', true), 'Unsaved changes · autosave failing');
  assert.equal(saveStateText('saved', true), 'All changes saved');
  assert.deepEqual(fitBox(1036, 1000, 16 / 9), { width: 1000, height: 563 });
  assert.deepEqual(fitBox(1036, 400, 16 / 9), { width: 647, height: 364 });
  assert.deepEqual(fitBox(100, 50, NaN), { width: 160, height: 90 });
  assert.deepEqual(fitBox(536, 1036, 9 / 16), { width: 500, height: 889 });
});

test('failure texts and accepted files', () => {
  assert.equal(failureText(new Error('boom')), 'boom');
  assert.equal(failureText('could not save project: disk full'), 'could not save project: disk full');
  const accepted = ['mp4', 'wav', 'png'];
  assert.equal(isAcceptedPath('/x/Song.WAV', accepted), true);
  assert.equal(isAcceptedPath('/x/notes.txt', accepted), false);
  assert.equal(isAcceptedPath('/x.mp4/README', accepted), false);
});

test('a medium becomes a clip of the right kind and length', () => {
  const cases = [
    [{ key: 'k', name: 'a.mp4', kind: 'video', duration: 12 }, 'video', 12],
    [{ key: 'k', name: 'b.mp4', kind: 'video', duration: 0 }, 'video', 5],
    [{ key: 'k', name: 'c.wav', kind: 'audio', duration: 0.1 }, 'audio', 0.3],
    [{ key: 'k', name: 'd.png', kind: 'image', duration: 5 }, 'video', 5],
  ];
  for (const [media, kind, out] of cases) {
    const clip = clipForMedia(media, 0);
    assert.deepEqual([clip.kind, clip.out, clip.mediaKey, clip.name], [kind, out, 'k', media.name]);
  }
  assert.equal(clipForMedia({ key: 'k', name: 'noext', kind: 'video' }).ext, 'bin');
});

test('ripple delete removes the selected clip by id, not a neighbour starting near it', () => {
  // A (0-0.3) then B (0.3-2): the model's time rule at B's start would pick A.
  const { p, video, clips } = withVideo([0, 0.3], [0.3, 1.7], [3, 1]);
  const [a, b, c] = clips;
  const copy = JSON.parse(JSON.stringify(p));
  rippleClose(copy, video.id, b.start);
  assert.equal(
    copy.tracks.find((t) => t.kind === 'video').clips.some((x) => x.id === a.id),
    false,
    'the time rule takes A',
  );
  rippleDeleteById(p, b.id);
  assert.deepEqual(
    video.clips.map((x) => [x.id, x.start]),
    [
      [a.id, 0],
      [c.id, 1.3],
    ],
  );
  assert.equal(rippleDeleteById(p, 'missing'), null);
});

test('duplicating adjacent selected clips keeps every original', () => {
  const { p, video, clips } = withVideo([0, 2], [2, 2], [4, 2], [8, 1]);
  const [a, b, c, d] = clips;
  const copies = duplicateClips(p, [a.id, b.id, c.id]);
  assert.equal(copies.length, 3);
  const ids = video.clips.map((x) => x.id);
  for (const original of [a, b, c]) assert.ok(ids.includes(original.id));
  assert.deepEqual(
    copies.map((x) => x.start),
    [6, 8, 10],
  );
  // The clip after the block is overwritten as a single duplicate would.
  assert.equal(ids.includes(d.id), false);
  // One clip alone lands at its end, as the model's duplicate does.
  const single = withVideo([0, 4.004]);
  assert.equal(duplicateClips(single.p, [single.clips[0].id])[0].start, 4);
});

test('paste carries the media record into another project and never overwrites', () => {
  const { p } = withVideo([0, 4]);
  const clip = p.tracks.find((t) => t.kind === 'video').clips[0];
  clip.mediaKey = 'abc';
  const record = {
    key: 'abc',
    name: 'a.mp4',
    kind: 'video',
    ext: 'mp4',
    path: '/m/abc.mp4',
    duration: 4,
    width: 1,
    height: 1,
    bytes: 9,
  };
  const other = createProject();
  const target = other.tracks.find((t) => t.kind === 'audio');
  target.clips.push(createClip('audio', { start: 0, out: 10 }));
  const pasted = pasteClip(other, clip, record, target.id, 2);
  assert.notEqual(pasted.id, clip.id);
  assert.match(pasted.id, /^clip_[0-9a-z]+$/);
  assert.equal(pasted.start, 2);
  assert.equal(target.clips.length, 2);
  assert.deepEqual(other.media, [record]);
  pasteClip(other, clip, record, 'nope', 0);
  assert.equal(other.media.length, 1, 'the record is added once');
  assert.equal(other.tracks[0].clips.length, 1, 'no track id: the first track');
});

test('autosave restore needs a clip; a missing kind of track is added', () => {
  assert.equal(hasRestorableClips({ tracks: [{ clips: [] }] }), false);
  assert.equal(hasRestorableClips({ tracks: [{ clips: [{}] }] }), true);
  for (const v of [null, 'x', [], { tracks: 'no' }]) assert.equal(hasRestorableClips(v), false);
  const p = createProject();
  p.tracks = [createTrack('text', 'Text 1')];
  const made = ensureTrackOfKind(p, 'audio');
  assert.equal(made.name, 'Audio 1');
  assert.deepEqual(
    p.tracks.map((t) => t.kind),
    ['text', 'audio'],
  );
  assert.equal(ensureTrackOfKind(p, 'audio'), made);
});

test('a text preset sets only the fields it has, and the name', () => {
  const clip = createClip('text');
  const before = { ...clip.text };
  applyTextPreset(clip, { name: 'Lower Third', size: 48, color: '#ff0000' });
  assert.equal(clip.name, 'Lower Third');
  assert.deepEqual(clip.text, { ...before, size: 48, color: '#ff0000' });
});

test('the paused monitor redraws only on a change or while media settle', () => {
  const state = { playhead: 1, showGuides: true, compare: false };
  const key = frameKey(state, 3);
  assert.equal(frameKey({ ...state }, 3), key);
  for (const changed of [
    { ...state, playhead: 1.5 },
    { ...state, showGuides: false },
    { ...state, compare: true },
  ]) {
    assert.notEqual(frameKey(changed, 3), key);
  }
  assert.notEqual(frameKey(state, 4), key);
  const pool = (...els) => new Map(els.map((e, i) => [`c${i}`, e]));
  const ready = { kind: 'video', el: { readyState: 4, seeking: false, error: null } };
  assert.equal(mediaSettled(pool(ready, { kind: 'image', el: { complete: true } })), true);
  assert.equal(mediaSettled(pool(ready, { kind: 'video', el: { readyState: 4, seeking: true, error: null } })), false);
  assert.equal(mediaSettled(pool({ kind: 'video', el: { readyState: 1, seeking: false, error: null } })), false);
  assert.equal(
    mediaSettled(pool({ kind: 'video', el: { readyState: 0, seeking: false, error: { code: 4 } } })),
    true,
    'a broken file never settles otherwise',
  );
  assert.equal(mediaSettled(pool({ kind: 'image', el: { complete: false } })), false);
});
