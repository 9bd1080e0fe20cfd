// An export's sound laid from the clips' decoded sound on the audio clock.
//
// A media element's sound stands where its decoder's pipeline is, and a
// loaded machine holds that back without its clock showing it: exports on a
// busy two-core machine carried beeps 50 to 110 ms late while the elements'
// clocks said 49 to 89 (and a stall leaves the sound it had queued playing
// after it, which the clock never counts). A decoded buffer started at an
// audio time sounds at that very sample, so each clip at normal speed is laid
// from its file's decoded sound, its gain following its volume on the same
// clock, and its element only draws the picture. A clip at another speed
// keeps its element's sound (the element keeps the pitch; a buffer played
// faster would not), as does a clip whose file is too long to decode or
// that the decoder cannot read.
//
// The recording takes the sound as the graph renders it, stamped with the
// page's clock: the range's time r is laid at audio time `origin + r`, where
// `origin` is the audio clock's reading at the range's start less the page
// time since. A stall of the audio thread moves that relation; it is read
// again at every frame and the sound laid again from where it stands when
// it has moved by more than PLACE_SLACK.

import { clipEnd, sourceTimeAt, volumeAt, clamp } from './model.js';

// Files longer than this keep their element's sound: decoding expands the
// whole soundtrack to floats first (about 350 MB for a quarter hour of
// 48-kHz stereo).
export const DECODE_SECONDS_MAX = 15 * 60;
// The laid sound is moved when the audio clock stands this far from where
// it was laid against the page's (a reading of the audio clock lags by up to
// one of its blocks, so far less would move it at every block).
export const PLACE_SLACK = 0.025;
// How long the highest reading of the clocks' relation is kept: a reading
// lags, never leads, so the highest of the last few is the nearest.
export const READING_SECONDS = 0.25;
// Steps of a clip's volume curve on the audio clock.
export const CURVE_STEP = 0.01;

/**
 * The clips whose sound an export from `startAt` lasting `duration` seconds
 * lays from buffers: [{ clip, path, from, to, offset }], `from` and `to` the
 * part of the range it sounds in (range seconds), `offset` where in its file
 * that part starts. `recordFor(clip)` gives a clip's media record. Muted
 * clips and tracks, stills, text and clips at another speed are left out.
 */
export function laidClips(project, recordFor, startAt, duration) {
  const end = startAt + duration;
  const laid = [];
  for (const track of project.tracks || []) {
    if (track.muted) continue;
    for (const clip of track.clips || []) {
      if (clip.kind === 'text' || clip.muted || clip.mediaKey == null) continue;
      if (Number(clip.speed) > 0 && Number(clip.speed) !== 1) continue;
      const rec = recordFor(clip);
      if (!rec || (rec.kind !== 'video' && rec.kind !== 'audio') || !rec.path) continue;
      if (!(Number(rec.duration) > 0) || Number(rec.duration) > DECODE_SECONDS_MAX) continue;
      const from = Math.max(clip.start, startAt);
      const to = Math.min(clipEnd(clip), end);
      if (!(to > from)) continue;
      laid.push({ clip, path: rec.path, from: from - startAt, to: to - startAt, offset: sourceTimeAt(clip, from) });
    }
  }
  return laid;
}

/**
 * A clip's volume from range time `from` to `to` as a curve for an audio
 * parameter, one value every CURVE_STEP seconds and one at the end (an
 * automation curve needs at least two).
 */
export function volumeCurve(clip, startAt, from, to) {
  const steps = Math.max(1, Math.ceil((to - from) / CURVE_STEP));
  const curve = new Float32Array(steps + 1);
  for (let i = 0; i <= steps; i += 1) {
    curve[i] = volumeAt(clip, startAt + Math.min(to, from + i * CURVE_STEP));
  }
  return curve;
}

/**
 * Where, from audio time `now`, the part of a laid clip (`from`, `to`, range
 * seconds) sounds when the range's start stands at audio time `origin`:
 * { when, skip, length } (start at `when`, `skip` seconds into the part,
 * for `length` seconds), or null when the part is over.
 */
export function placement(part, origin, now) {
  const begins = origin + part.from;
  const ends = origin + part.to;
  if (ends <= now) return null;
  const when = Math.max(begins, now);
  return { when, skip: when - begins, length: ends - when };
}

/**
 * Keeps the relation of the audio clock to the page's: `read(audioNow,
 * rangeSeconds)` takes a reading (the audio time less the range's page time)
 * and answers the nearest of the last READING_SECONDS (the highest: a
 * reading lags by up to a block, never leads).
 */
export function createClockReading() {
  let readings = [];
  return {
    read(audioNow, rangeSeconds) {
      const value = audioNow - rangeSeconds;
      readings = readings.filter((r) => r.at > rangeSeconds - READING_SECONDS);
      readings.push({ at: rangeSeconds, value });
      return Math.max(...readings.map((r) => r.value));
    },
    reset() {
      readings = [];
    },
  };
}

/**
 * An export's laid sound on the audio context `ctx`, into `mix`. `decode(path)`
 * answers a file's AudioBuffer at the context's rate. `prepare(parts,
 * startAt)` decodes what the parts need and answers the ids of the clips it
 * lays (a part whose file does not decode keeps its element's sound);
 * `start(rangeSeconds)` lays them with the range at `rangeSeconds` now;
 * `follow(rangeSeconds)` keeps them on the audio clock and answers how far
 * (seconds) the laid sound stood from its place before it was moved;
 * `stop()` ends them.
 */
export function createLaidSound({ ctx, mix, decode, report }) {
  let parts = [];
  let startAt = 0;
  let playing = [];
  let origin = null;
  const reading = createClockReading();

  async function prepare(list, from) {
    startAt = from;
    parts = [];
    const buffers = new Map();
    for (const part of list) {
      if (!buffers.has(part.path)) {
        try {
          buffers.set(part.path, await decode(part.path));
        } catch (error) {
          // The element plays this file's sound, as it does on the monitor.
          report(error);
          buffers.set(part.path, null);
        }
      }
      const buffer = buffers.get(part.path);
      if (buffer) parts.push({ ...part, buffer: sliceOf(ctx, buffer, part.offset, part.to - part.from) });
    }
    return new Set(parts.map((p) => p.clip.id));
  }

  // Stops what plays, each source tried even when another fails.
  function silence() {
    for (const { source, gain } of playing) {
      try {
        source.stop();
        source.disconnect();
        gain.disconnect();
      } catch (error) {
        report(error);
      }
    }
    playing = [];
  }

  function lay(at) {
    silence();
    origin = at;
    const now = ctx.currentTime;
    for (const part of parts) {
      const place = placement(part, at, now);
      if (!place) continue;
      const source = ctx.createBufferSource();
      source.buffer = part.buffer;
      const gain = ctx.createGain();
      const curve = volumeCurve(part.clip, startAt, part.from + place.skip, part.to);
      gain.gain.setValueAtTime(curve[0], now);
      if (curve.length > 1 && place.length > 0) gain.gain.setValueCurveAtTime(curve, place.when, place.length);
      source.connect(gain);
      gain.connect(mix);
      source.start(place.when, place.skip, place.length);
      playing.push({ source, gain });
    }
  }

  return {
    prepare,
    start(rangeSeconds) {
      reading.reset();
      lay(reading.read(ctx.currentTime, rangeSeconds));
    },
    follow(rangeSeconds) {
      if (origin === null) return 0;
      const at = reading.read(ctx.currentTime, rangeSeconds);
      const off = at - origin;
      if (Math.abs(off) > PLACE_SLACK) lay(at);
      return off;
    },
    stop() {
      silence();
      origin = null;
      parts = [];
    },
  };
}

// The part of `buffer` from `offset` seconds lasting `seconds`, as a buffer
// of its own (the rest of the file's decoded sound is let go).
function sliceOf(ctx, buffer, offset, seconds) {
  const rate = buffer.sampleRate;
  const first = clamp(Math.round(offset * rate), 0, buffer.length);
  const length = Math.max(1, Math.min(buffer.length - first, Math.ceil(seconds * rate)));
  const part = ctx.createBuffer(buffer.numberOfChannels, length, rate);
  for (let c = 0; c < buffer.numberOfChannels; c += 1) {
    part.copyToChannel(buffer.getChannelData(c).subarray(first, first + length), c);
  }
  return part;
}
