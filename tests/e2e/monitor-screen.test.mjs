// What the user sees of the program monitor: the composited page, read with
// the DevTools screenshot over the monitor's area, against the monitor
// canvas read back in the page. A canvas that holds the frame but is never
// presented (seen on Mesa's software GL) passes every read-back test and
// shows the user black.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchPanels, importFiles, programBuilt, animationFrames, eventually, screenOfMonitor } from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// The monitor is compared on a grid of cells (mean colour per cell), so a
// boxed title shows as the cells it covers and the scaling of the canvas
// into its box does not matter.
const GRID = { cols: 8, rows: 4 };
// Largest difference of a cell's channel between screen and canvas: the
// paths differ slightly in colour and the edge cells mix in the frame's
// border.
const TOLERANCE = 24;

const ORANGE = [224, 112, 32];
const TEAL = [32, 160, 150];

function makeMedia(dir) {
  const video = join(dir, 'orange.webm');
  const picture = join(dir, 'teal.png');
  // prettier-ignore
  ffmpeg('-f', 'lavfi', '-i', 'color=c=0xE07020:s=640x360:r=25:d=8', '-c:v', 'libvpx', '-b:v', '300k', '-g', '10', video);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=0x20A096:s=320x180', '-frames:v', '1', picture);
  return { video, picture };
}

// Mean colour per grid cell of an image drawn in the page: `source` is the
// monitor canvas itself, or a data URL of a screenshot.
async function cellsOf(page, source) {
  return page.evaluate(
    async (src, grid) => {
      let ctx;
      if (src === null) {
        // The monitor's own context, read back as the renderer reads it.
        ctx = document.getElementById('canvas').getContext('2d');
      } else {
        const picture = new Image();
        picture.src = src;
        await picture.decode();
        const copy = document.createElement('canvas');
        copy.width = picture.width;
        copy.height = picture.height;
        ctx = copy.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(picture, 0, 0);
      }
      const w = ctx.canvas.width;
      const h = ctx.canvas.height;
      const data = ctx.getImageData(0, 0, w, h).data;
      const cells = [];
      for (let r = 0; r < grid.rows; r += 1) {
        for (let c = 0; c < grid.cols; c += 1) {
          const x0 = Math.floor((c * w) / grid.cols);
          const x1 = Math.floor(((c + 1) * w) / grid.cols);
          const y0 = Math.floor((r * h) / grid.rows);
          const y1 = Math.floor(((r + 1) * h) / grid.rows);
          const sum = [0, 0, 0];
          let n = 0;
          // Every other pixel of every other row is plenty for a mean.
          for (let y = y0; y < y1; y += 2) {
            for (let x = x0; x < x1; x += 2) {
              const i = (y * w + x) * 4;
              sum[0] += data[i];
              sum[1] += data[i + 1];
              sum[2] += data[i + 2];
              n += 1;
            }
          }
          cells.push(sum.map((s) => Math.round(s / n)));
        }
      }
      return cells;
    },
    source,
    GRID,
  );
}

// Screen and canvas, cell by cell; answers the worst cell's difference.
async function screenAgainstCanvas(page, label) {
  // The canvas is read just before and just after the screen: while the
  // monitor plays, each cell on screen shows one of the two frames.
  const earlier = await cellsOf(page, null);
  const png = await screenOfMonitor(page);
  const canvas = await cellsOf(page, null);
  const screen = await cellsOf(page, `data:image/png;base64,${png.toString('base64')}`);
  if (process.env.VELTO_SCREEN_DIR) writeFileSync(join(process.env.VELTO_SCREEN_DIR, `${label}.png`), png);
  const apart = (a, b) => Math.max(...a.map((v, ch) => Math.abs(v - b[ch])));
  let worst = 0;
  for (let i = 0; i < canvas.length; i += 1) {
    worst = Math.max(worst, Math.min(apart(canvas[i], screen[i]), apart(earlier[i], screen[i])));
  }
  return { worst, canvas, screen };
}

const near = (cell, colour, tol = 40) => cell.every((v, i) => Math.abs(v - colour[i]) <= tol);

describe('the monitor on screen shows what its canvas holds', { skip }, () => {
  let app;
  let page;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velto-monitor-screen-'));
    const files = makeMedia(dir);
    app = await launchPanels();
    page = app.page;
    await importFiles(page, [files.video, files.picture]);
    await page.evaluate(async () => {
      const M = await import(new URL('./js/model.js', location.href).href);
      const { store } = window.__velto;
      const [video, picture] = store.state.project.media;
      store.mutate('Screen test clips', (p) => {
        p.fps = 25;
        const videoTrack = p.tracks.find((t) => t.kind === 'video');
        const overlay = p.tracks.find((t) => t.kind === 'overlay');
        const textTrack = M.createTrack('text', 'Titles');
        p.tracks.unshift(textTrack);
        videoTrack.clips = [
          M.createClip('video', { name: video.name, mediaKey: video.key, ext: 'webm', start: 0, out: 8 }),
        ];
        // The picture alone, after the video.
        videoTrack.clips.push(
          M.createClip('video', { name: picture.name, mediaKey: picture.key, ext: 'png', start: 8, out: 4 }),
        );
        overlay.clips = [];
        // A white boxed title over the video from 2 s to 4 s.
        const title = M.createClip('text', { name: 'Title', start: 2, duration: 2 });
        Object.assign(title.text, {
          content: 'SCREEN',
          color: '#ffffff',
          background: 'box',
          bgColor: '#ffffff',
          bgOpacity: 1,
          size: 200,
          animation: 'none',
        });
        textTrack.clips = [title];
      });
      store.select(null, null);
      store.setGuides(false);
    });
  });

  after(async () => {
    if (app) await app.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function seekAndSettle(time) {
    await page.evaluate((t) => window.__velto.store.seek(t), time);
    await eventually(
      () => page.evaluate(() => window.__velto.engine.settle(window.__velto.store.state.playhead)),
      (ok) => ok === true,
    );
    await animationFrames(page, 4);
  }

  const still = [
    ['a coloured video paused', 1, ORANGE],
    ['a picture', 10, TEAL],
  ];
  for (const [label, time, colour] of still) {
    test(label, async () => {
      await seekAndSettle(time);
      const got = await screenAgainstCanvas(page, label.replaceAll(' ', '-'));
      assert.ok(
        got.canvas.slice(9, 15).every((c) => near(c, colour)),
        `the canvas holds the frame: ${JSON.stringify(got.canvas)}`,
      );
      assert.ok(got.worst <= TOLERANCE, `screen ${JSON.stringify(got.screen)} vs canvas ${JSON.stringify(got.canvas)}`);
    });
  }

  test('a white boxed title over the video', async () => {
    await seekAndSettle(3);
    const got = await screenAgainstCanvas(page, 'title');
    // The title's white box lightens the middle cells (the video's blue is
    // 32); the video shows around it.
    const lit = got.canvas.filter((c) => c[2] > 100).length;
    assert.ok(lit >= 4, `the canvas holds the title: ${JSON.stringify(got.canvas)}`);
    assert.ok(near(got.canvas[0], ORANGE), 'the video shows around the title');
    assert.ok(got.worst <= TOLERANCE, `screen ${JSON.stringify(got.screen)} vs canvas ${JSON.stringify(got.canvas)}`);
  });

  test('the same video playing', async () => {
    // Played where nothing but the video shows for 3.8 s (after the title,
    // before the picture): a screen read while a title comes in, a frame
    // behind the canvas, differs from it.
    await seekAndSettle(4.2);
    await page.keyboard.press('Space');
    try {
      await page.waitForFunction(() => window.__velto.store.state.playing && window.__velto.store.state.playhead > 4.5);
      // A loaded machine can take a while to hand the playing video's
      // frames on: the canvas holds the video first, then the screen is read.
      await eventually(
        () => cellsOf(page, null),
        (cells) => near(cells[0], ORANGE),
      );
      // Solid colour: the frame on screen and the one in the canvas agree
      // even when they are a frame apart.
      const got = await screenAgainstCanvas(page, 'playing');
      assert.ok(
        await page.evaluate(() => window.__velto.store.state.playing),
        'still playing when the screen was read',
      );
      assert.ok(near(got.canvas[0], ORANGE), `the canvas holds the video: ${JSON.stringify(got.canvas)}`);
      assert.ok(got.worst <= TOLERANCE, `screen ${JSON.stringify(got.screen)} vs canvas ${JSON.stringify(got.canvas)}`);
    } finally {
      if (await page.evaluate(() => window.__velto.store.state.playing)) await page.keyboard.press('Space');
    }
  });
});
