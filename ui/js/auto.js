// The automation controller: captions from speech, and the one-click
// analyses (colour, loudness, silences, beats, scenes, markers, text
// animation). Each change to the project is one undoable step of the store;
// nothing here cuts, moves or deletes a media clip.
import { command, fileUrl } from './platform.js';
import { waitFor, releaseElement } from './media-probe.js';
import { hasShell } from './shell.js';
import { displayName, failureText } from './labels.js';
import { extractWav } from './audio.js';
import { uploadBlob } from './upload.js';
import { captionTrackOf } from './model-tracks.js';
import { clipDuration, createTrack, sortTracks, sortClips, round2, mediaRecordFor } from './model.js';
import {
  captionStyle,
  chunkSegments,
  captionClip,
  captionsForClip,
  replaceCaptions,
  CAPTION_ORIGINS,
  clipsToCaption,
  envelopeWindow,
  sourceToTimeline,
  silenceRanges,
  normalizeGain,
  beatMarkers,
  sceneMarkers,
  sceneScore,
  frameStats,
  suggestColorAdjust,
  withNeutralAdjust,
  createMarker,
  dedupeMarkers,
  CAPTION_Y,
} from './auto-model.js';

export { CHUNK } from './upload.js';
const SCENE_INTERVAL = 0.5;
const SCENE_THRESHOLD = 0.18;
const SCENE_W = 48;
const SCENE_H = 27;
const SCENE_META_MS = 15000;
const SCENE_SEEK_MS = 900;
// A slow seek loses one sample; this many in a row mean the video cannot be read.
const SCENE_MISSES = 2;
const SCENE_RETRIES = 2;
const SILENCE_COLOR = '#5c6577';
const BEAT_COLOR = '#7c5cff';
const SCENE_COLOR = '#2ad6c4';
const UNAVAILABLE = Object.freeze({ engine: 'unavailable', detail: 'Transcription needs the desktop app' });

export const NO_AUDIO = 'no audio was analysed for this clip';

function fail(message) {
  return new Error(message);
}

/**
 * Uploads WAV bytes through the temporary sink and answers the file's path.
 * A failed slice aborts the upload: the host closes its entry and deletes
 * the partial file before the error is passed on.
 */
export function writeTempWav(wav, name) {
  return uploadBlob('temp', new Blob([wav], { type: 'audio/wav' }), { name, ext: '.wav' });
}

function discard(path) {
  command('temp_discard', { path }).catch((error) => console.warn('could not discard', path, error));
}

async function openVideo(url) {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.src = url;
  const how = await waitFor(video, ['loadedmetadata'], ['error'], SCENE_META_MS);
  if (how === 'error') throw fail('could not read this video');
  if (how === 'timeout') throw fail('timed out reading the video');
  return video;
}

/**
 * Seeks `video` to `t` and waits until that seek has landed: 'ok', 'error' or
 * 'timeout'. A seek left behind by an earlier timeout may still announce
 * itself with a late `seeked` while this one runs; the element is then still
 * seeking, and drawing it would sample a frame from the wrong time, so such
 * an event only makes the wait go on (within the same time limit).
 */
function seekTo(video, t, ms) {
  const landed = untilSeeked(video, performance.now() + ms);
  video.currentTime = t;
  return landed;
}

/**
 * Watches for `video` to present a frame of time `t`. `seeked` and the new
 * frame reach the page by different routes, and on a busy machine `seeked`
 * can come first while the previous frame is still the one drawn. The frame
 * callback names the media time of each frame shown; a frame within half a
 * sampling step of `t` is this seek's own. `shown(ms)` resolves true when
 * one came, false when none came in time (the frame is then drawn as it is:
 * an element that gives no frame callbacks, such as in a hidden window,
 * still gets sampled). Arm it before the seek so no frame is missed.
 */
function watchFrame(video, t) {
  let handle = 0;
  let settle = () => {};
  const seen = new Promise((resolve) => {
    settle = resolve;
  });
  const supported = typeof video.requestVideoFrameCallback === 'function';
  const ask = () => {
    handle = video.requestVideoFrameCallback((_now, meta) => {
      if (Math.abs(meta.mediaTime - t) < SCENE_INTERVAL / 2) settle(true);
      else ask();
    });
  };
  if (supported) ask();
  return {
    shown(ms) {
      if (!supported) return Promise.resolve(false);
      const timer = setTimeout(() => settle(false), ms);
      return seen.finally(() => clearTimeout(timer));
    },
    cancel() {
      if (supported) video.cancelVideoFrameCallback(handle);
      settle(false);
    },
  };
}

async function untilSeeked(video, deadline) {
  for (;;) {
    const left = deadline - performance.now();
    if (left <= 0) return 'timeout';
    const how = await waitFor(video, ['seeked'], ['error'], left);
    if (how !== 'ok' || !video.seeking) return how;
  }
}

/**
 * Brings `video` to the frame at `t` for drawing. A busy machine can take
 * longer than one wait, so a slow seek is given a second one before the
 * sample is given up. After a sample was given up, its abandoned seek can
 * still hand its frame over once the next seek has landed; seeking again
 * makes the frame drawn this sample's own. The frame is drawn once it is
 * shown (see `watchFrame`).
 */
async function sampleSeek(video, t, afterMiss) {
  const frame = watchFrame(video, t);
  try {
    let how = await seekTo(video, t, SCENE_SEEK_MS);
    if (how === 'timeout' && video.seeking) how = await untilSeeked(video, performance.now() + SCENE_SEEK_MS);
    if (how === 'ok' && afterMiss) how = await seekTo(video, t, SCENE_SEEK_MS);
    if (how === 'ok') await frame.shown(SCENE_SEEK_MS);
    return how;
  } finally {
    frame.cancel();
  }
}

/**
 * Scores of a video sampled every half second from `from` to `to` (source
 * time): score j compares sample j with the next one read. A seek that does
 * not complete in time skips its sample (the comparison then spans the gap);
 * two in a row fail. A decoder error mid-scan reopens the video and retries.
 */
async function scanScenes(url, from, to) {
  let video = await openVideo(url);
  try {
    const known = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : to;
    const end = Math.min(known, to);
    const count = Math.max(0, Math.ceil((end - from) / SCENE_INTERVAL - 1e-9));
    const scores = new Array(Math.max(0, count - 1)).fill(0);
    const canvas = document.createElement('canvas');
    canvas.width = SCENE_W;
    canvas.height = SCENE_H;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    let prev = null;
    let prevIndex = -1;
    let misses = 0;
    let retries = 0;
    for (let j = 0; j < count; j += 1) {
      const t = from + j * SCENE_INTERVAL;
      const how = await sampleSeek(video, t, misses > 0);
      if (how === 'error') {
        retries += 1;
        if (retries > SCENE_RETRIES) throw fail('could not read this video');
        releaseElement(video);
        video = await openVideo(url);
        j -= 1;
        continue;
      }
      if (how === 'timeout') {
        misses += 1;
        if (misses >= SCENE_MISSES) throw fail('timed out reading the video');
        continue;
      }
      misses = 0;
      ctx.drawImage(video, 0, 0, SCENE_W, SCENE_H);
      const px = ctx.getImageData(0, 0, SCENE_W, SCENE_H).data;
      if (prev) scores[prevIndex] = sceneScore(prev, px);
      prev = px;
      prevIndex = j;
    }
    return scores;
  } finally {
    releaseElement(video);
  }
}

/** The automation object over the editor store and the monitor engine. */
export function createAutomation({ store, engine }) {
  const project = () => store.state.project;

  const mediaFor = (clip) => mediaRecordFor(project(), clip);

  function descriptorFor(clip) {
    if (!clip || !clip.mediaKey || !store.state.media) return null;
    return store.state.media.get(clip.mediaKey) || null;
  }

  function kindOfClip(clip) {
    const rec = mediaFor(clip) || descriptorFor(clip);
    return rec ? rec.kind : clip.kind;
  }

  const captionTrack = (p = project()) => captionTrackOf(p);

  function ensureCaptionTrack() {
    if (captionTrack()) return;
    store.mutate('add caption track', (p) => {
      p.tracks.push(createTrack('text', 'Captions'));
      sortTracks(p);
    });
  }

  async function engineInfo() {
    if (!hasShell) return UNAVAILABLE;
    try {
      const info = await command('transcribe_engine');
      return info && typeof info === 'object' ? info : UNAVAILABLE;
    } catch (err) {
      // In the desktop app a failed query is a fault of its own, not a
      // missing app: its cause is what the user needs to see.
      return { engine: 'unavailable', detail: `the speech engine could not be queried: ${failureText(err)}` };
    }
  }

  async function autoSubtitles(options = {}) {
    const style = captionStyle(options.style || 'bold');
    const language = options.language || 'en';
    const maxChars = options.maxChars || 42;
    const maxDuration = options.maxDuration || 5.5;
    const report = typeof options.onProgress === 'function' ? options.onProgress : () => {};
    const targets = clipsToCaption(project(), store.selectedClips(), kindOfClip);
    if (!targets.length) throw fail('add a clip with audio first');
    const made = [];
    let engineName = '';
    const n = targets.length;
    for (let i = 0; i < n; i += 1) {
      const target = targets[i];
      const rec = mediaFor(target);
      if (!rec) continue;
      report(`Listening to ${displayName(rec.name)} (${i + 1}/${n})…`, i / n);
      const { wav, duration } = await extractWav(rec);
      const path = await writeTempWav(wav, `transcribe-${rec.key}`);
      report('Transcribing…', (i + 0.4) / n);
      let transcript;
      try {
        transcript = await command('transcribe', { wav: path, language });
      } finally {
        discard(path);
      }
      engineName = transcript.engine || engineName;
      const sourceDuration = rec.duration > 0 ? Math.min(duration, rec.duration) : duration;
      const chunks = chunkSegments(transcript.segments || [], { maxChars, maxDuration });
      // The clip as it stands now: the user may have moved it meanwhile.
      const live = store.findClip(target.id);
      const clip = live ? live.clip : target;
      made.push(...captionsForClip(chunks, clip, style, sourceDuration));
      report(`Transcribed ${chunks.length} lines`, (i + 1) / n);
    }
    if (!made.length) throw fail('no speech was recognised');
    ensureCaptionTrack();
    store.mutate('auto subtitles', (p) => {
      const track = captionTrack(p);
      if (track) replaceCaptions(track, made);
    });
    // A step the store refused (past a bound, told in its own toast) added nothing.
    if (!store.findClip(made[0].id)) throw fail('the captions were not added');
    return { count: made.length, engine: engineName || 'unknown' };
  }

  function captions() {
    const track = captionTrack();
    return track ? track.clips.slice().sort((a, b) => a.start - b.start) : [];
  }

  function addCaptionAt(time, styleId = 'bold') {
    ensureCaptionTrack();
    const t = Number(time);
    const at = Math.max(0, Number.isFinite(t) ? t : 0);
    const clip = captionClip('New caption', captionStyle(styleId), at, 2.5, CAPTION_ORIGINS.manual);
    clip.text.content = 'New caption';
    clip.transform.y = CAPTION_Y;
    store.mutate('add caption', (p) => {
      // none when the store refused the caption track
      const track = captionTrack(p);
      if (!track) return;
      track.clips.push(clip);
      sortClips(track);
    });
    return clip;
  }

  function removeCaption(id) {
    store.mutate('delete caption', (p) => {
      for (const track of p.tracks) {
        const at = track.clips.findIndex((c) => c.id === id);
        if (at >= 0) track.clips.splice(at, 1);
      }
    });
  }

  // ---- analyses -----------------------------------------------------------

  function selectedClip() {
    const sel = store.selected();
    if (!sel) throw fail('select a clip first');
    return sel.clip;
  }

  function editClip(label, id, fn) {
    return store.mutate(label, (p) => {
      for (const track of p.tracks) {
        const clip = track.clips.find((c) => c.id === id);
        if (clip) return fn(clip, track);
      }
      return undefined;
    });
  }

  function sampleFrameStats() {
    const canvas = engine.ctx.canvas;
    const { width, height } = canvas;
    if (!(width > 0 && height > 0)) return undefined;
    const data = engine.ctx.getImageData(0, 0, width, height).data;
    return frameStats(data, width, height) || undefined;
  }

  function autoColor() {
    const clip = selectedClip();
    // Measured with the clip's adjustment neutral, so a second run gives
    // the same values instead of correcting its own correction. The neutral
    // clip is drawn from a view of the project: the live clip is not touched.
    engine.draw(store.state.playhead, { guides: false, project: withNeutralAdjust(store.state.project, clip.id) });
    const stats = sampleFrameStats();
    if (!stats) throw fail('could not read the frame');
    const suggestion = suggestColorAdjust(stats);
    editClip('auto colour', clip.id, (c) => {
      c.adjust = { ...c.adjust, ...suggestion };
    });
    engine.draw(store.state.playhead, { guides: false });
    return suggestion;
  }

  function envelopeOf(clip) {
    const desc = descriptorFor(clip);
    const peaks = desc && Array.isArray(desc.peaks) ? desc.peaks : [];
    if (!peaks.length) throw fail(NO_AUDIO);
    return peaks;
  }

  // The clip's share of its file's envelope, in source time.
  function clipWindow(clip, peaks) {
    const rec = mediaFor(clip);
    const desc = descriptorFor(clip);
    const duration = (rec && rec.duration) || (desc && desc.duration) || clip.out;
    const win = envelopeWindow(peaks, duration, clip.in, clip.out);
    return { ...win, lo: clip.in, hi: Math.min(duration, clip.out) };
  }

  function autoLoudness() {
    const clip = selectedClip();
    const gain = normalizeGain(envelopeOf(clip));
    editClip('auto loudness', clip.id, (c) => {
      const fade = Math.min(0.12, clipDuration(c) / 8);
      c.volume = round2(gain);
      c.fadeIn = fade;
      c.fadeOut = fade;
    });
    return gain;
  }

  function findSilences(options = {}) {
    const clip = selectedClip();
    const win = clipWindow(clip, envelopeOf(clip));
    const ranges = silenceRanges(win.values, win.span, options);
    if (!ranges.length) return 0;
    const times = [];
    for (const r of ranges) {
      const s = Math.max(win.lo, win.from + r.start);
      const e = Math.min(win.hi, win.from + r.end);
      if (!(e > s)) continue;
      times.push(sourceToTimeline(clip, s), sourceToTimeline(clip, e));
    }
    return addMarkers(
      times.filter((t) => Number.isFinite(t) && t >= 0),
      SILENCE_COLOR,
    );
  }

  function beats() {
    const clip = selectedClip();
    const win = clipWindow(clip, envelopeOf(clip));
    const times = beatMarkers(win.values, win.span)
      .map((t) => win.from + t)
      .filter((s) => s >= win.lo && s <= win.hi)
      .map((s) => sourceToTimeline(clip, s));
    return addMarkers(times, BEAT_COLOR);
  }

  async function scenes() {
    const clip = selectedClip();
    const rec = mediaFor(clip);
    if (!rec || rec.kind === 'audio') throw fail('select a video clip first');
    const from = clip.in;
    const to = rec.duration > 0 ? Math.min(rec.duration, clip.out) : clip.out;
    const scores = await scanScenes(fileUrl(rec.path), from, to);
    const live = store.findClip(clip.id);
    const now = live ? live.clip : clip;
    const speed = now.speed > 0 ? now.speed : 1;
    const times = sceneMarkers(scores, SCENE_INTERVAL, { threshold: SCENE_THRESHOLD }).map(
      (t) => now.start + t / speed,
    );
    return addMarkers(times, SCENE_COLOR);
  }

  function animateText() {
    const sel = store.selected();
    if (!sel || sel.clip.kind !== 'text') throw fail('select a text clip first');
    editClip('animate text', sel.clip.id, (c) => {
      const d = c.out - c.in;
      const y = (c.transform && Number(c.transform.y)) || 0;
      c.keyframes = {
        ...(c.keyframes || {}),
        opacity: [
          { t: 0, v: 0, ease: 'easeOut' },
          { t: Math.min(0.45, d / 3), v: 1, ease: 'linear' },
          { t: Math.max(0.01, d - 0.35), v: 1, ease: 'easeIn' },
          { t: d, v: 0, ease: 'linear' },
        ],
        y: [
          { t: 0, v: y + 0.04, ease: 'easeOut' },
          { t: Math.min(0.6, d / 2), v: y, ease: 'linear' },
        ],
      };
    });
    return true;
  }

  function clearMarkers() {
    const count = (project().markers || []).length;
    store.mutate('clear markers', (p) => {
      p.markers = [];
    });
    return count;
  }

  function addMarkers(list, color) {
    if (!list || !list.length) return 0;
    const added = store.mutate('add markers', (p) => {
      const fresh = list.map((t) => createMarker(t, 'Auto marker', color));
      p.markers = dedupeMarkers([...(p.markers || []), ...fresh]);
      return true;
    });
    // A step the store refused (past a bound, told in its own toast) added nothing.
    if (!added) throw fail('the markers were not added');
    return list.length;
  }

  return {
    autoSubtitles,
    captions,
    addCaptionAt,
    removeCaption,
    engineInfo,
    autoColor,
    autoLoudness,
    findSilences,
    beats,
    scenes,
    animateText,
    clearMarkers,
    addMarkers,
    sampleFrameStats,
    mediaFor,
  };
}
