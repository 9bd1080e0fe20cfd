// Runs the real program without a display and attaches to its page over the
// DevTools protocol.
//
//   const app = await launchApp();
//   try {
//     const platform = await app.module('./js/platform.js');
//     await platform.evaluate((m) => m.listProjects());
//   } finally {
//     await app.close();
//   }
//
// Every launch gets a fresh HOME and XDG_DATA_HOME, so the data folder
// (`app.dataDir`) starts empty. The program is always killed by close().
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, readdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const PAGE_URL = 'velto://app/index.html';

/** The program under test: $VELTO_EDIT_BIN, else build/velto-edit. */
export function programPath() {
  return process.env.VELTO_EDIT_BIN || join(REPO, 'build', 'velto-edit');
}

/** True when the program has been built (tests skip otherwise). */
export function programBuilt() {
  return existsSync(programPath());
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function pageTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`DevTools answered ${res.status}`);
  return res.json();
}

/**
 * The platform a launch uses: options.platform, else $VELTO_E2E_PLATFORM,
 * else "offscreen". "xcb" is the GL path (needs a DISPLAY).
 */
export function launchPlatform(options = {}) {
  return options.platform || process.env.VELTO_E2E_PLATFORM || 'offscreen';
}

/**
 * Starts the program and attaches to its page.
 * options.env: extra environment variables (a value of undefined removes one).
 * options.timeoutMs: how long to wait for the page (default 45 s).
 * options.home: use this folder as HOME instead of a fresh one (kept).
 * options.platform: "offscreen" (default) or "xcb" (the GL path, on $DISPLAY);
 *   $VELTO_E2E_PLATFORM chooses when the option is absent.
 */
export async function launchApp(options = {}) {
  const program = programPath();
  if (!existsSync(program)) throw new Error(`${program} is missing: build it first (cmake --build build)`);
  const timeoutMs = options.timeoutMs ?? 45000;
  const ownHome = !options.home;
  const home = options.home ?? (await mkdtemp(join(tmpdir(), 'velto-e2e-')));
  const dataHome = join(home, '.local', 'share');
  const runtime = join(home, 'runtime');
  await mkdir(dataHome, { recursive: true });
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const port = await freePort();

  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: runtime,
    QT_QPA_PLATFORM: 'offscreen',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  delete env.USERPROFILE;
  // The GL path: on an X display (Xvfb in CI) with Mesa's software GL the
  // canvas, compositing and WebGL run on GL, as on a desktop; offscreen has
  // no GL at all. Offscreen with that flag crashes, so it goes with xcb only.
  if (launchPlatform(options) === 'xcb') {
    if (!process.env.DISPLAY) throw new Error('the xcb platform needs a DISPLAY (run under xvfb-run -a)');
    env.QT_QPA_PLATFORM = 'xcb';
    env.QTWEBENGINE_CHROMIUM_FLAGS = [process.env.QTWEBENGINE_CHROMIUM_FLAGS, '--ignore-gpu-blocklist'].filter(Boolean).join(' ');
  }
  for (const [k, v] of Object.entries(options.env ?? {})) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }

  // A process group of its own, so close() also ends the engine's helpers.
  const child = spawn(program, [], { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  const keep = (chunk) => {
    output += chunk.toString();
    if (output.length > 200000) output = output.slice(-100000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  const exitPromise = new Promise((r) =>
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      r(exited);
    }),
  );

  const kill = async () => {
    if (exited) return;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      /* already gone */
    }
    const done = await Promise.race([exitPromise, sleep(3000).then(() => null)]);
    if (!done) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
      await exitPromise;
    }
  };

  let browser;
  const close = async () => {
    if (browser) {
      try {
        browser.disconnect();
      } catch {
        /* the connection may be gone */
      }
      browser = undefined;
    }
    await kill();
    if (ownHome) await rm(home, { recursive: true, force: true });
  };

  try {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (exited) throw new Error(`the program ended (${JSON.stringify(exited)}) before its page loaded:\n${output}`);
      if (Date.now() > deadline) throw new Error(`the page did not appear within ${timeoutMs} ms:\n${output}`);
      try {
        const targets = await pageTargets(port);
        if (targets.some((t) => t.type === 'page' && t.url === PAGE_URL)) break;
      } catch {
        /* not listening yet */
      }
      await sleep(100);
    }
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    const pages = await browser.pages();
    const page = pages.find((p) => p.url() === PAGE_URL);
    if (!page) throw new Error(`no page at ${PAGE_URL}`);
    page.setDefaultTimeout(timeoutMs);
    await page.waitForFunction(() => document.readyState === 'complete');
    await page.waitForFunction(() => typeof window.__VELTO__ === 'object');

    return {
      browser,
      page,
      port,
      /** "offscreen" or "xcb" (the GL path). */
      platform: launchPlatform(options),
      home,
      dataHome,
      /** The program's data folder. */
      dataDir: join(dataHome, 'app.velto.edit'),
      process: child,
      /** What the program printed so far. */
      output: () => output,
      /**
       * Imports a module of the page (a path relative to the page, e.g.
       * './js/store.js') and gives its namespace as a handle:
       * `(await app.module('./js/model.js')).evaluate((m, x) => m.f(x), x)`.
       */
      module: (path) => page.evaluateHandle((p) => import(new URL(p, location.href).href), path),
      /** Runs fn(module, ...args) inside the page and returns its result. */
      withModule: async (path, fn, ...args) => {
        const mod = await page.evaluateHandle((p) => import(new URL(p, location.href).href), path);
        try {
          return await mod.evaluate(fn, ...args);
        } finally {
          await mod.dispose();
        }
      },
      close,
    };
  } catch (e) {
    await close();
    throw e;
  }
}

/**
 * Resident memory (kB) of a program's process tree: the whole tree, and the
 * page's renderer, the largest web-engine helper among its descendants (the
 * renderer is forked from the engine's zygote and keeps its command line).
 * Benchmarks use it; a process that ends while it is read holds no memory.
 */
export async function processMemory(rootPid) {
  const children = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // ended while the list was read
    }
  }
  let totalKb = 0;
  let rendererKb = 0;
  let rendererPid = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    queue.push(...(children.get(pid) || []));
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8');
      const rss = Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]);
      totalKb += rss;
      const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.includes('QtWebEngineProcess') && rss > rendererKb) {
        rendererKb = rss;
        rendererPid = pid;
      }
    } catch {
      // ended while it was read
    }
  }
  return { totalKb, rendererKb, rendererPid };
}
