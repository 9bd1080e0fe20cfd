// The editor's entry module: it makes the store, the engine and the views,
// wires them together, runs the playback clock, and holds the project and
// media flows and the edit commands. The decisions are pure functions at the
// top of the module (tested in Node); the page part below them runs only when
// the module is loaded by the page.

import { createStore } from './store.js';
import { createEngine } from './engine.js';
import { createTimeline, clipCount } from './timeline.js';
import { createAutomation } from './auto.js';
import { createMarker } from './auto-model.js';
import { createPanels } from './panels.js';
import { createActions, VIA } from './actions.js';
import { createPalette } from './palette.js';
import { failureText } from './labels.js';
import { createPreviewControls } from './preview-controls.js';
import { renderToFile, renderStill, shortfallText } from './exporter.js';
import * as platform from './platform.js';
import {
  ACCEPTED,
  baseName,
  describeMedia,
  importPath,
  intakeVerdict,
  openMediaDialog,
  takeBackImport,
} from './platform.js';
import { hasShell, listen } from './shell.js';
import {
  createProject,
  createClip,
  createTrack,
  sortTracks,
  sortClips,
  trackKindFor,
  extOf,
  extensionOf,
  serializeMedia,
  splitClip,
  deleteClip,
  rippleDeleteById,
  placeClip,
  clipEnd,
  sequenceDuration,
  rangeWindow,
  displayDuration,
  formatTimecode,
  round2,
  uid,
  mediaRecordFor,
  setAspect,
  ASPECTS,
  TRACK_KIND_LABELS,
} from './model.js';

export const UNTITLED = 'Untitled Project';
export const FRAME_STEP_CAP = 0.2;
export const TOAST_MS = 3400;
export const TOAST_FADE_MS = 260;
export const AUTOSAVE_MS = 20000;
export const SPLASH_DELAY_MS = 820;
export const SPLASH_FADE_MS = 700;
export const BAD_AUTOSAVE_NOTE = 'Your last session could not be read; it was kept as autosave.velto.bad';

// ---------------------------------------------------------------------------
// Pure helpers

export { failureText };
export { filterPaletteRows } from './actions.js';

/** Seconds since the previous frame, capped so a stalled page jumps at most 0.2 s. */
export function frameDelta(now, last) {
  return Math.min(FRAME_STEP_CAP, Math.max(0, (now - last) / 1000));
}

/**
 * One step of the playback clock: where the playhead goes and whether
 * playback stops there. The end is the active range's end, else the sequence
 * end; with loop on playback jumps to the range's start (or 0).
 */
export function clockStep(project, playhead, dt, loop) {
  const win = rangeWindow(project);
  const loopPoint = win.active ? win.start : 0;
  const end = win.active ? win.end : sequenceDuration(project);
  const next = playhead + dt;
  if (next >= end) return loop ? { playhead: loopPoint, stop: false } : { playhead: end, stop: true };
  return { playhead: next, stop: false };
}

/** What the paused monitor shows depends on; a new key means draw again. */
export function frameKey(state, changes) {
  return `${state.playhead}|${state.showGuides}|${state.compare}|${changes}`;
}

/**
 * True when no pooled media element is still loading or seeking, so a frame
 * drawn now stays right until something changes.
 */
export function mediaSettled(pools) {
  for (const entry of pools.values()) {
    const el = entry.el;
    if (!el || entry.kind === 'audio') continue;
    if (entry.kind === 'image') {
      if (!el.complete) return false;
    } else if (!el.error && (el.seeking || el.readyState < 2)) {
      return false;
    }
  }
  return true;
}

/** Where Play starts: from 0 when the playhead stands at the sequence end. */
export function playStart(project, playhead) {
  return playhead >= sequenceDuration(project) - 0.02 ? 0 : playhead;
}

export function statusProjectText(project) {
  const n = clipCount(project);
  return `${project.width}×${project.height} · ${project.fps} fps · ${displayDuration(sequenceDuration(project))} · ${n} clip${n === 1 ? '' : 's'}`;
}

export function stageStatsText(project) {
  return `${project.width}×${project.height} · ${project.fps} fps`;
}

export function saveStateText(saveState, autosaveFailing = false) {
  if (saveState !== 'dirty') return 'All changes saved';
  return autosaveFailing ? 'Unsaved changes · autosave failing' : 'Unsaved changes';
}

/** The largest box of the project's ratio inside the monitor well (36 px of room). */
export function fitBox(wrapWidth, wrapHeight, ratio) {
  const availW = Math.max(160, wrapWidth - 36);
  const availH = Math.max(90, wrapHeight - 36);
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 16 / 9;
  let width = availW;
  let height = availW / r;
  if (height > availH) {
    height = availH;
    width = availH * r;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

/** An autosave is restored only when some track of it holds a clip. */
export function hasRestorableClips(value) {
  return Boolean(
    value &&
    typeof value === 'object' &&
    Array.isArray(value.tracks) &&
    value.tracks.some((t) => t && Array.isArray(t.clips) && t.clips.length > 0),
  );
}

/** The clip that puts a medium on the timeline. */
export function clipForMedia(media, start) {
  const duration = Number(media.duration) > 0 ? Number(media.duration) : 5;
  const props = { name: media.name, mediaKey: media.key, ext: extOf(media.name), out: Math.max(0.3, duration) };
  if (start !== undefined) props.start = start;
  return createClip(trackKindFor(media.kind), props);
}

/** Extension check before a file is imported: only the accepted kinds go in. */
export function isAcceptedPath(path, accepted) {
  if (!Array.isArray(accepted)) return false;
  const ext = extensionOf(baseName(path));
  return ext !== '' && accepted.includes(ext);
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

/** The id a pasted clip gets. */
export function pasteId() {
  return uid('clip');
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
  copy.id = pasteId();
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
// The running editor

const IN_PAGE =
  typeof document !== 'undefined' && typeof window !== 'undefined' && Boolean(document.getElementById('timeline'));
const byId = (id) => document.getElementById(id);

export const store = createStore(createProject(UNTITLED));

let canvas = null;
let engine = null;
let automation = null;
// The monitor gizmo: made at module load by createPreviewControls once
// ./preview-controls.js exists; until then there is none.
let previewControls = null;
let timeline = null;
// Until start-up makes the real panels, flows that refresh them do nothing.
let panels = { render() {}, renderInspector() {} };
let lastFrame = 0;
let app = null;
let els = {};
// What the autosave wrote last, so it writes only after a change.
let lastAutosaveText = null;
// Why the last autosave turn failed (null while it works): the user hears of
// a failure once and of the recovery once, and the status line says so
// in between.
let autosaveFailure = null;
// Which open or restore the background describing belongs to; a newer one
// stops an older one.
let hydrateRun = 0;
let clipboardMedia = null;
let palette = null;
let actions = null;

if (IN_PAGE) {
  // The page's elements first, so that a failure while the parts are made
  // can still be shown.
  els = {
    projectName: byId('projectName'),
    aspectSelect: byId('aspectSelect'),
    fpsSelect: byId('fpsSelect'),
    saveState: byId('saveState'),
    undoBtn: byId('undoBtn'),
    redoBtn: byId('redoBtn'),
    playBtn: byId('playBtn'),
    timecode: byId('timecode'),
    durationLabel: byId('durationLabel'),
    emptyState: byId('emptyState'),
    toastStack: byId('toastStack'),
    dropOverlay: byId('dropOverlay'),
    stageStats: byId('stageStats'),
    palette: byId('palette'),
    paletteInput: byId('paletteInput'),
    paletteList: byId('paletteList'),
    paletteBtn: byId('paletteBtn'),
  };
  try {
    canvas = byId('canvas');
    engine = createEngine({ canvas, store });
    automation = createAutomation({ store, engine });
    previewControls = createPreviewControls({ store, engine, frame: document.querySelector('.preview-frame') });
    palette = createPalette({ els, actions: () => actions, toast });
    actions = createActions({
      store,
      toast,
      automation,
      flows: {
        importMedia,
        saveProject,
        newProject,
        addText,
        splitAtPlayhead,
        duplicateSelected,
        deleteSelected,
        rippleDeleteSelected,
        copySelected,
        paste,
        addMarker,
        markIn,
        markOut,
        setPlaying,
      },
      exportDialog: { open: openExportDialog, close: closeExportDialog, saveStill },
      palette,
      panels: () => panels,
      click: (id) => byId(id).click(),
      setButtonOn: (id, on) => byId(id).classList.toggle('is-on', on),
    });
    palette.bindInput();
    boot();
  } catch (err) {
    startupFailed(err);
  }
}

// ----- status

export function toast(message, kind = 'info') {
  if (!els.toastStack) return;
  const node = document.createElement('div');
  node.className = `toast toast-${kind}`;
  node.textContent = String(message);
  els.toastStack.append(node);
  requestAnimationFrame(() => node.classList.add('is-in'));
  setTimeout(() => {
    node.classList.remove('is-in');
    setTimeout(() => node.remove(), TOAST_FADE_MS);
  }, TOAST_MS);
}

export function setPlaying(flag) {
  if (store.state.exportBusy) return;
  const playing = Boolean(flag);
  if (playing) {
    const from = playStart(store.state.project, store.state.playhead);
    if (from !== store.state.playhead) store.seek(from);
  }
  store.setPlaying(playing);
  if (playing) engine.resumeAudio();
  else engine.pauseAll();
  els.playBtn.classList.toggle('is-playing', playing);
  els.playBtn.setAttribute('aria-label', playing ? 'Pause' : 'Play');
}

export function fitPreview() {
  const wrap = document.querySelector('.preview-wrap');
  const frame = document.querySelector('.preview-frame');
  if (!wrap || !frame) return;
  const project = store.state.project;
  const box = fitBox(wrap.clientWidth, wrap.clientHeight, project.width / project.height);
  frame.style.width = `${box.width}px`;
  frame.style.height = `${box.height}px`;
}

export function reflectProject() {
  const s = store.state;
  const project = s.project;
  if (document.activeElement !== els.projectName) els.projectName.value = project.name ?? '';
  els.aspectSelect.value = project.aspect;
  els.fpsSelect.value = String(project.fps);
  els.durationLabel.textContent = displayDuration(sequenceDuration(project));
  const status = byId('statusProject');
  if (status) status.textContent = statusProjectText(project);
  els.saveState.textContent = saveStateText(s.saveState, autosaveFailure !== null);
  els.saveState.className = `save-state ${s.saveState}`;
  els.emptyState.classList.toggle('is-hidden', clipCount(project) > 0);
  els.undoBtn.disabled = !store.canUndo();
  els.redoBtn.disabled = !store.canRedo();
  els.stageStats.textContent = stageStatsText(project);
  fitPreview();
}

export async function reflectEngineStatus() {
  const status = byId('statusEngine');
  if (!status) return;
  try {
    const info = await platform.command('transcribe_engine');
    status.textContent = `Speech: ${info.engine}`;
    status.title = info.detail ?? '';
  } catch (err) {
    status.textContent = hasShell ? 'Speech: unavailable' : 'Speech: desktop app only';
    status.title = hasShell ? `the speech engine could not be queried: ${failureText(err)}` : '';
  }
}

export async function bindFileDrop() {
  if (!hasShell) return;
  await listen('drag-enter', () => els.dropOverlay.classList.add('is-visible'));
  await listen('drag-leave', () => els.dropOverlay.classList.remove('is-visible'));
  await listen('drop', (event) => {
    els.dropOverlay.classList.remove('is-visible');
    const paths = event && event.payload && Array.isArray(event.payload.paths) ? event.payload.paths : [];
    ingestPaths(paths);
  });
}

// ----- the playback clock

// While paused the monitor is drawn only when something it shows may have
// changed: a store notice (the playhead and the monitor toggles send one), a
// font arriving, or a media element still loading or seeking.
let drawnKey = null;
let drawnSettled = false;
let storeChanges = 0;

function loop(now) {
  const s = store.state;
  const dt = frameDelta(now, lastFrame);
  lastFrame = now;
  if (s.playing) {
    const step = clockStep(s.project, s.playhead, dt, s.loop);
    store.seek(step.playhead);
    if (step.stop) setPlaying(false);
  }
  if (s.exportBusy) {
    // The renderer owns the canvas; draw afresh once it gives it back.
    drawnKey = null;
  } else {
    const key = frameKey(s, storeChanges);
    if (s.playing || key !== drawnKey || !drawnSettled) {
      // A frame counts as final only when the media were ready before the
      // draw and still are after it (a tick may make or seek an element).
      const settledBefore = mediaSettled(engine.pools);
      engine.tick(s.playhead, s.playing);
      drawnKey = key;
      drawnSettled = settledBefore && mediaSettled(engine.pools);
    }
  }
  requestAnimationFrame(loop);
}

// ----- import

export async function importMedia() {
  const paths = await openMediaDialog();
  if (paths === null || paths === undefined) {
    toast('Native file picker unavailable — drag files into the window instead', 'error');
    return;
  }
  await ingestPaths(paths);
}

export async function ingestPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  for (const path of paths) {
    try {
      if (!isAcceptedPath(path, ACCEPTED)) {
        throw new Error('not a video, audio or image file');
      }
      const imported = await importPath(path);
      const verdict = intakeVerdict(await describeMedia(imported));
      // A file the web view cannot decode is refused rather than added as a
      // blank clip, and leaves no copy in the library.
      if (verdict.refuse) {
        const inUse = store.state.project.media.some((m) => m.key === imported.key);
        await takeBackImport(imported, inUse).catch((e) =>
          console.warn(`could not take ${imported.name} back out of the library`, e),
        );
        throw new Error(verdict.refuse);
      }
      addMedia(verdict.descriptor);
      for (const warning of verdict.warnings) toast(`${verdict.descriptor.name}: ${warning}`, 'warning');
    } catch (err) {
      toast(`Could not add ${baseName(path)}: ${failureText(err)}`, 'error');
    }
  }
}

function ensureTrack(kind) {
  if (store.state.project.tracks.some((t) => t.kind === kind)) return;
  store.mutate('add track', (p) => ensureTrackOfKind(p, kind));
}

export function addMedia(descriptor) {
  store.state.media.set(descriptor.key, descriptor);
  store.mutate('add media', (p) => {
    if (!p.media.some((m) => m.key === descriptor.key)) p.media.push(serializeMedia(descriptor));
  });
  ensureTrack(trackKindFor(descriptor.kind));
  timeline.appendClip(clipForMedia(descriptor, 0));
  toast(`Added ${descriptor.name}`, 'success');
}

export function addMediaToTimeline(record) {
  ensureTrack(trackKindFor(record.kind));
  timeline.appendClip(clipForMedia(record));
}

// ----- save, open, delete, new

export async function saveProject() {
  const project = store.state.project;
  const json = JSON.stringify(project);
  const name = project.name ? project.name : UNTITLED;
  try {
    const path = await platform.saveProject(name, json);
    store.markSaved();
    toast(`Saved to ${baseName(path)}`, 'success');
  } catch (err) {
    toast(`Save failed: ${failureText(err)}`, 'error');
  }
}

export function listProjects() {
  return platform.listProjects();
}

// Puts a parsed project in place at once and answers a promise of its media
// being described, one file after the other. Each description shows on the
// timeline as it arrives.
function hydrateNow(value) {
  store.setProject(value);
  engine.invalidate();
  store.state.media.clear();
  reflectProject();
  const run = ++hydrateRun;
  const records = store.state.project.media.slice();
  return (async () => {
    for (const record of records) {
      if (run !== hydrateRun) return;
      try {
        const descriptor = await describeMedia(record);
        if (run !== hydrateRun) return;
        store.state.media.set(record.key, descriptor);
        timeline.requestRender();
      } catch (err) {
        console.warn(`could not describe ${record.name}`, err);
      }
    }
    if (run === hydrateRun) {
      reflectProject();
      panels.render();
    }
  })();
}

export function hydrate(value) {
  return hydrateNow(value);
}

export async function loadProject(name) {
  try {
    const text = await platform.loadProject(name);
    const value = JSON.parse(text);
    await hydrate(value);
    toast(`Opened ${name}`, 'success');
  } catch (err) {
    toast(`Could not open ${name}: ${failureText(err)}`, 'error');
  }
}

export async function deleteProject(name) {
  try {
    await platform.deleteProject(name);
    toast(`Deleted ${name}`, 'info');
    panels.render();
  } catch (err) {
    toast(`Delete failed: ${failureText(err)}`, 'error');
  }
}

export function newProject() {
  hydrateRun += 1;
  store.setProject(createProject(UNTITLED));
  engine.invalidate();
  store.state.media.clear();
  reflectProject();
  toast('New project', 'info');
}

// ----- autosave

async function setAsideAutosave(reason) {
  console.warn('the autosave could not be restored:', reason);
  try {
    await platform.command('autosave_set_aside');
    toast(BAD_AUTOSAVE_NOTE, 'error');
  } catch (err) {
    toast(`Your last session could not be read (${reason}), nor set aside: ${failureText(err)}`, 'error');
  }
}

// Restores the last session when the autosave holds clips. An autosave that
// cannot be read or parsed is set aside before the timer could overwrite it.
// Answers without waiting for the media to be described.
async function restoreAutosave() {
  if (!hasShell) return;
  let text;
  try {
    text = await platform.command('autosave_read');
  } catch (err) {
    await setAsideAutosave(failureText(err));
    return;
  }
  if (typeof text !== 'string' || text === '') return;
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    await setAsideAutosave(failureText(err));
    return;
  }
  if (!hasRestorableClips(value)) return;
  try {
    hydrateNow(value).catch((err) => console.warn('describing restored media failed', err));
    // The file holds this session already (as repaired): nothing to write
    // until it changes.
    lastAutosaveText = JSON.stringify(store.state.project);
    toast('Restored your last session', 'info');
  } catch (err) {
    toast(`Your last session could not be restored: ${failureText(err)}`, 'error');
  }
}

/** One turn of the autosave timer: writes the project when it changed. */
export async function autosaveTurn() {
  if (store.state.exportBusy) return;
  const text = JSON.stringify(store.state.project);
  if (text === lastAutosaveText) return;
  try {
    await platform.autosave(text);
    lastAutosaveText = text;
    if (autosaveFailure !== null) {
      autosaveFailure = null;
      toast('Autosave works again', 'success');
      reflectProject();
    }
    if (store.state.saveState === 'dirty') els.saveState.textContent = 'Autosaved';
  } catch (err) {
    const first = autosaveFailure === null;
    autosaveFailure = failureText(err);
    // The host's own text already says "autosave failed: …"; it is not said twice.
    const told = autosaveFailure.replace(/^autosave failed: /i, '');
    if (first) toast(`Autosave failed: ${told}. Save the project (Ctrl+S) to keep your changes.`, 'error');
    reflectProject();
  }
}

// ----- edit commands

export function splitAtPlayhead() {
  const sel = store.selected();
  if (!sel) {
    toast('Select a clip first', 'info');
    return;
  }
  store.mutate('split clip', (p) => splitClip(p, sel.clip.id, store.state.playhead));
}

export function duplicateSelected() {
  const ids = store.selectedIds().filter((id) => store.findClip(id));
  if (ids.length === 0) {
    toast('Select a clip first', 'info');
    return;
  }
  const trackId = store.state.selection.trackId;
  const copies = store.mutate('duplicate clip', (p) => duplicateClips(p, ids));
  if (copies.length > 0) store.select(copies[copies.length - 1].id, trackId);
}

export function deleteSelected() {
  const ids = store.selectedIds();
  if (ids.length === 0) return;
  store.mutate('delete clip', (p) => {
    for (const id of ids) deleteClip(p, id);
  });
  store.select(null, null);
  if (previewControls && typeof previewControls.update === 'function') previewControls.update();
}

export function rippleDeleteSelected() {
  const sel = store.selected();
  if (!sel) return;
  const id = sel.clip.id;
  store.mutate('ripple delete', (p) => rippleDeleteById(p, id));
  store.select(null, null);
}

export function addText(preset) {
  const text = preset && preset.text ? preset.text : 'Your headline';
  const clip = timeline.addTextClip(text);
  if (!clip) return;
  if (preset) {
    store.mutate('text preset', (p) => {
      for (const track of p.tracks) {
        const c = track.clips.find((x) => x.id === clip.id);
        if (c && c.text) applyTextPreset(c, preset);
      }
    });
  }
  store.select(clip.id);
  panels.render();
}

export function copySelected() {
  const sel = store.selected();
  if (!sel) return;
  store.setClipboard(sel.clip);
  const key = sel.clip.mediaKey;
  const record = mediaRecordFor(store.state.project, sel.clip);
  clipboardMedia = record ? { record: { ...record }, descriptor: store.state.media.get(key) || null } : null;
  toast('Clip copied', 'info');
}

export function paste() {
  const clip = store.state.clipboard;
  if (!clip) return;
  const carried = clipboardMedia && clipboardMedia.record.key === clip.mediaKey ? clipboardMedia : null;
  if (carried && carried.descriptor && !store.state.media.has(clip.mediaKey)) {
    store.state.media.set(clip.mediaKey, carried.descriptor);
  }
  const trackId = store.state.selection.trackId;
  const playhead = store.state.playhead;
  const copy = store.mutate('paste clip', (p) =>
    pasteClip(p, clip, carried ? carried.record : null, trackId, playhead),
  );
  if (copy) {
    store.select(copy.id);
  }
}

export function addMarker() {
  const time = store.state.playhead;
  store.mutate('add marker', (p) => {
    if (!Array.isArray(p.markers)) p.markers = [];
    p.markers.push(createMarker(time, 'Marker'));
  });
  toast('Marker added', 'info');
}

export function markIn(clear) {
  const time = store.state.playhead;
  store.mutate('mark in', (p) => {
    p.range = clear ? { in: null, out: null } : { ...p.range, in: time };
  });
  toast(clear ? 'Range cleared' : 'In point set', 'info');
}

export function markOut(clear) {
  const time = store.state.playhead;
  store.mutate('mark out', (p) => {
    p.range = { ...p.range, out: clear ? null : time };
  });
  toast(clear ? 'Out point cleared' : 'Out point set', 'info');
}

// ----- controls and keys (the rest of the top bar and the key table join
// these two functions)

// Notices of view switches: nothing the read-outs show depends on them.
const VIEW_REASONS = new Set(['zoom', 'view', 'clipboard', 'export', 'ffmpeg']);

// The store subscriber of the status read-outs. The panels rebuild the
// inspector on their own notices.
function bindStatus() {
  store.subscribe((state, reason) => {
    if (reason === 'playhead' || reason === 'transport') {
      els.timecode.textContent = formatTimecode(state.playhead, state.project.fps);
      return;
    }
    if (VIEW_REASONS.has(reason)) return;
    reflectProject();
  });
}

function bindContextMenu() {
  // The web view's own menu offers Reload, which would drop unsaved work;
  // text fields keep theirs for copy and paste.
  window.addEventListener('contextmenu', (e) => {
    if (!isTextField(e.target)) e.preventDefault();
  });
}

// ---------------------------------------------------------------------------
// Export dialog

const EXPORT_BITRATES = Object.freeze({ draft: 4000000, standard: 10000000, high: 18000000, master: 32000000 });
const DEFAULT_EXPORT_NAME = 'Velto Edit Export';

/** The video bit rate of an export quality; an unknown quality gets the standard rate. */
export function exportBitrate(quality) {
  return Object.hasOwn(EXPORT_BITRATES, quality) ? EXPORT_BITRATES[quality] : EXPORT_BITRATES.standard;
}

/**
 * What an export covers and what the dialog says about it. The Selected line
 * gives the length of what will be written, so choosing the whole sequence
 * with a range set shows the sequence's length, not the range's.
 */
export function exportSpan(project, choice) {
  const win = rangeWindow(project);
  const total = sequenceDuration(project);
  const useRange = choice === 'range' && win.active;
  const startAt = useRange ? win.start : 0;
  const duration = useRange ? win.end - win.start : total;
  let label;
  if (!win.active) label = `Whole sequence · ${displayDuration(total)}`;
  else label = `${displayDuration(duration)} (${useRange ? 'range' : 'whole sequence'})`;
  return { startAt, duration, active: win.active, window: win, label };
}

let exportCancel = { cancelled: false };
let exportRunning = false;

function openExportDialog() {
  const s = store.state;
  const p = s.project;
  byId('exportModal').classList.add('is-open');
  syncRangeOptions();
  byId('exportName').value = p.name ? p.name : DEFAULT_EXPORT_NAME;
  const formats = byId('exportFormat');
  formats.replaceChildren();
  const offer = [['webm', 'WebM · VP9']];
  if (s.ffmpeg && s.ffmpeg.found) offer.push(['mp4', 'MP4 · H.264']);
  for (const [value, text] of offer) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    formats.appendChild(option);
  }
  formats.value = 'webm';
  byId('exportResolution').textContent = `${p.width}×${p.height} @ ${p.fps} fps`;
  byId('exportProgress').style.width = '0%';
  byId('exportStatus').textContent = 'Ready';
  byId('exportResult').classList.remove('is-visible');
  byId('exportStart').disabled = exportRunning;
}

function closeExportDialog() {
  byId('exportModal').classList.remove('is-open');
}

function syncRangeOptions() {
  const p = store.state.project;
  const select = byId('exportRangeSelect');
  const win = rangeWindow(p);
  const option = select.querySelector('option[value="range"]');
  if (option) {
    option.disabled = !win.active;
    option.textContent = win.active
      ? `In / Out · ${formatTimecode(win.start, p.fps)} → ${formatTimecode(win.end, p.fps)}`
      : 'In / Out · none set (press I and O)';
  }
  if (!win.active && select.value === 'range') select.value = 'whole';
  byId('exportRange').textContent = exportSpan(p, select.value).label;
}

function showExportResult(result, asked) {
  const box = byId('exportResult');
  box.replaceChildren();
  const path = document.createElement('div');
  path.className = 'export-path';
  path.textContent = result.path;
  const note = document.createElement('div');
  note.className = 'export-note';
  const mb = (Number(result.bytes) || 0) / 1024 / 1024;
  note.textContent = result.note ? result.note : `${mb.toFixed(1)} MB · ${String(result.format).toUpperCase()}`;
  const reveal = document.createElement('button');
  reveal.type = 'button';
  reveal.className = 'btn btn-ghost export-reveal';
  reveal.textContent = 'Show in folder';
  reveal.addEventListener('click', () => {
    platform
      .command('export_reveal', { path: result.path })
      .catch((err) => toast(`Could not open the folder: ${failureText(err)}`, 'error'));
  });
  box.append(path, note, reveal);
  box.classList.add('is-visible');
  const ready = result.format === 'mp4' ? 'MP4 ready' : 'WebM ready';
  // Only an export delivered in the format asked for is announced as
  // finished: an MP4 that could not be made was delivered as WebM.
  byId('exportStatus').textContent = ready;
  // A file that lacks many of its frames is kept, but not called finished.
  const short = result.frames ? shortfallText(result.frames.recorded, result.frames.expected) : null;
  if (asked === 'mp4' && result.format !== 'mp4') {
    toast(`MP4 conversion failed (${result.note || 'unknown error'}) · saved as WebM`, 'error');
  } else if (short) {
    byId('exportStatus').textContent = short;
    toast(short, 'error');
  } else {
    byId('exportStatus').textContent = ready;
    toast('Export finished', 'success');
  }
}

async function startExport() {
  if (exportRunning) return;
  const name = byId('exportName').value.trim() || DEFAULT_EXPORT_NAME;
  const format = byId('exportFormat').value || 'webm';
  const bitrate = exportBitrate(byId('exportQuality').value);
  const cancel = { cancelled: false };
  exportCancel = cancel;
  setPlaying(false);
  store.setExportBusy(true);
  exportRunning = true;
  byId('exportStart').disabled = true;
  byId('exportStill').disabled = true;
  // One result per export: the previous export's result goes now.
  byId('exportResult').classList.remove('is-visible');
  byId('exportResult').replaceChildren();
  const p = store.state.project;
  const span = exportSpan(p, byId('exportRangeSelect').value);
  store.seek(span.startAt);
  const progress = byId('exportProgress');
  const status = byId('exportStatus');
  try {
    const result = await renderToFile({
      store,
      engine,
      canvas,
      fps: p.fps,
      bitrate,
      format,
      name,
      startAt: span.startAt,
      duration: span.duration,
      shouldCancel: () => cancel.cancelled,
      onProgress: (fraction) => {
        progress.style.width = `${Math.round(fraction * 100)}%`;
      },
      onStatus: (text) => {
        status.textContent = text;
      },
    });
    // A recording that delivered no bytes is no video, whatever the
    // renderer answered: it is reported as a failure, not as a result.
    if (!(Number(result.bytes) > 0)) throw new Error(`the recording is empty (${result.path})`);
    progress.style.width = '100%';
    showExportResult(result, format);
  } catch (err) {
    // Cancel ends the recording and keeps no file: it is neither a
    // finished export nor a failure.
    if (cancel.cancelled || (err && err.cancelled)) {
      status.textContent = 'Export cancelled';
      toast('Export cancelled', 'info');
    } else {
      const message = `Export failed: ${failureText(err)}`;
      status.textContent = message;
      toast(message, 'error');
    }
  } finally {
    store.setExportBusy(false);
    exportRunning = false;
    byId('exportStart').disabled = false;
    byId('exportStill').disabled = false;
    store.seek(span.startAt);
  }
}

async function saveStill() {
  // The renderer draws every frame of an export onto the monitor canvas; a
  // still drawn now would also land in the recording.
  if (store.state.exportBusy) {
    toast('A still cannot be saved while an export records', 'error');
    return;
  }
  const status = byId('exportStatus');
  status.textContent = 'Rendering still…';
  const name = `${store.state.project.name || 'Velto Edit'} still`;
  try {
    const saved = await renderStill({ engine, canvas, store, name });
    status.textContent = `Still saved · ${saved.path}`;
    toast('Still frame exported', 'success');
  } catch (err) {
    const message = `Still export failed: ${failureText(err)}`;
    status.textContent = message;
    toast(message, 'error');
  }
}

// ---------------------------------------------------------------------------
// Keyboard

/** True for elements that take typing: inputs, text areas, selects, editable content. */
export function isTextField(target) {
  if (!target || target.nodeType !== 1) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || Boolean(target.isContentEditable);
}

// The keyboard runs the action table's chords. Ctrl/Meta+K acts everywhere;
// a text field keeps every other key; behind an open palette or export dialog
// the editor takes no keys, and Escape closes what is on top.
function onKeyDown(e) {
  const hit = actions.keyAction(e);
  if (hit && hit.chord.anywhere) {
    if (hit.chord.prevent) e.preventDefault();
    actions.run(hit.action.id, VIA.key);
    return;
  }
  const key = e.key;
  // The page itself never zooms: Ctrl/Meta with = or - zooms the timeline only.
  if ((e.ctrlKey || e.metaKey) && (key === '=' || key === '+' || key === '-')) e.preventDefault();
  if (isTextField(e.target)) {
    if (key === 'Escape') {
      if (palette.isOpen()) palette.close();
      else e.target.blur();
    }
    return;
  }
  if (palette.isOpen()) {
    if (key === 'Escape') palette.close();
    return;
  }
  if (byId('exportModal').classList.contains('is-open')) {
    // Escape does here what it does anywhere: the dialog closes and the
    // selection clears.
    if (key === 'Escape') actions.run('deselect', VIA.key);
    return;
  }
  if (!hit) return;
  if (hit.chord.prevent) e.preventDefault();
  actions.run(hit.action.id, VIA.key);
}

function bindKeys() {
  window.addEventListener('keydown', onKeyDown);
  bindContextMenu();
}

// ---------------------------------------------------------------------------
// Top bar, monitor and transport controls

function fillAspects() {
  const select = els.aspectSelect;
  select.replaceChildren();
  for (const aspect of ASPECTS) {
    const option = document.createElement('option');
    option.value = aspect.id;
    option.textContent = aspect.label;
    select.appendChild(option);
  }
}

function bindTopBar() {
  bindStatus();
  const on = (id, fn, type = 'click') => {
    const node = byId(id);
    if (node) node.addEventListener(type, fn);
  };
  fillAspects();
  on(
    'projectName',
    () => {
      const name = els.projectName.value;
      store.live((p) => {
        p.name = name;
      });
      reflectProject();
    },
    'input',
  );
  on(
    'aspectSelect',
    () => {
      const id = els.aspectSelect.value;
      if (!ASPECTS.some((a) => a.id === id)) return;
      store.mutate('change aspect', (p) => setAspect(p, id));
      reflectProject();
    },
    'change',
  );
  on(
    'fpsSelect',
    () => {
      const fps = Number(els.fpsSelect.value);
      store.mutate('change fps', (p) => {
        p.fps = fps;
      });
      reflectProject();
    },
    'change',
  );
  // The top bar's and the monitor's buttons run their actions.
  const action = (id, actionId) => on(id, () => actions.run(actionId, VIA.button));
  action('undoBtn', 'undo');
  action('redoBtn', 'redo');
  action('saveBtn', 'save');
  action('exportBtn', 'export');
  action('newBtn', 'new-project');
  action('importBtn', 'import');
  action('emptyImport', 'import');
  action('paletteBtn', 'palette');
  action('emptyText', 'add-title');
  on('emptySubtitles', () =>
    actions.run('auto-subtitles', VIA.button).catch((err) => toast(failureText(err), 'error')),
  );
  action('playBtn', 'play');
  action('prevFrame', 'frame-back');
  action('nextFrame', 'frame-forward');
  action('loopBtn', 'toggle-loop');
  action('guidesBtn', 'toggle-guides');
  action('compareBtn', 'toggle-compare');
  on('masterVolume', () => engine.setMasterVolume(Number(byId('masterVolume').value) / 100), 'input');
  on('exportRangeSelect', () => syncRangeOptions(), 'change');
  on('exportStill', () => saveStill());
  on('exportClose', () => closeExportDialog());
  on('exportCancel', () => {
    exportCancel.cancelled = true;
  });
  on('exportStart', () => startExport());
  on('exportModal', (e) => {
    if (e.target === byId('exportModal')) closeExportDialog();
  });
}

// ----- start-up

function dismissSplash() {
  const splash = byId('splash');
  if (!splash) return;
  setTimeout(() => {
    splash.classList.add('is-gone');
    setTimeout(() => splash.remove(), SPLASH_FADE_MS);
  }, SPLASH_DELAY_MS);
}

async function boot() {
  try {
    timeline = createTimeline({
      store,
      onSeek: (time) => store.seek(time),
      onSelect: (clipId) => store.select(clipId),
    });
    app = {
      importMedia,
      addMediaToTimeline,
      addText,
      splitAtPlayhead,
      duplicateSelected,
      deleteSelected,
      toast,
      newProject,
      listProjects,
      loadProject,
      deleteProject,
    };
    window.__velto = { store, engine, timeline, app, automation, previewControls };
    panels = createPanels({ store, engine, timeline, app, auto: automation, actions });
    window.__veltoPanels = panels;
    bindTopBar();
    bindKeys();
    window.addEventListener('resize', fitPreview);
    const wrap = document.querySelector('.preview-wrap');
    if (wrap && typeof ResizeObserver === 'function') new ResizeObserver(() => fitPreview()).observe(wrap);
    fitPreview();
    await bindFileDrop();
    await restoreAutosave();
    // The ffmpeg probe starts a child program, which can take most of a
    // second: it answers after the splash has gone (only the export dialog
    // reads it), and after the autosave read, since the host runs one
    // command at a time.
    platform
      .checkFfmpeg()
      .then((info) => {
        store.setFfmpeg(info);
        reflectProject();
      })
      .catch((err) => console.warn('ffmpeg check failed', err));
    reflectProject();
    panels.render();
    timeline.render();
    setInterval(autosaveTurn, AUTOSAVE_MS);
    reflectEngineStatus();
    dismissSplash();
    store.subscribe(() => {
      storeChanges += 1;
    });
    if (document.fonts)
      document.fonts.addEventListener('loadingdone', () => {
        storeChanges += 1;
      });
    lastFrame = performance.now();
    requestAnimationFrame(loop);
  } catch (err) {
    startupFailed(err);
  }
}

function startupFailed(err) {
  console.error('start-up failed', err);
  // The splash lies above the toasts: take it away so the problem is seen.
  dismissSplash();
  toast(`Startup problem: ${failureText(err)}`, 'error');
}
