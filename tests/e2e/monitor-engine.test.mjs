// The monitor engine in the running program: real media imported through the
// bridge, frames drawn onto a canvas of the test's own and read back, and the
// audio mix heard through an analyser on the master gain.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt } from './harness.mjs';
import { ffmpeg, sox } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const BACKDROP = [7, 8, 11];

// Test media: solid colours, a clip that turns from red to green at 1 s with
// a tone under it, an image and a sine tone.
function makeFixtures(dir) {
  const vp8 = ['-c:v', 'libvpx', '-b:v', '200k', '-g', '5'];
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=30:d=2', ...vp8, join(dir, 'red.webm'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=lime:s=320x180:r=30:d=2', ...vp8, join(dir, 'green.webm'));
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=30:d=1',
    '-f', 'lavfi', '-i', 'color=c=lime:s=320x180:r=30:d=1',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
    '-filter_complex', '[0:v][1:v]concat=n=2:v=1:a=0[v]',
    '-map', '[v]', '-map', '2:a', ...vp8, '-c:a', 'libvorbis', '-shortest', join(dir, 'redgreen.webm'),
  );
  ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=64x64', '-frames:v', '1', join(dir, 'blue.png'));
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'color=c=red:s=160x180', '-f', 'lavfi', '-i', 'color=c=blue:s=160x180',
    '-filter_complex', '[0][1]hstack', '-frames:v', '1', join(dir, 'halves.png'),
  );
  sox('-n', '-r', '48000', '-c', '2', join(dir, 'tone.wav'), 'synth', '6', 'sine', '440', 'vol', '0.5');
}

// Page side, run in the page: one store and one engine on a canvas of the
// test's own, shared by every case (a new project per case, as the editor
// does on "new").
async function setUpPage(media) {
  const base = location.href;
  const M = await import(new URL('./js/model.js', base).href);
  const S = await import(new URL('./js/store.js', base).href);
  const E = await import(new URL('./js/engine.js', base).href);
  const B = await import(new URL('./js/shell.js', base).href);
  const records = {};
  for (const m of media) {
    const got = await B.invoke('media_import_path', { path: m.file });
    records[m.id] = {
      key: got.key,
      name: got.name,
      kind: m.kind,
      ext: M.extOf(got.name),
      path: got.path,
      duration: m.duration,
      width: m.width,
      height: m.height,
      bytes: got.bytes,
    };
  }
  const canvas = document.createElement('canvas');
  const store = S.createStore(M.createProject('engine test'));
  const engine = E.createEngine({ canvas, store });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const rig = {
    M,
    S,
    E,
    store,
    engine,
    canvas,
    records,
    sleep,
    fresh() {
      store.setProject(M.createProject('engine test'));
      engine.invalidate();
      store.setGuides(false);
      store.setCompare(false);
      return store.state.project;
    },
    track(kind, index = 0) {
      return store.state.project.tracks.filter((t) => t.kind === kind)[index];
    },
    addMedia(track, id, props = {}) {
      const rec = records[id];
      const p = store.state.project;
      if (!p.media.some((m) => m.key === rec.key)) p.media.push({ ...rec });
      const clip = M.createClip(rec.kind === 'audio' ? 'audio' : 'video', {
        name: id,
        mediaKey: rec.key,
        ext: rec.ext,
        out: rec.duration,
        ...props,
      });
      for (const [k, v] of Object.entries(props)) clip[k] = v;
      track.clips.push(clip);
      M.sortClips(track);
      return clip;
    },
    // Syncs paused at time t until every element has its picture, then draws.
    // The wait is bounded in time, not in turns: a loaded machine only takes
    // longer to decode.
    async settle(t, options) {
      const deadline = performance.now() + 15000;
      for (let i = 0; performance.now() < deadline; i += 1) {
        engine.sync(t, false);
        engine.draw(t, options);
        let ready = true;
        for (const entry of engine.pools.values()) {
          const el = entry.el;
          if (entry.kind === 'image') ready = ready && el.complete;
          else if (el.tagName === 'VIDEO') ready = ready && el.readyState >= 2 && !el.seeking;
        }
        if (ready && i > 1) break;
        await sleep(20); // a polling interval: readiness ends the loop, the deadline bounds it
      }
      engine.draw(t, options);
    },
    px(x, y) {
      return Array.from(engine.ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3));
    },
    // Bounding box of the pixels whose three channels are all above 'min'.
    brightBox(min) {
      const { width, height } = canvas;
      const d = engine.ctx.getImageData(0, 0, width, height).data;
      let x0 = Infinity,
        y0 = Infinity,
        x1 = -1,
        y1 = -1,
        count = 0;
      for (let y = 0; y < height; y += 1) {
        for (let x = 0; x < width; x += 1) {
          const i = (y * width + x) * 4;
          if (d[i] > min && d[i + 1] > min && d[i + 2] > min) {
            count += 1;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
          }
        }
      }
      return { count, x0, y0, x1, y1 };
    },
    analyser() {
      engine.resumeAudio();
      if (!rig.an) {
        rig.an = engine.audioCtx.createAnalyser();
        rig.an.fftSize = 2048;
        engine.masterGain.connect(rig.an);
      }
      return rig.an;
    },
    // Waits until the analyser holds only sound rendered from now on: the
    // audio clock, not the wall clock, has gone past its window twice. (A
    // loaded machine renders late: a pause it outruns proves no silence.)
    async audioAfter() {
      const an = rig.analyser();
      const from = an.context.currentTime;
      const span = (2 * (an.fftSize + 128)) / an.context.sampleRate;
      const deadline = performance.now() + 20000;
      while (an.context.currentTime - from < span) {
        if (performance.now() > deadline) throw new Error(`the audio clock stands at ${an.context.currentTime}`);
        await sleep(10); // polls the audio clock, which is what the wait is for
      }
    },
    level() {
      const an = rig.analyser();
      const buf = new Float32Array(an.fftSize);
      an.getFloatTimeDomainData(buf);
      let sum = 0;
      for (const v of buf) sum += v * v;
      return Math.sqrt(sum / buf.length);
    },
    // Plays from 'from' on the real clock for up to 'ms', calling tick each
    // frame; 'each' sees every step and may return true to stop. Returns the
    // time reached.
    async play(from, ms, each) {
      const t0 = performance.now();
      let t = from;
      while (performance.now() - t0 < ms) {
        t = from + (performance.now() - t0) / 1000;
        engine.tick(t, true);
        if (each && each(t) === true) break;
        await sleep(16); // about one display frame between ticks, as playback steps
      }
      return t;
    },
    // Plays until the master mix is heard (a slow machine may take a while to
    // start an element); gives the time reached and the loudest level.
    async playUntilHeard(from, maxMs = 5000) {
      let loudest = 0;
      const t = await rig.play(from, maxMs, () => {
        loudest = Math.max(loudest, rig.level());
        return loudest > 0.05;
      });
      return { t, loudest };
    },
  };
  window.__rig = rig;
  return Object.keys(records);
}

const near = (got, want, tol, what = '') =>
  assert.ok(
    got.every((v, i) => Math.abs(v - want[i]) <= tol),
    `${what} expected ≈ ${JSON.stringify(want)} (±${tol}), got ${JSON.stringify(got)}`,
  );

describe('monitor engine in the running program', { skip }, () => {
  let app;
  let page;
  let scratch;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), 'velto-engine-media-'));
    makeFixtures(scratch);
    app = await launchApp();
    page = app.page;
    const media = [
      { id: 'red', file: join(scratch, 'red.webm'), kind: 'video', duration: 2, width: 320, height: 180 },
      { id: 'green', file: join(scratch, 'green.webm'), kind: 'video', duration: 2, width: 320, height: 180 },
      { id: 'redgreen', file: join(scratch, 'redgreen.webm'), kind: 'video', duration: 2, width: 320, height: 180 },
      { id: 'blue', file: join(scratch, 'blue.png'), kind: 'image', duration: 5, width: 64, height: 64 },
      { id: 'tone', file: join(scratch, 'tone.wav'), kind: 'audio', duration: 6, width: 0, height: 0 },
      { id: 'halves', file: join(scratch, 'halves.png'), kind: 'image', duration: 5, width: 320, height: 180 },
    ];
    const ids = await page.evaluate(setUpPage, media);
    assert.deepEqual(ids, ['red', 'green', 'redgreen', 'blue', 'tone', 'halves']);
  });

  after(async () => {
    await app?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  const inPage = (fn, ...args) => page.evaluate(fn, ...args);

  test('an empty project paints its backdrop, the guides follow the toggle', async () => {
    const r = await inPage(async () => {
      const { engine, store, px } = window.__rig;
      window.__rig.fresh();
      const out = {};
      engine.draw(0);
      out.size = [engine.ctx.canvas.width, engine.ctx.canvas.height];
      out.plain = px(400, 300);
      out.centreOff = px(960, 300);
      store.setGuides(true);
      engine.draw(0);
      // the 1.2 px line covers part of two pixel columns
      out.centreOn = [px(959, 300), px(960, 300)].sort((a, b) => b[0] - a[0])[0];
      out.safeOn = px(0.06 * 1920, 300);
      engine.draw(0, { guides: false });
      out.centreNoGuides = px(960, 300);
      engine.tick(0, false);
      out.centreTick = [px(959, 300), px(960, 300)].sort((a, b) => b[0] - a[0])[0];
      store.state.project.background.color = '#204060';
      engine.draw(0, { guides: false });
      out.custom = px(400, 300);
      store.state.project.width = 1080;
      store.state.project.height = 1920;
      engine.draw(0);
      out.resized = [engine.ctx.canvas.width, engine.ctx.canvas.height];
      return out;
    });
    assert.deepEqual(r.size, [1920, 1080]);
    near(r.plain, BACKDROP, 1, 'backdrop');
    near(r.centreOff, BACKDROP, 1, 'no guides while off');
    assert.ok(r.centreOn[0] > 60 && r.centreOn[0] > r.centreOn[1] + 20, `centre line ${r.centreOn}`);
    assert.ok(r.safeOn[0] > 40 && r.safeOn[1] > 40, `title-safe line ${r.safeOn}`);
    near(r.centreNoGuides, BACKDROP, 1, 'draw with guides: false');
    assert.deepEqual(r.centreTick, r.centreOn, 'tick draws the guides');
    near(r.custom, [0x20, 0x40, 0x60], 1, 'custom backdrop');
    assert.deepEqual(r.resized, [1080, 1920]);
  });

  test('tracks paint bottom up; hidden and audio tracks are not painted; a clip is gone at its end', async () => {
    const r = await inPage(async () => {
      const { engine, px, track, addMedia, settle } = window.__rig;
      window.__rig.fresh();
      addMedia(track('video'), 'red', { out: 2 });
      const over = addMedia(track('overlay'), 'blue', { out: 2 });
      over.transform.scale = 0.4;
      addMedia(track('audio'), 'green', { out: 2 }); // a video clip on the audio track
      await settle(1);
      const out = { centre: px(960, 540), corner: px(40, 40) };
      track('overlay').hidden = true;
      engine.draw(1);
      out.hiddenCentre = px(960, 540);
      track('overlay').hidden = false;
      engine.draw(0);
      out.atStart = px(960, 540);
      await settle(2);
      out.atEnd = px(960, 540);
      out.sounding = [...engine.pools.values()].filter((e) => e.el.tagName !== 'IMG').length;
      return out;
    });
    near(r.centre, [0, 0, 255], 20, 'overlay on top');
    near(r.corner, [255, 0, 0], 30, 'video beneath');
    near(r.hiddenCentre, [255, 0, 0], 30, 'hidden overlay');
    near(r.atStart, [0, 0, 255], 20, 'painted at its start');
    near(r.atEnd, BACKDROP, 2, 'not painted at its end');
  });

  // What a recording captures is the draw that follows each sync: a video
  // sought by that sync (a jump of the clock while playing, the stop after
  // play) must draw its last picture, not the backdrop, until it lands.
  test('a video sought while it plays or stops keeps its picture in the draw that seeks it', async () => {
    const r = await inPage(async () => {
      const { engine, px, track, addMedia, settle, play } = window.__rig;
      window.__rig.fresh();
      addMedia(track('video'), 'red', { start: 0, out: 2 });
      await settle(0.2);
      const out = { seeks: [] };
      let reached = await play(0.2, 400);
      // A jump of the clock while playing: the element is sought at once.
      for (const to of [1.5, 0.3]) {
        engine.tick(to, true);
        const el = [...engine.pools.values()][0].el;
        out.seeks.push({ to, seeking: el.seeking || el.readyState < 2, px: px(960, 540) });
        reached = await play(to, 300);
      }
      // The stop: the element is sought to the playhead's frame.
      engine.pauseAll();
      engine.tick(reached, false);
      const el = [...engine.pools.values()][0].el;
      out.seeks.push({ to: 'stop', seeking: el.seeking || el.readyState < 2, px: px(960, 540) });
      return out;
    });
    assert.ok(
      r.seeks.some((s) => s.seeking),
      `the draws came while a seek was under way: ${JSON.stringify(r.seeks)}`,
    );
    for (const s of r.seeks) near(s.px, [255, 0, 0], 40, `at ${s.to}`);
  });

  test('a crossfade blends the two clips at its midpoint', async () => {
    const r = await inPage(async () => {
      const { px, track, addMedia, settle } = window.__rig;
      window.__rig.fresh();
      addMedia(track('video'), 'red', { start: 0, out: 2 });
      const b = addMedia(track('video'), 'green', { start: 2, out: 2 });
      b.transition = { id: 'crossfade', duration: 1 };
      const out = {};
      await settle(2.5);
      out.mid = px(400, 300);
      await settle(3.2);
      out.after = px(400, 300);
      await settle(1.5);
      out.before = px(400, 300);
      return out;
    });
    // backdrop, then red at alpha 0.5, then green at alpha 0.5
    const red = BACKDROP.map((v, i) => v * 0.5 + [255, 0, 0][i] * 0.5);
    const mid = red.map((v, i) => v * 0.5 + [0, 255, 0][i] * 0.5);
    near(r.mid, mid, 20, 'midpoint');
    near(r.after, [0, 255, 0], 30, 'after the transition');
    near(r.before, [255, 0, 0], 30, 'before it');
  });

  test('colour filters: "mono" greys red, compare bypasses it, pixelate applies it once', async () => {
    const r = await inPage(async () => {
      const { store, px, track, addMedia, settle } = window.__rig;
      window.__rig.fresh();
      const clip = addMedia(track('video'), 'red', { out: 2 });
      clip.filter = 'mono';
      const out = {};
      await settle(0.5);
      out.mono = px(400, 300);
      store.setCompare(true);
      await settle(0.5);
      out.compare = px(400, 300);
      store.setCompare(false);
      clip.effect = { id: 'pixelate', amount: 0.5 };
      await settle(0.5);
      out.pixelated = px(400, 300);
      return out;
    });
    const [R, G, B] = r.mono;
    assert.ok(Math.abs(R - G) <= 6 && Math.abs(G - B) <= 6 && R < 100, `grey ${r.mono}`);
    near(r.compare, [255, 0, 0], 30, 'compare');
    near(r.pixelated, r.mono, 4, 'pixelated with the filter once');
  });

  // Each case builds a frame and names pixels with the colour they must have.
  // "halves" is red on its left half and blue on its right.
  const RED = [255, 0, 0];
  const BLUE = [0, 0, 255];
  const pictureCases = [
    [
      'mirror shows the left half on both sides',
      'mirror',
      [
        [400, 540, RED],
        [1500, 540, RED],
      ],
    ],
    [
      'flipH mirrors the picture',
      'flip',
      [
        [400, 540, BLUE],
        [1500, 540, RED],
      ],
    ],
    [
      'crop keeps the right half, fitted to the frame',
      'crop',
      [
        [500, 540, BLUE],
        [1400, 540, BLUE],
        [400, 540, BACKDROP],
      ],
    ],
    [
      'a wipe at its midpoint: incoming left, outgoing right',
      'wipe',
      [
        [700, 540, BLUE],
        [1300, 540, RED],
      ],
    ],
    [
      'a dip to black at its midpoint is black',
      'dip',
      [
        [960, 300, [0, 0, 0]],
        [200, 200, [0, 0, 0]],
      ],
    ],
    ['a dip at a quarter: outgoing under black at alpha 0.5', 'dipQuarter', [[400, 300, [128, 0, 0]]]],
    ['a clip at opacity 0 paints no overlay', 'invisible', [[5, 5, RED]]],
    [
      'x and scale place the clip',
      'placed',
      [
        [1440, 540, BLUE],
        [480, 540, BACKDROP],
      ],
    ],
  ];

  test('clip placement, picture effects and transitions', async () => {
    const got = await inPage(
      async (cases) => {
        const { px, track, addMedia, settle } = window.__rig;
        const setups = {
          mirror: () => {
            addMedia(track('video'), 'halves').effect = { id: 'mirror', amount: 0.5 };
            return 1;
          },
          flip: () => {
            addMedia(track('video'), 'halves').transform.flipH = true;
            return 1;
          },
          crop: () => {
            addMedia(track('video'), 'halves').crop = { top: 0, right: 0, bottom: 0, left: 0.5 };
            return 1;
          },
          wipe: () => {
            addMedia(track('video'), 'red', { start: 0, out: 2 });
            const b = addMedia(track('video'), 'blue', { start: 2, out: 3 });
            b.transition = { id: 'wipe', duration: 1 };
            return 2.5;
          },
          dip: () => {
            addMedia(track('video'), 'red', { start: 0, out: 2 });
            addMedia(track('video'), 'blue', { start: 2, out: 3 }).transition = { id: 'dipblack', duration: 1 };
            return 2.5;
          },
          dipQuarter: () => {
            addMedia(track('video'), 'red', { start: 0, out: 2 });
            addMedia(track('video'), 'blue', { start: 2, out: 3 }).transition = { id: 'dipblack', duration: 1 };
            return 2.25;
          },
          invisible: () => {
            addMedia(track('video'), 'red', { out: 2 });
            const c = addMedia(track('overlay'), 'blue', { out: 2 });
            c.transform.opacity = 0;
            c.effect = { id: 'vignette', amount: 1 };
            return 1;
          },
          placed: () => {
            const c = addMedia(track('video'), 'blue', { out: 2 });
            c.transform.x = 0.25;
            c.transform.scale = 0.5;
            return 1;
          },
        };
        const out = {};
        for (const [name, points] of cases) {
          window.__rig.fresh();
          const t = setups[name]();
          await settle(t);
          out[name] = {};
          for (const [x, y] of points) out[name][`${x},${y}`] = px(x, y);
        }
        return out;
      },
      pictureCases.map(([, name, probes]) => [name, probes.map(([x, y]) => [x, y])]),
    );
    for (const [what, name, probes] of pictureCases) {
      for (const [x, y, want] of probes) near(got[name][`${x},${y}`], want, 32, `${what} at ${x},${y}:`);
    }
  });

  test('overlay effects cover the whole frame whatever the clip', async () => {
    const r = await inPage(async () => {
      const { px, track, addMedia, settle } = window.__rig;
      window.__rig.fresh();
      addMedia(track('video'), 'red', { out: 2 });
      const small = addMedia(track('overlay'), 'blue', { out: 2 });
      small.transform.scale = 0.2;
      small.effect = { id: 'vignette', amount: 1 };
      await settle(1);
      const out = { corner: px(5, 5), centre: px(960, 540) };
      small.effect = { id: 'scanlines', amount: 1 };
      await settle(1);
      out.dark = px(300, 6);
      out.light = px(300, 8);
      return out;
    });
    assert.ok(r.corner[0] < 200, `vignette darkens the frame's corner: ${r.corner}`);
    near(r.centre, [0, 0, 255], 20, 'the clip itself');
    assert.ok(r.dark[0] < r.light[0] - 60, `scan lines every 6 px: ${r.dark} vs ${r.light}`);
  });

  test('a text clip paints inside its measured box and not after its end', async () => {
    const r = await inPage(async () => {
      const { engine, M, track, settle, brightBox } = window.__rig;
      window.__rig.fresh();
      const clip = M.createClip('text', { start: 0, duration: 2 });
      Object.assign(clip.text, {
        content: 'Hello monitor\nsecond line',
        size: 110,
        shadow: 0,
        animation: 'none',
        color: '#ffffff',
      });
      track('text') || window.__rig.store.state.project.tracks.unshift(M.createTrack('text', 'Text'));
      track('text').clips.push(clip);
      await settle(1);
      const box = engine.measureClipBox(clip);
      const drawn = brightBox(200);
      await settle(2);
      const after = brightBox(200);
      return { box, drawn, after };
    });
    const { box, drawn, after } = r;
    assert.ok(drawn.count > 500, `text drawn (${drawn.count} pixels)`);
    const left = 960 - box.width / 2;
    const top = 540 - box.height / 2;
    const slack = 3;
    assert.ok(
      drawn.x0 >= left - slack && drawn.x1 <= left + box.width + slack,
      `x ${drawn.x0}..${drawn.x1} in ${left}..${left + box.width}`,
    );
    assert.ok(
      drawn.y0 >= top - slack && drawn.y1 <= top + box.height + slack,
      `y ${drawn.y0}..${drawn.y1} in ${top}..${top + box.height}`,
    );
    // the box is not much larger than the text
    assert.ok(drawn.x1 - drawn.x0 > box.width * 0.8, 'box fits the widest line');
    assert.equal(after.count, 0);
  });

  test('a text box keeps equal margins for every alignment and follows the clip opacity', async () => {
    const r = await inPage(async () => {
      const { engine, M, settle, brightBox, px } = window.__rig;
      const out = {};
      for (const align of ['left', 'center', 'right']) {
        const p = window.__rig.fresh();
        const clip = M.createClip('text', { start: 0, duration: 2 });
        Object.assign(clip.text, {
          content: 'Margins\nwide line here',
          align,
          size: 100,
          shadow: 0,
          animation: 'none',
          background: 'box',
          bgColor: '#0000ff',
          bgOpacity: 1,
          color: '#ffffff',
        });
        p.tracks.unshift(M.createTrack('text', 'Text'));
        p.tracks[0].clips.push(clip);
        await settle(1);
        // the box: blue pixels on row through its middle
        const row = engine.ctx.getImageData(0, 540, 1920, 1).data;
        let b0 = -1,
          b1 = -1;
        for (let x = 0; x < 1920; x += 1)
          if (row[x * 4 + 2] > 200 && row[x * 4] < 60) {
            if (b0 < 0) b0 = x;
            b1 = x;
          }
        const text = brightBox(200);
        out[align] = { left: text.x0 - b0, right: b1 - text.x1 };
        if (align === 'center') {
          clip.transform.opacity = 0.5;
          await settle(1);
          out.halfBox = px(b0 + 4, 540);
        }
      }
      return out;
    });
    for (const align of ['left', 'center', 'right']) {
      const { left, right } = r[align];
      assert.ok(left > 30 && Math.abs(left - right) <= 10, `${align}: margins ${left} and ${right}`);
    }
    near(
      r.halfBox,
      BACKDROP.map((v, i) => v * 0.5 + [0, 0, 255][i] * 0.5),
      4,
      'box at half opacity',
    );
  });

  test('the blurred backdrop is the topmost active video picture', async () => {
    const r = await inPage(async () => {
      const { px, track, addMedia, settle } = window.__rig;
      const p = window.__rig.fresh();
      p.background = { type: 'blur', color: '#07080b', blur: 20 };
      const big = addMedia(track('video'), 'red', { out: 2 });
      big.transform.scale = 0.5;
      const small = addMedia(track('overlay'), 'blue', { out: 2 });
      small.transform.scale = 0.2;
      const out = {};
      await settle(0.5);
      out.blurred = px(30, 30);
      out.centre = px(960, 540);
      out.red = px(960 - 400, 540);
      track('overlay').hidden = true; // now the red clip is the source
      await settle(0.5);
      out.fromRed = px(30, 30);
      p.background.type = 'color';
      await settle(0.5);
      out.plain = px(30, 30);
      track('video').clips.length = 0;
      p.background.type = 'blur';
      await settle(0.5);
      out.none = px(30, 30);
      return out;
    });
    near(r.blurred, [0, 0, 140], 12, 'blue through brightness(0.55)');
    near(r.centre, [0, 0, 255], 20, 'the overlay clip itself');
    near(r.red, [255, 0, 0], 30, 'the video clip itself');
    near(r.fromRed, [140, 0, 0], 14, 'hidden tracks are no source');
    near(r.plain, BACKDROP, 1, 'colour backdrop');
    near(r.none, BACKDROP, 1, 'no active video: colour only');
  });

  test('the master mix hears a playing clip, and silence for a muted track or master volume 0', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, play, level, analyser, store } = window.__rig;
      window.__rig.fresh();
      const clip = addMedia(track('audio'), 'tone', { out: 6 });
      analyser();
      engine.setMasterVolume(1);
      const out = {};
      let { t, loudest } = await window.__rig.playUntilHeard(0);
      out.playing = loudest;
      const entry = engine.pools.get(clip.id);
      out.elementVolume = entry.el.volume;
      out.hasGain = !!entry.gain;
      track('audio').muted = true;
      t = await play(t, 300);
      await window.__rig.audioAfter();
      out.muted = level();
      track('audio').muted = false;
      engine.setMasterVolume(0);
      t = await play(t, 300);
      await window.__rig.audioAfter();
      out.master0 = level();
      engine.setMasterVolume(1);
      track('audio').hidden = true; // hidden tracks are still heard
      ({ t, loudest } = await window.__rig.playUntilHeard(t));
      out.hidden = loudest;
      engine.pauseAll();
      store.setPlaying(false);
      return out;
    });
    assert.equal(r.hasGain, true, 'routed through the audio graph');
    assert.equal(r.elementVolume, 1, 'the element feeds the graph at full level');
    assert.ok(r.playing > 0.05, `a playing clip is heard (${r.playing})`);
    assert.ok(r.muted < 0.001, `muted track is silent (${r.muted})`);
    assert.ok(r.master0 < 0.001, `master 0 is silent (${r.master0})`);
    assert.ok(r.hidden > 0.05, `hidden track is heard (${r.hidden})`);
  });

  test('two clips of one file play from two elements at their own times; rates are clamped', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, settle } = window.__rig;
      window.__rig.fresh();
      const a = addMedia(track('video'), 'redgreen', { start: 0, in: 0.2, out: 2 });
      const b = addMedia(track('overlay'), 'redgreen', { start: 0, in: 1.2, out: 2 });
      a.speed = 20;
      b.speed = 0.05;
      await settle(0.01);
      const ea = engine.pools.get(a.id).el;
      const eb = engine.pools.get(b.id).el;
      return { same: ea === eb, times: [ea.currentTime, eb.currentTime], rates: [ea.playbackRate, eb.playbackRate] };
    });
    assert.equal(r.same, false);
    assert.ok(Math.abs(r.times[0] - 0.4) < 0.02 && Math.abs(r.times[1] - 1.2005) < 0.02, `times ${r.times}`);
    assert.deepEqual(r.rates, [16, 0.0625]);
  });

  test('a clip stretched past its media holds the last frame in silence and never restarts', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, play, level, px } = window.__rig;
      window.__rig.fresh();
      const clip = addMedia(track('video'), 'redgreen', { out: 5 });
      const times = [];
      let el = null;
      await play(1.6, 1700, (t) => {
        el = engine.pools.get(clip.id).el;
        if (t > 2.1) times.push(el.currentTime);
      });
      await window.__rig.audioAfter();
      const out = {
        pixel: px(400, 300),
        paused: el.paused,
        late: times,
        gain: engine.pools.get(clip.id).gain.gain.value,
        level: level(),
      };
      engine.pauseAll();
      return out;
    });
    near(r.pixel, [0, 255, 0], 30, 'last frame');
    assert.ok(r.late.length >= 3, 'played past the media');
    assert.ok(
      r.late.every((t) => t > 1.9),
      `element held at its end: ${r.late.map((t) => t.toFixed(2))}`,
    );
    assert.equal(r.paused, true);
    assert.equal(r.gain, 0);
    assert.ok(r.level < 0.001, `silent past the media (${r.level})`);
  });

  test("while paused the shown frame is the playhead's frame", async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, settle, px } = window.__rig;
      window.__rig.fresh();
      const clip = addMedia(track('video'), 'redgreen', { out: 2 });
      await settle(0.9);
      const el = engine.pools.get(clip.id).el;
      const first = el.currentTime;
      await settle(1.1); // 0.2 s away: still sought
      return { first, second: el.currentTime, pixel: px(400, 300) };
    });
    assert.ok(Math.abs(r.first - 0.9) < 0.02, `at 0.9: ${r.first}`);
    assert.ok(Math.abs(r.second - 1.1) < 0.02, `at 1.1: ${r.second}`);
    near(r.pixel, [0, 255, 0], 30, 'green from 1 s');
  });

  test('elements of clips that leave the project stop at the next sync', async () => {
    const r = await inPage(async () => {
      const { engine, store, M, track, addMedia, play, level } = window.__rig;
      window.__rig.fresh();
      const clip = addMedia(track('audio'), 'tone', { out: 6 });
      const other = addMedia(track('video'), 'red', { out: 2 }); // silent
      let { t, loudest: before } = await window.__rig.playUntilHeard(0);
      const el = engine.pools.get(clip.id).el;
      store.mutate('delete', (p) => M.deleteClip(p, clip.id));
      engine.tick(t, true);
      const released = { paused: el.paused, src: el.getAttribute('src'), pooled: engine.pools.has(clip.id) };
      t = await play(t, 300);
      await window.__rig.audioAfter();
      const after = level();
      // undo brings the clip back: it is heard again
      store.undo();
      const { loudest: undone } = await window.__rig.playUntilHeard(t);
      engine.pauseAll();
      return { before, released, after, undone, otherKept: engine.pools.has(other.id) };
    });
    assert.ok(r.before > 0.05, `heard before (${r.before})`);
    assert.deepEqual(r.released, { paused: true, src: null, pooled: false });
    assert.ok(r.after < 0.001, `silent after the delete (${r.after})`);
    assert.ok(r.undone > 0.05, `heard after undo (${r.undone})`);
    assert.equal(r.otherKept, true);
  });

  test('measured boxes of media clips follow the crop and the frame', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, settle } = window.__rig;
      const p = window.__rig.fresh();
      const clip = addMedia(track('video'), 'red', { out: 2 });
      const audio = addMedia(track('audio'), 'tone', { out: 2 });
      await settle(0.5);
      clip.crop = { top: 0, right: 0.1, bottom: 0, left: 0.1 };
      const cropped = engine.measureClipBox(clip);
      clip.crop = { top: 0, right: 0, bottom: 0, left: 0 };
      p.width = 1080;
      p.height = 1920;
      const tall = engine.measureClipBox(clip);
      const sound = engine.measureClipBox(audio);
      return { cropped, tall, sound };
    });
    assert.deepEqual(r.cropped, { width: 1536, height: 1080 });
    assert.deepEqual(r.tall, { width: 1080, height: 607.5 });
    assert.deepEqual(r.sound, { width: 1080, height: 607.5 }, 'audio measures as 16:9');
  });

  test('a pass through many clips reuses a bounded set of elements, and late clips still play', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, settle, px } = window.__rig;
      window.__rig.fresh();
      // 30 clips 10 s apart, sound and picture in turn: the playhead's reach
      // never holds more than a few of them at once.
      const clips = [];
      for (let i = 0; i < 30; i += 1) {
        const sound = i % 2 === 0;
        clips.push(
          addMedia(track(sound ? 'audio' : 'video'), sound ? 'tone' : 'redgreen', {
            start: i * 10,
            out: sound ? 6 : 2,
          }),
        );
      }
      // Every media element made during the pass, seen where it is made.
      const made = [];
      const create = document.createElement;
      document.createElement = function (tag, ...rest) {
        const el = create.call(this, tag, ...rest);
        if (/^(video|audio)$/i.test(tag)) made.push(el);
        return el;
      };
      const countBefore = engine.mediaElementsMade;
      try {
        // As the transport does: parked before each clip, then a few frames of play.
        for (const clip of clips) {
          engine.tick(clip.start - 0.5, false);
          for (let k = 0; k < 4; k += 1) engine.tick(clip.start + 0.1 + k * 0.05, true);
        }
        engine.pauseAll();
      } finally {
        document.createElement = create;
      }
      const counted = engine.mediaElementsMade - countBefore;
      // A late sound clip is heard and a late picture clip shows its frames,
      // both through elements that served earlier clips.
      const { loudest } = await window.__rig.playUntilHeard(clips[28].start);
      engine.pauseAll();
      await settle(clips[29].start + 0.5);
      const red = px(960, 540);
      await settle(clips[29].start + 1.5);
      const green = px(960, 540);
      return { made: made.length, counted, pooled: engine.pools.size, loudest, red, green };
    });
    assert.ok(r.made <= 4, `media elements made during the pass: ${r.made}`);
    assert.equal(r.counted, r.made, 'the engine counts the elements it makes');
    assert.ok(r.pooled <= 2, `pool after the pass: ${r.pooled}`);
    assert.ok(r.loudest > 0.05, `late sound clip heard (${r.loudest})`);
    near(r.red, [255, 0, 0], 30, 'late picture clip before 1 s');
    near(r.green, [0, 255, 0], 30, 'late picture clip after 1 s');
  });

  test('invalidate pauses and releases every element', async () => {
    const r = await inPage(async () => {
      const { engine, track, addMedia, level } = window.__rig;
      window.__rig.fresh();
      addMedia(track('audio'), 'tone', { out: 6 });
      addMedia(track('video'), 'redgreen', { out: 2 });
      const { loudest: before } = await window.__rig.playUntilHeard(0);
      const els = [...engine.pools.values()].map((e) => e.el);
      engine.invalidate();
      await window.__rig.audioAfter();
      return {
        before,
        after: level(),
        pool: engine.pools.size,
        released: els.map((el) => [el.paused, el.getAttribute('src')]),
      };
    });
    assert.ok(r.before > 0.05, `heard before (${r.before})`);
    assert.ok(r.after < 0.001, `silent after (${r.after})`);
    assert.equal(r.pool, 0);
    assert.deepEqual(r.released, [
      [true, null],
      [true, null],
    ]);
  });

  test('missing or unready media never stop a frame, and the context is left clean', async () => {
    const r = await inPage(async () => {
      const { engine, M, track, px } = window.__rig;
      const p = window.__rig.fresh();
      // no media record: the placeholder
      const ghost = M.createClip('video', { name: 'ghost', mediaKey: 'feedfeedfeedfeed', out: 3 });
      ghost.transform.scale = 0.5;
      track('video').clips.push(ghost);
      // a record whose file is not there: nothing for the picture
      p.media.push({
        key: 'bad',
        name: 'gone.webm',
        kind: 'video',
        ext: 'webm',
        path: '/nowhere/gone.webm',
        duration: 3,
        width: 320,
        height: 180,
        bytes: 1,
      });
      const gone = M.createClip('video', { name: 'gone', mediaKey: 'bad', out: 3 });
      gone.effect = { id: 'glow', amount: 0.5 };
      track('overlay').clips.push(gone);
      p.media.push({
        key: 'badimg',
        name: 'gone.png',
        kind: 'image',
        ext: 'png',
        path: '/nowhere/gone.png',
        duration: 5,
        width: 64,
        height: 64,
        bytes: 1,
      });
      const img = M.createClip('video', { name: 'img', mediaKey: 'badimg', out: 3 });
      img.effect = { id: 'pixelate', amount: 0.5 };
      track('overlay').clips.push(img);
      const text = M.createClip('text', { start: 0, duration: 3 });
      Object.assign(text.text, { content: 'still here', shadow: 0, animation: 'none' });
      p.tracks.unshift(M.createTrack('text', 'Text'));
      p.tracks[0].clips.push(text);
      for (let i = 0; i < 5; i += 1) {
        engine.tick(1, false);
        await new Promise((res) => setTimeout(res, 50));
      }
      engine.draw(1);
      const ctx = engine.ctx;
      const m = ctx.getTransform();
      return {
        placeholder: px(960 - 400, 540),
        outside: px(100, 100),
        text: window.__rig.brightBox(200).count,
        state: [m.a, m.b, m.c, m.d, m.e, m.f, ctx.globalAlpha, ctx.filter, ctx.globalCompositeOperation],
      };
    });
    const ph = BACKDROP.map((v, i) => v * 0.88 + [255, 92, 57][i] * 0.12);
    near(r.placeholder, ph, 3, 'placeholder');
    near(r.outside, BACKDROP, 2, 'outside the placeholder');
    assert.ok(r.text > 200, 'the text above still paints');
    assert.deepEqual(r.state, [1, 0, 0, 1, 0, 0, 1, 'none', 'source-over']);
  });
  test('a painting step that throws is reported, and the rest of the frame still paints', async () => {
    const r = await inPage(() => {
      const { M, E, store, track } = window.__rig;
      const p = window.__rig.fresh();
      const errors = [];
      const engine = E.createEngine({
        canvas: document.createElement('canvas'),
        store,
        onError: (err) => errors.push(err.message),
      });
      // beneath: a text clip whose words cannot be read
      const broken = M.createClip('text', { start: 0, duration: 3 });
      broken.text.animation = 'none';
      Object.defineProperty(broken.text, 'content', {
        get() {
          throw new Error('unreadable words');
        },
      });
      track('video').clips.push(broken);
      // above it: an ordinary one
      const text = M.createClip('text', { start: 0, duration: 3 });
      Object.assign(text.text, { content: 'still here', shadow: 0, animation: 'none' });
      p.tracks.unshift(M.createTrack('text', 'Text'));
      p.tracks[0].clips.push(text);
      engine.draw(1, { guides: false });
      engine.draw(1, { guides: false });
      const { width, height } = engine.ctx.canvas;
      const d = engine.ctx.getImageData(0, 0, width, height).data;
      let bright = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200) bright += 1;
      const ctx = engine.ctx;
      const m = ctx.getTransform();
      return {
        errors,
        bright,
        state: [m.a, m.b, m.c, m.d, m.e, m.f, ctx.globalAlpha, ctx.filter, ctx.globalCompositeOperation],
      };
    });
    assert.deepEqual(r.errors, ['unreadable words', 'unreadable words']);
    assert.ok(r.bright > 200, 'the text above still paints');
    assert.deepEqual(r.state, [1, 0, 0, 1, 0, 0, 1, 'none', 'source-over']);
  });
});
