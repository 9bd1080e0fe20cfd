// Hostile projects opened in the real program offscreen: how long the page
// stops answering while each opens, and where that time goes.
//
//   node bench/hostile-projects-bench.mjs              (needs build/velto-edit)
//   node bench/hostile-projects-bench.mjs --size 5000  (things in the huge lists)
//   node bench/hostile-projects-bench.mjs --at-limits  (each at its limit)
//   node bench/hostile-projects-bench.mjs --only clips-stacked
//   node bench/hostile-projects-bench.mjs --only clips-stacked --sizes 64,256,512 --past-limits --play --real-media
//   node bench/hostile-projects-bench.mjs --only title-text --sizes 262144,1048576 --past-limits --play
//
// Each shape is a small real project (two media files, a few clips, keys and
// markers) with one list made huge (tests/js/hostile-projects.mjs): 5,000
// clips, tracks, markers... (--size; ten times that in characters for the
// two shapes that bloat the text), or each at the largest the editor opens
// (--at-limits, PROJECT_LIMITS). For each, the page
//   1. times the pieces alone on the project's text: JSON.parse, the repair
//      (normalizeProject), one history snapshot (JSON.stringify of the
//      repaired project), the timeline's first render, and the media
//      elements the engine makes at the playhead (engine.sync);
//   2. opens the project through the Projects flow (loadProject), or with
//      --past-limits sets it into the store as an open does, without the
//      refusal, while a 10 ms timer in the page records the longest gap
//      between its turns: the longest time the page answered nothing;
//   3. with --play, plays it 4 s and records the longest gap and the
//      animation frames a second.
// --sizes runs each shape at several sizes (characters for the one long
// text of title-text, project-name and marker-label); --real-media points
// the video record at a real video made with ffmpeg.
// Results go to standard output as text and JSON.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchEditor, sleep } from '../tests/e2e/harness.mjs';
import { ffmpeg } from '../tests/e2e/media.mjs';
import { hostileShapes } from '../tests/js/hostile-projects.mjs';
import { PROJECT_LIMITS } from '../ui/js/model.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const SIZE = Number(arg('--size', 5000));
// Characters of the one long text of the title, name and label shapes.
const CHARS = Number(arg('--chars', SIZE * 10));
const AT_LIMITS = process.argv.includes('--at-limits');
const ONLY = arg('--only', null);
// Several sizes in one run (--sizes 64,128,256): where the knee lies.
const SIZES = arg('--sizes', null);
// Sets each project into the store as an open would, past the limits too,
// instead of opening it through the Projects flow (which refuses it).
const PAST_LIMITS = process.argv.includes('--past-limits');
// Plays each project for a few seconds after the open.
const PLAY = process.argv.includes('--play');
// Points the video record at a real file, made here, instead of a missing one.
const REAL_MEDIA = process.argv.includes('--real-media');
const ONE_TEXT = new Set(['titleText', 'name', 'label']);
const countFor = (size, chars) => (limit) => {
  if (AT_LIMITS) return PROJECT_LIMITS[limit];
  if (ONE_TEXT.has(limit)) return chars;
  return limit === 'text' ? size * 10 : size;
};
const round = (x) => Math.round(x);

// The pieces of an open, each timed on its own in the page.
async function pieces(page, name, pastLimits) {
  return page.evaluate(
    async (n, past) => {
      const M = await import('./js/model.js');
      const { store, engine } = window.__velto;
      const text = await window.__VELTO__.invoke('project_load', { name: n });
      const t = () => performance.now();
      let t0 = t();
      const value = JSON.parse(text);
      const parse = t() - t0;
      t0 = t();
      const refusal = typeof M.projectSizeProblem === 'function' ? M.projectSizeProblem(value) : null;
      const check = t() - t0;
      if (refusal && !past) return { bytes: text.length, parse, check, refusal };
      t0 = t();
      const project = M.normalizeProject(value);
      const repair = t() - t0;
      t0 = t();
      JSON.stringify(project);
      const snapshot = t() - t0;
      // The store and views the page runs, given the project as an open gives it.
      t0 = t();
      store.setProject(project);
      const setProject = t() - t0;
      t0 = t();
      window.__velto.timeline.render();
      const render = t() - t0;
      const made = engine.mediaElementsMade;
      t0 = t();
      engine.sync(0, false);
      const sync = t() - t0;
      const elements = engine.mediaElementsMade - made;
      window.__velto.app.newProject();
      engine.sync(0, false);
      return { bytes: text.length, parse, check, repair, snapshot, setProject, render, sync, elements, refusal };
    },
    name,
    pastLimits,
  );
}

// Starts a 10 ms timer in the page that records the longest gap between its
// turns, and the animation frames meanwhile.
function startMeter(page) {
  return page.evaluate(() => {
    const meter = { max: 0, last: performance.now(), done: false, began: performance.now(), frames: 0 };
    window.__stallMeter = meter;
    const tick = () => {
      const now = performance.now();
      meter.max = Math.max(meter.max, now - meter.last);
      meter.last = now;
      if (!meter.done) setTimeout(tick, 10);
    };
    const frame = () => {
      meter.frames += 1;
      if (!meter.done) requestAnimationFrame(frame);
    };
    setTimeout(tick, 10);
    requestAnimationFrame(frame);
  });
}

function stopMeter(page) {
  return page.evaluate(() => {
    const meter = window.__stallMeter;
    meter.done = true;
    const toasts = [...document.querySelectorAll('#toastStack .toast')].map((n) => n.textContent);
    return {
      longestGap: meter.max,
      opened: meter.opened,
      frames: meter.frames,
      seconds: (performance.now() - meter.began) / 1000,
      toast: toasts.find((x) => /Opened|Could not open/.test(x)),
    };
  });
}

// Opens the project (through the flow, or past the limits straight into the
// store) and answers the longest gap between turns of a 10 ms timer, from
// the call until the page has been quiet for 2 s.
async function openStall(page, name, pastLimits) {
  await startMeter(page);
  await page.evaluate(
    (n, past) => {
      const meter = window.__stallMeter;
      const done = () => {
        meter.opened = performance.now() - meter.began;
      };
      if (!past) {
        window.__velto.app.loadProject(n).then(done);
        return;
      }
      window.__VELTO__.invoke('project_load', { name: n }).then((text) => {
        window.__velto.store.setProject(JSON.parse(text));
        done();
      });
    },
    name,
    pastLimits,
  );
  const deadline = Date.now() + 300000;
  for (;;) {
    const opened = await page.evaluate(() => window.__stallMeter.opened);
    if (opened !== undefined || Date.now() > deadline) break;
    await sleep(200);
  }
  await sleep(2000);
  return stopMeter(page);
}

// Plays the open project for 4 s from 0 and answers the longest gap and the
// animation frames a second.
async function playStall(page) {
  await page.evaluate(() => {
    window.__velto.store.seek(0);
    document.getElementById('playBtn').click();
  });
  await startMeter(page);
  await sleep(4000);
  const m = await stopMeter(page);
  await page.evaluate(() => window.__velto.store.state.playing && document.getElementById('playBtn').click());
  return { playGap: m.longestGap, playFps: m.frames / m.seconds };
}

// A real 6 s video, small, for the video record of every shape.
function realVideo(dir) {
  const file = join(dir, 'beach.webm');
  // prettier-ignore
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30:duration=6', '-c:v', 'libvpx', '-b:v', '300k', file);
  return file;
}

const app = await launchEditor();
const results = [];
try {
  const { page } = app;
  mkdirSync(join(app.dataDir, 'projects'), { recursive: true });
  const video = REAL_MEDIA ? realVideo(app.dataDir) : null;
  const sizes = SIZES ? SIZES.split(',').map(Number) : [null];
  for (const size of sizes) {
    const count = countFor(size ?? SIZE, size ?? CHARS);
    for (const [shape, [, project]] of Object.entries(hostileShapes(count))) {
      if (ONLY && shape !== ONLY) continue;
      if (video) project.media[0].path = video;
      writeFileSync(join(app.dataDir, 'projects', `${shape}.velto`), JSON.stringify(project));
      const parts = await pieces(page, shape, PAST_LIMITS);
      const stall = await openStall(page, shape, PAST_LIMITS);
      const play = PLAY ? await playStall(page) : {};
      await page.evaluate(() => window.__velto.app.newProject());
      await sleep(500);
      const row = { shape, size, ...parts, ...stall, ...play };
      results.push(row);
      const ms = (k) => (row[k] === undefined ? '-' : `${round(row[k])}`);
      const played = PLAY ? ` · playing: longest gap ${ms('playGap')} ms, ${row.playFps.toFixed(1)} frames/s` : '';
      console.log(
        `${shape.padEnd(16)} ${size ?? ''} ${(row.bytes / 1e6).toFixed(1)} MB · parse ${ms('parse')} · check ${ms('check')} · repair ${ms('repair')} · snapshot ${ms('snapshot')} · setProject ${ms('setProject')} · render ${ms('render')} · sync ${ms('sync')} (${row.elements ?? '-'} elements) · longest gap ${ms('longestGap')} ms${played} · ${row.toast ?? row.refusal ?? 'no toast'}`,
      );
    }
  }
} finally {
  await app.close();
}
console.log(JSON.stringify({ size: AT_LIMITS ? 'limits' : SIZE, results }, null, 1));
