// The editor's entry module: it makes the store, the engine, the views and
// the flows, and wires them together. Each feature lives in a module of its
// own (the action table, the palette, the playback clock, the project and
// media flows, the edit commands, the export dialog). What this module holds
// itself: the status texts and the monitor's fit (pure functions at the top,
// tested in Node), the toasts, the status read-outs, the key dispatch, the
// top bar's and the monitor's controls, and the start-up with its splash.
// The page part runs only when the module is loaded by the page.

import { createStore } from './store.js';
import { createEngine } from './engine.js';
import { createTimeline, clipCount } from './timeline.js';
import { createAutomation } from './auto.js';
import { createPanels } from './panels.js';
import { createActions, VIA } from './actions.js';
import { createPalette } from './palette.js';
import { createPlayback } from './playback.js';
import { createExportDialog } from './export-dialog.js';
import { createSaveQuestion } from './save-question.js';
import { createMediaFlow } from './media-flow.js';
import { createProjectFlow, UNTITLED, AUTOSAVE_MS } from './project-flow.js';
import { createEditCommands } from './edit-commands.js';
import { failureText } from './labels.js';
import { createPreviewControls } from './preview-controls.js';
import { focusKind, keyRoute } from './key-routing.js';
import * as platform from './platform.js';
import { hasShell, listen } from './shell.js';
import { createProject, sequenceDuration, displayDuration, formatTimecode, ASPECTS } from './model.js';

export const TOAST_MS = 3400;
export const TOAST_FADE_MS = 260;
export const SPLASH_DELAY_MS = 820;
export const SPLASH_FADE_MS = 700;

// ---------------------------------------------------------------------------
// Status texts and the monitor's fit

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

// ---------------------------------------------------------------------------
// The running editor

const IN_PAGE =
  typeof document !== 'undefined' && typeof window !== 'undefined' && Boolean(document.getElementById('timeline'));
const byId = (id) => document.getElementById(id);

// An edit the store refuses (it would take the project past a bound the
// editor opens) is told in a toast that names the bound.
export const store = createStore(createProject(UNTITLED), { onRefused: (text) => toast(text, 'error') });

let engine = null;
let automation = null;
let previewControls = null;
let timeline = null;
// Until start-up makes the real panels, flows that refresh them do nothing.
let panels = { render() {}, renderInspector() {} };
let els = {};
let playback = null;
let exportDialog = null;
let saveQuestion = null;
let projectFlow = null;
let palette = null;
let actions = null;

// The flows this module calls, bound at start-up to the feature modules'
// functions. They are exported as live bindings: the end-to-end tests run
// `autosaveTurn` through them once the page has loaded.
export let setPlaying, importMedia, ingestPaths, addMedia, addMediaToTimeline;
export let saveProject, listProjects, hydrate, loadProject, deleteProject, newProject, autosaveTurn;
export let splitAtPlayhead, duplicateSelected, deleteSelected, rippleDeleteSelected, addText;
export let changeAspect, changeFps, renameProject;
export let copySelected, paste, addMarker, markIn, markOut;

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
    const canvas = byId('canvas');
    engine = createEngine({ canvas, store });
    automation = createAutomation({ store, engine });
    previewControls = createPreviewControls({ store, engine, frame: document.querySelector('.preview-frame') });
    playback = createPlayback({ store, engine, playBtn: els.playBtn });
    ({ setPlaying } = playback);
    exportDialog = createExportDialog({ store, engine, canvas, toast, setPlaying });
    const views = { timeline: () => timeline, panels: () => panels };
    const mediaFlow = createMediaFlow({ store, toast, ...views });
    ({ importMedia, ingestPaths, addMedia, addMediaToTimeline } = mediaFlow);
    saveQuestion = createSaveQuestion();
    projectFlow = createProjectFlow({
      store,
      engine,
      toast,
      reflectProject,
      saveState: els.saveState,
      askToSave: saveQuestion.ask,
      ...views,
    });
    ({ saveProject, listProjects, hydrate, loadProject, deleteProject, newProject, autosaveTurn } = projectFlow);
    const edits = createEditCommands({ store, toast, previewControls, ...views });
    ({ splitAtPlayhead, duplicateSelected, deleteSelected, rippleDeleteSelected, addText } = edits);
    ({ changeAspect, changeFps, renameProject } = edits);
    ({ copySelected, paste, addMarker, markIn, markOut } = edits);
    palette = createPalette({ els, actions: () => actions, toast });
    actions = createActions({
      store,
      toast,
      automation,
      flows: { ...mediaFlow, ...projectFlow, ...edits, setPlaying },
      exportDialog,
      palette,
      panels: views.panels,
      timeline: views.timeline,
      setButtonOn: (id, on) => byId(id).classList.toggle('is-on', on),
    });
    palette.bindInput();
    boot();
  } catch (err) {
    startupFailed(err);
  }
}

// ----- status

// A toast with `actions` ([{ label, run }]) asks: it takes clicks and stays
// until one of its buttons is pressed. Answers a function that takes it away.
export function toast(message, kind = 'info', actions = []) {
  if (!els.toastStack) return () => {};
  const node = document.createElement('div');
  node.className = `toast toast-${kind}`;
  node.textContent = String(message);
  els.toastStack.append(node);
  requestAnimationFrame(() => node.classList.add('is-in'));
  const close = () => {
    node.classList.remove('is-in');
    setTimeout(() => node.remove(), TOAST_FADE_MS);
  };
  if (actions.length === 0) {
    setTimeout(close, TOAST_MS);
    return close;
  }
  node.classList.add('toast-asks');
  const row = document.createElement('div');
  row.className = 'toast-actions';
  for (const { label, run } of actions) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-mini';
    button.textContent = label;
    button.addEventListener('click', () => {
      close();
      run();
    });
    row.append(button);
  }
  node.append(row);
  return close;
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
  els.saveState.textContent = saveStateText(s.saveState, projectFlow.autosaveFailing());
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

// ----- the status read-outs

// Notices of view switches and media descriptions: nothing the read-outs
// show depends on them.
const VIEW_REASONS = new Set(['zoom', 'view', 'clipboard', 'export', 'ffmpeg', 'media']);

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

/** True for elements that take typing: inputs, text areas, editable content. */
export function isTextField(target) {
  return focusKind(target) === 'text';
}

// The keyboard runs the action table's chords. Ctrl/Meta+K acts everywhere;
// a text field keeps every other key; behind an open palette or export dialog
// the editor takes no keys, and Escape closes what is on top.
function onKeyDown(e) {
  // The question before unsaved edits are replaced takes every key while it asks.
  if (saveQuestion.isOpen()) {
    saveQuestion.onKey(e);
    return;
  }
  const hit = actions.keyAction(e);
  if (hit && hit.chord.anywhere) {
    if (hit.chord.prevent) e.preventDefault();
    actions.run(hit.action.id, VIA.key);
    return;
  }
  const key = e.key;
  // The page itself never zooms: Ctrl/Meta with = or - zooms the timeline only.
  if ((e.ctrlKey || e.metaKey) && (key === '=' || key === '+' || key === '-')) e.preventDefault();
  // A text field keeps its keys and a select its arrows; a select's other
  // keys are the editor's, its own default for them prevented.
  const kind = focusKind(e.target);
  const route = keyRoute(kind, key);
  if (route === 'leave') {
    if (palette.isOpen()) palette.close();
    else e.target.blur();
  }
  if (route !== 'editor') return;
  if (palette.isOpen()) {
    if (key === 'Escape') palette.close();
    return;
  }
  if (exportDialog.isOpen()) {
    // Escape does here what it does anywhere: the dialog closes and the
    // selection clears.
    if (key === 'Escape') actions.run('deselect', VIA.key);
    return;
  }
  if (!hit) return;
  if (hit.chord.prevent || kind === 'select') e.preventDefault();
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
      renameProject(els.projectName.value);
      reflectProject();
    },
    'input',
  );
  on(
    'aspectSelect',
    () => {
      changeAspect(els.aspectSelect.value);
      reflectProject();
    },
    'change',
  );
  on(
    'fpsSelect',
    () => {
      changeFps(Number(els.fpsSelect.value));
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
  exportDialog.bind(on);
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
    const app = {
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
      changeAspect,
      changeFps,
      renameProject,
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
    await projectFlow.restoreAutosave();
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
    // The window closing writes the autosave once more (the host waits for
    // it, briefly), so the last edits are not lost with it. Only from here:
    // before its restore, the page's empty project is not the session.
    await listen('window-closing', () => autosaveTurn());
    reflectEngineStatus();
    dismissSplash();
    playback.start();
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
