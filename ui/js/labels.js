// @ts-check
// Short labels for timeline badges and library cards, and the texts of
// the marker analyses' notices.

import { EFFECTS } from './looks.js';

export const EFFECT_CODES = Object.freeze(
  Object.fromEntries(EFFECTS.filter((f) => f.badge).map((f) => [f.id, f.badge])),
);

// The three-letter badge of a clip's effect; an empty text when there is none.
export function effectAmountLabel(effect) {
  if (!effect || effect.id === undefined || effect.id === null || effect.id === 'none') return '';
  return Object.hasOwn(EFFECT_CODES, effect.id) ? EFFECT_CODES[effect.id] : 'FX';
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function bytesLabel(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 || unit === 0 ? value.toFixed(0) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

/**
 * The text of a failure, as messages quote it: an error's message, else the
 * rejected value itself (the host rejects with a plain text).
 */
export function failureText(err) {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
  return String(err);
}

/**
 * The notice of a marker operation ("silences", "beats", "scenes" or
 * "clear") that found or removed `count` markers: [text, kind].
 * @param {string} operation
 * @param {unknown} count
 * @returns {[string, string]}
 */
export function markerToast(operation, count) {
  const n = typeof count === 'number' && Number.isFinite(count) ? count : 0;
  /** @type {Record<string, [string, string]>} */
  const table = {
    silences: [`${n} silence markers`, 'No long silences found'],
    beats: [`${n} beat markers`, 'No clear beats found'],
    scenes: [`${n} scene markers`, 'No scene changes found'],
  };
  if (operation === 'clear') return n > 0 ? [`Removed ${n} markers`, 'info'] : ['No markers to clear', 'info'];
  const [some, none] = table[operation];
  return n > 0 ? [some, 'success'] : [none, 'info'];
}

// Characters that change how the text around them reads without being seen:
// controls (C0, C1, DEL), format characters (the direction overrides,
// embeddings and isolates, marks, zero-width spaces, the byte-order mark,
// tags) and the line and paragraph separators. A file named "\u202Egnp.wav"
// shows as "wav.png". The two joiners are left: they only join or part the
// glyphs on either side (emoji sequences, Persian and Indic scripts).
const HIDDEN_CHARACTERS = /(?![\u200C\u200D])[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

/**
 * A name as the page shows it: each character of HIDDEN_CHARACTERS written
 * out as its code point ("[U+202E]"), so that a name reads as it is stored.
 * Only for display; the stored name keeps every character.
 */
export function displayName(name) {
  const text = name === undefined || name === null ? '' : String(name);
  return text.replace(HIDDEN_CHARACTERS, (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);
}
