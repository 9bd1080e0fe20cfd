// Media for the end-to-end tests and the benchmarks: files made on the fly
// with ffmpeg, sox and espeak-ng, and read back with ffprobe and ffmpeg to
// check what the program wrote.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

export function sox(...args) {
  execFileSync('sox', args);
}

/** ffprobe's JSON for a file (streams and format). */
export function probe(file, ...extra) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', ...extra, file,
  ]);
  return JSON.parse(out.toString());
}

/**
 * A media file's length in seconds, read from its content rather than its
 * header (the exporter writes the header's duration itself, whatever the
 * recording holds): the last video frame's time plus one frame at the
 * file's own rate, or the end of its last packet when it has no picture.
 */
export function mediaDuration(file) {
  const video = probe(file).streams.find((s) => s.codec_type === 'video');
  const times = video ? videoTimes(file) : [];
  if (times.length) {
    const [num, den] = String(video.r_frame_rate || '30/1')
      .split('/')
      .map(Number);
    const rate = num > 0 && den > 0 && num / den <= 120 ? num / den : 30;
    return times[times.length - 1] + 1 / rate;
  }
  // prettier-ignore
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time,duration_time', '-of', 'csv=p=0', file]).toString();
  let end = 0;
  for (const line of out.split('\n')) {
    const [pts, dur] = line.split(',').map(Number);
    if (Number.isFinite(pts)) end = Math.max(end, pts + (Number.isFinite(dur) ? dur : 0));
  }
  return end;
}

/** The time of the last packet of any stream: how long the content runs. */
export function contentEnd(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file]);
  return Math.max(
    ...out
      .toString()
      .split(/\s+/)
      .map((l) => Number.parseFloat(l))
      .filter(Number.isFinite),
  );
}

/** Number of decoded video frames in a file. */
export function countFrames(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file,
  ]);
  return Number(out.toString().trim().split(/\s+/)[0]);
}

/**
 * The RGB of the pixel at (x, y) of a file's frame at `t` seconds, on the
 * frame scaled to w × h, or at its own size when w and h are left out.
 */
export function pixelAt(file, t, x, y, w, h) {
  const scale = w === undefined ? [] : ['-vf', `scale=${w}:${h}`];
  if (w === undefined) ({ width: w, height: h } = probe(file).streams.find((s) => s.codec_type === 'video'));
  // prettier-ignore
  const out = execFileSync('ffmpeg', [
    // seeking after the input decodes from the start: exact also in recorder
    // files without cues
    '-hide_banner', '-loglevel', 'error', '-i', file, '-ss', String(t), '-map', '0:v:0', '-frames:v', '1',
    ...scale, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ], { maxBuffer: w * h * 3 + 1024 });
  const at = (y * w + x) * 3;
  return Array.from(out.subarray(at, at + 3));
}

/** Colours within `tolerance` on every channel (the GL path differs slightly). */
export function colourNear(actual, expected, tolerance = 40) {
  return actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

/** The strongest frequency (Hz) of a file's sound over its first seconds. */
export function dominantFrequency(file, seconds = 1, rate = 8000) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-t', String(seconds), '-ac', '1', '-ar', String(rate),
    '-f', 'f32le', 'pipe:1',
  ]);
  const n = Math.floor(raw.length / 4);
  const s = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + n * 4));
  // Goertzel power over 20-Hz steps: enough to tell tones apart.
  let best = 0;
  let bestPower = -1;
  for (let f = 100; f < rate / 2; f += 20) {
    const w = (2 * Math.PI * f) / rate;
    const c = 2 * Math.cos(w);
    let a = 0;
    let b = 0;
    for (let i = 0; i < n; i += 1) {
      const v = s[i] + c * a - b;
      b = a;
      a = v;
    }
    const power = a * a + b * b - c * a * b;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

/**
 * A temporary folder with a 3 s video with sound (clip.mp4), a 2 s tone
 * (tone.wav) and a still image (still.png); remove() deletes it.
 */
export function mediaFolder(prefix = 'velto-panels-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const video = join(dir, 'clip.mp4');
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video,
  );
  const audio = join(dir, 'tone.wav');
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', audio);
  const image = join(dir, 'still.png');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:size=160x90', '-frames:v', '1', image);
  return { dir, video, audio, image, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Speech made with espeak-ng, as a WAV file, in the voice and at the rate in
 * which PocketSphinx hears most of its words (with the default voice it hears
 * few of them).
 */
export function speechWav(dir, words) {
  const file = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', file, words]);
  return file;
}

/** A tone with a second of silence in the middle. */
export function gappedTone(dir) {
  const file = join(dir, 'gapped.wav');
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=1',
    '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono:d=1.2',
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=1',
    '-filter_complex', '[0][1][2]concat=n=3:v=0:a=1', '-ac', '1', '-ar', '44100', file,
  );
  return file;
}

/** The time of the first video frame whose mean brightness is over half. */
export function firstBrightFrame(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-f', 'lavfi', '-i', `movie=${file},signalstats`,
    '-show_entries', 'frame=pts_time:frame_tags=lavfi.signalstats.YAVG', '-of', 'csv=p=0',
  ]).toString();
  const frames = out
    .trim()
    .split('\n')
    .map((l) => l.split(',').map(Number));
  const bright = frames.find(([, luma]) => luma > 128);
  return bright ? bright[0] : null;
}

/** The time (in the file) at which a file's sound first rises over a tenth of full scale. */
export function soundOnset(file) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '8000', '-f', 'f32le', 'pipe:1',
  ], { maxBuffer: 64 * 1024 * 1024 });
  const s = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + Math.floor(raw.length / 4) * 4));
  const at = s.findIndex((v) => Math.abs(v) > 0.1);
  return at < 0 ? null : soundStart(file) + at / 8000;
}

// ---------------------------------------------------------------------------
// A layered project for the export tests and benchmarks: clips with white
// flashes and 1 kHz beeps at the same known times, a moving box so that held
// frames show, a cross-dissolve, a sped muted clip, a keyed image, a boxed
// title and a music bed.

/** Source flash times (s) of the two flash clips. */
export const FLASHES = Object.freeze({ red: [0.5, 2.5, 4.5], blue: [2.0, 3.5] });
const FLASH_LEN = 0.09;

/**
 * A clip of `colour` with a green box moving across its top, white frames
 * and 1 kHz beeps at `flashes` (source seconds), and silence elsewhere;
 * 640×360 at 30 fps unless `fps`, `width` and `height` say otherwise.
 * `textured` puts a detailed moving test picture under the box in place of
 * the flat colour (a decoder's work as with filmed footage).
 */
export function flashClip(
  file,
  colour,
  seconds,
  flashes,
  { fps = 30, width = 640, height = 360, textured = false } = {},
) {
  const on = flashes.map((t) => `gte(t,${t})*lt(t,${t + FLASH_LEN})`).join('+') || '0';
  const box = Math.round(width / 16);
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', `${textured ? 'testsrc2=' : `color=c=${colour}:`}s=${width}x${height}:r=${fps}:d=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=green:s=${box}x${box}:r=${fps}:d=${seconds}`,
    '-f', 'lavfi', '-i', `aevalsrc='0.8*sin(2*PI*1000*t)*(${on})':s=48000:d=${seconds}`,
    '-filter_complex',
    `[0:v][1:v]overlay=x='mod(t*${(width * 3) / 8},${width - box})':y=${Math.round(height / 36)}[m];[m]drawbox=enable='${on}':color=white:t=fill[v]`,
    '-map', '[v]', '-map', '2:a', '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8',
    '-b:v', `${Math.round(((textured ? 1000 : 600) * width * height) / (640 * 360))}k`, '-g', '15',
    '-c:a', 'libopus', file,
  );
  return file;
}

/**
 * Makes the layered project's media in `dir`: red.webm (6 s, flashes at
 * FLASHES.red), blue.webm (5 s, FLASHES.blue), moving.webm (4 s, no flash),
 * badge.png and music.wav (14 s, 220 Hz). Answers the paths by id.
 */
export function layeredMedia(dir) {
  const at = (name) => join(dir, name);
  flashClip(at('red.webm'), 'red', 6, FLASHES.red);
  flashClip(at('blue.webm'), 'blue', 5, FLASHES.blue);
  flashClip(at('moving.webm'), 'yellow', 4, []);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=orange:s=160x90:d=1', '-frames:v', '1', at('badge.png'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=220:sample_rate=48000:duration=14', '-ac', '2', at('music.wav'));
  return {
    red: at('red.webm'),
    blue: at('blue.webm'),
    moving: at('moving.webm'),
    badge: at('badge.png'),
    music: at('music.wav'),
  };
}

/**
 * Where the layered project (harness `addLayeredProject`) has its flashes
 * with beeps, in timeline seconds; the flash at 12 s opens a clip after a
 * hard cut. The cross-dissolve runs from 6 to 7 s.
 */
export const LAYERED = Object.freeze({
  duration: 14,
  flashes: [0.5, 2.5, 4.5, 8.0, 9.5, 12.0],
  dissolve: [6, 7],
});

/**
 * The video frames of a file: [{t, luma, u, v}] with the mean luma and
 * chroma of the lower half of the picture (below the moving box, the image
 * and the title).
 */
export function frameLumas(file) {
  const stat = (name) => `lavfi.signalstats.${name}`;
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-f', 'lavfi', '-i', `movie=${file},crop=iw/2:ih/3:iw/2:ih*2/3,signalstats`,
    '-show_entries', `frame=pts_time:frame_tags=${['YAVG', 'UAVG', 'VAVG'].map(stat).join(',')}`, '-of', 'json',
  ], { maxBuffer: 256 * 1024 * 1024 }).toString();
  return (JSON.parse(out).frames || [])
    .map((f) => ({
      t: Number(f.pts_time),
      luma: Number(f.tags?.[stat('YAVG')]),
      u: Number(f.tags?.[stat('UAVG')]),
      v: Number(f.tags?.[stat('VAVG')]),
    }))
    .filter((f) => Number.isFinite(f.t));
}

/**
 * The start times of runs of white frames: brighter than `over`, without
 * colour where the chroma is known. A flash is white; the brightest clip
 * colour, yellow (luma 210), is far from grey, so a flash that opens a clip
 * right after a yellow one starts a run of its own, however the coding at a
 * recording's start dulls the white.
 */
export function flashStarts(frames, over = 180) {
  const grey = (f) => !Number.isFinite(f.u) || (Math.abs(f.u - 128) < 40 && Math.abs(f.v - 128) < 40);
  const starts = [];
  let inFlash = false;
  for (const f of frames) {
    const bright = f.luma > over && grey(f);
    if (bright && !inFlash) starts.push(f.t);
    inFlash = bright;
  }
  return starts;
}

/**
 * When a file's sound starts: the time of its first decoded block, where a
 * player puts the first sample (an encoder's priming samples, which the
 * decoder drops, come before it); 0 for a file without one.
 */
export function soundStart(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'a:0', '-read_intervals', '%+#1', '-show_entries', 'frame=pts_time', '-of', 'csv=p=0', file,
  ]).toString();
  const t = Number.parseFloat(out);
  return Number.isFinite(t) ? t : 0;
}

// A file's sound through a narrow 1 kHz band, mono at 8 kHz: { start, rate,
// s }, `start` where the sound starts in the file (s), `s` the samples.
function band1k(file) {
  const start = soundStart(file);
  const rate = 8000;
  // prettier-ignore
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:a:0', '-af', 'bandpass=f=1000:width_type=q:w=4,bandpass=f=1000:width_type=q:w=4',
    '-ac', '1', '-ar', String(rate), '-f', 'f32le', 'pipe:1',
  ], { maxBuffer: 256 * 1024 * 1024 });
  return {
    start,
    rate,
    s: new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + Math.floor(raw.length / 4) * 4)),
  };
}

/**
 * The 1 kHz beeps of a file, in the file's time: [{start, end}] (s), from
 * the 1 kHz band's level in 5-ms steps, from where the sound starts. `start`
 * is the first sample over the level, `end` the last before 50 ms of quiet:
 * a beep whose start a stalled recording lost is short, its end in place.
 */
export function beepSpans(file) {
  const { start, rate, s } = band1k(file);
  const step = rate / 200;
  const spans = [];
  let on = null;
  let quietSince = 0;
  for (let i = 0; i + step <= s.length; i += step) {
    let peak = 0;
    let loud = -1;
    for (let j = i; j < i + step; j += 1) {
      peak = Math.max(peak, Math.abs(s[j]));
      if (Math.abs(s[j]) > 0.15) loud = j;
    }
    if (peak > 0.15 && !on) {
      // the first sample over the level inside the step
      let k = i;
      while (Math.abs(s[k]) <= 0.15) k += 1;
      on = { start: start + k / rate, end: start + loud / rate };
      spans.push(on);
    } else if (peak > 0.15) {
      on.end = start + loud / rate;
    } else if (on && i / rate - quietSince > 0.05) {
      on = null;
    }
    if (peak > 0.15) quietSince = i / rate;
  }
  return spans;
}

/**
 * The loudest sample of a file's 1 kHz band (the filter beepSpans reads) in
 * each window [from, to] (s, the file's time from where its sound starts).
 */
export function bandPeaks(file, windows) {
  const { start, rate, s } = band1k(file);
  return windows.map(([from, to]) => {
    let peak = 0;
    const last = Math.min(s.length, Math.ceil((to - start) * rate));
    for (let i = Math.max(0, Math.floor((from - start) * rate)); i < last; i += 1)
      peak = Math.max(peak, Math.abs(s[i]));
    return peak;
  });
}

/**
 * The onsets (s) of a file's 1 kHz beeps, in the file's time: the 1 kHz
 * band's level, in 5-ms steps, from where the sound starts.
 */
export function beepStarts(file) {
  return beepSpans(file).map((b) => b.start);
}

/**
 * Each video frame of a file with its time: [{t, rgb}] of the pixel at
 * (x, y) of the frame scaled to w × h (flat colours survive the scaling).
 */
export function frameColours(file, x, y, w = 64, h = 36) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:v:0', '-fps_mode', 'passthrough',
    '-vf', `scale=${w}:${h}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ], { maxBuffer: 256 * 1024 * 1024 });
  const times = videoTimes(file);
  const size = w * h * 3;
  const out = [];
  for (let i = 0; (i + 1) * size <= raw.length && i < times.length; i += 1) {
    const at = i * size + (y * w + x) * 3;
    out.push({ t: times[i], rgb: Array.from(raw.subarray(at, at + 3)) });
  }
  return out;
}

/**
 * The times (s) of a file's decoded video frames, in the order the decoder
 * gives them (the order `-fps_mode passthrough` writes them out): a file
 * whose timestamps step back keeps each picture with its own time.
 */
export function decodedFrameTimes(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'frame=best_effort_timestamp_time', '-of', 'csv=p=0', file,
  ], { maxBuffer: 64 * 1024 * 1024 }).toString();
  return out.split(/\s+/).map(Number.parseFloat).filter(Number.isFinite);
}

/** Video packet times (s) of a file, in order. */
export function videoTimes(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file,
  ], { maxBuffer: 64 * 1024 * 1024 }).toString();
  return out
    .split(/\s+/)
    .map(Number.parseFloat)
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
}

/** The largest step between consecutive times. */
export function largestGap(times) {
  let gap = 0;
  for (let i = 1; i < times.length; i += 1) gap = Math.max(gap, times[i] - times[i - 1]);
  return gap;
}

/**
 * Each expected time paired with the nearest found one: [{want, got, off}]
 * (got null when none lies within `within` seconds).
 */
export function pairTimes(expected, found, within = 0.6) {
  return expected.map((want) => {
    let got = null;
    for (const f of found)
      if (Math.abs(f - want) <= within && (got === null || Math.abs(f - want) < Math.abs(got - want))) got = f;
    return { want, got, off: got === null ? null : got - want };
  });
}

// ---------------------------------------------------------------------------
// Time-coded media: every frame carries its own index, so a file made from it
// tells which source frame each of its frames shows. A frozen, sparse or
// shifted picture shows in the codes; one pixel of a flat clip shows none of it.

const CODE_BITS = 10;
// The code strip: 10 blocks, each a tenth of the width, at the top of the frame, the
// least significant bit on the left, white for 1 and black for 0.
const CODE_TOP = 4 / 360;
const CODE_HEIGHT = 24 / 360;

/**
 * The ffmpeg filters that write each frame's index (`n`) into the code strip
 * of a `width` × `height` picture, for `frameCodes` to read back.
 */
export function codeStrip(width, height) {
  const block = width / CODE_BITS;
  const top = Math.round(CODE_TOP * height);
  const strip = Math.round(CODE_HEIGHT * height);
  return Array.from(
    { length: CODE_BITS },
    (_, b) =>
      `drawbox=x=${b * block}:y=${top}:w=${block}:h=${strip}:color=black:t=fill,` +
      `drawbox=x=${b * block}:y=${top}:w=${block}:h=${strip}:color=white:t=fill:enable='mod(floor(n/${2 ** b}),2)'`,
  ).join(',');
}

/**
 * A time-coded clip: `colour` with the frame index written in a strip at its
 * top, and, when `beeps` are given (source seconds), a 1 kHz beep of 90 ms at
 * each, with silence elsewhere; without beeps a quiet 440 Hz tone throughout.
 * 320 × 180 (16:9, as the tests' projects) at `fps`, `seconds` long; WebM (VP8 and Vorbis) unless the name
 * ends in .mp4.
 */
export function timecodeClip(file, { seconds, fps = 30, colour = 'red', beeps = null, width = 320, height = 180 }) {
  const sound = beeps
    ? `aevalsrc='0.8*sin(2*PI*1000*t)*(${beeps.map((t) => `gte(t,${t})*lt(t,${t + 0.09})`).join('+') || '0'})':s=48000:d=${seconds}`
    : `sine=frequency=440:sample_rate=48000:duration=${seconds}`;
  const codec = file.endsWith('.mp4')
    ? ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac']
    : ['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '1M', '-g', '15', '-c:a', 'libvorbis'];
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', `color=c=${colour}:s=${width}x${height}:r=${fps}:d=${seconds},${codeStrip(width, height)},format=yuv420p`,
    '-f', 'lavfi', '-i', sound,
    '-map', '0:v', '-map', '1:a', ...codec, '-shortest', file,
  );
  return file;
}

/**
 * The time code of each video frame of a file made from a time-coded clip:
 * [{t, code}] in order, `code` the source frame index it shows, or null where
 * the strip is not a clean code (a blend, something drawn over it).
 */
export function frameCodes(file) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:v:0', '-fps_mode', 'passthrough',
    '-vf', `crop=iw:ih*${CODE_HEIGHT * 0.5}:0:ih*${CODE_TOP + CODE_HEIGHT * 0.25},scale=${CODE_BITS}:1:flags=area`,
    '-f', 'rawvideo', '-pix_fmt', 'gray', 'pipe:1',
  ], { maxBuffer: 64 * 1024 * 1024 });
  const times = decodedFrameTimes(file);
  const out = [];
  for (let i = 0; (i + 1) * CODE_BITS <= raw.length && i < times.length; i += 1) {
    let code = 0;
    let clean = true;
    for (let b = 0; b < CODE_BITS; b += 1) {
      const v = raw[i * CODE_BITS + b];
      if (v > 50 && v < 200) clean = false;
      if (v >= 128) code += 2 ** b;
    }
    out.push({ t: times[i], code: clean ? code : null });
  }
  return out;
}

/** The expected times each paired with the file's 1 kHz beep nearest to it (see `pairTimes`). */
export function beepsAt(file, expected, within = 0.6) {
  return pairTimes(expected, beepStarts(file), within);
}

/**
 * The onsets (s) of a file's 1 kHz beeps as a player that places sound by
 * its blocks' times hears them: silence where the recording lost sound,
 * overlaps dropped, counted from the file's start. `read` reads the sound
 * so placed (`beepSpans` for the beeps' ends as well).
 */
export function placedBeeps(file, read = beepStarts) {
  const dir = mkdtempSync(join(tmpdir(), 'velto-placed-'));
  try {
    const wav = join(dir, 'placed.wav');
    ffmpeg('-i', file, '-map', '0:a:0', '-af', 'aresample=async=1:min_hard_comp=0.01:first_pts=0', wav);
    return read(wav);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
