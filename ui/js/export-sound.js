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
// The recording's sound runs on the audio clock, block after block from its
// first sample (the exporter writes its blocks' times so): the range's time
// r is laid at audio time `origin + r`, `origin` standing as far after the
// first recorded sample on the audio clock as the range's start stands after
// it on the page's. A loaded machine's audio clock falls behind the page's
// now and then; the laid sound goes on with it, and only sound played by an
// element (which follows the page's clock) moves off its place by that.

import { clipEnd, sourceTimeAt, volumeAt, clamp } from './model.js';

// Files longer than this keep their element's sound: decoding expands the
// whole soundtrack to floats first (about 350 MB for a quarter hour of
// 48-kHz stereo).
export const DECODE_SECONDS_MAX = 15 * 60;
// How long the highest reading of the clocks' relation is kept: a reading
// lags, never leads, so the highest of the last few is the nearest.
export const READING_SECONDS = 0.25;
// Steps of a clip's volume curve on the audio clock.
export const CURVE_STEP = 0.01;

/**
 * The clips heard in an export from `startAt` lasting `duration` seconds:
 * [{ clip, rec, path, from, to, offset }], `from` and `to` the part of the
 * range it sounds in (range seconds), `offset` where in its file that part
 * starts. `recordFor(clip)` gives a clip's media record. Muted clips and
 * tracks, stills and text are not heard.
 */
export function heardClips(project, recordFor, startAt, duration) {
  const end = startAt + duration;
  const heard = [];
  for (const track of project.tracks || []) {
    if (track.muted) continue;
    for (const clip of track.clips || []) {
      if (clip.kind === 'text' || clip.muted || clip.mediaKey == null) continue;
      const rec = recordFor(clip);
      if (!rec || (rec.kind !== 'video' && rec.kind !== 'audio') || !rec.path) continue;
      const from = Math.max(clip.start, startAt);
      const to = Math.min(clipEnd(clip), end);
      if (!(to > from)) continue;
      heard.push({
        clip,
        rec,
        path: rec.path,
        from: from - startAt,
        to: to - startAt,
        offset: sourceTimeAt(clip, from),
      });
    }
  }
  return heard;
}

/**
 * The heard clips (heardClips) an export lays from their files: those at
 * normal speed whose files are short enough to decode.
 */
export function laidClips(project, recordFor, startAt, duration) {
  return heardClips(project, recordFor, startAt, duration).filter(
    ({ clip, rec }) =>
      !(Number(clip.speed) > 0 && Number(clip.speed) !== 1) &&
      Number(rec.duration) > 0 &&
      Number(rec.duration) <= DECODE_SECONDS_MAX,
  );
}

/**
 * A clip's volume from range time `from` to `to` as a curve for an audio
 * parameter, whose values stand evenly over the span: one at most every
 * CURVE_STEP seconds, from the start to the end (an automation curve needs
 * at least two).
 */
export function volumeCurve(clip, startAt, from, to) {
  const steps = Math.max(1, Math.ceil((to - from) / CURVE_STEP));
  const step = (to - from) / steps;
  const curve = new Float32Array(steps + 1);
  for (let i = 0; i <= steps; i += 1) curve[i] = volumeAt(clip, startAt + from + i * step);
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
 * page)` takes a reading (the audio time less the page's, in seconds) and
 * answers the nearest of the last READING_SECONDS (the highest: a reading
 * may lag, never lead).
 */
export function createClockReading() {
  let readings = [];
  return {
    read(audioNow, page) {
      const value = audioNow - page;
      readings = readings.filter((r) => r.at > page - READING_SECONDS);
      readings.push({ at: page, value });
      return Math.max(...readings.map((r) => r.value));
    },
    reset() {
      readings = [];
    },
  };
}

/**
 * The audio time the graph renders at page time `page` (seconds). The
 * context's output stamp pairs an audio time with the page time it is
 * heard at, to a fraction of a millisecond; the graph renders it the output's
 * latency before. (`currentTime` moves in the graph's blocks: read against
 * the page's clock it wavered by 14 to 17 ms.) Without a stamp yet (an
 * output not started), `currentTime`.
 */
export function renderedAt(ctx, page) {
  const stamp = typeof ctx.getOutputTimestamp === 'function' ? ctx.getOutputTimestamp() : null;
  if (!stamp || !(stamp.performanceTime > 0)) return ctx.currentTime;
  const latency = (Number(ctx.baseLatency) || 0) + (Number(ctx.outputLatency) || 0);
  return stamp.contextTime + latency + (page - stamp.performanceTime / 1000);
}

/**
 * The relation of the audio clock to the page's (audio seconds less page
 * seconds) as read in the READING_SECONDS after page time `page`, from
 * `readings` [{ page, value }]: the highest (a reading lags, never leads);
 * null when none was taken then.
 */
export function relationNear(readings, page) {
  let best = null;
  for (const r of readings) {
    if (r.page >= page && r.page <= page + READING_SECONDS && (best === null || r.value > best)) best = r.value;
  }
  return best;
}

/**
 * An export's laid sound on the audio context `ctx`, into `mix`.
 * `decode(path)` answers a file's AudioBuffer at the context's rate (null
 * for a file without sound).
 * `prepare(parts, startAt, duration)` decodes what the parts need and
 * answers the ids of the clips it lays (a part whose file does not decode
 * keeps its element's sound);
 * `note(page)` reads the clocks (page seconds), from the recorder's start;
 * `start(page, firstSound)` lays the parts with the range starting at page
 * time `page`, the recording's first sample taken at page time `firstSound`
 * (null when unknown: then as the clocks stand at the start);
 * `follow(page)` answers how far (seconds) the audio clock has moved against
 * the page's since (page seconds now); `laidOut()` whether the audio clock has passed
 * the range's end; `stop()` ends them.
 */
export function createLaidSound({ ctx, mix, decode, report }) {
  let parts = [];
  let startAt = 0;
  let playing = [];
  let origin = null;
  let end = 0;
  let relation = null;
  let readings = [];
  const reading = createClockReading();
  const note = (page) => {
    readings.push({ page, value: renderedAt(ctx, page) - page });
  };

  async function prepare(list, from, length) {
    startAt = from;
    end = length;
    parts = [];
    // Clips whose files hold no sound: nothing to lay, their elements silent.
    const silent = [];
    // One file decoded at a time: its parts are cut from it and the whole
    // let go before the next.
    for (const path of new Set(list.map((part) => part.path))) {
      let buffer = null;
      try {
        buffer = await decode(path);
      } catch (error) {
        // The elements play this file's sound, as they do on the monitor.
        report(error);
        continue;
      }
      for (const part of list) {
        if (part.path !== path) continue;
        if (buffer) parts.push({ ...part, buffer: sliceOf(ctx, buffer, part.offset, part.to - part.from) });
        else silent.push(part.clip.id);
      }
    }
    return new Set([...parts.map((p) => p.clip.id), ...silent]);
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
    note,
    start(page, firstSound = null) {
      note(page);
      relation = (firstSound === null ? null : relationNear(readings, firstSound)) ?? relationNear(readings, page);
      readings = [];
      reading.reset();
      lay(relation + page);
    },
    follow(page) {
      if (origin === null) return 0;
      return reading.read(renderedAt(ctx, page), page) - relation;
    },
    laidOut: () => origin === null || ctx.currentTime >= origin + end,
    stop() {
      silence();
      origin = null;
      parts = [];
      readings = [];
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
