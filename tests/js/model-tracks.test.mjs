import test from 'node:test';
import assert from 'node:assert/strict';
import * as MT from '../../ui/js/model-tracks.js';
import { createProject, createClip, createTrack } from '../../ui/js/model.js';

const kinds = (p) => p.tracks.map((t) => t.kind);

test('a clip goes onto its track in start order; no track, no change', () => {
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  const late = createClip('video', { start: 5, out: 1 });
  const early = createClip('video', { start: 1, out: 1 });
  assert.equal(MT.insertClip(p, video.id, late), true);
  assert.equal(MT.insertClip(p, video.id, early), true);
  assert.deepEqual(
    video.clips.map((c) => c.id),
    [early.id, late.id],
  );
  const before = JSON.stringify(p);
  assert.equal(MT.insertClip(p, 'gone', createClip('video')), false);
  assert.equal(JSON.stringify(p), before);
});

test('added tracks take their kind’s place; overlays are numbered', () => {
  const p = createProject();
  MT.addTrack(p, createTrack('text', 'Text 1'));
  assert.equal(MT.addOverlayTrack(p).name, 'Overlay 2');
  assert.deepEqual(kinds(p), ['text', 'overlay', 'overlay', 'video', 'audio']);
});

test('a track is removed unless it is the last of the video or audio tracks', () => {
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  const audio = p.tracks.find((t) => t.kind === 'audio');
  const overlay = p.tracks.find((t) => t.kind === 'overlay');
  for (const [id, removed] of [
    [video.id, false],
    [audio.id, false],
    [overlay.id, true],
    ['gone', false],
  ]) {
    assert.equal(MT.removeTrack(p, id), removed, id);
  }
  assert.deepEqual(kinds(p), ['video', 'audio']);
  MT.addTrack(p, createTrack('audio'));
  assert.equal(MT.removeTrack(p, audio.id), true);
  assert.deepEqual(kinds(p), ['video', 'audio']);
});

test('track flags switch one at a time', () => {
  const p = createProject();
  const video = p.tracks.find((t) => t.kind === 'video');
  MT.toggleTrackFlag(p, video.id, 'muted');
  MT.toggleTrackFlag(p, video.id, 'locked');
  MT.toggleTrackFlag(p, video.id, 'locked');
  MT.toggleTrackFlag(p, 'gone', 'hidden');
  assert.deepEqual([video.muted, video.locked, Boolean(video.hidden)], [true, false, false]);
});

test('a trim by id finds the clip on any track and keeps the shortest length', () => {
  const p = createProject();
  const audio = p.tracks.find((t) => t.kind === 'audio');
  const clip = createClip('audio', { start: 2, out: 4 });
  MT.insertClip(p, audio.id, clip);
  MT.trimClipById(p, clip.id, 'end', 5, 0.1);
  assert.equal(clip.start + (clip.out - clip.in), 5);
  MT.trimClipById(p, clip.id, 'end', 2.01, 0.1);
  assert.ok(Math.abs(clip.out - clip.in - 0.1) < 1e-9);
  const before = JSON.stringify(p);
  MT.trimClipById(p, 'gone', 'start', 1, 0.1);
  assert.equal(JSON.stringify(p), before);
});

test('a title never goes onto the caption track, which caption runs empty', () => {
  const text = (name) => createTrack('text', name);
  const cases = [
    // [text tracks in order, the one a title takes (null: a new one is made)]
    [[], null],
    [['Captions'], null],
    [['Text 1'], 'Text 1'],
    [['Captions', 'Text 1'], 'Text 1'],
    [['Text 1', 'Captions'], 'Text 1'],
    [['captions (en)', 'Lower thirds'], 'Lower thirds'],
  ];
  for (const [names, want] of cases) {
    const p = createProject();
    for (const name of names) MT.addTrack(p, text(name));
    const got = MT.titleTrackFor(p);
    assert.equal(got ? got.name : null, want, names.join(', '));
    if (got) assert.notEqual(got, MT.captionTrackOf(p));
  }
  const p = createProject();
  assert.equal(MT.captionTrackOf(p), null);
  MT.addTrack(p, text('Text 1'));
  MT.addTrack(p, text('Captions'));
  assert.equal(MT.captionTrackOf(p).name, 'Captions');
});

test('a new title is 4 s long at its start, named after its first 22 characters', () => {
  const words = 'A headline longer than twenty-two characters';
  const clip = MT.titleClip(words, 7.5);
  assert.deepEqual([clip.kind, clip.start, clip.name, clip.text.content], ['text', 7.5, words.slice(0, 22), words]);
  assert.equal(clip.out - clip.in, 4);
});
