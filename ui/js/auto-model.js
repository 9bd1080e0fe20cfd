// @ts-check
// The automation features' computations, free of the page and the store:
// caption styles, chunking and placement, envelope and frame statistics,
// detectors and markers. Node tests them directly.
import { createClip, uid, firstChars, clamp, clipDuration } from './model.js';

// ---------------------------------------------------------------------------
// Caption styles

const base = { strokeColor: '#000000' };
export const CAPTION_STYLES = Object.freeze(
  [
    {
      id: 'bold',
      label: 'Bold Caption',
      font: 'sans',
      size: 62,
      weight: 800,
      color: '#ffffff',
      strokeWidth: 8,
      shadow: 0.5,
      background: 'none',
      animation: 'pop',
      maxWidth: 0.7,
      lineHeight: 1.12,
      letterSpacing: 0,
      uppercase: true,
    },
    {
      id: 'clean',
      label: 'Clean',
      font: 'sans',
      size: 52,
      weight: 550,
      color: '#ffffff',
      strokeWidth: 0,
      shadow: 0.55,
      background: 'none',
      animation: 'fade',
      maxWidth: 0.74,
      lineHeight: 1.2,
      letterSpacing: 0,
      uppercase: false,
    },
    {
      id: 'boxed',
      label: 'Boxed',
      font: 'sans',
      size: 46,
      weight: 650,
      color: '#ffffff',
      strokeWidth: 0,
      shadow: 0.2,
      background: 'box',
      bgColor: '#0b0c0f',
      bgOpacity: 0.82,
      animation: 'slideup',
      maxWidth: 0.66,
      lineHeight: 1.18,
      letterSpacing: 0,
      uppercase: false,
    },
    {
      id: 'doc',
      label: 'Documentary',
      font: 'display',
      size: 44,
      weight: 600,
      color: '#f4f1ea',
      strokeWidth: 0,
      shadow: 0.35,
      background: 'none',
      animation: 'fade',
      maxWidth: 0.62,
      lineHeight: 1.28,
      letterSpacing: 1,
      uppercase: false,
    },
    {
      id: 'mono',
      label: 'Technical',
      font: 'mono',
      size: 38,
      weight: 600,
      color: '#2ad6c4',
      strokeWidth: 0,
      shadow: 0.4,
      background: 'box',
      bgColor: '#07110f',
      bgOpacity: 0.72,
      animation: 'typewriter',
      maxWidth: 0.6,
      lineHeight: 1.3,
      letterSpacing: 2,
      uppercase: true,
    },
  ].map((s) => Object.freeze({ ...base, ...s })),
);

/** The style with that id, else the first (bold). */
export function captionStyle(id) {
  return CAPTION_STYLES.find((s) => s.id === id) || CAPTION_STYLES[0];
}

export const CAPTION_Y = 0.34;
export const CAPTION_NAME_CHARS = 28;
export const MIN_CAPTION = 0.4;

// ---------------------------------------------------------------------------
// Chunking a transcript into captions

const CHUNK_DEFAULTS = { maxChars: 42, maxDuration: 5.5, pause: 0.6, minDuration: 0.7 };

function cleanText(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * Cuts transcript segments into caption-sized chunks {start, end, text}
 * (source time). Within a segment every word gets an equal share of the
 * segment's time, and a chunk covers exactly the time of its words: a long
 * phrase is spread over its whole length in order, never piled up at its
 * end. A chunk is cut when adding the next word would make it longer than
 * `maxChars` characters or `maxDuration` seconds. A chunk shorter than
 * `minDuration` is lengthened only into free time: it never reaches into the
 * next chunk. Neighbouring chunks separated by less than a third of `pause`
 * are joined when the result still fits both limits.
 */
export function chunkSegments(segments, options = {}) {
  const o = { ...CHUNK_DEFAULTS };
  for (const key of Object.keys(CHUNK_DEFAULTS)) if (options[key] !== undefined) o[key] = options[key];
  const pieces = [];
  for (const seg of segments || []) {
    const text = cleanText(seg && seg.text);
    if (!text) continue;
    const start = Math.max(0, Number(seg.start) || 0);
    const end = Math.max(start + o.minDuration, Number(seg.end) || 0);
    const words = text.split(' ');
    const perWord = (end - start) / words.length;
    let first = 0;
    while (first < words.length) {
      let last = first + 1;
      let line = words[first];
      while (last < words.length) {
        const candidate = `${line} ${words[last]}`;
        if (candidate.length > o.maxChars || (last + 1 - first) * perWord > o.maxDuration) break;
        line = candidate;
        last += 1;
      }
      pieces.push({
        start: start + first * perWord,
        end: last === words.length ? end : start + last * perWord,
        text: line,
      });
      first = last;
    }
  }
  const chunks = [];
  for (const p of pieces) {
    const prev = chunks[chunks.length - 1];
    if (
      prev &&
      p.start - prev.end < o.pause / 3 &&
      p.end - prev.start <= o.maxDuration &&
      prev.text.length + 1 + p.text.length <= o.maxChars
    ) {
      prev.text = `${prev.text} ${p.text}`;
      prev.end = Math.max(prev.end, p.end);
    } else {
      chunks.push({ ...p });
    }
  }
  chunks.sort((a, b) => a.start - b.start);
  // Short chunks grow into the free time after them, up to the next one.
  for (let i = 0; i < chunks.length; i += 1) {
    const c = chunks[i];
    const next = chunks[i + 1];
    const room = next ? next.start : Infinity;
    if (c.end - c.start < o.minDuration) c.end = Math.max(c.end, Math.min(c.start + o.minDuration, room));
    if (next && c.end > next.start) c.end = Math.max(c.start, next.start);
    if (!(c.end > c.start)) c.end = c.start + 0.05;
  }
  return chunks;
}

// What made a caption, kept on the clip (`caption`): a caption run or the
// user's "Add caption". The next run replaces both, as the caption list is
// one set; titles carry no such field and stay.
export const CAPTION_ORIGINS = Object.freeze({ run: 'run', manual: 'manual' });

// The text fields a caption style sets, with the values captionClip gives
// when the style has none.
const STYLE_FIELDS = Object.freeze({
  font: undefined,
  size: undefined,
  weight: undefined,
  color: undefined,
  strokeWidth: undefined,
  strokeColor: undefined,
  shadow: undefined,
  background: undefined,
  bgColor: '#000000',
  bgOpacity: 0.45,
  animation: undefined,
  maxWidth: undefined,
  lineHeight: undefined,
  letterSpacing: undefined,
});

function styledText(style) {
  const out = {};
  for (const [field, fallback] of Object.entries(STYLE_FIELDS)) out[field] = style[field] ?? fallback;
  return out;
}

/**
 * A caption text clip at `start` lasting `length` seconds, in `style`, made
 * by `origin` (CAPTION_ORIGINS; a caption run when absent).
 */
export function captionClip(text, style, start, length, origin = CAPTION_ORIGINS.run) {
  const clip = createClip('text', { name: firstChars(text, CAPTION_NAME_CHARS), start, in: 0, out: length });
  clip.caption = origin;
  clip.transform.y = CAPTION_Y;
  Object.assign(clip.text, styledText(style), {
    content: style.uppercase ? String(text).toUpperCase() : text,
    align: 'center',
  });
  return clip;
}

// A clip of a file from before captions were marked: a caption run's when it
// stands where captions stand and its text has every field of one caption
// style as captionClip set it. A title, made with other defaults and
// placed at the frame's middle, is not one, nor is a caption the user
// restyled or moved: those are kept.
function styledAsCaption(clip) {
  const text = clip.text;
  if (!text || typeof text !== 'object' || !clip.transform || clip.transform.y !== CAPTION_Y) return false;
  if (text.align !== 'center') return false;
  return CAPTION_STYLES.some((style) => {
    const fields = styledText(style);
    return Object.keys(fields).every((field) => text[field] === fields[field]);
  });
}

/**
 * True for a caption: marked as one (a run's or an added one), or, with no
 * mark at all (a file of an earlier version), styled as one (see
 * styledAsCaption). Anything else on the caption track is the user's.
 */
export function isCaption(clip) {
  if (!clip || clip.kind !== 'text') return false;
  if (Object.values(CAPTION_ORIGINS).includes(clip.caption)) return true;
  return clip.caption === undefined && styledAsCaption(clip);
}

/**
 * A caption run's captions on the caption track, in place: the captions
 * there give way to `made` (placed by settleCaptions), and every other clip
 * of the track (a title) stays as it is. Answers how many were replaced.
 */
export function replaceCaptions(track, made) {
  const kept = track.clips.filter((clip) => !isCaption(clip));
  const replaced = track.clips.length - kept.length;
  track.clips = kept.concat(settleCaptions(made)).sort((a, b) => a.start - b.start);
  return replaced;
}

/**
 * Caption clips for chunks placed at `timelineStart`; a sourceDuration of 0
 * or absent means no limit. Each lasts at least 0.4 s.
 */
export function captionClips(chunks, style, timelineStart = 0, sourceDuration = 0) {
  const limit = sourceDuration > 0 ? sourceDuration : Infinity;
  const out = [];
  for (const c of chunks) {
    const start = timelineStart + c.start;
    const end = timelineStart + Math.min(c.end, limit);
    if (!(end > start)) continue;
    out.push(captionClip(c.text, style, start, Math.max(MIN_CAPTION, end - start)));
  }
  return out;
}

function speedOf(clip) {
  return clip.speed > 0 ? clip.speed : 1;
}

/** Timeline time of a source time of a media clip (speed ≤ 0 counts as 1). */
export function sourceToTimeline(clip, sourceTime) {
  return clip.start + (sourceTime - clip.in) / speedOf(clip);
}

/**
 * Chunks in source time mapped onto a media clip on the timeline: only the
 * part inside the clip's span (its in to out points, within the media's
 * length) is kept, so no caption starts before the clip or runs past it.
 */
export function placeChunks(chunks, clip, sourceDuration = 0) {
  const lo = clip.start;
  const hi = clip.start + clipDuration(clip);
  const srcEnd = sourceDuration > 0 ? Math.min(sourceDuration, clip.out) : clip.out;
  const out = [];
  for (const c of chunks) {
    const s = Math.max(c.start, clip.in);
    const e = Math.min(c.end, srcEnd);
    if (!(e > s)) continue;
    const start = Math.max(lo, sourceToTimeline(clip, s));
    const end = Math.min(hi, sourceToTimeline(clip, e));
    if (end > start) out.push({ start, end, text: c.text });
  }
  return out;
}

/**
 * Caption clips of one media clip's chunks (source time): placed inside the
 * clip's span, each at least 0.4 s long where the clip leaves room.
 */
export function captionsForClip(chunks, clip, style, sourceDuration = 0) {
  const hi = clip.start + clipDuration(clip);
  return placeChunks(chunks, clip, sourceDuration).map((c) =>
    captionClip(c.text, style, c.start, Math.min(Math.max(MIN_CAPTION, c.end - c.start), hi - c.start)),
  );
}

/**
 * Final placement of caption clips on one track, in place: starts of 0 or
 * more, no two starts equal at two decimals (a later one moves 0.01 s on),
 * sorted by start, and each caption ending no later than the next begins.
 * Returns the clips sorted.
 */
export function settleCaptions(clips) {
  const taken = new Set();
  for (const clip of clips) {
    let start = Math.max(0, clip.start);
    while (taken.has(start.toFixed(2))) start += 0.01;
    taken.add(start.toFixed(2));
    clip.start = start;
  }
  const sorted = clips.slice().sort((a, b) => a.start - b.start);
  for (let i = 0; i + 1 < sorted.length; i += 1) {
    const c = sorted[i];
    const room = sorted[i + 1].start - c.start;
    if (c.out - c.in > room) c.out = c.in + Math.max(0.01, room);
  }
  return sorted;
}

/**
 * Clips to caption: the selected ones (primary first) that have media and
 * are not text or image clips; with nothing selected, every such clip on
 * the visible tracks that are not text tracks, by start. `kindOf(clip)`
 * answers a clip's media kind.
 */
export function clipsToCaption(project, selected, kindOf) {
  const usable = (clip) => clip.mediaKey && clip.kind !== 'text' && kindOf(clip) !== 'image';
  if (selected && selected.length) return selected.map((s) => s.clip).filter(usable);
  const out = [];
  for (const track of project.tracks) {
    if (track.kind === 'text' || track.hidden) continue;
    for (const clip of track.clips) if (usable(clip)) out.push(clip);
  }
  return out
    .map((clip, i) => ({ clip, i }))
    .sort((a, b) => a.clip.start - b.clip.start || a.i - b.i)
    .map((x) => x.clip);
}

// ---------------------------------------------------------------------------
// Envelope analyses

/**
 * The part of a whole-file envelope (values spread evenly over
 * `mediaDuration`) that a clip plays: {values, from, span}, where `from` is
 * the source time of the first value kept and `span` the time they cover.
 */
export function envelopeWindow(values, mediaDuration, clipIn, clipOut) {
  const n = values.length;
  if (!n || !(mediaDuration > 0)) return { values: [], from: 0, span: 0 };
  const step = mediaDuration / n;
  const a = clamp(Number(clipIn) || 0, 0, mediaDuration);
  const b = clamp(Number.isFinite(clipOut) ? clipOut : mediaDuration, a, mediaDuration);
  const i0 = clamp(Math.floor(a / step + 1e-9), 0, n);
  const i1 = clamp(Math.ceil(b / step - 1e-9), i0, n);
  return { values: values.slice(i0, i1), from: i0 * step, span: (i1 - i0) * step };
}

export function silenceRanges(values, duration, options = {}) {
  const threshold = options.threshold ?? 0.05;
  const minLength = options.minLength ?? 0.4;
  if (!values || !values.length || !(duration > 0)) return [];
  const step = duration / values.length;
  const out = [];
  /** @type {number | null} */
  let open = null;
  values.forEach((v, i) => {
    if (v <= threshold) {
      if (open === null) open = i * step;
    } else if (open !== null) {
      if (i * step - open >= minLength) out.push({ start: open, end: i * step });
      open = null;
    }
  });
  if (open !== null && duration - open >= minLength) out.push({ start: open, end: duration });
  return out;
}

export function normalizeGain(values, target = 0.16, maxGain = 3) {
  if (!values || !values.length) return 1;
  const usable = values.filter((v) => v > 0);
  if (!usable.length) return 1;
  const rms = Math.sqrt(usable.reduce((s, v) => s + v * v, 0) / usable.length);
  if (rms <= 0.0001) return 1;
  return clamp(target / rms, 0.25, maxGain);
}

export function beatMarkers(values, duration, options = {}) {
  const sensitivity = options.sensitivity ?? 1.4;
  if (!values || values.length < 4 || !(duration > 0)) return [];
  const n = values.length;
  const step = duration / n;
  const flux = values.map((v, i) => (i === 0 ? 0 : Math.max(0, v - values[i - 1])));
  const mean = flux.reduce((s, v) => s + v, 0) / n;
  const sd = Math.sqrt(flux.reduce((s, v) => s + (v - mean) * (v - mean), 0) / n);
  const threshold = mean + sd * sensitivity;
  const out = [];
  for (let i = 1; i <= n - 2; i += 1) {
    if (flux[i] > threshold && flux[i] >= flux[i - 1] && flux[i] >= flux[i + 1]) {
      const t = i * step;
      if (!out.length || t - out[out.length - 1] > 0.18) out.push(t);
    }
  }
  return out.slice(0, 240);
}

export function sceneMarkers(scores, interval, options = {}) {
  const threshold = options.threshold ?? 0.16;
  const out = [];
  (scores || []).forEach((score, i) => {
    if (score >= threshold) {
      const t = i * interval;
      if (!out.length || t - out[out.length - 1] > 0.4) out.push(t);
    }
  });
  return out.slice(0, 200);
}

// ---------------------------------------------------------------------------
// Frames

/** Every k-th pixel's statistics (FrameStats), or null without pixels. */
export function frameStats(data, width, height) {
  const total = Math.min(width * height, Math.floor(data.length / 4));
  if (!(total > 0)) return null;
  const k = Math.max(1, Math.floor((width * height) / 40000));
  let n = 0;
  let luma = 0;
  let luma2 = 0;
  let sat = 0;
  let r = 0;
  let g = 0;
  let b = 0;
  for (let p = 0; p < total; p += k) {
    const i = p * 4;
    const R = data[i] / 255;
    const G = data[i + 1] / 255;
    const B = data[i + 2] / 255;
    const l = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const max = Math.max(R, G, B);
    const min = Math.min(R, G, B);
    n += 1;
    luma += l;
    luma2 += l * l;
    sat += max > 0 ? (max - min) / max : 0;
    r += R;
    g += G;
    b += B;
  }
  const meanLuma = luma / n;
  const variance = Math.max(0, luma2 / n - meanLuma * meanLuma);
  return {
    meanLuma,
    contrast: 2 * Math.sqrt(variance),
    meanSaturation: sat / n,
    balance: { r: r / n, g: g / n, b: b / n },
  };
}

/** Difference of two small frames' red and green, 0..1 (blue is not compared). */
export function sceneScore(a, b) {
  const pixels = Math.floor(Math.min(a.length, b.length) / 4);
  if (!pixels) return 0;
  let sum = 0;
  for (let i = 0; i < pixels * 4; i += 4) sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]);
  return sum / pixels / 510;
}

const two = (v) => Math.round(v * 100) / 100;

export function suggestColorAdjust(stats) {
  const s = stats || {};
  const num = (v, d) => (Number.isFinite(v) ? clamp(v, 0, 1) : d);
  const l = num(s.meanLuma, 0.5);
  const c = num(s.contrast, 0.5);
  const sat = num(s.meanSaturation, 0.4);
  const bal = s.balance || {};
  const r = Number.isFinite(bal.r) ? bal.r : 1;
  const g = Number.isFinite(bal.g) ? bal.g : 1;
  const b = Number.isFinite(bal.b) ? bal.b : 1;
  return {
    exposure: two(clamp(0.42 / Math.max(0.05, l), 0.55, 1.9)),
    contrast: two(clamp(0.42 / Math.max(0.08, c), 0.85, 1.45)),
    saturation: two(clamp(0.34 / Math.max(0.06, sat), 0.85, 1.7)),
    temperature: two(-0.6 * clamp(2.2 * (r - b), -1, 1)) || 0,
    tint: two(-0.4 * clamp(2.6 * (g - (r + b) / 2), -1, 1)) || 0,
    sharpen: 0.12,
    vignette: 0,
  };
}

/** The values of the adjustments auto colour sets at which they leave the picture as shot. */
export const NEUTRAL_ADJUST = Object.freeze({
  exposure: 1,
  contrast: 1,
  saturation: 1,
  temperature: 0,
  tint: 0,
  sharpen: 0,
  vignette: 0,
});

/**
 * The project as it would show with one clip's adjustment neutral, for
 * measuring that clip as shot. The project itself is not touched: the clip
 * and its track are copies, every other track and clip is shared.
 * @param {{ tracks: Array<{ clips: Array<{ id: string, adjust?: object }> }> }} project
 * @param {string} clipId
 */
export function withNeutralAdjust(project, clipId) {
  return {
    ...project,
    tracks: project.tracks.map((track) => {
      const at = track.clips.findIndex((c) => c.id === clipId);
      if (at < 0) return track;
      const clips = track.clips.slice();
      clips[at] = { ...clips[at], adjust: { ...clips[at].adjust, ...NEUTRAL_ADJUST } };
      return { ...track, clips };
    }),
  };
}

// ---------------------------------------------------------------------------
// Markers

export function createMarker(time, label, color) {
  return {
    id: uid('mark'),
    time: Math.max(0, Number(time) || 0),
    label: label ? label : 'Marker',
    color: color || '#2ad6c4',
  };
}

export function dedupeMarkers(markers, tolerance = 0.12) {
  const sorted = (markers || [])
    .map((m, i) => ({ m, i }))
    .sort((a, b) => a.m.time - b.m.time || a.i - b.i)
    .map((x) => x.m);
  const out = [];
  for (const m of sorted) {
    if (out.length && m.time - out[out.length - 1].time < tolerance) continue;
    out.push(m);
  }
  return out;
}
