// Normal use raises no uncaught page error: from start-up through imports,
// aspect switches and window resizes (the observers on the preview well and
// the monitor frame refit the monitor on each), everything the page reports
// as uncaught is collected, also the errors the browser reports on the
// window without an exception object.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, launchEditor, importFiles, animationFrames } from './harness.mjs';
import { mediaFolder } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Runs before the page's scripts: every error event that reaches the window.
function collectWindowErrors() {
  const seen = [];
  Object.defineProperty(window, '__pageErrors', { value: seen });
  window.addEventListener('error', (e) => seen.push(String(e.message || (e.error && e.error.message) || e.type)));
  window.addEventListener('unhandledrejection', (e) =>
    seen.push(`unhandled rejection: ${e.reason && e.reason.message ? e.reason.message : String(e.reason)}`),
  );
}

describe('page errors in normal use', { skip }, () => {
  let app;
  let page;
  let media;
  const thrown = [];
  before(async () => {
    media = mediaFolder('velto-page-errors-');
    app = await launchEditor({
      before: async (a) => {
        a.page.on('pageerror', (err) => thrown.push(String(err && err.message ? err.message : err)));
        await a.page.evaluateOnNewDocument(collectWindowErrors);
      },
    });
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
    if (media) media.remove();
  });

  // Waits until the resize observers that were due have run: an observer of
  // the test's own on the well and the frame, made after the editor's, is
  // told of a size in the same rendering step as theirs, after them; an
  // error of that step (a resize loop) is reported before the step ends.
  const settle = async () => {
    await animationFrames(page);
    await page.waitForFunction(() =>
      [...window.__observedSizes].every(([el, size]) => {
        const r = el.getBoundingClientRect();
        return Math.abs(r.width - size.width) < 0.5 && Math.abs(r.height - size.height) < 0.5;
      }),
    );
  };

  test('imports, aspect switches and window resizes raise none', async () => {
    await page.evaluate(() => {
      const sizes = new Map();
      Object.defineProperty(window, '__observedSizes', { value: sizes });
      const observer = new ResizeObserver((entries) => {
        for (const e of entries) {
          const [box] = e.borderBoxSize;
          sizes.set(e.target, { width: box.inlineSize, height: box.blockSize });
        }
      });
      for (const sel of ['.preview-wrap', '.preview-frame']) {
        const el = document.querySelector(sel);
        sizes.set(el, { width: NaN, height: NaN });
        observer.observe(el, { box: 'border-box' });
      }
    });
    await page.setViewport({ width: 1560, height: 980 });
    await settle();
    await importFiles(page, [media.video, media.image]);
    await importFiles(page, [media.audio]);
    // a clip selected, so the gizmo is up while the monitor refits
    await page.evaluate(() => {
      const { store } = window.__velto;
      const track = store.state.project.tracks.find((t) => t.kind === 'video' && t.clips.length);
      store.select(track.clips[0].id, track.id);
    });
    for (const aspect of ['9:16', '1:1', '4:5', '16:9', '9:16', '16:9']) {
      await page.select('#aspectSelect', aspect);
      await settle();
    }
    const sizes = [
      [1180, 720],
      [1560, 980],
      [1000, 700],
      [1920, 1040],
      [1180, 720],
      [1561, 981],
      [1560, 980],
    ];
    for (const [width, height] of sizes) {
      await page.setViewport({ width, height });
      await settle();
      await page.select('#aspectSelect', width % 2 ? '1:1' : '9:16');
      await settle();
      await page.select('#aspectSelect', '16:9');
      await settle();
    }
    const windowErrors = await page.evaluate(() => window.__pageErrors.slice());
    assert.deepEqual({ thrown, windowErrors }, { thrown: [], windowErrors: [] });
  });
});
