// Monitor engine benchmark, measured in the real program offscreen.
//
//   node bench/engine-bench.mjs            (needs build/velto-edit)
//
// 1. Draw time per frame for 1, 4 and 8 active 1080p video layers with colour
//    filters, while playing.
// 2. A 200-clip, 2-hour project played through once (a stretch of playback at
//    every clip): frames per second, and the web view's memory afterwards,
//    compared with a 50-clip project and with one element kept per clip.
// Results go to standard output as a table and as JSON.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, processMemory } from '../tests/e2e/harness.mjs';
import { ffmpeg } from '../tests/e2e/media.mjs';

const FRAME_BUDGET_MS = 1000 / 60;

const treeMemory = processMemory;

// Page side, run in the page: the modules and the imported media.
async function setUpPage(files) {
  const base = location.href;
  const M = await import(new URL('./js/model.js', base).href);
  const S = await import(new URL('./js/store.js', base).href);
  const E = await import(new URL('./js/engine.js', base).href);
  const B = await import(new URL('./js/shell.js', base).href);
  const recs = [];
  for (const f of files) {
    const got = await B.invoke('media_import_path', { path: f.file });
    recs.push({
      key: got.key,
      name: got.name,
      kind: 'video',
      ext: 'webm',
      path: got.path,
      duration: f.duration,
      width: f.width,
      height: f.height,
      bytes: got.bytes,
    });
  }
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  window.__bench = { M, S, E, recs, frame, sleep };
  return recs.length;
}

async function layerBench(page, layers) {
  return page.evaluate(async (n) => {
    const { M, S, E, recs, frame, sleep } = window.__bench;
    const p = M.createProject('bench');
    p.media.push(recs[0]);
    p.tracks = [];
    const filters = ['warm', 'cool', 'vivid', 'cinema'];
    const clips = [];
    for (let i = 0; i < n; i += 1) {
      const t = M.createTrack('video', `V${i}`);
      const c = M.createClip('video', { name: `c${i}`, mediaKey: recs[0].key, ext: 'webm', out: recs[0].duration });
      c.filter = filters[i % filters.length];
      c.adjust.exposure = 1.1;
      c.transform.scale = 1 - i * 0.05; // every layer shows
      t.clips.push(c);
      clips.push(c);
      p.tracks.push(t);
    }
    const canvas = document.createElement('canvas');
    const store = S.createStore(p);
    // the store holds a repaired copy: change its clips, not ours
    clips.length = 0;
    for (const t of store.state.project.tracks) clips.push(...t.clips);
    store.setGuides(true);
    const engine = E.createEngine({ canvas, store });
    engine.resumeAudio();
    const t = 2.5;
    for (let i = 0; i < 200; i += 1) {
      engine.sync(t, false);
      const ready =
        engine.pools.size === n && [...engine.pools.values()].every((e) => e.el.readyState >= 2 && !e.el.seeking);
      if (ready) break;
      await sleep(20);
    }
    // Draw time with every picture ready; the 1-pixel read waits until the
    // canvas has done the work the draw queued.
    const time = async (count) => {
      const draws = [];
      for (let i = 0; i < count; i += 1) {
        const a = performance.now();
        engine.draw(t);
        engine.ctx.getImageData(0, 0, 1, 1);
        draws.push(performance.now() - a);
        await frame();
      }
      draws.sort((x, y) => x - y);
      return {
        medianMs: draws[Math.floor(draws.length / 2)],
        p95Ms: draws[Math.min(draws.length - 1, Math.floor(0.95 * draws.length))],
      };
    };
    const filtered = await time(15);
    for (const c of clips) {
      c.filter = 'none';
      c.adjust.exposure = 1;
    }
    const plain = await time(30);
    for (const [i, c] of clips.entries()) {
      c.filter = filters[i % filters.length];
      c.adjust.exposure = 1.1;
    }
    // Playing: the shell's loop, one tick per animation frame.
    const t0 = performance.now();
    let frames = 0;
    while (performance.now() - t0 < 3000) {
      engine.tick(t + (performance.now() - t0) / 1000, true);
      frames += 1;
      await frame();
    }
    const fps = frames / ((performance.now() - t0) / 1000);
    engine.pauseAll();
    engine.invalidate();
    return { layers: n, filtered, plain, playingFps: fps };
  }, layers);
}

async function projectBench(app, clipCount, elementForEveryClip) {
  const { page } = app;
  const before = await treeMemory(app.process.pid);
  await page.evaluate(
    (count, keepAll) => {
      const { M, S, E, recs } = window.__bench;
      const p = M.createProject('long');
      p.media.push(...recs);
      const video = p.tracks.find((t) => t.kind === 'video');
      const spacing = 7200 / count; // a 2-hour project
      for (let i = 0; i < count; i += 1) {
        const rec = recs[i % recs.length];
        const c = M.createClip('video', {
          name: `c${i}`,
          mediaKey: rec.key,
          ext: 'webm',
          out: Math.min(rec.duration, spacing),
        });
        c.start = i * spacing;
        video.clips.push(c);
      }
      const canvas = document.createElement('canvas');
      const store = S.createStore(p);
      // The comparison row keeps an element for every clip: the engine's own
      // pieces composed with a pool that reaches the whole project.
      const engine = keepAll
        ? E.createEngineWith({ canvas, store, keepsElementsFor: (project) => E.clipIdsWith(project, () => true) })
        : E.createEngine({ canvas, store });
      engine.resumeAudio();
      const clips = store.state.project.tracks.find((t) => t.kind === 'video').clips;
      window.__proj = { store, engine, clips, frames: 0, playing: 0, maxPool: 0, tickMs: [] };
    },
    clipCount,
    elementForEveryClip,
  );
  // One pass: at every clip, play on the real clock from 1 s before its start
  // to 0.4 s into it, so that each clip is reached while playing (the 2 hours
  // themselves are not played). Run in batches so that no single call to the
  // page lasts too long.
  for (let first = 0; first < clipCount; first += 10) {
    await page.evaluate(
      async (from, to) => {
        const { frame } = window.__bench;
        const run = window.__proj;
        for (const clip of run.clips.slice(from, to)) {
          // Continuous playback reaches a clip after seconds of play: let the
          // engine see the playhead 2.5 s ahead of the clip for half a second
          // (not counted), then count from 1 s before its start.
          run.engine.tick(Math.max(0, clip.start - 2.5), false);
          await new Promise((r) => setTimeout(r, 500));
          const start = Math.max(0, clip.start - 1);
          const t0 = performance.now();
          while (performance.now() - t0 < 1400) {
            const a = performance.now();
            run.engine.tick(start + (performance.now() - t0) / 1000, true);
            run.tickMs.push(performance.now() - a);
            run.frames += 1;
            await frame();
          }
          run.playing += (performance.now() - t0) / 1000;
          run.maxPool = Math.max(run.maxPool, run.engine.pools.size);
        }
      },
      first,
      first + 10,
    );
  }
  const result = await page.evaluate(() => {
    const run = window.__proj;
    run.engine.pauseAll();
    const heap = performance.memory ? performance.memory.usedJSHeapSize : 0;
    run.tickMs.sort((x, y) => x - y);
    const tickMedianMs = run.tickMs[Math.floor(run.tickMs.length / 2)];
    return {
      fps: run.frames / run.playing,
      tickMedianMs,
      pool: run.engine.pools.size,
      maxPool: run.maxPool,
      heapMb: heap / 1048576,
    };
  });
  await new Promise((r) => setTimeout(r, 1500));
  const after = await treeMemory(app.process.pid);
  await page.evaluate(() => {
    window.__proj.engine.invalidate();
    window.__proj = null;
  });
  return {
    clips: clipCount,
    keepAll: elementForEveryClip,
    ...result,
    rendererBeforeMb: before.rendererKb / 1024,
    rendererMb: after.rendererKb / 1024,
    totalMb: after.totalKb / 1024,
  };
}

async function main() {
  const scratch = await mkdtemp(join(tmpdir(), 'velto-engine-bench-'));
  const files = [];
  try {
    for (let i = 0; i < 3; i += 1) {
      const file = join(scratch, `hd${i}.webm`);
      // prettier-ignore
      ffmpeg(
        '-f', 'lavfi', '-i', `testsrc2=s=1920x1080:r=30:d=12`,
        '-vf', `hue=h=${i * 90}`,
        '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '6M', '-g', '30', file,
      );
      files.push({ file, duration: 12, width: 1920, height: 1080 });
    }
    const results = { layers: [], projects: [] };
    let app = await launchApp();
    try {
      await app.page.evaluate(setUpPage, files);
      for (const n of [1, 4, 8]) {
        results.layers.push(await layerBench(app.page, n));
        console.error(JSON.stringify(results.layers.at(-1)));
      }
    } finally {
      await app.close();
    }
    for (const [count, keepAll] of [
      [50, false],
      [200, false],
      [200, true],
    ]) {
      app = await launchApp();
      try {
        await app.page.evaluate(setUpPage, files);
        results.projects.push(await projectBench(app, count, keepAll));
        console.error(JSON.stringify(results.projects.at(-1)));
      } finally {
        await app.close();
      }
    }
    const share = (ms) => `${((100 * ms) / FRAME_BUDGET_MS).toFixed(0)} %`;
    console.log('layers  filtered median/p95 ms (share)  unfiltered median/p95 ms (share)  playing fps');
    for (const r of results.layers) {
      console.log(
        `${String(r.layers).padStart(6)}  ${r.filtered.medianMs.toFixed(1)} / ${r.filtered.p95Ms.toFixed(1)} (${share(r.filtered.medianMs)})  ` +
          `${r.plain.medianMs.toFixed(1)} / ${r.plain.p95Ms.toFixed(1)} (${share(r.plain.medianMs)})  ${r.playingFps.toFixed(1)}`,
      );
    }
    console.log('clips  elements  fps    tick median ms  max pool  renderer MB (before)  tree MB  JS heap MB');
    for (const r of results.projects) {
      console.log(
        `${String(r.clips).padStart(5)}  ${(r.keepAll ? 'all' : 'near').padStart(8)}  ${r.fps.toFixed(1).padStart(5)}  ${r.tickMedianMs.toFixed(2).padStart(14)}  ${String(r.maxPool).padStart(8)}  ${r.rendererMb.toFixed(0).padStart(11)} (${r.rendererBeforeMb.toFixed(0)})  ${r.totalMb.toFixed(0).padStart(7)}  ${r.heapMb.toFixed(1).padStart(10)}`,
      );
    }
    console.log(JSON.stringify(results));
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
