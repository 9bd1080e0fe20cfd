// Editor store: the live project, selection, transport and view switches,
// undo/redo history and change notices. No DOM.

import { createProject, normalizeProject, sequenceDuration, clamp } from './model.js';

export const HISTORY_LIMIT = 80;
export const PLAYHEAD_LIMIT = 100000;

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
]);

// Media descriptors by media key. Entries are plain properties, so both
// `media[key]` and `media.get(key)` read them; `clear()` empties it.
class MediaMap {
  get(key) {
    return Object.prototype.hasOwnProperty.call(this, key) ? this[key] : undefined;
  }

  set(key, value) {
    this[key] = value;
    return this;
  }

  has(key) {
    return Object.prototype.hasOwnProperty.call(this, key);
  }

  delete(key) {
    const had = this.has(key);
    delete this[key];
    return had;
  }

  clear() {
    for (const key of Object.keys(this)) delete this[key];
  }

  get size() {
    return Object.keys(this).length;
  }

  keys() {
    return Object.keys(this)[Symbol.iterator]();
  }

  values() {
    return Object.values(this)[Symbol.iterator]();
  }

  entries() {
    return Object.entries(this)[Symbol.iterator]();
  }

  forEach(fn, thisArg) {
    for (const [key, value] of Object.entries(this)) fn.call(thisArg, value, key, this);
  }

  [Symbol.iterator]() {
    return this.entries();
  }
}

export function createMediaMap() {
  return new MediaMap();
}

export function createStore(project) {
  const state = {
    project: normalizeProject(project === undefined || project === null ? createProject() : project),
    selection: { clipId: null, trackId: null, extra: [] },
    playhead: 0,
    playing: false,
    zoom: 72,
    snap: true,
    tool: 'select',
    loop: false,
    showGuides: true,
    compare: false,
    saveState: 'saved',
    exportBusy: false,
    autoKey: false,
    ffmpeg: { found: false, path: '', version: '' },
    media: createMediaMap(),
  };

  const past = [];
  const future = [];
  const subscribers = [];

  const snapshot = () => JSON.stringify(state.project);

  function notify(reason) {
    for (const fn of subscribers.slice()) fn(state, reason);
  }

  function subscribe(fn) {
    subscribers.push(fn);
  }

  function markDirty() {
    state.project.updatedAt = Date.now();
    state.saveState = 'dirty';
  }

  function pushPast(json, label) {
    past.push({ json, label });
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
      sel.trackId = found.track.id;
    } else {
      sel.clipId = null;
      sel.trackId = null;
    }
  }

  // Puts the project back as it was in `json` after an operation failed
  // part-way, so a half-done edit never stays in the document.
  function restore(json) {
    state.project = JSON.parse(json);
    repairSelection();
    notify('history');
  }

  function mutate(label, operation) {
    const before = snapshot();
    let result;
    let after;
    try {
      result = operation(state.project, state);
      after = snapshot();
    } catch (err) {
      try {
        restore(before);
      } catch {
        // a failing subscriber must not hide the operation's own error
      }
      throw err;
    }
    if (after !== before) {
      pushPast(before, label);
      future.length = 0;
      markDirty();
    }
    notify('mutate');
    return result;
  }

  function live(operation) {
    const result = operation(state.project, state);
    markDirty();
    notify('live');
    return result;
  }

  function gestureStart() {
    return snapshot();
  }

  function gestureEnd(label, startJson) {
    // Without the text from gestureStart there is nothing to go back to.
    if (typeof startJson !== 'string') return false;
    const now = snapshot();
    if (now === startJson) return false;
    pushPast(startJson, label);
    future.length = 0;
    markDirty();
    notify('mutate');
    return true;
  }

  function takeFrom(from, to) {
    const entry = from.pop();
    if (!entry) return false;
    to.push({ json: snapshot(), label: entry.label });
    state.project = normalizeProject(JSON.parse(entry.json));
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

  function select(clipId = null, trackId = null, additive = false) {
    const add = additive !== null && typeof additive === 'object' ? Boolean(additive.additive) : Boolean(additive);
    const sel = state.selection;
    const id = clipId === undefined ? null : clipId;
    const track = trackId === undefined ? null : trackId;
    if (add && id !== null) {
      let extra = sel.extra.slice();
      if (sel.clipId === id) {
        sel.clipId = extra.length ? extra.pop() : null;
      } else if (extra.includes(id)) {
        extra = extra.filter((x) => x !== id);
      } else {
        if (sel.clipId !== null && sel.clipId !== undefined) extra.push(sel.clipId);
        sel.clipId = id;
      }
      sel.extra = extra;
      sel.trackId = track;
    } else {
      sel.clipId = id;
      sel.trackId = track;
      sel.extra = [];
    }
    notify('selection');
  }

  function setProject(project) {
    state.project = normalizeProject(project);
    state.playhead = Math.min(state.playhead, PLAYHEAD_LIMIT);
    past.length = 0;
    future.length = 0;
    state.saveState = 'dirty';
    repairSelection();
    notify('project');
  }

  function markSaved() {
    state.saveState = 'saved';
    notify('saved');
  }

  function seek(time) {
    const limit = sequenceDuration(state.project);
    const t = Number.isNaN(time) || typeof time !== 'number' ? 0 : time;
    state.playhead = clamp(t, 0, limit);
    notify('playhead');
  }

  return {
    state,
    subscribe,
    notify,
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
    seek,
  };
}
