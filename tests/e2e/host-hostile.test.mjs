// The host against a hostile disk and a hostile page, through the real
// program: a served file rewritten in place under ranged requests, a page
// that navigates away or reloads with uploads open, the program ended by a
// signal during a conversion whose ffmpeg is a wrapper, and Cancel during
// the conversion to MP4.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, writeFile, readdir, chmod, rm, mkdtemp } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  launchApp,
  launchEditor,
  programBuilt,
  answerDialog,
  waitToast,
  processesWith,
  waitFor,
  patterned,
  rangedGets,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';
import { beginConversion, programEnd } from './conversion.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const invoke = (app, name, args) => app.withModule('./js/shell.js', (m, n, a) => m.invoke(n, a), name, args);
const assetUrl = (app, path) => app.withModule('./js/shell.js', (m, p) => m.assetUrl(p), path);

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
      await app.page.evaluate((t) => {
        location.href = t;
      }, target);
      await new Promise((r) => setTimeout(r, 1500));
      // Refused, or the application's page at once again (a fresh document).
      await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object', { timeout: 20000 });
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

// A wrapper ffmpeg that runs the real one as its own child (not exec), as
// packaged ffmpegs and shims do; the conversion takes minutes. Its command
// line carries a marker to find it by.
async function wrapperFfmpeg(bin, marker) {
  await mkdir(bin, { recursive: true });
  await writeFile(
    join(bin, 'ffmpeg'),
    `#!/bin/sh
if [ "$1" = -version ]; then exec /usr/bin/ffmpeg -version; fi
for last; do :; done
/usr/bin/ffmpeg -hide_banner -loglevel error -re -f lavfi -i "testsrc=size=64x48:rate=5:duration=600" -metadata comment=${marker} -c:v mpeg4 -f mp4 -y "$last"
`,
  );
  await chmod(join(bin, 'ffmpeg'), 0o755);
}

describe('a conversion when the program is ended by a signal', { skip }, () => {
  let home;
  let app;
  const leftovers = [];
  before(async () => {
    home = await mkdtemp(join(tmpdir(), 'velto-e2e-signal-'));
  });
  after(async () => {
    await app?.close();
    for (const pid of leftovers) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await rm(home, { recursive: true, force: true });
  });

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`${signal}: the wrapper's ffmpeg ends with the program`, async () => {
      const marker = `velto-${signal}-${process.pid}`;
      const bin = join(home, `bin-${signal}`);
      await wrapperFfmpeg(bin, marker);
      app = await launchApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
      // The conversion takes minutes.
      const exports = await beginConversion(app, signal);
      const [pid] = await waitFor(
        async () => {
          const list = await processesWith(marker);
          return list.length > 0 ? list : null;
        },
        20000,
        'ffmpeg to start',
      );
      leftovers.push(pid);
      await waitFor(
        async () => (await readdir(exports)).some((n) => n.includes('.tmp-')),
        10000,
        'the conversion to write its file',
      );

      process.kill(app.process.pid, signal);
      const ended = await programEnd(app, 15000);
      await waitFor(async () => (await processesWith(marker)).length === 0, 5000, 'ffmpeg to end').catch((e) =>
        assert.fail(`${e.message}: the wrapper's ffmpeg ${pid} still runs`),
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
      app = undefined;
    });
  }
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
    await wrapperFfmpeg(bin, marker);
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
      timeout: 120000,
    });
    await waitFor(async () => (await processesWith(marker)).length > 0, 20000, 'ffmpeg to start');
    await page.click('#exportCancel');
    await page.waitForFunction(() => !document.getElementById('exportStart').disabled, { timeout: 20000 });
    assert.equal(await page.$eval('#exportStatus', (e) => e.textContent), 'Export cancelled');
    await waitToast(page, 'Export cancelled');
    await waitFor(async () => (await processesWith(marker)).length === 0, 5000, 'ffmpeg to end');
    assert.deepEqual(await readdir(join(app.home, 'Velto Edit')), [], 'no WebM, no MP4, no temporary file');
    assert.equal(await page.$eval('#exportResult', (e) => e.classList.contains('is-visible')), false);
  });
});
