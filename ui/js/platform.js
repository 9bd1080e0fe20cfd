// Host command wrappers. They pass their arguments through unchanged, and a
// failing command reaches the caller as its failure, never as an empty answer
// the caller cannot tell from "nothing there".
import { invoke, assetUrl, openDialog, hasShell } from './shell.js';
import { extensionOf } from './model.js';
import { failureText } from './labels.js';
import { decodeFile, readBytes, TOO_LARGE_ERROR, MAX_DECODE_SECONDS, MAX_DECODE_BYTES } from './audio.js';

/** Calls any host command; an absent `args` sends an empty object. */
export function command(name, args) {
  return invoke(name, args ?? {});
}

/** The URL of a local file for media elements. */
export function fileUrl(path) {
  return assetUrl(path);
}

/** Saves a project; resolves with the path written. */
export function saveProject(name, json) {
  return invoke('project_save', { name, json });
}

/** Resolves with the text of a saved project. */
export function loadProject(name) {
  return invoke('project_load', { name });
}

/** The saved projects; rejects with the host's text when they cannot be listed. */
export function listProjects() {
  return invoke('project_list');
}

export function deleteProject(name) {
  return invoke('project_delete', { name });
}

export function autosave(json) {
  return invoke('autosave_write', { json });
}

/**
 * The autosave's text, or null when there is none (the host answers null;
 * a page without the shell has none). Rejects when it cannot be read.
 */
export async function readAutosave() {
  if (!hasShell) return null;
  return invoke('autosave_read');
}

/**
 * Where ffmpeg is. A check that fails answers no ffmpeg with `error`, the
 * failure's text, beside it: the editor goes on exporting WebM, and says why
 * it offers no MP4.
 */
export async function checkFfmpeg() {
  try {
    return await invoke('ffmpeg_check');
  } catch (error) {
    return { found: false, path: '', version: '', error: failureText(error) };
  }
}

// ---------------------------------------------------------------------------
// Media intake: which files the editor takes, the open dialog, import into the
// library, and the page-side description of a stored file (duration, picture
// size, filmstrip frames, waveform peaks).

export const VIDEO_EXT = Object.freeze(['mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi', 'wmv', 'mpeg', 'mpg']);
export const AUDIO_EXT = Object.freeze(['mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'flac', 'opus']);
export const IMAGE_EXT = Object.freeze(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif']);
export const ACCEPTED = Object.freeze([...VIDEO_EXT, ...AUDIO_EXT, ...IMAGE_EXT]);

export const PEAK_COUNT = 220;
export const FILMSTRIP_COUNT = 8;
export const FILMSTRIP_WIDTH = 160;
// Peaks only need the envelope's shape: decoding at a low rate keeps a long
// soundtrack small in memory.
export const PEAK_RATE = 8000;
const PROBE_TIMEOUT_MS = 12000;
const SEEK_TIMEOUT_MS = 1500;
const FRAME_FILL = '#15171d';
export const DECODE_ERROR = 'this file could not be decoded';
export const PROBE_TIMEOUT_ERROR = 'timed out reading media';

export { extensionOf };

/** "video", "audio" or "image", from the MIME type first, then the extension. */
export function kindOf(name, mime = '') {
  const type = String(mime ?? '');
  if (type.startsWith('video')) return 'video';
  if (type.startsWith('audio')) return 'audio';
  if (type.startsWith('image')) return 'image';
  const ext = extensionOf(name);
  if (AUDIO_EXT.includes(ext)) return 'audio';
  if (IMAGE_EXT.includes(ext)) return 'image';
  return 'video';
}

/** The shell's open dialog for media; [] when nothing was chosen, null without a dialog. */
export async function openMediaDialog() {
  try {
    const chosen = await openDialog({
      title: 'Add media to Velto Edit',
      multiple: true,
      directory: false,
      filters: [
        { name: 'Video', extensions: [...VIDEO_EXT] },
        { name: 'Audio', extensions: [...AUDIO_EXT] },
        { name: 'Images', extensions: [...IMAGE_EXT] },
        { name: 'All supported', extensions: [...ACCEPTED] },
      ],
    });
    if (chosen == null) return [];
    return Array.isArray(chosen) ? chosen : [chosen];
  } catch (error) {
    console.error('native open dialog unavailable', error);
    return null;
  }
}

/** The last piece of a path, split at both kinds of slash. */
export function baseName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1];
}

/** Copies a file into the library: ImportedMedia with `name` and `kind`. */
export async function importPath(path) {
  const own = baseName(path);
  const got = await invoke('media_import_path', { path });
  return { ...got, name: got.name || own, kind: kindOf(own) };
}

/**
 * Takes a file back out of the library: an import the editor refused leaves
 * nothing behind. Only a file that import added goes (`added`), and only
 * while the open project does not refer to it (`inUse`).
 */
export async function takeBackImport(imported, inUse) {
  if (!imported || imported.added !== true || inUse) return false;
  return invoke('media_discard', { key: imported.key, ext: extensionOf(imported.path) });
}

// What this editor decodes (the web view's own decoders), said in a refusal
// so the user knows what to convert the file to.
export const PLAYABLE_VIDEO = 'video in H.264, VP8, VP9 or AV1';
export const PLAYABLE_SOUND = 'sound in AAC, MP3, Opus, Vorbis, FLAC or WAV';
// Ogg files whose sound the host rewraps into WebM on import (the web view's
// player cannot play them as they are).
export const REWRAPPED_EXT = Object.freeze(['ogg', 'oga', 'opus']);
export const PLAYABLE_IMAGES = 'PNG, JPEG, WebP, GIF, BMP or AVIF images';
export const PLAYABLE = `Velto Edit plays ${PLAYABLE_VIDEO}, ${PLAYABLE_SOUND}, and ${PLAYABLE_IMAGES}`;
export const NO_PICTURE_NOTE = `no picture could be decoded from it, so only its sound is kept (Velto Edit plays ${PLAYABLE_VIDEO})`;
export const ANIMATED_GIF_NOTE = 'an animated GIF: only its first frame is used, as a still picture';

/** Why a described file shows no waveform although it may have sound; null when it has one or none is owed. */
export function waveformNote(d) {
  if (d.kind === 'image' || (Array.isArray(d.peaks) && d.peaks.length > 0) || d.peaksError !== TOO_LARGE_ERROR)
    return null;
  if (Number(d.duration) > MAX_DECODE_SECONDS) {
    return `no waveform: its sound lasts over ${MAX_DECODE_SECONDS / 60} minutes, longer than the editor decodes at once`;
  }
  return `no waveform: the file is over ${Math.round(MAX_DECODE_BYTES / 1024 ** 3)} GB, more than the editor decodes at once`;
}

/**
 * What intake makes of a described file: { refuse } with the reason when it
 * is not added; else { descriptor, warnings } to add. A file whose picture
 * cannot be decoded never passes as a video: with sound it is added as its
 * sound alone, with a warning; without, it is refused.
 */
export function intakeVerdict(d) {
  const sized = Number(d.width) > 0 && Number(d.height) > 0;
  if (d.kind !== 'image' && d.error) return { refuse: `${d.error} (${PLAYABLE})` };
  if (d.kind === 'image' && !sized) return { refuse: `${DECODE_ERROR} (${PLAYABLE})` };
  const warnings = [];
  let descriptor = d;
  if (d.kind === 'video' && !sized) {
    const sound = (Array.isArray(d.peaks) && d.peaks.length > 0) || d.peaksError === TOO_LARGE_ERROR;
    if (!sound)
      return { refuse: `its picture could not be decoded and it has no sound (Velto Edit plays ${PLAYABLE_VIDEO})` };
    descriptor = { ...d, kind: 'audio', frames: [] };
    // A file that holds sound alone (an audio-only MP4 or WebM) lost no picture.
    if (d.pictureTrack !== false) warnings.push(NO_PICTURE_NOTE);
  }
  // The monitor draws a GIF as a still, so its animation would be lost unsaid.
  if (d.kind === 'image' && d.animation && d.animation.frames > 1) warnings.push(ANIMATED_GIF_NOTE);
  const note = waveformNote(descriptor);
  if (note) warnings.push(note);
  return { descriptor, warnings };
}

// ---------------------------------------------------------------------------
// What a file's own bytes say, where the web view's elements do not tell.

/**
 * The frames of a GIF: { frames, seconds }, `seconds` the sum of the frames'
 * delays (a frame without a delay counts 0.1 s, as browsers show it); null
 * when the bytes are no GIF. The walk stops at the trailer or at a block cut
 * short, counting the frames met so far.
 */
export function gifFrames(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF87a' && sig !== 'GIF89a') return null;
  const table = (packed) => (packed & 0x80 ? 3 * 2 ** ((packed & 7) + 1) : 0);
  // Skips a run of data sub-blocks (a length byte, then that many bytes,
  // ended by a zero length); answers where the run ends.
  const skipBlocks = (at) => {
    let i = at;
    while (i < b.length && b[i] !== 0) i += b[i] + 1;
    return i + 1;
  };
  let i = 13 + table(b[10]);
  let frames = 0;
  let seconds = 0;
  let delay = null;
  while (i < b.length) {
    const block = b[i];
    if (block === 0x3b) break;
    if (block === 0x21) {
      // A graphic control extension carries the next frame's delay.
      if (b[i + 1] === 0xf9 && b[i + 2] === 4 && i + 6 < b.length) delay = b[i + 4] | (b[i + 5] << 8);
      i = skipBlocks(i + 2);
    } else if (block === 0x2c) {
      if (i + 10 > b.length) break;
      frames += 1;
      seconds += delay ? delay / 100 : 0.1;
      delay = null;
      i = skipBlocks(i + 10 + table(b[i + 9]) + 1);
    } else {
      break;
    }
  }
  return { frames, seconds };
}

// ISO media (MP4, MOV, M4V, M4A): the boxes between `from` and `to`, each
// as visit(type, start, end) with `start` past its header, stopping when
// visit answers something other than undefined.
function isoEach(b, from, to, visit) {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  for (let at = from; at + 8 <= to;) {
    let size = view.getUint32(at);
    let head = 8;
    if (size === 1 && at + 16 <= to) {
      size = Number(view.getBigUint64(at + 8));
      head = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < head) return undefined;
    const end = Math.min(to, at + size);
    const got = visit(String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]), at + head, end);
    if (got !== undefined) return got;
    at += size;
  }
  return undefined;
}

// Whether a moov's tracks hold one whose handler is "vide" (a picture).
function isoHasPicture(b, from, to) {
  const handler = (s, e) =>
    // version and flags, pre_defined, then the handler type
    s + 12 <= e && String.fromCharCode(b[s + 8], b[s + 9], b[s + 10], b[s + 11]) === 'vide' ? true : undefined;
  const within = (type, next) => (t, s, e) => (t === type ? isoEach(b, s, e, next) : undefined);
  const inMdia = (t, s, e) => (t === 'hdlr' ? handler(s, e) : undefined);
  return isoEach(b, from, to, within('trak', within('mdia', inMdia))) === true;
}

// EBML (Matroska, WebM): a variable-length number at `at` as { value, length },
// `value` null for the reserved "unknown size".
function ebmlNumber(b, at, keepMarker) {
  const first = b[at];
  if (first === undefined || first === 0) return null;
  let length = 1;
  while (!(first & (0x80 >> (length - 1)))) length += 1;
  if (at + length > b.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let k = 1; k < length; k += 1) {
    value = value * 256 + b[at + k];
    if (b[at + k] !== 0xff) allOnes = false;
  }
  return { value: !keepMarker && allOnes ? null : value, length };
}

const EBML_SEGMENT = 0x18538067;
const EBML_TRACKS = 0x1654ae6b;
const EBML_TRACK_ENTRY = 0xae;
const EBML_TRACK_TYPE = 0x83;
const EBML_CLUSTER = 0x1f43b675;

// The elements between `from` and `to`: calls visit(id, start, end) for
// each, stopping when it answers something other than undefined.
function ebmlEach(b, from, to, visit) {
  for (let at = from; at < to;) {
    const id = ebmlNumber(b, at, true);
    if (!id) return undefined;
    const size = ebmlNumber(b, at + id.length, false);
    if (!size) return undefined;
    const start = at + id.length + size.length;
    const end = size.value === null ? to : Math.min(to, start + size.value);
    const got = visit(id.value, start, end);
    if (got !== undefined) return got;
    at = end;
  }
  return undefined;
}

function matroskaHasPicture(b) {
  const inTracks = (start, end) =>
    ebmlEach(b, start, end, (id, s, e) =>
      id === EBML_TRACK_ENTRY
        ? ebmlEach(b, s, e, (tid, ts, te) =>
            tid === EBML_TRACK_TYPE && te - ts === 1 && b[ts] === 1 ? true : undefined,
          )
        : undefined,
    ) === true;
  const inSegment = (start, end) =>
    ebmlEach(b, start, end, (id, s, e) => {
      if (id === EBML_TRACKS) return inTracks(s, e);
      // The tracks come before the first cluster; past it nothing is known.
      if (id === EBML_CLUSTER) return null;
      return undefined;
    });
  const got = ebmlEach(b, 0, b.length, (id, s, e) => (id === EBML_SEGMENT ? (inSegment(s, e) ?? null) : undefined));
  return got === undefined ? null : got;
}

/**
 * Whether a video file's container lists a picture track: true, false, or
 * null when the container is none of those read here (ISO media and
 * Matroska/WebM) or its track list is not where it is looked for. A file
 * that lists no picture is sound alone, not a video whose picture failed.
 */
export function hasPictureTrack(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length >= 4 && b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3) return matroskaHasPicture(b);
  const brand = b.length >= 8 ? String.fromCharCode(b[4], b[5], b[6], b[7]) : '';
  if (brand === 'ftyp') {
    // Only a moov read whole answers: one at the end of a cut file does not.
    const got = isoEach(b, 0, b.length, (type, s, e) => (type === 'moov' ? isoHasPicture(b, s, e) : undefined));
    return got === undefined ? null : got;
  }
  return null;
}

/** Filmstrip frame size: 160 wide, height by the picture's aspect, 2..160. */
export function filmstripSize(width, height) {
  const w = width > 0 ? width : 16;
  const h = height > 0 ? height : 9;
  const frameH = Math.floor((FILMSTRIP_WIDTH * h) / w + 0.5);
  return { width: FILMSTRIP_WIDTH, height: Math.min(FILMSTRIP_WIDTH, Math.max(2, frameH)) };
}

/** Times of the filmstrip frames: the middle of each of `count` equal parts. */
export function filmstripTimes(duration, count = FILMSTRIP_COUNT) {
  if (!(duration > 0)) return [];
  const out = [];
  for (let i = 0; i < count; i += 1) out.push(Math.max(0, Math.min(duration - 0.05, (duration * (i + 0.5)) / count)));
  return out;
}

/**
 * Waveform bars of one channel: bar i is the mean absolute value of its
 * share of the samples, times 3.2, capped at 1. Fewer samples than bars give
 * one bar per sample and zeros after.
 */
export function waveformBars(samples, count = PEAK_COUNT) {
  const n = samples.length;
  const step = Math.floor(n / count) || 1;
  const bars = new Array(count);
  for (let i = 0; i < count; i += 1) {
    let sum = 0;
    const from = i * step;
    const to = Math.min(n, from + step);
    for (let j = from; j < to; j += 1) sum += Math.abs(samples[j]);
    bars[i] = Math.min(1, (sum / step) * 3.2);
  }
  return bars;
}

/**
 * Waits for one of `okEvents` ("ok"), one of `failEvents` ("error") or `ms`
 * milliseconds ("timeout") on a media element.
 */
export function waitFor(el, okEvents, failEvents, ms) {
  return new Promise((resolve) => {
    let timer = 0;
    const done = (result) => {
      clearTimeout(timer);
      for (const e of okEvents) el.removeEventListener(e, onOk);
      for (const e of failEvents) el.removeEventListener(e, onFail);
      resolve(result);
    };
    const onOk = () => done('ok');
    const onFail = () => done('error');
    for (const e of okEvents) el.addEventListener(e, onOk);
    for (const e of failEvents) el.addEventListener(e, onFail);
    timer = setTimeout(() => done('timeout'), ms);
  });
}

/** Empties a media element so that it lets go of its file. */
export function releaseElement(el) {
  el.removeAttribute('src');
  try {
    el.load();
  } catch (error) {
    console.warn('could not reset a media element', error);
  }
}

/**
 * The real length of a file whose element reports an infinite duration (WebM
 * files written by a media recorder carry none): seek far past the end so the
 * demuxer reads the whole file, and wait for the duration to change. An audio
 * element is tried first (it needs no video decoder: seeking far into a VP9
 * recording offscreen sometimes fails with a decoder error), then a video one.
 * Resolves with a finite duration or 0.
 */
export async function resolveDuration(url, deadline) {
  for (const tag of ['audio', 'video', 'audio']) {
    const left = deadline - Date.now();
    if (left <= 0) break;
    const el = document.createElement(tag);
    el.muted = true;
    el.preload = 'metadata';
    el.src = url;
    try {
      if ((await waitFor(el, ['loadedmetadata'], ['error'], left)) !== 'ok') continue;
      if (Number.isFinite(el.duration)) return el.duration;
      el.currentTime = 1e9;
      while (Date.now() < deadline) {
        if (Number.isFinite(el.duration) && el.duration > 0) return el.duration;
        const how = await waitFor(el, ['durationchange', 'seeked'], ['error'], Math.max(1, deadline - Date.now()));
        if (how !== 'ok') break;
      }
      if (Number.isFinite(el.duration) && el.duration > 0) return el.duration;
    } finally {
      releaseElement(el);
    }
  }
  return 0;
}

/** Duration and picture size through a media element (12 s at most). */
export async function probeElement(kind, url) {
  const deadline = Date.now() + PROBE_TIMEOUT_MS;
  const el = document.createElement(kind === 'audio' ? 'audio' : 'video');
  el.muted = true;
  el.preload = 'metadata';
  el.src = url;
  let how;
  let found;
  try {
    how = await waitFor(el, ['loadedmetadata'], ['error'], PROBE_TIMEOUT_MS);
    if (how === 'ok') {
      found = {
        duration: Number.isFinite(el.duration) ? el.duration : 0,
        width: el.videoWidth || 0,
        height: el.videoHeight || 0,
        endless: el.duration === Infinity,
      };
    }
  } finally {
    releaseElement(el);
  }
  if (how === 'error') throw new Error(DECODE_ERROR);
  if (how !== 'ok') throw new Error(PROBE_TIMEOUT_ERROR);
  if (found.endless) found.duration = await resolveDuration(url, deadline);
  delete found.endless;
  return found;
}

/** Up to `count` JPEG data URLs of frames spread over the video. */
export async function filmstrip(url, duration, count = FILMSTRIP_COUNT) {
  const times = filmstripTimes(duration, count);
  if (times.length === 0) return [];
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.playsInline = true;
  video.src = url;
  const frames = [];
  try {
    const opened = Date.now();
    await waitFor(video, ['loadedmetadata'], ['error'], PROBE_TIMEOUT_MS);
    // The first picture decoded before the first seek, so that a busy
    // machine's slow start does not count against the seek's time limit.
    if (video.readyState < 2) {
      await waitFor(video, ['loadeddata'], ['error'], Math.max(1, PROBE_TIMEOUT_MS - (Date.now() - opened)));
    }
    const size = filmstripSize(video.videoWidth, video.videoHeight);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    for (const t of times) {
      const seeked = waitFor(video, ['seeked'], [], SEEK_TIMEOUT_MS);
      video.currentTime = t;
      if ((await seeked) !== 'ok') break;
      try {
        ctx.fillStyle = FRAME_FILL;
        ctx.fillRect(0, 0, size.width, size.height);
        ctx.drawImage(video, 0, 0, size.width, size.height);
        frames.push(canvas.toDataURL('image/jpeg', 0.6));
      } catch (error) {
        console.warn('filmstrip frame failed', error);
        break;
      }
    }
  } finally {
    releaseElement(video);
  }
  return frames;
}

/**
 * 220 waveform bars of the file's first channel, decoded at a low rate.
 * Rejects when there is no sound to analyse: the editor shows no waveform
 * then rather than an invented one, and the loudness, silence and beat
 * analyses refuse the clip.
 */
export async function waveform(url, kind, known = {}) {
  if (kind === 'image') return [];
  const { buffer } = await decodeFile(url, PEAK_RATE, known);
  if (buffer.length === 0) return [];
  return waveformBars(buffer.getChannelData(0));
}

function loadImage(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

/**
 * The page's description of a stored file. Never rejects on a probe, frame or
 * waveform failure: `error` carries the probe's failure, and `peaks` is empty
 * when no sound could be analysed (`peaksError` says why).
 */
export async function describeMedia(entry) {
  const url = fileUrl(entry.path);
  const kind = entry.kind || kindOf(entry.name);
  let duration = kind === 'image' ? 5 : 0;
  let width = 0;
  let height = 0;
  let error = null;
  if (kind === 'image') {
    const img = await loadImage(url);
    if (img) ({ width, height } = img);
  } else {
    try {
      ({ duration, width, height } = await probeElement(kind, url));
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    }
  }
  // What the bytes say where the elements do not: whether a video without a
  // picture holds none at all, and whether a GIF is animated.
  const sniff = async (read) => {
    try {
      return read(new Uint8Array(await readBytes(url)));
    } catch (e) {
      console.warn('could not read the file to look into it', e);
      return null;
    }
  };
  let pictureTrack;
  let animation;
  if (kind === 'video' && !error && !(width > 0 && height > 0)) pictureTrack = await sniff(hasPictureTrack);
  if (kind === 'image' && extensionOf(entry.name) === 'gif') animation = await sniff(gifFrames);
  let frames = [];
  if (kind === 'video') {
    try {
      frames = await filmstrip(url, duration);
    } catch (e) {
      console.warn('filmstrip failed', e);
    }
  }
  let peaks = [];
  let peaksError = null;
  if (kind !== 'image') {
    try {
      peaks = await waveform(url, kind, { bytes: entry.bytes, seconds: duration });
    } catch (e) {
      peaksError = e instanceof Error ? e.message : String(e);
    }
  }
  return {
    ...entry,
    kind,
    duration: duration || (kind === 'image' ? 5 : 0),
    width: width || 0,
    height: height || 0,
    frames,
    peaks,
    peaksError,
    error,
    ...(pictureTrack === undefined ? {} : { pictureTrack }),
    ...(animation ? { animation } : {}),
  };
}
