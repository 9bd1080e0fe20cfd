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

// ---- transitions --------------------------------------------------------

export function smoothstep(progress) {
  const p = clamp(Number(progress) || 0, 0, 1);
  return p * p * (3 - 2 * p);
}

function blurText(px, decimals) {
  return `blur(${px.toFixed(decimals)}px)`;
}

// How the two clips of a transition are painted at `progress` in a W × H
// frame. `outgoing`/`incoming` are paint options, or null when that clip is
// not painted; `dip` is a full-frame fill painted after the clip.
export function transitionPlan(type, progress, W, H) {
  const p = clamp(Number(progress) || 0, 0, 1);
  const e = smoothstep(p);
  switch (type) {
    case 'dipblack':
    case 'dipwhite':
      return {
        p,
        e,
        outgoing: p < 0.5 ? {} : null,
        incoming: p < 0.5 ? null : {},
        dip: { color: type === 'dipblack' ? '#000000' : '#ffffff', alpha: 1 - Math.abs(p - 0.5) * 2 },
      };
    case 'slideleft':
      return { p, e, outgoing: { dx: -W * e }, incoming: { dx: W * (1 - e) }, dip: null };
    case 'slideright':
      return { p, e, outgoing: { dx: W * e }, incoming: { dx: -W * (1 - e) }, dip: null };
    case 'slideup':
      return { p, e, outgoing: { dy: -H * e }, incoming: { dy: H * (1 - e) }, dip: null };
    case 'zoomin':
      return { p, e, outgoing: { scaleMul: 1 + 0.3 * e }, incoming: { alpha: e, scaleMul: 0.7 + 0.3 * e }, dip: null };
    case 'zoomout':
      return {
        p,
        e,
        outgoing: { alpha: 1 - e, scaleMul: 1 + 0.25 * e },
        incoming: { scaleMul: 1.3 - 0.3 * e },
        dip: null,
      };
    case 'blur':
      return {
        p,
        e,
        outgoing: { alpha: 1 - e, extraFilter: blurText(22 * e, 1) },
        incoming: { alpha: e, extraFilter: blurText(22 * (1 - e), 1) },
        dip: null,
      };
    case 'wipe':
      return { p, e, outgoing: {}, incoming: { wipe: e }, dip: null };
    case 'spin':
      return {
        p,
        e,
        outgoing: { alpha: 1 - e, rotExtra: 25 * e, scaleMul: 1 + 0.1 * e },
        incoming: { alpha: e, rotExtra: -45 * (1 - e), scaleMul: 0.6 + 0.4 * e },
        dip: null,
      };
    default:
      return { p, e, outgoing: { alpha: 1 - e }, incoming: { alpha: e }, dip: null };
  }
}

// ---- effects ------------------------------------------------------------

// The clip's effect id and amount: no effect counts as "none" at 0.5, a
// missing amount as 0.5; 0 stays 0.
export function effectOf(clip) {
  const effect = clip && clip.effect;
  if (!effect || typeof effect !== 'object') return { id: 'none', amount: 0.5 };
  const id = typeof effect.id === 'string' && effect.id ? effect.id : 'none';
  const raw = Number(effect.amount);
  const amount = effect.amount == null || !Number.isFinite(raw) ? 0.5 : raw;
  return { id, amount };
}

// Motion and filter stage of an effect at evaluation time `e` (seconds).
export function motionOf(id, amount, e) {
  const out = { dx: 0, dy: 0, scaleMul: 1, filter: '' };
  if (id === 'shake') {
    out.dx = Math.sin(41.3 * e) * 26 * amount;
    out.dy = Math.cos(37.7 * e) * 26 * amount;
  } else if (id === 'pulse') {
    out.scaleMul = 1 + Math.sin(5.2 * e) * 0.07 * amount;
  } else if (id === 'blur') {
    out.filter = blurText(8 * amount, 2);
  }
  return out;
}

export function glowFilter(amount) {
  return `${blurText(6 + 18 * amount, 1)} brightness(1.25)`;
}

export function chromaShift(amount) {
  return 2 + 10 * amount;
}

export function pixelBlock(amount) {
  return Math.max(3, Math.round(6 + 26 * amount));
}

// The size of the pixelate buffer for a W × H frame and block size n.
export function pixelBufferSize(W, H, n) {
  return { width: Math.max(2, Math.round(W / n)), height: Math.max(2, Math.round(H / n)) };
}

// Global alpha of each whole-frame overlay at clip alpha `a` and amount A.
export function overlayAlphas(id, amount, a) {
  switch (id) {
    case 'grain':
      return { fill: a * (0.12 + 0.5 * amount) };
    case 'scanlines':
      return { fill: a * (0.12 + 0.35 * amount) };
    case 'vignette':
      return { fill: a, edge: 0.35 + 0.5 * amount };
    case 'vhs':
      return { fill: a * 0.35, band: a * (0.05 + 0.12 * amount) };
    case 'leak':
      return { fill: a, start: 0.1 + 0.35 * amount, end: 0.06 + 0.2 * amount };
    default:
      return null;
  }
}

// Top edge of the VHS band at overlay time t in a frame H high.
export function vhsBandTop(t, H) {
  const top = (t * 90) % H;
  return top < 0 ? top + H : top;
}

// The colour filter text of a clip: its own filter (left out in compare
// mode) followed by an extra filter; "none" when both are empty.
export function filterText(own, extra) {
  const parts = [];
  if (own && own !== 'none') parts.push(own);
  if (extra) parts.push(extra);
  return parts.length ? parts.join(' ') : 'none';
}
