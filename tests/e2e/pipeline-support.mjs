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

/** The time of the last packet of any stream: how long the content runs. */
export function contentEnd(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file]);
  return Math.max(...out.toString().split(/\s+/).map((l) => Number.parseFloat(l)).filter(Number.isFinite));
}

/** RGB of the pixel at (x, y) of the frame at `t` seconds, decoded by ffmpeg. */
export function frameColour(file, t, x, y) {
  const v = probe(file).streams.find((s) => s.codec_type === 'video');
  const out = execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-ss', String(t), '-i', file, '-map', '0:v:0', '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ], { maxBuffer: 64 * 1024 * 1024 });
  const at = (y * v.width + x) * 3;
  return Array.from(out.subarray(at, at + 3));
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

/**
 * Sets up, in the page, a store with a 640×360 project and an engine on a
 * canvas of the test's own, as window.__rig, and imports the given files
 * through intake (describeMedia). `files` maps ids to paths; the rig keeps
 * the descriptors by id. Returns the descriptors.
 */
export async function setupRig(app, files, project = {}) {
  return app.page.evaluate(
    async (files, props) => {
      const load = (p) => import(new URL(p, location.href).href);
      const [M, S, E, P, X, A, AU] = await Promise.all(
        ['./js/model.js', './js/store.js', './js/engine.js', './js/platform.js', './js/exporter.js', './js/auto.js', './js/audio.js'].map(load),
      );
      const project = Object.assign(M.createProject('pipeline test'), { width: 640, height: 360, fps: 30 }, props);
      const store = S.createStore(project);
      store.state.showGuides = false;
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px;z-index:99999';
      document.body.appendChild(canvas);
      const engine = E.createEngine({ canvas, store });
      const auto = A.createAutomation({ store, engine });
      const media = {};
      for (const [id, path] of Object.entries(files)) {
        const d = await P.describeMedia(await P.importPath(path));
        media[id] = d;
        store.state.media.set(d.key, d);
        store.state.project.media.push(M.serializeMedia(d));
      }
      const rig = {
        M, S, E, P, X, A, AU, store, engine, canvas, auto, media,
        track(kind, index = 0) {
          return store.state.project.tracks.filter((t) => t.kind === kind)[index];
        },
        // A clip of a described file on the first track of its kind.
        addClip(id, props = {}, trackIndex = 0) {
          const d = media[id];
          const kind = d.kind === 'audio' ? 'audio' : 'video';
          const clip = M.createClip(kind, { name: d.name, mediaKey: d.key, ext: M.extOf(d.name), out: d.duration });
          Object.assign(clip, props);
          const track = rig.track(kind, trackIndex);
          track.clips.push(clip);
          M.sortClips(track);
          return clip;
        },
        clear() {
          for (const t of store.state.project.tracks) t.clips = [];
          store.state.project.markers = [];
          engine.invalidate();
        },
      };
      window.__rig = rig;
      return JSON.parse(JSON.stringify(media));
    },
    files,
    project,
  );
}

/** Runs fn(rig, ...args) in the page; rejections come back as { rejected, message, ... }. */
export function inRig(app, fn, ...args) {
  return app.page.evaluate(
    async (src, rest) => {
      const f = (0, eval)(`(${src})`);
      try {
        return { value: await f(window.__rig, ...rest) };
      } catch (e) {
        return {
          rejected: true,
          type: e instanceof Error ? 'Error' : typeof e,
          message: String(e?.message ?? e),
          cancelled: Boolean(e && e.cancelled),
        };
      }
    },
    fn.toString(),
    args,
  );
}
