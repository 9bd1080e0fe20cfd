// The renderer in the running program: a coloured video with a tone recorded
// to WebM and MP4 through the host's export sink, checked with ffprobe and
// ffmpeg; cancel and failure leave nothing behind; the still's pixels.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt, setupRig, inRig, judgeRender, PATIENCE } from './harness.mjs';
import {
  ffmpeg,
  probe,
  contentEnd,
  countFrames,
  pixelAt,
  dominantFrequency,
  colourNear,
  firstBrightFrame,
  soundOnset,
  timecodeClip,
} from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
// How late a recording's sound is placed at most, measured here (see below).
const SOUND_LATE = 0.06;
const BLUE = [0, 0, 255];
// The blue clip's beeps (source seconds); it is time-coded.
const BEEPS = [0.5, 1.5, 2.5, 3.5, 4.5, 5.5];
// Judges a render of the blue clip from `startAt` for `duration` seconds.
const judge = (result, duration, startAt = 0) =>
  judgeRender(result, {
    duration,
    fps: 30,
    timecode: { fps: 30, offset: startAt },
    beeps: BEEPS.map((t) => t - startAt).filter((t) => t > 0.2 && t < duration - 0.15),
  });

describe('rendering to files', { skip }, () => {
  let app;
  let dir;
  let exportDir;
  const files = () => readdir(exportDir).catch(() => []);

  // Renders the timeline (one time-coded blue clip with beeps) with these options.
  const render = (options) =>
    inRig(
      app,
      async (rig, options) => {
        const statuses = [];
        const fractions = [];
        const result = await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          fps: rig.store.state.project.fps,
          onStatus: (s) => statuses.push(s),
          onProgress: (f) => fractions.push(f),
          ...options,
        });
        return { result, statuses, last: fractions[fractions.length - 1] };
      },
      options,
    );

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-export-'));
    timecodeClip(join(dir, 'blue.webm'), { seconds: 6, colour: 'blue', beeps: BEEPS, width: 640, height: 360 });
    // A flat blue clip with a tone for the still, whose every pixel is blue.
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=640x360:r=30:d=6', '-f', 'lavfi', '-i', 'sine=frequency=1000:duration=6',
      '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '300k', '-c:a', 'libvorbis', '-shortest',
      join(dir, 'flat.webm'));
    // Black and silent for a second, then white with a tone: where the cut
    // lands in an export shows both the lead-in and the sync of the tracks.
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=black:s=640x360:r=30:d=1', '-f', 'lavfi', '-i', 'color=c=white:s=640x360:r=30:d=2',
      '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono', '-f', 'lavfi', '-i', 'sine=frequency=1000:duration=2:sample_rate=48000',
      '-filter_complex', '[0:v][1:v]concat=n=2:v=1:a=0[v];[2:a]atrim=0:1[s];[s][3:a]concat=n=2:v=0:a=1[a]',
      '-map', '[v]', '-map', '[a]', '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libvorbis', join(dir, 'cut.webm'));
    app = await launchApp();
    exportDir = join(app.home, 'Velto Edit');
    await setupRig(app, { blue: join(dir, 'blue.webm'), flat: join(dir, 'flat.webm'), cut: join(dir, 'cut.webm') });
    await inRig(app, (rig) => {
      rig.addClip('blue');
    });
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a WebM of the picture and the sound, with its duration in the file', async () => {
    const got = await render({ duration: 2, name: 'first' });
    assert.ok(!got.rejected, got.message);
    const { result, statuses, last } = got.value;
    assert.equal(result.path, join(exportDir, 'first.webm'));
    assert.equal(result.format, 'webm');
    assert.equal(result.bytes, (await stat(result.path)).size);
    // A slow start adds the seconds it has been starting.
    assert.deepEqual(
      statuses.filter((s) => !/^Starting the recorder… \d+ s$/.test(s)),
      ['Priming decoder…', 'Starting the recorder…', 'Rendering…', 'Saving…'],
    );
    assert.equal(last, 1);
    assert.deepEqual(await files(), ['first.webm']);

    // The header carries the range's duration, which is the content's.
    const header = Number(probe(result.path).format.duration);
    assert.ok(header >= 2 && header < 2.2, `ffprobe reads the duration: ${header}`);
    assert.ok(
      Math.abs(contentEnd(result.path) - header) < 0.2,
      `content ${contentEnd(result.path)} vs header ${header}`,
    );
    // What the dialog would say of it is true of the file: its frames, and
    // its picture on its sound.
    judge(result, 2);
    const colour = pixelAt(result.path, 1, 320, 180);
    assert.ok(colourNear(colour, BLUE), `colour ${colour}`);
    assert.equal(Math.abs(dominantFrequency(result.path, 1.5) - 1000) <= 40, true, 'the tone is recorded');

    // The web view reads the duration too, without the far-seek fallback.
    const probed = await inRig(
      app,
      async (rig, path) => {
        const imported = await rig.P.importPath(path);
        const el = document.createElement('video');
        el.muted = true;
        el.src = rig.P.fileUrl(imported.path);
        await new Promise((resolve, reject) => {
          el.onloadedmetadata = resolve;
          el.onerror = () => reject(new Error('no metadata'));
        });
        const d = el.duration;
        el.removeAttribute('src');
        el.load();
        return d;
      },
      result.path,
    );
    assert.ok(Math.abs(probed.value - header) < 0.01, `element duration ${probed.value}`);
  });

  test('MP4 at the project frame rate, never over an earlier file', async () => {
    await inRig(app, (rig) => {
      rig.store.setFfmpeg({ found: true, path: '/usr/bin/ffmpeg', version: 'ffmpeg' });
    });
    const one = await render({ duration: 1.5, name: 'movie', format: 'mp4' });
    const two = await render({ duration: 1.5, name: 'movie', format: 'mp4' });
    assert.ok(!one.rejected && !two.rejected, one.message || two.message);
    const a = one.value.result;
    const b = two.value.result;
    assert.equal(a.format, 'mp4');
    assert.equal(a.path, join(exportDir, 'movie.mp4'));
    assert.equal(b.path, join(exportDir, 'movie 2.mp4'));
    assert.equal(a.bytes, (await stat(a.path)).size);
    assert.ok(!(await files()).some((f) => f.startsWith('movie') && f.endsWith('.webm')), 'the WebMs are removed');
    for (const r of [a, b]) {
      judge(r, 1.5);
      const v = probe(r.path).streams.find((s) => s.codec_type === 'video');
      assert.equal(v.r_frame_rate, '30/1');
      assert.equal(v.avg_frame_rate, '30/1');
      const frames = countFrames(r.path);
      const seconds = Number(probe(r.path).format.duration);
      // The MP4 lasts the range, a frame in each of its slots.
      assert.ok(frames === 45 && Math.abs(seconds - 1.5) < 0.01, `${frames} frames in ${seconds} s`);
      assert.ok(colourNear(pixelAt(r.path, 0.7, 320, 180), BLUE));
    }
  });

  test('MP4 without ffmpeg delivers the WebM with a note', async () => {
    await inRig(app, (rig) => {
      rig.store.setFfmpeg({ found: false, path: '', version: '' });
    });
    const got = await render({ duration: 0.5, name: 'nompeg', format: 'mp4' });
    const { result, statuses } = got.value;
    assert.equal(result.format, 'webm');
    assert.equal(result.note, 'ffmpeg missing');
    assert.equal(result.path, join(exportDir, 'nompeg.webm'));
    assert.equal(statuses[statuses.length - 1], 'Saved WebM (ffmpeg not found for MP4)');
    judge(result, 0.5);
  });

  test('a cancelled export leaves no file, no part file and paused media', async () => {
    const got = await inRig(app, async (rig) => {
      const t0 = performance.now();
      try {
        await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          duration: 10,
          name: 'cancelled',
          shouldCancel: () => performance.now() - t0 > 1200,
        });
        return 'finished';
      } catch (e) {
        const playing = [...rig.engine.pools.values()].filter((p) => p.el.paused === false).length;
        return { message: e.message, cancelled: e.cancelled, playing, seconds: (performance.now() - t0) / 1000 };
      }
    });
    assert.equal(got.value.message, 'export cancelled');
    assert.equal(got.value.cancelled, true);
    assert.equal(got.value.playing, 0);
    assert.ok(got.value.seconds < 6, 'stopped early');
    assert.ok(!(await files()).some((f) => f.startsWith('cancelled')), `${await files()}`);
  });

  test('a failing frame aborts the export; the shared audio stays live for the next one', async () => {
    const got = await inRig(app, async (rig) => {
      const draw = rig.engine.draw;
      let n = 0;
      rig.engine.draw = (...args) => {
        n += 1;
        if (n === 8) throw new Error('the frame broke');
        return draw(...args);
      };
      try {
        await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          duration: 3,
          name: 'broken',
        });
        return 'finished';
      } catch (e) {
        return { message: e.message, audio: rig.engine.exportDest.stream.getAudioTracks().map((t) => t.readyState) };
      } finally {
        rig.engine.draw = draw;
      }
    });
    assert.equal(got.value.message, 'the frame broke');
    assert.deepEqual(got.value.audio, ['live']);
    assert.ok(!(await files()).some((f) => f.startsWith('broken')));
    const next = await render({ duration: 1.5, name: 'after' });
    judge(next.value.result, 1.5);
    assert.ok(Math.abs(dominantFrequency(next.value.result.path, 1.2) - 1000) <= 40, 'the next export has sound');
  });

  test('a picture track that ends mid-recording fails the export with its reason and leaves no file', async (t) => {
    const got = await inRig(app, async (rig) => {
      // Only a page that hands frames to a track generator (a software GL's
      // canvas kept in memory, a large frame) can tell that its frames no
      // longer go anywhere.
      if (typeof rig.engine.renderer !== 'string' || !rig.engine.ctx.getContextAttributes().willReadFrequently) {
        return 'no generator';
      }
      const project = rig.store.state.project;
      const size = { width: project.width, height: project.height };
      Object.assign(project, { width: 1280, height: 720 });
      const Generator = window.MediaStreamTrackGenerator;
      const made = [];
      window.MediaStreamTrackGenerator = function (init) {
        const track = new Generator(init);
        made.push(track);
        return track;
      };
      const t0 = performance.now();
      const ender = setInterval(() => {
        if (performance.now() - t0 > 1500) for (const track of made) track.stop();
      }, 50);
      try {
        await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          duration: 4,
          name: 'ended',
        });
        return 'finished';
      } catch (e) {
        return { message: e.message, tracks: made.length };
      } finally {
        clearInterval(ender);
        window.MediaStreamTrackGenerator = Generator;
        Object.assign(project, size);
      }
    });
    if (got.value === 'no generator') return t.skip('the capture track records here');
    assert.notEqual(got.value, 'finished', 'the export went on without its picture');
    assert.equal(got.value.tracks, 1);
    assert.match(got.value.message, /^recording failed: .*closed/i);
    assert.ok(!(await files()).some((f) => f.startsWith('ended')), `${await files()}`);
  });

  test('rendering goes on without animation frames (a hidden or covered window)', async () => {
    const got = await inRig(app, async (rig) => {
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = () => 0;
      try {
        return await rig.X.renderToFile({
          store: rig.store,
          engine: rig.engine,
          canvas: rig.canvas,
          duration: 1.5,
          name: 'hidden',
        });
      } finally {
        window.requestAnimationFrame = raf;
      }
    });
    assert.ok(!got.rejected, got.message);
    judge(got.value, 1.5);
    assert.ok(colourNear(pixelAt(got.value.path, 1, 320, 180), BLUE));
  });

  test('a still PNG of the frame at the playhead', async () => {
    const got = await inRig(
      app,
      async (rig, patience) => {
        rig.clear();
        rig.addClip('flat');
        rig.store.seek(1);
        rig.store.setGuides(true);
        // Wait until the element shows its picture at the playhead, bounded
        // in time, not in turns: a loaded machine only decodes later.
        const deadline = performance.now() + 15000 * patience;
        for (let i = 0; performance.now() < deadline; i += 1) {
          rig.engine.sync(1, false);
          const ready = [...rig.engine.pools.values()].every((p) => p.el.readyState >= 2 && !p.el.seeking);
          if (ready && i > 2) break;
          await new Promise((r) => setTimeout(r, 30));
        }
        return rig.X.renderStill({ engine: rig.engine, canvas: rig.canvas, store: rig.store });
      },
      PATIENCE,
    );
    assert.ok(!got.rejected, got.message);
    assert.equal(got.value.path, join(exportDir, 'Velto Edit still.png'));
    assert.equal(got.value.bytes, (await stat(got.value.path)).size);
    const s = probe(got.value.path).streams[0];
    assert.deepEqual([s.width, s.height], [640, 360]);
    for (const [x, y] of [
      [320, 180],
      [4, 4],
      [636, 356],
      [64, 36],
    ]) {
      assert.ok(colourNear(pixelAt(got.value.path, 0, x, y), BLUE, 24), `pixel ${x},${y} (no guides)`);
    }
  });

  test('the range starts at once: no frozen lead-in, the picture in step with the sound', async () => {
    await inRig(app, (rig) => {
      rig.clear();
      rig.addClip('cut');
    });
    try {
      // The cut sits 1 s into the clip; ranges from 0 and from 0.4 s.
      for (const [startAt, cutAt] of [
        [0, 1],
        [0.4, 0.6],
      ]) {
        const got = await render({ startAt, duration: 2, name: `cut ${startAt}` });
        assert.ok(!got.rejected, got.message);
        const file = got.value.result.path;
        const header = Number(probe(file).format.duration);
        const picture = firstBrightFrame(file);
        const sound = soundOnset(file);
        const what = `from ${startAt}: header ${header}, cut in picture ${picture}, in sound ${sound}`;
        assert.ok(Math.abs(header - 2) < 0.2, what);
        assert.ok(Math.abs(contentEnd(file) - 2) < 0.25, `${what}, content ${contentEnd(file)}`);
        assert.ok(picture !== null && Math.abs(picture - cutAt) < 0.15, what);
        assert.ok(sound !== null && Math.abs(sound - cutAt) < 0.15, what);
        // the cut in the picture comes at the first frame drawn after it,
        // which in a full file is within a frame or two of its sound; the
        // sound itself is placed up to 56 ms late (a cut at 1 s heard at
        // 1.035 s and 1.046 s with its picture on time), so the picture may
        // lead it by that and a frame
        judgeRender(got.value.result, { duration: 2, fps: 30 });
        assert.ok(picture - sound > -(SOUND_LATE + 1 / 30 + 0.01) && picture - sound < 2 / 30 + 0.01, what);
      }
    } finally {
      await inRig(app, (rig) => {
        rig.clear();
        rig.addClip('blue');
      });
    }
  });
});
