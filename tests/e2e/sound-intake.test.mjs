// Sound through the running editor, and what intake says of files that are
// not what they seem: the monitor volume is the listener's and never reaches
// an export; a sequence of stills exports after sound has played; Ogg sound
// is rewrapped on import and heard; sound-only MP4 and WebM, animated GIFs,
// SVG and HEIC are each told truly. Every export is read back with ffmpeg.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtemp, readdir, rm, writeFile, chmod, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchEditor,
  answerDialog,
  dropFiles,
  waitToast,
  eventually,
  animationFrames,
  exportThroughDialog,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg, sox, probe, pixelAt, colourNear } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// The mean level (dB) of a file's sound over [from, from + length), from
// ffmpeg's volumedetect; -Infinity for a file without sound.
function meanVolume(file, from, length) {
  // prettier-ignore
  const run = spawnSync('ffmpeg', ['-hide_banner', '-ss', String(from), '-t', String(length), '-i', file,
    '-map', '0:a:0', '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
  const m = /mean_volume: (-?[\d.]+) dB/.exec(run.stderr);
  return m ? Number(m[1]) : -Infinity;
}

// Which of `tones` (Hz) is strongest in the sound over [from, from + length).
function strongestTone(file, from, length, tones, rate = 8000) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', String(from), '-t', String(length),
    '-i', file, '-ac', '1', '-ar', String(rate), '-f', 'f32le', 'pipe:1']);
  const s = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + Math.floor(raw.length / 4) * 4));
  const power = (f) => {
    const c = 2 * Math.cos((2 * Math.PI * f) / rate);
    let a = 0;
    let b = 0;
    for (const v of s) [a, b] = [v + c * a - b, a];
    return a * a + b * b - c * a * b;
  };
  return tones.reduce((best, f) => (power(f) > power(best) ? f : best));
}

// Every toast shown from now on, in order, kept after it leaves the screen.
function logToasts(page) {
  return page.evaluate(() => {
    window.__soundToasts = [];
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n.textContent) window.__soundToasts.push(n.textContent);
    }).observe(document.getElementById('toastStack'), { childList: true });
  });
}
const takeToasts = (page) => page.evaluate(() => window.__soundToasts.splice(0));

// Exports the whole sequence to WebM from the dialog, its file judged
// against what the dialog says of it; the final status and path.
async function exportWebm(page, name) {
  const got = await exportThroughDialog(page, { format: 'webm', name });
  await page.keyboard.press('Escape');
  assert.ok(got.path, `no file: ${got.status}`);
  return got;
}

const clearTimeline = (page) =>
  page.evaluate(() =>
    window.__velto.store.mutate('clear', (p) => {
      for (const t of p.tracks) t.clips = [];
    }),
  );

describe('sound in the editor', { skip }, () => {
  let app;
  let page;
  let dir;
  const file = (name) => join(dir, name);
  const stored = async () => (await readdir(join(app.dataDir, 'media'))).filter((n) => !n.startsWith('.')).sort();

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-sound-'));
    sox('-n', '-r', '48000', '-c', '2', file('tone.wav'), 'synth', '2', 'sine', '440', 'vol', '0.5');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=320x180', '-frames:v', '1', file('red.png'));
    const sine = (f) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:duration=1:sample_rate=48000`];
    ffmpeg(...sine(660), '-c:a', 'libvorbis', file('vorbis.ogg'));
    ffmpeg(...sine(880), '-c:a', 'libopus', file('opus.ogg'));
    ffmpeg(...sine(1100), '-c:a', 'libopus', file('voice.opus'));
    ffmpeg(...sine(440), '-c:a', 'aac', file('sound.mp4'));
    ffmpeg(...sine(440), '-c:a', 'libopus', file('sound.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x36:r=10:d=2', file('moving.gif'));
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=16x16:r=10:d=2', '-vf', 'scale=1:1', '-c:v', 'libvpx', '-b:v', '50k',
      file('dot.webm'));
    await writeFile(file('logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>');
    await writeFile(file('photo.heic'), Buffer.from('\0\0\0\x18ftypheic\0\0\0\0heicmif1'));
    app = await launchEditor();
    page = app.page;
    await page.setViewport({ width: 1500, height: 950 });
    await logToasts(page);
    await page.evaluate(() =>
      window.__velto.store.mutate('size', (p) => {
        p.width = 640;
        p.height = 360;
      }),
    );
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the monitor volume at 0 silences the speakers only: the export keeps its sound', async () => {
    await answerDialog(page, [file('tone.wav')]);
    await page.click('#importBtn');
    await waitToast(page, 'Added tone.wav');
    await page.focus('#masterVolume');
    await page.keyboard.press('Home');
    assert.equal(await page.$eval('#masterVolume', (e) => e.value), '0');
    assert.equal(
      await page.evaluate(() => window.__velto.engine.masterGain.gain.value),
      0,
      'the speakers hear nothing',
    );

    const got = await exportWebm(page, 'quiet-monitor');
    const level = meanVolume(got.path, 0.3, 1.4);
    // ffmpeg's sine at half scale: about -9 dB; a silent file reads -91.
    assert.ok(level > -20, `the export's level ${level} dB`);
    assert.equal(strongestTone(got.path, 0.3, 1.4, [440, 660, 880, 1100]), 440);
  });

  test('a sequence of stills exports after sound has played, with a silent sound track', async () => {
    // Play the tone for a moment, as a user would before building the stills.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__velto.store.state.playhead > 0.4, { timeout: 30000 * PATIENCE });
    await page.keyboard.press('Space');
    await clearTimeline(page);
    await answerDialog(page, [file('red.png')]);
    await page.click('#importBtn');
    await waitToast(page, 'Added red.png');
    await page.evaluate(() =>
      window.__velto.store.mutate('short', (p) => {
        const clip = p.tracks.flatMap((t) => t.clips)[0];
        clip.out = 1.5;
      }),
    );

    const got = await exportWebm(page, 'stills');
    const streams = probe(got.path).streams;
    assert.ok(
      streams.some((s) => s.codec_type === 'video'),
      'a picture',
    );
    assert.ok(colourNear(pixelAt(got.path, 0.8, 320, 180), [255, 0, 0]), 'the still is in the file');
    // The sound track is there and silent.
    assert.ok(
      streams.some((s) => s.codec_type === 'audio'),
      'a sound track',
    );
    assert.ok(meanVolume(got.path, 0, 1.5) < -80, 'and silent');
  });

  test('Ogg sound (Vorbis, Opus, .opus) is rewrapped into WebM on import and heard in the export', async () => {
    await clearTimeline(page);
    const before = await stored();
    await takeToasts(page);
    await answerDialog(page, [file('vorbis.ogg'), file('opus.ogg'), file('voice.opus')]);
    await page.click('#importBtn');
    await waitToast(page, 'Added voice.opus');
    const toasts = await takeToasts(page);
    for (const name of ['vorbis.ogg', 'opus.ogg', 'voice.opus'])
      assert.ok(toasts.includes(`Added ${name}`), toasts.join(' | '));
    const added = (await stored()).filter((n) => !before.includes(n));
    assert.equal(added.length, 3, added.join(' '));
    assert.ok(
      added.every((n) => n.endsWith('.webm')),
      added.join(' '),
    );
    const starts = await page.evaluate(() =>
      window.__velto.store.state.project.tracks.flatMap((t) => t.clips).map((c) => [c.name, c.start]),
    );
    assert.equal(starts.length, 3, JSON.stringify(starts));

    const got = await exportWebm(page, 'ogg-sound');
    const tones = [440, 660, 880, 1100];
    for (const [name, start] of starts) {
      const want = { 'vorbis.ogg': 660, 'opus.ogg': 880, 'voice.opus': 1100 }[name];
      const level = meanVolume(got.path, start + 0.25, 0.5);
      assert.ok(level > -30, `${name} at ${start} s: ${level} dB`);
      assert.equal(strongestTone(got.path, start + 0.25, 0.5, tones), want, name);
    }
  });

  test('sound-only MP4 and WebM, an animated GIF, SVG and HEIC are each told truly', async () => {
    await clearTimeline(page);
    const before = await stored();
    await takeToasts(page);
    const names = ['sound.mp4', 'sound.webm', 'moving.gif', 'logo.svg', 'photo.heic'];
    await dropFiles(page, names.map(file));
    await waitToast(page, 'Could not add photo.heic');
    const toasts = await takeToasts(page);
    const said = toasts.join(' | ');
    assert.ok(toasts.includes('Added sound.mp4') && toasts.includes('Added sound.webm'), said);
    assert.ok(!toasts.some((t) => t.includes('no picture could be decoded')), said);
    assert.ok(toasts.includes('moving.gif: an animated GIF: only its first frame is used, as a still picture'), said);
    for (const name of ['logo.svg', 'photo.heic']) {
      const refusal = toasts.find((t) => t.startsWith(`Could not add ${name}: `));
      assert.match(refusal ?? said, /: not a video, audio or image file \(Velto Edit plays .*PNG, JPEG/);
    }
    const kinds = await page.evaluate(() =>
      Object.fromEntries(window.__velto.store.state.project.media.map((m) => [m.name, m.kind])),
    );
    assert.equal(kinds['sound.mp4'], 'audio');
    assert.equal(kinds['sound.webm'], 'audio');
    const added = (await stored()).filter((n) => !before.includes(n));
    assert.equal(added.length, 3, `only the three added files stay: ${added}`);
  });
  test('a 1×1 video fills its whole box, on the screen and in the export', async () => {
    await clearTimeline(page);
    await answerDialog(page, [file('dot.webm')]);
    await page.click('#importBtn');
    await waitToast(page, 'Added dot.webm');
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.mutate('short', (p) => {
        p.tracks.flatMap((t) => t.clips)[0].out = 1;
      });
      store.setGuides(false);
      store.seek(0.5);
    });
    // A 1×1 picture in a 640×360 frame fits as the 360×360 square at its
    // centre, x 140..500: its four quarters are red, the sides black.
    const inBox = [
      [200, 60],
      [440, 60],
      [200, 300],
      [440, 300],
    ];
    const outside = [
      [60, 180],
      [580, 180],
    ];
    // The monitor's pixels, read until it has drawn the picture (a frame
    // still loading shows black), then checked below.
    const drawn = await eventually(
      () =>
        page.evaluate(
          (points) => {
            const c = document.getElementById('canvas');
            const ctx = c.getContext('2d');
            return points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
          },
          [...inBox, ...outside],
        ),
      (px) => inBox.every((_, i) => colourNear(px[i], [255, 0, 0], 60)),
      { timeout: 30000 * PATIENCE },
    );
    // and the screen has composited that frame
    await animationFrames(page);
    // What the user sees: the composited monitor, scaled to the frame. On
    // Mesa's software GL the screen capture showed the monitor black whatever
    // it held (a 64×36 red video too), so there the canvas's pixels stand.
    let seen = drawn;
    if (app.platform !== 'xcb') {
      const shot = join(dir, 'monitor.png');
      await (await page.$('#canvas')).screenshot({ path: shot });
      seen = [...inBox, ...outside].map(([x, y]) => pixelAt(shot, 0, x, y, 640, 360));
    }
    for (const px of [drawn, seen]) {
      inBox.forEach(([x, y], i) => assert.ok(colourNear(px[i], [255, 0, 0], 60), `monitor (${x}, ${y}): ${px[i]}`));
      outside.forEach(([x, y], i) => {
        const got = px[inBox.length + i];
        assert.ok(colourNear(got, [0, 0, 0], 60), `monitor (${x}, ${y}): ${got}`);
      });
    }

    const got = await exportWebm(page, 'dot');
    for (const [x, y] of inBox) {
      const px = pixelAt(got.path, 0.5, x, y);
      assert.ok(colourNear(px, [255, 0, 0], 60), `export (${x}, ${y}): ${px}`);
    }
    for (const [x, y] of outside) assert.ok(colourNear(pixelAt(got.path, 0.5, x, y), [0, 0, 0], 60), `${x}, ${y}`);
  });
});

describe('Ogg sound when ffmpeg cannot rewrap it', { skip }, () => {
  let app;
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-sound-'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=duration=1', '-c:a', 'libopus', join(dir, 'voice.opus'));
    // An ffmpeg first on PATH that fails every job.
    const bin = join(dir, 'bin');
    await mkdir(bin);
    await writeFile(join(bin, 'ffmpeg'), '#!/bin/sh\necho "no muxer here" >&2\nexit 1\n');
    await chmod(join(bin, 'ffmpeg'), 0o755);
    app = await launchEditor({ env: { PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('is refused with the reason and what plays, and leaves nothing in the library', async () => {
    await dropFiles(app.page, [join(dir, 'voice.opus')]);
    const toast = await waitToast(app.page, 'Could not add voice.opus');
    assert.match(toast.text, /could not rewrap the sound of the Ogg file: no muxer here \(Velto Edit plays .*Opus/);
    const left = (await readdir(join(app.dataDir, 'media'))).filter((n) => !n.startsWith('.'));
    assert.deepEqual(left, []);
    assert.equal(await app.page.evaluate(() => window.__velto.store.state.project.media.length), 0);
  });
});
