// @ts-check
// Track-level edits of the project document: where a new clip goes, adding,
// removing and switching tracks, moving a group of clips and trimming a clip
// by id. Pure module, like model.js: each operation changes the project it is
// given in place and the caller wraps it in one store step.

import { clipEnd, createClip, createTrack, firstChars, placeClip, sortClips, sortTracks, trimClip } from './model.js';

// A new title: its length in seconds, and how much of its text names it.
export const TEXT_CLIP_SECONDS = 4;
export const TEXT_NAME_CHARS = 22;

/** The track a new clip of `kind` goes on: the first audio track for sound, else the first video track. */
export function selectedTrackFor(project, kind) {
  const tracks = project.tracks;
  if (kind === 'audio') return tracks.find((t) => t.kind === 'audio') || tracks[tracks.length - 1];
  return tracks.find((t) => t.kind === 'video') || tracks[0];
}

/** Where an appended clip starts: the end of the track's last clip. */
export function appendStart(track) {
  let end = 0;
  for (const clip of track.clips) end = Math.max(end, clipEnd(clip));
  return end;
}

// A caption run replaces the captions of earlier runs on the caption track
// (and keeps whatever else the user put there); a new title still goes onto
// a text track of its own, apart from the captions.

/** A caption track: a text track whose name says "caption". */
export function isCaptionTrack(track) {
  return track.kind === 'text' && /caption/i.test(String(track.name || ''));
}

/** The track a caption run writes (and empties first): the first caption track, or null. */
export function captionTrackOf(project) {
  return project.tracks.find(isCaptionTrack) || null;
}

/** The track a title goes on: the first text track that is not the caption track, or null. */
export function titleTrackFor(project) {
  const captions = captionTrackOf(project);
  return project.tracks.find((t) => t.kind === 'text' && t !== captions) || null;
}

/** A new title at `start` reading `words`, named after their first characters. */
export function titleClip(words, start) {
  const clip = createClip('text', { start, duration: TEXT_CLIP_SECONDS, name: firstChars(words, TEXT_NAME_CHARS) });
  clip.text.content = words;
  return clip;
}

export function nextOverlayName(project) {
  return `Overlay ${project.tracks.filter((t) => t.kind === 'overlay').length + 1}`;
}

/** A video or audio track stays when it is the only one of its kind. */
export function canDeleteTrack(project, track) {
  if (track.kind !== 'video' && track.kind !== 'audio') return true;
  return project.tracks.filter((t) => t.kind === track.kind).length > 1;
}

/** Puts a clip on the track with id `trackId`, in start order; false when there is no such track. */
export function insertClip(project, trackId, clip) {
  const track = project.tracks.find((t) => t.id === trackId);
  if (!track) return false;
  track.clips.push(clip);
  sortClips(track);
  return true;
}

/** Adds a track in its kind's place among the tracks. */
export function addTrack(project, track) {
  project.tracks.push(track);
  sortTracks(project);
  return track;
}

/** Adds an overlay track named after the overlays there are. */
export function addOverlayTrack(project) {
  return addTrack(project, createTrack('overlay', nextOverlayName(project)));
}

/** Removes the track with id `trackId`, when it may go (canDeleteTrack); false otherwise. */
export function removeTrack(project, trackId) {
  const track = project.tracks.find((t) => t.id === trackId);
  if (!track || !canDeleteTrack(project, track)) return false;
  project.tracks = project.tracks.filter((t) => t.id !== trackId);
  return true;
}

/** Switches a track's `muted`, `locked` or `hidden` flag. */
export function toggleTrackFlag(project, trackId, field) {
  const track = project.tracks.find((t) => t.id === trackId);
  if (track) track[field] = !track[field];
}

/** Trims the clip with id `clipId` on whichever track holds it (see trimClip). */
export function trimClipById(project, clipId, edge, time, minLength) {
  for (const track of project.tracks) {
    const clip = track.clips.find((c) => c.id === clipId);
    if (clip) {
      trimClip(clip, edge, time, minLength, track);
      return;
    }
  }
}
/**
 * Commits a move: every group member is lifted off its track before any is
 * put back, so members never cut each other; members on locked tracks stay.
 * The dragged clip lands on the target track. Returns the dragged clip.
 */
export function commitMove(project, { clipId, targetTrackId, start, delta, group }) {
  const trackOf = new Map();
  for (const track of project.tracks)
    for (const clip of track.clips) if (!trackOf.has(clip.id)) trackOf.set(clip.id, track);
  const lifted = [];
  for (const member of group) {
    if (member.id === clipId) continue;
    const track = trackOf.get(member.id);
    if (!track || track.locked) continue;
    const clip = track.clips.find((c) => c.id === member.id);
    lifted.push({ clip, track, start: Math.max(0, member.start + delta) });
  }
  const home = trackOf.get(clipId);
  if (!home) return null;
  const target = project.tracks.find((t) => t.id === targetTrackId) || home;
  const dragged = home.clips.find((c) => c.id === clipId);
  for (const item of lifted) item.track.clips.splice(item.track.clips.indexOf(item.clip), 1);
  home.clips.splice(home.clips.indexOf(dragged), 1);
  for (const item of lifted) {
    item.clip.start = item.start;
    placeClip(item.track, item.clip);
  }
  dragged.start = Math.max(0, start);
  placeClip(target, dragged);
  return dragged;
}
