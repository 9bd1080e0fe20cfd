// @ts-check
// The looks a clip can take: transitions, effects and filters. Each is
// defined here once (id, label, badge, parameters, how it paints, which
// preview its library card shows); the catalogue, the badges, the library
// cards, the inspector's fields, the document repair and the compositor all
// read these definitions.
//
// No page, no store: painting functions draw only on the canvas context and
// through the painter they are handed, so the document layer can import the
// data without a DOM.

function freezeAll(list) {
  for (const entry of list) Object.freeze(entry);
  return Object.freeze(list);
}

function clamp01(value) {
  return Math.min(1, Math.max(0, value));
}

function blurText(px, decimals) {
  return `blur(${px.toFixed(decimals)}px)`;
}

export function smoothstep(progress) {
  const p = clamp01(Number(progress) || 0);
  return p * p * (3 - 2 * p);
}

// ---------------------------------------------------------------------------
// Parameters

/**
 * @typedef {{ label: string, min: number, max: number, step: number, fallback: number, card: number }} LookParam
 * `fallback` is what a clip without the value counts as (and what a new clip
 * gets); `card` is what a library card gives a clip that has none yet.
 */

/** The length of a transition into a clip, in seconds. */
export const TRANSITION_PARAMS = Object.freeze({
  duration: Object.freeze({ label: 'Transition length', min: 0.1, max: 2.5, step: 0.05, fallback: 0.5, card: 0.6 }),
});

/** The strength of an effect, 0 to 1. */
export const EFFECT_PARAMS = Object.freeze({
  amount: Object.freeze({ label: 'Effect amount', min: 0, max: 1, step: 0.01, fallback: 0.5, card: 0.6 }),
});

// ---------------------------------------------------------------------------
// Transitions
//
// `plan(p, e, W, H)` says how the two clips of a transition are painted at
// progress p (e its smoothed value) in a W × H frame: `outgoing`/`incoming`
// are paint options, or null when that clip is not painted; `dip` is a
// full-frame fill painted after the clips.

/**
 * @typedef {{ alpha?: number, dx?: number, dy?: number, scaleMul?: number, rotExtra?: number,
 *   extraFilter?: string, wipe?: number }} PaintOptions
 * @typedef {{ outgoing: PaintOptions | null, incoming: PaintOptions | null,
 *   dip: { color: string, alpha: number } | null }} TransitionStage
 * @typedef {(p: number, e: number, W: number, H: number) => TransitionStage} TransitionPlanFn
 */

/** @type {TransitionPlanFn} */
const fade = (p, e) => ({ outgoing: { alpha: 1 - e }, incoming: { alpha: e }, dip: null });
/** @returns {TransitionPlanFn} */
const dipTo = (color) => (p) => ({
  outgoing: p < 0.5 ? {} : null,
  incoming: p < 0.5 ? null : {},
  dip: { color, alpha: 1 - Math.abs(p - 0.5) * 2 },
});

/**
 * @param {string} id
 * @param {string} label
 * @param {TransitionPlanFn} [plan]
 */
const transition = (id, label, plan = fade) => ({
  id,
  label,
  preview: id === 'none' ? '' : `tr-${id}`,
  params: TRANSITION_PARAMS,
  plan,
});

export const TRANSITIONS = freezeAll([
  transition('none', 'None'),
  transition('crossfade', 'Cross Dissolve'),
  transition('dipblack', 'Dip to Black', dipTo('#000000')),
  transition('dipwhite', 'Dip to White', dipTo('#ffffff')),
  transition('slideleft', 'Slide Left', (p, e, W) => ({
    outgoing: { dx: -W * e },
    incoming: { dx: W * (1 - e) },
    dip: null,
  })),
  transition('slideright', 'Slide Right', (p, e, W) => ({
    outgoing: { dx: W * e },
    incoming: { dx: -W * (1 - e) },
    dip: null,
  })),
  transition('slideup', 'Slide Up', (p, e, W, H) => ({
    outgoing: { dy: -H * e },
    incoming: { dy: H * (1 - e) },
    dip: null,
  })),
  transition('zoomin', 'Zoom In', (p, e) => ({
    outgoing: { scaleMul: 1 + 0.3 * e },
    incoming: { alpha: e, scaleMul: 0.7 + 0.3 * e },
    dip: null,
  })),
  transition('zoomout', 'Zoom Out', (p, e) => ({
    outgoing: { alpha: 1 - e, scaleMul: 1 + 0.25 * e },
    incoming: { scaleMul: 1.3 - 0.3 * e },
    dip: null,
  })),
  transition('blur', 'Blur Dissolve', (p, e) => ({
    outgoing: { alpha: 1 - e, extraFilter: blurText(22 * e, 1) },
    incoming: { alpha: e, extraFilter: blurText(22 * (1 - e), 1) },
    dip: null,
  })),
  transition('wipe', 'Wipe', (p, e) => ({ outgoing: {}, incoming: { wipe: e }, dip: null })),
  transition('spin', 'Spin', (p, e) => ({
    outgoing: { alpha: 1 - e, rotExtra: 25 * e, scaleMul: 1 + 0.1 * e },
    incoming: { alpha: e, rotExtra: -45 * (1 - e), scaleMul: 0.6 + 0.4 * e },
    dip: null,
  })),
]);

const TRANSITION_BY_ID = new Map(TRANSITIONS.map((t) => [t.id, t]));

// How the two clips of a transition of `type` are painted at `progress` in a
// W × H frame. An unknown type cross-fades.
export function transitionPlan(type, progress, W, H) {
  const p = clamp01(Number(progress) || 0);
  const e = smoothstep(p);
  const look = TRANSITION_BY_ID.get(type);
  return { p, e, ...(look ? look.plan : fade)(p, e, W, H) };
}

// ---------------------------------------------------------------------------
// Effects
//
// An effect may move the clip (`motion`), paint its picture its own way
// (`paint`, handed a painter: the target context, the frame size, `base(ctx)`
// which paints the clip's plain picture, `step(ctx, fn)` which runs fn between
// a save and a restore, and `pixel`, the frame's small buffer) and lay a
// whole-frame overlay over it (`overlay`: the alphas at clip alpha a, and
// `paintOverlay`, which fills the frame with them).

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

// Top edge of the VHS band at overlay time t in a frame H high.
export function vhsBandTop(t, H) {
  const top = (t * 90) % H;
  return top < 0 ? top + H : top;
}

function paintMirror(painter) {
  const { target, W, H, base, step } = painter;
  step(target, () => {
    target.beginPath();
    target.rect(-W / 2, -H / 2, W / 2, H);
    target.clip();
    base(target);
  });
  step(target, () => {
    target.scale(-1, 1);
    target.beginPath();
    target.rect(-W / 2, -H / 2, W / 2, H);
    target.clip();
    base(target);
  });
}

function paintGlow(painter, amount, a) {
  const { target, base, step } = painter;
  base(target);
  step(target, () => {
    target.globalCompositeOperation = 'screen';
    target.filter = glowFilter(amount);
    target.globalAlpha = a * (0.5 + 0.4 * amount);
    base(target);
  });
}

function paintChroma(painter, amount, a) {
  const { target, base, step } = painter;
  base(target);
  const s = chromaShift(amount);
  step(target, () => {
    target.globalCompositeOperation = 'screen';
    target.globalAlpha = a * 0.45;
    step(target, () => {
      target.translate(-s, 0);
      target.filter = 'hue-rotate(-25deg) saturate(1.6)';
      base(target);
    });
    step(target, () => {
      target.translate(s, 0);
      target.filter = 'hue-rotate(25deg) saturate(1.6)';
      base(target);
    });
  });
}

function pixelatePass(painter, amount, a) {
  const { target, W, H, base, step } = painter;
  const { buffer, ctx: pixelCtx } = painter.pixel;
  const n = pixelBlock(amount);
  const k = 1 / n;
  const size = pixelBufferSize(W, H, n);
  if (buffer.width !== size.width || buffer.height !== size.height) {
    buffer.width = size.width;
    buffer.height = size.height;
  }
  step(pixelCtx, () => {
    pixelCtx.setTransform(1, 0, 0, 1, 0, 0);
    pixelCtx.clearRect(0, 0, buffer.width, buffer.height);
    const m = target.getTransform();
    pixelCtx.setTransform(m.a * k, m.b * k, m.c * k, m.d * k, m.e * k, m.f * k);
    pixelCtx.globalAlpha = 1;
    // The colour filter is applied here, once, on the small picture.
    pixelCtx.filter = target.filter;
    base(pixelCtx);
  });
  step(target, () => {
    target.setTransform(1, 0, 0, 1, 0, 0);
    target.globalAlpha = a;
    target.filter = 'none';
    target.imageSmoothingEnabled = false;
    target.drawImage(buffer, 0, 0, buffer.width, buffer.height, 0, 0, W, H);
  });
}

// Overlays: `overlay(amount, a)` gives the alphas, `paintOverlay(target, W,
// H, alphas, t, patterns)` fills the frame (the context is already reset to
// no transform, source-over, no filter and alphas.fill); `patterns()` makes
// or finds the target's noise and scan fills, only when an overlay uses them.

function grainOverlay(target, W, H, alphas, t, patterns) {
  target.globalCompositeOperation = 'overlay';
  target.fillStyle = patterns().noise;
  target.fillRect(0, 0, W, H);
}

function scanOverlay(target, W, H, alphas, t, patterns) {
  target.fillStyle = patterns().scan;
  target.fillRect(0, 0, W, H);
}

function vignetteOverlay(target, W, H, alphas) {
  const g = target.createRadialGradient(W / 2, H / 2, 0.28 * Math.min(W, H), W / 2, H / 2, 0.72 * Math.max(W, H));
  g.addColorStop(0, 'rgba(0,0,0,0)');
  g.addColorStop(1, `rgba(0,0,0,${alphas.edge})`);
  target.fillStyle = g;
  target.fillRect(0, 0, W, H);
}

function vhsOverlay(target, W, H, alphas, t, patterns) {
  target.fillStyle = patterns().scan;
  target.fillRect(0, 0, W, H);
  target.globalAlpha = alphas.band;
  target.fillStyle = '#9ad4ff';
  target.fillRect(0, vhsBandTop(t, H), W, 0.06 * H);
}

function leakOverlay(target, W, H, alphas) {
  const g = target.createLinearGradient(0, 0, W, H);
  g.addColorStop(0, `rgba(255,140,60,${alphas.start})`);
  g.addColorStop(0.55, 'rgba(255,90,60,0)');
  g.addColorStop(1, `rgba(255,220,160,${alphas.end})`);
  target.globalCompositeOperation = 'screen';
  target.fillStyle = g;
  target.fillRect(0, 0, W, H);
}

const effect = (id, label, badge, look = {}) => ({
  id,
  label,
  badge,
  preview: `fx-${id}`,
  params: EFFECT_PARAMS,
  motion: null,
  paint: null,
  overlay: null,
  paintOverlay: null,
  ...look,
});

export const EFFECTS = freezeAll([
  effect('none', 'None', ''),
  effect('grain', 'Film Grain', 'GRN', {
    overlay: (amount, a) => ({ fill: a * (0.12 + 0.5 * amount) }),
    paintOverlay: grainOverlay,
  }),
  effect('vignette', 'Vignette', 'VIG', {
    overlay: (amount, a) => ({ fill: a, edge: 0.35 + 0.5 * amount }),
    paintOverlay: vignetteOverlay,
  }),
  effect('glow', 'Glow', 'GLW', { paint: paintGlow }),
  effect('chroma', 'Chromatic', 'RGB', { paint: paintChroma }),
  effect('pixelate', 'Pixelate', 'PIX', { paint: pixelatePass }),
  effect('mirror', 'Mirror', 'MIR', { paint: paintMirror }),
  effect('vhs', 'VHS', 'VHS', {
    overlay: (amount, a) => ({ fill: a * 0.35, band: a * (0.05 + 0.12 * amount) }),
    paintOverlay: vhsOverlay,
  }),
  effect('scanlines', 'Scanlines', 'SCN', {
    overlay: (amount, a) => ({ fill: a * (0.12 + 0.35 * amount) }),
    paintOverlay: scanOverlay,
  }),
  effect('leak', 'Light Leak', 'LEK', {
    overlay: (amount, a) => ({ fill: a, start: 0.1 + 0.35 * amount, end: 0.06 + 0.2 * amount }),
    paintOverlay: leakOverlay,
  }),
  effect('shake', 'Camera Shake', 'SHK', {
    motion: (amount, e) => ({ dx: Math.sin(41.3 * e) * 26 * amount, dy: Math.cos(37.7 * e) * 26 * amount }),
  }),
  effect('pulse', 'Zoom Pulse', 'PLS', {
    motion: (amount, e) => ({ scaleMul: 1 + Math.sin(5.2 * e) * 0.07 * amount }),
  }),
  effect('blur', 'Soft Focus', 'BLR', { motion: (amount) => ({ filter: blurText(8 * amount, 2) }) }),
]);

const EFFECT_BY_ID = new Map(EFFECTS.map((f) => [f.id, f]));

/** The definition of an effect id; undefined for none that is known. */
export function effectLook(id) {
  return EFFECT_BY_ID.get(id);
}

// The clip's effect id and amount: no effect counts as "none" at the
// fallback amount, a missing amount as the fallback; 0 stays 0.
export function effectOf(clip) {
  const fallback = EFFECT_PARAMS.amount.fallback;
  const value = clip && clip.effect;
  if (!value || typeof value !== 'object') return { id: 'none', amount: fallback };
  const id = typeof value.id === 'string' && value.id ? value.id : 'none';
  const raw = Number(value.amount);
  const amount = value.amount == null || !Number.isFinite(raw) ? fallback : raw;
  return { id, amount };
}

// Motion and filter stage of an effect at evaluation time `e` (seconds).
export function motionOf(id, amount, e) {
  const look = EFFECT_BY_ID.get(id);
  const out = { dx: 0, dy: 0, scaleMul: 1, filter: '' };
  return look && look.motion ? { ...out, ...look.motion(amount, e) } : out;
}

// Global alpha of each whole-frame overlay at clip alpha `a` and amount A.
export function overlayAlphas(id, amount, a) {
  const look = EFFECT_BY_ID.get(id);
  return look && look.overlay ? look.overlay(amount, a) : null;
}

// ---------------------------------------------------------------------------
// Filters: a colour grade as a canvas filter text; the library card's
// preview is seen through the same text.

const filter = (id, label, css) => ({ id, label, css });

export const FILTERS = freezeAll([
  filter('none', 'Original', ''),
  filter('warm', 'Golden Hour', 'saturate(1.15) contrast(1.06) sepia(0.12) brightness(1.04)'),
  filter('cool', 'Arctic', 'saturate(0.92) contrast(1.1) hue-rotate(-8deg) brightness(1.02)'),
  filter('mono', 'Monochrome', 'grayscale(1) contrast(1.12)'),
  filter('noir', 'Noir', 'grayscale(1) contrast(1.45) brightness(0.92)'),
  filter('fade', 'Faded Film', 'saturate(0.78) contrast(0.88) brightness(1.08) sepia(0.08)'),
  filter('vivid', 'Vivid Pop', 'saturate(1.45) contrast(1.12)'),
  filter('cinema', 'Cinema', 'contrast(1.16) saturate(1.05) brightness(0.97) sepia(0.05)'),
  filter('mint', 'Mint', 'hue-rotate(28deg) saturate(1.1) brightness(1.03)'),
  filter('sunset', 'Sunset', 'sepia(0.28) saturate(1.3) contrast(1.05) hue-rotate(-12deg)'),
  filter('chrome', 'Chrome', 'contrast(1.28) saturate(1.2) brightness(1.05)'),
  filter('dream', 'Dreamy', 'brightness(1.06) saturate(1.12) blur(0.4px) contrast(0.96)'),
]);

const FILTER_CSS = new Map(FILTERS.map((f) => [f.id, f.css]));

/** The canvas filter text of a filter id; '' for none or an unknown id. */
export function filterCss(id) {
  return FILTER_CSS.get(id) || '';
}

// ---------------------------------------------------------------------------
// What a library card gives a clip

/** The effect a card gives a clip: the card's id with the clip's amount. */
export function effectFromCard(clip, id) {
  const amount =
    clip.effect && typeof clip.effect.amount === 'number' && Number.isFinite(clip.effect.amount)
      ? clip.effect.amount
      : EFFECT_PARAMS.amount.card;
  return { id, amount };
}

/** The transition a card gives a clip: the card's id with the clip's length. */
export function transitionFromCard(clip, id) {
  const d = clip.transition && Number(clip.transition.duration);
  return { id, duration: typeof d === 'number' && d > 0 ? d : TRANSITION_PARAMS.duration.card };
}
