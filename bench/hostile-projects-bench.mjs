// Hostile projects opened in the real program offscreen: how long the page
// stops answering while each opens, and where that time goes.
//
//   node bench/hostile-projects-bench.mjs              (needs build/velto-edit)
//   node bench/hostile-projects-bench.mjs --size 5000  (things in the huge lists)
//   node bench/hostile-projects-bench.mjs --at-limits  (each at its limit)
//   node bench/hostile-projects-bench.mjs --only clips-stacked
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
//   2. opens the project through the Projects flow (loadProject) while a
//      10 ms timer in the page records the longest gap between its turns:
//      the longest time the page answered nothing.
// Results go to standard output as text and JSON.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchEditor, sleep } from '../tests/e2e/harness.mjs';
import { hostileShapes } from '../tests/js/hostile-projects.mjs';
import { PROJECT_LIMITS } from '../ui/js/model.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const SIZE = Number(arg('--size', 5000));
const AT_LIMITS = process.argv.includes('--at-limits');
const ONLY = arg('--only', null);
const count = (limit) => (AT_LIMITS ? PROJECT_LIMITS[limit] : limit === 'text' ? SIZE * 10 : SIZE);
const round = (x) => Math.round(x);

// The pieces of an open, each timed on its own in the page.
async function pieces(page, name) {
  return page.evaluate(async (n) => {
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
    if (refusal) return { bytes: text.length, parse, check, refusal };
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
    return { bytes: text.length, parse, check, repair, snapshot, setProject, render, sync, elements };
  }, name);
}

// Opens the project through the flow and answers the longest gap between
// turns of a 10 ms timer, from the call until the page has been quiet for 2 s.
async function openStall(page, name) {
  await page.evaluate(() => {
    const meter = { max: 0, last: performance.now(), done: false, toast: null, began: performance.now() };
    window.__stallMeter = meter;
    const tick = () => {
      const now = performance.now();
      meter.max = Math.max(meter.max, now - meter.last);
      meter.last = now;
      if (!meter.done) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
  });
  await page.evaluate((n) => {
    const meter = window.__stallMeter;
    window.__velto.app.loadProject(n).then(() => {
      meter.opened = performance.now() - meter.began;
    });
  }, name);
  const deadline = Date.now() + 300000;
  for (;;) {
    const m = await page.evaluate(() => ({ opened: window.__stallMeter.opened, since: performance.now() }));
    if (m.opened !== undefined) break;
    if (Date.now() > deadline) break;
    await sleep(200);
  }
  await sleep(2000);
  return page.evaluate(() => {
    const meter = window.__stallMeter;
    meter.done = true;
    const toasts = [...document.querySelectorAll('#toastStack .toast')].map((n) => n.textContent);
    return { longestGap: meter.max, opened: meter.opened, toast: toasts.find((x) => /Opened|Could not open/.test(x)) };
  });
}

const app = await launchEditor();
const results = [];
try {
  const { page } = app;
  mkdirSync(join(app.dataDir, 'projects'), { recursive: true });
  for (const [shape, [, project]] of Object.entries(hostileShapes(count))) {
    if (ONLY && shape !== ONLY) continue;
    writeFileSync(join(app.dataDir, 'projects', `${shape}.velto`), JSON.stringify(project));
    const parts = await pieces(page, shape);
    const stall = await openStall(page, shape);
    await page.evaluate(() => window.__velto.app.newProject());
    await sleep(500);
    const row = { shape, ...parts, ...stall };
    results.push(row);
    const ms = (k) => (row[k] === undefined ? '-' : `${round(row[k])}`);
    console.log(
      `${shape.padEnd(16)} ${(row.bytes / 1e6).toFixed(1)} MB · parse ${ms('parse')} · check ${ms('check')} · repair ${ms('repair')} · snapshot ${ms('snapshot')} · setProject ${ms('setProject')} · render ${ms('render')} · sync ${ms('sync')} (${row.elements ?? '-'} elements) · longest gap ${ms('longestGap')} ms · ${row.toast ?? 'no toast'}`,
    );
  }
} finally {
  await app.close();
}
console.log(JSON.stringify({ size: AT_LIMITS ? 'limits' : SIZE, results }, null, 1));
