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
