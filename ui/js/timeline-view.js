// The timeline view: the ruler, the range band, the markers, the track rows
// with their headers and clip nodes, the playhead and the toolbar's
// read-outs, drawn from the store. A long project keeps clip nodes only for
// the window around what the scroll area shows. Geometry and windowing are
// pure functions at module level; the node builders below them are
// stateless; createTimelineView keeps what is in the page and redraws it on
// the store's notices. The view alone looks up the timeline's elements; the
// gestures (timeline-gestures.js) work through the view's small interface:
// the elements they listen on (`input`), the axis (time to x and back), the
// node of a clip, the snap guide, and the few calls a gesture needs of the
// drawing.

import {
  clipDuration,
  clipEnd,
  sequenceDuration,
  displayDuration,
  formatTimecode,
  keyframeTimes,
  MARKER_COLOR,
} from './model.js';
import { displayName, effectAmountLabel } from './labels.js';

export const TRACK_HEIGHT = 62;
export const HEADER_WIDTH = 132;
export const WAVE_HEIGHT = TRACK_HEIGHT - 26;
export const WAVE_MAX_WIDTH = 6000;

// ---------------------------------------------------------------------------
// Geometry

/** Lane width: the sequence plus 6 s of room, never under 360 px. */
export function laneWidth(project, zoom) {
  return Math.max(360, (sequenceDuration(project) + 6) * zoom);
}

/** x of a time on the axis, from the left edge of the content. */
export function timeToX(time, zoom) {
  return HEADER_WIDTH + time * zoom;
}

/** The time under a pointer, given the content's left edge in viewport pixels. */
export function pointerTime(clientX, contentLeft, zoom) {
  return Math.max(0, (clientX - contentLeft - HEADER_WIDTH) / zoom);
}

/** Tick and label steps of the ruler at a zoom. */
export function rulerSteps(zoom) {
  const tick = zoom >= 24 ? 1 : 5;
  const label = zoom < 26 ? tick * 2 : tick;
  return { tick, label };
}

/**
 * The ruler's ticks between `from` and `to` seconds (the part of the axis in
 * view, so that a long sequence never makes thousands of elements), never
 * past ceil(width / zoom). Each tick: { t, major }.
 */
export function rulerTicks(width, zoom, from = 0, to = Infinity) {
  const { tick, label } = rulerSteps(zoom);
  const last = Math.ceil(width / zoom);
  const end = Math.min(last, to);
  const ticks = [];
  for (let i = Math.max(0, Math.ceil(from / tick)); i * tick <= end; i += 1) {
    const t = i * tick;
    ticks.push({ t, major: t % label === 0 });
  }
  return ticks;
}

/** The in/out band: { visible, left, width } in lane pixels. */
export function rangeBand(project, zoom) {
  const range = project.range || {};
  const start = Number.isFinite(range.in) ? Math.max(0, range.in) : 0;
  const end = Number.isFinite(range.out) ? range.out : sequenceDuration(project);
  if (end - start < 0.05) return { visible: false, left: 0, width: 0 };
  return { visible: true, left: start * zoom, width: Math.max(2, (end - start) * zoom) };
}

/** Two decimals, trailing zeros and then a trailing point removed, and "×". */
export function speedBadgeText(speed) {
  return `${Number(speed).toFixed(2).replace(/0+$/, '').replace(/\.$/, '')}×`;
}

function keyframeCount(clip) {
  const kf = clip.keyframes;
  if (!kf || typeof kf !== 'object') return 0;
  let n = 0;
  for (const list of Object.values(kf)) if (Array.isArray(list)) n += list.length;
  return n;
}

/** The badges a clip shows, in order: [{ kind, text }]. */
export function clipBadges(clip) {
  const badges = [];
  if (Number.isFinite(clip.speed) && clip.speed !== 1) badges.push({ kind: 'speed', text: speedBadgeText(clip.speed) });
  if (clip.filter && clip.filter !== 'none') badges.push({ kind: 'filter', text: 'FIL' });
  const fx = effectAmountLabel(clip.effect);
  if (fx) badges.push({ kind: 'fx', text: fx });
  if (clip.transition && clip.transition.id && clip.transition.id !== 'none')
    badges.push({ kind: 'transition', text: '↔' });
  const keys = keyframeCount(clip);
  if (keys > 0) badges.push({ kind: 'keys', text: `◆${keys}` });
  return badges;
}

/** Which filmstrip frame a clip shows: the third, or the last of fewer. */
export function filmstripFrameIndex(count) {
  return Math.min(2, count - 1);
}

/** Canvas width of a clip's waveform. */
export function waveWidth(clip, zoom) {
  return Math.min(WAVE_MAX_WIDTH, Math.max(2, Math.floor(clipDuration(clip) * zoom)));
}

/** The bars of a waveform canvas: [{ x, y, h }], 2 px wide each. */
export function waveformBars(width, peaks) {
  const count = Math.max(1, Math.floor(width / 3));
  const bars = [];
  for (let i = 0; i < count; i += 1) {
    const peak = peaks[Math.floor((i / count) * peaks.length)] || 0;
    const h = Math.max(2, peak * 30);
    bars.push({ x: 3 * i, y: (WAVE_HEIGHT - h) / 2, h });
  }
  return bars;
}

const COLOR_FORMS = [
  /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i,
  /^(?:rgb|hsl)a?\(\s*[-+0-9.%\s,/deg]*\)$/i,
  /^[a-z]{3,24}$/i,
];

/**
 * A marker's colour when it is one; anything else read from a file (a url(),
 * a gradient, an expression) gives the default teal.
 */
export function markerColor(value) {
  if (typeof value !== 'string') return MARKER_COLOR;
  const text = value.trim();
  return COLOR_FORMS.some((re) => re.test(text)) ? text : MARKER_COLOR;
}

export function clipCount(project) {
  let n = 0;
  for (const track of project.tracks) n += track.clips.length;
  return n;
}

/** The toolbar summary: length, " · ", and the clip count. */
export function durationReadout(project) {
  return `${displayDuration(sequenceDuration(project))} · ${clipCount(project)} clips`;
}

export function zoomReadout(zoom) {
  return `${Math.round(zoom)} px/s`;
}

// ---------------------------------------------------------------------------
// The clip window: a long project keeps clip nodes only for what the scroll
// area shows plus a margin, so the page's work follows the view, not the
// project. Gestures, snapping and selection read the model, never the nodes.

// Clips are drawn this far beyond the view: half a view to either side and a
// row above and below, so a scroll step rarely has to draw anything at once.
export const WINDOW_MARGIN_VIEWS = 0.5;
export const WINDOW_MARGIN_ROWS = 1;

/**
 * The part of the project a scroll area shows, widened by a margin: the time
 * span { from, to } in seconds and the rows { first, last } (inclusive; none
 * when first > last). `view`: { scrollLeft, scrollTop, width, height, zoom,
 * top, rows }, where `top` is what the sticky ruler covers at the top and
 * `rows` are the track rows' [{ top, bottom }] in content pixels, in order.
 * The sticky headers cover the first HEADER_WIDTH pixels of the width.
 * `margin`: { x } pixels to either side and { rows } rows above and below.
 */
export function visibleWindow(view, margin = { x: 0, rows: 0 }) {
  const mx = Math.max(0, margin.x || 0);
  const mr = Math.max(0, Math.floor(margin.rows || 0));
  const from = Math.max(0, (view.scrollLeft - mx) / view.zoom);
  const to = Math.max(from, (view.scrollLeft + view.width - HEADER_WIDTH + mx) / view.zoom);
  const top = view.scrollTop + (view.top || 0);
  const bottom = view.scrollTop + view.height;
  const rows = view.rows || [];
  let first = rows.length;
  let last = -1;
  for (let i = 0; i < rows.length; i += 1) {
    if (rows[i].bottom > top && rows[i].top < bottom) {
      if (i < first) first = i;
      last = i;
    }
  }
  if (last < 0) {
    // No row in view (an empty timeline or one not laid out yet): the rows
    // nearest the view stand in, so a margin still draws something.
    first = rows.length;
    last = rows.length - 1;
    for (let i = 0; i < rows.length; i += 1) {
      if (rows[i].top >= bottom) {
        first = i;
        last = i - 1;
        break;
      }
    }
  }
  return { from, to, first: Math.max(0, first - mr), last: Math.min(rows.length - 1, last + mr) };
}

/** Whether the window `drawn` holds all of `need` (both from visibleWindow). */
export function windowHolds(drawn, need) {
  if (!drawn) return false;
  const rowsHeld = need.first > need.last || (need.first >= drawn.first && need.last <= drawn.last);
  return need.from >= drawn.from && need.to <= drawn.to && rowsHeld;
}

/**
 * What clipsInSpan needs of a track's clips, made once per render: whether
 * they are in start order, and for each index the latest end among the clips
 * up to it (so the first clip that can reach into a span is found by halving).
 */
export function clipReach(clips) {
  const reach = new Float64Array(clips.length);
  let sorted = true;
  let end = -Infinity;
  for (let i = 0; i < clips.length; i += 1) {
    if (i > 0 && clips[i].start < clips[i - 1].start) sorted = false;
    end = Math.max(end, clipEnd(clips[i]));
    reach[i] = end;
  }
  return { sorted, reach };
}

/**
 * The clips of a track that meet the span [from, to) seconds, in array order.
 * A node is at least 14 px wide, so a clip shorter than that on screen reaches
 * further than its end: `minSeconds` (14 / zoom) counts for it.
 */
export function clipsInSpan(clips, index, from, to, minSeconds = 0) {
  const meets = (c) => c.start < to && Math.max(clipEnd(c), c.start + minSeconds) > from;
  if (!index || !index.sorted || index.reach.length !== clips.length) return clips.filter(meets);
  const reachFrom = from - minSeconds;
  let lo = 0;
  let hi = clips.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (index.reach[mid] > reachFrom) hi = mid;
    else lo = mid + 1;
  }
  const out = [];
  for (let i = lo; i < clips.length && clips[i].start < to; i += 1) if (meets(clips[i])) out.push(clips[i]);
  return out;
}

/** The scroll offset that keeps `time` under a pointer `offset` px from the unscrolled content's left edge. */
export function anchoredScroll(time, zoom, offset) {
  // Whole pixels: the scroll area keeps no fraction, and rounding keeps the
  // error under half a pixel rather than up to one.
  return Math.max(0, Math.round(HEADER_WIDTH + time * zoom - offset));
}

// ---------------------------------------------------------------------------
// Node builders: stateless, each makes the nodes of one part from its data.

/** The track header buttons: the flag each switches, and its tooltip and glyphs. */
export const TRACK_ACTIONS = Object.freeze([
  { action: 'mute', field: 'muted', title: 'Mute track', on: '⊘', off: '◉' },
  { action: 'lock', field: 'locked', title: 'Lock track', on: '▣', off: '▢' },
  { action: 'hide', field: 'hidden', title: 'Hide track', on: '◌', off: '◍' },
]);

const KIND_LABELS = { audio: 'AUDIO', text: 'TEXT', overlay: 'OVERLAY' };
const KIND_ICONS = { audio: '♪', text: 'T' };

// A text written only when it differs: writing the same text still makes
// the page lay the element out again.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawWave(canvas, peaks) {
  const ctx = canvas.getContext('2d');
  const w = canvas.width;
  ctx.clearRect(0, 0, w, WAVE_HEIGHT);
  if (!peaks || peaks.length === 0) {
    ctx.fillStyle = 'rgba(255,255,255,0.18)';
    ctx.fillRect(0, 17, w, 2);
    return;
  }
  const grad = ctx.createLinearGradient(0, 0, 0, WAVE_HEIGHT);
  grad.addColorStop(0, 'rgba(255,138,96,0.95)');
  grad.addColorStop(1, 'rgba(255,92,57,0.55)');
  ctx.fillStyle = grad;
  for (const bar of waveformBars(w, peaks)) ctx.fillRect(bar.x, bar.y, 2, bar.h);
}

/**
 * A clip's node at `zoom`. `media` is its descriptor (or undefined);
 * `waveFor(clip, media, under)` answers its waveform canvas.
 */
function clipNode(clip, track, { selected, zoom, media, waveFor }) {
  const node = el('div', `clip clip-${clip.kind === 'audio' || clip.kind === 'text' ? clip.kind : 'video'}`);
  if (selected.has(clip.id)) node.classList.add('is-selected');
  if (clip.muted) node.classList.add('is-muted');
  node.dataset.clipId = clip.id;
  node.dataset.trackId = track.id;
  node.style.left = `${clip.start * zoom}px`;
  node.style.width = `${Math.max(14, clipDuration(clip) * zoom)}px`;

  const frames = media && Array.isArray(media.frames) ? media.frames : [];
  if (clip.kind === 'video' && frames.length > 0) {
    const strip = el('div', 'clip-strip');
    strip.style.backgroundImage = `url(${JSON.stringify(String(frames[filmstripFrameIndex(frames.length)]))})`;
    node.append(strip);
  }
  const hasPeaks = media && Array.isArray(media.peaks) && media.peaks.length > 0;
  if (clip.kind === 'audio') node.append(waveFor(clip, media, false));
  else if (clip.kind === 'video' && hasPeaks) node.append(waveFor(clip, media, true));

  const times = keyframeTimes(clip);
  if (times.length > 0) {
    const keys = el('div', 'clip-keys');
    for (const t of times) {
      const mark = el('span', 'clip-key');
      mark.style.left = `${Math.max(2, t * zoom)}px`;
      keys.append(mark);
    }
    node.append(keys);
  }
  if (clip.kind === 'text') {
    const content = clip.text && clip.text.content ? String(clip.text.content) : '';
    node.append(el('div', 'clip-text-preview', content || 'Text'));
  }
  node.append(el('div', 'clip-shade'));
  const label = el('div', 'clip-label');
  label.append(
    el('span', 'clip-kind', KIND_ICONS[clip.kind] || '▸'),
    el('span', 'clip-name', clip.name ? displayName(clip.name) : 'Clip'),
  );
  node.append(label);
  const badges = clipBadges(clip);
  if (badges.length > 0) {
    const row = el('div', 'clip-badges');
    for (const b of badges) row.append(el('span', `clip-badge clip-badge-${b.kind}`, b.text));
    node.append(row);
  }
  if (clip.transition && clip.transition.id && clip.transition.id !== 'none') {
    const wedge = el('div', 'clip-transition');
    wedge.style.width = `${Math.max(8, (Number(clip.transition.duration) || 0) * zoom)}px`;
    node.append(wedge);
  }
  node.append(el('div', 'clip-handle clip-handle-left'), el('div', 'clip-handle clip-handle-right'));
  return node;
}

function trackHeader(track) {
  const header = el('div', 'track-header');
  header.dataset.trackId = track.id;
  header.append(
    el('div', 'track-kind', KIND_LABELS[track.kind] || 'VIDEO'),
    el('div', 'track-name', String(track.name ?? '')),
  );
  const actions = el('div', 'track-actions');
  for (const a of TRACK_ACTIONS) {
    const btn = el('button', 'track-btn', track[a.field] ? a.on : a.off);
    btn.type = 'button';
    btn.title = a.title;
    btn.dataset.action = a.action;
    btn.dataset.trackId = track.id;
    actions.append(btn);
  }
  const del = el('button', 'track-btn track-btn-delete', '×');
  del.type = 'button';
  del.title = 'Delete track';
  del.dataset.action = 'delete';
  del.dataset.trackId = track.id;
  actions.append(del);
  header.append(actions);
  return header;
}

/** The ruler's ticks for the seconds `span` of an axis `width` px long at `zoom`. */
function rulerNodes(width, zoom, span) {
  const frag = document.createDocumentFragment();
  for (const tick of rulerTicks(width, zoom, span.from, span.to)) {
    const node = el('div', tick.major ? 'tl-tick tl-tick-major' : 'tl-tick');
    node.style.left = `${timeToX(tick.t, zoom)}px`;
    if (tick.major) node.append(el('span', 'tl-tick-label', displayDuration(tick.t)));
    frag.append(node);
  }
  return frag;
}

/** One lane with its flag per marker of the project. */
function markerNodes(project, zoom) {
  const frag = document.createDocumentFragment();
  for (const marker of Array.isArray(project.markers) ? project.markers : []) {
    if (!marker || !Number.isFinite(marker.time)) continue;
    const lane = el('div', 'tl-marker');
    lane.style.left = `${timeToX(marker.time, zoom)}px`;
    const flag = el('button', 'tl-marker-flag');
    flag.type = 'button';
    flag.style.backgroundColor = markerColor(marker.color);
    flag.title = `${marker.label ?? ''} · ${formatTimecode(marker.time, project.fps)}`;
    flag.dataset.time = String(marker.time);
    lane.append(flag);
    frag.append(lane);
  }
  return frag;
}

/** A new track row: the row and its lane, both carrying the track id. */
function trackRow(track) {
  const row = el('div', 'track');
  row.dataset.trackId = track.id;
  row.style.height = `${TRACK_HEIGHT}px`;
  const lane = el('div', 'track-lane');
  lane.dataset.trackId = track.id;
  row.append(lane);
  return { row, lane, header: null, headerKey: '', width: '' };
}

// The clips of the window `win`, by node key, and each lane's keys in order.
// `laneOf(trackId)` is a drawn row's lane; `reachOf(track)` the track's clip
// reach (clipReach).
function wantedClips(project, win, zoom, laneOf, reachOf) {
  const want = new Map();
  const lanes = [];
  for (let i = win.first; i <= win.last; i += 1) {
    const track = project.tracks[i];
    const lane = track && laneOf(track.id);
    if (!lane) continue;
    const clips = clipsInSpan(track.clips, reachOf(track), win.from, win.to, 14 / zoom);
    const keys = [];
    for (const clip of clips) {
      // Ids are unique in a sound project; a repeated one still gets a node.
      let key = clip.id;
      for (let n = 1; want.has(key); n += 1) key = `${clip.id}#${n}`;
      want.set(key, { clip, track, lane });
      keys.push(key);
    }
    lanes.push({ lane, keys });
  }
  return { want, lanes };
}

// ---------------------------------------------------------------------------
// The view's parts that keep state of their own

// Waveform canvases by clip id, kept while their clip is drawn and its
// medium and width stay the same, so a waveform is drawn once per zoom; each
// is drawn one frame after it is made.
function createWaves(zoomNow) {
  const waves = new Map();
  const pending = [];
  let frame = 0;

  function flush() {
    frame = 0;
    for (const { canvas, peaks } of pending.splice(0)) drawWave(canvas, peaks);
  }

  function waveFor(clip, media, under) {
    const peaks = media && Array.isArray(media.peaks) ? media.peaks : null;
    const width = waveWidth(clip, zoomNow());
    const key = `${clip.mediaKey}|${width}|${peaks ? peaks.length : 0}|${peaks ? peaks[0] : ''}`;
    let entry = waves.get(clip.id);
    if (!entry || entry.key !== key) {
      const canvas = el('canvas', 'clip-wave');
      canvas.width = width;
      canvas.height = WAVE_HEIGHT;
      entry = { key, canvas };
      pending.push({ canvas, peaks });
      if (!frame) frame = requestAnimationFrame(flush);
    }
    entry.canvas.classList.toggle('is-under', under);
    waves.set(clip.id, entry);
    return entry.canvas;
  }

  return { waveFor, forget: (clipId) => waves.delete(clipId) };
}

// The ruler's ticks exist only for the stretch of the axis in view and a
// screen to either side; scrolling past that stretch draws them again.
function createTicks(ruler, zoomNow) {
  let made = null;

  function visibleSpan(at) {
    const zoom = zoomNow();
    return { from: Math.max(0, (at.left - HEADER_WIDTH - at.width) / zoom), to: (at.left + 2 * at.width) / zoom };
  }

  // Whether the ticks made no longer cover the view at `at`.
  function stale(at) {
    if (!made) return true;
    const span = visibleSpan(at);
    const view = at.width / zoomNow();
    return (
      span.from < made.from - view / 2 ||
      span.to > made.to + view / 2 ||
      (span.from > 0 && span.from > made.from + view / 2)
    );
  }

  function redraw(width, at) {
    const zoom = zoomNow();
    const span = visibleSpan(at);
    made = { ...span, zoom, width };
    ruler.replaceChildren(rulerNodes(width, zoom, span));
  }

  return {
    /** After a render: the ticks of an axis `width` px long, made again when the zoom, width or view moved on. */
    draw(width, at) {
      if (!made || made.zoom !== zoomNow() || made.width !== width || stale(at)) redraw(width, at);
    },
    /** After a scroll: the same axis, made again when the view has left the ticks. */
    follow(at) {
      if (made && stale(at)) redraw(made.width, at);
    },
  };
}

// The track rows follow the project's tracks: a row is kept while its track
// is, its header made again only when what it shows has changed. Where each
// row lies in the content is read from the page when the rows change, not on
// every render, so a render after a live edit forces no layout; rows read
// while the timeline was not laid out are read again.
function createRows(tracksEl, ruler, store) {
  // By track id: { row, lane, header, headerKey, width }.
  const rows = new Map();
  let boxes = [];
  let inset = 0;
  let key = null;
  let measured = false;

  function measure(next = key) {
    key = next;
    inset = ruler.offsetHeight;
    boxes = store.state.project.tracks.map((t) => {
      const entry = rows.get(t.id);
      const row = entry ? entry.row : null;
      return row ? { top: row.offsetTop, bottom: row.offsetTop + row.offsetHeight } : { top: 0, bottom: 0 };
    });
    measured = boxes.length === 0 || boxes.some((b) => b.bottom > b.top);
  }

  function sync(project, width) {
    const keep = new Set();
    let cursor = tracksEl.firstChild;
    for (const track of project.tracks) {
      if (keep.has(track.id)) continue;
      keep.add(track.id);
      let entry = rows.get(track.id);
      if (!entry) {
        entry = trackRow(track);
        rows.set(track.id, entry);
      }
      const headerKey = JSON.stringify([track.kind, track.name, track.muted, track.locked, track.hidden]);
      if (headerKey !== entry.headerKey) {
        const header = trackHeader(track);
        if (entry.header) entry.header.replaceWith(header);
        else entry.row.prepend(header);
        entry.header = header;
        entry.headerKey = headerKey;
      }
      const w = `${width}px`;
      if (entry.width !== w) {
        entry.lane.style.width = w;
        entry.width = w;
      }
      if (entry.row === cursor) cursor = cursor.nextSibling;
      else tracksEl.insertBefore(entry.row, cursor);
    }
    for (const [id, entry] of rows) {
      if (keep.has(id)) continue;
      entry.row.remove();
      rows.delete(id);
    }
    const next = project.tracks.map((t) => t.id).join('\n');
    if (next !== key || !measured) measure(next);
  }

  return {
    sync,
    entry: (trackId) => rows.get(trackId),
    boxes: () => boxes,
    inset: () => inset,
    measureIfUnread() {
      if (!measured) measure();
    },
  };
}

// ---------------------------------------------------------------------------
// The view in the page

/**
 * Draws the timeline from the store and redraws it on its notices. Answers
 * { render, requestRender, syncPlayhead, root, input, axis, nodeOf,
 * forgetNode, pin, rowsNow, showGuide, zoomAbout }: `input` holds the
 * elements the gestures listen on ({ content, ruler, scroll } and the
 * toolbar's `buttons`: zoomIn, zoomOut, snap, razor, addTrack); `axis`
 * converts between time and x (`zoom()`, `timeAt(clientX)`, `toX(time)`);
 * `nodeOf(clipId)` is the clip's node when it is drawn; `pin(clipId)` keeps
 * that clip's node while a press holds it (null lets go); `rowsNow()` the
 * rows' ids and viewport spans; `showGuide(time)` shows the snap guide at a
 * time (null hides it); `zoomAbout(clientX, change)` runs a zoom change
 * keeping the time under the pointer in place.
 */
export function createTimelineView({ store }) {
  const $ = (id) => document.getElementById(id);
  const root = $('timeline');
  const scroll = $('tlScroll');
  const content = $('tlContent');
  const ruler = $('tlRuler');
  const tracksEl = $('tlTracks');
  const playheadEl = $('tlPlayhead');
  const timeEl = $('tlTime');
  const durationEl = $('tlDuration');
  const zoomLabel = $('tlZoomLabel');
  const snapBtn = $('tlSnap');
  const razorBtn = $('tlRazor');
  const guideEl = $('tlSnapGuide');
  const input = {
    content,
    ruler,
    scroll,
    buttons: {
      zoomIn: $('tlZoomIn'),
      zoomOut: $('tlZoomOut'),
      snap: snapBtn,
      razor: razorBtn,
      addTrack: $('tlAddTrack'),
    },
  };

  const rangeEl = el('div', 'tl-range');
  const markersEl = el('div', 'tl-markers');
  let layersPlaced = false;

  // The clip nodes in the page, by clip id: { node, lane, json, media,
  // frames, peaks, zoom }. Only the clips in the window have one; a render
  // keeps a node while its clip, medium, lane and zoom read the same, so a
  // selection or a live edit touches only the nodes it changed, and a node
  // under a press is never replaced by a notice (that would cancel the click).
  const drawn = new Map();
  // Each track's clip reach (for clipsInSpan, made afresh after each render
  // when first needed) and the window the drawn nodes cover.
  let reaches = new Map();
  let drawnWindow = null;
  let renderFrame = 0;
  // The clip whose node a press holds, and the time kept under the pointer
  // by a wheel zoom until the render that applies it.
  let pinned = null;
  let zoomAnchor = null;

  const zoomNow = () => store.state.zoom;
  const contentLeft = () => content.getBoundingClientRect().left;
  const axis = {
    zoom: zoomNow,
    timeAt: (clientX) => pointerTime(clientX, contentLeft(), zoomNow()),
    toX: (time) => timeToX(time, zoomNow()),
  };
  const waves = createWaves(zoomNow);
  const ticks = createTicks(ruler, zoomNow);
  const rows = createRows(tracksEl, ruler, store);

  function onScroll() {
    const at = scrollNow();
    keepWindow(at);
    ticks.follow(at);
  }

  let markersKey = '';

  function renderMarkers(project) {
    const zoom = zoomNow();
    // Live edits leave the markers alone: they are made again only when
    // they, the zoom or the frame rate (their tooltips) have changed.
    const key = `${zoom}|${project.fps}|${JSON.stringify(project.markers)}`;
    if (key === markersKey) return;
    markersKey = key;
    markersEl.replaceChildren(markerNodes(project, zoom));
  }

  function renderReadouts(project) {
    setText(durationEl, durationReadout(project));
    setText(zoomLabel, zoomReadout(zoomNow()));
    snapBtn.classList.toggle('is-on', Boolean(store.state.snap));
    razorBtn.classList.toggle('is-on', store.state.tool === 'razor');
  }

  // The scroll area's offsets and size, read at once. They change only by a
  // scroll or a resize, whose handlers read them again; a render uses the
  // last reading, so a render after a live edit forces no layout.
  let scrollAt = null;
  function scrollNow() {
    scrollAt = {
      left: scroll.scrollLeft,
      top: scroll.scrollTop,
      width: scroll.clientWidth || 1200,
      height: scroll.clientHeight || 600,
    };
    return scrollAt;
  }

  function viewNow(at) {
    return {
      scrollLeft: at.left,
      scrollTop: at.top,
      width: at.width,
      height: at.height,
      zoom: zoomNow(),
      top: rows.inset(),
      rows: rows.boxes(),
    };
  }

  const windowMargin = (share, at) => ({ x: at.width * WINDOW_MARGIN_VIEWS * share, rows: WINDOW_MARGIN_ROWS });

  function forgetNode(key) {
    const entry = drawn.get(key);
    if (!entry) return;
    entry.node.remove();
    drawn.delete(key);
    waves.forget(entry.clipId);
  }

  // Puts in the page the clip nodes of the window around the view (and only
  // those), reusing every node whose clip reads the same. A node under a
  // press stays, wherever the view has gone, so the gesture keeps its node.
  function drawWindow(at) {
    const project = store.state.project;
    const zoom = zoomNow();
    const win = visibleWindow(viewNow(at), windowMargin(1, at));
    const selected = new Set(store.selectedIds());
    const reachOf = (track) => {
      if (!reaches.has(track.id)) reaches.set(track.id, clipReach(track.clips));
      return reaches.get(track.id);
    };
    const laneOf = (trackId) => rows.entry(trackId)?.lane;
    const { want, lanes } = wantedClips(project, win, zoom, laneOf, reachOf);
    for (const key of [...drawn.keys()]) {
      if (!want.has(key) && !(pinned !== null && key === pinned && drawn.get(key).node.isConnected)) forgetNode(key);
    }
    for (const { lane, keys } of lanes) {
      let cursor = lane.firstChild;
      for (const key of keys) {
        const { clip, track } = want.get(key);
        const json = JSON.stringify(clip);
        const media = clip.mediaKey ? store.state.media.get(clip.mediaKey) : undefined;
        let entry = drawn.get(key);
        const same =
          entry &&
          entry.lane === lane &&
          entry.json === json &&
          entry.zoom === zoom &&
          entry.media === media &&
          entry.frames === (media && media.frames) &&
          entry.peaks === (media && media.peaks);
        if (!same) {
          const node = clipNode(clip, track, { selected, zoom, media, waveFor: waves.waveFor });
          if (entry) {
            if (entry.node === cursor) cursor = cursor.nextSibling;
            entry.node.remove();
          }
          entry = {
            node,
            lane,
            clipId: clip.id,
            json,
            zoom,
            media,
            frames: media && media.frames,
            peaks: media && media.peaks,
          };
          drawn.set(key, entry);
        } else {
          entry.node.classList.toggle('is-selected', selected.has(clip.id));
        }
        if (entry.node === cursor) cursor = cursor.nextSibling;
        else lane.insertBefore(entry.node, cursor);
      }
    }
    drawnWindow = win;
  }

  // A scroll that brings the view within half a margin of the drawn
  // window's edge draws the window around the view again.
  function keepWindow(at) {
    if (!drawnWindow) return;
    rows.measureIfUnread();
    if (!windowHolds(drawnWindow, visibleWindow(viewNow(at), windowMargin(0.5, at)))) drawWindow(at);
  }

  function render() {
    if (renderFrame) {
      cancelAnimationFrame(renderFrame);
      renderFrame = 0;
    }
    const project = store.state.project;
    const zoom = zoomNow();
    const width = laneWidth(project, zoom);
    let at = scrollAt || scrollNow();
    if (!layersPlaced) {
      content.prepend(rangeEl, markersEl);
      layersPlaced = true;
    }
    const widthText = `${width}px`;
    if (content.style.width !== widthText) {
      content.style.width = widthText;
      ruler.style.width = widthText;
    }

    const band = rangeBand(project, zoom);
    rangeEl.classList.toggle('is-visible', band.visible);
    if (band.visible) {
      rangeEl.style.left = `${HEADER_WIDTH + band.left}px`;
      rangeEl.style.width = `${band.width}px`;
    }
    renderMarkers(project);

    rows.sync(project, width);
    // Each render's edits may move clips: reaches are made again, when a
    // track's clips are first looked up.
    reaches = new Map();
    if (zoomAnchor) {
      scroll.scrollLeft = anchoredScroll(zoomAnchor.time, zoom, zoomAnchor.offset);
      zoomAnchor = null;
      at = scrollNow();
    }
    drawWindow(at);

    ticks.draw(width, at);
    renderReadouts(project);
    syncPlayhead();
  }

  function requestRender() {
    if (!renderFrame) {
      renderFrame = requestAnimationFrame(() => {
        renderFrame = 0;
        render();
      });
    }
  }

  function syncPlayhead() {
    const project = store.state.project;
    playheadEl.style.transform = `translateX(${timeToX(store.state.playhead, zoomNow())}px)`;
    setText(timeEl, formatTimecode(store.state.playhead, project.fps));
  }

  function showGuide(time) {
    if (time === null || time === undefined) {
      guideEl.classList.remove('is-visible');
      return;
    }
    guideEl.style.transform = `translateX(${axis.toX(time)}px)`;
    guideEl.classList.add('is-visible');
  }

  function syncSelection() {
    const selected = new Set(store.selectedIds());
    for (const entry of drawn.values()) entry.node.classList.toggle('is-selected', selected.has(entry.clipId));
  }

  // Nothing the timeline draws depends on the transport or the save state,
  // so those notices redraw nothing; a selection change marks the existing
  // clip nodes in place; a view switch (snap, tool) lights its button; the
  // clipboard, export and ffmpeg notices change nothing here.
  store.subscribe((state, reason) => {
    if (reason === 'playhead') syncPlayhead();
    // A burst of media descriptions (a project's files described one after
    // the other) draws once a frame.
    else if (reason === 'live' || reason === 'zoom' || reason === 'media') requestRender();
    else if (reason === 'selection') syncSelection();
    else if (reason === 'transport' || reason === 'saved') syncPlayhead();
    else if (reason === 'view') renderReadouts(state.project);
    else if (reason !== 'clipboard' && reason !== 'export' && reason !== 'ffmpeg') render();
  });

  scroll.addEventListener('scroll', onScroll, { passive: true });
  // A taller or wider timeline shows more: the window follows the view's
  // size too. Only lane contents change here, never the observed size.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => keepWindow(scrollNow())).observe(scroll);

  // Runs `change` (a zoom change) so that the time under the pointer stays
  // there: the scroll offset follows at the next render, which waits for the
  // next frame, so a burst of wheel events renders once and keeps the first
  // event's time.
  function zoomAbout(clientX, change) {
    // The pointer's distance from where the content starts when unscrolled.
    const offset = clientX - (contentLeft() + scroll.scrollLeft);
    const time = zoomAnchor && renderFrame ? zoomAnchor.time : axis.timeAt(clientX);
    change();
    zoomAnchor = { time, offset };
    requestRender();
  }

  return {
    render,
    requestRender,
    syncPlayhead,
    root,
    input,
    axis,
    nodeOf: (clipId) => (drawn.has(clipId) ? drawn.get(clipId).node : null),
    forgetNode,
    pin: (clipId) => {
      pinned = clipId;
    },
    rowsNow: () =>
      [...tracksEl.children].map((row) => {
        const r = row.getBoundingClientRect();
        return { id: row.dataset.trackId, top: r.top, bottom: r.bottom };
      }),
    showGuide,
    zoomAbout,
  };
}
