// @ts-check
// Project document: records, catalogues, timing, keyframes and timeline edits.
// Pure module: no DOM, no store, no storage. Every edit operation changes the
// project (or track, or clip) it is given in place; the caller wraps it in one
// store step.

import { TRANSITIONS, EFFECTS, FILTERS, EFFECT_PARAMS, TRANSITION_PARAMS, filterCss } from './looks.js';

export const PROJECT_VERSION = 3;

// ---------------------------------------------------------------------------
// Catalogues

function freezeAll(list) {
  for (const entry of list) Object.freeze(entry);
  return Object.freeze(list);
}

export const ASPECTS = freezeAll([
  { id: '16:9', width: 1920, height: 1080, label: '16:9 · Landscape' },
  { id: '9:16', width: 1080, height: 1920, label: '9:16 · Vertical' },
  { id: '1:1', width: 1080, height: 1080, label: '1:1 · Square' },
  { id: '4:5', width: 1080, height: 1350, label: '4:5 · Portrait' },
  { id: '4:3', width: 1440, height: 1080, label: '4:3 · Classic' },
  { id: '21:9', width: 2560, height: 1080, label: '21:9 · Cinematic' },
]);

/** Sets the project's canvas to one of the editor's aspects; false for an unknown id. */
export function setAspect(project, aspectId) {
  const aspect = ASPECTS.find((a) => a.id === aspectId);
  if (!aspect) return false;
  project.aspect = aspect.id;
  project.width = aspect.width;
  project.height = aspect.height;
  return true;
}

export const TRACK_KINDS = Object.freeze(['text', 'overlay', 'video', 'audio']);

export const TRACK_PRIORITY = Object.freeze({ text: 0, overlay: 1, video: 2, audio: 3 });

export const TRACK_KIND_LABELS = Object.freeze({
  text: 'Text',
  overlay: 'Overlay',
  video: 'Video',
  audio: 'Audio',
});

// Transitions, effects and filters are defined with how they look.
export { TRANSITIONS, EFFECTS, FILTERS };

export const TEXT_ANIMATIONS = freezeAll([
  { id: 'none', label: 'None' },
  { id: 'fade', label: 'Fade Up' },
  { id: 'pop', label: 'Pop' },
  { id: 'slideup', label: 'Slide Up' },
  { id: 'slidedown', label: 'Slide Down' },
  { id: 'typewriter', label: 'Typewriter' },
  { id: 'word', label: 'Word Reveal' },
  { id: 'scale', label: 'Grow' },
]);

export const FONTS = freezeAll([
  { id: 'display', label: 'Editorial Serif', stack: 'Georgia, "Times New Roman", serif' },
  { id: 'sans', label: 'Clean Grotesk', stack: '"Segoe UI", "Helvetica Neue", Arial, sans-serif' },
  { id: 'mono', label: 'Technical Mono', stack: '"Cascadia Mono", Consolas, "Courier New", monospace' },
  { id: 'condensed', label: 'Condensed Impact', stack: '"Arial Narrow", "Haettenschweiler", Impact, sans-serif' },
  { id: 'rounded', label: 'Friendly Rounded', stack: '"Trebuchet MS", "Segoe UI", sans-serif' },
]);

/**
 * The CSS font stack of a font id; the "sans" stack for any other id, so a
 * text whose font is unknown here reads plainly wherever it is shown.
 * @param {unknown} id
 * @returns {string}
 */
export function fontStack(id) {
  const font = FONTS.find((f) => f.id === id) ?? FONTS.find((f) => f.id === 'sans');
  return font ? font.stack : 'sans-serif';
}

// Quadratic ease-out on 0..1: keyframe eases and the text entry animations.
export function easeOut(p) {
  return 1 - (1 - p) * (1 - p);
}

const EASE_FUNCTIONS = {
  linear: (p) => p,
  easeIn: (p) => p * p,
  easeOut,
  easeInOut: (p) => (p < 0.5 ? 2 * p * p : 1 - ((2 - 2 * p) * (2 - 2 * p)) / 2),
  hold: () => 0,
};

// In the order the editor offers them; the label is the id itself.
export const EASES = freezeAll(
  ['linear', 'easeIn', 'easeOut', 'easeInOut', 'hold'].map((id) => ({ id, label: id, fn: EASE_FUNCTIONS[id] })),
);

export const EASE_IDS = Object.freeze(EASES.map((e) => e.id));

export const MARKER_COLOR = '#2ad6c4';

// ---------------------------------------------------------------------------
// Shared helpers

export function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

export function round2(n) {
  return Math.round(n * 100) / 100;
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function cloneJSON(value) {
  return JSON.parse(JSON.stringify(value));
}

// The first `count` characters of a text, counted by code points, so a cut
// never splits a surrogate pair (which would leave an unpaired half in the
// saved document). Used for clip names made from words.
export function firstChars(text, count) {
  const s = text == null ? '' : String(text);
  const n = Math.max(0, Math.floor(Number(count) || 0));
  if (s.length <= n) return s;
  let out = '';
  let taken = 0;
  for (const ch of s) {
    if (taken >= n) break;
    out += ch;
    taken += 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Ids

let idCounter = 0;

export function uid(prefix) {
  idCounter += 1;
  return `${prefix}_${Date.now().toString(36)}${idCounter.toString(36)}${Math.random().toString(36).slice(2, 6)}`;
}

// ---------------------------------------------------------------------------
// Constructors

export function defaultBackground() {
  return { type: 'color', color: '#07080b', blur: 28 };
}

export function defaultTransform() {
  return { x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, flipH: false, flipV: false };
}

export function defaultCrop() {
  return { top: 0, right: 0, bottom: 0, left: 0 };
}

export function defaultAdjust() {
  return { exposure: 1, contrast: 1, saturation: 1, temperature: 0, tint: 0, sharpen: 0, vignette: 0 };
}

export function defaultEffect() {
  return { id: 'none', amount: EFFECT_PARAMS.amount.fallback };
}

export function defaultTransition() {
  return { id: 'none', duration: TRANSITION_PARAMS.duration.fallback };
}

export function defaultText() {
  return {
    content: 'Your headline',
    font: 'display',
    size: 96,
    weight: 700,
    color: '#ffffff',
    align: 'center',
    letterSpacing: 0,
    lineHeight: 1.15,
    strokeColor: '#000000',
    strokeWidth: 0,
    shadow: 0.45,
    background: 'none',
    bgColor: '#000000',
    bgOpacity: 0.45,
    padX: 48,
    padY: 28,
    radius: 18,
    animation: 'fade',
    maxWidth: 0.8,
  };
}

export function createTrack(kind, name) {
  return {
    id: uid('track'),
    kind,
    name: name == null || name === '' ? (TRACK_KIND_LABELS[kind] ?? 'Track') : name,
    muted: false,
    locked: false,
    hidden: false,
    clips: [],
  };
}

export function createProject(title) {
  const now = Date.now();
  return {
    version: PROJECT_VERSION,
    name: title === undefined || title === null ? 'Untitled Project' : title,
    aspect: '16:9',
    width: 1920,
    height: 1080,
    fps: 30,
    background: defaultBackground(),
    range: { in: null, out: null },
    markers: [],
    media: [],
    tracks: [createTrack('overlay', 'Overlay 1'), createTrack('video', 'Video 1'), createTrack('audio', 'Audio 1')],
    createdAt: now,
    updatedAt: now,
  };
}

export function createClip(kind, props = {}) {
  const p = props || {};
  const isText = kind === 'text';
  const clipIn = p.in !== undefined ? p.in : 0;
  let out;
  if (p.out !== undefined) out = p.out;
  else if (isText) out = clipIn + (p.duration !== undefined ? p.duration : 4);
  else out = 5;
  return {
    id: uid('clip'),
    kind,
    name: p.name !== undefined ? p.name : 'Clip',
    start: p.start !== undefined ? p.start : 0,
    in: clipIn,
    out,
    speed: 1,
    volume: 1,
    muted: false,
    fadeIn: 0,
    fadeOut: 0,
    transform: defaultTransform(),
    crop: defaultCrop(),
    adjust: defaultAdjust(),
    filter: 'none',
    effect: defaultEffect(),
    transition: defaultTransition(),
    keyframes: {},
    mediaKey: p.mediaKey !== undefined ? p.mediaKey : null,
    ext: p.ext !== undefined ? p.ext : null,
    text: isText ? defaultText() : null,
    color: '#1b1d24',
    label: null,
  };
}

export function trackKindFor(mediaKind) {
  return mediaKind === 'audio' ? 'audio' : 'video';
}

function trackPriority(track) {
  const p = track ? TRACK_PRIORITY[track.kind] : undefined;
  return typeof p === 'number' ? p : TRACK_KINDS.length;
}

// Puts the project's tracks in paint order and returns the sorted list (also
// stored as project.tracks).
export function sortTracks(project) {
  // Array.prototype.sort is stable, so equal kinds keep their order.
  const sorted = project.tracks.slice().sort((a, b) => trackPriority(a) - trackPriority(b));
  project.tracks = sorted;
  return sorted;
}

/** The record of the project's media list that a clip plays, or null. */
export function mediaRecordFor(project, clip) {
  if (!clip || clip.mediaKey == null || !project || !Array.isArray(project.media)) return null;
  return project.media.find((m) => m && m.key === clip.mediaKey) ?? null;
}

/** Text after the last dot of a file name, lower-cased; empty without a dot. */
export function extensionOf(name) {
  const s = name == null ? '' : String(name);
  const dot = s.lastIndexOf('.');
  return dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
}

/** The extension a media record keeps: "bin" for a name without a dot. */
export function extOf(name) {
  return String(name ?? '').includes('.') ? extensionOf(name) : 'bin';
}

export function serializeMedia(descriptor) {
  const d = descriptor || {};
  return {
    key: d.key,
    name: d.name,
    kind: d.kind,
    ext: extOf(d.name),
    path: d.path,
    duration: d.duration || 0,
    width: d.width || 0,
    height: d.height || 0,
    bytes: d.bytes || 0,
  };
}

// ---------------------------------------------------------------------------
// Timing

function speedOf(clip) {
  const s = clip.speed;
  return s > 0 ? s : 1;
}

// Text clips ignore speed: their length is out - in.
function rateOf(clip) {
  return clip.kind === 'text' ? 1 : speedOf(clip);
}

export function clipDuration(clip) {
  return Math.max(0.05, (clip.out - clip.in) / rateOf(clip));
}

export function clipEnd(clip) {
  return clip.start + clipDuration(clip);
}

export function sequenceDuration(project) {
  let end = 1;
  const tracks = project && Array.isArray(project.tracks) ? project.tracks : [];
  for (const track of tracks) {
    for (const clip of track.clips) {
      const e = clipEnd(clip);
      if (e > end) end = e;
    }
  }
  return end;
}

export function sourceTimeAt(clip, time) {
  const t = clip.in + (time - clip.start) * rateOf(clip);
  return clamp(t, clip.in, clip.out);
}

export function rangeWindow(project) {
  const total = sequenceDuration(project);
  const range = project.range || {};
  const start = Number.isFinite(range.in) ? Math.max(0, range.in) : 0;
  const end = Number.isFinite(range.out) ? Math.min(total, range.out) : total;
  if (end - start < 0.2) return { start: 0, end: total, active: false };
  return { start, end, active: start > 0.001 || end < total - 0.001 };
}

export function sortClips(track) {
  track.clips.sort((a, b) => a.start - b.start);
  return track;
}

// ---------------------------------------------------------------------------
// Keyframes and derived values

function keyList(clip, prop) {
  const kf = clip.keyframes;
  if (!kf || typeof kf !== 'object') return null;
  const list = kf[prop];
  return Array.isArray(list) ? list : null;
}

export function keyframeTimes(clip) {
  const kf = clip.keyframes;
  if (!kf || typeof kf !== 'object') return [];
  const seen = new Set();
  for (const prop of Object.keys(kf)) {
    const list = kf[prop];
    if (!Array.isArray(list)) continue;
    for (const key of list) {
      if (key && Number.isFinite(key.t)) seen.add(round2(key.t));
    }
  }
  return [...seen].sort((a, b) => a - b);
}

export function easeValue(ease, progress) {
  const p = clamp(progress, 0, 1);
  const fn = Object.hasOwn(EASE_FUNCTIONS, ease) ? EASE_FUNCTIONS[ease] : EASE_FUNCTIONS.linear;
  return fn(p);
}

export function keyedValue(clip, prop, fallback, time) {
  const list = keyList(clip, prop);
  if (!list || list.length === 0) return fallback;
  const local = time - clip.start;
  if (list.length === 1) return list[0].v;
  const first = list[0];
  const last = list[list.length - 1];
  if (local <= first.t) return first.v;
  if (local >= last.t) return last.v;
  for (let i = 0; i < list.length - 1; i += 1) {
    const a = list[i];
    const b = list[i + 1];
    if (a.t <= local && local <= b.t) {
      const span = b.t - a.t;
      const p = (local - a.t) / (span === 0 ? 1 : span);
      return a.v + (b.v - a.v) * easeValue(a.ease, p);
    }
  }
  return fallback;
}

function ensureKeyframes(clip) {
  if (!isRecord(clip.keyframes)) clip.keyframes = {};
  return clip.keyframes;
}

export function upsertKeyframe(clip, prop, time, value) {
  const at = Math.max(0, round2(time));
  const keyframes = ensureKeyframes(clip);
  const list = Array.isArray(keyframes[prop]) ? keyframes[prop].slice() : [];
  const key = { t: at, v: value, ease: 'linear' };
  const near = list.findIndex((k) => k && Math.abs(k.t - at) < 0.02);
  if (near >= 0) list[near] = key;
  else list.push(key);
  list.sort((a, b) => a.t - b.t);
  keyframes[prop] = list;
  return clip;
}

export function removeKeyframe(clip, prop, time) {
  const keyframes = ensureKeyframes(clip);
  const list = Array.isArray(keyframes[prop]) ? keyframes[prop] : [];
  const kept = list.filter((k) => k && !(Math.abs(k.t - time) < 0.02));
  if (kept.length === 0) delete keyframes[prop];
  else keyframes[prop] = kept;
  return clip;
}

// ---------------------------------------------------------------------------
// Key properties

// The properties the keyframe section can record, and where each one's
// static value lives (the value it has while it has no keyframes).
/** @typedef {{ id: string, label: string, group: ?string, field: string }} KeyProperty */

/** @type {ReadonlyArray<Readonly<KeyProperty>>} */
export const KEY_PROPERTIES = Object.freeze(
  [
    { id: 'opacity', label: 'Opacity', group: 'transform', field: 'opacity' },
    { id: 'scale', label: 'Scale', group: 'transform', field: 'scale' },
    { id: 'x', label: 'Position X', group: 'transform', field: 'x' },
    { id: 'y', label: 'Position Y', group: 'transform', field: 'y' },
    { id: 'rotation', label: 'Rotation', group: 'transform', field: 'rotation' },
    { id: 'volume', label: 'Volume', group: null, field: 'volume' },
    { id: 'exposure', label: 'Exposure', group: 'adjust', field: 'exposure' },
  ].map((p) => Object.freeze(p)),
);

/** Rounds to 4 decimals, the precision of keyed values. */
function round4(v) {
  return Math.round(v * 10000) / 10000;
}

/** The clip's local time at the playhead, held within the clip. */
export function localTimeAt(clip, playhead) {
  return clamp((Number.isFinite(playhead) ? playhead : 0) - clip.start, 0, clipDuration(clip));
}

/** Whether the clip has keyframes for a property. */
export function hasKeys(clip, propId) {
  const list = clip.keyframes && clip.keyframes[propId];
  return Array.isArray(list) && list.length > 0;
}

/**
 * Whether a slider of a key property writes a keyframe at the playhead
 * instead of the static value: always once the property has keyframes (the
 * picture follows the keys, so a static value would not show), and for every
 * key property while auto-keyframe is on.
 */
export const writesKey = (clip, propId, autoKey) => Boolean(autoKey) || hasKeys(clip, propId);

/** Sets the static value of a key property. */
export function setStaticValue(clip, propId, value) {
  const prop = KEY_PROPERTIES.find((p) => p.id === propId);
  if (!prop) return;
  if (prop.group) {
    if (!clip[prop.group] || typeof clip[prop.group] !== 'object') {
      clip[prop.group] = prop.group === 'transform' ? defaultTransform() : defaultAdjust();
    }
    clip[prop.group][prop.field] = value;
  } else {
    clip[prop.field] = value;
  }
}

/** The value a key property has while it has no keyframes. */
export function staticValue(clip, propId) {
  const prop = KEY_PROPERTIES.find((p) => p.id === propId);
  if (!prop) return 0;
  const owner = prop.group ? clip[prop.group] : clip;
  const fresh =
    prop.group === 'transform' ? defaultTransform() : prop.group === 'adjust' ? defaultAdjust() : { volume: 1 };
  const value = owner && owner[prop.field];
  return typeof value === 'number' && Number.isFinite(value) ? value : fresh[prop.field];
}

/** The value a key property shows at the playhead. */
export function shownValue(clip, propId, playhead) {
  const at = typeof playhead === 'number' && Number.isFinite(playhead) ? playhead : 0;
  return keyedValue(clip, propId, staticValue(clip, propId), at);
}

/** Records the value a key property shows at the playhead as a keyframe there. */
export function recordKeyframe(clip, propId, playhead) {
  const current = shownValue(clip, propId, playhead);
  return upsertKeyframe(clip, propId, localTimeAt(clip, playhead), Math.round(current * 1000) / 1000);
}

/** Sets the ease of the keyframe of `prop` at exactly `time`; false when there is none. */
export function setKeyframeEase(clip, prop, time, ease) {
  const list = clip.keyframes && Array.isArray(clip.keyframes[prop]) ? clip.keyframes[prop] : [];
  const key = list.find((k) => Math.abs(k.t - time) < 1e-9);
  if (!key) return false;
  key.ease = ease;
  return true;
}

/**
 * Writes a key property from a slider or the monitor's gizmo: a keyframe at
 * the playhead (held within the clip, its value rounded to the precision of
 * keyed values) when `writesKey` says so, else the static value.
 */
export function writeKeyProperty(clip, propId, value, playhead, autoKey) {
  if (writesKey(clip, propId, autoKey)) {
    upsertKeyframe(clip, propId, localTimeAt(clip, playhead), round4(value));
  } else {
    setStaticValue(clip, propId, value);
  }
}

// Moves every key of every property by `amount` seconds (local time),
// rounded to hundredths and never below 0; emptied lists are dropped.
export function shiftKeyframes(clip, amount) {
  const keyframes = ensureKeyframes(clip);
  for (const prop of Object.keys(keyframes)) {
    const list = keyframes[prop];
    if (!Array.isArray(list) || list.length === 0) {
      delete keyframes[prop];
      continue;
    }
    keyframes[prop] = list.map((k) => ({ ...k, t: Math.max(0, round2(k.t + amount)) }));
  }
  return clip;
}

export function transformAt(clip, time) {
  const tr = clip.transform || defaultTransform();
  return {
    x: keyedValue(clip, 'x', tr.x, time),
    y: keyedValue(clip, 'y', tr.y, time),
    scale: keyedValue(clip, 'scale', tr.scale, time),
    rotation: keyedValue(clip, 'rotation', tr.rotation, time),
    opacity: clamp(keyedValue(clip, 'opacity', tr.opacity, time), 0, 1),
    flipH: tr.flipH,
    flipV: tr.flipV,
  };
}

export function fadeGain(clip, time) {
  const local = time - clip.start;
  const duration = clipDuration(clip);
  let gain = 1;
  if (clip.fadeIn > 0 && local < clip.fadeIn) gain = Math.min(gain, local / clip.fadeIn);
  const tail = duration - local;
  if (clip.fadeOut > 0 && tail < clip.fadeOut) gain = Math.min(gain, Math.max(0, tail / clip.fadeOut));
  return clamp(gain, 0, 1);
}

export function volumeAt(clip, time) {
  return clamp(keyedValue(clip, 'volume', clip.volume, time) * fadeGain(clip, time), 0, 2);
}

export function cssFilterFor(clip, time) {
  const terms = [];
  const css = filterCss(clip.filter);
  if (css) terms.push(css);
  const adj = clip.adjust || defaultAdjust();
  const exposure = keyedValue(clip, 'exposure', adj.exposure, time);
  if (Math.abs(exposure - 1) > 0.001) terms.push(`brightness(${exposure.toFixed(3)})`);
  if (Math.abs(adj.contrast - 1) > 0.001) terms.push(`contrast(${adj.contrast.toFixed(3)})`);
  if (Math.abs(adj.saturation - 1) > 0.001) terms.push(`saturate(${adj.saturation.toFixed(3)})`);
  const temp = adj.temperature;
  if (Math.abs(temp) > 0.001) {
    if (temp > 0) terms.push(`sepia(${(0.4 * temp).toFixed(3)})`);
    else terms.push(`hue-rotate(${(24 * temp).toFixed(1)}deg)`);
  }
  if (Math.abs(adj.tint) > 0.001) terms.push(`hue-rotate(${(30 * adj.tint).toFixed(1)}deg)`);
  if (adj.sharpen > 0.001) terms.push(`contrast(${(1 + 0.18 * adj.sharpen).toFixed(3)})`);
  return terms.length ? terms.join(' ') : 'none';
}

// ---------------------------------------------------------------------------
// Texts

const pad2 = (n) => String(n).padStart(2, '0');

export function formatTimecode(seconds, fps) {
  // A frame's start counted in floating point can fall a hair before it
  // (225 / 25 as 8.999999999999984): the timecode names the frame that
  // starts within a microsecond, which is the frame the monitor shows.
  const total = Number.isFinite(seconds) ? Math.max(0, seconds) + 1e-6 : 0;
  const rate = Number.isFinite(fps) && fps > 0 ? fps : 30;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = Math.floor(total % 60);
  const frames = Math.floor((total - Math.floor(total)) * rate);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(secs)}:${pad2(frames)}`;
}

export function displayDuration(seconds) {
  const total = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  return `${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

// ---------------------------------------------------------------------------
// Timeline edit operations

const EPS = 0.000001;

function findClipIn(project, clipId) {
  for (const track of project.tracks) {
    const index = track.clips.findIndex((c) => c.id === clipId);
    if (index >= 0) return { track, index, clip: track.clips[index] };
  }
  return null;
}

function copyClip(clip) {
  const copy = cloneJSON(clip);
  copy.id = uid('clip');
  return copy;
}

function cutTail(clip, time) {
  clip.out = clip.in + Math.max(0.05, time - clip.start) * rateOf(clip);
}

function moveHead(clip, time) {
  const delta = time - clip.start;
  clip.in = Math.max(0, clip.in + delta * rateOf(clip));
  clip.start = time;
}

export function snapCandidates(project, excludeId) {
  const points = new Set([0]);
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      if (clip.id === excludeId) continue;
      points.add(round2(clip.start));
      points.add(round2(clipEnd(clip)));
    }
  }
  points.add(round2(sequenceDuration(project)));
  return [...points].sort((a, b) => a - b);
}

export function snapTime(time, points, threshold, enabled) {
  if (!enabled) return { time: Math.max(0, time), snapped: null };
  let best = null;
  let bestDist = Infinity;
  for (const p of points) {
    const d = Math.abs(p - time);
    if (d <= threshold && d < bestDist) {
      best = p;
      bestDist = d;
    }
  }
  if (best === null) return { time: Math.max(0, time), snapped: null };
  return { time: best, snapped: best };
}

function resortOwner(owner, clip) {
  if (!owner || typeof owner !== 'object') return;
  if (Array.isArray(owner.clips)) {
    sortClips(owner);
    return;
  }
  if (Array.isArray(owner.tracks)) {
    const track = owner.tracks.find((t) => t.clips.includes(clip));
    if (track) sortClips(track);
  }
}

// Moves one edge of a clip to `time`; the other edge stays put on the
// timeline. Pass the clip's track (or the project) as `owner` to keep the
// track's clips in start order: a start trim can pull a clip's head back
// before a neighbour's start.
export function trimClip(clip, edge, time, minLength = 0.1, owner = null) {
  const rate = rateOf(clip);
  if (edge === 'start') {
    const maxStart = clipEnd(clip) - minLength;
    const earliest = Math.max(0, clip.start - clip.in / rate);
    const newStart = clamp(time, earliest, maxStart);
    const delta = newStart - clip.start;
    if (clip.kind === 'text') clip.in = Math.max(0, clip.in + delta);
    else clip.in = clamp(clip.in + delta * rate, 0, clip.out - minLength);
    clip.start = Math.max(0, newStart);
  } else {
    const newEnd = Math.max(clip.start + minLength, time);
    clip.out = clip.in + (newEnd - clip.start) * rate;
  }
  resortOwner(owner, clip);
  return clip;
}

export function placeClip(track, clip) {
  clip.start = Math.max(0, round2(clip.start));
  const S = clip.start;
  const E = clipEnd(clip);
  const kept = [];
  for (const other of track.clips) {
    if (other.id === clip.id) {
      kept.push(other);
      continue;
    }
    const Os = other.start;
    const Oe = clipEnd(other);
    if (Oe <= S + EPS || Os >= E - EPS) {
      kept.push(other);
    } else if (Os >= S - EPS && Oe <= E + EPS) {
      // covered: removed
    } else if (Os < S && Oe > E) {
      const copy = copyClip(other);
      cutTail(other, S);
      moveHead(copy, E);
      shiftKeyframes(copy, -(E - Os));
      kept.push(other, copy);
    } else if (Os < S) {
      cutTail(other, S);
      kept.push(other);
    } else {
      moveHead(other, E);
      kept.push(other);
    }
  }
  if (!kept.some((c) => c.id === clip.id)) kept.push(clip);
  track.clips.length = 0;
  for (const c of kept) track.clips.push(c);
  sortClips(track);
  return clip;
}

export function moveClipToTrack(project, clipId, targetTrackId, newStart) {
  const found = findClipIn(project, clipId);
  const target = project.tracks.find((t) => t.id === targetTrackId);
  if (!found || !target) return null;
  found.track.clips.splice(found.index, 1);
  found.clip.start = Math.max(0, newStart);
  placeClip(target, found.clip);
  return found.clip;
}

export function splitClip(project, clipId, time) {
  const found = findClipIn(project, clipId);
  if (!found) return null;
  const { track, clip } = found;
  const local = time - clip.start;
  const length = clipDuration(clip);
  // The tiny allowance keeps a cut that lands on the 0.05 s limit through
  // floating-point noise refused as well.
  if (!(local > 0.05 + 1e-9) || !(local < length - 0.05 - 1e-9)) return null;
  const right = copyClip(clip);
  right.start = round2(clip.start + local);
  const cut = clip.in + local * rateOf(clip);
  right.in = cut;
  right.out = clip.out;
  clip.out = cut;
  shiftKeyframes(right, -local);
  track.clips.splice(track.clips.indexOf(clip) + 1, 0, right);
  sortClips(track);
  return right;
}

export function deleteClip(project, clipId) {
  const found = findClipIn(project, clipId);
  if (!found) return null;
  found.track.clips.splice(found.index, 1);
  return found.clip;
}

// Takes `removed` out of its track and pulls every clip that started after
// it back by its length, so the track keeps no hole where it stood.
function removeClosingGap(track, removed) {
  const gap = clipDuration(removed);
  for (const clip of track.clips) {
    if (clip !== removed && clip.start > removed.start) clip.start = Math.max(0, round2(clip.start - gap));
  }
  track.clips.splice(track.clips.indexOf(removed), 1);
  sortClips(track);
}

export function rippleClose(project, trackId, time) {
  const track = project.tracks.find((t) => t.id === trackId);
  if (!track) return;
  const removed = track.clips.find((c) => Math.abs(c.start - time) < 0.35);
  if (!removed) return;
  removeClosingGap(track, removed);
}

/**
 * Deletes the clip with this id and closes its gap on its track. Found by id,
 * so a neighbour that starts close to it is never the one removed.
 */
export function rippleDeleteById(project, clipId) {
  const found = findClipIn(project, clipId);
  if (!found) return null;
  removeClosingGap(found.track, found.clip);
  return found.clip;
}

export function duplicateClip(project, clipId) {
  const found = findClipIn(project, clipId);
  if (!found) return null;
  const copy = copyClip(found.clip);
  copy.start = round2(clipEnd(found.clip));
  placeClip(found.track, copy);
  return copy;
}

/** The clip that puts a medium on the timeline. */
export function clipForMedia(media, start) {
  const duration = Number(media.duration) > 0 ? Number(media.duration) : 5;
  const props = { name: media.name, mediaKey: media.key, ext: extOf(media.name), out: Math.max(0.3, duration) };
  if (start !== undefined) props.start = start;
  return createClip(trackKindFor(media.kind), props);
}

/**
 * Duplicates the clips with these ids. On each track the selected clips are
 * copied as one block placed right after the block's end, keeping their
 * spacing, so a copy never lands on another selected original. Returns the
 * copies in the order of the ids.
 */
export function duplicateClips(project, ids) {
  const byTrack = new Map();
  for (const id of ids) {
    for (const track of project.tracks) {
      const clip = track.clips.find((c) => c.id === id);
      if (!clip) continue;
      if (!byTrack.has(track)) byTrack.set(track, []);
      const list = byTrack.get(track);
      if (!list.includes(clip)) list.push(clip);
      break;
    }
  }
  const copies = new Map();
  for (const [track, clips] of byTrack) {
    const blockStart = Math.min(...clips.map((c) => c.start));
    const blockEnd = Math.max(...clips.map((c) => clipEnd(c)));
    const made = clips.map((clip) => {
      const copy = JSON.parse(JSON.stringify(clip));
      copy.id = uid('clip');
      copy.start = round2(clip.start + (blockEnd - blockStart));
      copies.set(clip.id, copy);
      return copy;
    });
    for (const copy of made) placeClip(track, copy);
  }
  return ids.filter((id) => copies.has(id)).map((id) => copies.get(id));
}

/**
 * Pastes a copy of `clip` at `time` on the track `trackId` (else the first
 * track), without overwriting. A media record from another project comes
 * along, so the pasted clip still finds its file. Returns the copy.
 */
export function pasteClip(project, clip, mediaRecord, trackId, time) {
  const track = project.tracks.find((t) => t.id === trackId) || project.tracks[0];
  if (!track) return null;
  const copy = JSON.parse(JSON.stringify(clip));
  copy.id = uid('clip');
  copy.start = time;
  if (copy.mediaKey && mediaRecord && mediaRecord.key === copy.mediaKey) {
    if (!Array.isArray(project.media)) project.media = [];
    if (!project.media.some((m) => m && m.key === copy.mediaKey)) project.media.push({ ...mediaRecord });
  }
  track.clips = track.clips.filter((c) => c.id !== copy.id);
  track.clips.push(copy);
  sortClips(track);
  return copy;
}

const PRESET_FIELDS = [
  'font',
  'size',
  'weight',
  'color',
  'animation',
  'background',
  'align',
  'maxWidth',
  'letterSpacing',
  'bgColor',
  'bgOpacity',
];

/** A text preset over a text clip: the preset's values where it has them, and its name. */
export function applyTextPreset(clip, preset) {
  for (const field of PRESET_FIELDS) {
    if (preset[field] !== undefined) clip.text[field] = preset[field];
  }
  if (preset.name !== undefined) clip.name = preset.name;
  return clip;
}

/** A track of `kind`, added when the project has none. */
export function ensureTrackOfKind(project, kind) {
  const found = project.tracks.find((t) => t.kind === kind);
  if (found) return found;
  const track = createTrack(kind, `${TRACK_KIND_LABELS[kind] || 'Track'} 1`);
  project.tracks.push(track);
  sortTracks(project);
  return track;
}

// ---------------------------------------------------------------------------
// Repair on load

// Sane ranges for the numbers a loaded file sets. A value beyond them is not
// an intent but damage (1e308, 1e-300): lengths would come out infinite and
// time texts print in exponent form, so it is repaired like a malformed value.
export const FRAME_SIZE_RANGE = Object.freeze({ min: 16, max: 8192 });
export const FPS_RANGE = Object.freeze({ min: 12, max: 240 });
/** The frame rates the editor offers (the top bar's list holds the same). */
export const FRAME_RATES = Object.freeze([24, 25, 30, 50, 60]);
export const SPEED_RANGE = Object.freeze({ min: 0.01, max: 100 });
// Timeline and source times (clip start, in and out points, markers, the
// range) beyond 100,000 s (almost 28 hours) are damage too; the store caps
// the playhead there as well.
export const TIME_LIMIT = 100000;
// Lists and objects a loaded file nests deeper than this are dropped: the
// records themselves nest a few levels only, and data nested thousands deep
// makes every later copy and save overflow the stack.
export const MAX_NESTING = 64;
// What the editor holds. A file beyond any of these is refused when it is
// opened or restored, and stays as it is; an edit that would take the
// project past one is refused by the store (editLimitProblem), so the editor
// never makes a file it would refuse. Measured in the real page
// (bench/README-hostile.md), bigger lists kept it from answering for seconds
// to minutes: media elements for every clip under the playhead, a few
// thousand tracks or tens of thousands of markers a view that takes seconds
// to draw, one long text laid out and drawn by every view, and the history
// copies the whole text at every step.
export const PROJECT_LIMITS = Object.freeze({
  // characters of the project's JSON text (8 MiB)
  text: 8 * 1024 * 1024,
  tracks: 100,
  clips: 5000,
  // clips at one moment of the timeline, all tracks together
  clipsAtOnce: 256,
  keyframes: 10000,
  markers: 5000,
  media: 1000,
  // characters of one title's text (256 Ki)
  titleText: 256 * 1024,
  // characters of one name: the project's, a track's, a clip's, a media file's (1 Mi)
  name: 1024 * 1024,
  // characters of one marker's label (4 Mi)
  label: 4 * 1024 * 1024,
});
// How each bound is named in a refusal: a count's things, or a text's one
// and many.
const LIMIT_WORDS = Object.freeze({
  tracks: 'tracks',
  clips: 'clips',
  clipsAtOnce: 'clips at one moment',
  keyframes: 'keyframes',
  markers: 'markers',
  media: 'media files',
});
const TEXT_WORDS = Object.freeze({
  titleText: ["a title's text", "titles' texts"],
  name: ['a name', 'names'],
  label: ["a marker's label", 'marker labels'],
});
// The order in which the bounds are checked: the cheap counts first, so a
// file with a huge list is refused before anything is sorted.
const LIMIT_ORDER = Object.freeze([
  'tracks',
  'clips',
  'markers',
  'media',
  'keyframes',
  'clipsAtOnce',
  'titleText',
  'name',
  'label',
]);

// The ranges the editor's own controls give a clip's values: the inspector's
// sliders, the monitor's gizmo (positions to ±2 frames, scale 0.05 to 6,
// rotation turned on and on) and the automatic corrections (a loudness gain
// up to 3). A loaded value outside is held to its range: what the editor
// wrote comes back as it was, and a damaged file (a volume of 1e308, a scale
// of -1e308) cannot silence, blow up or hide the picture and sound.
const span = (min, max) => Object.freeze({ min, max });
export const CLIP_RANGES = Object.freeze({
  volume: span(0, 3),
  fadeIn: span(0, 5),
  fadeOut: span(0, 5),
});
export const NESTED_RANGES = Object.freeze({
  transform: Object.freeze({
    x: span(-2, 2),
    y: span(-2, 2),
    scale: span(0.05, 6),
    rotation: span(-3600, 3600),
    opacity: span(0, 1),
  }),
  crop: Object.freeze({ top: span(0, 0.45), right: span(0, 0.45), bottom: span(0, 0.45), left: span(0, 0.45) }),
  adjust: Object.freeze({
    exposure: span(0.2, 2),
    contrast: span(0.4, 2),
    saturation: span(0, 2.5),
    temperature: span(-1, 1),
    tint: span(-1, 1),
    sharpen: span(0, 1),
    vignette: span(0, 1),
  }),
  effect: Object.freeze({ amount: span(EFFECT_PARAMS.amount.min, EFFECT_PARAMS.amount.max) }),
  transition: Object.freeze({ duration: span(TRANSITION_PARAMS.duration.min, TRANSITION_PARAMS.duration.max) }),
  text: Object.freeze({
    size: span(16, 240),
    weight: span(300, 900),
    letterSpacing: span(-5, 40),
    lineHeight: span(0.8, 2.2),
    maxWidth: span(0.2, 1),
    strokeWidth: span(0, 16),
    shadow: span(0, 1),
    bgOpacity: span(0, 1),
  }),
});
// The background's blur as the project inspector's slider gives it.
const BACKGROUND_RANGES = Object.freeze({ blur: span(4, 80) });
// A keyed value is held to the range of the value it keys.
const KEY_RANGES = Object.freeze(
  Object.fromEntries(
    KEY_PROPERTIES.map((p) => [p.id, p.group ? NESTED_RANGES[p.group][p.field] : CLIP_RANGES[p.field]]),
  ),
);

const inRange = (v, range) => Number.isFinite(v) && v >= range.min && v <= range.max;
const holdTo = (v, range) => Math.min(range.max, Math.max(range.min, v));

// Holds each finite number of `record` that `ranges` names to its range.
function holdFields(record, ranges) {
  if (!record) return record;
  for (const key of Object.keys(ranges)) {
    if (Number.isFinite(record[key])) record[key] = holdTo(record[key], ranges[key]);
  }
  return record;
}
const isTime = (v) => Number.isFinite(v) && Math.abs(v) <= TIME_LIMIT;
const isText = (v) => typeof v === 'string' && v !== '';

// `value` itself when no list or object in it lies more than `levels` deep,
// else a copy without the parts that do (the input is never changed). Keys
// are copied as data, so a "__proto__" key stays a plain key.
function withinNesting(value, levels) {
  if (value === null || typeof value !== 'object') return value;
  if (levels <= 0) return undefined;
  if (Array.isArray(value)) {
    let copy = null;
    for (let i = 0; i < value.length; i += 1) {
      const v = value[i];
      const kept = withinNesting(v, levels - 1);
      if (kept !== v && copy === null) copy = value.slice(0, i);
      if (copy !== null && kept !== undefined) copy.push(kept);
    }
    return copy ?? value;
  }
  const keys = Object.keys(value);
  let entries = null;
  for (let i = 0; i < keys.length; i += 1) {
    const v = value[keys[i]];
    const kept = withinNesting(v, levels - 1);
    if (kept !== v && entries === null) entries = keys.slice(0, i).map((k) => [k, value[k]]);
    if (entries !== null && kept !== undefined) entries.push([keys[i], kept]);
  }
  return entries === null ? value : Object.fromEntries(entries);
}

// An id taken from a file: a non-empty text not used before, else a new one.
function takeId(value, used, makeId) {
  const id = isText(value) && !used.has(value) ? value : makeId();
  used.add(id);
  return id;
}

// Lays `upper` over `base` (a fresh defaults object). Known fields keep their
// default when the loaded value is not of the default's type (numbers must be
// finite); unknown fields are carried as they are.
function layTyped(base, upper) {
  if (!isRecord(upper)) return base;
  const out = { ...base, ...upper };
  for (const key of Object.keys(base)) {
    const def = base[key];
    const v = out[key];
    if (typeof def === 'number') {
      if (!Number.isFinite(v)) out[key] = def;
    } else if (typeof v !== typeof def) {
      out[key] = def;
    }
  }
  return out;
}

function validKey(k) {
  return isRecord(k) && isTime(k.t) && Number.isFinite(k.v);
}

// A key whose value lies outside the range of what it keys, as a copy held to it.
function heldKey(k, range) {
  return range && !inRange(k.v, range) ? { ...k, v: holdTo(k.v, range) } : k;
}

// Keyframes must be an object of lists (a list would lose every key added to
// it when written as JSON). Entries without a numeric time and value are
// dropped, and so is a list left empty.
function repairKeyframes(value) {
  if (!isRecord(value)) return {};
  let clean = true;
  for (const prop of Object.keys(value)) {
    const list = value[prop];
    const range = Object.hasOwn(KEY_RANGES, prop) ? KEY_RANGES[prop] : null;
    if (!Array.isArray(list) || list.length === 0 || !list.every((k) => validKey(k) && heldKey(k, range) === k)) {
      clean = false;
      break;
    }
  }
  if (clean) return value;
  const out = {};
  for (const prop of Object.keys(value)) {
    const list = value[prop];
    if (!Array.isArray(list)) continue;
    const range = Object.hasOwn(KEY_RANGES, prop) ? KEY_RANGES[prop] : null;
    const kept = list.filter(validKey).map((k) => heldKey(k, range));
    if (kept.length) out[prop] = kept;
  }
  return out;
}

const CLIP_NUMBERS = ['start', 'in', 'out', 'speed', 'volume', 'fadeIn', 'fadeOut'];
const CLIP_TIMES = ['start', 'in', 'out'];

function repairClip(entry, usedIds) {
  const kind = entry.kind === 'text' || entry.kind === 'audio' ? entry.kind : 'video';
  const fresh = createClip(kind);
  const clip = { ...fresh, ...entry };
  clip.kind = kind;
  // A clip needs an id of its own: every edit and the selection find clips by id.
  clip.id = takeId(entry.id, usedIds, () => fresh.id);
  if (typeof clip.name !== 'string') clip.name = fresh.name;
  clip.transform = layTyped(fresh.transform, entry.transform);
  clip.crop = layTyped(fresh.crop, entry.crop);
  clip.adjust = layTyped(fresh.adjust, entry.adjust);
  clip.effect = layTyped(fresh.effect, entry.effect);
  clip.transition = layTyped(fresh.transition, entry.transition);
  clip.keyframes = repairKeyframes(entry.keyframes);
  clip.text = kind === 'text' ? layTyped(fresh.text, entry.text) : null;
  for (const group of Object.keys(NESTED_RANGES)) holdFields(clip[group], NESTED_RANGES[group]);
  for (const key of CLIP_NUMBERS) {
    if (!Number.isFinite(clip[key])) clip[key] = fresh[key];
  }
  holdFields(clip, CLIP_RANGES);
  for (const key of CLIP_TIMES) {
    if (!isTime(clip[key])) clip[key] = fresh[key];
  }
  if (!inRange(clip.speed, SPEED_RANGE)) clip.speed = 1;
  // Source times before the file's start are none the editor makes.
  if (clip.in < 0) clip.in = 0;
  if (!(clip.out > clip.in)) clip.out = clip.in + 1;
  if (clip.start < 0) clip.start = 0;
  // A clip lasts no longer on the timeline than the timeline reaches: a slow
  // speed over a long source would span millions of seconds.
  if ((clip.out - clip.in) / clip.speed > TIME_LIMIT) clip.out = clip.in + TIME_LIMIT * clip.speed;
  return clip;
}

const count = (n) => n.toLocaleString('en-US');
const mib = (n) => `${Math.ceil((n / (1024 * 1024)) * 10) / 10} MiB`;

// What a project holds of one bound: "71 clips at one moment", "a title's
// text of 300,000 characters".
function heldText(limit, n) {
  if (Object.hasOwn(TEXT_WORDS, limit)) return `${TEXT_WORDS[limit][0]} of ${count(n)} characters`;
  return `${count(n)} ${LIMIT_WORDS[limit]}`;
}

// The bound itself: "at most 64", "titles' texts of at most 65,536 characters".
function boundText(limit) {
  const most = `at most ${count(PROJECT_LIMITS[limit])}`;
  return Object.hasOwn(TEXT_WORDS, limit) ? `${TEXT_WORDS[limit][1]} of ${most} characters` : most;
}

const tooMany = (limit, n) =>
  `the project holds ${heldText(limit, n)}; the editor opens ${Object.hasOwn(TEXT_WORDS, limit) ? '' : 'projects of '}${boundText(limit)}`;

/** Why a project's JSON text is too large for the editor, or null. */
export function projectTextProblem(text) {
  if (typeof text !== 'string' || text.length <= PROJECT_LIMITS.text) return null;
  return `the project is ${mib(text.length)} of text; the editor opens projects of at most ${mib(PROJECT_LIMITS.text)}`;
}

// The timeline span a clip entry of a file will have once repaired (the
// repair's defaults and bounds, without building the clip); a repaired
// clip's span is its own (a title ignores its speed).
function loadedSpan(c) {
  const start = isTime(c.start) ? Math.max(0, c.start) : 0;
  const from = isTime(c.in) ? Math.max(0, c.in) : 0;
  let to = isTime(c.out) ? c.out : c.kind === 'text' ? 4 : 5;
  if (!(to > from)) to = from + 1;
  const speed = c.kind !== 'text' && inRange(c.speed, SPEED_RANGE) ? c.speed : 1;
  return [start, start + Math.max(0.05, Math.min(TIME_LIMIT, (to - from) / speed))];
}

// The most clips any one moment of the timeline holds.
function mostAtOnce(spans) {
  const edges = [];
  for (const [from, to] of spans) edges.push([from, 1], [to, -1]);
  // An end before a start at the same time: clips that only touch do not overlap.
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of edges) {
    now += step;
    most = Math.max(most, now);
  }
  return most;
}

const textLength = (v) => (typeof v === 'string' ? v.length : 0);

// The longest name and title text of a clip entry into `m`, and its keys.
function measureClip(m, c) {
  m.name = Math.max(m.name, textLength(c.name));
  if (c.kind === 'text' && isRecord(c.text)) m.titleText = Math.max(m.titleText, textLength(c.text.content));
  if (!isRecord(c.keyframes)) return;
  for (const prop of Object.keys(c.keyframes)) {
    if (Array.isArray(c.keyframes[prop])) m.keyframes += c.keyframes[prop].length;
  }
}

/**
 * What a project holds, counted as PROJECT_LIMITS counts it (all but its
 * text): a file's parsed value as the file holds it, without repairing it,
 * or the live project. When the clips are more than the limit, the clips at
 * one moment are not sorted out: they count as many as the clips.
 */
export function projectMeasures(value) {
  const m = {
    tracks: 0,
    clips: 0,
    markers: 0,
    media: 0,
    keyframes: 0,
    clipsAtOnce: 0,
    titleText: 0,
    name: 0,
    label: 0,
  };
  if (!isRecord(value)) return m;
  const tracks = Array.isArray(value.tracks) ? value.tracks : [];
  const markers = Array.isArray(value.markers) ? value.markers : [];
  const media = Array.isArray(value.media) ? value.media : [];
  m.tracks = tracks.length;
  m.markers = markers.length;
  m.media = media.length;
  m.name = textLength(value.name);
  const spans = [];
  for (const t of tracks) {
    if (!isRecord(t)) continue;
    m.name = Math.max(m.name, textLength(t.name));
    if (!Array.isArray(t.clips)) continue;
    m.clips += t.clips.length;
    for (const c of t.clips) {
      if (!isRecord(c)) continue;
      spans.push(loadedSpan(c));
      measureClip(m, c);
    }
  }
  for (const x of media) if (isRecord(x)) m.name = Math.max(m.name, textLength(x.name));
  for (const x of markers) if (isRecord(x)) m.label = Math.max(m.label, textLength(x.label));
  m.clipsAtOnce = m.clips > PROJECT_LIMITS.clips ? m.clips : mostAtOnce(spans);
  return m;
}

/**
 * Why a parsed project is more than the editor holds (PROJECT_LIMITS), or
 * null. It counts the lists as the file holds them, without repairing them,
 * so a huge file is refused in a few milliseconds.
 */
export function projectSizeProblem(value) {
  if (!isRecord(value)) return null;
  const m = projectMeasures(value);
  const limit = LIMIT_ORDER.find((key) => m[key] > PROJECT_LIMITS[key]);
  return limit ? tooMany(limit, m[limit]) : null;
}

/**
 * Why an edit may not be made, or null: `after` (projectMeasures of the
 * project the edit left, with `text`, the length of its JSON text) past a
 * bound of PROJECT_LIMITS where `before` (the same of the project before the
 * edit) was not as far past it. An edit never makes more of what the
 * editor would refuse to open, and never stops the user from reducing it.
 */
export function editLimitProblem(before, after) {
  const grown = (key) => after[key] > PROJECT_LIMITS[key] && !(before && before[key] >= after[key]);
  const limit = LIMIT_ORDER.find(grown);
  if (limit)
    return `Not done: this edit would make ${heldText(limit, after[limit])}; the editor holds ${boundText(limit)}`;
  if (Number.isFinite(after.text) && grown('text')) {
    return `Not done: this edit would make the project ${mib(after.text)} of text; the editor holds at most ${mib(PROJECT_LIMITS.text)}`;
  }
  return null;
}

function truthy(v) {
  return !(v === undefined || v === null || v === false || v === 0 || v === '' || Number.isNaN(v));
}

export function normalizeProject(input) {
  const fresh = createProject();
  if (input === null || typeof input !== 'object') return fresh;
  const src = Array.isArray(input) ? {} : withinNesting(input, MAX_NESTING);

  const project = { ...fresh, ...src };
  project.version = PROJECT_VERSION;
  project.background = layTyped(fresh.background, src.background);
  holdFields(project.background, BACKGROUND_RANGES);
  // The editor writes these times as numbers; a file's 1e999 reads as Infinity.
  for (const key of ['createdAt', 'updatedAt']) {
    if (!Number.isFinite(project[key])) project[key] = fresh[key];
  }
  if (typeof project.name !== 'string') project.name = fresh.name;
  // Media keys name library files and index the media map: text only.
  project.media = Array.isArray(src.media) ? src.media.filter((m) => m != null && isText(m.key)) : [];
  project.tracks = [];

  project.width = inRange(src.width, FRAME_SIZE_RANGE) ? src.width : 1920;
  project.height = inRange(src.height, FRAME_SIZE_RANGE) ? src.height : 1080;
  project.fps = inRange(src.fps, FPS_RANGE) ? src.fps : 30;

  const usedIds = new Set();
  const usedTrackIds = new Set();
  const tracks = Array.isArray(src.tracks) ? src.tracks : [];
  for (const entry of tracks) {
    if (entry == null || !Object.hasOwn(TRACK_PRIORITY, entry.kind)) continue;
    const track = createTrack(entry.kind, typeof entry.name === 'string' ? entry.name : null);
    // Tracks are found by id (moves between tracks, the selection): one each.
    track.id = takeId(entry.id, usedTrackIds, () => track.id);
    track.muted = truthy(entry.muted);
    track.locked = truthy(entry.locked);
    track.hidden = truthy(entry.hidden);
    const clips = Array.isArray(entry.clips) ? entry.clips : [];
    for (const c of clips) {
      if (c === null || typeof c !== 'object') continue;
      track.clips.push(repairClip(Array.isArray(c) ? {} : c, usedIds));
    }
    sortClips(track);
    project.tracks.push(track);
  }
  if (project.tracks.length === 0) project.tracks = fresh.tracks;

  const range = isRecord(src.range) ? src.range : {};
  project.range = {
    in: isTime(range.in) ? Math.max(0, range.in) : null,
    out: isTime(range.out) ? Math.max(0, range.out) : null,
  };

  const markers = [];
  const usedMarkerIds = new Set();
  if (Array.isArray(src.markers)) {
    for (const m of src.markers) {
      if (m == null || !isTime(m.time)) continue;
      markers.push({
        id: takeId(m.id, usedMarkerIds, () => uid('mark')),
        time: Math.max(0, m.time),
        label: isText(m.label) ? m.label : 'Marker',
        color: isText(m.color) ? m.color : MARKER_COLOR,
      });
    }
    markers.sort((a, b) => a.time - b.time);
  }
  project.markers = markers;

  sortTracks(project);
  return project;
}
