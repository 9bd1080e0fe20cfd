// Library rail and inspector benchmark, measured in the real program offscreen.
//
//   node bench/rail-inspector-bench.mjs            (needs build/velto-edit)
//   node bench/rail-inspector-bench.mjs --scale    (part 4 alone)
//
// 1. Selecting a clip in a project of 200 media records, one of whose clips
//    carries 500 keyframes: the time the panels take to rebuild (rail, Media
//    tab with 200 cards, inspector), alone and with the style and layout the
//    rebuild causes; and the whole selection notice (every subscriber).
// 2. Dragging the keyed "Position X" slider of that clip with the real mouse:
//    animation frames per second during the drag, page work per input event,
//    and the number of panel rebuilds (none expected before the release).
// 3. Twenty zoom notices: panel rebuilds and host commands they cause.
// 4. The same work on a small and a long project (4 clips on 2 tracks, and
//    4,000 on 20): selecting a clip with every subscriber, and the page's
//    main-thread work per pointer move of a slider drag (DevTools metrics),
//    whose live notices the timeline answers.
// Results go to standard output as a table and as JSON.
import {
  launchWithCommands,
  setupProject,
  gridTracks,
  slider,
  thumbPoint,
  median,
  quantile,
  placeholderFrame,
} from '../tests/e2e/harness.mjs';

const fmt = (n) => n.toFixed(2);

// Page side: a project of 200 media records (half videos with a filmstrip
// frame in the store's media map) and 20 clips, the first with 500 keyframes.
function buildProject(frame) {
  const { store } = window.__velto;
  const media = [];
  for (let i = 0; i < 200; i += 1) {
    const video = i % 2 === 0;
    media.push({
      key: `k${String(i).padStart(15, '0')}`,
      name: `media ${i}.${video ? 'mp4' : 'wav'}`,
      kind: video ? 'video' : 'audio',
      ext: video ? 'mp4' : 'wav',
      path: `/nowhere/${i}`,
      duration: 10 + i,
      width: video ? 1920 : 0,
      height: video ? 1080 : 0,
      bytes: 1000000 + i,
    });
  }
  const clip = (i) => ({
    id: `clip_bench_${i}`,
    kind: 'video',
    name: `clip ${i}`,
    start: i * 10,
    in: 0,
    out: 10,
    mediaKey: media[i * 2].key,
  });
  const first = clip(0);
  const props = ['x', 'y', 'scale', 'rotation', 'opacity'];
  first.keyframes = {};
  for (const p of props) first.keyframes[p] = [];
  for (let k = 0; k < 500; k += 1) {
    const p = props[k % props.length];
    first.keyframes[p].push({
      t: Math.round((k / 500) * 1000) / 100,
      v: p === 'opacity' ? 0.5 + (k % 2) * 0.5 : (k % 7) / 10,
      ease: 'linear',
    });
  }
  for (const p of props) first.keyframes[p].sort((a, b) => a.t - b.t);
  const clips = [first];
  for (let i = 1; i < 20; i += 1) clips.push(clip(i));
  store.setProject({
    name: 'Bench',
    media,
    tracks: [
      { id: 'track_v', kind: 'video', name: 'Video 1', clips },
      { id: 'track_a', kind: 'audio', name: 'Audio 1', clips: [] },
    ],
  });
  for (const m of media)
    store.setMedia(m.key, { ...m, frames: m.kind === 'video' && !window.__noFrames ? [frame] : [], peaks: [] });
  window.__veltoPanels.setTab('media');
  store.select(null);
}

// Page side: counts rebuilds of the inspector and the panel body (each
// rebuild replaces their children).
function watchRebuilds() {
  const counts = { inspector: 0, panelBody: 0 };
  for (const id of Object.keys(counts)) {
    new MutationObserver((records) => {
      if (records.some((r) => r.target.id === id && r.addedNodes.length > 0)) counts[id] += 1;
    }).observe(document.getElementById(id), { childList: true });
  }
  window.__rebuilds = counts;
}

// Page side: selecting the keyed clip and nothing, in turns, with the Media
// tab (200 cards) open.
async function measureSelect(rounds) {
  const { store } = window.__velto;
  const panels = window.__veltoPanels;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const out = { render: [], renderLayout: [], notice: [], mediaTab: [], cards: 0, keyRows: 0, openKeyframes: [] };
  for (let i = 0; i < rounds; i += 1) {
    store.select(null);
    await frame();
    // What the panels' subscriber does on the selection notice: the
    // rebuild with the clip selected, timed alone.
    store.select('clip_bench_0');
    let t0 = performance.now();
    panels.render();
    out.render.push(performance.now() - t0);
    void document.body.offsetHeight; // style and layout of the new markup
    out.renderLayout.push(performance.now() - t0);
    store.select(null);
    await frame();
    // The whole notice, as a click on a clip in the timeline sends it.
    t0 = performance.now();
    store.select('clip_bench_0', 'track_v');
    void document.body.offsetHeight;
    out.notice.push(performance.now() - t0);
    await frame();
    // Opening the Keyframes section builds its 500 rows.
    const box = [...document.querySelectorAll('#inspector details.section')].find((d) =>
      d.textContent.startsWith('Keyframes'),
    );
    t0 = performance.now();
    box.open = true;
    box.dispatchEvent(new Event('toggle'));
    void document.body.offsetHeight;
    out.openKeyframes.push(performance.now() - t0);
    out.keyRows = document.querySelectorAll('#inspector .keyframe-row').length;
    await frame();
    // The Media tab built afresh (as after an import): 200 cards.
    panels.setTab('effects');
    await frame();
    t0 = performance.now();
    panels.setTab('media');
    void document.body.offsetHeight;
    out.mediaTab.push(performance.now() - t0);
    out.cards = document.querySelectorAll('#panelBody .media-card').length;
    await frame();
  }
  return out;
}

// Page side: animation frames per second over a while, with nothing to do.
async function idleFps(ms) {
  const frames = [];
  await new Promise((resolve) => {
    const loop = (t) => {
      frames.push(t);
      if (t - frames[0] < ms) requestAnimationFrame(loop);
      else resolve();
    };
    requestAnimationFrame(loop);
  });
  return (frames.length - 1) / ((frames[frames.length - 1] - frames[0]) / 1000);
}

async function dragOnce(page, monitorOff) {
  await page.evaluate((off) => window.__velto.store.setExportBusy(off), monitorOff);
  const input = await slider(page, '#inspector', 'Position X');
  const p = await thumbPoint(input);
  await page.evaluate(() => {
    const w = window;
    w.__drag = { frames: [], work: [], t0: 0, rebuilds: { ...w.__rebuilds } };
    const loop = (t) => {
      if (!w.__drag.stop) {
        w.__drag.frames.push(t);
        requestAnimationFrame(loop);
      }
    };
    requestAnimationFrame(loop);
    w.__drag.live = [];
    if (!w.__dragListeners) {
      w.__dragListeners = true;
      // Splits each live change into the panels' own write and the notice
      // that every subscriber (monitor gizmo, timeline, top bar) handles.
      const { store } = w.__velto;
      const realLive = store.live;
      store.live = (op) => {
        const a = performance.now();
        let own = 0;
        const result = realLive((project, state) => {
          const b = performance.now();
          const value = op(project, state);
          own = performance.now() - b;
          return value;
        });
        w.__drag.live.push({ own, notice: performance.now() - a - own });
        return result;
      };
      window.addEventListener('input', () => (w.__drag.t0 = performance.now()), true);
      window.addEventListener('input', () => w.__drag.work.push(performance.now() - w.__drag.t0), false);
    }
  });
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  const steps = 240;
  for (let i = 1; i <= steps; i += 1) {
    const dx = Math.sin((i / steps) * Math.PI * 4) * (p.width / 3);
    await page.mouse.move(p.x + dx, p.y);
  }
  // End away from the start, so that the release records a step.
  await page.mouse.move(p.x + p.width / 4, p.y);
  const during = await page.evaluate(() => ({
    frames: window.__drag.frames.slice(),
    work: window.__drag.work.slice(),
    live: window.__drag.live.slice(),
    rebuilds:
      window.__rebuilds.inspector -
      window.__drag.rebuilds.inspector +
      (window.__rebuilds.panelBody - window.__drag.rebuilds.panelBody),
  }));
  await page.mouse.up();
  const after = await page.evaluate(() => {
    window.__drag.stop = true;
    return {
      rebuilds: window.__rebuilds.inspector - window.__drag.rebuilds.inspector,
      keys: window.__velto.store.selected().clip.keyframes.x.length,
    };
  });
  const f = during.frames;
  const gaps = f.slice(1).map((t, i) => t - f[i]);
  await page.evaluate(() => window.__velto.store.setExportBusy(false));
  return {
    inputs: during.work.length,
    fps: (f.length - 1) / ((f[f.length - 1] - f[0]) / 1000),
    frameP95Ms: quantile(gaps, 0.95),
    workPerInputMedianMs: median(during.work),
    workPerInputP95Ms: quantile(during.work, 0.95),
    // The panels' own share of an input: the handler's time less the notice
    // that the other views handle.
    panelsPerInputMedianMs: median(during.work.map((w, i) => w - (during.live[i] ? during.live[i].notice : 0))),
    noticePerInputMedianMs: median(during.live.map((l) => l.notice)),
    rebuildsDuringDrag: during.rebuilds,
    inspectorRebuildsAtRelease: after.rebuilds,
    xKeysAfter: after.keys,
  };
}

// Page side: selecting a clip and nothing, in turns; the time of the
// selection notice with every subscriber and the layout it causes.
async function selectTimes(id, rounds) {
  const { store } = window.__velto;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const out = [];
  for (let i = 0; i < rounds; i += 1) {
    store.select(null);
    await frame();
    await frame();
    const t0 = performance.now();
    store.select(id, null);
    void document.body.offsetHeight;
    out.push(performance.now() - t0);
    await frame();
  }
  return out;
}

// A real drag of the selected clip's Position X slider: the page's
// main-thread work (every task: script, style, layout, paint) per move.
async function dragWork(page, moves) {
  const input = await slider(page, '#inspector', 'Position X');
  const p = await thumbPoint(input);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  const before = await page.metrics();
  for (let i = 1; i <= moves; i += 1)
    await page.mouse.move(p.x + Math.sin((i / moves) * Math.PI * 4) * (p.width / 3), p.y);
  const after = await page.metrics();
  await page.mouse.up();
  const per = (key) => ((after[key] - before[key]) * 1000) / moves;
  return {
    taskMs: per('TaskDuration'),
    scriptMs: per('ScriptDuration'),
    styleLayoutMs: per('RecalcStyleDuration') + per('LayoutDuration'),
  };
}

// Two rounds, small and long in turn, so that a burst of load on the shared
// machine falls on both; the lesser figure of the two rounds is the one
// given (the work itself does not vary, only what else the machine runs).
async function scaleRuns(page) {
  const sizes = [
    ['clips4', 2, 2],
    ['clips4000', 20, 200],
  ];
  const runs = {};
  for (let round = 0; round < 2; round += 1) {
    for (const [name, tracks, perTrack] of sizes) {
      await setupProject(page, gridTracks(tracks, perTrack, 2));
      // The first clip of the first row, under the playhead at 1 s.
      const id = await page.evaluate(() => {
        const { store } = window.__velto;
        const clip = store.state.project.tracks[0].clips[0];
        store.seek(1);
        return clip.id;
      });
      const select = await page.evaluate(selectTimes, id, 30);
      await page.evaluate((clipId) => window.__velto.store.select(clipId, null), id);
      const drag = [];
      for (const monitorOff of [false, true]) {
        await page.evaluate((off) => window.__velto.store.setExportBusy(off), monitorOff);
        drag.push(await dragWork(page, 120));
      }
      await page.evaluate(() => window.__velto.store.setExportBusy(false));
      (runs[name] ||= []).push({
        selectMedianMs: median(select.slice(5)),
        selectP95Ms: quantile(select.slice(5), 0.95),
        drag: drag[0],
        dragNoMonitor: drag[1],
        clipNodes: await page.$$eval('#tlTracks .clip', (n) => n.length),
      });
    }
  }
  const least = (list, pick) => list.reduce((a, b) => (pick(b) < pick(a) ? b : a));
  const out = {};
  for (const [name, list] of Object.entries(runs)) {
    out[name] = {
      selectMedianMs: least(list, (r) => r.selectMedianMs).selectMedianMs,
      selectP95Ms: least(list, (r) => r.selectMedianMs).selectP95Ms,
      drag: least(list, (r) => r.drag.taskMs).drag,
      dragNoMonitor: least(list, (r) => r.dragNoMonitor.taskMs).dragNoMonitor,
      clipNodes: list[0].clipNodes,
      rounds: list,
    };
  }
  return out;
}

async function main() {
  const app = await launchWithCommands();
  const { page } = app;
  const results = {};
  try {
    if (process.argv.includes('--scale')) {
      results.scale = await scaleRuns(page);
      const sc = results.scale;
      for (const [name, r] of Object.entries(sc)) console.log(name, JSON.stringify({ ...r, rounds: undefined }));
      console.log(
        'select ratio',
        sc.clips4000.selectMedianMs / sc.clips4.selectMedianMs,
        'drag ratio',
        sc.clips4000.drag.taskMs / sc.clips4.drag.taskMs,
        sc.clips4000.dragNoMonitor.taskMs / sc.clips4.dragNoMonitor.taskMs,
      );
      return;
    }
    await page.evaluate(buildProject, await page.evaluate(placeholderFrame));
    await page.evaluate(watchRebuilds);

    // 1. Rebuild on selection.
    const sel = await page.evaluate(measureSelect, 30);
    results.select = {
      cards: sel.cards,
      keyframeRows: sel.keyRows,
      renderMedianMs: median(sel.render),
      renderP95Ms: quantile(sel.render, 0.95),
      renderWithLayoutMedianMs: median(sel.renderLayout),
      renderWithLayoutP95Ms: quantile(sel.renderLayout, 0.95),
      wholeNoticeMedianMs: median(sel.notice),
      openKeyframesMedianMs: median(sel.openKeyframes),
      mediaTabMedianMs: median(sel.mediaTab),
    };

    // 2. A real drag of the keyed Position X slider, after the frame rate of
    // the idle editor showing that clip.
    await page.evaluate(() => {
      window.__velto.store.select('clip_bench_0', 'track_v');
      window.__velto.store.seek(3);
    });
    results.idleFps = await page.evaluate(idleFps, 3000);
    await page.evaluate(() => {
      window.__velto.store.select('clip_bench_0', 'track_v');
      window.__velto.store.seek(3);
    });
    results.drag = await dragOnce(page, false);
    // The same drag while the clock leaves the monitor alone (as during an
    // export): what the panels and the other views cost without the
    // monitor's software compositing.
    results.dragNoMonitor = await dragOnce(page, true);

    // 3. Twenty zoom notices.
    const callsBefore = await page.evaluate(() => window.__panelsCalls.length);
    const zoom = await page.evaluate(async () => {
      const before = { ...window.__rebuilds };
      const { store } = window.__velto;
      for (let i = 0; i < 20; i += 1) {
        store.setZoom(store.state.zoom * 1.05);
      }
      await new Promise((r) => setTimeout(r, 500));
      return {
        rebuilds: window.__rebuilds.inspector - before.inspector + (window.__rebuilds.panelBody - before.panelBody),
      };
    });
    const callsAfter = await page.evaluate(() => window.__panelsCalls.length);
    results.zoom = { rebuilds: zoom.rebuilds, hostCalls: callsAfter - callsBefore };

    // 4. Small and long projects.
    results.scale = await scaleRuns(page);
  } finally {
    await app.close();
  }

  const rows = [
    [
      'select: panels rebuild (200 cards, 500-key clip), median / p95',
      `${fmt(results.select.renderMedianMs)} / ${fmt(results.select.renderP95Ms)} ms`,
      '≤ 16 ms',
    ],
    [
      'select: rebuild with style and layout, median / p95',
      `${fmt(results.select.renderWithLayoutMedianMs)} / ${fmt(results.select.renderWithLayoutP95Ms)} ms`,
      '≤ 16 ms',
    ],
    ['select: whole notice (all subscribers) + layout, median', `${fmt(results.select.wholeNoticeMedianMs)} ms`, ''],
    ['Media tab built afresh (200 cards) + layout, median', `${fmt(results.select.mediaTabMedianMs)} ms`, ''],
    ['idle editor: animation frames per second', fmt(results.idleFps), ''],
    ['open the Keyframes section (500 rows), median', `${fmt(results.select.openKeyframesMedianMs)} ms`, ''],
    ['drag: animation frames per second', fmt(results.drag.fps), '≥ 55'],
    ['drag without the monitor drawing: frames per second', fmt(results.dragNoMonitor.fps), '≥ 55'],
    [
      'drag without the monitor: page work per input, median / p95',
      `${fmt(results.dragNoMonitor.workPerInputMedianMs)} / ${fmt(results.dragNoMonitor.workPerInputP95Ms)} ms`,
      '',
    ],
    ['drag: frame gap p95', `${fmt(results.drag.frameP95Ms)} ms`, ''],
    [
      "drag: the panels' own work per input (handler less notice), median",
      `${fmt(results.drag.panelsPerInputMedianMs)} ms`,
      '',
    ],
    [
      'drag: the live notice to the other views per input, median',
      `${fmt(results.drag.noticePerInputMedianMs)} ms`,
      '',
    ],
    [
      'drag: page work per input, median / p95',
      `${fmt(results.drag.workPerInputMedianMs)} / ${fmt(results.drag.workPerInputP95Ms)} ms`,
      '',
    ],
    ['drag: panel rebuilds during the drag', String(results.drag.rebuildsDuringDrag), '0'],
    ['drag: inspector rebuilds at the release', String(results.drag.inspectorRebuildsAtRelease), '1'],
    [
      '20 zoom notices: panel rebuilds / host commands',
      `${results.zoom.rebuilds} / ${results.zoom.hostCalls}`,
      '0 / 0',
    ],
  ];
  const sc = results.scale;
  const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
  for (const [name, r] of Object.entries(sc)) {
    rows.push([
      `${name}: select with every subscriber + layout, median / p95`,
      `${fmt(r.selectMedianMs)} / ${fmt(r.selectP95Ms)} ms`,
      '≤ 16 ms',
    ]);
    rows.push([
      `${name}: slider drag, page work per move (monitor drawing / not)`,
      `${fmt(r.drag.taskMs)} / ${fmt(r.dragNoMonitor.taskMs)} ms`,
      '',
    ]);
    rows.push([
      `${name}:   of which script, style and layout (monitor drawing)`,
      `${fmt(r.drag.scriptMs)} + ${fmt(r.drag.styleLayoutMs)} ms`,
      '',
    ]);
  }
  rows.push([
    '4,000 over 4 clips: select, median',
    ratio(sc.clips4000.selectMedianMs, sc.clips4.selectMedianMs),
    '≤ 2×',
  ]);
  rows.push([
    '4,000 over 4 clips: drag work per move (monitor drawing / not)',
    `${ratio(sc.clips4000.drag.taskMs, sc.clips4.drag.taskMs)} / ${ratio(sc.clips4000.dragNoMonitor.taskMs, sc.clips4.dragNoMonitor.taskMs)}`,
    '≤ 2×',
  ]);
  for (const [what, figure, goal] of rows) console.log(`${what.padEnd(66)} ${figure.padEnd(20)} ${goal}`);
  console.log(JSON.stringify(results, null, 2));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
