// Uploads to the host's two file sinks: "export" (export_begin, _chunk,
// _finish, _abort) for the files the user keeps, and "temp" (temp_begin,
// _chunk, _finish, _abort) for audio handed to the speech engine. Both take
// base64 slices one after the other; a failure aborts the host's side, so no
// part file is left behind.
import { command } from './platform.js';

/** The most raw bytes one slice carries (2 MiB). */
export const CHUNK = 2 * 1024 * 1024;

/** [from, to) byte ranges of at most `chunk` bytes covering `size` bytes. */
export function uploadSlices(size, chunk = CHUNK) {
  const out = [];
  for (let from = 0; from < size; from += chunk) out.push([from, Math.min(size, from + chunk)]);
  return out;
}

/** Standard base64 of a blob, by the browser's own encoder (a data URL). */
export function blobToBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(new Error('could not read the recording'));
    reader.readAsDataURL(blob);
  });
}

/**
 * Sends a blob to the open upload `id` of `sink` in slices of at most CHUNK
 * bytes; `onSlice` hears the size of each slice once the host has it.
 */
export async function sendBlob(sink, id, blob, onSlice) {
  for (const [from, to] of uploadSlices(blob.size)) {
    const chunk = await blobToBase64(blob.slice(from, to));
    await command(`${sink}_chunk`, { id, chunk });
    if (onSlice) onSlice(to - from);
  }
}

/**
 * Drops the open upload `id` of `sink` and its part file. Never rejects: it
 * runs on the way out of a failure, whose error is the one to report; its
 * own failure goes to the console.
 */
export async function abortUpload(sink, id) {
  try {
    await command(`${sink}_abort`, { id });
  } catch (error) {
    console.error(`could not abort the ${sink} upload`, error);
  }
}

/**
 * Uploads a whole blob as a new file of `sink`, opened with `begin` (its
 * name and extension): resolves with what `<sink>_finish` answers. A failed
 * slice or finish aborts the upload before the error is passed on.
 */
export async function uploadBlob(sink, blob, begin, onSlice) {
  const id = await command(`${sink}_begin`, begin);
  try {
    await sendBlob(sink, id, blob, onSlice);
    return await command(`${sink}_finish`, { id });
  } catch (error) {
    await abortUpload(sink, id);
    throw error;
  }
}
