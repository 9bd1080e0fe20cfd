// Host command wrappers. The project and autosave calls pass their arguments
// through unchanged; the start-up probes never reject.
import { invoke, assetUrl } from './shell.js';

/** Calls any host command; an absent `args` sends an empty object. */
export function command(name, args) {
  return invoke(name, args ?? {});
}

/** The URL of a local file for media elements. */
export function fileUrl(path) {
  return assetUrl(path);
}

/** Saves a project; resolves with the path written. */
export function saveProject(name, json) {
  return invoke('project_save', { name, json });
}

/** Resolves with the text of a saved project. */
export function loadProject(name) {
  return invoke('project_load', { name });
}

/** The saved projects; an empty list when they cannot be listed. */
export async function listProjects() {
  try {
    return await invoke('project_list');
  } catch {
    return [];
  }
}

export function deleteProject(name) {
  return invoke('project_delete', { name });
}

export function autosave(json) {
  return invoke('autosave_write', { json });
}

/** The autosave's text, or null when there is none or it cannot be read. */
export async function readAutosave() {
  try {
    return await invoke('autosave_read');
  } catch {
    return null;
  }
}

/** Where ffmpeg is; reports no ffmpeg when the check fails. */
export async function checkFfmpeg() {
  try {
    return await invoke('ffmpeg_check');
  } catch {
    return { found: false, path: '', version: '' };
  }
}
