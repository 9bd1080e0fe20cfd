// The editor's start-up in the real program: splash, timeline, status.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, launchEditor } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('editor start-up', { skip }, () => {
  let app;
  before(async () => {
    app = await launchEditor();
  });
  after(async () => {
    if (app) await app.close();
  });

  test('the splash goes, the timeline and the status show the empty project', async () => {
    const { page } = app;
    const view = await page.evaluate(() => ({
      rows: [...document.querySelectorAll('#tlTracks .track')].map((r) => r.querySelector('.track-kind').textContent),
      duration: document.getElementById('tlDuration').textContent,
      zoom: document.getElementById('tlZoomLabel').textContent,
      status: document.getElementById('statusProject').textContent,
      save: document.getElementById('saveState').textContent,
      content: document.getElementById('tlContent').style.width,
      toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent),
      facade: Object.entries(window.__velto.app).map(([k, v]) => [k, typeof v]),
    }));
    assert.deepEqual(view.rows, ['OVERLAY', 'VIDEO', 'AUDIO']);
    assert.equal(view.duration, '0:01 · 0 clips');
    assert.equal(view.zoom, '72 px/s');
    assert.equal(view.status, '1920×1080 · 30 fps · 0:01 · 0 clips');
    assert.equal(view.save, 'All changes saved');
    assert.equal(view.content, '504px');
    assert.deepEqual(view.toasts, []);
    // The test seam: what the tests call through it is there, and all of it
    // can be called. (Which other commands it offers is the editor's choice.)
    const facade = Object.fromEntries(view.facade);
    assert.ok(
      view.facade.every(([, kind]) => kind === 'function'),
      JSON.stringify(view.facade),
    );
    for (const name of ['listProjects', 'loadProject', 'deleteProject', 'toast']) {
      assert.equal(facade[name], 'function', name);
    }
    await page.waitForFunction(() => document.getElementById('statusEngine').textContent.startsWith('Speech: '));
  });

  test('paused with nothing changing, the clock draws nothing; a monitor toggle draws again', async () => {
    const { page } = app;
    // Each step waits for the draw it causes, not a fixed time: on a busy
    // machine with software GL one frame can take longer than any short wait.
    const ticks = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const { engine } = window.__velto;
          let count = 0;
          let last = performance.now();
          const real = engine.tick;
          engine.tick = (...args) => {
            count += 1;
            last = performance.now();
            return real.apply(engine, args);
          };
          const wait = (ms) => new Promise((r) => setTimeout(r, ms));
          const drawAfter = async (before) => {
            const from = performance.now();
            while (count === before && performance.now() - from < 10000) await wait(20);
            return count - before;
          };
          (async () => {
            // Start-up's own draws end first: half a second with none.
            const from = performance.now();
            while (performance.now() - last < 500 && performance.now() - from < 10000) await wait(50);
            count = 0;
            await wait(1000);
            const idle = count;
            document.getElementById('guidesBtn').click();
            const toggled = await drawAfter(count);
            const before = count;
            window.__velto.store.seek(0.5);
            const seeked = await drawAfter(before);
            resolve({ idle, toggled, seeked });
          })();
        }),
    );
    assert.equal(ticks.idle, 0, JSON.stringify(ticks));
    assert.ok(ticks.toggled >= 1, JSON.stringify(ticks));
    assert.ok(ticks.seeked >= 1, JSON.stringify(ticks));
  });
});
