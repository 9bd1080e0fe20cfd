// Bridge to the desktop shell's script object. Without the shell (a plain
// browser, or Node) every call falls back so that the page still loads.

const host = typeof window !== 'undefined' && window ? window.__VELTO__ : undefined;

/** True when the page runs inside the desktop shell. Fixed at load. */
export const hasShell = Boolean(host && typeof host.invoke === 'function');

/**
 * Calls a host command. Resolves with the command's JSON result; rejects with
 * the host's plain error text. Without the shell it rejects with an Error.
 */
export async function invoke(command, args = {}) {
  if (!hasShell) {
    throw new Error(`"${command}" is unavailable in a browser`);
  }
  return host.invoke(command, args);
}

/** The URL under which the page may load a local file. */
export function assetUrl(path) {
  if (hasShell && typeof host.convertFileSrc === 'function') return host.convertFileSrc(path);
  return path;
}

/**
 * Shows the shell's open-file dialog with `options`; resolves with what the
 * shell answers (a path, a list of paths, or null for no choice). Rejects
 * when the page has no dialog to show.
 */
export async function openDialog(options) {
  if (!hasShell || !host.dialog || typeof host.dialog.open !== 'function') throw new Error('no dialog in this page');
  return host.dialog.open(options);
}

/**
 * Subscribes to a shell event; resolves with the unsubscribe function. The
 * handler receives the shell's event object ({ event, payload }).
 */
export async function listen(event, handler) {
  if (!hasShell || typeof host.listen !== 'function') return () => {};
  return host.listen(event, handler);
}
