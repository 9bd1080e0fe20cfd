// Start-up paths that need a program of their own: autosave restore, an
// unreadable autosave, the autosave timer, a failed start-up, and the web
// view's context menu.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchEditor,
  answerDialog,
  waitToast,
  clipsNow,
  waitForDescribedTimeline,
  sleep,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

function sessionWithMedia(dataDir, videoPath) {
  mkdirSync(join(dataDir, 'media'), { recursive: true });
  const path = join(dataDir, 'media', '00112233aabbccdd.webm');
  copyFileSync(videoPath, path);
  return {
    name: 'Last session',
    media: [
      {
        key: '00112233aabbccdd',
        name: 'kept.webm',
        kind: 'video',
        ext: 'webm',
        path,
        duration: 2,
        width: 160,
        height: 90,
        bytes: 1,
      },
    ],
    tracks: [
      {
        kind: 'video',
        name: 'Video 1',
        clips: [
          {
            id: 'kept',
            kind: 'video',
            name: 'kept.webm',
            start: 0,
            in: 0,
            out: 2,
            mediaKey: '00112233aabbccdd',
            ext: 'webm',
          },
        ],
      },
    ],
  };
}

describe('editor start-up with an autosave', { skip }, () => {
  test('a failing autosave is shown until it works again', async () => {
    const app = await launchEditor();
    try {
      const { page } = app;
      const autosaveFile = join(app.dataDir, 'autosave.velto');
      // A folder where the file goes: the write cannot be renamed into place.
      mkdirSync(join(autosaveFile, 'in-the-way'), { recursive: true });
      const turn = () => page.evaluate(async () => (await import('./js/app.js')).autosaveTurn());
      const rename = (name) =>
        page.evaluate(
          (n) =>
            window.__velto.store.mutate('rename', (p) => {
              p.name = n;
            }),
          name,
        );
      await rename('First');
      await turn();
      const failed = await waitToast(page, 'Autosave failed:', { contains: true });
      assert.match(failed.kind, /toast-error/);
      assert.match(failed.text, /Save the project \(Ctrl\+S\) to keep your changes\.$/);
      assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'Unsaved changes · autosave failing');
      // A second failing turn says nothing new; the status still tells.
      await rename('Second');
      await turn();
      await rename('Third');
      assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'Unsaved changes · autosave failing');
      assert.equal(
        (await page.$$eval('#toastStack .toast', (n) => n.map((t) => t.textContent))).filter((t) =>
          t.startsWith('Autosave failed'),
        ).length,
        1,
      );

      rmSync(autosaveFile, { recursive: true });
      await turn();
      await waitToast(page, 'Autosave works again');
      assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'Autosaved');
      assert.equal(JSON.parse(readFileSync(autosaveFile, 'utf8')).name, 'Third');
    } finally {
      await app.close();
    }
  });

  test('a session with clips is restored, its filmstrip appears, and the autosave waits for a change', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'velto-restore-'));
    const video = join(dir, 'v.webm');
    // prettier-ignore
    ffmpeg(
      '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=2',
      '-c:v', 'libvpx', '-b:v', '100k', '-c:a', 'libvorbis', '-shortest', video,
    );
    let autosaveFile;
    const app = await launchEditor({
      before: async (a) => {
        mkdirSync(a.dataDir, { recursive: true });
        autosaveFile = join(a.dataDir, 'autosave.velto');
        writeFileSync(autosaveFile, JSON.stringify(sessionWithMedia(a.dataDir, video)));
      },
    });
    try {
      const { page } = app;
      await waitToast(page, 'Restored your last session', { shown: true });
      assert.deepEqual(
        (await clipsNow(page)).map((c) => c.id),
        ['kept'],
      );
      assert.equal(await page.evaluate(() => document.getElementById('projectName').value), 'Last session');
      assert.equal(await page.evaluate(() => document.getElementById('saveState').textContent), 'Unsaved changes');
      assert.equal(await waitForDescribedTimeline(page), 1, 'the restored clip shows its medium');
      // Nothing changed since the restore: the timer's turn writes nothing.
      // (The turn is run here and awaited: a pause a slow machine outruns
      // proves nothing.)
      const written = statSync(autosaveFile).mtimeMs;
      await app.withModule('./js/app.js', (m) => m.autosaveTurn());
      assert.equal(statSync(autosaveFile).mtimeMs, written, 'no write without a change');
      await page.evaluate(() =>
        window.__velto.store.mutate('rename', (p) => {
          p.name = 'Changed';
        }),
      );
      await page.waitForFunction(() => document.getElementById('saveState').textContent === 'Autosaved', {
        timeout: 30000 * PATIENCE,
      });
      assert.equal(JSON.parse(readFileSync(autosaveFile, 'utf8')).name, 'Changed');
    } finally {
      await app.close();
      await rm(dir, { recursive: true, force: true });
    }
  });

  for (const [what, bytes] of [
    ['text that is not JSON', Buffer.from('{"tracks": [ not json')],
    ['bytes that are not UTF-8', Buffer.from([0x7b, 0xc3, 0x28, 0x7d])],
  ]) {
    test(`an autosave of ${what} is set aside before anything overwrites it`, async () => {
      let dataDir;
      const app = await launchEditor({
        before: async (a) => {
          dataDir = a.dataDir;
          mkdirSync(dataDir, { recursive: true });
          writeFileSync(join(dataDir, 'autosave.velto'), bytes);
        },
      });
      try {
        assert.match((await waitToast(app.page, 'Your last session could not be read')).kind, /toast-error/);
        assert.equal(existsSync(join(dataDir, 'autosave.velto')), false);
        assert.deepEqual(readFileSync(join(dataDir, 'autosave.velto.bad')), bytes);
        assert.equal((await clipsNow(app.page)).length, 0);
      } finally {
        await app.close();
      }
    });
  }

  test('an autosave without clips is not restored and shows nothing', async () => {
    const app = await launchEditor({
      before: async (a) => {
        mkdirSync(a.dataDir, { recursive: true });
        writeFileSync(
          join(a.dataDir, 'autosave.velto'),
          JSON.stringify({ name: 'Empty', tracks: [{ kind: 'video', clips: [] }] }),
        );
      },
    });
    try {
      assert.equal(await app.page.evaluate(() => document.getElementById('projectName').value), 'Untitled Project');
      assert.equal(await app.page.evaluate(() => document.querySelectorAll('.toast').length), 0);
    } finally {
      await app.close();
    }
  });
});

// The clips of the project an autosave file holds, by name ([] when there is none).
function autosavedClips(dataDir) {
  const file = join(dataDir, 'autosave.velto');
  if (!existsSync(file)) return [];
  return JSON.parse(readFileSync(file, 'utf8')).tracks.flatMap((t) => t.clips.map((c) => c.name));
}

describe('closing the window keeps the last edits', { skip }, () => {
  let home;
  let video;
  before(async () => {
    home = await mkdtemp(join(tmpdir(), 'velto-close-'));
    video = join(home, 'v.webm');
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=30:duration=2', '-c:v', 'libvpx', '-b:v', '100k', video);
  });
  after(async () => {
    if (home) await rm(home, { recursive: true, force: true });
  });

  // Starts the editor on the kept home, imports the video and lets the
  // autosave write it, then adds a title with the T key: the last edit,
  // which the timer has not written.
  async function editThenClose({ exporting }) {
    const dataDir = join(home, '.local', 'share', 'app.velto.edit');
    await rm(join(dataDir, 'autosave.velto'), { force: true });
    const app = await launchEditor({ home });
    const { page } = app;
    try {
      await answerDialog(page, [video]);
      await page.click('#importBtn');
      await waitToast(page, 'Added v.webm');
      await app.withModule('./js/app.js', (m) => m.autosaveTurn());
      assert.deepEqual(autosavedClips(app.dataDir), ['v.webm']);
      if (exporting) await page.evaluate(() => window.__velto.store.setExportBusy(true));
      await page.keyboard.press('t');
      await page.waitForFunction(() =>
        window.__velto.store.state.project.tracks.some((t) => t.clips.some((c) => c.kind === 'text')),
      );
      // A user's last edit a moment before the window closes.
      await sleep(1500);
      assert.deepEqual(autosavedClips(app.dataDir), ['v.webm'], 'the timer has not written the title');
      // SIGTERM to the program (as `kill` sends it, not to its renderers):
      // it closes its window as when the user closes it, and ends.
      const ended = new Promise((resolve) => app.process.once('exit', (code, signal) => resolve({ code, signal })));
      app.process.kill('SIGTERM');
      assert.deepEqual(await ended, { code: 0, signal: null });
    } finally {
      await app.close();
    }
    return dataDir;
  }

  test('an edit made just before SIGTERM is in the session the next start restores', async () => {
    const dataDir = await editThenClose({ exporting: false });
    assert.deepEqual(autosavedClips(dataDir).sort(), ['Your headline', 'v.webm']);
    const again = await launchEditor({ home });
    try {
      await waitToast(again.page, 'Restored your last session', { shown: true });
      assert.deepEqual((await clipsNow(again.page)).map((c) => c.name).sort(), ['Your headline', 'v.webm']);
    } finally {
      await again.close();
    }
  });

  test('a page that hangs does not hold the close', async () => {
    const app = await launchEditor({ home });
    try {
      await app.page.evaluate(() => {
        setTimeout(() => {
          for (;;);
        }, 0);
      });
      const ended = new Promise((resolve) => app.process.once('exit', (code, signal) => resolve({ code, signal })));
      app.process.kill('SIGTERM');
      assert.deepEqual(await ended, { code: 0, signal: null });
    } finally {
      await app.close();
    }
  });

  test('a close during an export writes nothing', async () => {
    const dataDir = await editThenClose({ exporting: true });
    assert.deepEqual(autosavedClips(dataDir), ['v.webm']);
  });
});

describe('editor start-up failures and the page menu', { skip }, () => {
  test('a failed start-up takes the splash away so its toast is seen', async () => {
    const app = await launchEditor({
      waitReady: false,
      before: async (a) => {
        await a.page.evaluateOnNewDocument(() => {
          window.ResizeObserver = function () {
            throw new Error('observer refused');
          };
        });
      },
    });
    try {
      const classes = (await waitToast(app.page, 'Startup problem: observer refused')).kind;
      assert.match(classes, /toast-error/);
      await app.page.waitForFunction(() => !document.getElementById('splash'));
    } finally {
      await app.close();
    }
  });

  test("the web view's own context menu is kept away, except in text fields", async () => {
    const app = await launchEditor();
    try {
      const { page } = app;
      await page.evaluate(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (e) =>
          window.__menus.push([e.target.id || e.target.className, e.defaultPrevented]),
        );
      });
      const at = async (sel) =>
        page.evaluate((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        }, sel);
      const [tx, ty] = await at('#tlTracks .track-lane');
      await page.mouse.click(tx, ty, { button: 'right' });
      const [nx, ny] = await at('#projectName');
      await page.mouse.click(nx, ny, { button: 'right' });
      await page.keyboard.press('Escape');
      const menus = await page.evaluate(() => window.__menus);
      assert.deepEqual(menus, [
        ['track-lane', true],
        ['projectName', false],
      ]);
    } finally {
      await app.close();
    }
  });
});
