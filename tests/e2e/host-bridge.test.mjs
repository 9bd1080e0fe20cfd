// The running program: its page, the bridge to the host, the asset URLs and
// the command thread, driven over the DevTools protocol.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, stat, symlink, writeFile, copyFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, sep } from 'node:path';
import { launchApp, programBuilt, programPath, callIn, waitFor, processesWith, PATIENCE } from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('the running program', { skip }, () => {
  let app;
  let page;
  let scratch;
  let clip;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), 'velto-e2e-media-'));
    clip = join(scratch, 'test clip.webm');
    // Four seconds of test picture and tone, a key frame every 5 frames.
    // prettier-ignore
    ffmpeg(
      '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=4',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4',
      '-c:v', 'libvpx', '-g', '5', '-b:v', '300k', '-c:a', 'libopus', '-shortest', clip,
    );
    app = await launchApp();
    page = app.page;
  });

  after(async () => {
    await app?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // Runs fn(platformModule, ...args) in the page; a rejection comes back as
  // { rejected, type, message } so its exact value can be checked.
  const platform = (fn, ...args) => callIn(app, './js/platform.js', fn, ...args);

  test('the page is served from the application origin with its layout', async () => {
    assert.equal(page.url(), 'velto://app/index.html');
    assert.equal(await page.title(), 'Velto Edit');
    // Read from the page as served: the editor takes the splash away as soon
    // as it has started, which may be before this look.
    const missing = await page.evaluate(async () => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', 'velto://app/index.html');
      await new Promise((resolve, reject) => {
        xhr.onload = resolve;
        xhr.onerror = () => reject(new Error('index.html could not be read'));
        xhr.send();
      });
      const served = new DOMParser().parseFromString(xhr.responseText, 'text/html');
      const ids = ['splash', 'palette', 'dropOverlay', 'exportModal', 'toastStack', 'canvas', 'timeline'];
      const gone = (id) => !served.getElementById(id) || (id !== 'splash' && !document.getElementById(id));
      return ids.filter(gone);
    });
    assert.deepEqual(missing, []);
    // The window's size, and a fresh data folder holding only its two folders.
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [1560, 980]);
    assert.deepEqual((await readdir(app.dataDir)).sort(), ['media', 'projects']);
    const types = await page.evaluate(async () => {
      const type = (url) =>
        new Promise((resolve) => {
          const xhr = new XMLHttpRequest();
          xhr.open('GET', url);
          xhr.onload = () => resolve(`${xhr.status} ${xhr.getResponseHeader('content-type')}`);
          xhr.onerror = () => resolve('error');
          xhr.send();
        });
      return {
        html: await type('index.html'),
        css: await type('css/tokens.css'),
        js: await type('js/shell.js'),
        missing: await type('js/no-such-module.js'),
        outside: await type('../../etc/passwd'),
      };
    });
    assert.match(types.html, /^200 text\/html/);
    assert.match(types.css, /^200 text\/css/);
    assert.match(types.js, /^200 text\/javascript/);
    assert.equal(types.missing, 'error');
    assert.equal(types.outside, 'error');
    // The page's modules load and see the shell.
    assert.equal(await app.withModule('./js/shell.js', (m) => m.hasShell), true);
  });

  test('the page files arrive unchanged', async () => {
    const served = await page.evaluate(async () => {
      const res = await new Promise((resolve) => {
        const xhr = new XMLHttpRequest();
        xhr.open('GET', 'js/platform.js');
        xhr.onload = () => resolve(xhr.responseText);
        xhr.send();
      });
      return res;
    });
    assert.equal(served, await readFile(new URL('../../ui/js/platform.js', import.meta.url), 'utf8'));
  });

  test('projects save, list, load and delete through the bridge', async () => {
    // eslint-disable-next-line no-loss-of-precision -- a number past double precision, on purpose
    const json = JSON.stringify({ version: 3, name: 'Bridge Test', big: 9007199254740993, text: 'é — ✓' });
    assert.equal((await platform((m) => m.listProjects())).value.length, 0);

    const saved = await platform((m, j) => m.saveProject('Bridge Test', j), json);
    assert.equal(saved.value, join(app.dataDir, 'projects', 'Bridge Test.velto'));
    assert.equal(await readFile(saved.value, 'utf8'), json);

    const listed = await platform(async (m) => {
      const list = await m.listProjects();
      return list.map((e) => ({ keys: Object.keys(e), ...e }));
    });
    assert.equal(listed.value.length, 1);
    const entry = listed.value[0];
    assert.deepEqual(entry.keys, ['name', 'modified', 'bytes']);
    assert.equal(entry.name, 'Bridge Test');
    assert.equal(entry.bytes, Buffer.byteLength(json));
    assert.ok(Number.isInteger(entry.modified) && Math.abs(entry.modified - Date.now() / 1000) < 600);

    assert.equal((await platform((m) => m.loadProject('Bridge Test'))).value, json);
    assert.equal((await platform((m) => m.deleteProject('Bridge Test'))).value, null);
    assert.deepEqual((await platform((m) => m.listProjects())).value, []);

    const gone = await platform((m) => m.loadProject('Bridge Test'));
    assert.equal(gone.rejected, true);
    assert.equal(gone.type, 'string');
    assert.match(gone.message, /^could not open project: /);
  });

  test('a failed save rejects with the host text itself', async () => {
    const projects = join(app.dataDir, 'projects');
    await rm(projects, { recursive: true, force: true });
    await writeFile(projects, 'in the way');
    try {
      const r = await platform((m) => m.saveProject('Blocked', '{}'));
      assert.equal(r.rejected, true);
      assert.equal(r.type, 'string');
      assert.match(r.message, /^could not save project: /);
      // Listing still answers: the host lists no projects where the folder is not one.
      assert.deepEqual((await platform((m) => m.listProjects())).value, []);
    } finally {
      await rm(projects, { force: true });
      await mkdir(projects);
    }
  });

  test('the autosave is written and read back', async () => {
    assert.equal((await platform((m) => m.readAutosave())).value, null);
    const json = '{"version":3,"tracks":[]}';
    assert.equal((await platform((m, j) => m.autosave(j), json)).value, null);
    assert.equal((await platform((m) => m.readAutosave())).value, json);
    assert.equal(await readFile(join(app.dataDir, 'autosave.velto'), 'utf8'), json);
    const ff = (await platform((m) => m.checkFfmpeg())).value;
    assert.deepEqual(Object.keys(ff), ['found', 'path', 'version']);
  });

  test('unknown commands reject with the plain not-found text', async () => {
    for (const name of ['no_such_command', 'Project_list', 'project_list ']) {
      const r = await platform((m, n) => m.command(n, {}), name);
      assert.deepEqual(r, { rejected: true, type: 'string', message: `Command ${name} not found` });
    }
    // Straight through the script object as well: a string, never an Error.
    const raw = await page.evaluate(() =>
      window.__VELTO__.invoke('nope', {}).then(
        () => 'resolved',
        (e) => [typeof e, e],
      ),
    );
    assert.deepEqual(raw, ['string', 'Command nope not found']);
  });

  test('calls made while the page is still starting wait for the channel', async () => {
    // A script of the test that runs when the page's context is made; it
    // calls as soon as the shell's script object exists, long before the web
    // channel has had its round trip to the host.
    const cdp = await page.target().createCDPSession();
    await cdp.send('Page.enable');
    const { identifier } = await cdp.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `(function early(tries) {
        if (!window.__VELTO__) {
          if (tries < 2000) setTimeout(() => early(tries + 1), 0);
          else window.__early = 'no script object';
          return;
        }
        window.__early = window.__VELTO__.invoke('project_list', {}).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
      })(0);`,
    });
    try {
      await page.reload({ waitUntil: 'load' });
      const r = await page.evaluate(() => window.__early);
      assert.deepEqual(r, { ok: [] });
    } finally {
      await cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
      await cdp.detach();
    }
  });

  describe('media through asset URLs', () => {
    let media;

    before(async () => {
      const r = await platform((m, p) => m.command('media_import_path', { path: p }), clip);
      assert.ok(!r.rejected, r.message);
      media = r.value;
    });

    test('the import answers an ImportedMedia record', async () => {
      const size = (await stat(clip)).size;
      assert.deepEqual(Object.keys(media), ['key', 'name', 'path', 'bytes', 'added']);
      assert.equal(media.added, true, 'the first import of a content adds its file');
      assert.match(media.key, /^[0-9a-f]{16}$/);
      assert.equal(media.name, 'test clip.webm');
      assert.equal(media.bytes, size);
      assert.ok(media.path.startsWith(join(app.dataDir, 'media') + sep), media.path);
    });

    test('a library video plays and seeks', async () => {
      const r = await app.withModule(
        './js/platform.js',
        async (m, path) => {
          const video = document.createElement('video');
          video.preload = 'auto';
          video.src = m.fileUrl(path);
          document.body.appendChild(video);
          const once = (name, ms = 15000) =>
            new Promise((resolve, reject) => {
              const timer = setTimeout(() => reject(new Error(`no ${name} event`)), ms);
              video.addEventListener(
                name,
                () => {
                  clearTimeout(timer);
                  resolve();
                },
                { once: true },
              );
              video.addEventListener(
                'error',
                () => {
                  clearTimeout(timer);
                  reject(new Error(`media error ${video.error && video.error.code}`));
                },
                { once: true },
              );
            });
          await once('loadedmetadata');
          const out = { src: video.src, duration: video.duration, width: video.videoWidth };
          await video.play();
          // Playing shows in the clock: wait for it to move (each wait fails
          // after 15 s), rather than for a time a slow machine outruns.
          while (!(video.currentTime > 0)) await once('timeupdate');
          out.advanced = video.currentTime > 0;
          video.pause();
          const seeked = once('seeked');
          video.currentTime = 2.5;
          await seeked;
          out.afterSeek = video.currentTime;
          // Same origin: a canvas that draws the frame can still be read.
          const canvas = document.createElement('canvas');
          canvas.width = 32;
          canvas.height = 24;
          const ctx = canvas.getContext('2d');
          ctx.drawImage(video, 0, 0, 32, 24);
          try {
            const px = ctx.getImageData(0, 0, 32, 24).data;
            let lit = 0;
            for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 60) lit++;
            out.readBack = lit;
          } catch (e) {
            out.readBack = String(e);
          }
          const back = once('seeked');
          video.currentTime = 0.4;
          await back;
          out.afterSeekBack = video.currentTime;
          video.remove();
          return out;
        },
        media.path,
      );
      assert.equal(r.src, 'velto://app/asset/' + encodeURIComponent(media.path));
      assert.ok(Math.abs(r.duration - 4) < 0.2, `duration ${r.duration}`);
      assert.equal(r.width, 320);
      assert.equal(r.advanced, true);
      assert.ok(Math.abs(r.afterSeek - 2.5) < 0.05, `after seek ${r.afterSeek}`);
      assert.ok(typeof r.readBack === 'number' && r.readBack > 100, `canvas read-back: ${r.readBack}`);
      assert.ok(Math.abs(r.afterSeekBack - 0.4) < 0.05, `after seek back ${r.afterSeekBack}`);
    });

    test('media may start with sound before any user gesture', async () => {
      // Scripts run through the test tool count as user gestures, so the
      // playing starts from a script of the page itself, right after a reload.
      const cdp = await page.target().createCDPSession();
      await cdp.send('Page.enable');
      const { identifier } = await cdp.send('Page.addScriptToEvaluateOnNewDocument', {
        source: `window.__autoplay = new Promise((resolve) => {
          const video = document.createElement('video');
          video.src = ${JSON.stringify('velto://app/asset/' + encodeURIComponent(media.path))};
          video.play().then(
            () => resolve({ played: true, muted: video.muted, active: navigator.userActivation.hasBeenActive }),
            (e) => resolve({ played: false, error: e.name }));
          video.addEventListener('playing', () => video.pause(), { once: true });
        });`,
      });
      try {
        await page.reload({ waitUntil: 'load' });
        const r = await cdp.send('Runtime.evaluate', {
          expression: 'window.__autoplay',
          awaitPromise: true,
          returnByValue: true,
        });
        assert.deepEqual(r.result.value, { played: true, muted: false, active: false });
      } finally {
        await cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
        await cdp.detach();
      }
    });

    test('asset URLs answer byte ranges and whole files', async () => {
      const content = await readFile(media.path);
      const r = await page.evaluate(
        async (url) => {
          const get = (range) =>
            new Promise((resolve) => {
              const xhr = new XMLHttpRequest();
              xhr.open('GET', url);
              xhr.responseType = 'arraybuffer';
              if (range) xhr.setRequestHeader('Range', range);
              xhr.onload = () =>
                resolve({
                  status: xhr.status,
                  type: xhr.getResponseHeader('content-type'),
                  bytes: Array.from(new Uint8Array(xhr.response)),
                });
              xhr.onerror = () => resolve({ status: 'error' });
              xhr.send();
            });
          const whole = await get(null);
          return { whole: { ...whole, bytes: whole.bytes.length }, part: await get('bytes=100-163') };
        },
        `velto://app/asset/${encodeURIComponent(media.path)}`,
      );
      assert.equal(r.whole.status, 200);
      assert.equal(r.whole.type, 'video/webm');
      assert.equal(r.whole.bytes, content.length);
      assert.equal(r.part.status, 206);
      assert.deepEqual(r.part.bytes, Array.from(content.subarray(100, 164)));
    });

    test('files outside the data folder do not load', async () => {
      const outside = join(app.home, 'outside.webm');
      await copyFile(clip, outside);
      const link = join(app.dataDir, 'media', 'link-out.webm');
      await symlink(outside, link);
      const cases = [
        ['a file in the home folder', outside],
        ['a path climbing out with ..', join(app.dataDir, 'media', '..', '..', '..', 'outside.webm')],
        ['a link inside pointing outside', link],
        ['the original clip elsewhere', clip],
        ['a relative path', 'outside.webm'],
      ];
      for (const [what, path] of cases) {
        const r = await app.withModule(
          './js/platform.js',
          (m, p) =>
            new Promise((resolve) => {
              const video = document.createElement('video');
              video.preload = 'auto';
              const timer = setTimeout(() => resolve('no event'), 10000);
              video.addEventListener('loadedmetadata', () => {
                clearTimeout(timer);
                resolve('loaded');
              });
              video.addEventListener('error', () => {
                clearTimeout(timer);
                resolve('error');
              });
              video.src = m.fileUrl(p);
            }),
          path,
        );
        assert.equal(r, 'error', what);
      }
    });
  });
});

describe('start-up failures', { skip }, () => {
  test('a data folder that cannot be made ends the program with exit code 101', async () => {
    const home = await mkdtemp(join(tmpdir(), 'velto-e2e-blocked-'));
    try {
      // A file where the data home should be: no folder can be made in it.
      const blocked = join(home, 'data-home');
      await writeFile(blocked, 'not a folder');
      const child = spawn(programPath(), [], {
        env: {
          ...process.env,
          HOME: home,
          XDG_DATA_HOME: blocked,
          QT_QPA_PLATFORM: 'offscreen',
          XDG_RUNTIME_DIR: home,
        },
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      });
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      const timer = setTimeout(() => process.kill(-child.pid, 'SIGKILL'), 60000);
      const code = await new Promise((r) => child.on('exit', (c) => r(c)));
      clearTimeout(timer);
      assert.equal(code, 101);
      assert.match(stderr, /^Failed to setup app: .+/m);
      assert.deepEqual(await readdir(home), ['data-home']);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

describe('long commands beside other work', { skip }, () => {
  let app;
  let bin;

  before(async () => {
    // A whisper-cli on PATH, and a curl whose "download" lasts until the
    // test writes the file `release` beside it (or removes the folder).
    bin = await mkdtemp(join(tmpdir(), 'velto-e2e-bin-'));
    await writeFile(join(bin, 'whisper-cli'), '#!/bin/sh\nexit 0\n');
    await writeFile(
      join(bin, 'curl'),
      '#!/bin/sh\nout=""\nwhile [ $# -gt 0 ]; do [ "$1" = "-o" ] && { out="$2"; shift; }; shift; done\n' +
        `while [ ! -e '${join(bin, 'release')}' ] && [ -d '${bin}' ]; do sleep 0.05; done\nprintf model > "$out"\n`,
    );
    // An ffmpeg whose conversions last until the test writes `release-ffmpeg`.
    await writeFile(
      join(bin, 'ffmpeg'),
      '#!/bin/sh\nif [ "$1" = -version ]; then exec /usr/bin/ffmpeg -version; fi\n' +
        `while [ ! -e '${join(bin, 'release-ffmpeg')}' ] && [ -d '${bin}' ]; do sleep 0.05; done\nexit 1\n`,
    );
    await chmod(join(bin, 'whisper-cli'), 0o755);
    await chmod(join(bin, 'curl'), 0o755);
    await chmod(join(bin, 'ffmpeg'), 0o755);
    app = await launchApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
  });

  after(async () => {
    await app?.close();
    if (bin) await rm(bin, { recursive: true, force: true });
  });

  test('commands sent after whisper_install are answered while it downloads', async () => {
    await app.page.evaluate(() => {
      const seen = [];
      const v = window.__VELTO__;
      const install = v.invoke('whisper_install').then(
        (info) => seen.push(['whisper_install', info.engine]),
        (e) => seen.push(['whisper_install failed', e]),
      );
      window.__installing = { seen, install };
    });
    // The other commands are sent once the install is downloading: its curl runs.
    await waitFor(async () => (await processesWith(join(bin, 'curl'))).length > 0, 30000 * PATIENCE, 'the download');
    await app.page.evaluate(async () => {
      const { seen } = window.__installing;
      const v = window.__VELTO__;
      const others = ['whisper_dir', 'project_list', 'transcribe_engine'].map((name) =>
        v.invoke(name).then(
          () => seen.push([name]),
          (e) => seen.push([name + ' failed', e]),
        ),
      );
      await Promise.all(others);
    });
    // The three are answered while the download still runs; then it ends.
    await writeFile(join(bin, 'release'), '');
    const events = await app.page.evaluate(async () => {
      const { seen, install } = window.__installing;
      await install;
      return seen;
    });
    assert.deepEqual(events, [
      ['whisper_dir'],
      ['project_list'],
      ['transcribe_engine'],
      ['whisper_install', 'whisper.cpp'],
    ]);
  });

  test('the window keeps answering while a long command runs', async () => {
    // A conversion holds the command thread until the test lets its ffmpeg
    // end; the page's own files, served by the window's thread, still load.
    const exports = join(app.home, 'Velto Edit');
    await mkdir(exports, { recursive: true });
    const source = join(exports, 'held.webm');
    await writeFile(source, 'stand-in');
    await app.page.evaluate(
      (s, t) => {
        const events = [];
        const converting = window.__VELTO__.invoke('ffmpeg_transcode', { source: s, target: t }).then(
          () => events.push('conversion'),
          () => events.push('conversion'),
        );
        window.__whileConverting = { events, converting };
      },
      source,
      join(exports, 'held.mp4'),
    );
    await waitFor(
      async () => (await processesWith(join(bin, 'ffmpeg'))).length > 0,
      30000 * PATIENCE,
      'the conversion',
    );
    await app.page.evaluate(
      () =>
        new Promise((resolve) => {
          const { events } = window.__whileConverting;
          const xhr = new XMLHttpRequest();
          xhr.open('GET', 'index.html?while-converting');
          xhr.onload = () => resolve(events.push('page file'));
          xhr.onerror = () => resolve(events.push('page file failed'));
          // Served only once the command ends, it would never come: the
          // command waits for the test.
          xhr.timeout = 30000;
          xhr.ontimeout = () => resolve(events.push('page file held'));
          xhr.send();
        }),
    );
    await writeFile(join(bin, 'release-ffmpeg'), '');
    const order = await app.page.evaluate(async () => {
      const { events, converting } = window.__whileConverting;
      await converting;
      return events;
    });
    assert.deepEqual(order, ['page file', 'conversion']);
  });
});
