// Where an export puts its sound against the timeline: a time-coded clip
// with beeps at known times rendered to WebM and MP4 in a freshly started
// editor, then to MP4 while the web engine is held still twice (as a busy or
// swapping computer holds it). Each file's first beep must stand within a
// frame of its place, and every beep within the two frames the exporter
// lets its sound stray before it says so, or the exporter's message must
// say how far off its sound is, and the file must bear that out.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt, setupRig, inRig, waitFor, sleep, median, PATIENCE } from './harness.mjs';
import { timecodeClip, beepSpans, beepStarts, placedBeeps, pairTimes, bandPeaks } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
const FPS = 30;
const SECONDS = 10;
const BEEPS = Array.from({ length: SECONDS }, (_, i) => i + 0.5);
// What reading a beep back adds: its onset is found to a few milliseconds.
const MEASURE = 0.01;
// The MP4's sound is coded again (AAC), which moves it by up to 8 ms more.
const CODED = 0.01;
// How far the exporter lets the sound stand from its place before its
// message says so: the media's clocks, which the sound follows, may drift
// that far while the engine's rate brings them back.
const SOUND_FRAMES = 2;

// The ids of the processes started by `pid`, and theirs.
async function descendants(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while the list was read.
    }
  }
  const found = [];
  const walk = (id) => {
    for (const [child, parent] of parents) {
      if (parent === id) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

describe("where an export's sound stands", { skip }, () => {
  let app;
  let dir;
  // A whole beep's length as read back (its 90 ms and the filters' tails).
  let beepLength;
  // What the monitor engine reported failing (a clip's sync, a painting
  // step): the page goes on, so only its console tells.
  const engineFaults = [];
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-place-'));
    const clip = join(dir, 'blue.webm');
    timecodeClip(clip, { seconds: SECONDS, colour: 'blue', beeps: BEEPS, width: 640, height: 360 });
    beepLength = median(beepSpans(clip).map((b) => b.end - b.start));
    // Beeps in the second before the in point (1.5 s), which the clip's
    // element plays before the clip starts, and one at the in point and one
    // a second after it, which are the clip's.
    const trimmed = join(dir, 'trimmed.webm');
    timecodeClip(trimmed, { seconds: 4, colour: 'red', beeps: [0.6, 1.0, 1.3, 1.5, 2.5], width: 640, height: 360 });
    app = await launchApp();
    app.page.on('console', (message) => {
      if (message.text().startsWith('monitor engine:')) engineFaults.push(message.text());
    });
    await setupRig(app, { blue: join(dir, 'blue.webm'), trimmed });
    await inRig(app, (rig) => {
      rig.addClip('blue');
      rig.store.setFfmpeg({ found: true, path: '/usr/bin/ffmpeg', version: 'ffmpeg' });
    });
  });
  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  // Renders the whole clip; the page's status is kept in window.__placeStatus.
  const render = (format) =>
    inRig(
      app,
      async (rig, format) => {
        const result = await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          fps: 30,
          duration: 10,
          format,
          onStatus: (s) => {
            window.__placeStatus = s;
          },
        });
        return { result, said: rig.X.realTimeText(result.frames, 30) };
      },
      format,
    );

  // Each beep of the file (`heard`, beepSpans) against its place: by its
  // start, or, where a stall took the start with the sound the recorder
  // lost (the beep is short), by its end, which the stall left in place.
  function placed(heard) {
    const paired = pairTimes(
      BEEPS,
      heard.map((b) => b.start),
      0.8,
    );
    return paired.map(({ want, got }) => {
      const span = heard.find((b) => b.start === got);
      if (!span) return { off: null, cut: false };
      const cut = span.end - span.start < beepLength - 2 * MEASURE;
      return { off: cut ? span.end - (want + beepLength) : span.start - want, cut };
    });
  }

  // The message against the file: "ready" means the first beep within a
  // frame of its place (where the exporter puts the sound's start) and every
  // beep within SOUND_FRAMES frames (`slack` more for a file coded again); a
  // sound said to be off its place is off by no more than it says (and a
  // frame).
  // `stalls`: how many beeps the engine's stalls may move (the sound queued
  // before a stall plays after it, until the seek that follows lands);
  // every other beep stands in place whatever the message says.
  function judge({ result, said }, heard, slack = 0, stalls = 0) {
    const beeps = placed(heard);
    const figures = {
      said,
      frames: result.frames,
      offsets: beeps.map((b) => b.off),
      cut: beeps.flatMap((b, i) => (b.cut ? [i] : [])),
    };
    // A stall can take a beep with the sound the recorder lost; the first
    // and the last are there, and nearly all between.
    const found = beeps.filter((b) => b.off !== null);
    assert.ok(
      beeps[0].off !== null && beeps[beeps.length - 1].off !== null && found.length >= beeps.length - 2,
      `the beeps are in the file: ${JSON.stringify(figures)}`,
    );
    const worst = Math.max(...found.map((b) => Math.abs(b.off)));
    const off = /sound up to (\d+) ms off its place/.exec(said ?? '');
    assert.ok(Math.abs(beeps[0].off) <= 1 / FPS + MEASURE + slack, `the sound's start: ${JSON.stringify(figures)}`);
    const strays = found.filter((b) => Math.abs(b.off) > SOUND_FRAMES / FPS + MEASURE + slack);
    assert.ok(strays.length <= stalls, `the sound in place, first beep to last: ${JSON.stringify(figures)}`);
    if (off) {
      assert.ok(worst <= Number(off[1]) / 1000 + 1 / FPS + MEASURE, `the sound's figure: ${JSON.stringify(figures)}`);
    } else {
      assert.equal(strays.length, 0, `a sound off its place, not said: ${JSON.stringify(figures)}`);
    }
    return figures;
  }

  test('a fresh editor’s first export, and its second, hold their sound in place', async () => {
    for (const run of ['first', 'second']) {
      const got = await render('webm');
      assert.ok(!got.rejected, got.message);
      const figures = judge(got.value, placedBeeps(got.value.result.path, beepSpans));
      console.log(run, JSON.stringify(figures));
    }
  });

  test('an MP4 recorded through two stalls holds its sound in place, read sample after sample', async () => {
    const pending = render('mp4');
    // However long a loaded machine takes to start the recorder.
    await waitFor(
      () => app.page.evaluate(() => window.__placeStatus === 'Rendering…'),
      60000 * PATIENCE,
      'the recording to start',
    );
    const stall = async () => {
      const held = await descendants(app.process.pid);
      for (const pid of held) process.kill(pid, 'SIGSTOP');
      await sleep(400);
      for (const pid of held) process.kill(pid, 'SIGCONT');
    };
    await sleep(3000);
    await stall();
    await sleep(3000);
    await stall();
    const got = await pending;
    assert.ok(!got.rejected, got.message);
    assert.equal(got.value.result.format, 'mp4');
    const figures = judge(got.value, beepSpans(got.value.result.path), CODED, 2);
    console.log('stalled', JSON.stringify(figures));
  });

  test('a clip trimmed at its head plays ahead of its start unheard, and its sound starts on its place', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      rig.addClip('trimmed', { start: 2, in: 1.5, out: 3.5 });
      return rig.X.renderToFile({ store: rig.store, engine: rig.engine, canvas: rig.canvas, fps: 30, duration: 4 });
    });
    assert.ok(!got.rejected, got.message);
    // The track's first clip, before it starts: its element is placed and
    // started ahead of it like any other's (its sync failed on the clip
    // before it, which it has none of, and it started cold at its cut).
    assert.deepEqual(engineFaults, [], 'the engine kept every clip in step');
    const heard = beepStarts(got.value.path);
    // The element's sound before the clip starts stays out (heard, its
    // beeps would stand at 1.1, 1.5 and 1.8 s); the clip's own are in place.
    assert.equal(heard.length, 2, `only the clip's beeps: ${JSON.stringify(heard)}`);
    for (const [i, want] of [2, 3].entries()) {
      assert.ok(Math.abs(heard[i] - want) <= 1 / FPS + MEASURE, `beep on its place: ${JSON.stringify(heard)}`);
    }
  });

  // The export lays a clip's sound from its file at normal speed; what the
  // monitor would play must be what the file holds: the clip's fade, a
  // clip at double speed (its element's sound, its pitch kept), and nothing
  // of a muted track.
  test("a clip's fade, a clip at double speed and a muted track sound in the file as they play", async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      rig.addClip('blue', { start: 0, in: 0, out: 4, fadeIn: 2 });
      rig.addClip('trimmed', { start: 4, in: 0, out: 3, speed: 2 });
      // The overlay track, muted, holds a copy of the beeps from 6 s.
      const copy = rig.addClip('blue', { start: 6, in: 0, out: 2 });
      rig.track('video').clips = rig.track('video').clips.filter((c) => c !== copy);
      rig.track('overlay').clips.push(copy);
      rig.track('overlay').muted = true;
      return rig.X.renderToFile({ store: rig.store, engine: rig.engine, canvas: rig.canvas, fps: 30, duration: 8 });
    });
    assert.ok(!got.rejected, got.message);
    const around = (t, after = 0.15) => [t - 0.06, t + after];
    const [faded, rising, full, fast1, fast2, fast3, muted1, muted2] = bandPeaks(got.value.path, [
      around(0.5),
      around(1.5),
      around(2.5),
      // The trimmed clip's beeps at 0.6, 1.0 and 1.3 s, played twice as fast from 4 s.
      around(4.3, 0.1),
      around(4.5, 0.1),
      around(4.65, 0.1),
      around(6.5),
      around(7.5),
    ]);
    const levels = { faded, rising, full, fast: [fast1, fast2, fast3], muted: [muted1, muted2] };
    // The fade's gain over each 90-ms beep: 0.25 to 0.30, and 0.75 to 0.80.
    assert.ok(full > 0.5, `the beep after the fade: ${JSON.stringify(levels)}`);
    assert.ok(Math.abs(faded / full - 0.28) < 0.08, `a quarter into the fade: ${JSON.stringify(levels)}`);
    assert.ok(Math.abs(rising / full - 0.78) < 0.08, `three quarters into the fade: ${JSON.stringify(levels)}`);
    for (const peak of levels.fast)
      assert.ok(peak > 0.5 * full, `at double speed, at 1 kHz: ${JSON.stringify(levels)}`);
    for (const peak of levels.muted) assert.ok(peak < 0.05, `the muted track: ${JSON.stringify(levels)}`);
  });
});
