// The frames of an export and of a still, in the running program on either
// path: a layered project (flashes with beeps, a cross-dissolve, a sped muted
// clip, a keyed image, a boxed title, a music bed) recorded whole and in
// ranges, read back with ffprobe and ffmpeg; stills and paused frames at
// exact frame boundaries.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt, setupRig, inRig, addLayeredProject, judgeRender } from './harness.mjs';
import { ffmpeg, layeredMedia, LAYERED, beepStarts, videoTimes, pairTimes, pixelAt, frameColours } from './media.mjs';
import { DRIFT_START } from '../../ui/js/engine.js';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
// Each beep is heard where the timeline has it: within 50 ms inside a clip;
// the beep just after the hard cut at 12 s was heard up to 55 ms early here.
const BEEP_OFF = 0.075;

describe('the frames of exports and stills', { skip }, () => {
  let app;
  let dir;

  const render = (startAt, duration, name) =>
    inRig(
      app,
      (rig, startAt, duration, name) =>
        rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          fps: 30,
          startAt,
          duration,
          name,
        }),
      startAt,
      duration,
      name,
    );

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-frames-'));
    const files = layeredMedia(dir);
    // Each frame a flat grey of its own: frame n has luma 16 × (n mod 16) + 8.
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', "color=c=black:s=160x90:r=30:d=4,geq=lum='mod(N\\,16)*16+8':cb=128:cr=128",
      '-c:v', 'libvpx', '-crf', '4', '-b:v', '2M', '-g', '30', join(dir, 'counter.webm'));
    app = await launchApp({ protocolTimeoutMs: 240000 });
    await setupRig(app, { ...files, counter: join(dir, 'counter.webm') });
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a paused frame and a still at a time show the frame whose span holds it', async () => {
    const frames = [90, 30, 59, 60, 61, 100];
    const got = await inRig(
      app,
      async (rig, frames) => {
        rig.clear();
        rig.addClip('counter', { start: 0 });
        const ctx = rig.canvas.getContext('2d');
        const out = [];
        for (const n of frames) {
          const t = n / 30;
          await rig.engine.settle(t);
          rig.engine.draw(t, { guides: false });
          out.push(ctx.getImageData(320, 180, 1, 1).data[0]);
        }
        rig.store.seek(3);
        const still = await rig.X.renderStill({
          engine: rig.engine,
          canvas: rig.canvas,
          store: rig.store,
          name: 'boundary',
        });
        return { paused: out, still: still.path };
      },
      frames,
    );
    assert.ok(!got.rejected, got.message);
    // Video grey is limited range: luma 16-235 shows as 0-255.
    const level = (v) => Math.round(((v * 219) / 255 + 16 - 8) / 16);
    assert.deepEqual(
      got.value.paused.map(level),
      frames.map((n) => n % 16),
      `grey levels ${got.value.paused}`,
    );
    const [grey] = pixelAt(got.value.still, 0, 320, 180);
    assert.equal(level(grey), 90 % 16, `the still at 3.0 s: grey ${grey}`);
  });

  test('a video stuck in a seek is loaded again and shows the frame it was sent to', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      const clip = rig.addClip('counter', { start: 0 });
      const { engine } = rig;
      await engine.settle(1);
      const el = engine.pools.get(clip.id).el;
      // The state a loaded machine left an element in: seeking for good at
      // readyState 1, whatever is asked of it, until its file is loaded again.
      Object.defineProperty(el, 'seeking', { configurable: true, get: () => true });
      Object.defineProperty(el, 'readyState', { configurable: true, get: () => 1 });
      let loads = 0;
      el.addEventListener('emptied', () => {
        loads += 1;
        delete el.seeking;
        delete el.readyState;
      });
      const from = performance.now();
      // The monitor's paused ticks at 2.0 s, until the frame there is shown.
      for (;;) {
        engine.tick(2, false);
        await new Promise((r) => requestAnimationFrame(r));
        if (loads && !el.seeking && el.readyState >= 2 && Math.abs(el.currentTime - 2) < 1 / 30) break;
        if (performance.now() - from > 30000) break;
      }
      const waited = performance.now() - from;
      const shown = await engine.settle(2);
      engine.draw(2, { guides: false });
      const grey = rig.canvas.getContext('2d').getImageData(320, 180, 1, 1).data[0];
      return { loads, waited, shown, grey, time: el.currentTime, ready: el.readyState };
    });
    assert.ok(!got.rejected, got.message);
    const { loads, shown, grey } = got.value;
    const what = JSON.stringify(got.value);
    assert.equal(loads, 1, `loaded again once: ${what}`);
    assert.ok(shown, `then settles: ${what}`);
    const level = Math.round(((grey * 219) / 255 + 16 - 8) / 16);
    assert.equal(level, 60 % 16, `the frame of 2.0 s: ${what}`);
  });

  test('on a software GL the monitor canvas and the decoded frames stay in memory', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      rig.addClip('red', { start: 0 });
      await rig.engine.settle(1);
      const el = rig.engine.elementFor(rig.track('video').clips[0], 1);
      const frame = new VideoFrame(el);
      const format = frame.format;
      frame.close();
      return {
        renderer: rig.engine.renderer,
        inMemory: rig.engine.ctx.getContextAttributes().willReadFrequently,
        format,
      };
    });
    assert.ok(!got.rejected, got.message);
    const { renderer, inMemory, format } = got.value;
    if (app.platform === 'xcb') assert.match(renderer, /llvmpipe/, 'Mesa draws on the GL path');
    else assert.equal(renderer, null, 'offscreen has no WebGL');
    // A GL canvas on a software GL read every captured frame back from GL;
    // a decoded frame in a GPU buffer (NV12) was read back for every draw.
    assert.equal(inMemory, app.platform === 'xcb');
    assert.equal(format, 'I420');
  });

  test('playing the project: each clip is positioned before the playhead reaches it, decodes there, plays ahead of it where its media allows, and no playing element is sought', async () => {
    await addLayeredProject(app);
    const got = await inRig(app, async (rig) => {
      const { engine, store } = rig;
      const clips = store.state.project.tracks.flatMap((t) =>
        t.clips.filter((c) => c.kind === 'video' && c.mediaKey !== rig.media.badge.key),
      );
      const arrivals = {};
      const seeks = [];
      const watched = new WeakSet();
      // Each element's position when the tick that may seek it began.
      const before = new Map();
      // Elements pass from clip to clip: a seek is put down to the clip the
      // element serves when it happens.
      const owner = (el) => ([...engine.pools].find(([, e]) => e.el === el) || ['released'])[0];
      const watch = () => {
        for (const entry of engine.pools.values()) {
          const el = entry.el;
          if (watched.has(el) || el.tagName !== 'VIDEO') continue;
          watched.add(el);
          el.addEventListener('seeking', () => {
            if (el.paused) return;
            seeks.push({ id: owner(el), at: now, from: before.get(el), to: el.currentTime });
          });
        }
      };
      // Whether an element waiting for its clip comes to hold a decoded frame
      // at (or, once its clip has started, past) its in point: seen at its
      // 'seeked', 'loadeddata' and 'canplay' events. A seek lost to a load
      // starting over is asked again, so an early frame at 0 does not count.
      // How early the frame comes is the machine's speed (the benchmark's
      // figure); that it comes there is the engine's.
      const decoded = {};
      const waitDecoded = (clip, el) => {
        if (decoded[clip.id]) return;
        decoded[clip.id] = new Promise((resolve) => {
          const events = ['seeked', 'loadeddata', 'canplay', 'timeupdate'];
          let poll = null;
          const look = () => {
            if (el.seeking || el.readyState < 2 || el.currentTime < clip.in - 1 / 30) return false;
            resolve({ time: el.currentTime, ready: el.readyState });
            for (const type of events) el.removeEventListener(type, look);
            clearInterval(poll);
            return true;
          };
          if (look()) return;
          for (const type of events) el.addEventListener(type, look);
          // A state an event may not announce (readyState rising without
          // 'canplay') is seen on the next look.
          poll = setInterval(look, 100);
        });
      };
      // Playback starts as the monitor's does: from a paused picture.
      engine.invalidate();
      await engine.settle(0);
      const t0 = performance.now();
      let now = 0;
      await new Promise((resolve) => {
        const step = () => {
          now = (performance.now() - t0) / 1000;
          if (now >= 13) return resolve();
          // The state of each clip's element at the last tick before the
          // clip starts (its element starts a moment ahead of the clip).
          for (const clip of clips) {
            if (clip.start === 0 || now >= clip.start - 0.025) continue;
            const el = engine.pools.get(clip.id)?.el;
            if (el) waitDecoded(clip, el);
            arrivals[clip.id] = el
              ? { id: clip.id, start: clip.start, in: clip.in, at: now, time: el.currentTime, paused: el.paused }
              : { id: clip.id, start: clip.start, at: now, missing: true };
          }
          for (const entry of engine.pools.values()) before.set(entry.el, entry.el.currentTime);
          engine.tick(now, true);
          watch();
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      engine.pauseAll();
      // Only a broken engine leaves an element without its frame this long.
      const firstFrames = {};
      for (const [id, frame] of Object.entries(decoded)) {
        const el = engine.pools.get(id)?.el;
        const stuck = () => ({
          stuck: el
            ? { ready: el.readyState, seeking: el.seeking, time: el.currentTime, network: el.networkState }
            : 'released',
        });
        firstFrames[id] = await Promise.race([frame, new Promise((r) => setTimeout(() => r(stuck()), 30000))]);
      }
      return { arrivals: Object.values(arrivals), seeks, firstFrames };
    });
    assert.ok(!got.rejected, got.message);
    const { arrivals, seeks, firstFrames } = got.value;
    assert.equal(arrivals.length, 3, JSON.stringify(arrivals));
    for (const a of arrivals) {
      const what = JSON.stringify({ ...a, first: firstFrames[a.id] });
      assert.ok(!a.missing, `its element is made before its start: ${what}`);
      // A clip with a second of media before its in point plays it,
      // silent, before its start; one from the head of its media waits at
      // its in point.
      const ahead = Math.min(a.in, 1);
      const place = a.in - Math.min(ahead, a.start - a.at);
      // A waiting element is at its frame; a playing one as near its
      // place as the engine keeps any playing element before it corrects
      // its rate (DRIFT_START), and a frame: on a busy GL path one stood
      // 41 ms behind a tenth of a second before its clip.
      const near = ahead > 0 ? DRIFT_START + 1 / 30 : 1 / 30;
      assert.ok(Math.abs(a.time - place) < near, `at its place before its start: ${what}`);
      assert.equal(a.paused, !(ahead > 0), `plays ahead of its clip as far as its media allows: ${what}`);
      assert.ok(firstFrames[a.id] && !firstFrames[a.id].stuck, `decodes a frame from its in point on: ${what}`);
    }
    // An element more than 0.3 s out of step (a loaded machine cannot keep
    // it playing in time) is sought back; one in step never is.
    assert.deepEqual(
      seeks.filter((k) => !(Math.abs(k.to - k.from) > 0.29)),
      [],
      'a playing element in step is never sought',
    );
  });

  test('a whole export: every frame at its own time, each flash on its beep, and its frames counted', async (t) => {
    await addLayeredProject(app);
    const got = await render(0, LAYERED.duration, 'layered');
    assert.ok(!got.rejected, got.message);
    const { path, frames } = got.value;
    // Every frame decodes (frames come at their own times, not on a grid).
    const decoded = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'frame=pts_time', '-of', 'csv=p=0', path]);
    assert.equal(decoded.stderr.toString(), '', 'decodes without errors');
    const times = videoTimes(path);
    // The count the dialog reports is the file's, less the lead-in's
    // frames squeezed into its first milliseconds.
    assert.equal(frames.recorded + frames.leadIn, times.length);
    assert.ok(times.filter((t) => t < 0.03).length <= frames.leadIn + 1);
    assert.equal(frames.expected, LAYERED.duration * 30);
    assert.ok(times[0] < 0.1, `the picture starts with the range: ${times[0]}`);
    assert.ok(times[times.length - 1] < LAYERED.duration + 0.05, `and ends with it: ${times[times.length - 1]}`);
    // What the dialog would say of the file is true of it: its frames, and
    // each flash on its beep (a file that lost its flashes fails).
    const judged = judgeRender(got.value, { duration: LAYERED.duration, fps: 30, flashes: LAYERED.flashes });
    t.diagnostic(`flash − beep: ${JSON.stringify(judged.flashOffsets)}`);
    // Every beep is heard, where the timeline has it.
    const beeps = pairTimes(LAYERED.flashes, beepStarts(path), 0.5);
    for (const b of beeps) assert.ok(b.got !== null && Math.abs(b.off) <= BEEP_OFF, `beeps ${JSON.stringify(beeps)}`);
  });

  test('a range that starts before or inside the cross-dissolve records the blend', async () => {
    await addLayeredProject(app);
    const blend = ([r, , b]) => r > 20 && b > 20;
    const inside = (path, from, to) => frameColours(path, 48, 30).filter((f) => f.t > from && f.t < to);
    // From before the dissolve: it runs from 1 s to 2 s of the file. The
    // crossfade paints the outgoing red at 1 - e and the incoming blue over
    // it at e (e the smoothstep of the progress), so red shows as (1 - e)²
    // and blue as e: both stand over 20 from about 0.2 to 0.6 of the way.
    // Every frame from 0.3 to 0.5 (a tenth of a second of timing either
    // side) blends: neither clip drops out, nothing is drawn over it.
    const before = await render(5, 3, 'before');
    assert.ok(!before.rejected, before.message);
    judgeRender(before.value, { duration: 3, fps: 30 });
    const middle = inside(before.value.path, 1.3, 1.5);
    assert.ok(
      middle.length > 0 && middle.every((f) => blend(f.rgb)),
      `red and blue at 6.3-6.5 s: ${JSON.stringify(middle.filter((f) => !blend(f.rgb)))} of ${middle.length}`,
    );
    // From inside it: the first frame already blends.
    const within = await render(6.4, 2, 'inside');
    assert.ok(!within.rejected, within.message);
    judgeRender(within.value, { duration: 2, fps: 30 });
    const first = inside(within.value.path, -1, 0.02);
    assert.ok(
      first.length > 0 && first.every((f) => blend(f.rgb)),
      `the first frame at 6.4 s: ${JSON.stringify(first)}`,
    );
  });
});
