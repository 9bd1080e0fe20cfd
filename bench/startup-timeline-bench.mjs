// Editor benchmark, measured in the real program offscreen.
//
//   node bench/startup-timeline-bench.mjs            (needs build/velto-edit)
//   node bench/startup-timeline-bench.mjs --quick    (shorter playback pass)
//
// 1. Start to interactive (the splash lets the pointer through): an empty
//    autosave, and an autosave of 20 media files.
// 2. A timeline of 400 clips over 2 hours: the render after a selection
//    change, a full render, tick elements, waveform drawing, and what
//    playback rebuilds.
// 3. Dragging a clip in that timeline: timeline work per pointer move.
// 4. Ctrl+wheel zoom: renders per frame during a burst (batches of changes
//    to the rows and their clip nodes).
// 5. The clock while paused: engine ticks per second.
// 6. Memory: the web view after playing through a 200-clip project.
// Results go to standard output as text and JSON.
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, processMemory, sleep, median, placeholderFrame } from '../tests/e2e/harness.mjs';
import { ffmpeg } from '../tests/e2e/media.mjs';

const QUICK = process.argv.includes('--quick');
// --memory runs only the memory pass (6), the one worth repeating on its own;
// --timeline runs only 2-5.
const MEMORY_ONLY = process.argv.includes('--memory');
const TIMELINE_ONLY = process.argv.includes('--timeline');
const round = (x, d = 2) => Math.round(x * 10 ** d) / 10 ** d;

async function rendererKb(rootPid) {
  const { rendererKb: kb, rendererPid } = await processMemory(rootPid);
  lastRendererPid = rendererPid;
  return kb;
}

let lastRendererPid = 0;

// Where the renderer's resident memory lies (MB): anonymous (heaps,
// decoder buffers), file-backed, and shared memory.
async function rendererSplit() {
  try {
    const text = await readFile(`/proc/${lastRendererPid}/smaps_rollup`, 'utf8');
    const kb = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]);
    return {
      anonymous: kb('Anonymous') / 1024,
      fileAndShared: (kb('Rss') - kb('Anonymous')) / 1024,
      privateDirty: kb('Private_Dirty') / 1024,
    };
  } catch {
    return null;
  }
}

// Records when the splash lets the pointer through and when boot's work ended.
function startRecorder() {
  window.__startMarks = {};
  const watch = () => {
    const splash = document.getElementById('splash');
    if (!splash) return void setTimeout(watch, 5);
    new MutationObserver(() => {
      if (splash.classList.contains('is-gone') && !window.__startMarks.gone)
        window.__startMarks.gone = performance.now();
    }).observe(splash, { attributes: true });
  };
  watch();
}

async function waitEditor(page) {
  await page.waitForFunction(() => window.__startMarks && window.__startMarks.gone && window.__velto, {
    timeout: 120000,
  });
  return page.evaluate(() => window.__startMarks.gone);
}

async function startTimes(runs, before) {
  const app = await launchApp();
  try {
    if (before) await before(app);
    await app.page.evaluateOnNewDocument(startRecorder);
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      await app.page.reload({ waitUntil: 'domcontentloaded' });
      times.push(await waitEditor(app.page));
    }
    return times;
  } finally {
    await app.close();
  }
}

function makeVideos(dir, n) {
  const files = [];
  for (let i = 0; i < n; i += 1) {
    const file = join(dir, `m${i}.webm`);
    const hue = (i * 37) % 360;
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', `testsrc=size=320x180:rate=30:duration=2`, '-vf', `hue=h=${hue}`, '-c:v', 'libvpx', '-b:v', '150k', file);
    files.push(file);
  }
  return files;
}

// ---------------------------------------------------------------------------
// 2-5: the 400-clip timeline, in the page

// A small picture (`frame`) and an envelope stand in for described media.
function buildLongTimeline(frame) {
  const { store, timeline } = window.__velto;
  const media = [];
  for (let m = 0; m < 4; m += 1) {
    const key = `bench${m}`;
    const peaks = Array.from({ length: 220 }, (_, i) => Math.abs(Math.sin(i / (5 + m))));
    media.push({
      key,
      name: `m${m}.webm`,
      kind: m < 2 ? 'video' : 'audio',
      ext: 'webm',
      path: `/nowhere/${key}.webm`,
      duration: 40,
      width: 320,
      height: 180,
      bytes: 1,
    });
    store.setMedia(key, { ...media[m], frames: m < 2 ? Array(8).fill(frame) : [], peaks });
  }
  const clips = (kind, keys) =>
    Array.from({ length: 200 }, (_, i) => ({
      id: `${kind}${i}`,
      kind,
      name: `${kind} ${i}`,
      start: i * 36,
      in: 0,
      out: 36,
      mediaKey: keys[i % 2],
    }));
  store.setProject({
    name: 'Long',
    media,
    tracks: [
      { id: 'v', kind: 'video', name: 'Video 1', clips: clips('video', ['bench0', 'bench1']) },
      { id: 'a', kind: 'audio', name: 'Audio 1', clips: clips('audio', ['bench2', 'bench3']) },
    ],
  });
  store.seek(0);
  timeline.render();
}

async function timelineFigures() {
  const frames = (n) =>
    new Promise((r) => {
      const step = () => (n-- <= 0 ? r() : requestAnimationFrame(step));
      requestAnimationFrame(step);
    });
  const { store, timeline } = window.__velto;
  const tracks = document.getElementById('tlTracks');
  let waveDraws = 0;
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas.classList.contains('clip-wave')) waveDraws += 1;
    return clear.apply(this, args);
  };
  await frames(3);
  const out = {
    clipNodes: document.querySelectorAll('.clip').length,
    elements: tracks.getElementsByTagName('*').length,
  };

  const select = [];
  for (let i = 0; i < 30; i += 1) {
    const t0 = performance.now();
    store.select(`video${(i * 7) % 200}`, 'v');
    void tracks.offsetHeight;
    select.push(performance.now() - t0);
    await frames(1);
  }
  out.selectMs = select;

  const full = [];
  waveDraws = 0;
  for (let i = 0; i < 10; i += 1) {
    const t0 = performance.now();
    timeline.render();
    void tracks.offsetHeight;
    full.push(performance.now() - t0);
    await frames(1);
  }
  await frames(2);
  out.fullRenderMs = full;
  out.waveDrawsOverTenRenders = waveDraws;

  waveDraws = 0;
  store.setZoom(90);
  timeline.render();
  await frames(3);
  out.waveDrawsAfterZoom = waveDraws;
  out.waveCanvases = document.querySelectorAll('.clip-wave').length;

  const ticks = {};
  for (const zoom of [14, 72, 420]) {
    store.setZoom(zoom);
    timeline.render();
    const scroll = document.getElementById('tlScroll');
    scroll.scrollLeft = scroll.scrollWidth / 2;
    await frames(2);
    ticks[zoom] = document.querySelectorAll('.tl-tick').length;
    scroll.scrollLeft = 0;
  }
  out.ticksByZoom = ticks;
  store.setZoom(72);
  timeline.render();
  await frames(2);

  // Playback: count changes to the rows or their clip nodes over one second
  // of playing.
  let rebuilds = 0;
  const mo = new MutationObserver((records) => {
    for (const r of records) if (r.type === 'childList') rebuilds += 1;
  });
  mo.observe(tracks, { childList: true, subtree: true });
  document.getElementById('playBtn').click();
  await new Promise((r) => setTimeout(r, 1000));
  document.getElementById('playBtn').click();
  await frames(2);
  mo.disconnect();
  out.rebuildsWhilePlaying = rebuilds;
  out.playheadAfterPlaying = store.state.playhead;
  CanvasRenderingContext2D.prototype.clearRect = clear;
  return out;
}

function installMoveTimer() {
  window.__moves = [];
  let t0 = 0;
  window.addEventListener(
    'pointermove',
    () => {
      t0 = performance.now();
    },
    true,
  );
  window.addEventListener('pointermove', () => {
    window.__moves.push(performance.now() - t0);
  });
}

async function wheelBurst() {
  const { store } = window.__velto;
  const tracks = document.getElementById('tlTracks');
  const scroll = document.getElementById('tlScroll');
  // A render keeps the rows and changes the clip nodes of the window (a
  // zoom changes every one): the changes of one render come in one batch.
  let rebuilds = 0;
  const mo = new MutationObserver(() => {
    rebuilds += 1;
  });
  mo.observe(tracks, { childList: true, subtree: true });
  const r = scroll.getBoundingClientRect();
  const z0 = store.state.zoom;
  for (let i = 0; i < 20; i += 1) {
    scroll.dispatchEvent(
      new WheelEvent('wheel', {
        deltaY: i % 2 ? 40 : -40,
        ctrlKey: true,
        clientX: r.left + 400,
        clientY: r.top + 60,
        bubbles: true,
        cancelable: true,
      }),
    );
  }
  await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  await new Promise((res) => setTimeout(res, 50));
  mo.disconnect();
  return { events: 20, rebuilds, zoomBefore: z0, zoomAfter: store.state.zoom };
}

async function idleTicks() {
  const { engine, store } = window.__velto;
  store.seek(1);
  await new Promise((r) => setTimeout(r, 1500));
  let n = 0;
  const real = engine.tick;
  engine.tick = (...a) => {
    n += 1;
    return real.apply(engine, a);
  };
  await new Promise((r) => setTimeout(r, 2000));
  engine.tick = real;
  return n / 2;
}

// ---------------------------------------------------------------------------
// 6: memory after playing through a 200-clip project

async function importFiles(files) {
  const platform = await import(new URL('./js/platform.js', location.href).href);
  const recs = [];
  for (const f of files) {
    const got = await platform.importPath(f);
    recs.push(await platform.describeMedia(got));
  }
  return recs.map((r) => ({
    key: r.key,
    name: r.name,
    kind: r.kind,
    ext: 'webm',
    path: r.path,
    duration: r.duration,
    width: r.width,
    height: r.height,
    bytes: r.bytes,
  }));
}

function buildPlayProject(recs) {
  const { store } = window.__velto;
  const clips = Array.from({ length: 200 }, (_, i) => ({
    id: `p${i}`,
    kind: 'video',
    name: `p${i}`,
    start: i * 36,
    in: 0,
    out: 2,
    mediaKey: recs[i % recs.length].key,
  }));
  store.setProject({
    name: 'Play',
    media: recs,
    tracks: [
      { id: 'v', kind: 'video', name: 'Video 1', clips },
      { kind: 'audio', clips: [] },
    ],
  });
}

async function playThrough(stretchMs, from, to) {
  const { store } = window.__velto;
  const play = document.getElementById('playBtn');
  for (const clip of store.state.project.tracks[0].clips.slice(from, to)) {
    store.seek(Math.max(0, clip.start - 0.5));
    if (!store.state.playing) play.click();
    await new Promise((r) => setTimeout(r, stretchMs));
    if (store.state.playing) play.click();
  }
  return store.state.playhead;
}

async function counts(page) {
  const count = async (expr) => {
    const proto = await page.evaluateHandle(expr);
    const objs = await page.queryObjects(proto);
    const n = await objs.evaluate((a) => a.length);
    await objs.dispose();
    await proto.dispose();
    return n;
  };
  return {
    mediaElements: await count(() => HTMLMediaElement.prototype),
    audioNodes: await count(() => AudioNode.prototype),
    pooled: await page.evaluate(() => window.__velto.engine.pools.size),
    heapMb: await page.evaluate(() =>
      performance.memory ? Math.round(performance.memory.usedJSHeapSize / 1048576) : null,
    ),
  };
}

// ---------------------------------------------------------------------------

// 1-5: start-up and the timeline.
async function timelineParts(results, dir) {
  // 1. start
  results.startEmpty = TIMELINE_ONLY ? [] : await startTimes(3);
  const videos = TIMELINE_ONLY ? [] : makeVideos(dir, 20);
  results.startTwenty = TIMELINE_ONLY
    ? []
    : await startTimes(3, async (app) => {
        mkdirSync(join(app.dataDir, 'media'), { recursive: true });
        const media = videos.map((file, i) => {
          const path = join(app.dataDir, 'media', `${String(i).padStart(16, '0')}.webm`);
          copyFileSync(file, path);
          return {
            key: String(i).padStart(16, '0'),
            name: `m${i}.webm`,
            kind: 'video',
            ext: 'webm',
            path,
            duration: 2,
            width: 320,
            height: 180,
            bytes: 1,
          };
        });
        const clips = media.map((m, i) => ({
          id: `c${i}`,
          kind: 'video',
          name: m.name,
          start: i * 2,
          in: 0,
          out: 2,
          mediaKey: m.key,
        }));
        writeFileSync(
          join(app.dataDir, 'autosave.velto'),
          JSON.stringify({ name: 'Twenty', media, tracks: [{ kind: 'video', clips }] }),
        );
      });

  // 2-5. timeline
  const app = await launchApp();
  try {
    const { page } = app;
    await page.evaluateOnNewDocument(installMoveTimer);
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => window.__velto && !document.getElementById('splash'), { timeout: 120000 });
    await page.evaluate(buildLongTimeline, await page.evaluate(placeholderFrame));
    results.timeline = await page.evaluate(timelineFigures);

    // Drag clip video0 (pressed 300 px into it, in view) by 400 px in 80
    // moves with the real mouse.
    const box = await page.evaluate(() => {
      document.getElementById('tlScroll').scrollLeft = 0;
      const r = document.querySelector('.clip[data-clip-id="video0"]').getBoundingClientRect();
      return { x: r.left + 300, y: r.top + r.height / 2 };
    });
    await page.evaluate(() => {
      window.__moves = [];
    });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    for (let i = 1; i <= 80; i += 1) await page.mouse.move(box.x + i * 5, box.y);
    await page.mouse.up();
    results.dragMoveMs = await page.evaluate(() => window.__moves.slice(1));

    results.wheel = await page.evaluate(wheelBurst);
    results.idleTicksPerSecond = await page.evaluate(idleTicks);
  } finally {
    await app.close();
  }
}

async function main() {
  const results = {};
  const dir = await mkdtemp(join(tmpdir(), 'velto-startup-timeline-bench-'));
  try {
    if (!MEMORY_ONLY) await timelineParts(results, dir);

    // 6. memory
    if (TIMELINE_ONLY) return printResults(results);
    const play = await launchApp();
    try {
      const { page } = play;
      // Keep a list of every media-element source the engine makes, for the
      // experiment at the end (it changes nothing until then).
      await page.evaluateOnNewDocument(() => {
        const made = (window.__sources = []);
        const real = AudioContext.prototype.createMediaElementSource;
        AudioContext.prototype.createMediaElementSource = function (el) {
          const node = real.call(this, el);
          made.push(new WeakRef(node));
          return node;
        };
      });
      await page.reload({ waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => window.__velto && !document.getElementById('splash'), { timeout: 120000 });
      // Three 1080p videos, as a project of camera footage would hold.
      const big = [0, 1, 2].map((i) => {
        const file = join(dir, `big${i}.webm`);
        // prettier-ignore
        ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=3', '-vf', `hue=h=${i * 90}`, '-c:v', 'libvpx', '-b:v', '4M', '-deadline', 'realtime', '-cpu-used', '8', file);
        return file;
      });
      const recs = await page.evaluate(importFiles, big);
      const client = await page.target().createCDPSession();
      const gc = () => client.send('HeapProfiler.collectGarbage');
      await gc();
      await sleep(1000);
      const before = await rendererKb(play.process.pid);
      const splitBefore = await rendererSplit();
      await page.evaluate(buildPlayProject, recs);
      const t0 = Date.now();
      // The renderer's size every 50 clips tells a high-water mark (flat
      // after the first stretch) from a leak per clip (rising throughout).
      const alongTheWay = [];
      for (let from = 0; from < 200; from += 50) {
        await page.evaluate(playThrough, QUICK ? 150 : 600, from, from + 50);
        alongTheWay.push(Math.round((await rendererKb(play.process.pid)) / 1024));
      }
      const playSeconds = (Date.now() - t0) / 1000;
      await sleep(1500);
      const after = await rendererKb(play.process.pid);
      const afterCounts = await counts(page);
      await gc();
      await sleep(1500);
      const afterGc = await rendererKb(play.process.pid);
      const splitAfter = await rendererSplit();
      const afterGcCounts = await counts(page);
      await page.evaluate(() => window.__velto.app.newProject());
      await gc();
      await sleep(2000);
      const afterNew = await rendererKb(play.process.pid);
      const dom = await client.send('Memory.getDOMCounters');
      // Experiment: disconnect the sources of released elements (what the
      // engine's release leaves connected) and see what the collector frees.
      const disconnected = await page.evaluate(() => {
        let n = 0;
        for (const ref of window.__sources) {
          const node = ref.deref();
          if (node) {
            node.disconnect();
            n += 1;
          }
        }
        return n;
      });
      await gc();
      await sleep(2000);
      const afterDisconnect = await rendererKb(play.process.pid);
      const disconnectCounts = await counts(page);
      results.memory = {
        playSeconds,
        rendererMbEvery50Clips: alongTheWay,
        rendererMb: {
          before: before / 1024,
          afterPlay: after / 1024,
          afterGc: afterGc / 1024,
          afterNewProject: afterNew / 1024,
        },
        split: { before: splitBefore, afterPlayAndGc: splitAfter },
        afterCounts,
        afterGcCounts,
        dom,
        experiment: { disconnected, rendererMb: afterDisconnect / 1024, counts: disconnectCounts },
      };
    } finally {
      await play.close();
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }

  if (MEMORY_ONLY) {
    console.log('memory:', JSON.stringify(results.memory, null, 1));
    return;
  }
  printResults(results);
}

function printResults(results) {
  const t = results.timeline;
  console.log('start to interactive (ms, splash lets the pointer through):');
  console.log(
    '  empty autosave',
    results.startEmpty.map((x) => round(x, 0)).join(', '),
    '→ median',
    round(median(results.startEmpty), 0),
  );
  console.log(
    '  20 media',
    results.startTwenty.map((x) => round(x, 0)).join(', '),
    '→ median',
    round(median(results.startTwenty), 0),
  );
  console.log(`400 clips: ${t.clipNodes} clip nodes, ${t.elements} elements under the rows`);
  console.log('  selection change (ms): median', round(median(t.selectMs)), 'max', round(Math.max(...t.selectMs)));
  console.log('  full render (ms): median', round(median(t.fullRenderMs)), 'max', round(Math.max(...t.fullRenderMs)));
  console.log(
    '  waveform draws over ten renders',
    t.waveDrawsOverTenRenders,
    '; after a zoom',
    t.waveDrawsAfterZoom,
    'of',
    t.waveCanvases,
    'canvases',
  );
  console.log('  tick elements by zoom', JSON.stringify(t.ticksByZoom));
  console.log(
    '  row rebuilds during 1 s of playback',
    t.rebuildsWhilePlaying,
    '(playhead',
    round(t.playheadAfterPlaying),
    ')',
  );
  console.log(
    'drag: timeline work per pointer move (ms): median',
    round(median(results.dragMoveMs), 3),
    'max',
    round(Math.max(...results.dragMoveMs), 3),
    'over',
    results.dragMoveMs.length,
  );
  console.log('wheel burst:', JSON.stringify(results.wheel));
  console.log('clock while paused: engine ticks per second', results.idleTicksPerSecond);
  console.log('memory:', JSON.stringify(results.memory, null, 1));
  console.log(JSON.stringify(results));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
