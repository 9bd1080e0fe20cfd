// The program monitor while its video is sought: play starts and stops,
// ruler clicks during play and the engine's own corrections all seek the
// playing clip's element, and a video that seeks has no picture of its own
// until the seek ends. The monitor must show the last picture meanwhile,
// never the black backdrop. Read on every animation frame in the page and on
// the composited screen, on both paths.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchPanels,
  importFiles,
  programBuilt,
  animationFrames,
  eventually,
  axis,
  screenOfMonitor,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const LENGTH = 20;
// A point of the monitor reads black below this luma: the backdrop is
// (7, 8, 11), the video a bright yellow whose darkest part (its moving
// box) is far above it.
const DARK = 40;

// A bright yellow video with a dark box moving across its top, so that
// every frame differs from the one before.
function makeVideo(dir) {
  const file = join(dir, 'bright.webm');
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', `color=c=0xF0D040:s=640x360:r=25:d=${LENGTH}`,
    '-f', 'lavfi', '-i', 'color=c=0x804020:s=40x40:r=25',
    '-filter_complex', "[0][1]overlay=x='mod(t*160,600)':y=10:shortest=1",
    '-c:v', 'libvpx', '-b:v', '400k', '-g', '25', file,
  );
  return file;
}

// Where the monitor is read, as shares of its width and height: its centre
// and four points around it, away from the moving box.
const POINTS = [
  [0.5, 0.5],
  [0.25, 0.4],
  [0.75, 0.4],
  [0.25, 0.8],
  [0.75, 0.8],
];

// Page side: `window.__darkestOf(ctx)`, the darkest luma of the points of
// a 2D context's canvas.
function installDarkest(points) {
  window.__darkestOf = (ctx) => {
    const { width: w, height: h } = ctx.canvas;
    let darkest = 255;
    for (const [fx, fy] of points) {
      const d = ctx.getImageData(Math.min(w - 1, Math.round(fx * w)), Math.min(h - 1, Math.round(fy * h)), 1, 1).data;
      darkest = Math.min(darkest, 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2]);
    }
    return Math.round(darkest);
  };
}

// Page side: from now on, after every frame the playback loop draws, the
// darkest point of the monitor canvas with the playhead and play state.
function startSampling() {
  const canvas = document.getElementById('canvas');
  const ctx = canvas.getContext('2d');
  const samples = [];
  window.__monitorSamples = samples;
  window.__monitorSampling = true;
  const step = () => {
    if (!window.__monitorSampling) return;
    const { store } = window.__velto;
    samples.push({ t: store.state.playhead, playing: store.state.playing, luma: window.__darkestOf(ctx) });
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

// The composited page over the monitor's box: the darkest luma of the same
// five points, as the user sees them.
async function screenLuma(page, label) {
  const png = await screenOfMonitor(page);
  if (process.env.VELTO_SCREEN_DIR) writeFileSync(join(process.env.VELTO_SCREEN_DIR, `seek-${label}.png`), png);
  return page.evaluate(
    async (src) => {
      const picture = new Image();
      picture.src = src;
      await picture.decode();
      const copy = document.createElement('canvas');
      copy.width = picture.width;
      copy.height = picture.height;
      const ctx = copy.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(picture, 0, 0);
      return window.__darkestOf(ctx);
    },
    `data:image/png;base64,${png.toString('base64')}`,
  );
}

describe('the monitor keeps its picture while the video seeks', { skip }, () => {
  let app;
  let page;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velto-monitor-seek-'));
    const video = makeVideo(dir);
    app = await launchPanels();
    page = app.page;
    await page.evaluate(installDarkest, POINTS);
    await importFiles(page, [video]);
    await page.evaluate(async (length) => {
      const M = await import(new URL('./js/model.js', location.href).href);
      const { store } = window.__velto;
      const [media] = store.state.project.media;
      store.mutate('Seek test clip', (p) => {
        p.fps = 25;
        for (const track of p.tracks) track.clips = [];
        const videoTrack = p.tracks.find((t) => t.kind === 'video');
        videoTrack.clips = [M.createClip('video', { name: media.name, mediaKey: media.key, ext: 'webm', out: length })];
      });
      store.select(null, null);
      store.setGuides(false);
    }, LENGTH);
  });

  after(async () => {
    if (app) await app.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const state = () => page.evaluate(() => ({ ...window.__velto.store.state }));
  const playing = async () => (await state()).playing;
  // Waits until the playhead has moved at least `seconds` past `from` in play.
  const playedPast = (from, seconds = 0.6) =>
    page.waitForFunction(
      (t) => window.__velto.store.state.playing && window.__velto.store.state.playhead > t,
      { timeout: 60000 * PATIENCE },
      from + seconds,
    );
  const space = async (want) => {
    await page.keyboard.press('Space');
    await page.waitForFunction((w) => window.__velto.store.state.playing === w, { timeout: 20000 * PATIENCE }, want);
  };
  async function clickRuler(time) {
    const a = await axis(page);
    const y = await page.evaluate(() => document.getElementById('tlRuler').getBoundingClientRect().top + 13);
    await page.mouse.click(a.left + time * a.zoom, y);
  }

  test('through starts, stops and ruler clicks during play, no frame is black', async () => {
    await page.evaluate(() => window.__velto.store.seek(1));
    await eventually(
      () => page.evaluate(() => window.__velto.engine.settle(1)),
      (ok) => ok === true,
    );
    await animationFrames(page, 4);
    assert.ok((await screenLuma(page, 'paused')) > DARK, 'the paused picture is on screen');
    await page.evaluate(startSampling);
    const screens = [];
    const shot = async (label) => screens.push({ label, luma: await screenLuma(page, label) });
    try {
      await space(true);
      await shot('play-start');
      await playedPast(1);
      // Five ruler clicks during play, forward and back: each is a jump of
      // the playing element.
      for (const [i, to] of [6, 3, 9, 2, 11].entries()) {
        await clickRuler(to);
        await shot(`jump-${i}`);
        await playedPast(to);
      }
      // Stops and starts: each stop seeks the element to the playhead's
      // frame, each start runs it from there.
      await clickRuler(3);
      await playedPast(3, 0.3);
      for (let i = 0; i < 3; i += 1) {
        await space(false);
        await shot(`stop-${i}`);
        await animationFrames(page, 15);
        const at = (await state()).playhead;
        await space(true);
        await shot(`start-${i}`);
        await playedPast(at, 0.4);
      }
      await space(false);
      await animationFrames(page, 15);
    } finally {
      if (await playing()) await page.keyboard.press('Space');
      await page.evaluate(() => {
        window.__monitorSampling = false;
      });
    }
    const samples = await page.evaluate(() => window.__monitorSamples);
    const shown = samples.filter((s) => s.t < LENGTH - 0.05);
    const black = shown.filter((s) => s.luma <= DARK);
    assert.ok(shown.length > 60, `frames read: ${shown.length}`);
    assert.deepEqual(
      black,
      [],
      `${black.length} of ${shown.length} frames black (${app.platform}); first at ${JSON.stringify(black.slice(0, 5))}`,
    );
    const dark = screens.filter((s) => s.luma <= DARK);
    assert.deepEqual(dark, [], `the screen showed black: ${JSON.stringify(screens)}`);
  });
});
