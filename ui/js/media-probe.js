// Media intake's page side: which files the editor takes (by kind), the
// description of a file stored in the library (duration and picture size
// from a media element, filmstrip frames, waveform peaks, and what the
// container's own bytes say, from containers.js), and the verdict on it: added,
// added with warnings, or refused with the reason. The host's side (the open
// dialog, the import into the library) is in platform.js, which re-exports
// this module. The verdicts and the geometry are pure and tested in Node.
import { assetUrl } from './shell.js';
import { extensionOf } from './model.js';
import { decodeFile, readBytes, TOO_LARGE_ERROR, MAX_DECODE_SECONDS, MAX_DECODE_BYTES } from './audio.js';
import { gifFrames, hasPictureTrack } from './containers.js';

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
  const url = assetUrl(entry.path);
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
