// Shared pieces of the media-pipeline end-to-end tests: media made on the fly
// with ffmpeg and sox, and calls into page modules that bring rejections back
// as values so their exact text can be checked.
import { execFileSync } from 'node:child_process';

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

/** Number of decoded video frames in a file. */
export function countFrames(file) {
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file,
  ]);
  return Number(out.toString().trim().split(/\s+/)[0]);
}

/** RGB of the pixel at (x, y) of the frame at `t` seconds, decoded by ffmpeg. */
export function frameColour(file, t, x, y) {
  const out = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-ss', String(t), '-i', file, '-frames:v', '1',
    '-vf', `crop=1:1:${x}:${y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ]);
  return Array.from(out.subarray(0, 3));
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

/** Colours within `tolerance` on every channel (the GL path differs slightly). */
export function near(actual, expected, tolerance = 40) {
  return actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

/**
 * Runs `fn(module, ...args)` in the page for the module at `path`; a
 * rejection comes back as { rejected, type, message } and a result as
 * { value }.
 */
export function callIn(app, path, fn, ...args) {
  return app.withModule(
    path,
    async (m, src, rest) => {
      const f = (0, eval)(`(${src})`);
      try {
        return { value: await f(m, ...rest) };
      } catch (e) {
        return { rejected: true, type: e instanceof Error ? 'Error' : typeof e, message: String(e?.message ?? e) };
      }
    },
    fn.toString(),
    args,
  );
}
