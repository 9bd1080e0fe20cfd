// Editor store: the live project, selection, transport and view switches,
// undo/redo history and change notices. No DOM. The state is read-only from
// outside: every change goes through a store function, which sends its notice.

import {
  createProject,
  normalizeProject,
  sequenceDuration,
  clamp,
  sortClips,
  projectMeasures,
  editLimitProblem,
  PROJECT_LIMITS,
} from './model.js';

export const HISTORY_LIMIT = 80;
export const PLAYHEAD_LIMIT = 100000;

// The timeline's scale, in pixels a second: every writer of `zoom` keeps it
// within these limits.
export const ZOOM_MIN = 14;
export const ZOOM_MAX = 420;
// Pixels a second of a new editor, and of a zoom that is no number.
export const ZOOM_DEFAULT = 72;

export function clampZoom(zoom) {
  if (!Number.isFinite(zoom)) return ZOOM_DEFAULT;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

/** The zoom after one step: `factor` above 1 zooms in, below 1 out; kept within the limits. */
export function zoomedBy(zoom, factor) {
  return clampZoom(zoom * factor);
}

export const STORE_REASONS = Object.freeze([
  'mutate',
  'live',
  'history',
  'selection',
  'project',
  'saved',
  'playhead',
  'transport',
  'zoom',
  'view',
  'clipboard',
  'export',
  'ffmpeg',
  'media',
]);

// Which notice each view setter sends: the play switch is the transport's,
// the monitor and timeline switches are 'view'.
const FIELD_REASONS = Object.freeze({
  playing: 'transport',
  zoom: 'zoom',
  snap: 'view',
  tool: 'view',
  loop: 'view',
  showGuides: 'view',
  compare: 'view',
  autoKey: 'view',
  exportBusy: 'export',
});

export const TOOLS = Object.freeze(['select', 'razor']);

// Media descriptors by media key: a real Map, so no key (not even
// "__proto__", "get" or "size", which a file may carry) can reach a method or
// the prototype. Read it with `get`, never by property.
export function createMediaMap() {
  return new Map();
}

function refuseMediaWrite() {
  throw new TypeError('store.state.media is read-only: change it through setMedia and clearMedia');
}

// What callers see as `store.state.media`: the map's reading half; its
// writes throw, so that no descriptor changes without its notice.
function readOnlyMap(map) {
  const view = {
    get: (key) => map.get(key),
    has: (key) => map.has(key),
    get size() {
      return map.size;
    },
    keys: () => map.keys(),
    values: () => map.values(),
    entries: () => map.entries(),
    forEach: (fn, thisArg) => map.forEach((value, key) => fn.call(thisArg, value, key, view)),
    [Symbol.iterator]: () => map.entries(),
    set: refuseMediaWrite,
    delete: refuseMediaWrite,
    clear: refuseMediaWrite,
  };
  return Object.freeze(view);
}

// The media descriptors (what a file holds, its filmstrip and waveform) are
// the running editor's, never saved: set when a file is described, dropped
// when another project comes. Puts the read-only map into `state.media` and
// answers its two setters, each sending the notice 'media', which lets the
// timeline draw what a description brought.
function createMediaStore(state, notify) {
  const media = createMediaMap();
  state.media = readOnlyMap(media);
  return {
    /** Keeps the descriptor of the medium with key `key`. */
    setMedia(key, descriptor) {
      if (media.get(key) === descriptor) return;
      media.set(key, descriptor);
      notify('media');
    },
    /** Forgets every media descriptor (another project is coming). */
    clearMedia() {
      if (media.size === 0) return;
      media.clear();
      notify('media');
    },
  };
}

// Snapshot text in pieces. Joined, the pieces are exactly
// JSON.stringify(project); kept apart, each piece stays small (a project key,
// a track, or a run of clips of a long track), so comparing two snapshots
// never has to build and copy two whole-project strings. `mutate` compares
// the pieces and joins them only when a history entry is read back.

const CLIP_RUN = 64;

function isPlainData(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.toJSON !== 'function';
}

// Writes a plain object key by key as JSON.stringify does, handing the list
// under `listKey` to `pushList`.
function pushObject(out, obj, listKey, pushList) {
  let first = true;
  out.push('{');
  for (const key of Object.keys(obj)) {
    const value = obj[key];
    if (key === listKey && Array.isArray(value)) {
      out.push(`${first ? '' : ','}${JSON.stringify(key)}:`);
      pushList(out, value);
    } else {
      const text = JSON.stringify(value);
      if (text === undefined) continue;
      out.push(`${first ? '' : ','}${JSON.stringify(key)}:${text}`);
    }
    first = false;
  }
  out.push('}');
}

function pushClips(out, clips) {
  out.push('[');
  for (let i = 0; i < clips.length; i += CLIP_RUN) {
    const run = JSON.stringify(clips.slice(i, i + CLIP_RUN));
    out.push(`${i > 0 ? ',' : ''}${run.slice(1, -1)}`);
  }
  out.push(']');
}

function pushTracks(out, tracks) {
  out.push('[');
  for (let i = 0; i < tracks.length; i += 1) {
    if (i > 0) out.push(',');
    const track = tracks[i];
    if (isPlainData(track) && Array.isArray(track.clips) && track.clips.length > CLIP_RUN) {
      pushObject(out, track, 'clips', pushClips);
    } else {
      out.push(JSON.stringify(track) ?? 'null');
    }
  }
  out.push(']');
}

export function snapshotPieces(project) {
  const out = [];
  if (isPlainData(project)) pushObject(out, project, 'tracks', pushTracks);
  else out.push(JSON.stringify(project));
  return out;
}

function samePieces(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// Where a piece reads the same as the piece at the same place in `older`,
// keep the older string, so history entries share the text of the parts a
// step did not touch.
function sharePieces(pieces, older) {
  if (!Array.isArray(older)) return pieces;
  const n = Math.min(pieces.length, older.length);
  for (let i = 0; i < n; i += 1) if (pieces[i] === older[i]) pieces[i] = older[i];
  return pieces;
}

// A track's clips are kept in start order. An edit that moves a clip's start
// without its track at hand (a trim pulling a head back past a neighbour's
// start) is put in order here, at the end of the step.
function keepClipOrder(project) {
  if (!project || !Array.isArray(project.tracks)) return;
  for (const track of project.tracks) {
    const clips = track && track.clips;
    if (!Array.isArray(clips)) continue;
    for (let i = 1; i < clips.length; i += 1) {
      if (clips[i].start < clips[i - 1].start) {
        sortClips(track);
        break;
      }
    }
  }
}

// A history entry: `pieces`, the project's JSON text as it was before the
// step, in snapshot pieces (joined, the text), and the step's `label`.
const newestPieces = (list) => (list.length ? list[list.length - 1].pieces : null);

const piecesLength = (pieces) => pieces.reduce((n, piece) => n + piece.length, 0);

// A project whose whole text stands below this when its live changes begin
// cannot reach the bound through them (the texts they type, a name and a
// title, are bounded), so they are checked without writing the text; above
// it, each live change writes the text to check its length.
const NEAR_TEXT_BOUND = PROJECT_LIMITS.text - PROJECT_LIMITS.name - PROJECT_LIMITS.titleText;

// Why the project `after` may not follow `before` (PROJECT_LIMITS), or null.
// `afterText` and `beforeText` are the lengths of their JSON texts, when
// known. The project before is measured only when the one after is past a
// bound, which is rare: it is needed only to tell growth from a file that
// was past a bound already.
function limitProblem(after, afterText, before, beforeText) {
  const measured = { ...projectMeasures(after), text: afterText };
  if (!editLimitProblem(null, measured)) return null;
  const earlier = { ...projectMeasures(before()), text: beforeText };
  return editLimitProblem(earlier, measured);
}

/**
 * The text by which the project's edits are told apart: its JSON text with
 * the time stamp left out, since every change writes the stamp, also one
 * that is undone again.
 */
export function editText(project) {
  if (!isPlainData(project)) return JSON.stringify(project);
  return JSON.stringify({ ...project, updatedAt: null });
}

/**
 * Whether `project` holds edits since the moment its edit text was
 * `baseline` (editText then): a step, a change without a step such as a
 * rename, and no longer once they are undone back to that text.
 */
export function projectEdited(baseline, project) {
  return editText(project) !== baseline;
}

const frozenSelection = (clipId, trackId, extra) => Object.freeze({ clipId, trackId, extra: Object.freeze(extra) });

function readOnly(key) {
  throw new TypeError(`store.state.${String(key)} is read-only: change it through the store's setters`);
}

// What callers see as `store.state`: the live fields, read as cheaply as
// plain properties (no get trap), while every write, definition or deletion
// throws, so that no field changes without its notice. The project inside
// is edited through mutate and live; the selection and the ffmpeg answer are
// frozen, and the clipboard is a frozen copy.
function readOnlyView(state) {
  return new Proxy(state, {
    set: (_target, key) => readOnly(key),
    defineProperty: (_target, key) => readOnly(key),
    deleteProperty: (_target, key) => readOnly(key),
    setPrototypeOf: () => readOnly('[[Prototype]]'),
    preventExtensions: () => readOnly('[[Extensible]]'),
  });
}

function deepFreeze(value) {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze(value[key]);
  }
  return value;
}

// The selection after a click on `clipId` (none: null) with the track
// `trackId`: that clip alone, or, when `additive`, the clip toggled in or out
// of `sel` (the primary leaving hands its place to the last extra).
function selectionAfter(sel, clipId, trackId, additive) {
  const id = clipId === undefined ? null : clipId;
  const track = trackId === undefined ? null : trackId;
  if (!additive || id === null) return frozenSelection(id, track, []);
  let extra = sel.extra.slice();
  let primary = sel.clipId;
  if (primary === id) {
    primary = extra.length ? extra.pop() : null;
  } else if (extra.includes(id)) {
    extra = extra.filter((x) => x !== id);
  } else {
    if (primary !== null && primary !== undefined) extra.push(primary);
    primary = id;
  }
  return frozenSelection(primary, track, extra);
}

const sameFields = (a, b) =>
  a === b ||
  (a !== null &&
    b !== null &&
    typeof a === 'object' &&
    typeof b === 'object' &&
    Object.keys(a).length === Object.keys(b).length &&
    Object.keys(a).every((key) => Object.is(a[key], b[key])));

/**
 * The editor store over `project` (a new one when none). `options.onRefused`
 * hears the text of every edit refused because it would take the project
 * past one of PROJECT_LIMITS (the refused edit leaves the project as it was
 * and no step).
 */
export function createStore(project, options = {}) {
  const onRefused = typeof options.onRefused === 'function' ? options.onRefused : () => {};
  const state = {
    project: normalizeProject(project === undefined || project === null ? createProject() : project),
    selection: frozenSelection(null, null, []),
    playhead: 0,
    playing: false,
    zoom: ZOOM_DEFAULT,
    snap: true,
    tool: 'select',
    loop: false,
    showGuides: true,
    compare: false,
    saveState: 'saved',
    exportBusy: false,
    autoKey: false,
    clipboard: null,
    ffmpeg: Object.freeze({ found: false, path: '', version: '' }),
    media: null,
  };
  const view = readOnlyView(state);

  const past = [];
  const future = [];
  const subscribers = [];

  // The project's edit text when it was last opened, restored, started or
  // saved: what tells whether to ask the user before an open or a new
  // project replaces it. The status's "Unsaved changes" says something else
  // (every opened project starts dirty).
  let baseline = editText(state.project);

  const snapshot = () => JSON.stringify(state.project);

  // One failing view must not keep the others from hearing of the change:
  // its error is reported and the next subscriber still runs.
  function notify(reason) {
    for (const fn of subscribers.slice()) {
      try {
        fn(view, reason);
      } catch (err) {
        console.error(`a store subscriber failed on "${reason}"`, err);
      }
    }
  }

  const { setMedia, clearMedia } = createMediaStore(state, notify);

  /** Adds a listener of every notice; answers the function that removes it again. */
  function subscribe(fn) {
    subscribers.push(fn);
    let subscribed = true;
    return () => {
      if (!subscribed) return;
      subscribed = false;
      const at = subscribers.indexOf(fn);
      if (at >= 0) subscribers.splice(at, 1);
    };
  }

  function markDirty() {
    state.project.updatedAt = Date.now();
    state.saveState = 'dirty';
  }

  function pushPast(pieces, label) {
    past.push({ pieces, label });
    while (past.length > HISTORY_LIMIT) past.shift();
  }

  function findClip(clipId) {
    if (clipId === null || clipId === undefined) return null;
    for (const track of state.project.tracks) {
      for (const clip of track.clips) {
        if (clip.id === clipId) return { clip, track };
      }
    }
    return null;
  }

  function repairSelection() {
    const sel = state.selection;
    if (sel.clipId === null || sel.clipId === undefined) return;
    const found = findClip(sel.clipId);
    if (found) {
      if (sel.trackId !== found.track.id) state.selection = frozenSelection(sel.clipId, found.track.id, sel.extra);
    } else {
      state.selection = frozenSelection(null, null, sel.extra);
    }
  }

  // Puts the project back as it was in `json` after an operation failed
  // part-way or was refused, so a half-done edit never stays in the document.
  function restore(json) {
    state.project = JSON.parse(json);
    repairSelection();
    notify('history');
  }

  // The project's JSON text as it was before the live changes since the last
  // step: what a refused live change goes back to. A gesture's start gives
  // it; otherwise the first live change after a step takes it.
  let liveBase = null;

  // Takes the project back to `json` and tells why: an edit past a bound.
  function refuse(json, problem) {
    restore(json);
    liveBase = null;
    onRefused(problem);
  }

  function mutate(label, operation) {
    const before = snapshotPieces(state.project);
    let result;
    let after;
    try {
      result = operation(state.project, view);
      keepClipOrder(state.project);
      after = snapshotPieces(state.project);
    } catch (err) {
      // notify reports a failing subscriber itself, so the operation's own
      // error is the one that leaves here
      restore(before.join(''));
      throw err;
    }
    if (!samePieces(before, after)) {
      const problem = limitProblem(
        state.project,
        piecesLength(after),
        () => JSON.parse(before.join('')),
        piecesLength(before),
      );
      if (problem) {
        refuse(before.join(''), problem);
        return undefined;
      }
      pushPast(sharePieces(before, newestPieces(past)), label);
      future.length = 0;
      liveBase = null;
      markDirty();
    }
    notify('mutate');
    return result;
  }

  // A live change runs at pointer rate and so writes no text, unless the
  // project stood near the bound on its whole text before the live changes
  // began: the texts a live change can type (a name, a title) are bounded,
  // so further from the bound they cannot reach it. The step that ends a
  // gesture checks the whole text anyway.
  function live(operation) {
    if (liveBase === null) liveBase = snapshot();
    const base = liveBase;
    const result = operation(state.project, view);
    const textNow = base.length > NEAR_TEXT_BOUND ? snapshot().length : undefined;
    const problem = limitProblem(state.project, textNow, () => JSON.parse(base), base.length);
    if (problem) {
      refuse(base, problem);
      return undefined;
    }
    markDirty();
    notify('live');
    return result;
  }

  function gestureStart() {
    liveBase = snapshot();
    return liveBase;
  }

  function gestureEnd(label, startJson) {
    // Without the text from gestureStart there is nothing to go back to.
    if (typeof startJson !== 'string') return false;
    const now = snapshot();
    if (now === startJson) return false;
    const problem = limitProblem(state.project, now.length, () => JSON.parse(startJson), startJson.length);
    if (problem) {
      refuse(startJson, problem);
      return false;
    }
    // The gesture's start is whole text already: it is one piece.
    pushPast([startJson], label);
    future.length = 0;
    liveBase = null;
    markDirty();
    notify('mutate');
    return true;
  }

  function takeFrom(from, to) {
    const entry = from.pop();
    if (!entry) return false;
    to.push({ pieces: sharePieces(snapshotPieces(state.project), newestPieces(to)), label: entry.label });
    state.project = normalizeProject(JSON.parse(entry.pieces.join('')));
    liveBase = null;
    repairSelection();
    markDirty();
    notify('history');
    return true;
  }

  const undo = () => takeFrom(past, future);
  const redo = () => takeFrom(future, past);
  const canUndo = () => past.length > 0;
  const canRedo = () => future.length > 0;

  function selected() {
    return findClip(state.selection.clipId);
  }

  function selectedIds() {
    const ids = [];
    const sel = state.selection;
    if (sel.clipId !== null && sel.clipId !== undefined) ids.push(sel.clipId);
    for (const id of sel.extra) if (!ids.includes(id)) ids.push(id);
    return ids;
  }

  function selectedClips() {
    const out = [];
    for (const id of selectedIds()) {
      const found = findClip(id);
      if (found) out.push(found);
    }
    return out;
  }

  /**
   * Selects one clip (or none, with the track of a click on an empty lane);
   * `{ additive: true }` toggles the clip in the selection instead.
   */
  function select(clipId = null, trackId = null, options = {}) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('select takes its options as an object: select(clipId, trackId, { additive })');
    }
    state.selection = selectionAfter(state.selection, clipId, trackId, Boolean(options.additive));
    notify('selection');
  }

  function setProject(project) {
    state.project = normalizeProject(project);
    liveBase = null;
    state.playhead = Math.min(state.playhead, PLAYHEAD_LIMIT);
    past.length = 0;
    future.length = 0;
    state.saveState = 'dirty';
    setBaseline();
    repairSelection();
    notify('project');
  }

  function markSaved() {
    state.saveState = 'saved';
    setBaseline();
    notify('saved');
  }

  function setBaseline() {
    baseline = editText(state.project);
  }

  /** Whether the project holds edits since it was last opened, restored, started or saved. */
  function hasEdits() {
    return projectEdited(baseline, state.project);
  }

  function seek(time) {
    const limit = sequenceDuration(state.project);
    const t = Number.isNaN(time) || typeof time !== 'number' ? 0 : time;
    state.playhead = clamp(t, 0, limit);
    notify('playhead');
  }

  // Sets one view field; a value it already has sends no notice.
  function setField(field, value) {
    if (Object.is(state[field], value)) return;
    state[field] = value;
    notify(FIELD_REASONS[field]);
  }

  const setPlaying = (on) => setField('playing', Boolean(on));
  const setZoom = (zoom) => setField('zoom', clampZoom(zoom));
  // Every zoom control (keys, buttons, wheel, palette) steps through here,
  // each with its own factor.
  const zoomBy = (factor) => setZoom(zoomedBy(state.zoom, factor));
  const setSnap = (on) => setField('snap', Boolean(on));
  const setLoop = (on) => setField('loop', Boolean(on));
  const setGuides = (on) => setField('showGuides', Boolean(on));
  const setCompare = (on) => setField('compare', Boolean(on));
  const setAutoKey = (on) => setField('autoKey', Boolean(on));
  const setExportBusy = (on) => setField('exportBusy', Boolean(on));

  function setTool(tool) {
    if (!TOOLS.includes(tool)) throw new TypeError(`unknown tool "${tool}": one of ${TOOLS.join(', ')}`);
    setField('tool', tool);
  }

  /** Keeps a frozen copy of the clip (or clears the clipboard with null). */
  function setClipboard(clip) {
    const copy = clip === null || clip === undefined ? null : deepFreeze(JSON.parse(JSON.stringify(clip)));
    if (JSON.stringify(copy) === JSON.stringify(state.clipboard)) return;
    state.clipboard = copy;
    notify('clipboard');
  }

  /** The ffmpeg check's answer ({ found, path, version }), kept frozen. */
  function setFfmpeg(info) {
    const next = Object.freeze({ ...info });
    if (sameFields(next, state.ffmpeg)) return;
    state.ffmpeg = next;
    notify('ffmpeg');
  }

  return {
    state: view,
    subscribe,
    setMedia,
    clearMedia,
    mutate,
    live,
    gestureStart,
    gestureEnd,
    undo,
    redo,
    canUndo,
    canRedo,
    findClip,
    selected,
    selectedIds,
    selectedClips,
    select,
    setProject,
    markSaved,
    hasEdits,
    seek,
    setPlaying,
    setZoom,
    zoomBy,
    setSnap,
    setTool,
    setLoop,
    setGuides,
    setCompare,
    setAutoKey,
    setClipboard,
    setExportBusy,
    setFfmpeg,
  };
}
