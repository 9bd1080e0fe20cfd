// The project flows: save, open, list, delete and new, and the autosave with
// its restore at start-up. What decides is pure and at module level.

import { failureText } from './labels.js';
import * as platform from './platform.js';
import { baseName, describeMedia, fileUrl } from './platform.js';
import { fileReachable, missingMediaNames, missingMediaNote } from './missing-media.js';
import { hasShell } from './shell.js';
import { createProject } from './model.js';

export const UNTITLED = 'Untitled Project';
export const AUTOSAVE_MS = 20000;
export const BAD_AUTOSAVE_NOTE = 'Your last session could not be read; it was kept as autosave.velto.bad';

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
 * `panels()` answers the panels (made after the flows).
 */
export function createProjectFlow({ store, engine, toast, reflectProject, saveState, panels }) {
  // What the autosave wrote last, so it writes only after a change.
  let lastAutosaveText = null;
  // Why the last autosave turn failed (null while it works): the user hears of
  // a failure once and of the recovery once, and the status line says so
  // in between.
  let autosaveFailure = null;
  // Which open or restore the background describing belongs to; a newer one
  // stops an older one.
  let hydrateRun = 0;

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

  async function loadProject(name) {
    try {
      const text = await platform.loadProject(name);
      const value = JSON.parse(text);
      const missing = await hydrate(value);
      if (missing.length > 0) toast(missingMediaNote(`Opened ${name}`, missing), 'warning');
      else toast(`Opened ${name}`, 'success');
    } catch (err) {
      toast(`Could not open ${name}: ${failureText(err)}`, 'error');
    }
  }

  async function deleteProject(name) {
    try {
      await platform.deleteProject(name);
      toast(`Deleted ${name}`, 'info');
      panels().render();
    } catch (err) {
      toast(`Delete failed: ${failureText(err)}`, 'error');
    }
  }

  function newProject() {
    hydrateRun += 1;
    store.setProject(createProject(UNTITLED));
    engine.invalidate();
    store.clearMedia();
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
      text = await platform.readAutosave();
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
  }

  /** One turn of the autosave timer: writes the project when it changed. */
  async function autosaveTurn() {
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
