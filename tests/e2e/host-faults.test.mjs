// The host's faults seen through the real program: the main frame sent to
// another file of the application's own origin, a save over another
// project that shares its file name, and the program ended by
// SIGTERM, SIGHUP or SIGINT during a conversion whose ffmpeg left something
// running in a session of its own that holds its output open.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, readFile, readdir, chmod, copyFile, rm, mkdtemp } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  launchApp,
  launchEditor,
  programBuilt,
  processesWith,
  waitFor,
  waitToast,
  chord,
  shot,
  PAGE_URL,
  PATIENCE,
} from './harness.mjs';
import { beginConversion, programEnd } from './conversion.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const invoke = (app, name, args) => app.withModule('./js/shell.js', (m, n, a) => m.invoke(n, a), name, args);

describe('the main frame shows the application’s page only', { skip }, () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  for (const target of ['velto://app/nothing.html', 'velto://app/js/app.js', 'velto://app/index.html/']) {
    test(`a navigation to ${target} is refused and the page keeps its work`, async () => {
      const cdp = await app.page.target().createCDPSession();
      try {
        await cdp.send('Page.enable');
        // The document of the moment carries a mark that a new one would lose.
        await app.page.evaluate(() => {
          window.__stayed = 'the same document';
        });
        // The navigation is decided once the frame stops loading: refused, or
        // committed (an error page, a script's source).
        const stopped = new Promise((resolve) => cdp.once('Page.frameStoppedLoading', resolve));
        await app.page.evaluate((t) => {
          location.href = t;
        }, target);
        await stopped;
        assert.equal(app.page.url(), PAGE_URL, target);
        assert.equal(await app.page.evaluate(() => window.__stayed), 'the same document', target);
        assert.equal(typeof (await invoke(app, 'export_dir', {})), 'string', target);
      } finally {
        await cdp.detach();
      }
    });
  }
});

describe('saving a project whose file name another project holds', { skip }, () => {
  let app;
  before(async () => {
    app = await launchEditor();
  });
  after(async () => {
    await app?.close();
  });

  // Types a name in the name field, leaves it with Escape (the field keeps
  // its keys) and saves with Ctrl+S.
  async function nameAndSave(name) {
    const { page } = app;
    await page.click('#projectName');
    await chord(page, ['Control'], 'a');
    await page.keyboard.type(name);
    await page.keyboard.press('Escape');
    await chord(page, ['Control'], 's');
  }

  test('is refused with a toast naming the project there, which keeps its file', async () => {
    const { page } = app;
    const file = join(app.dataDir, 'projects', 'Trip --.velto');
    await nameAndSave('Trip 日本');
    await waitToast(page, 'Saved to Trip --.velto');
    const first = await readFile(file, 'utf8');
    assert.equal(JSON.parse(first).name, 'Trip 日本');

    // Another project, under a name that makes the same file, and then under
    // the very name the file's project has.
    await page.click('#newBtn');
    await waitToast(page, 'New project');
    for (const name of ['Trip 中国', 'Trip 日本']) {
      await nameAndSave(name);
      const refused = await waitToast(page, 'Save failed: ');
      assert.equal(
        refused.text,
        'Save failed: could not save project: Trip --.velto holds another project, "Trip 日本"; ' +
          'give this one another name to keep both',
      );
      assert.match(refused.kind, /toast-error/);
      await shot(page, 'save-refused');
      assert.equal(await readFile(file, 'utf8'), first, 'the first project keeps its file');
      assert.notEqual(await page.evaluate(() => document.getElementById('saveState').textContent), 'All changes saved');
      // The next refusal is a toast of its own.
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    }
  });
});

// A stand-in ffmpeg that starts a sleeper in a session of its own (setsid),
// which holds the output pipes open, writes its output file and sleeps.
// Both sleepers are copies of sleep named by the marker, to find them by.
async function escapingFfmpeg(bin, marker) {
  await mkdir(bin, { recursive: true });
  for (const role of ['session', 'ffmpeg']) await copyFile('/bin/sleep', join(bin, `${marker}-${role}`));
  await writeFile(
    join(bin, 'ffmpeg'),
    `#!/bin/sh
if [ "$1" = -version ]; then exec /usr/bin/ffmpeg -version; fi
for last; do :; done
/usr/bin/setsid '${join(bin, `${marker}-session`)}' 600 &
printf partial > "$last"
exec '${join(bin, `${marker}-ffmpeg`)}' 600
`,
  );
  await chmod(join(bin, 'ffmpeg'), 0o755);
}

describe('the program ended by a signal during a conversion', { skip }, () => {
  let home;
  let app;
  const markers = [];
  before(async () => {
    home = await mkdtemp(join(tmpdir(), 'velto-e2e-faults-'));
  });
  after(async () => {
    await app?.close();
    for (const marker of markers) {
      for (const pid of await processesWith(marker)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    await rm(home, { recursive: true, force: true });
  });

  for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
    test(`${signal} closes it cleanly: the conversion ends and its file goes`, async () => {
      const marker = `velto-faults-${signal}-${process.pid}`;
      markers.push(marker);
      const bin = join(home, `bin-${signal}`);
      await escapingFfmpeg(bin, marker);
      app = await launchApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
      const exports = await beginConversion(app, signal);
      for (const role of ['ffmpeg', 'session']) {
        await waitFor(
          async () => (await processesWith(`${marker}-${role}`)).length > 0,
          20000 * PATIENCE,
          `the stand-in's ${role} sleeper to start`,
        );
      }
      assert.ok((await readdir(exports)).some((n) => n.includes('.tmp-')));

      process.kill(app.process.pid, signal);
      const ended = await programEnd(app, 15000 * PATIENCE);
      assert.deepEqual(ended, { code: 0, signal: null }, app.output());
      assert.deepEqual(
        (await readdir(exports)).filter((n) => n.includes('.tmp-')),
        [],
        'the conversion’s temporary file is gone',
      );
      assert.deepEqual(await processesWith(`${marker}-ffmpeg`), [], 'the stand-in ended with the program');
      await app.close();
      app = undefined;
    });
  }
});
