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
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', ...extra, file,
  ]);
  return JSON.parse(out.toString());
}

/**
 * A media file's length in seconds: the header's duration, else the end of
 * its last packet (a recorder file may carry no duration).
 */
export function mediaDuration(file) {
  const head = Number(probe(file).format.duration);
  if (Number.isFinite(head)) return head;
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
  return Math.max(...out.toString().split(/\s+/).map((l) => Number.parseFloat(l)).filter(Number.isFinite));
}

/** Number of decoded video frames in a file. */
export function countFrames(file) {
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

/** Speech made with espeak-ng, as a WAV file. */
export function speechWav(dir, words) {
  const file = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-s', '130', '-w', file, words]);
  return file;
}

/** A tone with a second of silence in the middle. */
export function gappedTone(dir) {
  const file = join(dir, 'gapped.wav');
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
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-f', 'lavfi', '-i', `movie=${file},signalstats`,
    '-show_entries', 'frame=pts_time:frame_tags=lavfi.signalstats.YAVG', '-of', 'csv=p=0',
  ]).toString();
  const frames = out.trim().split('\n').map((l) => l.split(',').map(Number));
  const bright = frames.find(([, luma]) => luma > 128);
  return bright ? bright[0] : null;
}

/** The time at which a file's sound first rises over a tenth of full scale. */
export function soundOnset(file) {
  const raw = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '8000', '-f', 'f32le', 'pipe:1',
  ], { maxBuffer: 64 * 1024 * 1024 });
  const s = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + Math.floor(raw.length / 4) * 4));
  const at = s.findIndex((v) => Math.abs(v) > 0.1);
  return at < 0 ? null : at / 8000;
}
