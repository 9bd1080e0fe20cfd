// The start of a recording on a slow machine: a recorder that takes longer
// than any fixed limit to deliver its first block is waited for, the dialog
// saying that it is starting, and Cancel ends the wait. A seam in the page
// holds the recorder's blocks back, as a busy machine was seen to.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programBuilt, launchEditor, answerDialog, waitToast, judgeExport, PATIENCE } from './harness.mjs';
import { timecodeClip } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const BEEPS = [0.5, 1.5, 2.5];
// Longer than the exporter ever waited for the first block before.
const HOLD_MS = 17000;

// Page side: from now on every recorder keeps its blocks to itself until
// `window.__recorderHold` milliseconds after its start, then hands them all
// on in order (Infinity: never).
function holdRecorderBlocks() {
  const Real = window.MediaRecorder;
  window.MediaRecorder = class extends Real {
    start(...args) {
      this.heldFrom = performance.now();
      this.held = [];
      return super.start(...args);
    }

    set ondataavailable(handler) {
      super.ondataavailable = (event) => {
        this.held.push(event);
        if (performance.now() - this.heldFrom < window.__recorderHold) return;
        for (const e of this.held.splice(0)) handler(e);
      };
    }
  };
}

const status = (page) => page.$eval('#exportStatus', (e) => e.textContent);

describe('a recorder slow to start', { skip }, () => {
  let app;
  let page;
  let dir;
  let folder;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-export-start-'));
    const red = timecodeClip(join(dir, 'red.webm'), { seconds: 3, beeps: BEEPS });
    app = await launchEditor();
    page = app.page;
    folder = join(app.home, 'Velto Edit');
    await answerDialog(page, [red]);
    await page.click('#importBtn');
    await waitToast(page, 'Added red.webm');
    await page.evaluate(() => {
      window.__velto.store.mutate('size', (p) => {
        p.width = 640;
        p.height = 360;
      });
    });
    await page.evaluate(holdRecorderBlocks);
  });

  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function startExport(name, hold) {
    await page.evaluate((ms) => {
      window.__recorderHold = ms;
    }, hold);
    if (!(await page.$eval('#exportModal', (m) => m.classList.contains('is-open')))) {
      await page.click('#exportBtn');
      await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    }
    await page.click('#exportName', { clickCount: 3 });
    await page.keyboard.type(name);
    await page.click('#exportStart');
    // The dialog says the recorder is starting, and how long it has been.
    await page.waitForFunction(
      () => /^Starting the recorder… \d+ s$/.test(document.getElementById('exportStatus').textContent),
      { timeout: 60000 * PATIENCE },
    );
    if (process.env.VELTO_SCREEN_DIR) {
      await page.screenshot({ path: join(process.env.VELTO_SCREEN_DIR, `starting-${name.replaceAll(' ', '-')}.png`) });
    }
  }

  test('is waited for: the export is delivered and holds the range', async () => {
    await startExport('slow start', HOLD_MS);
    await page.waitForFunction(
      () => {
        const s = document.getElementById('exportStatus').textContent;
        return /ready$|^Recorded |^Picture up to |^Export failed|^Export cancelled/.test(s);
      },
      { timeout: 180000 * PATIENCE },
    );
    const said = await status(page);
    assert.doesNotMatch(said, /^Export failed|^Export cancelled/);
    const path = await page.$eval('#exportResult .export-path', (n) => n.textContent);
    assert.equal(path, join(folder, 'slow start.webm'));
    judgeExport({ status: said, path, duration: 3, fps: 30, timecode: { fps: 30, offset: 0 }, beeps: BEEPS });
  });

  test('is cancelled while it starts: no file, the editor free again', async () => {
    const before = readdirSync(folder).sort();
    await startExport('never starts', Infinity);
    await page.click('#exportCancel');
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent === 'Export cancelled');
    await waitToast(page, 'Export cancelled');
    const after = await page.evaluate(() => ({
      start: document.getElementById('exportStart').disabled,
      busy: window.__velto.store.state.exportBusy,
      visible: document.getElementById('exportResult').classList.contains('is-visible'),
    }));
    assert.deepEqual(after, { start: false, busy: false, visible: false });
    assert.deepEqual(readdirSync(folder).sort(), before, 'nothing is left in the export folder');
  });
});
