// Media pipeline benchmark, in the real program: exports (frames, time,
// upload drain, MP4 conversion, memory over a long export), intake of a long
// 1080p file, audio extraction, PocketSphinx captions, the scene scan and
// the upload path (page encoding and command path).
//
//   node bench/media-bench.mjs                         (offscreen)
//   VELTO_E2E_PLATFORM=xcb node bench/media-bench.mjs
//
// Environment: BENCH_LONG_EXPORT (seconds of the long export, default 120),
// BENCH_INTAKE_MINUTES (length of the intake file, default 10),
// BENCH_ONLY (comma-separated section names: layered,cut,export,memory,intake,captions,scenes,upload,
// place),
// BENCH_RUNS (how many times the 25-s cut is exported at 1280×720, default 3),
// BENCH_TRACE (a file: a DevTools trace of the layered 640×360 whole export),
// BENCH_KEEP (a folder: each export through the dialog is copied there).
// Media are generated once into $TMPDIR/velto-bench-pipeline and reused.
// Results go to standard output as a table and as JSON.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync } from 'node:fs';
import { mkdir, readdir, readFile, stat } from 'node:fs/promises';
import { tmpdir, availableParallelism } from 'node:os';
import { join } from 'node:path';
import {
  launchApp,
  launchEditor,
  launchPlatform,
  processMemory,
  setupRig,
  inRig,
  exportThroughDialog,
  judgeExport,
  importFiles,
  addLayeredProject,
  addPictureAndTitle,
} from '../tests/e2e/harness.mjs';
import {
  ffmpeg,
  sox,
  layeredMedia,
  LAYERED,
  flashClip,
  frameLumas,
  flashStarts,
  beepStarts,
  videoTimes,
  largestGap,
  pairTimes,
  placedBeeps,
} from '../tests/e2e/media.mjs';

const MEDIA = join(tmpdir(), 'velto-bench-pipeline');
const LONG_EXPORT = Number(process.env.BENCH_LONG_EXPORT || 120);
const INTAKE_MINUTES = Number(process.env.BENCH_INTAKE_MINUTES || 10);
const ONLY = process.env.BENCH_ONLY ? new Set(process.env.BENCH_ONLY.split(',')) : null;
const want = (name) => !ONLY || ONLY.has(name);

function frames(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-count_packets', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', file,
  ]);
  return Number(out.toString().trim());
}

async function makeMedia() {
  await mkdir(MEDIA, { recursive: true });
  const made = (name) => existsSync(join(MEDIA, name));
  const file = (name) => join(MEDIA, name);
  if (!made('clip360.webm')) {
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=30:d=30', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30',
      '-c:v', 'libvpx', '-b:v', '1M', '-g', '30', '-c:a', 'libvorbis', '-shortest', file('clip360.webm'));
  }
  const intake = `long1080-${INTAKE_MINUTES}m.mp4`;
  if (!made(intake)) {
    console.error(`making a ${INTAKE_MINUTES}-minute 1080p file (once)…`);
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', `testsrc2=s=1920x1080:r=10:d=${INTAKE_MINUTES * 60}`,
      '-f', 'lavfi', '-i', `sine=frequency=330:duration=${INTAKE_MINUTES * 60}:sample_rate=48000`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '32', '-g', '50', '-c:a', 'aac', '-ac', '2', '-shortest', file(intake));
  }
  if (!made('speech60.wav')) {
    const text = 'The quick brown fox jumps over the lazy dog. We are testing the captions of this editor today. ';
    execFileSync('espeak-ng', ['-s', '150', '-w', file('speech-raw.wav'), text.repeat(9)]);
    sox(file('speech-raw.wav'), '-r', '48000', '-c', '2', file('speech60.wav'), 'trim', '0', '60');
  }
  if (!made('cuts60.webm')) {
    const colours = [
      'red',
      'lime',
      'blue',
      'yellow',
      'white',
      'purple',
      'orange',
      'gray',
      'cyan',
      'navy',
      'olive',
      'pink',
    ];
    const inputs = colours.flatMap((c) => ['-f', 'lavfi', '-i', `color=c=${c}:s=640x360:r=25:d=5`]);
    // prettier-ignore
    ffmpeg(...inputs, '-filter_complex', `${colours.map((_, i) => `[${i}]`).join('')}concat=n=${colours.length}:v=1:a=0`,
      '-c:v', 'libvpx', '-b:v', '300k', '-g', '25', file('cuts60.webm'));
  }
  return { clip: file('clip360.webm'), long: file(intake), speech: file('speech60.wav'), cuts: file('cuts60.webm') };
}

const rendererKb = async (rootPid) => (await processMemory(rootPid)).rendererKb;

// CPU time (clock ticks, 100 a second) of every thread of a program's
// process tree and of the X servers, by "process kind/thread name": where an
// export's time goes. The engine's helpers say their kind in `--type=`.
async function cpuByThread(rootPid) {
  const parent = new Map();
  const pids = (await readdir('/proc')).filter((n) => /^\d+$/.test(n)).map(Number);
  const statOf = async (path) => {
    const s = await readFile(path, 'utf8');
    const close = s.lastIndexOf(')');
    return { name: s.slice(s.indexOf('(') + 1, close), fields: s.slice(close + 2).split(' ') };
  };
  const cmdOf = new Map();
  for (const pid of pids) {
    try {
      parent.set(pid, Number((await statOf(`/proc/${pid}/stat`)).fields[1]));
      cmdOf.set(pid, await readFile(`/proc/${pid}/cmdline`, 'utf8'));
    } catch {
      // ended while the list was read
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p)) if (p === rootPid) return true;
    return false;
  };
  const ticks = new Map();
  for (const pid of pids) {
    const cmd = cmdOf.get(pid) || '';
    const xserver = cmd.startsWith('Xvfb');
    if (!xserver && !inTree(pid)) continue;
    const kind = xserver ? 'X server' : (/--type=([a-z-]+)/.exec(cmd) || [null, 'browser'])[1];
    try {
      for (const tid of await readdir(`/proc/${pid}/task`)) {
        const { name, fields } = await statOf(`/proc/${pid}/task/${tid}/stat`);
        const key = `${kind}/${name.replace(/[0-9]+$/, '#')}`;
        ticks.set(key, (ticks.get(key) || 0) + Number(fields[11]) + Number(fields[12]));
      }
    } catch {
      // ended while it was read
    }
  }
  return ticks;
}

// The threads that took the most CPU between two samples, as cores busy
// over `seconds`: "renderer/CrRendererMain 0.62, …".
function busiest(before, after, seconds, count = 8) {
  return [...after]
    .map(([key, t]) => [key, (t - (before.get(key) || 0)) / 100 / seconds])
    .filter(([, cores]) => cores >= 0.02)
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, cores]) => `${key} ${cores.toFixed(2)}`)
    .join(', ');
}

// The editor as a user has it (desktop window size), with `files` imported
// through the Media tab and an empty project of `size` (width, height and
// fps, 30 unless given).
async function editorWith(files, size, options = {}) {
  const app = await launchEditor(options);
  try {
    await app.page.setViewport({ width: 1500, height: 950 });
    await importFiles(app.page, files);
    await app.page.evaluate((size) => {
      const { store } = window.__velto;
      store.mutate('bench size', (p) => {
        Object.assign(p, { fps: 30 }, size);
        for (const t of p.tracks) t.clips = [];
      });
      store.setGuides(false);
    }, size);
    return app;
  } catch (error) {
    await app.close();
    throw error;
  }
}

// Builds a project in the editor from page code that edits a plain copy
// of it: `build(rig)` runs as the e2e rig's helpers would (rig.M, rig.store
// with the copy, rig.media by file stem, rig.addClip, rig.track, rig.clear),
// or `inRig`-based harness builders run against window.__rig. The copy then
// becomes the editor's project, as a project loaded from a file does.
async function withProjectCopy(app, run) {
  await app.page.evaluate(async () => {
    const M = await import(new URL('./js/model.js', location.href).href);
    const { store } = window.__velto;
    const project = JSON.parse(JSON.stringify(store.state.project));
    const media = {};
    for (const rec of project.media) media[rec.name.replace(/\.[^.]*$/, '')] = store.state.media.get(rec.key);
    const rig = {
      M,
      media,
      store: { state: { project }, notify() {} },
      engine: { invalidate() {} },
      track(kind, index = 0) {
        return project.tracks.filter((t) => t.kind === kind)[index];
      },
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
        for (const t of project.tracks) t.clips = [];
        project.markers = [];
      },
    };
    window.__rig = rig;
  });
  await run();
  await app.page.evaluate(() => {
    window.__velto.store.setProject(window.__rig.store.state.project);
    delete window.__rig;
  });
}

// One export through the export dialog, as a user makes it (the rig's
// `exportThroughDialog`): the range set on the project and chosen in the
// dialog, the dialog left open until the file is written. Answers the
// file, the dialog's status and the times: total, the drain after
// recording (to the status after "Saving…"), the MP4 conversion. The file
// is judged by the caller (`judged`), which records the verdict.
async function dialogExport(app, { format = 'webm', range = null, name = 'bench' } = {}) {
  const { page } = app;
  await page.evaluate((range) => {
    const { store } = window.__velto;
    store.mutate('bench range', (p) => {
      p.range = range ? { in: range[0], out: range[1] } : { in: null, out: null };
    });
    store.seek(0);
  }, range);
  const got = await exportThroughDialog(page, { format, name, range: range ? 'range' : 'whole', judge: false });
  const at = (prefix) => got.marks.find(([text]) => text.startsWith(prefix))?.[1];
  const end = got.marks[got.marks.length - 1][1];
  const saving = at('Saving');
  const converting = at('Converting');
  const recorded = converting ?? end;
  got.total = end / 1000;
  got.drain = saving ? (recorded - saving) / 1000 : null;
  got.convert = converting ? (end - converting) / 1000 : null;
  if (process.env.BENCH_KEEP && got.path) {
    await mkdir(process.env.BENCH_KEEP, { recursive: true });
    copyFileSync(got.path, join(process.env.BENCH_KEEP, `${name.replace(/[^\w.-]+/g, '_')}.${format}`));
  }
  return got;
}

// The rig's judge of a dialog export (`judgeExport`, with the flashes of
// its project): "passed" with the figures, or the first line of what it
// found untrue of the file.
function judged(got, flashes) {
  try {
    const figures = judgeExport({ status: got.status, path: got.path, duration: got.duration, fps: got.fps, flashes });
    const ms = (s) => (s * 1000).toFixed(0);
    return { passed: true, text: `passed (behind ${ms(figures.behind)} ms, ahead ${ms(figures.ahead)} ms)` };
  } catch (error) {
    return {
      passed: false,
      text: String(error.message || error)
        .split('\n')[0]
        .slice(0, 300),
    };
  }
}

// A page rig (the rig's `setupRig`) with one clip of the file at `path` on
// a project of `size`, the clip as window.__benchClip: the seconds intake
// took and what it found.
async function rigWithClip(app, path, size) {
  const t0 = Date.now();
  const media = await setupRig(app, { file: path }, { ...size, fps: 30 });
  const intakeSeconds = (Date.now() - t0) / 1000;
  const d = media.file;
  await inRig(app, (rig) => {
    window.__benchClip = rig.addClip('file');
  });
  return { intakeSeconds, duration: d.duration, frames: d.frames.length, peaks: d.peaks.length };
}

const rows = [];
const json = { platform: null, sections: {} };
function row(section, measure, figure, goal, met) {
  const r = { section, measure, figure, goal, met: met === undefined ? '' : met ? 'met' : 'missed' };
  rows.push(r);
  console.error(`${section}: ${measure}: ${figure} (${goal}) ${r.met}`);
}

// A section that fails is reported and the others still run.
async function section(name, fn) {
  if (!want(name)) return;
  try {
    await fn();
  } catch (error) {
    row(name, 'failed', String(error.message || error).split('\n')[0], '', false);
  }
}

// The layered project (flashes with beeps, a cross-dissolve, a sped muted
// clip, a keyed image, a boxed title, a music bed) exported whole and over
// 5-9 s at two sizes through the export dialog, and played on the
// monitor's engine: frames against D × fps, the largest gap between
// frames, each flash against its beep.
async function benchLayered() {
  const dir = join(MEDIA, 'layered');
  await mkdir(dir, { recursive: true });
  const files = existsSync(join(dir, 'music.wav'))
    ? Object.fromEntries(
        ['red.webm', 'blue.webm', 'moving.webm', 'badge.png', 'music.wav'].map((f) => [f.split('.')[0], join(dir, f)]),
      )
    : layeredMedia(dir);
  const fps = 30;
  for (const [label, size] of [
    ['640×360', { width: 640, height: 360 }],
    ['1920×1080', { width: 1920, height: 1080 }],
  ]) {
    const app = await editorWith(Object.values(files), size, { protocolTimeoutMs: 600000 });
    try {
      await withProjectCopy(app, () => addLayeredProject(app));
      for (const [range, startAt, duration] of [
        ['whole', 0, LAYERED.duration],
        ['range 5-9 s', 5, 4],
      ]) {
        const trace =
          process.env.BENCH_TRACE && label === '640×360' && range === 'whole' ? process.env.BENCH_TRACE : null;
        if (trace) await app.page.tracing.start({ path: trace });
        const got = await dialogExport(app, {
          range: range === 'whole' ? null : [startAt, startAt + duration],
          name: `layered ${label} ${range}`,
        });
        if (trace) await app.page.tracing.stop();
        if (!got.path) throw new Error(got.status);
        const file = got.path;
        const times = videoTimes(file);
        const want = LAYERED.flashes.filter((t) => t >= startAt && t < startAt + duration).map((t) => t - startAt);
        const flashes = pairTimes(want, flashStarts(frameLumas(file)), 0.5);
        const beeps = pairTimes(want, beepStarts(file), 0.5);
        const offsets = flashes.map((f, i) => (f.got !== null && beeps[i].got !== null ? f.got - beeps[i].got : null));
        const found = offsets.filter((o) => o !== null);
        const worst = found.length ? Math.max(...found.map(Math.abs)) : null;
        const share = times.length / (duration * fps);
        const goal = label === '640×360' ? 0.98 : 0.95;
        const gap = largestGap(times) * fps;
        const name = `${label} ${range}`;
        row(
          'layered',
          `${name}: frames / (D × fps)`,
          `${share.toFixed(2)} (${times.length} of ${duration * fps})`,
          `≥ ${goal}`,
          share >= goal,
        );
        row('layered', `${name}: largest gap`, `${gap.toFixed(1)} frames`, '≤ 2 frames', gap <= 2);
        row(
          'layered',
          `${name}: flash − beep`,
          `${found.map((o) => `${(o * 1000).toFixed(0)}`).join(', ')} ms; ${found.length} of ${want.length} flashes seen`,
          '≤ 1 frame (33 ms) each',
          worst !== null && worst <= 1 / fps && found.length === want.length,
        );
        row(
          'layered',
          `${name}: export time`,
          `${got.total.toFixed(2)} s (D ${duration} s)`,
          `≤ ${(1.1 * duration + 0.5).toFixed(1)} s`,
          got.total <= 1.1 * duration + 0.5,
        );
        row('layered', `${name}: the dialog's status`, got.status, '');
        const verdict = judged(got, want);
        row('layered', `${name}: the rig's judge of the file`, verdict.text, 'passed', verdict.passed);
        json.sections[`layered ${name}`] = {
          share,
          frames: times.length,
          gap,
          offsets,
          total: got.total,
          status: got.status,
        };
      }
      // Monitor playback: the engine's tick on animation frames, as the
      // preview loop runs it, the clock from the wall (the editor's own
      // loop leaves the monitor alone meanwhile, as during an export), with
      // the export dialog closed, as a user plays.
      await app.page.click('#exportClose');
      await app.page.waitForFunction(() => !document.getElementById('exportModal').classList.contains('is-open'));
      const play = await app.page.evaluate(async (duration) => {
        const { store, engine } = window.__velto;
        const badge = store.state.project.media.find((m) => m.name === 'badge.png').key;
        store.setExportBusy(true);
        const stamps = [];
        // Each later video clip's element at the last tick before its start:
        // decoded at its in point, or still loading or seeking.
        const clips = store.state.project.tracks.flatMap((t) =>
          t.clips.filter((c) => c.kind === 'video' && c.start > 0 && c.mediaKey !== badge),
        );
        const arrivals = {};
        const t0 = performance.now();
        await new Promise((resolve) => {
          const step = () => {
            const t = (performance.now() - t0) / 1000;
            if (t >= duration) return resolve();
            for (const clip of clips) {
              if (t >= clip.start - 0.025) continue;
              const el = engine.pools.get(clip.id)?.el;
              arrivals[clip.id] =
                !!el && !el.seeking && el.readyState >= 2 && Math.abs(el.currentTime - clip.in) < 1 / 30;
            }
            engine.tick(t, true);
            stamps.push(t);
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        });
        engine.pauseAll();
        store.setExportBusy(false);
        return { stamps, arrivals: Object.values(arrivals) };
      }, LAYERED.duration);
      const { stamps, arrivals } = play;
      const arrived = arrivals.filter(Boolean).length;
      row(
        'layered',
        `${label} monitor playback: clips decoded at their in point before the playhead reaches them`,
        `${arrived} of ${arrivals.length}`,
        'all',
        arrived === arrivals.length,
      );
      const slots = new Set(stamps.map((t) => Math.floor(t * fps))).size;
      const boundaries = [6, 10, 12];
      let boundaryGap = 0;
      for (let i = 1; i < stamps.length; i += 1) {
        if (boundaries.some((b) => stamps[i] >= b - 0.5 && stamps[i - 1] <= b + 0.5))
          boundaryGap = Math.max(boundaryGap, stamps[i] - stamps[i - 1]);
      }
      const share = slots / (LAYERED.duration * fps);
      row(
        'layered',
        `${label} monitor playback: frame slots drawn / (D × fps)`,
        `${share.toFixed(2)}`,
        '≥ 0.95',
        share >= 0.95,
      );
      row(
        'layered',
        `${label} monitor playback: longest stall at a clip boundary`,
        `${(boundaryGap * 1000).toFixed(0)} ms`,
        '≤ 100 ms',
        boundaryGap <= 0.1,
      );
      json.sections[`layered ${label} playback`] = { share, boundaryGap, draws: stamps.length, arrived };
    } finally {
      await app.close();
    }
  }
}

// A 25-s project as a user cuts one: sources at 24, 30 and 60 fps, a cross-
// dissolve out of a trimmed clip, hard cuts (one onto a flash), a clip at
// half speed, a title, a keyframed picture and a music bed, with flashes and
// beeps at known times. Exported through the dialog at 1280×720 and 25 fps,
// BENCH_RUNS times (3), then once at 1920×1080 and once at 60 fps.
const CUT = Object.freeze({
  duration: 25,
  // a24 (0-7 s, trimmed from 8), b30 (7-13, dissolve 7-8), c60 (13-18 from
  // its 1-s frame, a flash), slow at 0.5× (18-25)
  flashes: [1, 3.5, 6, 9, 11.5, 13, 15, 17],
  dissolve: [7, 8],
});

function cutMedia(dir) {
  const at = (name) => join(dir, name);
  const hd = { width: 1280, height: 720, textured: true };
  if (!existsSync(at('music25.wav'))) {
    flashClip(at('a24.webm'), 'red', 8, [1, 3.5, 6], { ...hd, fps: 24 });
    flashClip(at('b30.webm'), 'blue', 8, [2, 4.5], { ...hd, fps: 30 });
    flashClip(at('c60.webm'), 'purple', 6, [1, 3, 5], { ...hd, fps: 60 });
    flashClip(at('slow.webm'), 'olive', 4, [], { ...hd, fps: 30 });
    ffmpeg('-f', 'lavfi', '-i', 'color=c=orange:s=320x180:d=1', '-frames:v', '1', at('badge.png'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=220:sample_rate=48000:duration=25', '-ac', '2', at('music25.wav'));
  }
  return ['a24.webm', 'b30.webm', 'c60.webm', 'slow.webm', 'badge.png', 'music25.wav'].map(at);
}

async function addCutProject(app) {
  await app.page.evaluate(() => {
    const rig = window.__rig;
    rig.clear();
    rig.store.state.project.tracks.unshift(rig.M.createTrack('text', 'Titles'));
    rig.addClip('a24', { start: 0, in: 0, out: 7 });
    rig.addClip('b30', { start: 7, in: 0, out: 6, transition: { id: 'crossfade', duration: 1 } });
    rig.addClip('c60', { start: 13, in: 1, out: 6 });
    rig.addClip('slow', { start: 18, in: 0, out: 3.5, speed: 0.5, muted: true });
    rig.addClip('music25', { start: 0, out: 25, volume: 0.5 });
  });
  await addPictureAndTitle(app, 'A cut as users make them');
}

// Reads an export of the cut back: frames against D × fps, the largest gap,
// each flash against its beep, the dissolve's darkest frame (a black start
// shows there) and the dialog's status.
function judgeCut(label, got, fps) {
  const file = got.path;
  const D = CUT.duration;
  const times = videoTimes(file);
  const lumas = frameLumas(file);
  const flashes = pairTimes(CUT.flashes, flashStarts(lumas), 0.5);
  const beeps = pairTimes(CUT.flashes, beepStarts(file), 0.5);
  const offsets = flashes.map((f, i) => (f.got !== null && beeps[i].got !== null ? f.got - beeps[i].got : null));
  const found = offsets.filter((o) => o !== null);
  const worst = found.length ? Math.max(...found.map(Math.abs)) : null;
  const share = times.length / (D * fps);
  const gap = largestGap(times) * fps;
  // Where the picture stood still for more than two frames: "at 12.96 s 4.3".
  const stalls = [];
  for (let i = 1; i < times.length; i += 1) {
    const g = (times[i] - times[i - 1]) * fps;
    if (g > 2) stalls.push(`at ${times[i - 1].toFixed(2)} s ${g.toFixed(1)}`);
  }
  const [d0, d1] = CUT.dissolve;
  const inDissolve = lumas.filter((f) => f.t >= d0 && f.t < d1).map((f) => f.luma);
  const darkest = inDissolve.length ? Math.min(...inDissolve) : null;
  row(
    'cut',
    `${label}: frames / (D × fps)`,
    `${share.toFixed(2)} (${times.length} of ${D * fps})`,
    '≥ 0.95',
    share >= 0.95,
  );
  row(
    'cut',
    `${label}: largest gap`,
    `${gap.toFixed(1)} frames; over 2: ${stalls.length ? stalls.join(', ') : 'none'}`,
    '≤ 2 frames',
    gap <= 2,
  );
  row(
    'cut',
    `${label}: flash − beep`,
    `${found.map((o) => (o * 1000).toFixed(0)).join(', ')} ms; ${found.length} of ${CUT.flashes.length} seen`,
    `within one frame (${(1000 / fps).toFixed(0)} ms) each`,
    worst !== null && worst <= 1 / fps && found.length === CUT.flashes.length,
  );
  row(
    'cut',
    `${label}: darkest frame of the dissolve (mean luma)`,
    darkest === null ? 'none' : darkest.toFixed(0),
    '≥ 60 (no black start)',
    darkest !== null && darkest >= 60,
  );
  row(
    'cut',
    `${label}: export time`,
    `${got.total.toFixed(2)} s (D ${D} s)`,
    `≤ ${(1.1 * D + 0.5).toFixed(1)} s`,
    got.total <= 1.1 * D + 0.5,
  );
  row('cut', `${label}: the dialog's status`, got.status, '');
  const verdict = judged(got, CUT.flashes);
  row('cut', `${label}: the rig's judge of the file`, verdict.text, 'passed', verdict.passed);
  json.sections[`cut ${label}`] = {
    share,
    frames: times.length,
    gap,
    offsets,
    darkest,
    total: got.total,
    status: got.status,
  };
}

async function benchCut() {
  const dir = join(MEDIA, 'cut');
  await mkdir(dir, { recursive: true });
  const files = cutMedia(dir);
  const runs = Number(process.env.BENCH_RUNS || 3);
  for (const [label, size, times] of [
    ['1280×720 25 fps', { width: 1280, height: 720, fps: 25 }, runs],
    ['1920×1080 25 fps', { width: 1920, height: 1080, fps: 25 }, 1],
    ['1280×720 60 fps', { width: 1280, height: 720, fps: 60 }, 1],
  ]) {
    const app = await editorWith(files, size, { protocolTimeoutMs: 600000 });
    try {
      await withProjectCopy(app, () => addCutProject(app));
      for (let run = 1; run <= times; run += 1) {
        const before = await cpuByThread(app.process.pid);
        const got = await dialogExport(app, { name: `cut ${label} ${run}` });
        const after = await cpuByThread(app.process.pid);
        if (!got.path) throw new Error(got.status);
        const name = times > 1 ? `${label}, run ${run}` : label;
        judgeCut(name, got, size.fps);
        const where = busiest(before, after, got.total);
        row('cut', `${name}: cores busy by thread over the export`, where, '');
        json.sections[`cut ${name}`].cpu = where;
      }
    } finally {
      await app.close();
    }
  }
}

// The 10-s test picture with its tone, one clip, at two sizes: exported
// through the dialog after a 1-s export that starts the recorder once.
async function benchExports(media) {
  for (const [label, size] of [
    ['640×360', { width: 640, height: 360 }],
    ['1920×1080', { width: 1920, height: 1080 }],
  ]) {
    const app = await editorWith([media.clip], size, { protocolTimeoutMs: 600000 });
    try {
      await withProjectCopy(app, () => app.page.evaluate(() => window.__rig.addClip('clip360', { start: 0 })));
      const D = 10;
      await dialogExport(app, { range: [0, 1], name: `warm ${label}` });
      const webm = await dialogExport(app, { range: [0, D], name: `bench ${label}` });
      if (!webm.path) throw new Error(webm.status);
      const f = frames(webm.path);
      const ratio = f / (D * 30);
      row('export', `${label} WebM of ${D} s: frames / (D × fps)`, ratio.toFixed(2), '≥ 0.95', ratio >= 0.95);
      row(
        'export',
        `${label} whole export (render, upload, finish)`,
        `${webm.total.toFixed(2)} s`,
        `≤ ${(1.1 * D + 0.5).toFixed(1)} s`,
        webm.total <= 1.1 * D + 0.5,
      );
      row(
        'export',
        `${label} file complete after recording ends`,
        `${webm.drain.toFixed(2)} s`,
        '≤ 0.5 s',
        webm.drain <= 0.5,
      );
      json.sections[`export ${label}`] = { ...webm, frames: f };
      if (label === '640×360') {
        const mp4 = await dialogExport(app, { range: [0, D], format: 'mp4', name: `bench mp4 ${label}` });
        if (mp4.convert === null) throw new Error(`no MP4: ${mp4.status}`);
        row(
          'export',
          `${label} MP4 conversion of ${D} s`,
          `${mp4.convert.toFixed(2)} s (${(mp4.convert / D).toFixed(2)} × D)`,
          '≤ 0.5 × D',
          mp4.convert <= 0.5 * D,
        );
        json.sections[`mp4 ${label}`] = mp4;
      }
    } finally {
      await app.close();
    }
  }
}

async function benchMemory(media) {
  // The long export runs through the dialog, the 30-s clip looped under it.
  const app = await editorWith(
    [media.clip],
    { width: 640, height: 360 },
    {
      protocolTimeoutMs: (LONG_EXPORT + 300) * 1000,
    },
  );
  try {
    await withProjectCopy(app, () =>
      app.page.evaluate((seconds) => {
        const rig = window.__rig;
        for (let s = 0; s < seconds + 1; s += 30) rig.addClip('clip360', { start: s });
      }, LONG_EXPORT),
    );
    await dialogExport(app, { range: [0, 1], name: 'warm' });
    const cdp = await app.page.target().createCDPSession();
    await cdp.send('HeapProfiler.collectGarbage');
    const before = await rendererKb(app.process.pid);
    let peak = before;
    let sampling = true;
    const samples = [];
    const sampler = (async () => {
      while (sampling) {
        const kb = await rendererKb(app.process.pid);
        samples.push(kb);
        peak = Math.max(peak, kb);
        await new Promise((r) => setTimeout(r, 1000));
      }
    })();
    const long = await dialogExport(app, { range: [0, LONG_EXPORT], name: 'long' });
    sampling = false;
    await sampler;
    if (!long.path) throw new Error(long.status);
    const growthMb = (peak - before) / 1024;
    const size = (await stat(long.path)).size / 1e6;
    // Growth over the second half shows whether memory follows the length.
    const half = samples.slice(Math.floor(samples.length / 2));
    const lateMb = (Math.max(...half) - half[0]) / 1024;
    row(
      'memory',
      `renderer growth over a ${LONG_EXPORT}-s export (${size.toFixed(0)} MB file), peak`,
      `${growthMb.toFixed(1)} MB`,
      '≤ 100 MB for 10 min',
      growthMb <= 100,
    );
    row(
      'memory',
      `renderer growth over that export's second half`,
      `${lateMb.toFixed(1)} MB`,
      'none with the length',
      lateMb <= 20,
    );
    json.sections.memory = {
      beforeKb: before,
      peakKb: peak,
      seconds: LONG_EXPORT,
      fileMb: size,
      total: long.total,
      samples,
    };
  } finally {
    await app.close();
  }
}

async function benchIntake(media) {
  const app = await launchApp();
  try {
    const got = await rigWithClip(app, media.long, { width: 1920, height: 1080 });
    const D = got.duration;
    row(
      'intake',
      `describe a ${INTAKE_MINUTES}-min 1080p file (import, probe, 8 frames, peaks)`,
      `${got.intakeSeconds.toFixed(2)} s (${(got.intakeSeconds / D).toFixed(3)} × D)`,
      '≤ 0.1 × D',
      got.intakeSeconds <= 0.1 * D,
    );
    const ex = await app.page.evaluate(async () => {
      const b = window.__rig;
      const t0 = performance.now();
      const { wav, duration } = await b.AU.extractWav(b.store.state.project.media[0]);
      return { seconds: (performance.now() - t0) / 1000, bytes: wav.length, duration };
    });
    row(
      'intake',
      `extract a 16 kHz WAV of ${INTAKE_MINUTES} min`,
      `${ex.seconds.toFixed(2)} s (${(ex.seconds / D).toFixed(3)} × D)`,
      '≤ 0.05 × D',
      ex.seconds <= 0.05 * D,
    );
    json.sections.intake = { ...got, extract: ex };
  } finally {
    await app.close();
  }
}

async function benchCaptions(media) {
  const app = await launchApp();
  try {
    await rigWithClip(app, media.speech, { width: 1920, height: 1080 });
    const got = await app.page.evaluate(async () => {
      const b = window.__rig;
      const t0 = performance.now();
      const r = await b.auto.autoSubtitles({});
      return { seconds: (performance.now() - t0) / 1000, ...r, duration: b.media.file.duration };
    });
    row(
      'captions',
      `PocketSphinx captions of ${got.duration.toFixed(0)} s of speech (${got.count} captions)`,
      `${got.seconds.toFixed(2)} s (${(got.seconds / got.duration).toFixed(2)} × D)`,
      '≤ 0.6 × D',
      got.seconds <= 0.6 * got.duration,
    );
    json.sections.captions = got;
  } finally {
    await app.close();
  }
}

async function benchScenes(media) {
  const app = await launchApp();
  try {
    await rigWithClip(app, media.cuts, { width: 640, height: 360 });
    const got = await app.page.evaluate(async () => {
      const b = window.__rig;
      const track = b.store.state.project.tracks.find((t) => t.kind === 'video');
      b.store.select(window.__benchClip.id, track.id);
      const t0 = performance.now();
      const n = await b.auto.scenes();
      return { seconds: (performance.now() - t0) / 1000, markers: n, duration: b.media.file.duration };
    });
    row(
      'scenes',
      `scene scan of ${got.duration.toFixed(0)} s (${got.markers} cuts found of ${Math.floor((got.duration - 0.01) / 5)})`,
      `${got.seconds.toFixed(2)} s (${(got.seconds / got.duration).toFixed(2)} × D)`,
      '≤ 0.5 × D',
      got.seconds <= 0.5 * got.duration,
    );
    json.sections.scenes = got;
  } finally {
    await app.close();
  }
}

async function benchUpload() {
  const app = await launchApp();
  try {
    const got = await app.page.evaluate(async () => {
      const X = await import(new URL('./js/upload.js', location.href).href);
      const W = await import(new URL('./js/exporter.js', location.href).href);
      const P = await import(new URL('./js/platform.js', location.href).href);
      const MB = 64;
      const bytes = new Uint8Array(MB * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2654435761) >>> 24;
      const blob = new Blob([bytes]);
      const slices = X.uploadSlices(blob.size);
      // The page's encoding: the browser's own (a data URL of each slice).
      let t0 = performance.now();
      let first = '';
      for (const [a, b] of slices) {
        const text = await X.blobToBase64(blob.slice(a, b));
        if (!first) first = text;
      }
      const native = (performance.now() - t0) / 1000;
      // A naive encoding: a byte string built 32 KiB at a time, then btoa.
      t0 = performance.now();
      for (const [a, b] of slices) {
        const part = bytes.subarray(a, b);
        let s = '';
        for (let i = 0; i < part.length; i += 0x8000) s += String.fromCharCode(...part.subarray(i, i + 0x8000));
        btoa(s);
      }
      const naive = (performance.now() - t0) / 1000;
      // The command path alone: the same encoded slice sent again and again.
      const id = await P.command('export_begin', { name: 'upload bench', ext: 'bin' });
      t0 = performance.now();
      for (let i = 0; i < slices.length; i += 1) await P.command('export_chunk', { id, chunk: first });
      const commands = (performance.now() - t0) / 1000;
      await P.command('export_abort', { id });
      // Both together, as the renderer's upload does.
      t0 = performance.now();
      const saved = await W.writeBlob(blob, 'upload bench', 'bin');
      const whole = (performance.now() - t0) / 1000;
      await P.command('export_remove', { path: saved.path });
      const mb = blob.size / 1e6;
      return {
        mb,
        native: mb / native,
        naive: mb / naive,
        commands: mb / commands,
        whole: mb / whole,
        perSliceMs: (commands / slices.length) * 1000,
      };
    });
    row(
      'upload',
      'page encoding, FileReader data URL of 2 MiB slices',
      `${got.native.toFixed(0)} MB/s`,
      'never the bottleneck',
      got.native > got.commands,
    );
    row('upload', 'page encoding, naive string + btoa (for comparison)', `${got.naive.toFixed(0)} MB/s`, '');
    row(
      'upload',
      'command path alone (export_chunk, 2 MiB slices)',
      `${got.commands.toFixed(0)} MB/s (${got.perSliceMs.toFixed(0)} ms a slice)`,
      '≥ 40 MB/s',
      got.commands >= 40,
    );
    row('upload', 'writeBlob: encoding and commands together', `${got.whole.toFixed(0)} MB/s`, '');
    json.sections.upload = got;
  } finally {
    await app.close();
  }
}

const media = await makeMedia();
json.platform = launchPlatform();
console.error(`platform: ${json.platform}`);
await section('layered', () => benchLayered());
await section('cut', () => benchCut());
await section('export', () => benchExports(media));
await section('memory', () => benchMemory(media));
await section('intake', () => benchIntake(media));
await section('captions', () => benchCaptions(media));
await section('scenes', () => benchScenes(media));
await section('upload', () => benchUpload());
await section('place', () => benchPlace());

console.log(`\nplatform ${json.platform}\n`);
console.log('| section | measure | figure | goal | |');
console.log('|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.section} | ${r.measure} | ${r.figure} | ${r.goal} | ${r.met} |`);
console.log(`\n${JSON.stringify(json)}`);

// ---------------------------------------------------------------------------
// Where an export's picture and sound stand, idle and with a busy loop on
// each of the editor's cores: five first exports of freshly started editors
// (a 10-s flash clip), the 25-s cut three times, and a 2-minute MP4 with a
// beep every 10 s, each through the dialog. Each file is read back: frames,
// the largest gap, flash − beep, the lag the dialog said against the
// file's, and the sound's place (each beep against its time on the
// timeline, the sound placed by its blocks' times).

// A busy loop on each core for at most `seconds`: stop() ends them.
function busyLoops(seconds) {
  const loops = Array.from({ length: availableParallelism() }, () =>
    spawn('timeout', [String(seconds), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  return {
    stop() {
      // `timeout` passes a TERM on to its loop (a KILL would leave the loop running).
      for (const child of loops) if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}

// The figures of one file against flashes and beeps at `times` on the
// timeline: frames, gap, flash − beep, the lag said against the file's,
// and the sound's place, as rows of `label`.
function judgePlace(label, got, { duration, fps, times, flashes = true }) {
  const file = got.path;
  const frames = videoTimes(file);
  const share = frames.length / (duration * fps);
  const gap = largestGap(frames) * fps;
  const sound = pairTimes(times, /\.mp4$/i.test(file) ? beepStarts(file) : placedBeeps(file), 0.5);
  const offs = sound.filter((b) => b.got !== null).map((b) => b.off);
  const place = offs.length ? Math.max(...offs.map(Math.abs)) : null;
  row('place', `${label}: frames / (D × fps)`, `${share.toFixed(2)} (${frames.length})`, '≥ 0.95', share >= 0.95);
  row('place', `${label}: largest gap`, `${gap.toFixed(1)} frames`, '≤ 2 frames', gap <= 2);
  row(
    'place',
    `${label}: the sound's place (beep − its time)`,
    `${sound.map((b) => (b.off === null ? '–' : (b.off * 1000).toFixed(0))).join(', ')} ms`,
    'within one frame each',
    place !== null && place <= 1 / fps && offs.length === times.length,
  );
  const entry = { share, gap, sound: sound.map((b) => b.off), status: got.status };
  if (flashes) {
    const seen = pairTimes(times, flashStarts(frameLumas(file)), 0.5);
    const lags = seen.map((f, i) => (f.got !== null && sound[i].got !== null ? f.got - sound[i].got : null));
    const found = lags.filter((l) => l !== null);
    const fileLag = found.length ? Math.max(...found) : null;
    const said = /icture up to (\d+) ms/.exec(got.status);
    const saidLag = said ? Number(said[1]) / 1000 : 0;
    row(
      'place',
      `${label}: flash − beep`,
      `${found.map((l) => (l * 1000).toFixed(0)).join(', ')} ms; ${found.length} of ${times.length} seen`,
      'within one frame each',
      found.length === times.length && found.every((l) => Math.abs(l) <= 1 / fps),
    );
    row(
      'place',
      `${label}: lag said against the file's`,
      `${(saidLag * 1000).toFixed(0)} ms said, ${fileLag === null ? '–' : (fileLag * 1000).toFixed(0)} ms in the file`,
      'said ≥ file − one frame',
      fileLag !== null && saidLag >= fileLag - 1 / fps,
    );
    Object.assign(entry, { lags, saidLag, fileLag });
  }
  row('place', `${label}: the dialog's status`, got.status, '');
  json.sections[`place ${label}`] = entry;
}

// (The section runs before this point of the file is reached: its constants
// live in the function.)
async function placeRuns(load) {
  const PLACE_FLASHES = [0.5, 2, 3.5, 5, 6.5, 8, 9.5];
  const LONG_BEEPS = Array.from({ length: 12 }, (_, i) => 5 + 10 * i);
  const dir = join(MEDIA, 'place');
  await mkdir(dir, { recursive: true });
  const clip = join(dir, 'flash10.webm');
  const long = join(dir, 'beep120.webm');
  if (!existsSync(long)) {
    flashClip(clip, 'blue', 10, PLACE_FLASHES);
    flashClip(long, 'blue', 120, LONG_BEEPS);
  }
  const one = async (file, seconds, run) => {
    const app = await editorWith([file], { width: 640, height: 360 }, { protocolTimeoutMs: 600000 });
    try {
      await withProjectCopy(app, () =>
        app.page.evaluate((seconds) => {
          window.__rig.addClip(Object.keys(window.__rig.media)[0], { start: 0, in: 0, out: seconds });
        }, seconds),
      );
      return await run(app);
    } finally {
      await app.close();
    }
  };
  // Each file is read back before its editor closes (which removes it).
  for (let n = 1; n <= 5; n += 1) {
    await one(clip, 10, async (app) => {
      const got = await dialogExport(app, { name: `first ${n}` });
      judgePlace(`${load}: first export ${n}`, got, { duration: 10, fps: 30, times: PLACE_FLASHES });
    });
  }
  const cutDir = join(MEDIA, 'cut');
  await mkdir(cutDir, { recursive: true });
  const app = await editorWith(cutMedia(cutDir), { width: 1280, height: 720, fps: 25 }, { protocolTimeoutMs: 600000 });
  try {
    await withProjectCopy(app, () => addCutProject(app));
    for (let run = 1; run <= 3; run += 1) {
      const got = await dialogExport(app, { name: `place cut ${run}` });
      judgePlace(`${load}: the 25-s cut, run ${run}`, got, { duration: CUT.duration, fps: 25, times: CUT.flashes });
    }
  } finally {
    await app.close();
  }
  await one(long, 120, async (app) => {
    const got = await dialogExport(app, { format: 'mp4', name: 'place long' });
    judgePlace(`${load}: 2-minute MP4`, got, { duration: 120, fps: 30, times: LONG_BEEPS, flashes: false });
  });
}

async function benchPlace() {
  await placeRuns('idle');
  // Bounded: the loops end by themselves should the benchmark be killed.
  const loops = busyLoops(1800);
  try {
    await placeRuns('busy');
  } finally {
    loops.stop();
  }
}
