// Turns the timeline into files: a real-time recording of the monitor canvas
// and the engine's master mix (WebM, converted to MP4 by the host when asked),
// and a PNG of the frame at the playhead.
//
// The recording streams: the export is opened on the host before recording
// starts and every block the recorder delivers is uploaded as it arrives, so
// the page never holds the whole file (a blob over about 2 GiB cannot even be
// read back in this web view).
import { command, fileUrl } from './platform.js';
import { failureText } from './labels.js';
import { withDuration, createBlockScanner, DROP } from './webm.js';
import { sendBlob, abortUpload, uploadBlob } from './upload.js';
import { softwareGL } from './engine.js';
import { mediaRecordFor } from './model.js';
import { readBytes, decodeAt, NO_AUDIO_ERROR } from './audio.js';
import { heardClips, laidClips, createLaidSound } from './export-sound.js';

// The upload's slice size, a constant of the renderer's upload.
export { CHUNK } from './upload.js';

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
// A file with fewer of the range's frames than this share is reported short.
export const FULL_SHARE = 0.95;
// Blocks held back while waiting for a complete header, at most.
const HEADER_LIMIT = 1024 * 1024;
// How long the lead-in's blocks may keep coming once the first has come, and
// how long the range's blocks may take to come once it is drawn. The first
// block itself is waited for as long as the recorder takes: a busy machine
// was seen to start it late, and only a failure ends that wait.
const START_LIMIT_MS = 15000;
// While the recording catches up with the range: how often to ask for the
// recorder's blocks, and how long it may make no progress before it is
// stopped with what it has.
const CATCH_UP_POLL_MS = 50;
const STALL_MS = 3000;

// ---------------------------------------------------------------------------
// Pure helpers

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

// The spacing of the lead-in's frames at the file's start.
const LEAD_STEP = 0.001;
// The lead-in is over once no block has come for this long.
const DRAIN_MS = 150;
// The lead-in asks for its held frame at most this often: every frame it
// asks for stays in the file (later frames are coded against it), and a
// few are enough to start the pipeline.
const LEAD_INTERVAL_MS = 100;
// Past PRIME_MS a recorder still starting is asked for its held frame ever
// more rarely, the wait doubling up to this: the frames asked for so far
// wait in its pipeline, and a start of many seconds would otherwise fill
// the file's first moments with them.
const LEAD_BACKOFF_MS = 2000;

// How far (ms) a block's time may stand from the moment its frame was taken
// for the two to be matched: the recorder writes in whole milliseconds the
// times of frames stamped with the page's clock.
const MATCH_MS = 4;

/**
 * Tells whether a video block that came after the lead-in's count is one of
 * the lead-in's frames, which a busy encoder held past the count's wait
 * (blocks three frames behind their times for the whole of a file, which
 * the lag said did not show). A block's time counts from the recording's
 * first frame, which is one of the lead-in's frames (`takes`, the page ms
 * each was taken at; the encoder loses the first ones while it starts):
 * `candidates` are the takes the first block may be, and a candidate stays
 * only while every block is, counted from it, the lead-in's next frame or
 * the range's first (taken at `firstRange` page ms; Infinity until then).
 * `blocks` are the times (seconds) of the lead-in's blocks so far, `seconds`
 * the new block's. Answers { lead, candidates }: lead when every candidate
 * left makes it the lead-in's, and the candidates that explain it at all
 * (none where the frames' times are not the page's: the canvas capture
 * stamps a frame when the page is next painted).
 */
export function leadBlockMatch({ takes, firstRange, blocks, candidates, seconds }) {
  const next = blocks.length;
  const at = (seconds - (next ? blocks[0] : seconds)) * 1000;
  const left = [];
  let range = 0;
  for (const j of candidates) {
    const lead = j + next < takes.length && Math.abs(takes[j + next] - takes[j] - at) <= MATCH_MS;
    const first = next > 0 && Math.abs(firstRange - takes[j] - at) <= MATCH_MS;
    if (!lead && !first) continue;
    left.push(j);
    if (!lead) range += 1;
  }
  return { lead: left.length > 0 && range === 0, candidates: left };
}

/**
 * The times written into a recording's blocks, from the renderer's own log.
 * The recorder stamps each video frame with the moment it was captured,
 * which a busy page can hold back by a second, and each track counts from
 * its own first block; the renderer knows when it asked for each frame and
 * which time of the range it drew. The recording opens with a lead-in (the
 * first frame held while the encoder starts): its sound leaves the file, its
 * frames are squeezed into the first milliseconds.
 *
 * `start(at, leadBlocks, soundStart)`: the range's clock starts at page
 * time `at` (seconds), after `leadBlocks` video blocks of lead-in; the
 * recorded sound's first sample was taken at page time `soundStart`
 * (seconds; `recorderStart` when it could not be read). `drawn(t)`:
 * a frame of range time `t` was asked for; `took(ms)`: a frame was taken at
 * page time `ms`, the lead-in's or the range's. `retime` is the
 * block scanner's: the n-th video block after the lead-in is the n-th frame
 * asked for. (The recorder's stamps cannot tell a lost frame reliably: on a
 * loaded GL path a capture can come after later requests. An encoder that
 * drops a frame, which it does only with ten frames waiting, moves the
 * frames after it one frame early.) `recorderStart` is the page time the
 * recorder started at.
 */
export function createFrameTimes(recorderStart) {
  const times = [];
  let clock = null;
  let lead = 0;
  let last = -Infinity;
  let mapped = 0;
  let leadKept = 0;
  let ended = false;
  let until = Infinity;
  let beyond = 0;
  // The page times of the lead-in's frames and of the range's first, and
  // the times of the lead-in's blocks, to tell the lead-in's late blocks
  // (leadBlockMatch) until the range's first block has come; `candidates`
  // null once they cannot be told.
  const leadTakes = [];
  let firstRange = Infinity;
  const leadTimes = [];
  let candidates = [];

  // Video times only go forward: the lead-in's frames stay in the file (the
  // range's frames are coded against them) a millisecond apart at its
  // start, where they show the range's first frame.
  function written(t) {
    last = Math.max(t, last + LEAD_STEP);
    return last;
  }

  // Whether a block is a late one of the lead-in's, noting its time when it
  // is one (and, before the range's clock starts, every block is).
  function lateLead(seconds) {
    if (candidates === null) return false;
    if (leadTimes.length === 0) candidates = leadTakes.map((_, j) => j);
    const match = leadBlockMatch({ takes: leadTakes, firstRange, blocks: leadTimes, candidates, seconds });
    candidates = match.lead ? match.candidates : null;
    if (match.lead) leadTimes.push(seconds);
    return match.lead;
  }

  function video(seconds, index) {
    const n = index - lead;
    if (clock === null || n < 0) {
      lateLead(seconds);
      leadKept += 1;
      return written(0);
    }
    if (n === 0 && lateLead(seconds)) {
      lead += 1;
      leadKept += 1;
      return written(0);
    }
    if (times.length === 0) {
      leadKept += 1;
      return written(0);
    }
    // Past the frames drawn: once the range is over, the last frame held
    // while the encoder caught up, which leaves the file; before that (the
    // count went wrong) a frame that later frames are coded against stays,
    // and is one of the range's frames in the file (the dialog said one
    // frame fewer than the file held).
    if (n >= times.length) {
      if (ended) {
        beyond += 1;
        return DROP;
      }
      mapped += 1;
      return written(times[times.length - 1]);
    }
    mapped += 1;
    return written(times[n]);
  }

  // The sound's blocks count from the first sample the recorder took, which
  // can come well after the recorder started (a fresh audio graph starts
  // late).
  let soundFrom = recorderStart;
  // The recorder stamps each block of sound with the moment the audio graph
  // rendered it, so where the graph fell behind (a loaded machine) the
  // stamps leave a hole, and where it caught up they overlap: a player
  // reading sample after sample and one placing the sound by its times
  // heard the beeps after it up to 80 ms apart. The graph's sound runs on
  // its own clock, where the export lays it: each block follows the one
  // before by the length its packet holds, from the first block's time.
  let soundNext = null;

  function audio(seconds, length) {
    const at = soundNext === null || !(length > 0) ? seconds : soundNext;
    soundNext = length > 0 ? at + length : null;
    if (clock === null) return DROP;
    const t = at - (clock - soundFrom);
    // The sound past the range (the media paused while the encoder caught
    // up) leaves as well.
    return t < 0 || t > until ? DROP : t;
  }

  return {
    // The range's clock starts at page time `at`, after `leadBlocks` video
    // blocks of lead-in; the sound's first sample was taken at `soundStart`.
    start(at, leadBlocks, soundStart = null) {
      clock = at;
      lead = leadBlocks;
      if (Number.isFinite(soundStart)) soundFrom = soundStart;
    },
    drawn(t) {
      times.push(t);
    },
    // A frame was taken at page time `ms`: one of the lead-in's before the
    // range's clock starts, the range's first after it.
    took(ms) {
      if (clock === null) leadTakes.push(ms);
      else if (firstRange === Infinity) firstRange = ms;
    },
    // The range's frames are all drawn (the range lasted `duration`
    // seconds): later blocks hold its last frame.
    end(duration = Infinity) {
      ended = true;
      until = duration;
    },
    retime: (seconds, index, kind, length) => (kind === 'audio' ? audio(seconds, length) : video(seconds, index)),
    // Frames drawn, frames of the range in the file, lead-in frames in it.
    get frames() {
      return times.length;
    },
    get lastDrawn() {
      return times.length ? times[times.length - 1] : 0;
    },
    get recorded() {
      return mapped;
    },
    get leadIn() {
      return leadKept;
    },
    // Blocks of the frames held after the range: once one has come, every
    // frame drawn before it has come too (or was dropped by the encoder).
    get pastDrawn() {
      return beyond;
    },
  };
}

/**
 * When (page milliseconds) the recorder's sound starts: the capture time of
 * the first block of sound delivered after the recorder started at page
 * time `startMs`, or null when none is known yet. `chunks` are the blocks of
 * the recorded track as a reader took them, in order: {timestamp} (the
 * capture clock, microseconds), {duration} (microseconds) and {readAt} (page
 * milliseconds). The capture clock runs at page time plus a constant, read
 * from the block taken soonest after its capture (a busy page reads late,
 * never early). A reader held up by a busy page keeps only its last few
 * blocks and loses the ones before: where blocks were lost across the start
 * (a gap of over a block and a half, the block after it read over a block
 * late), the sound ran on block after block from the last one seen before
 * it, and the recorder's first block is the next of those after the start.
 * A block after a gap that was read at once came late from the graph itself:
 * it is the first.
 */
export function soundStartFrom(chunks, startMs) {
  let offset = -Infinity;
  for (const c of chunks) offset = Math.max(offset, c.timestamp / 1000 - c.readAt);
  if (!Number.isFinite(offset)) return null;
  let before = null;
  for (const c of chunks) {
    const at = c.timestamp / 1000 - offset;
    if (at < startMs) {
      before = { at, step: Number(c.duration) / 1000 };
      continue;
    }
    const lost = before && before.step > 0 && at - before.at > 1.5 * before.step && c.readAt - at > before.step;
    if (lost) return before.at + Math.ceil((startMs - before.at) / before.step) * before.step;
    return at;
  }
  return null;
}

// Blocks of sound kept for soundStartFrom: a few seconds of 10-ms blocks.
const SOUND_CHUNKS = 400;

/**
 * Watches the blocks of the audio `track` the recorder takes (through a
 * clone of it) so that `startAt(ms)` can tell when the recorded sound starts
 * (soundStartFrom); null where the web view cannot read a track's blocks.
 * `stop()` ends the watch.
 */
function watchSound(track) {
  if (!track || typeof MediaStreamTrackProcessor !== 'function') return { startAt: () => null, stop() {} };
  const clone = track.clone();
  const reader = new MediaStreamTrackProcessor({ track: clone }).readable.getReader();
  const chunks = [];
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    reader.cancel().catch((error) => console.warn('the sound watch did not end cleanly', error));
    clone.stop();
  };
  (async () => {
    while (!stopped && chunks.length < SOUND_CHUNKS) {
      const { value, done } = await reader.read();
      if (done) break;
      chunks.push({ timestamp: value.timestamp, duration: value.duration, readAt: performance.now() });
      value.close();
    }
    stop();
  })().catch((error) => console.warn('the sound watch failed', error));
  return { startAt: (ms) => soundStartFrom(chunks, ms), stop };
}

/**
 * The export dialog's status before a render: when the ffmpeg check failed
 * (rather than finding no ffmpeg), it says why MP4 is not offered.
 */
export function readyStatus(ffmpeg) {
  return ffmpeg && ffmpeg.error ? `Ready · no MP4: the ffmpeg check failed (${ffmpeg.error})` : 'Ready';
}

/**
 * What the dialog says about a file with `recorded` of the `expected`
 * frames: null when it holds at least FULL_SHARE of them.
 */
export function shortfallText(recorded, expected) {
  if (!(expected > 0) || recorded >= FULL_SHARE * expected) return null;
  return `Recorded ${recorded} of ${expected} frames: this computer could not draw the sequence in real time`;
}

// The sound may stand this many frames from its place before a file is said
// to have its sound off its place.
const SOUND_FRAMES = 2;

/**
 * What the dialog says about a recording that this computer could not draw
 * in real time, or null: `frames` is the renderer's {recorded, expected,
 * lagMs, soundMs} (lagMs the largest lag, in milliseconds, of a frame in the
 * file behind its sound; soundMs the largest distance of the sound from its
 * place on the timeline). A lag is said only when it is over one frame at
 * `fps`, the sound's place when it is over SOUND_FRAMES frames; a short file
 * is said as shortfallText says it.
 */
export function realTimeText(frames, fps) {
  const short = shortfallText(frames.recorded, frames.expected);
  const lag = Math.round(Number(frames.lagMs) || 0);
  const sound = Math.round(Math.abs(Number(frames.soundMs) || 0));
  const parts = [];
  if (short) parts.push(`Recorded ${frames.recorded} of ${frames.expected} frames`);
  if (fps > 0 && lag > 1000 / fps) parts.push(`picture up to ${lag} ms behind its sound`);
  if (fps > 0 && sound > (SOUND_FRAMES * 1000) / fps) parts.push(`sound up to ${sound} ms off its place`);
  if (parts.length === 0) return null;
  if (parts.length === 1 && short) return short;
  const said = parts.join(', ');
  return `${said[0].toUpperCase()}${said.slice(1)}: this computer could not draw the sequence in real time`;
}

/**
 * The frame slot `elapsed` seconds fall in at `fps`: a frame is drawn and
 * captured once per slot. (The small allowance keeps an exact slot boundary,
 * 1/30 s counted in floating point, in its own slot.)
 */
export function frameSlot(elapsed, fps) {
  return Math.floor(Math.max(0, elapsed) * fps + 1e-6);
}

/**
 * Whether a recording makes its frames from the canvas (a track generator)
 * rather than through a canvas capture track: only on a software GL
 * (`renderer` a WebGL renderer name and the canvas kept in memory,
 * `inMemory`), at every size. There the shown monitor's capture track takes
 * its frames when the page is composited, not when they are drawn: at
 * 640×360 a recording lost a third of them and its picture ran up to half
 * a second off its sound. Without GL the recorder writes frames made from
 * a canvas black.
 */
export function makesFrames(renderer, inMemory) {
  return typeof renderer === 'string' && !!inMemory;
}

/**
 * The range time of a closing frame to draw when the last frame drawn
 * (`lastDrawn`, range seconds) is more than a frame before the range's end
 * (a stall at the end), else null: the picture lasts the range.
 */
export function closingFrameTime(lastDrawn, duration, fps) {
  return lastDrawn < duration - 1 / fps ? duration - 0.5 / fps : null;
}

/**
 * How far (range seconds) the recorder's blocks must cover before it is
 * stopped: the last frame drawn, whose block then has come. It lies within
 * a frame of the range's end: stopping earlier lost the frames the encoder
 * still held, and the file's picture ended before its sound.
 */
export function catchUpTarget(lastDrawn, duration, fps) {
  return Math.min(duration - 1 / fps, lastDrawn - 0.002);
}

/**
 * The largest lag of a recording's picture behind its sound, from the
 * videos' lags at every frame drawn. `frame(time, lags, painted)`: the frame
 * of range time `time` (seconds) was captured; `lags` are the engine's
 * pictureLags read as it was drawn ({video, behind, step}, videoLag);
 * `painted` false when the draw kept the picture of an earlier frame, which
 * then stands behind by as much more as the time moved since it was
 * painted. A frame is right for its duration: a video's lag is `behind`
 * less its `step`, taken as its file's frame duration once known (a video's
 * step is learnt from its frames as they play, so the frames before it was
 * known are counted with it), the whole of it when never known; never less
 * than 0. `seconds` is the figure so far.
 */
export function createLagMeter() {
  // The largest lag already settled, and per video the largest distance
  // behind its clock whose duration part is still to be taken off.
  let settled = 0;
  const videos = new Map();
  let last = null;
  const add = (lags, extra) => {
    for (const { video, behind, step } of lags) {
      if (step === 0) {
        settled = Math.max(settled, behind + extra);
        continue;
      }
      const got = videos.get(video) || { behind: -Infinity, step: null };
      got.behind = Math.max(got.behind, behind + extra);
      if (step != null) got.step = step;
      videos.set(video, got);
    }
  };
  return {
    frame(time, lags, painted = true) {
      if (painted || !last) {
        last = { time, lags };
        add(lags, 0);
        return;
      }
      const extra = Math.max(0, time - last.time);
      // A kept picture without videos is behind by the time alone.
      if (!last.lags.length) settled = Math.max(settled, extra);
      add(last.lags, extra);
    },
    get seconds() {
      let lag = settled;
      for (const got of videos.values()) lag = Math.max(lag, got.behind - (got.step ?? 0));
      return Math.max(0, lag);
    },
  };
}

/**
 * The `frames` record of a finished recording from its frame log
 * (createFrameTimes), the range's length and rate, the largest picture
 * lag and the sound's largest distance from its place (seconds).
 */
export function framesRecord(frameTimes, duration, fps, lag, soundOff = 0) {
  return {
    recorded: frameTimes.recorded,
    leadIn: frameTimes.leadIn,
    drawn: frameTimes.frames,
    expected: Math.round(duration * fps),
    lagMs: Math.round(lag * 1000),
    soundMs: Math.round(soundOff * 1000),
  };
}

// ---------------------------------------------------------------------------
// Upload

/**
 * The recording's upload queue: blocks go to `send(blob)` in arrival order,
 * one at a time. The recorder may deliver its header in pieces (the first
 * block can be a single byte), so blocks are held back until the header is
 * complete and carries the range's `duration` (at most HEADER_LIMIT bytes,
 * or until the last block). `enqueue(blob, last)` queues a block (null with
 * `last` ends the stream); `done()` settles once all are sent; `failure` is
 * the first error, after which nothing more is sent.
 */
export function createUploadQueue({ duration, send }) {
  let head = [];
  let queue = Promise.resolve();
  const state = { failure: null };
  const takeHead = async (last) => {
    const joined = new Blob(head, { type: 'video/webm' });
    const patched = withDuration(new Uint8Array(await joined.arrayBuffer()), duration);
    if (!patched && !last && joined.size < HEADER_LIMIT) return null;
    if (!patched) console.warn('the recording has no header to carry its duration');
    head = null;
    return patched ? new Blob([patched], { type: 'video/webm' }) : joined;
  };
  return {
    enqueue(blob, last = false) {
      queue = queue.then(async () => {
        if (state.failure) return;
        try {
          if (head) {
            if (blob) head.push(blob);
            const first = await takeHead(last);
            if (first) await send(first);
          } else if (blob) {
            await send(blob);
          }
        } catch (error) {
          state.failure = state.failure || error;
        }
      });
    },
    done: () => queue,
    get failure() {
      return state.failure;
    },
    fail(error) {
      state.failure = state.failure || error;
    },
  };
}

/**
 * Uploads a whole blob as a new export: the SavedExport of export_finish
 * with `bytes` the blob's size. A failed slice aborts the export, so no part
 * file is left behind.
 */
export async function writeBlob(blob, name, ext, onStatus) {
  let sent = 0;
  const saved = await uploadBlob('export', blob, { name, ext }, (n) => {
    sent += n;
    if (onStatus) onStatus(writingStatus(sent, blob.size));
  });
  return { ...saved, bytes: blob.size };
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
 * The recording's lead-in: the held first frame is asked for once a frame
 * interval (more rarely past PRIME_MS, see LEAD_BACKOFF_MS) until the
 * recorder has delivered a video block, and at least PRIME_MS (a fresh
 * pipeline loses its first frames while its encoder starts, and a GL
 * canvas's first read-back stalls the page), then nothing
 * is asked for until the blocks stop coming: every lead-in frame is then in
 * the stream, and the range's first frame is the next block. Answers the
 * count of lead-in video blocks. `seen()` counts the video blocks read so
 * far (after `poll()` has asked the recorder for what it holds); `check`
 * throws to end the wait (a failure, a cancel, a recorder that stopped or
 * lost a track). `waiting(seconds)` is told, once a second, how long the
 * recorder has been starting.
 */
async function leadIn({ drawHeld, interval, poll, seen, check, waiting }) {
  const from = performance.now();
  const step = Math.max(interval, LEAD_INTERVAL_MS);
  let told = 0;
  let gap = step;
  let drawAt = from;
  while (seen() === 0 || performance.now() - from < PRIME_MS) {
    check();
    const now = performance.now();
    const seconds = Math.floor((now - from) / 1000);
    if (seconds > told) {
      told = seconds;
      waiting(seconds);
    }
    if (now >= drawAt) {
      drawHeld();
      if (now - from >= PRIME_MS) gap = Math.min(gap * 2, LEAD_BACKOFF_MS);
      drawAt = now + gap;
    }
    await sleep(step);
    await poll();
  }
  const drainFrom = performance.now();
  let count = seen();
  let since = drainFrom;
  while (performance.now() - since < DRAIN_MS) {
    check();
    await sleep(CATCH_UP_POLL_MS);
    await poll();
    if (seen() !== count) {
      count = seen();
      since = performance.now();
    }
    if (performance.now() - drainFrom > START_LIMIT_MS) break;
  }
  return count;
}

/**
 * Why a recorder that has delivered nothing yet will never start, or null
 * while it may: it stopped, or a track of its stream ended (its error event
 * is the upload's failure).
 */
export function startFailure(state, tracks) {
  if (state === 'inactive') return new Error('the recorder stopped before it started');
  const ended = tracks.find((track) => track.readyState === 'ended');
  return ended ? new Error(`the recorder did not start: its ${ended.kind} track ended`) : null;
}

/**
 * Keeps a recorder running until `reached()` (seconds its blocks cover, as
 * the block scanner answers) gets to `target`. Unloaded, the first ask
 * already brings the blocks. Past the first ask, `holdLast` captures the
 * last frame again: a loaded encoder passes its queued frames on only while
 * new ones keep coming. Gives up with what there is after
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
 * The recording's picture: the canvas's frames, taken one at a time by
 * `take()` (which answers the page time, ms, it took the frame at), as
 * video `tracks` for a recorder; `error` is the first failure
 * to hand a frame on. When the canvas is a software GL's, kept in memory
 * (`makeFrames`), each frame is made from it (`VideoFrame` into
 * a track generator): the copy is taken at once and converted on the
 * recorder's side. A canvas capture track copies and converts its frame on
 * the page's thread when the page is next painted, which at 1920×1080 held
 * the page about 45 ms a frame and let it draw under half the frames.
 * Elsewhere the capture track stays: without GL the recorder writes frames
 * made from a canvas black, and a canvas on a real GPU is never kept in
 * memory, so it keeps the browser's own capture path. Frames are
 * asked of it (`requestFrame`); failing that, the stream captures on its
 * own at `rate`, taking a painted frame only when a whole interval has
 * passed since the last (with animation frames at 40 a second, every other
 * one).
 */
export function createFrameCapture(canvas, rate, makeFrames) {
  if (makeFrames && typeof MediaStreamTrackGenerator === 'function' && typeof VideoFrame === 'function') {
    const track = new MediaStreamTrackGenerator({ kind: 'video' });
    const writer = track.writable.getWriter();
    let error = null;
    return {
      tracks: [track],
      take() {
        // A frame made from a canvas needs its own time: the page's, which
        // the recorder's blocks then count in (the blocks' times are
        // replaced from the renderer's log).
        const at = performance.now();
        const frame = new VideoFrame(canvas, { timestamp: Math.round(at * 1000) });
        writer.write(frame).catch((e) => {
          frame.close();
          error = error || new Error(`recording failed: ${e && e.message ? e.message : e}`);
        });
        return at;
      },
      get error() {
        return error;
      },
    };
  }
  const onRequest =
    typeof CanvasCaptureMediaStreamTrack !== 'undefined' && 'requestFrame' in CanvasCaptureMediaStreamTrack.prototype;
  const tracks = canvas.captureStream(onRequest ? 0 : rate).getVideoTracks();
  return {
    tracks,
    take() {
      if (onRequest) for (const track of tracks) track.requestFrame();
      return performance.now();
    },
    error: null,
  };
}

/**
 * Records the timeline from `startAt` for `duration` seconds and saves it:
 * an ExportResult {path, bytes, format, note?, frames}, where `frames` is
 * {recorded, leadIn, drawn, expected, lagMs}: the range's video frames in the
 * file, the lead-in frames before them, the frames the renderer drew, the
 * range's length at the frame rate, and the largest lag (ms) of a frame's
 * picture behind its sound (the timeline for a clip whose sound is laid from
 * its file, its video's clock for one played by its element). A cancel or any failure stops
 * the recording, pauses the media and throws the export away on the host;
 * a cancel rejects with an Error "export cancelled" whose `cancelled` is true.
 */
export async function renderToFile(options) {
  const {
    store,
    engine,
    canvas,
    // The project's frame rate, which repair keeps in range.
    fps: rate = 30,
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
  const laid = dest ? laidSoundOf(engine) : null;
  // A canvas kept in memory on a page with GL is a software GL's.
  const inMemory = canvas.getContext('2d').getContextAttributes().willReadFrequently;
  const capture = createFrameCapture(canvas, rate, makesFrames(engine.renderer, inMemory));
  const videoTracks = capture.tracks;
  // Answers false when the draw kept the picture it painted before.
  const drawFrame = (t) => {
    const painted = engine.draw(t, { guides: false }) !== false;
    const at = capture.take();
    if (frameTimes) frameTimes.took(at);
    return painted;
  };
  // The audio tracks belong to the engine's shared destination: they are
  // recorded but never stopped here, or later exports would be silent.
  const stream = new MediaStream([...videoTracks, ...(dest ? dest.stream.getAudioTracks() : [])]);
  // The recorded sound's blocks, read to tell when the recorder's sound
  // starts.
  const sound = watchSound(dest ? dest.stream.getAudioTracks()[0] : null);
  const recorder = new MediaRecorder(stream, {
    mimeType: type,
    videoBitsPerSecond: bitrate,
    audioBitsPerSecond: AUDIO_BITRATE,
  });

  // Blocks go to the host as they arrive; the recorder's failures and the
  // upload's are the queue's.
  let id = null;
  let recorded = 0;
  const upload = createUploadQueue({
    duration,
    send: (blob) =>
      sendBlob('export', id, blob, (n) => {
        recorded += n;
      }),
  });
  // Every block passes the scanner on its way to the upload: it tells how
  // far the recording has got and writes the renderer's own frame times into
  // the video blocks.
  let frameTimes = null;
  const scanner = createBlockScanner({ retime: (...args) => (frameTimes ? frameTimes.retime(...args) : DROP) });
  let scanned = Promise.resolve();
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) {
      const blob = e.data;
      scanned = scanned.then(async () => {
        try {
          upload.enqueue(new Blob([scanner.push(new Uint8Array(await blob.arrayBuffer()))], { type: 'video/webm' }));
        } catch (error) {
          upload.fail(error);
        }
      });
    }
  };
  const stopped = new Promise((resolve) => {
    recorder.onstop = resolve;
  });
  recorder.onerror = (e) => {
    upload.fail(recorderFailure(e));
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
    sound.stop();
    if (laid) laid.stop();
    engine.pauseAll();
  };

  try {
    id = await command('export_begin', { name, ext: 'webm' });
  } catch (error) {
    for (const track of videoTracks) track.stop();
    sound.stop();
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
    if (upload.failure) throw upload.failure;
    if (capture.error) throw capture.error;
    if (shouldCancel && shouldCancel()) throw cancel();
  };
  // On a software GL the compositor copies the shown monitor into GL at
  // every frame drawn, on the cores the encoder and the decoders need (a
  // recording kept two thirds of its frames, its picture up to half a
  // second off its sound): there the monitor is hidden while it records,
  // behind the export dialog's scrim, and shown again after.
  const hide = softwareGL(engine.renderer);
  const visibility = canvas.style.visibility;
  if (hide) canvas.style.visibility = 'hidden';
  try {
    status('Priming decoder…');
    store.setPlaying(false);
    engine.pauseAll();
    // The first frame is the frame of the range's start: the media finish
    // seeking before the pipeline is primed with it.
    if (!(await engine.settle(startAt))) console.warn('the media did not finish seeking before the recording');
    // Whether some clip heard in the range keeps its element's sound.
    let elementSound = false;
    if (laid) {
      const project = store.state.project;
      const recordFor = (clip) => mediaRecordFor(project, clip);
      const carried = await laid.prepare(laidClips(project, recordFor, startAt, duration), startAt, duration);
      engine.carrySound(carried);
      elementSound = heardClips(project, recordFor, startAt, duration).some(({ clip }) => !carried.has(clip.id));
    }
    const recorderStart = performance.now();
    frameTimes = createFrameTimes(recorderStart / 1000);
    recorder.start(TIMESLICE_MS);
    const poll = async () => {
      if (recorder.state === 'recording') {
        recorder.requestData();
      }
      await sleep(0);
      await scanned;
    };
    // A busy machine can take many seconds to start the recorder: the
    // dialog says it is starting, and Cancel ends the wait.
    const starting = 'Starting the recorder…';
    status(starting);
    const leadBlocks = await leadIn({
      drawHeld: () => {
        if (laid) laid.note(performance.now() / 1000);
        return drawFrame(startAt);
      },
      interval,
      poll,
      seen: scanner.videoSeen,
      check: () => {
        check();
        const failure = startFailure(recorder.state, stream.getTracks());
        if (failure) throw failure;
      },
      waiting: (seconds) => status(`${starting} ${seconds} s`),
    });
    // The range's clock starts with its first frame; the lead-in's blocks,
    // picture and sound, leave the file.
    status('Rendering…');
    const t0 = performance.now();
    const soundStart = sound.startAt(recorderStart);
    if (soundStart === null)
      console.warn("the recorder's sound start could not be read: it is taken as the recorder's");
    if (laid) laid.start(t0 / 1000, (soundStart ?? recorderStart) / 1000);
    frameTimes.start(t0 / 1000, leadBlocks, soundStart === null ? null : soundStart / 1000);
    let lastSlot = -1;
    let lastTime = startAt;
    // The lag of the frames drawn behind their sound, and the largest
    // distance of the sound from the range's clock (seconds): a clip's sound
    // laid from its file stands on its place; an element's is recorded where
    // its clock is.
    const lag = createLagMeter();
    let soundOff = 0;
    // Draws and captures the range's frame of time `t`, metering its
    // videos' lags at the frames the draw painted.
    const drawRangeFrame = (t) => {
      engine.sync(t, true);
      const painted = drawFrame(t);
      lag.frame(t, engine.pictureLags(t), painted);
      frameTimes.drawn(t - startAt);
    };
    for (;;) {
      check();
      const elapsed = (performance.now() - t0) / 1000;
      if (elapsed >= duration) break;
      const slot = frameSlot(elapsed, rate);
      if (slot > lastSlot) {
        lastSlot = slot;
        lastTime = frameTime(startAt, elapsed, duration);
        drawRangeFrame(lastTime);
        // Sound played by an element follows the page's clock, and the
        // recording the audio clock: what the audio clock lost against the
        // page's since the start moves that sound too (read with the page's
        // clock of this moment: the draw may have taken tens of
        // milliseconds on a loaded machine).
        const drift = elementSound ? Math.abs(laid.follow(performance.now() / 1000)) : 0;
        soundOff = Math.max(soundOff, Math.abs(engine.soundOffset(lastTime)) + drift);
        progress((elapsed / duration) * 0.96);
      }
      await nextFrame(interval);
    }
    // The picture lasts the range (a stall at its end draws its last moment).
    const closing = closingFrameTime(frameTimes.lastDrawn, duration, rate);
    if (closing !== null) {
      lastTime = startAt + closing;
      drawRangeFrame(lastTime);
    }
    frameTimes.end(duration);
    await sleep(TAIL_MS);
    // What the encoder still holds when the recorder stops is lost (all of
    // it when nothing was delivered yet): the recorder runs on, the media
    // paused, until its blocks cover the range and hold its last frame.
    // The laid sound runs to the range's end on the audio clock, which a
    // loaded machine holds behind the page's.
    if (laid) await untilLaidOut(laid, check);
    if (laid) laid.stop();
    engine.pauseAll();
    await untilRangeRecorded({
      recorder,
      // A held frame's block means that every frame drawn has come: an
      // encoder that dropped one moves the later frames one frame early, and
      // the last time is never reached.
      reached: async () => {
        await scanned;
        return frameTimes.pastDrawn > 0 ? Infinity : scanner.reached();
      },
      // Held frames leave the file and count for nothing.
      target: catchUpTarget(frameTimes.lastDrawn, duration, rate),
      holdLast: () => drawFrame(lastTime),
      check,
    });
    await stopRecording();
    progress(0.97);
    status('Saving…');
    await scanned;
    upload.enqueue(new Blob([scanner.flush()], { type: 'video/webm' }));
    upload.enqueue(null, true);
    await upload.done();
    if (upload.failure) throw upload.failure;
    if (recorded === 0) throw new Error('nothing was recorded');
    const saved = await command('export_finish', { id });
    id = null;
    const frames = framesRecord(frameTimes, duration, rate, lag.seconds, soundOff);
    const webm = { path: saved.path, bytes: recorded, format: 'webm', frames };
    if (format === 'mp4') return await convert(store, webm, { fps: rate, duration }, status, progress, shouldCancel);
    progress(1);
    return webm;
  } catch (error) {
    upload.fail(error);
    await stopRecording();
    await upload.done();
    if (id) await abortUpload('export', id);
    throw error;
  } finally {
    if (hide) canvas.style.visibility = visibility;
    engine.carrySound(null);
  }
}

// How long the recording waits for the audio clock to reach the range's
// end after the page's clock did.
const LAID_OUT_LIMIT_MS = 5000;

async function untilLaidOut(laid, check) {
  const from = performance.now();
  while (!laid.laidOut() && performance.now() - from < LAID_OUT_LIMIT_MS) {
    check();
    await sleep(CATCH_UP_POLL_MS);
  }
}

// The export's sound laid from the clips' decoded files into the engine's
// mix (export-sound.js); null without an audio graph.
function laidSoundOf(engine) {
  const ctx = engine.audioCtx;
  if (!ctx || !engine.audioMix) return null;
  return createLaidSound({
    ctx,
    mix: engine.audioMix,
    // A file without sound has nothing to lay: null.
    decode: async (path) => {
      const bytes = await readBytes(fileUrl(path));
      try {
        return await decodeAt(bytes, ctx.sampleRate);
      } catch (error) {
        if (error.message === NO_AUDIO_ERROR) return null;
        throw error;
      }
    },
    report: (error) => console.warn("a clip's sound is played by its element in this export", error),
  });
}

// A cancel during the conversion (the dialog ends ffmpeg on the host) keeps
// no file: whatever was written is removed and the export is cancelled.
async function discardCancelled(paths) {
  for (const path of paths) {
    try {
      await command('export_remove', { path });
    } catch (error) {
      console.warn('a cancelled export left a file', path, error);
    }
  }
  const error = new Error(CANCELLED);
  error.cancelled = true;
  throw error;
}

// `span`: the recording's frame rate and the range's duration (seconds),
// which the MP4 keeps.
async function convert(store, webm, span, status, progress, shouldCancel = () => false) {
  const ffmpeg = store.state.ffmpeg;
  if (!ffmpeg || !ffmpeg.found) {
    status('Saved WebM (ffmpeg not found for MP4)');
    return { ...webm, note: 'ffmpeg missing' };
  }
  status('Converting to MP4…');
  progress(0.99);
  let answer;
  try {
    answer = await command('ffmpeg_transcode', { source: webm.path, target: mp4Target(webm.path), ...span });
  } catch (error) {
    if (shouldCancel()) return discardCancelled([webm.path]);
    return { ...webm, note: failureText(error) };
  }
  // The host answers the MP4 it wrote, at a free name, with its size.
  const mp4 = typeof answer === 'string' ? { path: answer, bytes: webm.bytes } : answer;
  if (shouldCancel()) return discardCancelled([mp4.path, webm.path]);
  try {
    await command('export_remove', { path: webm.path });
  } catch (error) {
    console.warn('the WebM stays next to the MP4', error);
  }
  progress(1);
  return { path: mp4.path, bytes: mp4.bytes, format: 'mp4', frames: webm.frames };
}

/** Saves the frame at the playhead as a PNG: SavedExport {path, bytes}. */
export async function renderStill({ engine, canvas, store, name = 'Velto Edit still' }) {
  // The frame of the playhead, not the one the media showed before they
  // finished seeking there.
  if (!(await engine.settle(store.state.playhead))) console.warn('the media did not finish seeking for the still');
  engine.draw(store.state.playhead, { guides: false });
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('could not capture the frame');
  return writeBlob(blob, name, 'png');
}
