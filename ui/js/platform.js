// Host command wrappers: projects, the autosave, the ffmpeg check, the open
// dialog for media and the media library's import. They pass their arguments
// through unchanged, and a failing command reaches the caller as its failure,
// never as an empty answer the caller cannot tell from "nothing there".
//
// Media intake's page-side work is elsewhere, and re-exported here so that
// this module stays the one entry to the platform: media-probe.js (which
// files the editor takes, the description of a stored file through the web
// view's media elements, the verdict on it) and containers.js (what a file's
// own bytes say).
import { invoke, assetUrl, openDialog, hasShell } from './shell.js';
import { extensionOf } from './model.js';
import { failureText } from './labels.js';
import { VIDEO_EXT, AUDIO_EXT, IMAGE_EXT, ACCEPTED, kindOf } from './media-probe.js';

export * from './media-probe.js';
export * from './containers.js';
export { extensionOf };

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

/** The saved projects; rejects with the host's text when they cannot be listed. */
export function listProjects() {
  return invoke('project_list');
}

export function deleteProject(name) {
  return invoke('project_delete', { name });
}

export function autosave(json) {
  return invoke('autosave_write', { json });
}

/**
 * The autosave's text, or null when there is none (the host answers null;
 * a page without the shell has none). Rejects when it cannot be read.
 */
export async function readAutosave() {
  if (!hasShell) return null;
  return invoke('autosave_read');
}

/**
 * Where ffmpeg is. A check that fails answers no ffmpeg with `error`, the
 * failure's text, beside it: the editor goes on exporting WebM, and says why
 * it offers no MP4.
 */
export async function checkFfmpeg() {
  try {
    return await invoke('ffmpeg_check');
  } catch (error) {
    return { found: false, path: '', version: '', error: failureText(error) };
  }
}

// ---------------------------------------------------------------------------
// Media into the library

/** The shell's open dialog for media; [] when nothing was chosen, null without a dialog. */
export async function openMediaDialog() {
  try {
    const chosen = await openDialog({
      title: 'Add media to Velto Edit',
      multiple: true,
      directory: false,
      filters: [
        { name: 'Video', extensions: [...VIDEO_EXT] },
        { name: 'Audio', extensions: [...AUDIO_EXT] },
        { name: 'Images', extensions: [...IMAGE_EXT] },
        { name: 'All supported', extensions: [...ACCEPTED] },
      ],
    });
    if (chosen == null) return [];
    return Array.isArray(chosen) ? chosen : [chosen];
  } catch (error) {
    console.error('native open dialog unavailable', error);
    return null;
  }
}

/** The last piece of a path, split at both kinds of slash. */
export function baseName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1];
}

/** Copies a file into the library: ImportedMedia with `name` and `kind`. */
export async function importPath(path) {
  const own = baseName(path);
  const got = await invoke('media_import_path', { path });
  return { ...got, name: got.name || own, kind: kindOf(own) };
}

/**
 * Takes a file back out of the library: an import the editor refused leaves
 * nothing behind. Only a file that import added goes (`added`), and only
 * while the open project does not refer to it (`inUse`).
 */
export async function takeBackImport(imported, inUse) {
  if (!imported || imported.added !== true || inUse) return false;
  return invoke('media_discard', { key: imported.key, ext: extensionOf(imported.path) });
}
