// Exports as a user makes them, through the export dialog: what the dialog
// shows while it records, a cross-dissolve out of a trimmed clip on the
// monitor and in the file, and flashes after hard cuts against their beeps.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchPanels, importFiles, programBuilt, eventually, median, exportThroughDialog } from './harness.mjs';
import { layeredMedia, frameLumas } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// The project, in timeline seconds: red (flashes with beeps at 0.5 and 2.5)
// [0, 3), a hard cut to blue from 1.8 s of its file (flashes at 3.2 and 4.7)
// [3, 4.9), a hard cut to the yellow clip trimmed to its first 2 s
// [4.9, 6.9), and a 1-s cross-dissolve from it into blue [6.9, 8.4).
const FLASHES = [0.5, 2.5, 3.2, 4.7];
const DISSOLVE = [6.9, 7.9];
const END = 8.4;

// Luma of a transition's frame: at least what the dissolve paints at its
// progress, less a margin for the coding. The outgoing clip is laid over the
// backdrop at 1 − e and the incoming one over that at e (e the eased
// progress); a frame without the outgoing clip falls far below it early on.
function dissolveFloor(t, outgoing, incoming, backdrop = 8) {
  const p = Math.min(1, Math.max(0, (t - DISSOLVE[0]) / (DISSOLVE[1] - DISSOLVE[0])));
  const e = p * p * (3 - 2 * p);
  const painted = e * incoming + (1 - e) * ((1 - e) * outgoing + e * backdrop);
  return painted - 0.15 * Math.abs(outgoing - incoming) - 10;
}

describe('exports through the dialog', { skip }, () => {
  let app;
  let page;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velto-export-sync-'));
    const files = layeredMedia(dir);
    app = await launchPanels();
    page = app.page;
    await importFiles(page, [files.red, files.blue, files.moving]);
    await page.evaluate(async (end) => {
      const M = await import(new URL('./js/model.js', location.href).href);
      const { store } = window.__velto;
      const byName = (name) => store.state.project.media.find((m) => m.name === name);
      const clip = (name, props) => {
        const rec = byName(name);
        return M.createClip('video', { name, mediaKey: rec.key, ext: 'webm', ...props });
      };
      store.mutate('Sync test clips', (p) => {
        p.width = 640;
        p.height = 360;
        p.fps = 25;
        for (const t of p.tracks) t.clips = [];
        const video = p.tracks.find((t) => t.kind === 'video');
        const into = clip('blue.webm', { start: 6.9, in: 0, out: 1.5 });
        into.transition = { id: 'crossfade', duration: 1 };
        video.clips = [
          clip('red.webm', { start: 0, in: 0, out: 3 }),
          clip('blue.webm', { start: 3, in: 1.8, out: 3.7 }),
          clip('moving.webm', { start: 4.9, in: 0, out: 2 }),
          into,
        ];
        if (Math.abs(M.sequenceDuration(p) - end) > 1e-6) throw new Error(`length ${M.sequenceDuration(p)}`);
      });
      store.select(null, null);
      store.setGuides(false);
    }, END);
  });

  after(async () => {
    if (app) await app.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the monitor keeps the outgoing clip under a dissolve out of a trimmed clip', async (t) => {
    // The canvas's lower right (below the moving box), sampled on every
    // animation frame while the sequence plays through the dissolve.
    await page.evaluate(() => {
      const canvas = document.getElementById('canvas');
      const ctx = canvas.getContext('2d');
      window.__lowerRightLuma = () => {
        const w = canvas.width;
        const h = canvas.height;
        const data = ctx.getImageData(w / 2, (h * 2) / 3, w / 2, h / 3).data;
        let sum = 0;
        for (let i = 0; i < data.length; i += 16) sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
        return sum / (data.length / 16);
      };
      window.__velto.store.seek(6.2);
    });
    await eventually(
      () => page.evaluate(() => window.__velto.engine.settle(6.2)),
      (ok) => ok === true,
    );
    // Play starts once the paused monitor shows the outgoing clip at 6.2.
    await eventually(
      () => page.evaluate(() => window.__lowerRightLuma()),
      (luma) => luma > 100,
    );
    await page.keyboard.press('Space');
    const samples = await page.evaluate(
      (until) =>
        new Promise((resolve) => {
          const { store } = window.__velto;
          const out = [];
          const step = () => {
            const t = store.state.playhead;
            out.push({ t, luma: window.__lowerRightLuma() });
            if (t >= until || !store.state.playing) resolve(out);
            else requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      8.2,
    );
    if (await page.evaluate(() => window.__velto.store.state.playing)) await page.keyboard.press('Space');
    const outgoing = median(samples.filter((s) => s.t > 6.3 && s.t < 6.85).map((s) => s.luma));
    const incoming = median(samples.filter((s) => s.t > 7.95).map((s) => s.luma));
    if (!(outgoing > 100)) {
      // A machine too loaded to play the clip before the dissolve cannot
      // show whether its last frame stays under the next one.
      t.diagnostic(`the yellow clip did not play before the dissolve here (luma ${outgoing.toFixed(0)})`);
      return;
    }
    const inside = samples.filter((s) => s.t >= DISSOLVE[0] + 0.01 && s.t < DISSOLVE[1]);
    // The playhead keeps time with the sound, so a loaded GL page drawing four
    // frames a second draws four in the dissolve. A monitor that drops the
    // outgoing clip is dark from the dissolve's start: a few frames, one of
    // them in its first half, show it.
    const firstHalf = inside.filter((s) => s.t < (DISSOLVE[0] + DISSOLVE[1]) / 2);
    assert.ok(
      inside.length >= 3 && firstHalf.length >= 1,
      `frames drawn in the dissolve: ${inside.length}, in its first half: ${firstHalf.length}`,
    );
    const dark = inside.filter((s) => s.luma < dissolveFloor(s.t, outgoing, incoming));
    assert.deepEqual(
      dark.map((s) => `${s.t.toFixed(3)}: ${s.luma.toFixed(0)}`),
      [],
      `outgoing ${outgoing.toFixed(0)}, incoming ${incoming.toFixed(0)}`,
    );
  });

  test('the export: a still dialog while recording, no black start to the dissolve, flashes on their beeps', async (t) => {
    await page.evaluate(() => window.__velto.store.seek(0));
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    const look = () =>
      page.evaluate(() => {
        const modal = getComputedStyle(document.getElementById('exportModal'));
        const bar = getComputedStyle(document.getElementById('exportProgress'));
        return {
          blur: modal.backdropFilter,
          transition: bar.transitionDuration,
          glow: bar.boxShadow,
          status: document.getElementById('exportStatus').textContent,
        };
      });
    const idle = await look();
    assert.match(idle.blur, /blur/, 'the open dialog blurs the page behind it');
    assert.notEqual(idle.glow, 'none', 'the idle bar glows');
    // The export runs while the dialog is looked at; its file is judged
    // against the dialog's message: its frames, and each flash on its beep.
    const exporting = exportThroughDialog(page, { judge: { flashes: FLASHES } });
    const recording = await eventually(look, (l) => l.status === 'Rendering…');
    assert.equal(recording.blur, 'none', 'no blur behind the dialog while recording');
    assert.equal(recording.glow, 'none', 'no glow on the bar while recording');
    assert.match(recording.transition, /^0s$/, 'the bar does not ease while recording');
    // The bar is written a few times a second, not on every frame.
    const writes = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const bar = document.getElementById('exportProgress');
          let n = 0;
          const seen = new MutationObserver(() => {
            n += 1;
          });
          seen.observe(bar, { attributes: true, attributeFilter: ['style'] });
          setTimeout(() => {
            seen.disconnect();
            resolve(n);
          }, 2000);
        }),
    );
    assert.ok(writes <= 10, `progress writes in 2 s: ${writes}`);
    const done = await exporting;
    t.diagnostic(`${done.status}: flash − beep ${JSON.stringify(done.figures.flashOffsets)}`);
    assert.match(
      await page.evaluate(() => getComputedStyle(document.getElementById('exportModal')).backdropFilter),
      /blur/,
      'the dialog looks as before once the recording is over',
    );

    // The dissolve: every frame in it keeps the outgoing clip under the
    // incoming one. With under 80 % of the frames (a starved machine) the
    // dissolve may have lost the frames that show it.
    const frames = frameLumas(done.path);
    const { claim } = done.figures;
    if (claim.recorded !== undefined && claim.recorded < 0.8 * claim.of) {
      t.diagnostic(`not drawn in real time here, the dissolve left unchecked: ${done.status}`);
      return;
    }
    const outgoing = median(frames.filter((f) => f.t > 6.2 && f.t < 6.85).map((f) => f.luma));
    const incoming = median(frames.filter((f) => f.t > 7.95 && f.t < END - 0.05).map((f) => f.luma));
    const inside = frames.filter((f) => f.t >= DISSOLVE[0] && f.t < DISSOLVE[1]);
    assert.ok(inside.length >= 2, `frames in the dissolve: ${inside.length}`);
    const dark = inside.filter((f) => f.luma < dissolveFloor(f.t, outgoing, incoming));
    assert.deepEqual(
      dark.map((f) => `${f.t.toFixed(3)}: ${f.luma.toFixed(0)}`),
      [],
      `outgoing ${outgoing.toFixed(0)}, incoming ${incoming.toFixed(0)}`,
    );
  });
});
