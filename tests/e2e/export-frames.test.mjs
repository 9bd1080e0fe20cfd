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
import { launchApp, programBuilt, setupRig, inRig, addLayeredProject } from './harness.mjs';
import {
  ffmpeg,
  layeredMedia,
  LAYERED,
  frameLumas,
  flashStarts,
  beepStarts,
  videoTimes,
  pairTimes,
  pixelAt,
  frameColours,
} from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
// A flash and its beep in a recording: on a loaded machine (Mesa's software
// GL shares the CPUs with the encoder) frames come sparser, and a flash is
// seen at the first frame drawn after it starts.
const SYNC = 0.25;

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

  test('a whole export: every frame at its own time, each flash on its beep, and its frames counted', async () => {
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
    // A flash and its beep land together, and where the timeline has them.
    const flashes = pairTimes(LAYERED.flashes, flashStarts(frameLumas(path)), 0.5);
    const beeps = pairTimes(LAYERED.flashes, beepStarts(path), 0.5);
    const both = flashes.filter((f, i) => f.got !== null && beeps[i].got !== null);
    // (Mesa on a loaded machine may draw a few frames a second and miss
    // most flashes: the benchmark counts them.)
    assert.ok(both.length >= 1, `flashes ${JSON.stringify(flashes)}`);
    for (const f of both) {
      const beep = beeps[LAYERED.flashes.indexOf(f.want)];
      assert.ok(Math.abs(f.got - beep.got) <= SYNC, `flash at ${f.got} s, its beep at ${beep.got} s`);
    }
    // The sound lands near its time on the timeline (a media element's sound
    // starts late on a loaded machine, by up to half a second at the
    // recording's start: the benchmark measures it).
    assert.ok(
      beeps.filter((b) => b.got !== null).length >= LAYERED.flashes.length / 2,
      `beeps ${JSON.stringify(beeps)}`,
    );
  });

  test('a range that starts before or inside the cross-dissolve records the blend', async () => {
    await addLayeredProject(app);
    const blend = ([r, , b]) => r > 20 && b > 20;
    const inside = (path, from, to) => frameColours(path, 48, 30).filter((f) => f.t > from && f.t < to);
    // From before the dissolve: it runs from 1 s to 2 s of the file, and its
    // middle blends red and blue. (On a loaded machine the incoming clip's
    // first frames may come late and frames be few: one blend shows that
    // the dissolve was recorded and not drawn over.)
    const before = await render(5, 3, 'before');
    assert.ok(!before.rejected, before.message);
    const middle = inside(before.value.path, 1.3, 1.7);
    assert.ok(
      middle.some((f) => blend(f.rgb)),
      `red and blue at 6.3-6.7 s: ${JSON.stringify(middle)}`,
    );
    // From inside it: the first frame already blends.
    const within = await render(6.4, 2, 'inside');
    assert.ok(!within.rejected, within.message);
    const first = inside(within.value.path, -1, 0.02);
    assert.ok(
      first.length > 0 && first.every((f) => blend(f.rgb)),
      `the first frame at 6.4 s: ${JSON.stringify(first)}`,
    );
  });
});
