// The project flows: save, open, list, delete and new, and the autosave with
// its restore at start-up. What decides is pure and at module level.

import { displayName, failureText } from './labels.js';
import * as platform from './platform.js';
import { baseName, fileUrl } from './platform.js';
import { describeMedia } from './media-probe.js';
import { fileReachable, missingMediaNames, missingMediaNote } from './missing-media.js';
import { hasShell } from './shell.js';
import { createProject, projectSizeProblem, projectTextProblem } from './model.js';
import { replaceStep } from './save-question.js';

export const UNTITLED = 'Untitled Project';
export const AUTOSAVE_MS = 20000;
export const BAD_AUTOSAVE_NOTE = 'Your last session could not be read; it was kept as autosave.velto.bad';
const KEPT_ASIDE = 'It was kept as autosave.velto.bad';
export const UNFINISHED_RESTORE_NOTE = 'Your last session did not finish opening the last time the editor started.';
export const SKIPPED_RESTORE_NOTE = 'Your last session was skipped; it was kept as autosave.velto.bad';

/**
 * The project value of a file's JSON text, refused with the reason when it
 * is more than the editor holds (before it is parsed, when the text alone
 * is too long) or when it does not parse.
 */
export function readProjectText(text) {
  const tooLong = projectTextProblem(text);
  if (tooLong) throw new Error(tooLong);
  const value = JSON.parse(text);
  const tooBig = projectSizeProblem(value);
  if (tooBig) throw new Error(tooBig);
  return value;
}

// Answers after the page has drawn `n` frames and then run its timers once.
function afterFrames(n) {
  return new Promise((resolve) => {
    const step = (left) => {
      if (left === 0) setTimeout(resolve, 0);
      else requestAnimationFrame(() => step(left - 1));
    };
    step(n);
  });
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

/**
 * The flows in the page. `reflectProject()` redraws the top bar and status;
 * `saveState` is the status element the autosave writes "Autosaved" into;
 * `panels()` answers the panels (made after the flows); `askToSave(name)`
 * asks whether to save the project's edits before another project takes its
 * place, answering "save", "discard" or "cancel".
 */
export function createProjectFlow({ store, engine, toast, reflectProject, saveState, panels, askToSave }) {
  // What the autosave wrote last, so it writes only after a change.
  let lastAutosaveText = null;
  // Why the last autosave turn failed (null while it works): the user hears of
  // a failure once and of the recovery once, and the status line says so
  // in between.
  let autosaveFailure = null;
  // Which open or restore the background describing belongs to; a newer one
  // stops an older one.
  let hydrateRun = 0;
  // The autosave's text while the user is asked whether to skip a session
  // whose restore never finished (null otherwise), and how that notice is
  // taken away again. The autosave waits meanwhile: it would overwrite it.
  let unfinishedText = null;
  let closeUnfinishedNotice = null;

  async function saveProject() {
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

  function listProjects() {
    return platform.listProjects();
  }

  // Puts a parsed project in place at once and answers a promise of its media
  // being described, one file after the other. Each description shows on the
  // timeline as it arrives.
  function hydrate(value) {
    store.setProject(value);
    engine.invalidate();
    store.clearMedia();
    reflectProject();
    const run = ++hydrateRun;
    const records = store.state.project.media.slice();
    const gone = new Set();
    return (async () => {
      for (const record of records) {
        if (run !== hydrateRun) return [];
        if (!(await fileReachable(fileUrl(record.path)))) {
          gone.add(record.key);
          store.setMedia(record.key, { ...record, missing: true, frames: [], peaks: [] });
          continue;
        }
        try {
          const descriptor = await describeMedia(record);
          if (run !== hydrateRun) return [];
          store.setMedia(record.key, descriptor);
        } catch (err) {
          console.warn(`could not describe ${record.name}`, err);
        }
      }
      if (run === hydrateRun) {
        reflectProject();
        panels().render();
      }
      return missingMediaNames(store.state.project, gone);
    })();
  }

  // Whether another project may take this one's place: true at once when it
  // holds no edits since it was last opened, restored, started or saved (so
  // a New without edits replaces it at once, as it always did); otherwise a
  // promise of the user's answer. Save goes on only once the save took; a
  // failed one has said why.
  function mayReplace() {
    const edited = store.hasEdits();
    return replaceStep(edited, null) === 'go' ? true : askFirst();
  }

  async function askFirst() {
    const answer = await askToSave(displayName(store.state.project.name || UNTITLED));
    const step = replaceStep(true, answer);
    if (step !== 'save') return step === 'go';
    await saveProject();
    return !store.hasEdits();
  }

  async function loadProject(name) {
    if (!(await mayReplace())) return;
    try {
      const text = await platform.loadProject(name);
      const value = readProjectText(text);
      const missing = await hydrate(value);
      if (missing.length > 0) toast(missingMediaNote(`Opened ${displayName(name)}`, missing), 'warning');
      else toast(`Opened ${displayName(name)}`, 'success');
    } catch (err) {
      toast(`Could not open ${displayName(name)}: ${failureText(err)}`, 'error');
    }
  }

  // The host moves the file to the desktop's trash, where a file manager
  // can put it back.
  async function deleteProject(name) {
    try {
      await platform.deleteProject(name);
      toast(`Moved "${displayName(name)}" to the trash`, 'info');
      panels().render();
    } catch (err) {
      toast(`Delete failed: ${failureText(err)}`, 'error');
    }
  }

  function newProject() {
    const may = mayReplace();
    if (may === true) return startNewProject();
    return may.then((go) => (go ? startNewProject() : undefined));
  }

  function startNewProject() {
    hydrateRun += 1;
    store.setProject(createProject(UNTITLED));
    engine.invalidate();
    store.clearMedia();
    reflectProject();
    toast('New project', 'info');
  }

  // ----- autosave

  async function setAsideAutosave(reason, note = BAD_AUTOSAVE_NOTE) {
    console.warn('the autosave could not be restored:', reason);
    try {
      await platform.command('autosave_set_aside');
      toast(note, 'error');
    } catch (err) {
      toast(`Your last session could not be read (${reason}), nor set aside: ${failureText(err)}`, 'error');
    }
  }

  // The host keeps a mark while a restore runs. One left from an earlier
  // start means that restore never finished: the page stopped answering, or
  // was closed, while it opened that session.
  async function beginRestore() {
    try {
      return (await platform.command('autosave_restore_begin')) === true;
    } catch (err) {
      console.warn('could not mark the autosave restore', err);
      return false;
    }
  }

  function endRestore() {
    return platform
      .command('autosave_restore_end')
      .catch((err) => console.warn('could not clear the autosave restore mark', err));
  }

  // Restores the last session when the autosave holds clips. An autosave that
  // cannot be read or parsed, or holds more than the editor can, is set aside
  // before the timer could overwrite it. When the restore of an earlier start
  // never finished, the user is asked first: that session may be what stopped
  // the page. Answers without waiting for the media to be described.
  async function restoreAutosave() {
    if (!hasShell) return;
    let text;
    try {
      text = await platform.readAutosave();
    } catch (err) {
      await setAsideAutosave(failureText(err));
      return;
    }
    if (typeof text !== 'string' || text === '') return;
    if (await beginRestore()) {
      offerToSkip(text);
      return;
    }
    await restoreText(text);
  }

  async function restoreText(text) {
    let value;
    try {
      value = readProjectText(text);
    } catch (err) {
      const why = failureText(err);
      // A parse error says nothing to the user; a refusal says the bound.
      const note =
        err instanceof SyntaxError ? BAD_AUTOSAVE_NOTE : `Your last session was not restored: ${why}. ${KEPT_ASIDE}`;
      await setAsideAutosave(why, note);
      await endRestore();
      return;
    }
    if (!hasRestorableClips(value)) {
      await endRestore();
      return;
    }
    try {
      hydrate(value)
        .then((missing) => {
          if (missing.length > 0) toast(missingMediaNote('Your last session', missing), 'warning');
        })
        .catch((err) => console.warn('describing restored media failed', err));
      // The file holds this session already (as repaired): nothing to write
      // until it changes.
      lastAutosaveText = JSON.stringify(store.state.project);
      toast('Restored your last session', 'info');
    } catch (err) {
      toast(`Your last session could not be restored: ${failureText(err)}`, 'error');
    }
    // Finished once the editor has drawn it and its clock has run (the media
    // elements are made then).
    afterFrames(3).then(endRestore);
  }

  function offerToSkip(text) {
    unfinishedText = text;
    closeUnfinishedNotice = toast(UNFINISHED_RESTORE_NOTE, 'warning', [
      { label: 'Skip it', run: () => skipUnfinished() },
      { label: 'Restore it', run: () => restoreUnfinished() },
    ]);
  }

  function takeUnfinished() {
    const text = unfinishedText;
    unfinishedText = null;
    if (typeof closeUnfinishedNotice === 'function') closeUnfinishedNotice();
    closeUnfinishedNotice = null;
    return text;
  }

  // Skipped, the session is kept as autosave.velto.bad, and the autosave
  // writes this session from now on.
  async function skipUnfinished() {
    if (takeUnfinished() === null) return;
    try {
      await platform.command('autosave_set_aside');
      toast(SKIPPED_RESTORE_NOTE, 'info');
    } catch (err) {
      toast(`Your last session could not be set aside: ${failureText(err)}`, 'error');
    }
    await endRestore();
  }

  // Tried again, the mark stays until it finishes, so a session that stops
  // the page again is offered to skip again at the next start.
  async function restoreUnfinished() {
    const text = takeUnfinished();
    if (text !== null) await restoreText(text);
  }

  /** One turn of the autosave timer: writes the project when it changed. */
  async function autosaveTurn() {
    if (store.state.exportBusy) return;
    // Asked whether to skip the last session, the user went on working on
    // another: that skips it (kept aside), and this one is written.
    if (unfinishedText !== null) {
      if (store.state.saveState !== 'dirty') return;
      await skipUnfinished();
    }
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
      if (store.state.saveState === 'dirty') saveState.textContent = 'Autosaved';
    } catch (err) {
      const first = autosaveFailure === null;
      autosaveFailure = failureText(err);
      // The host's own text already says "autosave failed: …"; it is not said twice.
      const told = autosaveFailure.replace(/^autosave failed: /i, '');
      if (first) toast(`Autosave failed: ${told}. Save the project (Ctrl+S) to keep your changes.`, 'error');
      reflectProject();
    }
  }

  /** True while the autosave fails. */
  function autosaveFailing() {
    return autosaveFailure !== null;
  }

  return {
    saveProject,
    listProjects,
    hydrate,
    loadProject,
    deleteProject,
    newProject,
    restoreAutosave,
    autosaveTurn,
    autosaveFailing,
  };
}
