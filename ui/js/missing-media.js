// Media a project names but cannot reach: files gone from the library, and
// clips whose media record is gone. An opened project says which, and the
// inspector marks their clips. What decides is pure; the probe asks the page's
// own file URLs.

import { mediaRecordFor } from './model.js';
import { displayName } from './labels.js';

/** True for a clip that plays a media file (not a title). */
const playsMedia = (clip) => Boolean(clip) && clip.kind !== 'text';

/**
 * True when a clip's media cannot be played: it has no media record, or its
 * record's file is known to be missing (`media` is the store's map of
 * descriptors, whose `missing` the opening sets).
 */
export function clipMediaMissing(project, clip, media) {
  if (!playsMedia(clip)) return false;
  const record = mediaRecordFor(project, clip);
  if (!record) return true;
  const descriptor = media && typeof media.get === 'function' ? media.get(record.key) : undefined;
  return Boolean(descriptor && descriptor.missing);
}

/**
 * The names of a project's missing media, each once, in the project's order:
 * the records whose keys are in `goneKeys`, then the clips that name a media
 * record the project does not hold.
 */
export function missingMediaNames(project, goneKeys) {
  const names = [];
  const add = (name) => {
    const text = name == null || name === '' ? 'unnamed media' : displayName(name);
    if (!names.includes(text)) names.push(text);
  };
  for (const record of project.media || []) if (goneKeys.has(record.key)) add(record.name);
  for (const track of project.tracks || []) {
    for (const clip of track.clips || []) {
      if (playsMedia(clip) && !mediaRecordFor(project, clip)) add(clip.name);
    }
  }
  return names;
}

/** The warning a project gives when it opens with media missing. */
export function missingMediaNote(opened, names) {
  const them = names.length === 1 ? 'it' : 'them';
  return `${opened} · missing media: ${names.join(', ')}. Import ${them} again to play ${names.length === 1 ? 'its' : 'their'} clips.`;
}

/** The inspector's line on a clip whose media is missing. */
export function missingClipNote(record) {
  return record
    ? `Media missing: ${record.name == null ? 'the file' : displayName(record.name)} cannot be found. Import it again to play this clip.`
    : 'Media missing: this clip’s media is not in the project.';
}

/**
 * Whether the page can read the file behind `url`: answers true once the
 * reply's head arrives with a success status (the body is not read), false
 * when the request fails (a file that is gone is refused).
 */
export function fileReachable(url) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    let done = false;
    const finish = (ok) => {
      if (done) return;
      done = true;
      resolve(ok);
      if (xhr.readyState !== XMLHttpRequest.DONE) xhr.abort();
    };
    xhr.onreadystatechange = () => {
      if (xhr.readyState >= XMLHttpRequest.HEADERS_RECEIVED) finish(xhr.status >= 200 && xhr.status < 300);
    };
    xhr.onerror = () => finish(false);
    xhr.onabort = () => finish(false);
    xhr.open('GET', url);
    xhr.setRequestHeader('Range', 'bytes=0-0');
    xhr.send();
  });
}
