// The program monitor's compositor: paints the project's frame at a timeline
// time onto the monitor canvas, and wires the media elements' timing
// (media-timing.js) and the audio graph (audio-graph.js) to the editor's
// store. It keeps no clock of its own.
//
// What computes (frame size, boxes) and what paints are functions at module
// level that take what they need: the frame size travels with every paint
// call in a `frame` record. `createEngine` holds the state (the element
// pool, the audio graph, tiles and buffers) and wires those functions to it.

import { FONTS, fontStack, clipDuration, clipEnd, clamp, cssFilterFor, transformAt, mediaRecordFor } from './model.js';
import {
  createTextLayouts,
  linesInView,
  textBlock,
  textAnimationState,
  revealLines,
  filterText,
} from './render-model.js';
import { effectLook, transitionPlan, effectOf, motionOf, overlayAlphas } from './looks.js';
import { createAudioGraph } from './audio-graph.js';
import { isActive, transitionOf, drawPicture, clipIdsNear, createElementPool, HOLD_LIMIT_MS } from './media-timing.js';

// The timing rules and the pool were this module's before they had one of
// their own; their names are still served from here.
export {
  DRIFT_START,
  DRIFT_SETTLED,
  DRIFT_SEEK,
  RATE_SHIFT_MAX,
  POOL_AHEAD,
  POOL_BEHIND,
  PREROLL,
  SEEK_INTO_FRAME,
  clipIdsWith,
  clipIdsNear,
  seekTime,
  driftRate,
  clockJumped,
  prerollOf,
  elementPlan,
  frameStepAfter,
  frameError,
  pickFrame,
  videoLag,
  createElementPool,
} from './media-timing.js';
export { createAudioGraph } from './audio-graph.js';

export const FONT_STACKS = Object.freeze(Object.fromEntries(FONTS.map((f) => [f.id, f.stack])));

const DEFAULT_BACKDROP = '#07080b';
const PLACEHOLDER_FILL = 'rgba(255,92,57,0.12)';

// ---------------------------------------------------------------------------
// Computation

// WebGL renderer names of GL drivers that draw on the CPU.
const SOFTWARE_GL = /llvmpipe|swiftshader|softpipe|software/i;

/** True for the WebGL renderer name of a GL driver that draws on the CPU. */
export function softwareGL(renderer) {
  return typeof renderer === 'string' && SOFTWARE_GL.test(renderer);
}

/**
 * The monitor canvas's 2D context options for a GL renderer name (null when
 * the page has no WebGL). On a software GL a GPU-backed canvas is drawn by
 * the CPU all the same, through GL, and every frame a recording captures is
 * read back from GL, which holds the page: a canvas kept in memory
 * (`willReadFrequently`) draws and is captured without GL. Without WebGL
 * the canvas is in memory anyway; on a real GPU it stays on the GPU.
 *
 * A low-latency (`desynchronized`) canvas is asked for only where it is not
 * kept in memory: on Mesa's software GL a canvas that is both was never
 * composited, and the page showed black where the monitor holds its frame.
 */
export function monitorContextOptions(renderer) {
  return softwareGL(renderer)
    ? { alpha: false, desynchronized: false, willReadFrequently: true }
    : { alpha: false, desynchronized: true, willReadFrequently: false };
}

// The page's WebGL renderer name (the driver's own when the page may read
// it), or null without WebGL. Asked once: the probe's context is given back.
let glRendererName;
function glRenderer(report) {
  if (glRendererName !== undefined) return glRendererName;
  glRendererName = null;
  try {
    const gl = document.createElement('canvas').getContext('webgl');
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const name = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
      glRendererName = typeof name === 'string' ? name : null;
      const lose = gl.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
    }
  } catch (err) {
    report(err);
  }
  return glRendererName;
}

// The frame size of a project in whole pixels, at least 2 × 2.
export function frameSizeOf(project) {
  const w = Math.max(2, Math.round(Number(project.width) || 1920));
  const h = Math.max(2, Math.round(Number(project.height) || 1080));
  return { w, h };
}

export { mediaRecordFor };

function topmostActiveVideo(project, time) {
  for (const track of project.tracks) {
    if (track.kind === 'audio' || track.hidden) continue;
    for (const clip of track.clips) {
      if (clip.kind === 'video' && isActive(clip, time)) return clip;
    }
  }
  return null;
}

// Picture size of an element: video size, else natural image size, else its
// width/height attributes.
function pictureSize(el) {
  if (!el) return { w: 0, h: 0 };
  const w = el.videoWidth || el.naturalWidth || Number(el.width) || 0;
  const h = el.videoHeight || el.naturalHeight || Number(el.height) || 0;
  return { w, h };
}

// Whether the element has a decoded picture to draw.
function pictureReady(el) {
  if (el instanceof HTMLCanvasElement) return true;
  if (el instanceof HTMLImageElement) return el.complete && el.naturalWidth > 0;
  if (el instanceof HTMLVideoElement) return el.readyState >= 2;
  return false;
}

function cropOf(clip) {
  const crop = clip.crop || {};
  return {
    left: Number(crop.left) || 0,
    right: Number(crop.right) || 0,
    top: Number(crop.top) || 0,
    bottom: Number(crop.bottom) || 0,
  };
}

// The titles' layouts, shared by every context that draws or measures them.
const textLayouts = createTextLayouts();
if (typeof document !== 'undefined' && document.fonts) {
  document.fonts.addEventListener('loadingdone', () => textLayouts.clear());
}

// Font, wrap width and lines of a text clip in a frame `frameWidth` wide,
// laid out with `measure` (a 2D context whose font is set here).
function textLines(measure, text, frameWidth, letterSpacing) {
  const s = frameWidth / 1920;
  const f = Math.max(8, Number(text.size) * s || 0);
  measure.font = `${Number(text.weight) || 700} ${f}px ${fontStack(text.font)}`;
  if ('letterSpacing' in measure) measure.letterSpacing = letterSpacing;
  const m = Math.max(120, (Number(text.maxWidth) || 0.8) * frameWidth);
  const { lines, widths } = textLayouts.lines(measure, text.content, m);
  const block = textBlock({
    widths,
    size: f,
    wrap: m,
    align: text.align,
    lineHeight: text.lineHeight,
    scale: s,
    background: text.background,
    padX: text.padX,
    padY: text.padY,
    radius: text.radius,
  });
  return { s, f, m, lines, block };
}

// The letter spacing of a text clip in a frame `frameWidth` wide, as CSS.
const letterSpacingOf = (text, frameWidth) => `${(Number(text.letterSpacing) || 0) * (frameWidth / 1920)}px`;

// The clip's box on a fw × fh frame before its transform: a text clip's
// measured lines, else the cropped picture fitted inside the frame. `pic` is
// the element's picture size (0 × 0 when unknown), `rec` the media record.
// Where a text clip's lines and backing stand in its own pixels, measured as
// painted.
function textBounds(measure, clip, fw) {
  const text = clip.text && typeof clip.text === 'object' ? clip.text : {};
  const sized = { ...text, size: Number(text.size) || 96, content: text.content == null ? '' : text.content };
  return textLines(measure, sized, fw, letterSpacingOf(sized, fw)).block.bounds;
}

// The point a clip turns, scales and flips about, in its own pixels: a
// title's drawn centre, so an aligned title turns on its letters and not
// about its wrap box's empty middle; the picture's centre otherwise.
export function turnPoint(measure, clip, fw) {
  if (clip.kind !== 'text') return { x: 0, y: 0 };
  const b = textBounds(measure, clip, fw);
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}

export function clipBox(measure, clip, rec, pic, fw, fh) {
  if (clip.kind === 'text') {
    // Measured as painted, so the box is where the lines and their backing
    // are drawn; the offset is the box centre's distance from the anchor.
    const bounds = textBounds(measure, clip, fw);
    return {
      width: bounds.width,
      height: bounds.height,
      offsetX: bounds.left + bounds.width / 2,
      offsetY: bounds.top + bounds.height / 2,
    };
  }
  const w = pic.w || (rec && Number(rec.width)) || 16;
  const h = pic.h || (rec && Number(rec.height)) || 9;
  const crop = cropOf(clip);
  const cw = w * (1 - crop.left - crop.right);
  const ch = h * (1 - crop.top - crop.bottom);
  const fit = Math.min(fw / cw, fh / ch);
  return { width: cw * fit, height: ch * fit };
}

// ---------------------------------------------------------------------------
// Painting. Every painter takes the `frame` of the draw in progress:
//   W, H         frame size in pixels
//   compare      compare mode (clips without filters and effects)
//   project      the project being painted
//   recordFor    clip -> media record or null
//   elementFor   (clip, time) -> the clip's element or null
//   patterns     target -> { noise, scan } fill patterns
//   pixel        { buffer, ctx } the reusable pixelate canvas
//   heldPicture  el -> the picture a seeking video showed before, or null
//   takes        el -> the frame a video's draw paints (a VideoFrame to close), or null
//   report       err -> reports a failed painting step

// Runs one painting step inside its own saved context state; a failure in
// one step never leaves the context changed nor stops the frame.
function paintStep(frame, target, fn) {
  target.save();
  try {
    fn();
  } catch (err) {
    frame.report(err);
  } finally {
    target.restore();
  }
}

function roundedBox(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.quadraticCurveTo(x + w, y, x + w, y + r);
  ctx.lineTo(x + w, y + h - r);
  ctx.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
  ctx.lineTo(x + r, y + h);
  ctx.quadraticCurveTo(x, y + h, x, y + h - r);
  ctx.lineTo(x, y + r);
  ctx.quadraticCurveTo(x, y, x + r, y);
  ctx.closePath();
}

function paintBackground(frame, target, time) {
  const { W, H } = frame;
  const bg = frame.project.background || {};
  target.fillStyle = bg.color || DEFAULT_BACKDROP;
  target.fillRect(0, 0, W, H);
  if (bg.type !== 'blur') return;
  const clip = topmostActiveVideo(frame.project, time);
  if (!clip) return;
  const el = frame.elementFor(clip, time);
  if (!el || !pictureReady(el)) return;
  const { w, h } = pictureSize(el);
  if (!w || !h) return;
  const cover = Math.max(W / w, H / h) * 1.08;
  const dw = w * cover;
  const dh = h * cover;
  const radius = Number(bg.blur) || 28;
  target.filter = `blur(${radius}px) brightness(0.55)`;
  drawPicture(target, el, (W - dw) / 2, (H - dh) / 2, dw, dh);
  target.filter = 'none';
}

function paintTrack(frame, target, track, time) {
  if (track.kind === 'audio' || track.hidden) return;
  const clips = track.clips;
  for (let i = 0; i < clips.length; i += 1) {
    const clip = clips[i];
    if (!isActive(clip, time)) continue;
    const tr = transitionOf(clip);
    if (tr.id !== 'none' && tr.duration > 0 && i > 0 && time < clip.start + tr.duration) {
      paintTransition(frame, target, clips[i - 1], clip, time, (time - clip.start) / tr.duration, tr.id);
    } else {
      paintClip(frame, target, clip, time);
    }
  }
}

function paintGuides(frame, target) {
  const { W, H } = frame;
  paintStep(frame, target, () => {
    target.lineWidth = Math.max(1, W / 1600);
    target.strokeStyle = 'rgba(255,255,255,0.22)';
    target.strokeRect(0.06 * W, 0.06 * H, 0.88 * W, 0.88 * H);
    target.strokeStyle = 'rgba(255,92,57,0.5)';
    target.beginPath();
    target.moveTo(W / 2, 0);
    target.lineTo(W / 2, H);
    target.moveTo(0, H / 2);
    target.lineTo(W, H / 2);
    target.stroke();
  });
}

export function paintTransition(frame, target, outgoing, incoming, time, progress, type) {
  const { W, H } = frame;
  const plan = transitionPlan(type, progress, W, H);
  if (plan.outgoing) paintClip(frame, target, outgoing, time, plan.outgoing);
  if (plan.incoming) paintClip(frame, target, incoming, time, plan.incoming);
  if (plan.dip) {
    paintStep(frame, target, () => {
      target.setTransform(1, 0, 0, 1, 0, 0);
      target.globalCompositeOperation = 'source-over';
      target.globalAlpha = plan.dip.alpha;
      target.fillStyle = plan.dip.color;
      target.fillRect(0, 0, W, H);
    });
  }
}

export function paintClip(frame, target, clip, time, options = {}) {
  const { W, H, compare } = frame;
  const end = clipEnd(clip);
  const e = Math.min(time, end - 0.0001);
  const tr = transformAt(clip, e);
  const a = (options.alpha ?? 1) * tr.opacity;
  if (!(a > 0.001)) return;
  const { id, amount } = effectOf(clip);
  let dx = options.dx || 0;
  let dy = options.dy || 0;
  let scaleMul = options.scaleMul ?? 1;
  let extraFilter = options.extraFilter || '';
  if (!compare) {
    const motion = motionOf(id, amount, e);
    dx += motion.dx;
    dy += motion.dy;
    scaleMul *= motion.scaleMul;
    if (motion.filter) extraFilter = extraFilter ? `${extraFilter} ${motion.filter}` : motion.filter;
  }
  paintStep(frame, target, () => {
    if (options.wipe != null) {
      target.beginPath();
      target.rect(0, 0, W * clamp(Number(options.wipe) || 0, 0, 1), H);
      target.clip();
    }
    const pivot = turnPoint(target, clip, W);
    target.translate(W / 2 + tr.x * W + dx + pivot.x, H / 2 + tr.y * H + dy + pivot.y);
    target.rotate((((tr.rotation || 0) + (options.rotExtra || 0)) * Math.PI) / 180);
    const sc = tr.scale * scaleMul;
    target.scale(tr.flipH ? -sc : sc, tr.flipV ? -sc : sc);
    target.translate(-pivot.x, -pivot.y);
    target.globalAlpha = a;
    target.filter = filterText(compare ? '' : cssFilterFor(clip, e), extraFilter);
    const look = clip.kind === 'text' || compare ? null : effectLook(id);
    if (look && look.paint) look.paint(painterFor(frame, target, clip, time), amount, a);
    else paintBase(frame, target, clip, time);
  });
  if (!compare && id !== 'none') paintEffectOverlay(frame, target, id, amount, Math.min(time, end), a);
}

// What an effect that paints its clip its own way is handed: the target, the
// frame size, the clip's plain picture onto any context, a save/restore
// bracket and the frame's small buffer.
function painterFor(frame, target, clip, time) {
  return {
    target,
    W: frame.W,
    H: frame.H,
    pixel: frame.pixel,
    base: (ctx) => paintBase(frame, ctx, clip, time),
    step: (ctx, fn) => paintStep(frame, ctx, fn),
  };
}

function paintBase(frame, target, clip, time) {
  const { W, H } = frame;
  paintStep(frame, target, () => {
    if (clip.kind === 'text') {
      drawTextClip(frame, target, clip, clamp(time - clip.start, 0, clipDuration(clip)), W, H, 1);
      return;
    }
    if (!frame.recordFor(clip)) {
      target.fillStyle = PLACEHOLDER_FILL;
      target.fillRect(-W / 2, -H / 2, W, H);
      return;
    }
    const media = frame.elementFor(clip, time);
    // While a video seeks it has no picture: the frame it showed before is
    // drawn instead, when the seek kept one.
    const el = (media && frame.heldPicture && frame.heldPicture(media)) || media;
    if (!el || !pictureReady(el)) return;
    const { w, h } = pictureSize(el);
    if (!w || !h) return;
    const crop = cropOf(clip);
    const sx = w * crop.left;
    const sy = h * crop.top;
    // At least two source pixels, or the whole picture when it is smaller:
    // a 1×1 picture asked for 2×2 pixels painted a quarter of its box.
    const sw = Math.max(Math.min(2, w), w * (1 - crop.left - crop.right));
    const sh = Math.max(Math.min(2, h), h * (1 - crop.top - crop.bottom));
    const f = Math.min(W / sw, H / sh);
    const taken = el === media && frame.takes ? frame.takes(el) : null;
    try {
      drawPicture(target, taken || el, sx, sy, sw, sh, (-sw * f) / 2, (-sh * f) / 2, sw * f, sh * f);
    } finally {
      if (taken) taken.close();
    }
  });
}

function paintEffectOverlay(frame, target, id, amount, t, a) {
  const { W, H } = frame;
  const alphas = overlayAlphas(id, amount, a);
  if (!alphas) return;
  const look = effectLook(id);
  paintStep(frame, target, () => {
    target.setTransform(1, 0, 0, 1, 0, 0);
    target.globalCompositeOperation = 'source-over';
    target.filter = 'none';
    target.globalAlpha = alphas.fill;
    look.paintOverlay(target, W, H, alphas, t, () => frame.patterns(target));
  });
}

export function drawTextClip(frame, target, clip, local, frameWidth, frameHeight, alpha) {
  const text = clip.text;
  if (!text || typeof text !== 'object') return;
  paintStep(frame, target, () => {
    target.globalAlpha *= alpha;
    const A = target.globalAlpha;
    target.textAlign = text.align === 'left' || text.align === 'right' ? text.align : 'center';
    target.textBaseline = 'middle';
    const { s, f, m, lines, block } = textLines(target, text, frameWidth, letterSpacingOf(text, frameWidth));
    const L = block.lineHeight;
    const B = block.height;
    const anim = textAnimationState(text.animation, local, clipDuration(clip));
    const visible =
      anim.mode === 'chars' || anim.mode === 'words' ? revealLines(lines, anim.progress, anim.mode) : lines;
    const x0 = block.anchorX;
    if (block.backing) {
      const { left, top, width, height, radius } = block.backing;
      const opacity = text.bgOpacity == null || !Number.isFinite(Number(text.bgOpacity)) ? 0.4 : Number(text.bgOpacity);
      roundedBox(target, left, top, width, height, radius);
      target.fillStyle = text.bgColor || '#000000';
      target.globalAlpha = A * opacity;
      target.fill();
      target.globalAlpha = A;
    }
    target.globalAlpha = A * anim.alpha;
    target.translate(anim.dx, anim.dy);
    if (anim.scale !== 1) target.scale(anim.scale, anim.scale);
    const shadow = Number(text.shadow) || 0;
    if (shadow > 0) {
      target.shadowColor = `rgba(0,0,0,${Math.min(0.9, shadow)})`;
      target.shadowBlur = 0.28 * f;
      target.shadowOffsetX = 0;
      target.shadowOffsetY = 0.045 * f;
    }
    const outline = (Number(text.strokeWidth) || 0) * s;
    // Only the lines that reach the canvas are drawn: each costs its shaping,
    // and most lines of a long title stand outside the frame.
    const [first, last] = linesInView(target.getTransform().inverse(), target.canvas.width, target.canvas.height, {
      count: visible.length,
      blockHeight: B,
      lineHeight: L,
      margin: L + f + outline,
    });
    for (let i = first; i <= last; i += 1) {
      const line = visible[i];
      if (!line) continue;
      const y = -B / 2 + L * (i + 0.5);
      if (outline > 0) {
        target.lineWidth = outline;
        target.strokeStyle = text.strokeColor || '#000000';
        target.lineJoin = 'round';
        target.strokeText(line, x0, y, m);
      }
      target.fillStyle = text.color || '#ffffff';
      target.fillText(line, x0, y, m);
    }
  });
}

// Paints the whole frame at `time` onto `target`, whose canvas is already
// the frame's size.
export function paintFrame(frame, target, time, guides) {
  const tracks = frame.project.tracks;
  paintStep(frame, target, () => paintBackground(frame, target, time));
  for (let i = tracks.length - 1; i >= 0; i -= 1) {
    const track = tracks[i];
    paintStep(frame, target, () => paintTrack(frame, target, track, time));
  }
  if (guides) paintGuides(frame, target);
}

// ---------------------------------------------------------------------------
// Tiles

function buildNoiseTile() {
  const tile = document.createElement('canvas');
  tile.width = 128;
  tile.height = 128;
  const tctx = tile.getContext('2d');
  const img = tctx.createImageData(128, 128);
  const d = img.data;
  for (let i = 0; i < d.length; i += 4) {
    const v = 110 + Math.random() * 90;
    d[i] = v;
    d[i + 1] = v;
    d[i + 2] = v;
    d[i + 3] = 255;
  }
  tctx.putImageData(img, 0, 0);
  return tile;
}

function buildScanTile() {
  const tile = document.createElement('canvas');
  tile.width = 4;
  tile.height = 6;
  const tctx = tile.getContext('2d');
  tctx.fillStyle = 'rgba(0,0,0,0.55)';
  tctx.fillRect(0, 0, 4, 2);
  return tile;
}

// One report per distinct failure: a step that fails fails again on every
// frame, and the console must stay readable.
function reportOncePerMessage() {
  const seen = new Set();
  return (err) => {
    const text = err && err.message ? `${err.name}: ${err.message}` : String(err);
    if (seen.has(text) || seen.size > 100) return;
    seen.add(text);
    console.warn('monitor engine:', err);
  };
}

// ---------------------------------------------------------------------------
// The engine: state and wiring.
//
// `createEngineWith` takes the pool's reach as `keepsElementsFor(project,
// time)`, the set of clip ids whose elements stay; `createEngine` is the
// monitor's engine, which keeps those near the playhead. `onError` receives
// every unexpected failure (a painting step, a clip's sync, the audio graph).
export function createEngineWith({ canvas, store, keepsElementsFor, onError = reportOncePerMessage() }) {
  const report = (err) => onError(err);
  const renderer = glRenderer(report);
  const options = monitorContextOptions(renderer);
  const ctx = canvas.getContext('2d', options);
  const measureCanvas = document.createElement('canvas');
  const measureCtx = measureCanvas.getContext('2d');
  const noiseTile = buildNoiseTile();
  const scanTile = buildScanTile();
  const pixelBuffer = document.createElement('canvas');
  pixelBuffer.width = 2;
  pixelBuffer.height = 2;
  // Where the monitor's canvas lives, the pixelate pass's does too: drawing
  // between a GL canvas and one in memory reads GL back.
  const pixel = {
    buffer: pixelBuffer,
    ctx: pixelBuffer.getContext('2d', { willReadFrequently: options.willReadFrequently }),
  };
  const patterns = new WeakMap(); // target context -> { noise, scan }

  const project = () => store.state.project;
  const recordFor = (clip) => mediaRecordFor(project(), clip);
  const audio = createAudioGraph(report);
  const pool = createElementPool({
    recordFor,
    keepsElementsFor,
    audio,
    report,
    inMemory: options.willReadFrequently,
  });
  const { elementFor } = pool;

  function patternsFor(target) {
    let set = patterns.get(target);
    if (!set) {
      set = { noise: target.createPattern(noiseTile, 'repeat'), scan: target.createPattern(scanTile, 'repeat') };
      patterns.set(target, set);
    }
    return set;
  }

  // The frame record every painter takes, for the project's present size
  // (or for `p`, a view of the project a measurement draws instead).
  function frameNow(p = project()) {
    const { w, h } = frameSizeOf(p);
    return {
      W: w,
      H: h,
      compare: !!store.state.compare,
      project: p,
      recordFor,
      elementFor,
      patterns: patternsFor,
      pixel,
      heldPicture: pool.heldPicture,
      takes: pool.takes,
      report,
    };
  }

  // Since when the monitor has kept its picture for a video between
  // pictures (page milliseconds), null while it paints.
  let keptSince = null;
  // Whether the canvas holds a painted frame of its present size.
  let painted = false;
  // The ids of the clips whose media the pool held when the canvas was
  // last painted (those near the playhead, a clip about to be cut to
  // among them): the picture is kept only for them, never over a clip just
  // added in place of deleted ones, whose picture it may still show.
  let paintedClips = new Set();

  // Paints the frame at `time`. While a video the frame shows has no
  // picture (sought where nothing is decoded yet at play start or stop, a
  // drift seek, a click on the ruler) the canvas keeps the picture it holds, for at most HOLD_LIMIT_MS: the clip
  // would otherwise paint as an empty hole until its decoder lands, a black
  // flash on the monitor and in a recording. Answers whether it painted;
  // false means the previous picture stands. A draw of another view of the
  // project (`options.project`) always paints: its caller reads it.
  function draw(time, options) {
    const frame = frameNow(options && options.project ? options.project : undefined);
    if (canvas.width !== frame.W || canvas.height !== frame.H) {
      canvas.width = frame.W;
      canvas.height = frame.H;
      painted = false;
    }
    if (painted && !(options && options.project) && pool.pictureMissing(frame.project, time, paintedClips)) {
      const now = performance.now();
      if (keptSince === null) keptSince = now;
      if (now - keptSince < HOLD_LIMIT_MS) {
        // A canvas left untouched gives a capture of it no new frame, and a
        // recording that misses one stamps every later picture a frame
        // early: one pixel drawn onto itself marks it drawn, unchanged.
        ctx.drawImage(canvas, 0, 0, 1, 1, 0, 0, 1, 1);
        return false;
      }
    } else {
      keptSince = null;
    }
    const guides = (!options || options.guides !== false) && !!store.state.showGuides;
    paintFrame(frame, ctx, time, guides);
    painted = true;
    if (!(options && options.project)) paintedClips = new Set(pool.entries.keys());
    return true;
  }

  // `until`: where the playing clock stops or wraps (Infinity: it runs on,
  // as an export's does); no clip is heard past it.
  // The clips whose sound an export lays from their decoded files
  // (export-sound.js): their elements stay silent and draw only.
  let carried = new Set();
  const sync = (time, playing, until = Infinity) => pool.sync(project(), time, playing, until, carried);

  function tick(time, playing, until = Infinity) {
    sync(time, playing, until);
    return draw(time);
  }

  function measureClipBox(clip) {
    const { w, h } = frameSizeOf(project());
    let rec = null;
    let el = null;
    if (clip.kind !== 'text') {
      rec = recordFor(clip);
      if (rec) {
        // The record's size serves until an element knows better; an
        // element is made here only when the record has no size.
        el = pool.existing(clip, rec);
        if (!el && !(Number(rec.width) > 0 && Number(rec.height) > 0)) el = elementFor(clip);
      }
    }
    return clipBox(measureCtx, clip, rec, pictureSize(el), w, h);
  }

  return {
    ctx,
    // The page's WebGL renderer name, null without WebGL.
    renderer,
    pools: pool.entries,
    measureCanvas,
    noiseTile,
    scanTile,
    pixelBuffer,
    FONT_STACKS,
    get audioCtx() {
      return audio.ctx;
    },
    get masterGain() {
      return audio.master;
    },
    get exportDest() {
      return audio.exportDest;
    },
    get audioMix() {
      return audio.mix;
    },
    get mediaElementsMade() {
      return pool.mediaElementsMade;
    },
    draw,
    tick,
    sync,
    settle: (time) => pool.settle(project(), time),
    pictureLags: (time) => pool.pictureLags(project(), time, carried),
    soundOffset: (time) => pool.soundOffset(project(), time, carried),
    startClocks: (time) => pool.startClocks(project(), time),
    carrySound: (ids) => {
      carried = new Set(ids || []);
    },
    invalidate: pool.invalidate,
    pauseAll: pool.pauseAll,
    resumeAudio: audio.resume,
    setMasterVolume: audio.setMasterVolume,
    audioDestination: audio.destination,
    measureClipBox,
    elementFor,
  };
}

export function createEngine({ canvas, store, onError }) {
  return createEngineWith({ canvas, store, onError, keepsElementsFor: clipIdsNear });
}
