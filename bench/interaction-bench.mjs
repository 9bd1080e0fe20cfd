// Editor interaction benchmark, measured in the real program offscreen.
//
//   node bench/interaction-bench.mjs            (needs build/velto-edit)
//   node bench/interaction-bench.mjs --scroll   (the timeline pass alone)
//
// 1. A monitor gizmo drag over a 200-clip project: the page's work per
//    pointer move (the gizmo's handler, the store's live notice and every
//    subscriber it wakes), without the frame's drawing.
// 2. The command palette: the work per keystroke in its search field.
// 3. Scrolling a timeline of 20 tracks, with 40 clips and with 4,000: the
//    page's work per scroll step, frame intervals, and the clip nodes in the
//    page against the clips in view.
// Results go to standard output as a table and as JSON.
import { launchEditor, setupProject, gridTracks, median, quantile } from '../tests/e2e/harness.mjs';

const summary = (list) => ({ median: median(list), p95: quantile(list, 0.95), max: Math.max(...list), n: list.length });
const round = (v) => Math.round(v * 1000) / 1000;

// A project of `tracks` overlay tracks with `perTrack` 2-second clips each,
// laid end to end; the media records carry their size so the engine measures
// boxes without files.
function loadProject(page, tracks, perTrack) {
  return page.evaluate(
    (nt, nc) => {
      const { store, app } = window.__velto;
      const list = [];
      for (let t = 0; t < nt; t += 1) {
        const clips = [];
        for (let i = 0; i < nc; i += 1) {
          clips.push({
            id: `c${t}_${i}`,
            kind: 'video',
            name: `clip ${t}.${i}`,
            start: i * 2,
            in: 0,
            out: 2,
            mediaKey: 'b000000000000001',
          });
        }
        list.push({ id: `t${t}`, kind: t === nt - 1 ? 'video' : 'overlay', name: `Track ${t + 1}`, clips });
      }
      // The last case's edits are the test's own: New asks nothing about them.
      store.markSaved();
      app.newProject();
      store.setProject({
        version: 3,
        name: 'bench',
        width: 1920,
        height: 1080,
        fps: 30,
        media: [
          {
            key: 'b000000000000001',
            name: 'a.webm',
            kind: 'video',
            ext: 'webm',
            path: '/nonexistent/a.webm',
            duration: 2,
            width: 1280,
            height: 720,
            bytes: 1,
          },
        ],
        tracks: list,
      });
      window.__velto.timeline.render();
    },
    tracks,
    perTrack,
  );
}

async function gizmoDrag(page) {
  await loadProject(page, 1, 200);
  await page.evaluate(() => {
    const { store } = window.__velto;
    store.seek(101);
    store.select('c0_50', 't0');
  });
  await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
  const box = await page.$eval('.gizmo-box', (b) => {
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  // a real press starts the gesture; the moves are dispatched and timed in the page
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  const times = await page.evaluate(
    async (x, y) => {
      const target = document.querySelector('.gizmo-box');
      const out = [];
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      for (let i = 0; i < 300; i += 1) {
        const ev = new PointerEvent('pointermove', {
          bubbles: true,
          clientX: x + (i % 100) - 50,
          clientY: y + ((i * 7) % 60) - 30,
          buttons: 1,
          pointerId: 1,
        });
        const t0 = performance.now();
        target.dispatchEvent(ev);
        out.push(performance.now() - t0);
        if (i % 3 === 2) await frame();
      }
      return out;
    },
    box.x,
    box.y,
  );
  await page.mouse.up();
  // The share of the store's live notice: the same number of notices with
  // no change, waking the same subscribers (gizmo, timeline, panels, status).
  const notices = await page.evaluate(async () => {
    const { store } = window.__velto;
    const out = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let i = 0; i < 300; i += 1) {
      const t0 = performance.now();
      store.live(() => {});
      out.push(performance.now() - t0);
      if (i % 3 === 2) await frame();
    }
    return out;
  });
  return { move: summary(times.slice(20)), notice: summary(notices.slice(20)) };
}

async function paletteTyping(page) {
  await loadProject(page, 2, 20);
  await page.keyboard.down('Control');
  await page.keyboard.press('k');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => document.activeElement === document.getElementById('paletteInput'));
  const times = await page.evaluate(async () => {
    const input = document.getElementById('paletteInput');
    const queries = ['go to effects', 'auto subtitles', 'toggle razor tool', 'zoom', 'save current frame'];
    const out = [];
    for (let round = 0; round < 6; round += 1) {
      for (const q of queries) {
        input.value = '';
        for (const ch of q) {
          input.value += ch;
          const t0 = performance.now();
          input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
          out.push(performance.now() - t0);
        }
      }
    }
    return out;
  });
  await page.keyboard.press('Escape');
  return summary(times.slice(20));
}

// Scrolls the timeline by a step every animation frame and records the
// intervals between frames, with the page's main-thread work over the whole
// pass (DevTools metrics: every task, and of it script, style and layout).
async function scrollFrames(page) {
  await page.evaluate(async () => {
    const scroller = document.getElementById('tlScroll');
    scroller.scrollLeft = 0;
    scroller.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const before = await page.metrics();
  const run = await page.evaluate(async () => {
    const scroller = document.getElementById('tlScroll');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const intervals = [];
    let most = 0;
    let last = await frame();
    for (let i = 0; i < 240; i += 1) {
      scroller.scrollLeft += 37;
      if (i % 4 === 0)
        scroller.scrollTop = (scroller.scrollTop + 23) % Math.max(1, scroller.scrollHeight - scroller.clientHeight);
      const now = await frame();
      intervals.push(now - last);
      last = now;
      most = Math.max(most, document.querySelectorAll('#tlTracks .clip').length);
    }
    return { intervals, most };
  });
  const after = await page.metrics();
  const per = (key) => ((after[key] - before[key]) * 1000) / 240;
  return {
    frames: summary(run.intervals.slice(10)),
    taskMs: per('TaskDuration'),
    scriptMs: per('ScriptDuration'),
    styleLayoutMs: per('RecalcStyleDuration') + per('LayoutDuration'),
    mostClipNodes: run.most,
  };
}

// The clips whose nodes meet the scroll area's view (past the sticky
// headers and under the ruler), and the clip nodes in the page.
function clipCounts(page) {
  return page.evaluate(() => {
    const scroller = document.getElementById('tlScroll').getBoundingClientRect();
    const ruler = document.getElementById('tlRuler').getBoundingClientRect();
    const nodes = [...document.querySelectorAll('#tlTracks .clip')];
    const seen = nodes.filter((n) => {
      const r = n.getBoundingClientRect();
      return (
        r.right > scroller.left + 132 && r.left < scroller.right && r.bottom > ruler.bottom && r.top < scroller.bottom
      );
    });
    return { nodes: nodes.length, visible: seen.length };
  });
}

// The same 800 s timeline of 20 tracks, once with 2 clips per track (40
// clips of 400 s) and once with 200 (4,000 clips of 2 s): the lanes are as
// wide and as full, only the number of clips differs.
async function timelineScroll(page) {
  const out = {};
  for (const [name, perTrack, len] of [
    ['clips40', 2, 400],
    ['clips4000', 200, 4],
  ]) {
    await setupProject(page, gridTracks(20, perTrack, len));
    await page.evaluate(() => window.__velto.store.select(null, null));
    // A first pass warms the page up (code, glyphs, tiles); the second counts.
    await scrollFrames(page);
    const pass = await scrollFrames(page);
    out[name] = { ...pass, ...(await clipCounts(page)) };
  }
  return out;
}

const app = await launchEditor();
try {
  const { page } = app;
  // --scroll runs the scrolling pass alone.
  const scrollOnly = process.argv.includes('--scroll');
  const none = { median: NaN, p95: NaN, max: NaN, n: 0 };
  const gizmo = scrollOnly ? { move: none, notice: none } : await gizmoDrag(page);
  const palette = scrollOnly ? none : await paletteTyping(page);
  const scroll = await timelineScroll(page);
  const rows = [
    ['gizmo drag, 200 clips: page work per move (ms)', gizmo.move, 'median/p95 ≤ 2'],
    ['  of which the live notice alone (ms)', gizmo.notice, ''],
    ['palette: work per keystroke (ms)', palette, 'median/p95 ≤ 2'],
    ['timeline scroll 20 × 2 (frame ms)', scroll.clips40.frames, ''],
    ['timeline scroll 20 × 200 (frame ms)', scroll.clips4000.frames, ''],
  ];
  for (const [name, s, goal] of rows) {
    console.log(
      `${name.padEnd(52)} median ${round(s.median)}  p95 ${round(s.p95)}  max ${round(s.max)}  (n ${s.n}; goal ${goal})`,
    );
  }
  for (const [name, r] of Object.entries(scroll)) {
    console.log(
      `${name}: page work per scroll step ${round(r.taskMs)} ms (script ${round(r.scriptMs)}, style+layout ${round(r.styleLayoutMs)}); clip nodes ${r.nodes} for ${r.visible} in view (most during the pass ${r.mostClipNodes})`,
    );
  }
  const ratio = (key) => round(scroll.clips4000[key] / scroll.clips40[key]);
  console.log(
    `scroll step, 4,000 clips over 40: page work ${ratio('taskMs')}× (goal ≤ 2), frame median ${round(scroll.clips4000.frames.median / scroll.clips40.frames.median)}×, nodes per visible clip ${round(scroll.clips4000.nodes / scroll.clips4000.visible)} (goal ≤ 4)`,
  );
  console.log(JSON.stringify({ gizmo, palette, scroll }));
} finally {
  await app.close();
}
