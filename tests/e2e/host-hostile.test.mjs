// The host against a hostile disk and a hostile page, through the real
// program: a served file rewritten in place under ranged requests, a page
// that navigates away or reloads with uploads open, the program ended by a
// signal or killed during a conversion (its ffmpeg a wrapper or not), and
// Cancel during the conversion to MP4.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile, readdir, chmod, rm, mkdtemp } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  launchApp,
  launchEditor,
  programBuilt,
  invoke,
  assetUrl,
  answerDialog,
  waitToast,
  processesWith,
  waitFor,
  patterned,
  rangedGets,
  PATIENCE,
  PAGE_URL,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';
import { beginConversion, programEnd } from './conversion.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('a served file rewritten in place under ranged requests', { skip }, () => {
  let app;
  let rewriter;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    rewriter?.kill('SIGKILL');
    await app?.close();
  });

  test('no request crashes the program; each answers the right bytes or fails', async () => {
    const size = 10 * 1024 * 1024;
    const media = join(app.dataDir, 'media');
    await mkdir(media, { recursive: true });
    const file = join(media, 'synced.bin');
    await writeFile(file, patterned(size));
    // Another program (a sync tool, a restore) truncates the file and writes
    // it back in place, the same inode, over and over.
    rewriter = spawn(
      process.execPath,
      [
        '-e',
        `const fs = require('fs');
         const [file, size] = [process.argv[1], Number(process.argv[2])];
         const b = Buffer.alloc(size);
         for (let i = 0; i < size; i += 1) b[i] = i % 251;
         const fd = fs.openSync(file, 'r+');
         for (;;) {
           fs.ftruncateSync(fd, 0);
           const until = Date.now() + 2;
           while (Date.now() < until) {}
           fs.writeSync(fd, b, 0, size, 0);
         }`,
        file,
        String(size),
      ],
      { stdio: 'ignore' },
    );
    const url = await assetUrl(app, file);
    const ranges = [];
    for (let i = 0; i < 12; i += 1)
      ranges.push(`bytes=${size - 10}-${size + 10}`, 'bytes=5242880-5242980', 'bytes=-64');
    let answered = 0;
    for (let round = 0; round < 15; round += 1) {
      const answers = await rangedGets(app, url, ranges);
      for (const a of answers) {
        if (a.error || a.status >= 400) continue;
        answered += 1;
        // The range as the host planned it, against the size it saw (an
        // empty file answers 200 with an empty body).
        const from = a.status === 200 ? 0 : Number(/^bytes (\d+)-/.exec(a.contentRange ?? '')?.[1]);
        assert.ok(Number.isInteger(from), `${a.range}: ${a.status} ${a.contentRange}`);
        const wrong = a.body.findIndex((v, i) => v !== (from + i) % 251);
        assert.equal(wrong, -1, `${a.range}: byte ${wrong} is not the file's`);
      }
      // The program must answer a command after each round.
      assert.equal(typeof (await invoke(app, 'export_dir', {})), 'string', `round ${round}`);
      assert.equal(app.process.exitCode, null, app.output());
      assert.equal(app.process.signalCode, null, app.output());
    }
    assert.ok(answered > 0, 'some requests were answered while the file was whole');
  });
});

/**
 * Runs `navigate` (which makes the page ask for a navigation) and waits
 * until that navigation is over, as the engine reports it: refused (the
 * scheduled navigation cleared and nothing loading), or the main frame
 * loaded again with the application's page.
 */
async function navigationOver(page, navigate) {
  const cdp = await page.target().createCDPSession();
  try {
    await cdp.send('Page.enable');
    const state = { cleared: false, loading: false, url: null };
    const over = new Promise((resolve) => {
      const check = () => {
        if (state.cleared && !state.loading && (state.url === null || state.url === PAGE_URL)) resolve();
      };
      cdp.on('Page.frameClearedScheduledNavigation', () => {
        state.cleared = true;
        check();
      });
      cdp.on('Page.frameStartedLoading', () => {
        state.loading = true;
      });
      cdp.on('Page.frameNavigated', ({ frame }) => {
        if (!frame.parentId) state.url = frame.url;
      });
      cdp.on('Page.frameStoppedLoading', () => {
        state.loading = false;
        check();
      });
    });
    await navigate();
    let timer;
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(
        () => reject(new Error(`the navigation did not end: ${JSON.stringify(state)}`)),
        30000 * PATIENCE,
      );
    });
    try {
      await Promise.race([over, limit]);
    } finally {
      clearTimeout(timer);
    }
  } finally {
    await cdp.detach();
  }
}

describe('the page and its bridge', { skip }, () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  test('the main frame is never sent away from the application’s page', async () => {
    for (const target of [
      'data:text/html,<title>elsewhere</title>',
      'about:blank',
      'velto://app/asset/%2Fetc%2Fhosts',
    ]) {
      // Refused, or the application's page at once again (a fresh document).
      await navigationOver(app.page, () =>
        app.page.evaluate((t) => {
          location.href = t;
        }, target),
      );
      await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object', { timeout: 20000 * PATIENCE });
      assert.equal(app.page.url(), 'velto://app/index.html', target);
      assert.equal(typeof (await invoke(app, 'export_dir', {})), 'string', target);
    }
  });

  test('a reloaded page has the uploads it left open freed, so exports work again', async () => {
    const ids = [];
    let refusal = null;
    while (refusal === null && ids.length < 100) {
      try {
        ids.push(await invoke(app, 'export_begin', { name: 'left open', ext: 'webm' }));
      } catch (e) {
        refusal = String(e);
      }
    }
    assert.match(refusal, /could not start export: too many exports are open$/);
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object');
    const id = await invoke(app, 'export_begin', { name: 'after reload', ext: 'webm' });
    const saved = await invoke(app, 'export_finish', { id });
    assert.match(saved.path, /after reload\.webm$/);
    const left = (await readdir(join(app.home, 'Velto Edit'))).filter((n) => n.endsWith('.part'));
    assert.deepEqual(left, [], 'the part files of the old page are gone');
  });
});

// An ffmpeg whose conversion takes minutes: the real one, reading a
// generated source at its own pace, run by the script as its own child
// (`wrapper`, as packaged ffmpegs and shims do) or in its place. Its command
// line carries a marker to find it by.
async function slowFfmpeg(bin, marker, { wrapper }) {
  await mkdir(bin, { recursive: true });
  await writeFile(
    join(bin, 'ffmpeg'),
    `#!/bin/sh
if [ "$1" = -version ]; then exec /usr/bin/ffmpeg -version; fi
for last; do :; done
${wrapper ? '' : 'exec '}/usr/bin/ffmpeg -hide_banner -loglevel error -re -f lavfi -i "testsrc=size=64x48:rate=5:duration=600" -metadata comment=${marker} -c:v mpeg4 -f mp4 -y "$last"
`,
  );
  await chmod(join(bin, 'ffmpeg'), 0o755);
}

/**
 * Starts converting a stand-in WebM in the export folder to `name`.mp4
 * (not awaited: the conversion holds the command thread for minutes) and
 * waits until ffmpeg runs and has written its temporary file. Answers
 * ffmpeg's process id and the temporary files' names.
 */
async function startConversion(app, name, marker) {
  const exports = await beginConversion(app, name);
  const source = join(exports, `${name}.webm`);
  const [pid] = await waitFor(
    async () => {
      const list = await processesWith(marker);
      return list.length > 0 ? list : null;
    },
    20000 * PATIENCE,
    'ffmpeg to start',
  );
  const temps = await waitFor(
    async () => {
      const names = (await readdir(exports)).filter((n) => n.includes('.tmp-'));
      return names.length > 0 ? names : null;
    },
    10000 * PATIENCE,
    'the conversion to write its file',
  );
  return { pid, temps, exports, source };
}

// A home for the suite's programs, and whatever ffmpeg a failed test left
// running ended with it.
function conversionSuite(prefix) {
  const suite = { home: null, app: null, leftovers: [] };
  before(async () => {
    suite.home = await mkdtemp(join(tmpdir(), prefix));
  });
  after(async () => {
    await suite.app?.close();
    for (const pid of suite.leftovers) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await rm(suite.home, { recursive: true, force: true });
  });
  return suite;
}

describe('a conversion when the program is ended by a signal', { skip }, () => {
  const suite = conversionSuite('velto-e2e-signal-');

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`${signal}: the wrapper's ffmpeg ends with the program`, async () => {
      const marker = `velto-${signal}-${process.pid}`;
      const bin = join(suite.home, `bin-${signal}`);
      await slowFfmpeg(bin, marker, { wrapper: true });
      const app = await launchApp({ home: suite.home, env: { PATH: `${bin}:${process.env.PATH}` } });
      suite.app = app;
      const { pid, exports } = await startConversion(app, signal, marker);
      suite.leftovers.push(pid);

      process.kill(app.process.pid, signal);
      const ended = await programEnd(app, 15000 * PATIENCE);
      await waitFor(async () => (await processesWith(marker)).length === 0, 5000 * PATIENCE, 'ffmpeg to end').catch(
        (e) => assert.fail(`${e.message}: the wrapper's ffmpeg ${pid} still runs`),
      );
      if (signal === 'SIGTERM') {
        // Ended as a closed window ends: cleanly, its conversion's file gone.
        assert.deepEqual(ended, { code: 0, signal: null }, app.output());
        assert.deepEqual(
          (await readdir(exports)).filter((n) => n.includes('.tmp-')),
          [],
        );
      }
      await app.close();
      suite.app = null;
    });
  }
});

describe('a conversion does not outlive the program', { skip }, () => {
  const suite = conversionSuite('velto-e2e-quit-');

  test('killing the program during a long conversion ends ffmpeg, and the next start removes its file', async () => {
    const bin = join(suite.home, 'bin');
    const marker = `velto-quit-${process.pid}`;
    await slowFfmpeg(bin, marker, { wrapper: false });
    const env = { PATH: `${bin}:${process.env.PATH}` };
    let app = await launchApp({ home: suite.home, env });
    suite.app = app;
    const { pid, temps, exports, source } = await startConversion(app, 'film', marker);
    suite.leftovers.push(pid);

    // The program dies at once, as a crash or a kill -9 would end it.
    process.kill(app.process.pid, 'SIGKILL');
    await waitFor(
      () => app.process.exitCode !== null || app.process.signalCode !== null,
      10000 * PATIENCE,
      'the program to end',
    );
    await waitFor(
      async () => (await processesWith(marker)).length === 0,
      5000 * PATIENCE,
      'ffmpeg to end with the program',
    ).catch((e) => assert.fail(`${e.message}: ffmpeg ${pid} still runs`));
    await app.close();

    // The next start clears what the conversion left in the export folder.
    assert.ok(
      temps.every((n) => existsSync(join(exports, n))),
      'the temporary file was left by the dead program',
    );
    app = await launchApp({ home: suite.home, env });
    suite.app = app;
    await invoke(app, 'export_dir', {});
    const left = (await readdir(exports)).filter((n) => n.includes('.tmp-'));
    assert.deepEqual(left, []);
    assert.ok(existsSync(source));
  });
});

describe('Cancel during the conversion to MP4', { skip }, () => {
  let dir;
  let app;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-e2e-cancel-'));
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('ends ffmpeg and keeps no file; the dialog says the export was cancelled', async () => {
    const red = join(dir, 'red.webm');
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=30:d=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1',
      '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest', red);
    const bin = join(dir, 'bin');
    const marker = `velto-cancel-${process.pid}`;
    await slowFfmpeg(bin, marker, { wrapper: true });
    app = await launchEditor({ env: { PATH: `${bin}:${process.env.PATH}` } });
    const { page } = app;
    await answerDialog(page, [red]);
    await page.click('#importBtn');
    await waitToast(page, 'Added red.webm');
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    await page.select('#exportFormat', 'mp4');
    await page.click('#exportStart');
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent === 'Converting to MP4…', {
      timeout: 120000 * PATIENCE,
    });
    await waitFor(async () => (await processesWith(marker)).length > 0, 20000 * PATIENCE, 'ffmpeg to start');
    await page.click('#exportCancel');
    await page.waitForFunction(() => !document.getElementById('exportStart').disabled, { timeout: 20000 * PATIENCE });
    assert.equal(await page.$eval('#exportStatus', (e) => e.textContent), 'Export cancelled');
    await waitToast(page, 'Export cancelled');
    await waitFor(async () => (await processesWith(marker)).length === 0, 5000 * PATIENCE, 'ffmpeg to end');
    assert.deepEqual(await readdir(join(app.home, 'Velto Edit')), [], 'no WebM, no MP4, no temporary file');
    assert.equal(await page.$eval('#exportResult', (e) => e.classList.contains('is-visible')), false);
  });
});
