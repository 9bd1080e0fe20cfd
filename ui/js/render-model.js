// @ts-check
// Pure pieces of the monitor's picture: text entry animations, line wrapping
// and reveals, and the parameters of transitions and effects. Nothing here
// touches the page; the engine does the drawing.

import { clamp, easeOut } from './model.js';

/**
 * @typedef {{ mode: 'none' | 'chars' | 'words', progress: number, alpha: number, dx: number, dy: number,
 *   scale: number }} TextAnimationState
 */

/** @type {Readonly<TextAnimationState>} */
const NEUTRAL_STATE = Object.freeze({ mode: 'none', progress: 1, alpha: 1, dx: 0, dy: 0, scale: 1 });

function easeOutBack(p) {
  const c1 = 1.70158;
  const c3 = c1 + 1;
  const q = p - 1;
  return 1 + c3 * q * q * q + c1 * q * q;
}

// The entry animation of a text clip at `local` seconds into a clip lasting
// `duration` seconds.
export function textAnimationState(animation, local, duration) {
  const dur = Number(duration) || 0;
  const t = Number(local) || 0;
  const intro = Math.min(0.9, Math.max(0.25, 0.35 * dur));
  const p = clamp(t / intro, 0, 1);
  /** @type {TextAnimationState} */
  const state = { ...NEUTRAL_STATE };
  switch (animation) {
    case 'fade':
      state.alpha = easeOut(p);
      state.dy = 18 * (1 - easeOut(p));
      break;
    case 'pop':
      state.alpha = Math.min(1, 2.2 * p);
      state.scale = 0.78 + 0.22 * easeOutBack(p);
      break;
    case 'slideup':
      state.alpha = Math.min(1, 1.6 * p);
      state.dy = 90 * (1 - easeOut(p));
      break;
    case 'slidedown':
      state.alpha = Math.min(1, 1.6 * p);
      state.dy = -90 * (1 - easeOut(p));
      break;
    case 'scale':
      state.alpha = Math.min(1, 1.4 * p);
      state.scale = 0.35 + 0.65 * easeOut(p);
      break;
    case 'typewriter': {
      const span = Math.max(0.2, Math.min(0.6 * dur, 2.4));
      state.mode = 'chars';
      state.progress = clamp(t / span, 0.0001, 1);
      break;
    }
    case 'word': {
      const span = Math.max(0.2, Math.min(0.7 * dur, 2.8));
      state.mode = 'words';
      state.progress = clamp(t / span, 0.0001, 1);
      break;
    }
    default:
      break;
  }
  return state;
}

// Greedy word wrap of `content` at `maxWidth`, measured with the context's
// current font. A word wider than the width keeps a line of its own.
export function layoutText(ctx, content, maxWidth) {
  const text = content == null ? '' : String(content);
  const lines = [];
  for (const paragraph of text.split('\n')) {
    if (paragraph.trim() === '') {
      lines.push('');
      continue;
    }
    const words = paragraph.split(/\s+/).filter(Boolean);
    let line = '';
    for (const word of words) {
      const candidate = line ? `${line} ${word}` : word;
      if (line && ctx.measureText(candidate).width > maxWidth) {
        lines.push(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    if (line) lines.push(line);
  }
  return lines.length ? lines : [''];
}

/**
 * Laid-out texts, each kept under what decides its lines: the context's font
 * (with its weight and size), its letter spacing, the wrap width and the
 * text. A title is laid out once per change, not at every frame it is drawn
 * in: a long one took seconds a frame. When more than `limit` are kept the
 * oldest goes. `lines(ctx, content, maxWidth)` answers `{ lines, widths }`
 * (frozen) as layoutText and the context measure them; `clear()` forgets
 * them all (a font that finished loading measures anew).
 */
export function createTextLayouts(limit = 64) {
  const kept = new Map();
  function lines(ctx, content, maxWidth) {
    const text = content == null ? '' : String(content);
    const spacing = 'letterSpacing' in ctx ? ctx.letterSpacing : '';
    const key = `${ctx.font}\n${spacing}\n${maxWidth}\n${text}`;
    const hit = kept.get(key);
    if (hit) return hit;
    const laid = layoutText(ctx, text, maxWidth);
    const made = Object.freeze({
      lines: Object.freeze(laid),
      widths: Object.freeze(laid.map((line) => ctx.measureText(line).width)),
    });
    kept.set(key, made);
    if (kept.size > limit) kept.delete(kept.keys().next().value);
    return made;
  }
  return { lines, clear: () => kept.clear() };
}

/**
 * The first and last of `count` lines that reach a canvas `width` x `height`
 * pixels: the lines stand `lineHeight` apart, centred in a block `blockHeight`
 * high centred on 0, and `inverse` (a DOMMatrix's a to f) takes the canvas's
 * pixels back to the lines'. `margin` widens each line for its stroke and
 * shadow. [0, -1] when none does; every line when the matrix gives no
 * number (a title squeezed flat).
 */
export function linesInView(inverse, width, height, { count, blockHeight, lineHeight, margin }) {
  let top = Infinity;
  let bottom = -Infinity;
  for (const [x, y] of [
    [0, 0],
    [width, 0],
    [0, height],
    [width, height],
  ]) {
    const local = inverse.b * x + inverse.d * y + inverse.f;
    top = Math.min(top, local);
    bottom = Math.max(bottom, local);
  }
  if (!Number.isFinite(top) || !Number.isFinite(bottom) || !(lineHeight > 0)) return [0, count - 1];
  const index = (y) => (y + blockHeight / 2) / lineHeight - 0.5;
  return [Math.max(0, Math.floor(index(top - margin))), Math.min(count - 1, Math.ceil(index(bottom + margin)))];
}

/**
 * Where a laid-out text block stands in the clip's own pixels (origin at the
 * clip's anchor, before its transform), from the measured widths of its
 * lines. The painter draws from this and the monitor gizmo frames it, so the
 * box around a title is the title as drawn:
 *   - lines stand centred on the anchor, or, aligned left or right, from the
 *     edge of the wrap box (`wrap` wide, centred on the anchor); a line wider
 *     than the wrap width is squeezed to it;
 *   - `anchorX` is where each line is drawn from, `lineHeight` the step
 *     between line centres and `height` all lines together;
 *   - `backing` is the "box" background (padded around the widest line),
 *     or null;
 *   - `bounds` encloses the lines and the backing.
 * `size` is the font size and `scale` the frame's size against 1920 pixels,
 * both in frame pixels.
 */
export function textBlock({ widths, size, wrap, align, lineHeight, scale = 1, background, padX, padY, radius }) {
  const f = size;
  const m = wrap;
  const L = f * (Number(lineHeight) || 1.15);
  const B = widths.length * L;
  let widest = 0;
  for (const w of widths) widest = Math.max(widest, w);
  const anchorX = align === 'left' ? -m / 2 : align === 'right' ? m / 2 : 0;
  // The lines' extent: an empty text still gets a box a character wide.
  const inkW = Math.min(m, Math.max(f, widest));
  const inkH = Math.max(B, 0.6 * f);
  const inkLeft = align === 'left' ? anchorX : align === 'right' ? anchorX - inkW : -inkW / 2;
  let left = inkLeft;
  let right = inkLeft + inkW;
  let top = -inkH / 2;
  let bottom = inkH / 2;
  let backing = null;
  if (background === 'box') {
    const boxWidest = Math.max(0.6 * f, widest);
    const px = (Number(padX) || 40) * scale;
    const py = (Number(padY) || 24) * scale;
    const bw = boxWidest + 2 * px;
    const bh = B + 2 * py;
    const bl = align === 'left' ? anchorX - px : align === 'right' ? anchorX - boxWidest - px : -boxWidest / 2 - px;
    backing = {
      left: bl,
      top: -bh / 2,
      width: bw,
      height: bh,
      radius: Math.min((Number(radius) || 16) * scale, bh / 2, bw / 2),
    };
    left = Math.min(left, bl);
    right = Math.max(right, bl + bw);
    top = Math.min(top, -bh / 2);
    bottom = Math.max(bottom, bh / 2);
  }
  return {
    anchorX,
    lineHeight: L,
    height: B,
    backing,
    bounds: { left, top, width: right - left, height: bottom - top },
  };
}

function wordsOf(line) {
  return line.split(' ').filter(Boolean);
}

// The visible part of laid-out lines during a character or word reveal.
export function revealLines(lines, progress, mode) {
  const p = clamp(Number(progress) || 0, 0, 1);
  if (mode === 'chars') {
    const total = lines.reduce((sum, line) => sum + line.length, 0);
    let budget = Math.floor(total * p);
    return lines.map((line) => {
      const shown = budget <= 0 ? '' : line.slice(0, budget);
      budget -= line.length;
      return shown;
    });
  }
  if (mode === 'words') {
    const split = lines.map(wordsOf);
    const total = split.reduce((sum, words) => sum + words.length, 0);
    let budget = Math.floor(total * p);
    return split.map((words) => {
      const shown = budget <= 0 ? '' : words.slice(0, budget).join(' ');
      budget -= words.length;
      return shown;
    });
  }
  return lines.slice();
}

// The colour filter text of a clip: its own filter (left out in compare
// mode) followed by an extra filter; "none" when both are empty.
export function filterText(own, extra) {
  const parts = [];
  if (own && own !== 'none') parts.push(own);
  if (extra) parts.push(extra);
  return parts.length ? parts.join(' ') : 'none';
}
