// Hostile files through the real page: a project beyond what the editor
// holds is refused with the limit and leaves the page answering; an autosave
// whose restore never finished is offered to skip at the next start; a file
// named with direction controls is shown as it is stored.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchApp,
  launchEditor,
  launchPanels,
  waitToast,
  clipsNow,
  importFiles,
  animationFrames,
  clickText,
  eventually,
} from './harness.mjs';
import { sox } from './media.mjs';
import { realProject, hostileShapes } from '../js/hostile-projects.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Writes `project` as a saved project of the editor and answers its name.
function saveAs(app, name, project) {
  mkdirSync(join(app.dataDir, 'projects'), { recursive: true });
  writeFileSync(join(app.dataDir, 'projects', `${name}.velto`), JSON.stringify(project));
  return name;
}

describe('hostile projects in the page', { skip }, () => {
  test('a project with thousands of clips under the playhead is refused with the limit; the open project stays', async () => {
    const app = await launchEditor();
    try {
      const { page } = app;
      const [, stacked] = hostileShapes(() => 3000)['clips-stacked'];
      const name = saveAs(app, 'stacked', stacked);
      saveAs(app, 'trip', realProject());
      await page.evaluate(() => window.__velto.app.loadProject('trip'));
      await waitToast(page, 'Opened trip');
      const before = (await clipsNow(page)).length;
      assert.equal(before, 4);
      await page.evaluate((n) => window.__velto.app.loadProject(n), name);
      const refusal = await waitToast(page, 'Could not open stacked:');
      assert.equal(
        refusal.text,
        'Could not open stacked: the project holds 3,000 clips at one moment; the editor opens projects of at most 256',
      );
      assert.match(refusal.kind, /toast-error/);
      // The trip is still open, untouched, and the refused file is as it was.
      assert.equal((await clipsNow(page)).length, before);
      assert.equal(await page.evaluate(() => window.__velto.store.state.project.name), 'Trip');
      assert.equal(readFileSync(join(app.dataDir, 'projects', 'stacked.velto'), 'utf8'), JSON.stringify(stacked));
      // No media element was made for the refused clips (how long the page
      // stops answering is a figure of bench/hostile-projects-bench.mjs).
      assert.equal(await page.evaluate(() => window.__velto.engine.mediaElementsMade < 64), true);
    } finally {
      await app.close();
    }
  });

  test('an autosave beyond the limits is not restored: it is kept aside, saying the limit', async () => {
    const [, stacked] = hostileShapes(() => 3000)['clips-stacked'];
    const text = JSON.stringify(stacked);
    const app = await launchEditor({
      before: async (a) => {
        mkdirSync(a.dataDir, { recursive: true });
        writeFileSync(join(a.dataDir, 'autosave.velto'), text);
      },
    });
    try {
      const { page } = app;
      const told = await waitToast(page, 'Your last session was not restored:');
      assert.equal(
        told.text,
        'Your last session was not restored: the project holds 3,000 clips at one moment; the editor opens projects of at most 256. It was kept as autosave.velto.bad',
      );
      assert.deepEqual(await clipsNow(page), []);
      assert.equal(readFileSync(join(app.dataDir, 'autosave.velto.bad'), 'utf8'), text);
      assert.equal(existsSync(join(app.dataDir, 'autosave.velto')), false);
      assert.equal(existsSync(join(app.dataDir, 'autosave.velto.restoring')), false);
    } finally {
      await app.close();
    }
  });

  test('a restore that never finished is offered to skip at the next start: skipped, it is kept aside', async () => {
    const home = await mkdtemp(join(tmpdir(), 'velto-hang-'));
    const session = realProject();
    session.name = 'Hanging session';
    const autosaveText = JSON.stringify(session);
    try {
      // First start: the session restores, then the page is loaded again with
      // a script that makes that restore spin, as a session too large for the
      // page would, and the program is ended there.
      const dataDir = join(home, '.local', 'share', 'app.velto.edit');
      mkdirSync(dataDir, { recursive: true });
      writeFileSync(join(dataDir, 'autosave.velto'), autosaveText);
      const mark = join(dataDir, 'autosave.velto.restoring');
      const first = await launchApp({ home });
      try {
        await waitToast(first.page, 'Restored your last session');
        await eventually(
          () => existsSync(mark),
          (there) => !there,
        );
        await first.page.evaluateOnNewDocument((text) => {
          const parse = JSON.parse;
          JSON.parse = function (source, reviver) {
            if (source === text) for (;;);
            return parse.call(this, source, reviver);
          };
        }, autosaveText);
        // Not awaited by the page: it stops answering once it reloads.
        await first.page.evaluate(() => setTimeout(() => location.reload(), 0));
        await eventually(
          () => existsSync(mark),
          (there) => there,
        );
      } finally {
        await first.close();
      }
      assert.equal(existsSync(mark), true, 'the restore left its mark');

      // Second start: the session is not restored at once; the user is asked.
      const second = await launchEditor({ home });
      try {
        const { page } = second;
        const asked = await waitToast(page, 'Your last session did not finish opening');
        assert.match(asked.kind, /toast-warning/);
        assert.equal(await page.evaluate(() => window.__velto.store.state.project.name), 'Untitled Project');
        assert.deepEqual(await clipsNow(page), []);
        // The autosave waits while the question stands: it would overwrite the session.
        await page.evaluate(async () => (await import('./js/app.js')).autosaveTurn());
        assert.equal(readFileSync(join(second.dataDir, 'autosave.velto'), 'utf8'), autosaveText);
        // A real click on the toast's button.
        await clickText(page, '#toastStack .toast button', 'Skip it');
        await waitToast(page, 'Your last session was skipped; it was kept as autosave.velto.bad');
        assert.equal(readFileSync(join(second.dataDir, 'autosave.velto.bad'), 'utf8'), autosaveText);
        assert.equal(existsSync(join(second.dataDir, 'autosave.velto')), false);
        await eventually(
          () => existsSync(mark),
          (there) => !there,
        );
        assert.deepEqual(await clipsNow(page), []);
      } finally {
        await second.close();
      }

      // Third start: nothing to restore, nothing asked.
      const third = await launchEditor({ home });
      try {
        await animationFrames(third.page, 5);
        const texts = await third.page.$$eval('#toastStack .toast', (n) => n.map((t) => t.textContent));
        assert.deepEqual(
          texts.filter((t) => /last session/.test(t)),
          [],
        );
      } finally {
        await third.close();
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  test('a restore that never finished can be restored anyway; once it finishes the next start restores it at once', async () => {
    const home = await mkdtemp(join(tmpdir(), 'velto-hang-'));
    try {
      const dataDir = join(home, '.local', 'share', 'app.velto.edit');
      mkdirSync(dataDir, { recursive: true });
      writeFileSync(join(dataDir, 'autosave.velto'), JSON.stringify(realProject()));
      // The mark a restore leaves when the page never finished it.
      writeFileSync(join(dataDir, 'autosave.velto.restoring'), '');
      const app = await launchEditor({ home });
      try {
        const { page } = app;
        await waitToast(page, 'Your last session did not finish opening');
        await clickText(page, '#toastStack .toast button', 'Restore it');
        await waitToast(page, 'Restored your last session');
        assert.equal((await clipsNow(page)).length, 4);
        await eventually(
          () => existsSync(join(dataDir, 'autosave.velto.restoring')),
          (there) => !there,
        );
      } finally {
        await app.close();
      }
      const again = await launchEditor({ home });
      try {
        await waitToast(again.page, 'Restored your last session', { shown: true });
        assert.equal((await clipsNow(again.page)).length, 4);
      } finally {
        await again.close();
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  test('a file named with a right-to-left override is shown as it is stored, not backwards', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'velto-names-'));
    const app = await launchPanels();
    try {
      const { page } = app;
      const stored = '\u202Egnp.wav';
      const file = join(dir, stored);
      sox('-n', '-r', '8000', '-c', '1', file, 'synth', '1', 'sine', '440');
      await importFiles(page, [file]);
      const shown = '[U+202E]gnp.wav';
      await waitToast(page, `Added ${shown}`);
      const card = await page.$eval('#panelBody .media-card', (c) => ({
        name: c.querySelector('.media-name').textContent,
        title: c.title,
      }));
      assert.deepEqual(card, { name: shown, title: shown });
      // the clip is selected: the inspector's media line and the timeline's label
      await page.waitForFunction(() => document.querySelector('#inspector .inspector-sub'));
      const sub = await page.$eval('#inspector .inspector-sub', (n) => n.textContent);
      assert.equal(sub.startsWith(`${shown} · `), true, sub);
      assert.equal(await page.$eval('.timeline .clip-name', (n) => n.textContent), shown);
      assert.equal(await page.$eval('#inspector .inspector-name', (n) => n.value), shown);
      // the stored names keep the character
      const names = await page.evaluate(() => {
        const p = window.__velto.store.state.project;
        return [p.media[0].name, p.tracks.flatMap((t) => t.clips)[0].name];
      });
      assert.deepEqual(names, [stored, stored]);
    } finally {
      await app.close();
      await rm(dir, { recursive: true, force: true });
    }
  });
});
