// Sound of library files: reading a whole file through the web view, decoding
// it at a low rate, and the 16 kHz mono WAV that both speech recognisers take.
//
// Decoding goes through an OfflineAudioContext at the rate the caller needs:
// in this Chromium, decodeAudioData decodes and resamples in one step to the
// context's rate, so a long file is held as floats once at the low rate and
// never as a second full-rate copy made by the page.
import { assetUrl } from './shell.js';

export const TARGET_RATE = 16000;
export const MAX_SECONDS = 45 * 60;

// Files past these sizes are refused before decoding: the decoder expands the
// whole soundtrack to 32-bit floats at the file's own rate first (about 1.4 GB
// for an hour of 48 kHz stereo), which would take the web view down.
export const MAX_DECODE_BYTES = 1024 * 1024 * 1024;
export const MAX_DECODE_SECONDS = 90 * 60;

export const READ_ERROR = 'could not read the media file';
export const NO_AUDIO_ERROR = 'this file has no decodable audio track';
export const TOO_LARGE_ERROR = 'this file is too large to decode its sound';

/** True when a file of these bytes and seconds is refused for decoding. */
export function tooLargeToDecode(bytes, seconds) {
  return (
    (Number.isFinite(bytes) && bytes > MAX_DECODE_BYTES) || (Number.isFinite(seconds) && seconds > MAX_DECODE_SECONDS)
  );
}

/**
 * Reads a whole file served to the page as an ArrayBuffer. Every failure is
 * an Error with a short text (never the XHR's event object): a missing or
 * unreadable file, a non-success status, or a file over the size limit
 * (checked from the declared length before the body is kept).
 */
export function readBytes(url, maxBytes = MAX_DECODE_BYTES) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    let refused = false;
    const tooLarge = (n) => Number.isFinite(n) && n > maxBytes;
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onreadystatechange = () => {
      if (xhr.readyState !== XMLHttpRequest.HEADERS_RECEIVED || refused) return;
      const declared = Number(xhr.getResponseHeader('Content-Length'));
      if (tooLarge(declared)) {
        refused = true;
        xhr.abort();
        reject(new Error(TOO_LARGE_ERROR));
      }
    };
    xhr.onprogress = (e) => {
      if (refused) return;
      if (tooLarge(e.loaded) || (e.lengthComputable && tooLarge(e.total))) {
        refused = true;
        xhr.abort();
        reject(new Error(TOO_LARGE_ERROR));
      }
    };
    xhr.onload = () => {
      if (refused) return;
      if (xhr.status !== 0 && (xhr.status < 200 || xhr.status >= 300)) reject(new Error(READ_ERROR));
      else if (!(xhr.response instanceof ArrayBuffer)) reject(new Error(READ_ERROR));
      else resolve(xhr.response);
    };
    xhr.onerror = () => {
      if (!refused) reject(new Error(READ_ERROR));
    };
    xhr.onabort = () => {
      if (!refused) reject(new Error(READ_ERROR));
    };
    xhr.send();
  });
}

/**
 * Decodes the first audio track of the bytes at `rate` samples per second.
 * The bytes are handed to the decoder without a copy (they are detached
 * afterwards). Resolves with the AudioBuffer; rejects with NO_AUDIO_ERROR.
 */
export async function decodeAt(bytes, rate) {
  const Offline = window.OfflineAudioContext || window.webkitOfflineAudioContext;
  // The context is never rendered; its length only has to be valid.
  const ctx = new Offline(1, 1, rate);
  try {
    return await ctx.decodeAudioData(bytes);
  } catch {
    throw new Error(NO_AUDIO_ERROR);
  }
}

/**
 * Reads and decodes a library file's sound at `rate`: {buffer, bytes}.
 * `known` may give the file's bytes and seconds, refused up front when they
 * are over the limits.
 */
export async function decodeFile(url, rate, known = {}) {
  if (tooLargeToDecode(known.bytes, known.seconds)) throw new Error(TOO_LARGE_ERROR);
  const data = await readBytes(url);
  const size = data.byteLength;
  const buffer = await decodeAt(data, rate);
  return { buffer, bytes: size };
}

/** Channels (Float32Arrays) to one: each sample divided by the count and summed in order. */
export function downmix(channels, frames = channels[0] ? channels[0].length : 0) {
  if (channels.length === 1) return channels[0].length === frames ? channels[0] : channels[0].subarray(0, frames);
  const out = new Float32Array(frames);
  const n = channels.length;
  for (const ch of channels) {
    for (let i = 0; i < frames; i += 1) out[i] += ch[i] / n;
  }
  return out;
}

/** Linear resampling between the two nearest samples; the same array when the rates match. */
export function resample(input, fromRate, toRate = TARGET_RATE) {
  if (fromRate === toRate) return input;
  const ratio = fromRate / toRate;
  const len = Math.max(1, Math.floor(input.length / ratio));
  const out = new Float32Array(len);
  const last = input.length - 1;
  for (let i = 0; i < len; i += 1) {
    const p = i * ratio;
    const k = Math.floor(p);
    const f = p - k;
    const a = k <= last ? input[k] : 0;
    const b = last >= 0 ? input[Math.min(last, k + 1)] : 0;
    out[i] = a * (1 - f) + b * f;
  }
  return out;
}

/** 16-bit mono PCM WAV bytes (44-byte header) of samples at `rate`. */
export function encodeWav(samples, rate = TARGET_RATE) {
  const n = samples.length;
  const out = new Uint8Array(44 + 2 * n);
  const view = new DataView(out.buffer);
  const text = (at, s) => {
    for (let i = 0; i < s.length; i += 1) out[at + i] = s.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i += 1) {
    const v = samples[i];
    let s = 0;
    if (!Number.isNaN(v)) {
      const c = Math.max(-1, Math.min(1, v));
      s = Math.trunc(c < 0 ? c * 32768 : c * 32767);
    }
    view.setInt16(44 + 2 * i, s, true);
  }
  return out;
}

/**
 * The sound of a library file as a 16 kHz mono WAV: {wav, duration}, at most
 * the first 45 minutes. Fails with "could not read the media file", "this
 * file has no decodable audio track" or "this file is too large to decode its
 * sound".
 */
export async function extractWav(media) {
  const { buffer } = await decodeFile(assetUrl(media.path), TARGET_RATE, {
    bytes: media.bytes,
    seconds: media.duration,
  });
  const rate = buffer.sampleRate;
  const frames = Math.min(buffer.length, Math.floor(rate * MAX_SECONDS));
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; c += 1) channels.push(buffer.getChannelData(c));
  const mono = resample(downmix(channels, frames), rate, TARGET_RATE);
  return { wav: encodeWav(mono, TARGET_RATE), duration: frames / rate };
}
