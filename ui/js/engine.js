// The program monitor's compositor: paints the project's frame at a timeline
// time onto the monitor canvas and keeps each clip's media element and the
// audio mix in step with the playhead. It keeps no clock of its own.
//
// What computes (frame size, which clips keep an element, how an element
// follows the playhead, boxes) and what paints are functions at module level
// that take what they need: the frame size travels with every paint call in a
// `frame` record. `createEngine` holds the state (the element pool, the audio
// graph, tiles and buffers) and wires those functions to it.

import { fileUrl } from './platform.js';
import {
  FONTS,
  fontStack,
  clipDuration,
  clipEnd,
  clamp,
  cssFilterFor,
  transformAt,
  volumeAt,
  sourceTimeAt,
  mediaRecordFor,
} from './model.js';
import {
  createTextLayouts,
  linesInView,
  textBlock,
  textAnimationState,
  revealLines,
  filterText,
} from './render-model.js';
import { effectLook, transitionPlan, effectOf, motionOf, overlayAlphas } from './looks.js';

export const FONT_STACKS = Object.freeze(Object.fromEntries(FONTS.map((f) => [f.id, f.stack])));

const DEFAULT_BACKDROP = '#07080b';
const PLACEHOLDER_FILL = 'rgba(255,92,57,0.12)';
// While playing, an element that drifts off the clock is brought back by a
// slight change of its rate, which its sound follows without a jump (a seek
// restarts the sound some way off and leaves the picture empty until it
// lands). A drift below DRIFT_START is left alone; a correction runs until
// the drift is under DRIFT_SETTLED, the rate moving the drift's share
// (RATE_GAIN per second of drift, in steps of RATE_STEP) up to
// RATE_SHIFT_MAX of the clip's rate. A drift past DRIFT_SEEK, or any drift
// after the clock jumped (a ruler click, a loop), is sought: a 0.4-s stall
// taken back by the rate left the sound 255 to 482 ms late for seconds, and
// 40 to 100 ms later than before the stall after that (the element's clock
// does not count the sound a stall leaves queued); a seek starts the sound
// afresh where the clock is, within a few milliseconds.
export const DRIFT_START = 0.03;
export const DRIFT_SETTLED = 0.008;
export const DRIFT_SEEK = 0.3;
export const RATE_SHIFT_MAX = 0.06;
const RATE_GAIN = 1;
const RATE_STEP = 0.005;
// The rates a media element plays at.
const ELEMENT_RATE_MIN = 0.0625;
const ELEMENT_RATE_MAX = 16;
// The clock jumped when it moved back, or forward further than the wall
// clock did since the previous sync and this much more.
const JUMP_SLACK = 0.05;
const ACTIVE_SLACK = 0.02; // elements start and stop this much around their clip
// Elements are kept only for clips near the playhead: made this long before
// a clip starts (so they load and position before they are shown) and
// released this long after it ends.
export const POOL_AHEAD = 3;
export const POOL_BEHIND = 1;
// A playing element starts this long (timeline seconds) before its clip,
// silent, where its media has that much before the in point. Started at the
// cut itself, a video's first frames came late or never (on a loaded machine
// its first 60 to 100 ms went missing from exports). Started a quarter
// second ahead, the picture came on time but the sound of an element
// playing that briefly still came 15 to 45 ms after its picture; after a
// second it is as close as an element's that has played for long.
export const PREROLL = 1;
// A seek to time t lands this far inside the frame that starts at t: a
// decoder given the exact start of a frame may show the frame before it
// (frame times are rounded to the millisecond in WebM), so the paused
// picture at 3.0 s would be the frame of 2.967 s. Less than the shortest
// frame (240 fps), more than the rounding.
export const SEEK_INTO_FRAME = 0.002;
// How long a still or the first frame of an export waits for its media to
// finish seeking.
const SETTLE_LIMIT_MS = 3000;
const SETTLE_PAINTS = 3;

// The next painted frame, or 50 ms when the page is not painting.
function nextPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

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

function isActive(clip, time) {
  return clip.start <= time && time < clipEnd(clip);
}

function transitionOf(clip) {
  const tr = clip.transition && typeof clip.transition === 'object' ? clip.transition : null;
  const id = tr && typeof tr.id === 'string' ? tr.id : 'none';
  const duration = tr && Number.isFinite(Number(tr.duration)) ? Number(tr.duration) : 0;
  return { id, duration };
}

// The ids of the clips for which `keeps(clip)` holds, with the clip a
// transition into each of them blends from.
export function clipIdsWith(project, keeps) {
  const ids = new Set();
  for (const track of project.tracks) {
    const clips = track.clips;
    for (let i = 0; i < clips.length; i += 1) {
      const clip = clips[i];
      if (!keeps(clip)) continue;
      ids.add(clip.id);
      if (i > 0) {
        const tr = transitionOf(clip);
        if (tr.id !== 'none' && tr.duration > 0) ids.add(clips[i - 1].id);
      }
    }
  }
  return ids;
}

// Clips whose elements the pool keeps at `time`: those near the playhead and
// the clips nearby transitions blend from.
export function clipIdsNear(project, time) {
  return clipIdsWith(project, (clip) => time >= clip.start - POOL_AHEAD && time < clipEnd(clip) + POOL_BEHIND);
}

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

function mediaDuration(el) {
  const d = el.duration;
  return Number.isFinite(d) && d > 0 ? d : Infinity;
}

/**
 * Where to seek an element to show the frame of source time `t`: the frame
 * whose span contains t, a frame boundary belonging to the frame that starts
 * there. `end` is the media's length (Infinity when unknown).
 */
export function seekTime(t, end = Infinity) {
  return Math.max(0, Math.min(t + SEEK_INTO_FRAME, end));
}

/**
 * The playback rate that brings an element playing at `current` back to its
 * place when it stands `drift` timeline seconds ahead of it (negative:
 * behind), for a clip played at `rate`: the clip's rate when in place (a
 * correction under way, seen in `current`, runs on until the drift is
 * under DRIFT_SETTLED), else slower while ahead and faster while behind, by
 * at most RATE_SHIFT_MAX of the rate. The rates come in steps, so a
 * correction changes the element's rate a few times, not every frame.
 */
export function driftRate(rate, drift, current) {
  const size = Math.abs(drift);
  const correcting = Math.abs(current - rate) > (rate * RATE_STEP) / 2;
  if (!(size >= DRIFT_SETTLED) || (!correcting && size < DRIFT_START)) return rate;
  const shift = Math.min(RATE_SHIFT_MAX, Math.ceil((size * RATE_GAIN) / RATE_STEP - 1e-9) * RATE_STEP);
  return rate * (1 - Math.sign(drift) * shift);
}

/**
 * Whether the playing clock jumped between the previous sync (`prev`:
 * { time, at, playing }, `at` in page milliseconds, or null) and this one
 * at `time` when `now`: it went back, or forward faster than real time. A
 * stall moves it as far as the wall clock at most, never a jump.
 */
export function clockJumped(prev, time, now) {
  if (!prev || !prev.playing) return false;
  const moved = time - prev.time;
  return moved < -JUMP_SLACK || moved > Math.max(0, now - prev.at) / 1000 + JUMP_SLACK;
}

/**
 * How long before its clip (timeline seconds) a clip's element starts to
 * play: PREROLL, or as much of the media as lies before the in point.
 */
export function prerollOf(clip) {
  const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
  return Math.max(0, Math.min(PREROLL, (Number(clip.in) || 0) / speed));
}

// What a clip's element must do at `time`. `el` gives the element's state
// (currentTime, duration, playbackRate, ended). Null fields leave that part
// of the element as it is; `active` false means paused and nothing else.
// `jumped` tells that the playing clock jumped since the previous sync.
export function elementPlan(track, clip, el, time, playing, fps, jumped = false) {
  const end = clipEnd(clip);
  if (time >= end + ACTIVE_SLACK) {
    // Past its clip the element is kept for a transition that blends from
    // it: it holds the clip's last frame. While playing, an element that
    // ran through its out point and was paused just past it already shows
    // the clip's end: sought back, it would have no picture to draw until
    // the seek is done, at the start of the transition out of the clip.
    const last = Math.max(clip.in, Math.min(clip.out, mediaDuration(el)) - 0.5 / fps);
    const current = Number.isFinite(el.currentTime) ? el.currentTime : 0;
    const beyond = playing ? ACTIVE_SLACK + 1 / fps : 0;
    const holds = current >= last - 0.5 / fps && current <= last + 0.5 / fps + beyond;
    return { active: false, seek: holds ? null : seekTime(last) };
  }
  const mediaEnd = mediaDuration(el);
  const current = Number.isFinite(el.currentTime) ? el.currentTime : 0;
  const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
  // Timeline seconds until the clip starts, while it has not.
  const ahead = Math.max(0, clip.start - time);
  const lead = prerollOf(clip);
  const rolling = playing && lead > 0 && ahead > 0 && ahead <= lead;
  if (!rolling && !(clip.start - ACTIVE_SLACK <= time)) {
    // Before its clip the element waits, decoded, where it starts to play:
    // its preroll's start (paused inside the preroll, where the playhead
    // has it), so that starting it is not a seek. A seek asked for while its
    // file was still loading can be lost (the load starts over from 0): it
    // is asked again.
    const first = Math.min(clip.in - Math.min(lead, ahead) * speed, mediaEnd);
    return { active: false, seek: Math.abs(current - first) > 0.5 / fps ? seekTime(first, mediaEnd) : null };
  }
  // A prerolled element is silent until its clip starts, which falls
  // between two syncs: `rise` tells the gain to take `after` seconds on.
  const prerolled = lead > 0 && ahead > 0;
  const target = prerolled ? clip.in - ahead * speed : sourceTimeAt(clip, time);
  // Past the end of its media the clip holds the last frame in silence; the
  // element is never started again (that would rewind it to 0).
  const pastEnd = target >= mediaEnd - 0.001;
  const wanted = pastEnd ? mediaEnd : target;
  const rate = clamp(speed, ELEMENT_RATE_MIN, ELEMENT_RATE_MAX);
  // While paused the picture is the playhead's frame: anything beyond half a
  // frame is sought. While playing each element runs on its own clock, its
  // rate bringing it back when it drifts, sought only far off or after a
  // jump of the clock.
  const following = playing && !pastEnd;
  let tolerance = 0.5 / fps;
  if (following) tolerance = jumped ? DRIFT_START * speed : DRIFT_SEEK * speed;
  const seek = Math.abs(current - wanted) > tolerance;
  const elRate = el.playbackRate || 1;
  const wantedRate = following && !seek ? driftRate(rate, (current - wanted) / speed, elRate) : rate;
  const nextRate = clamp(wantedRate, ELEMENT_RATE_MIN, ELEMENT_RATE_MAX);
  // An element that ran into its end before the clock did stays there too.
  const holdEnd = pastEnd || el.ended;
  const silent = track.muted || clip.muted || pastEnd;
  return {
    active: true,
    seek: seek ? (pastEnd ? wanted : seekTime(wanted, mediaEnd)) : null,
    rate: Math.abs(elRate - nextRate) > 1e-6 ? nextRate : null,
    gain: silent || prerolled ? 0 : volumeAt(clip, time),
    rise: prerolled && playing && !silent ? { after: ahead, gain: volumeAt(clip, clip.start) } : null,
    unseen: prerolled && playing,
    play: playing && !holdEnd,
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

// Draws an element's picture. An element whose decoder has no frame for the
// current position yet throws here; the next frame draws it.
function drawPicture(target, el, ...box) {
  try {
    target.drawImage(el, ...box);
  } catch {
    // no decoded frame yet: nothing to draw for this frame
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
// The audio graph: an AudioContext at 48 kHz with a master gain, made on
// first need, and a recording destination for export made on request. The
// clips meet in `mix`, the film's sound; the master gain after it is the
// monitor volume, the listener's, so only the speakers hear it: an export
// records the mix before it.
export function createAudioGraph(report) {
  let audioCtx = null;
  let mix = null;
  let masterGain = null;
  let exportDest = null;
  let tried = false;

  function ensure() {
    if (audioCtx || tried) return audioCtx;
    tried = true;
    const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AC) return null;
    try {
      audioCtx = new AC({ sampleRate: 48000 });
      mix = audioCtx.createGain();
      masterGain = audioCtx.createGain();
      masterGain.gain.value = 1;
      mix.connect(masterGain);
      masterGain.connect(audioCtx.destination);
    } catch (err) {
      // Without an audio graph the elements play at their own volume.
      audioCtx = null;
      mix = null;
      masterGain = null;
      report(err);
    }
    return audioCtx;
  }

  function resume() {
    ensure();
    if (audioCtx && audioCtx.state === 'suspended') audioCtx.resume().catch(report);
  }

  function setMasterVolume(value) {
    ensure();
    if (!masterGain) return;
    const v = Number(value);
    masterGain.gain.value = clamp(Number.isFinite(v) ? v : 1, 0, 1.5);
  }

  function destination() {
    ensure();
    if (!audioCtx) return null;
    if (!exportDest) {
      exportDest = audioCtx.createMediaStreamDestination();
      // A silent source of its own keeps the recording's sound track
      // delivering when no clip sounds: once paused elements were routed
      // into the mix, the track was seen to deliver nothing at all, and the
      // recorder, waiting for its sound, never started (a sequence of stills).
      try {
        const silence = audioCtx.createConstantSource();
        silence.offset.value = 0;
        silence.connect(exportDest);
        silence.start();
      } catch (err) {
        report(err);
      }
    }
    // Connected on every call: a caller may have disconnected it after an
    // export, and connecting a connected node again changes nothing.
    mix.connect(exportDest);
    return exportDest;
  }

  return {
    ensure,
    resume,
    setMasterVolume,
    destination,
    get ctx() {
      return audioCtx;
    },
    get master() {
      return masterGain;
    },
    get mix() {
      return mix;
    },
    get exportDest() {
      return exportDest;
    },
  };
}

// ---------------------------------------------------------------------------
// The element pool: one media element per clip id (`entries`), each video or
// audio element fed through its own gain node into the audio graph's master.
// Video and audio elements are reused from clip to clip, so however long the
// project, no more of them exist than were ever in use at once.

// Positions an element. Before its metadata has loaded an element may
// refuse; the next sync positions it.
function seekElement(el, seconds) {
  try {
    el.currentTime = seconds;
  } catch {
    // not seekable yet: the next sync seeks again
  }
}

function makeImageEntry(rec) {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = fileUrl(rec.path);
  return { el: img, gain: null, url: rec.path, kind: 'image', released: false };
}

// A video or audio element with its routing into the audio graph. A
// media-element source node binds its element to the audio context for the
// context's whole life (an element takes one source node, and disconnecting
// does not free it), so an element that was routed is never made twice: a
// released one waits in the pool's spares, source and gain node still
// attached, and is given the next clip's file. `holder.entry` is the pool
// entry the element serves at present, null while it waits.
function makeMediaHolder(audio, report, tag) {
  const audioCtx = audio.ensure();
  const el = document.createElement(tag);
  el.preload = 'auto';
  el.playsInline = true;
  el.muted = false;
  el.volume = 0;
  const holder = { el, tag, gain: null, entry: null, shown: null, origin: 0, step: null, stepFrom: null, kept: null };
  // What a draw of the video last painted (`shown`, its media time) and
  // the file's frame duration (`step`) are read from the frames the draws
  // take (takes). No frame callback is asked for: a video with one
  // pending has its frame changed only when the compositor begins a frame
  // for it, which a video outside the document is given late on a loaded
  // machine, and every draw then painted a frame up to a quarter second old
  // (a flash at 0.5 s was lost from an export's first second). Without
  // one, each draw brings its frame up to its clock.
  if (tag === 'video') {
    // Two frames with a seek between them are no measure of the duration.
    el.addEventListener('seeking', () => {
      holder.stepFrom = null;
      dropKept(holder);
    });
  }
  // A file URL that refuses the cross-origin request still plays its
  // picture without the cross-origin setting: on an entry's first error the
  // element loads the same file again without it.
  el.addEventListener('error', () => {
    const entry = holder.entry;
    if (!entry || entry.released || entry.errored) return;
    entry.errored = true;
    if (el.hasAttribute('crossorigin')) {
      el.removeAttribute('crossorigin');
      reloadEntry(entry);
    }
  });
  // The first frame is in: a position asked for while the file loaded is
  // sought now.
  el.addEventListener('loadeddata', () => {
    const entry = holder.entry;
    if (!entry || entry.released) return;
    entry.hasFrame = true;
    const pending = entry.pendingSeek;
    entry.pendingSeek = null;
    if (pending != null) seekElement(el, pending);
  });
  if (audioCtx) {
    try {
      const source = audioCtx.createMediaElementSource(el);
      const gain = audioCtx.createGain();
      gain.gain.value = 0;
      source.connect(gain);
      holder.gain = gain;
    } catch (err) {
      // The element then plays at its own volume, set by sync.
      holder.gain = null;
      report(err);
    }
    // The graph reads the element after its own volume: at 0 it would feed
    // silence. On that path only the gain node sets the level.
    el.volume = 1;
  }
  return holder;
}

// Gives `holder`'s element the record's file and makes it the clip's entry.
function assignMedia(audio, holder, rec, clip, time) {
  const el = holder.el;
  const entry = {
    el,
    gain: holder.gain,
    url: rec.path,
    kind: 'video',
    released: false,
    errored: false,
    hasFrame: false,
    pendingSeek: null,
    soughtFrom: null,
    seekingSince: null,
    stallLimit: SEEK_STALL_MS,
  };
  holder.entry = entry;
  // Nothing of the new file is shown yet: until its first frame comes, its
  // clock runs on from where it was put.
  holder.shown = null;
  holder.step = null;
  holder.stepFrom = null;
  dropKept(holder);
  holder.origin = clip && Number.isFinite(time) ? seekTime(sourceTimeAt(clip, time)) : 0;
  el.crossOrigin = 'anonymous';
  if (holder.gain) {
    holder.gain.gain.value = 0;
    holder.gain.connect(audio.mix);
  }
  el.src = fileUrl(rec.path);
  // A fresh element starts where its clip's picture is at this time: the in
  // point before the clip, the out point after it.
  if (clip && Number.isFinite(time)) seekEntry(entry, seekTime(sourceTimeAt(clip, time)));
  return entry;
}

// Positions an entry's element. Until its file's first frame is decoded the
// position is kept and sought on `loadeddata`: a seek asked for while the
// file still loads can leave the element seeking for good (readyState 1,
// network idle, no seek or play frees it).
function seekEntry(entry, seconds) {
  if (!entry.hasFrame && entry.el.readyState < 2) entry.pendingSeek = seconds;
  else seekElement(entry.el, seconds);
}

// Loads the entry's file into its element again, the position it was at or
// was going to kept for the first frame. Only a load frees an element
// stuck in a seek.
function reloadEntry(entry) {
  const el = entry.el;
  if (entry.pendingSeek == null && Number.isFinite(el.currentTime)) entry.pendingSeek = el.currentTime;
  entry.hasFrame = false;
  entry.seekingSince = null;
  el.load();
}

// A seek still unfinished after this long has stuck (seen on loaded GL
// machines: seeking for good, the clip never shown): the element is loaded
// again. Each reload of an entry doubles its wait, so a machine that is
// merely slow is not kept starting over.
const SEEK_STALL_MS = 2500;

function recoverStalledSeek(entry, now) {
  const el = entry.el;
  if (!el.seeking || !(el.readyState < 2)) {
    entry.seekingSince = null;
    return;
  }
  if (entry.seekingSince == null) entry.seekingSince = now;
  else if (now - entry.seekingSince > entry.stallLimit) {
    entry.stallLimit *= 2;
    reloadEntry(entry);
  }
}

// `glance(el)` paints a video where nothing shows (see the pool's).
function applyPlan(entry, plan, report, holdPicture, glance) {
  const el = entry.el;
  recoverStalledSeek(entry, performance.now());
  if (!plan.active) {
    if (!el.paused) el.pause();
    if (plan.seek != null) {
      holdPicture(entry);
      seekEntry(entry, plan.seek);
    }
    return;
  }
  if (plan.seek !== null) {
    // A playing element sought (the playhead jumped, or the page stalled
    // and its clock fell behind) sounds where its clock stood until the
    // seek lands: the sound it had queued plays after it.
    entry.soughtFrom = el.paused || el.seeking ? null : el.currentTime - plan.seek;
    seekEntry(entry, plan.seek);
  }
  if (plan.rate !== null) el.playbackRate = plan.rate;
  if (entry.gain) {
    const level = entry.gain.gain;
    level.value = plan.gain;
    // The sound of a prerolled clip begins at the clip's start, on the
    // audio clock, not at the next sync up to a frame later.
    if (plan.rise) level.setValueAtTime(plan.rise.gain, entry.gain.context.currentTime + plan.rise.after);
  } else {
    el.volume = clamp(plan.gain, 0, 1);
  }
  if (plan.play) {
    if (el.paused) {
      const started = el.play();
      // A pause() before the start resolves rejects it with AbortError: that
      // is the pause doing its work, not a failure.
      if (started && typeof started.catch === 'function') {
        started.catch((err) => {
          if (!err || err.name !== 'AbortError') report(err);
        });
      }
    }
  } else if (!el.paused) {
    el.pause();
  }
  if (plan.unseen && el.tagName === 'VIDEO') glance(el);
}

// The longest the monitor keeps its last picture for a video that has none:
// a seek that takes longer has stalled (it is reloaded after SEEK_STALL_MS),
// and the monitor shows the frame as it stands.
const HOLD_LIMIT_MS = 1500;

/**
 * The frame duration of a video learnt from the frames its draws took:
 * `step` (seconds, null while unknown) made smaller by the distance from the
 * frame taken before (`from`, its media time; null after a seek) to the one
 * taken now (`time`), when that is later in the file. Draws that skip a frame
 * give a longer distance, which the smallest of them outlasts.
 */
export function frameStepAfter(step, from, time) {
  if (from == null) return step;
  const distance = time - from;
  if (!(distance > 0)) return step;
  return step == null ? distance : Math.min(step, distance);
}

/**
 * How wrong a frame of media time `time` lasting `step` seconds is for a
 * video whose clock reads `clock`: how far it stands ahead, or how far its
 * end stands behind (0 while the clock is within it).
 */
export function frameError(time, step, clock) {
  if (time > clock) return time - clock;
  return Math.max(0, clock - time - (step > 0 ? step : 0));
}

/**
 * Which frame a draw paints: the one just taken (`taken`, its media time)
 * or the one painted before (`kept`, null when there is none), whichever is
 * nearer right for the clock; the new one when they are as good. A frame
 * ahead by more than its duration counts that part three times over: a
 * picture behind its sound is measured and said (pictureLags), one ahead of
 * it is said nowhere.
 */
export function pickFrame({ kept, taken, step, clock }) {
  if (kept == null) return 'taken';
  const weigh = (time) => {
    const error = frameError(time, step, clock);
    return time > clock ? error + 2 * Math.max(0, error - (step > 0 ? step : 0)) : error;
  };
  return weigh(kept) < weigh(taken) ? 'kept' : 'taken';
}

// Lets go of the frame a video's draws kept, which a seek or a new file
// makes no picture of its present time.
function dropKept(holder) {
  if (holder.kept) holder.kept.close();
  holder.kept = null;
}

/**
 * The frame video `el` shows now, as a draw would take it (a VideoFrame the
 * caller closes), or null when it has none to give.
 */
function takeFrame(el) {
  if (typeof VideoFrame !== 'function' || el.readyState < 2) return null;
  try {
    return new VideoFrame(el);
  } catch (err) {
    // A picture of another origin, or a video with no frame yet, gives
    // none: its element is drawn as it is, and its lag stays measured from
    // the last frame taken, or from where the clip was put.
    if (err && err.name !== 'SecurityError' && err.name !== 'InvalidStateError') console.warn('frame not taken', err);
    return null;
  }
}

/**
 * How far the picture a video shows stands behind its clock, which its
 * sound follows, in timeline seconds: { behind, step }. `clock` is the
 * element's time; `shown` the media time of the frame a draw of it last
 * painted, null when none has painted a frame since it was given its file,
 * whose clock then counts from `origin`, where it was put;
 * `step` its frame duration (null while unknown); `speed` the clip's.
 * `behind` is clock − shown and `step` the part of it that is no lag (a
 * frame is right for its duration): 0 when no frame is shown, null while
 * the duration is unknown.
 */
export function videoLag({ clock, shown, origin, step, speed = 1 }) {
  const rate = speed > 0 ? speed : 1;
  if (shown == null) return { behind: (clock - origin) / rate, step: 0 };
  return { behind: (clock - shown) / rate, step: step == null ? null : step / rate };
}

// `recordFor(clip)` gives a clip's media record; `keepsElementsFor(project,
// time)` the ids of the clips whose elements stay at a sync.
export function createElementPool({ recordFor, keepsElementsFor, audio, report, inMemory = false }) {
  const entries = new Map();
  // Video element -> a copy of the picture it showed when a seek of it
  // began, drawn until the seek is done: a transition out of a clip blends
  // from its element, which may be sought back to the clip's last frame.
  const held = new WeakMap();
  // Released elements that carry a source node, by tag, waiting for a clip:
  // there are never more of them than the most elements in use at once.
  const spares = { audio: [], video: [] };
  const holders = new WeakMap(); // entry -> its element's holder
  const byElement = new WeakMap(); // element -> its holder
  let made = 0;

  function mediaEntry(rec, clip, time) {
    const tag = rec.kind === 'audio' ? 'audio' : 'video';
    let holder = spares[tag].pop();
    if (!holder) {
      holder = makeMediaHolder(audio, report, tag);
      byElement.set(holder.el, holder);
      made += 1;
    }
    const entry = assignMedia(audio, holder, rec, clip, time);
    holders.set(entry, holder);
    return entry;
  }

  // The one place an entry is let go: out of the pool, paused, its resource
  // unloaded and its gain node silenced and disconnected, each part tried
  // even when another fails. An element routed into the audio graph then
  // waits among the spares; one without a source node is left to the
  // garbage collector.
  function release(id) {
    const entry = entries.get(id);
    if (!entry) return;
    entries.delete(id);
    entry.released = true;
    const el = entry.el;
    const parts = [
      () => typeof el.pause === 'function' && el.pause(),
      () => {
        el.removeAttribute('src');
        // Without a load the media resource and its decoder stay alive.
        if (typeof el.load === 'function') el.load();
      },
      () => {
        if (!entry.gain) return;
        entry.gain.gain.value = 0;
        entry.gain.disconnect();
      },
    ];
    let clean = true;
    for (const part of parts) {
      try {
        part();
      } catch (err) {
        clean = false;
        report(err);
      }
    }
    held.delete(el);
    const holder = holders.get(entry);
    if (!holder) return;
    holders.delete(entry);
    holder.entry = null;
    dropKept(holder);
    // An element that would not unload is not given to another clip.
    if (clean && holder.gain) spares[holder.tag].push(holder);
  }

  // The clip's media element, made on first need and reused. `time` (when
  // known) positions a newly made element.
  function elementFor(clip, time) {
    const rec = recordFor(clip);
    if (!rec) return null;
    const kind = rec.kind === 'image' ? 'image' : 'video';
    const entry = entries.get(clip.id);
    if (entry && entry.url === rec.path && entry.kind === kind) return entry.el;
    release(clip.id);
    const fresh = kind === 'image' ? makeImageEntry(rec) : mediaEntry(rec, clip, time);
    entries.set(clip.id, fresh);
    return fresh.el;
  }

  // A video that plays unpainted (prerolling before its clip) is given
  // its frames by the browser on a quarter-second timer, each chosen a
  // quarter second ahead, the frames between dropped: its clip then opened
  // on a frame 0.2 s on, its first frames lost. Painted every sync, even a
  // single pixel where nothing shows, it is given them frame by frame.
  let glanceCtx = null;
  function glance(el) {
    if (el.readyState < 2) return;
    if (!glanceCtx) {
      const c = document.createElement('canvas');
      c.width = 1;
      c.height = 1;
      glanceCtx = c.getContext('2d', { willReadFrequently: true });
    }
    drawPicture(glanceCtx, el, 0, 0, 1, 1);
  }

  function holdPicture(entry) {
    const el = entry.el;
    if (el.tagName !== 'VIDEO' || el.seeking || el.readyState < 2 || !el.videoWidth) return;
    let copy = held.get(el);
    if (!copy) {
      copy = document.createElement('canvas');
      // Kept where the monitor's canvas is: drawing between GL and memory
      // reads GL back.
      copy.getContext('2d', { willReadFrequently: inMemory });
      held.set(el, copy);
    }
    if (copy.width !== el.videoWidth || copy.height !== el.videoHeight) {
      copy.width = el.videoWidth;
      copy.height = el.videoHeight;
    }
    drawPicture(copy.getContext('2d'), el, 0, 0, copy.width, copy.height);
  }

  // The picture held for a video while it seeks; null once it shows a frame
  // again (the copy is dropped then).
  function heldPicture(el) {
    const copy = held.get(el);
    if (!copy) return null;
    if (!el.seeking && el.readyState >= 2) {
      held.delete(el);
      return null;
    }
    return copy;
  }

  // Whether a video the frame at `time` paints has no picture to give: no
  // frame at its position (a seek to where nothing is decoded yet, a clip
  // just cut to) and no held copy to draw instead. Its draw would leave the
  // clip's place empty. (A video seeking from a frame it holds still draws
  // that frame.) `known`: the ids of the clips the kept picture was painted
  // from.
  function pictureMissing(project, time, known) {
    const missing = (clip) => {
      // A clip the kept picture never held (just added) keeps nothing.
      if (!known.has(clip.id)) return false;
      const entry = entries.get(clip.id);
      const el = entry && entry.el;
      if (!el || el.tagName !== 'VIDEO' || entry.released || entry.errored || el.error) return false;
      return el.readyState < 2 && !heldPicture(el);
    };
    for (const track of project.tracks) {
      if (track.kind === 'audio' || track.hidden) continue;
      const clips = track.clips;
      for (let i = 0; i < clips.length; i += 1) {
        const clip = clips[i];
        if (clip.kind === 'text' || !isActive(clip, time)) continue;
        if (missing(clip)) return true;
        // A transition blends from the clip before.
        const tr = transitionOf(clip);
        if (tr.id !== 'none' && tr.duration > 0 && i > 0 && time < clip.start + tr.duration && missing(clips[i - 1]))
          return true;
      }
    }
    return false;
  }

  // Takes the frame a draw of video `el` paints, noting its media time
  // (`shown`) and the file's frame duration (`step`); the caller closes the
  // frame given. Taking a frame asks the browser to bring the video's frame
  // up to its clock, as a draw does, and after a stall or as a video starts
  // it can hand on one two or three steps ahead of the clock, which the
  // sound follows (a picture 0.07 s ahead of its sound in an export): the
  // frame painted before is then painted again while it is nearer right
  // (pickFrame). A frame taken to be measured apart from the one drawn
  // (before or after it) stood ahead more often still (10 and 6 of 20
  // exports on a loaded machine, against 1 of 20 painting the frame taken).
  function takes(el) {
    const holder = byElement.get(el);
    if (!holder || holder.tag !== 'video') return null;
    const taken = takeFrame(el);
    if (!taken) return null;
    const time = taken.timestamp / 1e6;
    const duration = taken.duration == null ? null : taken.duration / 1e6;
    holder.step = duration > 0 ? duration : frameStepAfter(holder.step, holder.stepFrom, time);
    holder.stepFrom = time;
    const kept = holder.kept;
    const keptTime = kept ? kept.timestamp / 1e6 : null;
    if (pickFrame({ kept: keptTime, taken: time, step: holder.step, clock: el.currentTime }) === 'kept') {
      taken.close();
      holder.shown = keptTime;
      return kept.clone();
    }
    dropKept(holder);
    holder.kept = taken.clone();
    holder.shown = time;
    return taken;
  }

  // How far the picture of each video drawn at `time` stands behind its
  // clock (videoLag), at the frame the draw just made painted (asked after
  // it): a list of { video, behind, step }, `video` standing for the
  // element's present file (the same object for as long as it serves that
  // clip). A video the draw did not paint counts from the last frame one did.
  function pictureLags(project, time) {
    const lags = [];
    for (const track of project.tracks) {
      if (track.kind === 'audio' || track.hidden) continue;
      for (const clip of track.clips) {
        if (!isActive(clip, time)) continue;
        const entry = entries.get(clip.id);
        const holder = entry && holders.get(entry);
        if (!holder || holder.tag !== 'video' || !Number.isFinite(entry.el.currentTime)) continue;
        const { origin, step, shown } = holder;
        const lag = videoLag({ clock: entry.el.currentTime, shown, origin, step, speed: Number(clip.speed) });
        lags.push({ video: entry, ...lag });
      }
    }
    return lags;
  }

  // How far, in timeline seconds, the playing media's clocks (which their
  // sound follows) stand from `time`: the offset of largest size, positive
  // when a clock is ahead; 0 when nothing plays.
  function soundOffset(project, time) {
    let worst = 0;
    for (const track of project.tracks) {
      for (const clip of track.clips) {
        if (!isActive(clip, time)) continue;
        const entry = entries.get(clip.id);
        const el = entry && entry.el;
        if (!el || entry.kind === 'image' || el.paused || el.ended) continue;
        if (!el.seeking) entry.soughtFrom = null;
        else if (entry.soughtFrom == null) continue;
        const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
        // While a seek of a playing element is under way its sound stands
        // where its clock stood before it.
        const offset = (el.seeking ? entry.soughtFrom : el.currentTime - sourceTimeAt(clip, time)) / speed;
        if (Math.abs(offset) > Math.abs(worst)) worst = offset;
      }
    }
    return worst;
  }

  // The element the pool already holds for the clip's present record, else null.
  function existing(clip, rec) {
    const entry = entries.get(clip.id);
    return entry && entry.url === rec.path ? entry.el : null;
  }

  // The previous sync's clock, to tell a jump of the playhead from play.
  let lastClock = null;

  function sync(project, time, playing) {
    const fps = project.fps;
    const now = performance.now();
    const jumped = !!playing && clockJumped(lastClock, time, now);
    lastClock = { time, at: now, playing: !!playing };
    const wanted = keepsElementsFor(project, time);
    const kept = new Set();
    for (const track of project.tracks) {
      for (const clip of track.clips) {
        if (!clip.mediaKey || clip.kind === 'text') continue;
        const rec = recordFor(clip);
        if (!rec || rec.kind === 'image') continue;
        if (!wanted.has(clip.id)) continue;
        const el = elementFor(clip, time);
        const entry = entries.get(clip.id);
        if (!el || !entry) continue;
        kept.add(clip.id);
        try {
          applyPlan(entry, elementPlan(track, clip, el, time, !!playing, fps, jumped), report, holdPicture, glance);
        } catch (err) {
          report(err);
        }
      }
    }
    // Elements of clips that left the project or the playhead's reach are
    // paused and released: nothing keeps sounding from a deleted clip.
    for (const [id, entry] of [...entries]) {
      if (kept.has(id)) continue;
      if (entry.kind === 'image' && wanted.has(id)) continue;
      release(id);
    }
  }

  // Positions the media for a paused picture at `time` and waits until
  // every video element the picture needs has finished seeking and holds a
  // frame (at most SETTLE_LIMIT_MS). Answers whether they all did.
  async function settle(project, time) {
    sync(project, time, false);
    const from = performance.now();
    for (;;) {
      let waiting = false;
      for (const entry of entries.values()) {
        if (entry.kind !== 'video' || entry.released || entry.errored) continue;
        const el = entry.el;
        if (el.tagName === 'VIDEO' && !el.paused) continue;
        if (el.seeking || entry.pendingSeek != null || (el.tagName === 'VIDEO' && el.readyState < 2)) waiting = true;
      }
      if (!waiting) {
        // On a GL canvas a video is drawn from the frame its compositor last
        // took, which follows the seek a frame or two later.
        for (let i = 0; i < SETTLE_PAINTS; i += 1) await nextPaint();
        return true;
      }
      if (performance.now() - from > SETTLE_LIMIT_MS) return false;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  function pauseAll() {
    for (const entry of entries.values()) {
      const el = entry.el;
      try {
        if (typeof el.pause === 'function' && !el.paused) el.pause();
      } catch (err) {
        report(err);
      }
    }
  }

  function invalidate() {
    for (const id of [...entries.keys()]) release(id);
  }

  return {
    entries,
    elementFor,
    heldPicture,
    takes,
    pictureMissing,
    pictureLags,
    soundOffset,
    existing,
    sync,
    settle,
    pauseAll,
    invalidate,
    // Video and audio elements made so far, spares included.
    get mediaElementsMade() {
      return made;
    },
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

  const sync = (time, playing) => pool.sync(project(), time, playing);

  function tick(time, playing) {
    sync(time, playing);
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
    get mediaElementsMade() {
      return pool.mediaElementsMade;
    },
    draw,
    tick,
    sync,
    settle: (time) => pool.settle(project(), time),
    pictureLags: (time) => pool.pictureLags(project(), time),
    soundOffset: (time) => pool.soundOffset(project(), time),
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
