// Turns the timeline into files: a real-time recording of the monitor canvas
// and the engine's master mix (WebM, converted to MP4 by the host when asked),
// and a PNG of the frame at the playhead.
//
// The recording streams: the export is opened on the host before recording
// starts and every block the recorder delivers is uploaded as it arrives, so
// the page never holds the whole file (a blob over about 2 GiB cannot even be
// read back in this web view).
import { command } from './platform.js';
import { failureText } from './labels.js';

export const CHUNK = 2 * 1024 * 1024;
export const AUDIO_BITRATE = 192000;
export const PRIME_MS = 220;
export const TIMESLICE_MS = 400;
export const TAIL_MS = 120;
export const RECORDER_TYPES = Object.freeze([
  'video/webm;codecs=vp9,opus',
  'video/webm;codecs=vp8,opus',
  'video/webm;codecs=vp9',
  'video/webm',
]);
export const CANCELLED = 'export cancelled';
// Blocks held back while waiting for a complete header, at most.
const HEADER_LIMIT = 1024 * 1024;
// How long the warm-up recorder may take to deliver its first block.
const START_LIMIT_MS = 15000;
// The warm-up recorder's time slice: short, so its first block comes soon.
const WARM_SLICE_MS = 50;
// While the recording catches up with the range: how often to ask for the
// recorder's blocks, and how long it may make no progress before it is
// stopped with what it has.
const CATCH_UP_POLL_MS = 50;
const STALL_MS = 3000;

// ---------------------------------------------------------------------------
// Pure helpers

/** [from, to) byte ranges of at most `chunk` bytes covering `size` bytes. */
export function uploadSlices(size, chunk = CHUNK) {
  const out = [];
  for (let from = 0; from < size; from += chunk) out.push([from, Math.min(size, from + chunk)]);
  return out;
}

/** The status text after `sent` of `total` bytes: "Writing n%". */
export function writingStatus(sent, total) {
  const n = total > 0 ? Math.min(100, Math.round((sent / total) * 100)) : 100;
  return `Writing ${n}%`;
}

/** The first recorder type that `isSupported` accepts, or null. */
export function pickRecorderType(isSupported) {
  for (const type of RECORDER_TYPES) if (isSupported(type)) return type;
  return null;
}

/** The MP4 path wanted for a WebM: its final ".webm" (any case) becomes ".mp4". */
export function mp4Target(webmPath) {
  return /\.webm$/i.test(webmPath) ? webmPath.replace(/\.webm$/i, '.mp4') : `${webmPath}.mp4`;
}

/** The time of a frame `elapsed` seconds into a recording. */
export function frameTime(startAt, elapsed, duration) {
  return startAt + Math.min(Math.max(0, elapsed), duration);
}

/**
 * The frame slot `elapsed` seconds fall in at `fps`: a frame is drawn and
 * captured once per slot. (The small allowance keeps an exact slot boundary,
 * 1/30 s counted in floating point, in its own slot.)
 */
export function frameSlot(elapsed, fps) {
  return Math.floor(Math.max(0, elapsed) * fps + 1e-6);
}

// --- WebM (Matroska) header patching ---------------------------------------
// A media recorder writes a live WebM: the segment has an unknown size and its
// information element no duration, so players and ffprobe report none. The
// header sits in the first block the recorder delivers, before anything is
// uploaded; `withDuration` inserts the duration into it there.

const ID_SEGMENT = 0x18538067;
const ID_INFO = 0x1549a966;
const ID_SEEKHEAD = 0x114d9b74;
const ID_SEEK = 0x4dbb;
const ID_SEEKPOSITION = 0x53ac;
const ID_TIMECODESCALE = 0x2ad7b1;
const ID_DURATION = 0x4489;
const UNKNOWN = -1;

function readId(b, at) {
  const first = b[at];
  let len = 1;
  while (len <= 4 && !(first & (0x80 >> (len - 1)))) len += 1;
  if (len > 4 || at + len > b.length) return null;
  let id = 0;
  for (let i = 0; i < len; i += 1) id = id * 256 + b[at + i];
  return { id, len };
}

function readSize(b, at) {
  const first = b[at];
  let len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) len += 1;
  if (len > 8 || at + len > b.length) return null;
  let value = first & (0xff >> len);
  let allOnes = value === 0xff >> len;
  for (let i = 1; i < len; i += 1) {
    value = value * 256 + b[at + i];
    if (b[at + i] !== 0xff) allOnes = false;
  }
  return { size: allOnes ? UNKNOWN : value, len };
}

function writeSize(value, len) {
  const out = new Uint8Array(len);
  let v = value;
  for (let i = len - 1; i >= 0; i -= 1) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  if (v !== 0 || out[0] >= 0x80 >> (len - 1)) return null;
  out[0] |= 0x80 >> (len - 1);
  return out;
}

function element(b, at) {
  const id = readId(b, at);
  if (!id) return null;
  const size = readSize(b, at + id.len);
  if (!size) return null;
  const dataAt = at + id.len + size.len;
  return { id: id.id, at, dataAt, size: size.size, sizeLen: size.len, end: size.size === UNKNOWN ? UNKNOWN : dataAt + size.size };
}

function children(b, from, to) {
  const out = [];
  let at = from;
  while (at < to) {
    const el = element(b, at);
    if (!el || el.end === UNKNOWN || el.end > to) break;
    out.push(el);
    at = el.end;
  }
  return out;
}

function readUint(b, from, to) {
  let v = 0;
  for (let i = from; i < to; i += 1) v = v * 256 + b[i];
  return v;
}

/**
 * The WebM bytes with `seconds` as the segment's duration, or null when the
 * header is not in these bytes. Replaces a duration already there. Keeps a
 * segment of known size and a seek head consistent with the moved bytes.
 */
export function withDuration(bytes, seconds) {
  const b = bytes;
  let at = 0;
  let segment = null;
  while (at < b.length) {
    const el = element(b, at);
    if (!el) return null;
    if (el.id === ID_SEGMENT) {
      segment = el;
      break;
    }
    if (el.end === UNKNOWN) return null;
    at = el.end;
  }
  if (!segment) return null;
  // Walk the segment's children up to the information element.
  let info = null;
  let seekHead = null;
  at = segment.dataAt;
  while (at < b.length) {
    const el = element(b, at);
    if (!el || el.end === UNKNOWN || el.end > b.length) return null;
    if (el.id === ID_SEEKHEAD) seekHead = el;
    if (el.id === ID_INFO) {
      info = el;
      break;
    }
    at = el.end;
  }
  if (!info) return null;
  const parts = children(b, info.dataAt, info.end);
  let scale = 1000000;
  const kept = [];
  for (const p of parts) {
    if (p.id === ID_TIMECODESCALE) scale = readUint(b, p.dataAt, p.end) || scale;
    if (p.id !== ID_DURATION) kept.push(b.subarray(p.at, p.end));
  }
  const duration = new Uint8Array(11);
  duration[0] = 0x44;
  duration[1] = 0x89;
  duration[2] = 0x88;
  new DataView(duration.buffer).setFloat64(3, (seconds * 1e9) / scale, false);
  const bodyLen = kept.reduce((n, k) => n + k.length, 0) + duration.length;
  const infoSize = writeSize(bodyLen, info.sizeLen) || writeSize(bodyLen, 8);
  const infoIdLen = info.dataAt - info.sizeLen - info.at;
  const newInfo = new Uint8Array(infoIdLen + infoSize.length + bodyLen);
  newInfo.set(b.subarray(info.at, info.at + infoIdLen), 0);
  newInfo.set(infoSize, infoIdLen);
  let w = infoIdLen + infoSize.length;
  for (const k of kept) {
    newInfo.set(k, w);
    w += k.length;
  }
  newInfo.set(duration, w);
  const delta = newInfo.length - (info.end - info.at);

  const out = new Uint8Array(b.length + delta);
  out.set(b.subarray(0, info.at), 0);
  out.set(newInfo, info.at);
  out.set(b.subarray(info.end), info.at + newInfo.length);
  if (segment.size !== UNKNOWN) {
    const grown = writeSize(segment.size + delta, segment.sizeLen);
    if (!grown) return null;
    out.set(grown, segment.at + (segment.dataAt - segment.sizeLen - segment.at));
  }
  // Seek positions count from the segment's data; those past the
  // information element move with it.
  if (seekHead && seekHead.at < info.at) {
    const infoRel = info.at - segment.dataAt;
    for (const seek of children(out, seekHead.dataAt, seekHead.end)) {
      if (seek.id !== ID_SEEK) continue;
      for (const f of children(out, seek.dataAt, seek.end)) {
        if (f.id !== ID_SEEKPOSITION) continue;
        const pos = readUint(out, f.dataAt, f.end);
        if (pos > infoRel) {
          let v = pos + delta;
          for (let i = f.end - 1; i >= f.dataAt; i -= 1) {
            out[i] = v % 256;
            v = Math.floor(v / 256);
          }
          if (v !== 0) return null;
        }
      }
    }
  }
  return out;
}

// --- How far a recording has got -------------------------------------------
// Under load the encoder falls behind the canvas, and what it still holds
// when the recorder stops is lost: the file would end early. The renderer
// reads the blocks as they arrive to see how far each track has got, and
// stops only once every track has reached the end of the range.

const ID_CLUSTER = 0x1f43b675;
const ID_CLUSTER_TIME = 0xe7;
const ID_SIMPLEBLOCK = 0xa3;
const ID_BLOCKGROUP = 0xa0;
const ID_BLOCK = 0xa1;
// Elements whose children are read as if they followed in line.
const DESCEND = new Set([ID_SEGMENT, ID_INFO, ID_CLUSTER, ID_BLOCKGROUP]);
// More undecodable bytes than this at one place mean the stream is not WebM.
const LONGEST_HEADER = 12;

/**
 * Reads a live WebM in arbitrary pieces (`push(bytes)`) and tells how many
 * seconds each track covers, from its first block to its latest
 * (`reached()`: the least over the tracks; -Infinity before any block, and
 * null once the bytes cannot be read). Keeps only an element header between
 * pieces, never the blocks.
 */
export function createBlockScanner() {
  let pending = new Uint8Array(0);
  let skip = 0;
  let broken = false;
  let clusterTime = 0;
  let scale = 1000000;
  const first = new Map();
  const last = new Map();

  function push(bytes) {
    if (broken) return;
    let b = bytes;
    if (skip > 0) {
      const n = Math.min(skip, b.length);
      skip -= n;
      b = b.subarray(n);
    }
    if (pending.length) {
      const joined = new Uint8Array(pending.length + b.length);
      joined.set(pending);
      joined.set(b, pending.length);
      b = joined;
    }
    let at = 0;
    while (at < b.length) {
      const el = element(b, at);
      if (!el) {
        if (b.length - at >= LONGEST_HEADER) broken = true;
        break;
      }
      if (DESCEND.has(el.id)) {
        at = el.dataAt;
        continue;
      }
      if (el.size === UNKNOWN) {
        broken = true;
        break;
      }
      const end = el.dataAt + el.size;
      if (el.id === ID_SIMPLEBLOCK || el.id === ID_BLOCK) {
        // A block opens with its track number and a signed 16-bit time
        // relative to its cluster.
        const track = readSize(b, el.dataAt);
        const timeAt = track ? el.dataAt + track.len : b.length;
        if (timeAt + 2 > b.length) break;
        const relative = ((b[timeAt] << 8) | b[timeAt + 1]) << 16 >> 16;
        const seconds = ((clusterTime + relative) * scale) / 1e9;
        if (!first.has(track.size)) first.set(track.size, seconds);
        last.set(track.size, Math.max(last.get(track.size) ?? seconds, seconds));
      } else if (el.id === ID_CLUSTER_TIME || el.id === ID_TIMECODESCALE) {
        if (end > b.length) break;
        const value = readUint(b, el.dataAt, end);
        if (el.id === ID_CLUSTER_TIME) clusterTime = value;
        else scale = value || scale;
      }
      if (end > b.length) {
        skip = end - b.length;
        at = b.length;
        break;
      }
      at = end;
    }
    pending = broken ? new Uint8Array(0) : b.slice(at);
  }

  function reached() {
    if (broken) return null;
    if (last.size === 0) return -Infinity;
    let least = Infinity;
    for (const [track, t] of last) least = Math.min(least, t - first.get(track));
    return least;
  }

  return { push, reached };
}

// ---------------------------------------------------------------------------
// Upload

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

/** Sends a blob to an open export in slices of at most CHUNK bytes, one after the other. */
async function sendBlob(id, blob, onSlice) {
  for (const [from, to] of uploadSlices(blob.size)) {
    const chunk = await blobToBase64(blob.slice(from, to));
    await command('export_chunk', { id, chunk });
    if (onSlice) onSlice(to - from);
  }
}

async function abortExport(id) {
  try {
    await command('export_abort', { id });
  } catch (error) {
    console.error('could not abort the export', error);
  }
}

/**
 * Uploads a whole blob as a new export: the SavedExport of export_finish
 * with `bytes` the blob's size. A failed slice aborts the export, so no part
 * file is left behind.
 */
export async function writeBlob(blob, name, ext, onStatus) {
  const id = await command('export_begin', { name, ext });
  let sent = 0;
  try {
    await sendBlob(id, blob, (n) => {
      sent += n;
      if (onStatus) onStatus(writingStatus(sent, blob.size));
    });
    const saved = await command('export_finish', { id });
    return { ...saved, bytes: blob.size };
  } catch (error) {
    await abortExport(id);
    throw error;
  }
}

// ---------------------------------------------------------------------------
// Rendering

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The failure a recorder's error event stands for. */
function recorderFailure(event) {
  return new Error(`recording failed: ${event.error ? event.error.message : 'unknown error'}`);
}

/**
 * Primes the recording pipeline while the media settle on their first frame:
 * a throwaway recorder over the same stream runs until it has delivered a
 * block, and at least PRIME_MS. A recorder's first frames are lost while the
 * pipeline starts (on a GL path the video track then begins later than the
 * sound, and the file comes out short and out of step); once one recorder has
 * run, the next starts at once. The held frame is redrawn meanwhile so the
 * canvas track delivers frames. Answers false when cancelled.
 */
async function warmUp(stream, type, drawHeld, interval, shouldCancel) {
  const warm = new MediaRecorder(stream, { mimeType: type });
  let delivered = false;
  let failed = null;
  warm.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) delivered = true;
  };
  warm.onerror = (e) => {
    failed = recorderFailure(e);
  };
  const stopped = new Promise((resolve) => {
    warm.onstop = resolve;
  });
  const from = performance.now();
  warm.start(WARM_SLICE_MS);
  try {
    while (!delivered || performance.now() - from < PRIME_MS) {
      if (failed) throw failed;
      if (shouldCancel && shouldCancel()) return false;
      if (performance.now() - from > START_LIMIT_MS) throw new Error('the recorder did not start');
      drawHeld();
      await sleep(interval);
    }
    return true;
  } finally {
    if (warm.state !== 'inactive') warm.stop();
    await stopped;
  }
}

/**
 * Keeps a recorder running until `reached()` (seconds its blocks cover, as
 * the block scanner answers) gets to `target`. Unloaded, the first ask
 * already brings the blocks. Past the first ask, `holdLast` captures the
 * last frame again: a loaded encoder was seen to pass its queued frames on
 * only while new ones kept coming. Gives up with what there is after
 * STALL_MS without progress; fails when no block came at all. `check`
 * throws to end the wait (a failure or a cancel).
 */
async function untilRangeRecorded({ recorder, reached, target, holdLast, check }) {
  const waitFrom = performance.now();
  let best = -Infinity;
  let movedAt = waitFrom;
  for (let polls = 0; ; polls += 1) {
    check();
    const got = await reached();
    // A stream the scanner cannot read ends the wait at once.
    if (got === null || got >= target || recorder.state === 'inactive') return;
    const now = performance.now();
    if (got > best) {
      best = got;
      movedAt = now;
    }
    if (best === -Infinity && now - waitFrom > START_LIMIT_MS) throw new Error('the recorder did not start');
    if (best > -Infinity && now - movedAt > STALL_MS) {
      console.warn(`the recording stalled at ${best.toFixed(2)} s of ${target.toFixed(2)} s`);
      return;
    }
    recorder.requestData();
    if (polls > 0) holdLast();
    await sleep(CATCH_UP_POLL_MS);
  }
}

// The next frame step: an animation frame when the page is shown, else a
// timer at the frame interval. Animation frames stop while the window is
// hidden or covered; the timer keeps the recording going (the shell starts
// the web view without background timer throttling).
function nextFrame(intervalMs) {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(go, intervalMs);
    if (typeof document === 'undefined' || document.visibilityState !== 'hidden') requestAnimationFrame(go);
  });
}

/**
 * Records the timeline from `startAt` for `duration` seconds and saves it:
 * an ExportResult {path, bytes, format, note?}. A cancel or any failure stops
 * the recording, pauses the media and throws the export away on the host;
 * a cancel rejects with an Error "export cancelled" whose `cancelled` is true.
 */
export async function renderToFile(options) {
  const {
    store,
    engine,
    canvas,
    fps = 30,
    bitrate = 12000000,
    format = 'webm',
    name = 'Velto Edit Export',
    shouldCancel,
    onProgress,
    onStatus,
  } = options;
  const duration = Math.max(0.2, Number(options.duration) || 0);
  const startAt = Math.max(0, Number(options.startAt) || 0);
  const status = (text) => onStatus && onStatus(text);
  const progress = (f) => onProgress && onProgress(f);

  if (typeof MediaRecorder === 'undefined') throw new Error('this build cannot record video');
  const type = pickRecorderType((t) => MediaRecorder.isTypeSupported(t));
  if (!type) throw new Error('no supported recording format');

  const dest = engine.audioDestination();
  engine.resumeAudio();
  const rate = Number(fps) > 0 ? Number(fps) : 30;
  // Frames are captured on request, one per frame slot. A stream that
  // captures on its own at `rate` takes a painted frame only when a whole
  // interval has passed since the last: when animation frames come at 40 a
  // second (a loaded machine), it keeps every other one, 20 a second.
  const onRequest = typeof CanvasCaptureMediaStreamTrack !== 'undefined' && 'requestFrame' in CanvasCaptureMediaStreamTrack.prototype;
  const captured = canvas.captureStream(onRequest ? 0 : rate);
  const videoTracks = captured.getVideoTracks();
  const drawFrame = (t) => {
    engine.draw(t, { guides: false });
    if (onRequest) for (const track of videoTracks) track.requestFrame();
  };
  // The audio tracks belong to the engine's shared destination: they are
  // recorded but never stopped here, or later exports would be silent.
  const stream = new MediaStream([...videoTracks, ...(dest ? dest.stream.getAudioTracks() : [])]);
  const recorder = new MediaRecorder(stream, {
    mimeType: type,
    videoBitsPerSecond: bitrate,
    audioBitsPerSecond: AUDIO_BITRATE,
  });

  // Upload queue: blocks go to the host in arrival order, one at a time. The
  // recorder may deliver its header in pieces (the first block can be a
  // single byte), so blocks are held back until the header is complete and
  // carries the duration.
  let id = null;
  let failure = null;
  let recorded = 0;
  let head = [];
  let queue = Promise.resolve();
  const send = (blob) =>
    sendBlob(id, blob, (n) => {
      recorded += n;
    });
  const takeHead = async (last) => {
    const joined = new Blob(head, { type: 'video/webm' });
    const patched = withDuration(new Uint8Array(await joined.arrayBuffer()), duration);
    if (!patched && !last && joined.size < HEADER_LIMIT) return null;
    if (!patched) console.warn('the recording has no header to carry its duration');
    head = null;
    return patched ? new Blob([patched], { type: 'video/webm' }) : joined;
  };
  const enqueue = (blob, last = false) => {
    queue = queue.then(async () => {
      if (failure) return;
      try {
        if (head) {
          if (blob) head.push(blob);
          const first = await takeHead(last);
          if (first) await send(first);
        } else if (blob) {
          await send(blob);
        }
      } catch (error) {
        failure = failure || error;
      }
    });
  };
  const scanner = createBlockScanner();
  let scanned = Promise.resolve();
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) {
      enqueue(e.data);
      const blob = e.data;
      scanned = scanned.then(async () => scanner.push(new Uint8Array(await blob.arrayBuffer())));
    }
  };
  const stopped = new Promise((resolve) => {
    recorder.onstop = resolve;
  });
  recorder.onerror = (e) => {
    failure = failure || recorderFailure(e);
  };

  const stopRecording = async () => {
    if (recorder.state !== 'inactive') {
      try {
        recorder.stop();
      } catch (error) {
        console.warn('could not stop the recorder', error);
      }
      await stopped;
    }
    for (const track of videoTracks) track.stop();
    engine.pauseAll();
  };

  try {
    id = await command('export_begin', { name, ext: 'webm' });
  } catch (error) {
    for (const track of videoTracks) track.stop();
    throw error;
  }

  const interval = 1000 / rate;
  const cancel = () => {
    const error = new Error(CANCELLED);
    error.cancelled = true;
    return error;
  };
  // Ends the recording on a failure or a cancel, checked once per step.
  const check = () => {
    if (failure) throw failure;
    if (shouldCancel && shouldCancel()) throw cancel();
  };
  try {
    status('Priming decoder…');
    store.state.playing = false;
    engine.pauseAll();
    engine.sync(startAt, false);
    const primed = await warmUp(stream, type, () => drawFrame(startAt), interval, shouldCancel);
    if (!primed) throw cancel();

    status('Rendering…');
    // The clock runs from the moment the recorder starts: each track of the
    // file counts from its own first block, so holding the first frame until
    // the recorder reports would put a frozen, silent lead-in in the file.
    const t0 = performance.now();
    recorder.start(TIMESLICE_MS);
    let lastSlot = -1;
    for (;;) {
      check();
      const elapsed = (performance.now() - t0) / 1000;
      const done = elapsed >= duration;
      const slot = frameSlot(elapsed, rate);
      if (slot > lastSlot || done) {
        lastSlot = slot;
        const t = frameTime(startAt, elapsed, duration);
        engine.sync(t, true);
        drawFrame(t);
        progress(Math.min(1, elapsed / duration) * 0.96);
      }
      if (done) break;
      await nextFrame(interval);
    }
    await sleep(TAIL_MS);
    // What the encoder still holds when the recorder stops is lost (all of
    // it when nothing was delivered yet): the recorder runs on, the media
    // paused, until its blocks cover the range.
    engine.pauseAll();
    await untilRangeRecorded({
      recorder,
      reached: async () => {
        await scanned;
        return scanner.reached();
      },
      target: duration - 2 / rate,
      holdLast: () => drawFrame(startAt + duration),
      check,
    });
    await stopRecording();
    progress(0.97);
    status('Saving…');
    enqueue(null, true);
    await queue;
    if (failure) throw failure;
    if (recorded === 0) throw new Error('nothing was recorded');
    const saved = await command('export_finish', { id });
    id = null;
    const webm = { path: saved.path, bytes: recorded, format: 'webm' };
    if (format === 'mp4') return await convert(store, webm, rate, status, progress);
    progress(1);
    return webm;
  } catch (error) {
    failure = failure || error;
    await stopRecording();
    await queue;
    if (id) await abortExport(id);
    throw error;
  }
}

async function convert(store, webm, fps, status, progress) {
  const ffmpeg = store.state.ffmpeg;
  if (!ffmpeg || !ffmpeg.found) {
    status('Saved WebM (ffmpeg not found for MP4)');
    return { ...webm, note: 'ffmpeg missing' };
  }
  status('Converting to MP4…');
  progress(0.99);
  let answer;
  try {
    answer = await command('ffmpeg_transcode', { source: webm.path, target: mp4Target(webm.path), fps });
  } catch (error) {
    return { ...webm, note: failureText(error) };
  }
  // The host answers the MP4 it wrote, at a free name, with its size.
  const mp4 = typeof answer === 'string' ? { path: answer, bytes: webm.bytes } : answer;
  try {
    await command('export_remove', { path: webm.path });
  } catch (error) {
    console.warn('the WebM stays next to the MP4', error);
  }
  progress(1);
  return { path: mp4.path, bytes: mp4.bytes, format: 'mp4' };
}

/** Saves the frame at the playhead as a PNG: SavedExport {path, bytes}. */
export async function renderStill({ engine, canvas, store, name = 'Velto Edit still' }) {
  engine.draw(store.state.playhead, { guides: false });
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('could not capture the frame');
  return writeBlob(blob, name, 'png');
}
