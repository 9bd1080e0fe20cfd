// The shared end-to-end rig. It runs the real program without a display and
// attaches to its page over the DevTools protocol; on top of that it starts
// the editor with test seams in place and drives it with the real mouse and
// keyboard. Media files are made and read back by ./media.mjs.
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
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { mkdtemp, mkdir, readdir, readFile, rename, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { availableParallelism, tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { coreSite, crashSite } from './core-file.mjs';
import { beepsAt, countFrames, flashStarts, frameCodes, frameLumas, pairTimes, videoTimes } from './media.mjs';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const PAGE_URL = 'velto://app/index.html';

/** The program under test: $VELTO_EDIT_BIN, else build/velto-edit. */
export function programPath() {
  return process.env.VELTO_EDIT_BIN || join(REPO, 'build', 'velto-edit');
}

/** The program's data folder under a launch's HOME. */
export function dataFolder(home) {
  return join(home, '.local', 'share', 'app.velto.edit');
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

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * How much longer the rig's default waits last on a small machine: a program
 * drawing in software on two cores is only slower, not wrong, so a wait for
 * an event that will come must not give up at a desktop's pace.
 */
export const PATIENCE = Math.max(1, Math.ceil(4 / availableParallelism()));

/**
 * Reads a value until `done(value)` holds or the time is up, and returns the
 * last value read, for the caller to assert on. For effects nobody can await
 * (a discard the page does not wait for): a fixed pause is too short on a
 * slow machine and wasted on a fast one.
 */
export async function eventually(read, done, { timeout = 10000 * PATIENCE, every = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > deadline) return value;
    await sleep(every);
  }
}

async function pageTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`DevTools answered ${res.status}`);
  return res.json();
}

/**
 * The platform a launch uses: options.platform, else $VELTO_E2E_PLATFORM,
 * else "offscreen". "xcb" is the GL path, on an X server of its own.
 */
export function launchPlatform(options = {}) {
  return options.platform || process.env.VELTO_E2E_PLATFORM || 'offscreen';
}

// What ends every program the rig started and has not closed yet, run when
// this process ends: the programs run in process groups of their own, so a
// test run or a benchmark stopped part-way (Ctrl+C, a time limit's
// SIGTERM, a closed terminal) would leave them running.
const unclosed = new Set();
let endingInstalled = false;

function endUnclosed() {
  for (const end of unclosed) end();
  unclosed.clear();
}

/** Runs `end` (synchronous) if this process ends before `forget()` is called. */
function endWithThisProcess(end) {
  if (!endingInstalled) {
    endingInstalled = true;
    process.on('exit', endUnclosed);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      process.once(signal, () => {
        endUnclosed();
        // Ends as the signal would have ended it.
        process.kill(process.pid, signal);
      });
    }
  }
  unclosed.add(end);
  return () => unclosed.delete(end);
}

/** Sends a signal to a process group, which may have ended already. */
function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

/**
 * Starts an X server (Xvfb) for one program and answers { display, stop }.
 * Each program on the GL path gets its own: on a shared display the window a
 * second program maps takes the input focus, and the first program's page
 * loses its pointer capture in the middle of a drag.
 */
async function startXServer() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let said = '';
  server.stderr.on('data', (c) => {
    said = (said + c.toString()).slice(-4000);
  });
  const ended = new Promise((r) => server.on('exit', (code, signal) => r({ code, signal })));
  const display = await new Promise((resolveDisplay, reject) => {
    let number = '';
    server.on('error', (e) => reject(new Error(`Xvfb did not start: ${e.message}`)));
    ended.then((how) => reject(new Error(`Xvfb ended (${JSON.stringify(how)}) before it was ready:\n${said}`)));
    server.stdio[3].on('data', (c) => {
      number += c.toString();
      if (number.includes('\n')) resolveDisplay(`:${number.trim()}`);
    });
  });
  const forget = endWithThisProcess(() => server.kill('SIGTERM'));
  return {
    display,
    stop: async () => {
      forget();
      if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
      await ended;
    },
  };
}

// util-linux's prlimit starts the program with its core size limited (it
// then runs as the program itself, with the same process id): the soft
// limit only, where the hard one allows it.
const PRLIMIT = '/usr/bin/prlimit';
const CORE_LIMIT = 8 << 20;
function coresAllowed() {
  const hard = /^Max core file size\s+\S+\s+(\S+)/m.exec(readFileSync('/proc/self/limits', 'utf8'))?.[1];
  return existsSync(PRLIMIT) && (hard === 'unlimited' || Number(hard) >= CORE_LIMIT);
}

// What the program printed, as a failure reports it: the last 4,000
// characters, without the web engine's lines about the session bus. A test
// machine has none, and the engine says so again and again (a hundred times
// in one file of sound tests): those lines filled the report to the last,
// the fault they followed cut off.
export function printedTail(output, size = 4000) {
  return output.replace(/^.*Failed to connect to the bus.*(\n|$)/gm, '').slice(-size);
}

// The end-to-end runner (tests/e2e/run.mjs) sets $VELTO_E2E_CRASHES to a
// folder: a fault of the program, or a page gone (`page`: {fate, events,
// exited}),
// is written there with the test file it ended, for the runner to judge.
function noteCrash(output, page = null) {
  const folder = process.env.VELTO_E2E_CRASHES;
  if (!folder) return;
  const record = { file: process.argv[1], output: printedTail(output), ...(page ? { page } : {}) };
  try {
    writeFileSync(join(folder, `${process.pid}-${Date.now()}.json`), JSON.stringify(record));
  } catch (error) {
    console.error(`the crash could not be noted for the runner: ${error.message}`);
  }
}

/**
 * Whether the program's end was asked for from outside: SIGKILL, which it
 * cannot catch, or a closing signal it says it took ("closing on signal N";
 * it then ends as a closed window does). Tests that end the program
 * themselves send those; any other end is the program's own.
 */
export function endedFromOutside(exited, output) {
  return (
    exited?.signal === 'SIGKILL' || exited?.signal === 'SIGTERM' || /^velto-edit: closing on signal \d+$/m.test(output)
  );
}

/**
 * How the editor's page went away, from what the rig saw: `events` in the
 * order they came ({kind: "crashed", status, code} from the engine's crash
 * event, "destroyed" for a page target gone while its renderer lived,
 * "disconnected" for the DevTools connection lost), `exited` the program's
 * end ({code, signal}) or null while it runs, and `output` what it printed
 * (the host names a renderer's end, "the page's renderer ended (STATUS, exit
 * code N)"). Answers one sentence naming the cause.
 */
export function pageFate(events, exited, output) {
  const renderer = /the page's renderer ended \(([^)]*)\)/.exec(output)?.[1];
  const crash = events.find((e) => e.kind === 'crashed');
  if (crash || renderer) {
    const said = renderer ?? `${crash.status}, exit code ${crash.code}`;
    const site = crash?.site;
    const where = site
      ? `; its core: signal ${site.signal} at ${site.pc} in ${site.library ? `${site.library} (+${site.offset})` : 'no mapped file'}`
      : '';
    return `the page's renderer died (${said}) while the program ${exited ? `ended (${JSON.stringify(exited)})` : 'ran on'}${where}`;
  }
  if (exited) return `the program ended (${JSON.stringify(exited)}) and took its page with it`;
  // The crash reporter prints before the program's end is seen: its fault
  // handler is still running, or the kernel still writing its core.
  const fault = crashSite(output);
  if (fault) return `the program faulted (signal ${fault.signal} in ${fault.library}) and took its page with it`;
  if (events.some((e) => e.kind === 'destroyed'))
    return 'the page was closed while its renderer and the program lived on';
  if (events.some((e) => e.kind === 'disconnected')) return 'the DevTools connection was lost while the program ran on';
  return 'the page went away for no reason the rig saw';
}

// A page that goes away under a test says how, once, with what the program
// printed: "Target closed" or "Session closed" alone names no cause. The
// engine's crash event tells a dead renderer (with its status), a destroyed
// target a page closed while its renderer lived, and the connection's end
// a lost DevTools socket; the runner is told which (noteCrash). Answers
// { events, flush }: the events seen so far, and `flush()`, which tells a
// fate still waiting for its other events at once: the rig calls it as it
// closes the editor, since a failed call makes a test close it within
// moments (a start that failed closes it at once) and the end the rig then
// asks for is not the page's cause.
async function watchPage(browser, target, state) {
  const events = [];
  const targetId = target._getTargetInfo().targetId;
  let told = false;
  let pending = null;
  const tellFate = () => {
    pending = null;
    if (endedFromOutside(state.exited(), state.output())) return;
    const fate = pageFate(events, state.exited(), state.output());
    console.error(`the editor's page went away: ${fate}:\n${printedTail(state.output())}`);
    noteCrash(state.output(), { fate, events, exited: state.exited() });
    // A dead renderer leaves its target standing: every call into the
    // page, this test's and each later one's, would wait out the protocol
    // timeout (180 s apiece). Dropping the connection fails them at once;
    // the cause is told above.
    if (events.some((e) => e.kind === 'crashed')) browser.disconnect();
  };
  const tell = (kind, detail = {}) => {
    events.push({ kind, ...detail });
    if (state.closing() || told) return;
    // The other events of the same end come within moments: the sentence
    // waits for them, and for the program's exit status if it is ending.
    told = true;
    pending = tellFate;
    setTimeout(() => pending?.(), 500).unref();
  };
  browser.on('disconnected', () => tell('disconnected'));
  browser.on('targetdestroyed', (t) => {
    if (t === target) tell('destroyed');
  });
  const session = await browser.target().createCDPSession();
  session.on('Target.targetCrashed', (e) => {
    if (e.targetId === targetId) tell('crashed', { status: e.status, code: e.errorCode, site: state.coreSite() });
  });
  await session.send('Target.setDiscoverTargets', { discover: true });
  return {
    events,
    flush() {
      // A program that has ended is told of by its exit (launchApp), which
      // knows whether its end was asked for.
      if (pending && !state.exited()) pending();
      pending = null;
    },
  };
}

/**
 * Starts the program and attaches to its page.
 * options.env: extra environment variables (a value of undefined removes one).
 * options.timeoutMs: how long to wait for the page (default 45 s, times PATIENCE).
 * options.protocolTimeoutMs: how long one call into the page may take
 *   (puppeteer's default, 180 s, when absent; a long export needs more).
 * options.home: use this folder as HOME instead of a fresh one (kept).
 * options.platform: "offscreen" (default) or "xcb" (the GL path, on an X server of its own);
 *   $VELTO_E2E_PLATFORM chooses when the option is absent.
 */
export async function launchApp(options = {}) {
  const program = programPath();
  if (!existsSync(program)) throw new Error(`${program} is missing: build it first (cmake --build build)`);
  const timeoutMs = options.timeoutMs ?? 45000 * PATIENCE;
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
  // A fault prints where it happened (the build's crash reporter, preloaded).
  const reporter = join(dirname(program), 'libvelto_crash_report.so');
  if (existsSync(reporter)) env.LD_PRELOAD = [reporter, process.env.LD_PRELOAD].filter(Boolean).join(' ');
  // The GL path: on an X display (Xvfb in CI) with Mesa's software GL the
  // canvas, compositing and WebGL run on GL, as on a desktop; offscreen has
  // no GL at all. Offscreen with that flag crashes, so it goes with xcb only.
  let xserver = null;
  // The kernel writes a core into a dying process's working folder (with
  // the pattern "core", as here): a renderer's is the program's, `home`.
  // The head of one is all the rig reads (coreSite), and a small limit
  // keeps a fault on a loaded machine from writing the whole memory.
  const launched = Date.now();
  const core = join(home, 'core');
  const readCore = () => {
    try {
      if (statSync(core).mtimeMs < launched) return null;
      return coreSite(readFileSync(core));
    } catch (error) {
      if (error.code !== 'ENOENT') console.error(`the core at ${core} could not be read: ${error.message}`);
      return null;
    }
  };
  if (launchPlatform(options) === 'xcb') {
    xserver = await startXServer();
    env.DISPLAY = xserver.display;
    env.QT_QPA_PLATFORM = 'xcb';
    env.QTWEBENGINE_CHROMIUM_FLAGS = [process.env.QTWEBENGINE_CHROMIUM_FLAGS, '--ignore-gpu-blocklist']
      .filter(Boolean)
      .join(' ');
  }
  for (const [k, v] of Object.entries(options.env ?? {})) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }

  // A process group of its own, so close() also ends the engine's helpers.
  const child = coresAllowed()
    ? spawn(PRLIMIT, [`--core=${CORE_LIMIT}:`, '--', program], {
        env,
        cwd: home,
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      })
    : spawn(program, [], { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  // SIGTERM closes the program's window as a user would: its own clean-up runs.
  const forgetChild = endWithThisProcess(() => signalGroup(child.pid, 'SIGTERM'));
  let output = '';
  const keep = (chunk) => {
    output += chunk.toString();
    if (output.length > 200000) output = output.slice(-100000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  // Set once the test ends the program itself.
  let closing = false;
  const exitPromise = new Promise((r) =>
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      // An end nobody asked for leaves the test a closed page and no cause:
      // what the program printed is told here, whatever its code (a window
      // that closed by itself ends with 0).
      if (!closing && !endedFromOutside(exited, output)) {
        console.error(`the editor ended on its own (${JSON.stringify(exited)}):\n${printedTail(output)}`);
        noteCrash(output);
      }
      r(exited);
    }),
  );

  const kill = async () => {
    closing = true;
    forgetChild();
    if (exited) return;
    signalGroup(child.pid, 'SIGTERM');
    const done = await Promise.race([exitPromise, sleep(3000).then(() => null)]);
    if (!done) {
      signalGroup(child.pid, 'SIGKILL');
      await exitPromise;
    }
  };

  let browser;
  let watch = null;
  const close = async () => {
    watch?.flush();
    closing = true;
    if (browser) {
      try {
        browser.disconnect();
      } catch {
        /* the connection may be gone */
      }
      browser = undefined;
    }
    await kill();
    if (xserver) await xserver.stop();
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
    browser = await puppeteer.connect({
      browserURL: `http://127.0.0.1:${port}`,
      defaultViewport: null,
      ...(options.protocolTimeoutMs ? { protocolTimeout: options.protocolTimeoutMs } : {}),
    });
    // The page listed a moment ago can be between two loads when the
    // connection takes its list (a busy GL run found none at its address):
    // the test waits for it to be there again.
    const target = await browser
      .waitForTarget((t) => t.type() === 'page' && t.url() === PAGE_URL, {
        timeout: Math.max(5000, deadline - Date.now()),
      })
      .catch((error) => {
        throw new Error(`no page at ${PAGE_URL}:\n${output}`, { cause: error });
      });
    const page = await target.page();
    if (!page) throw new Error(`no page at ${PAGE_URL}`);
    page.setDefaultTimeout(timeoutMs);
    watch = await watchPage(browser, target, {
      output: () => output,
      exited: () => exited,
      closing: () => closing,
      coreSite: readCore,
    });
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
      dataDir: dataFolder(home),
      process: child,
      /** What the program printed so far. */
      output: () => output,
      /** What the rig saw of its page going away: [{kind, …}] (watchPage). */
      pageEvents: () => watch.events.slice(),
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
 * A screenshot of the state a test brought about, for a person to look at:
 * written into the folder $VELTO_SHOTS names as NAME.png, none without it.
 */
export async function shot(page, name) {
  if (process.env.VELTO_SHOTS) await page.screenshot({ path: join(process.env.VELTO_SHOTS, `${name}.png`) });
}

/** The q-quantile (0 to 1) of a list of figures: the sorted value at q × n; NaN for none. */
export function quantile(values, q) {
  const s = values.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
}

/** The median of a list of figures (the upper one of an even count). */
export const median = (values) => quantile(values, 0.5);

/** A buffer of `n` bytes whose byte i is i mod 251: any slice tells where it came from. */
export function patterned(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i += 1) b[i] = i % 251;
  return b;
}

/** Sends a host command through the page's shell module; answers its value or rejects with its error. */
export const invoke = (app, name, args) => app.withModule('./js/shell.js', (m, n, a) => m.invoke(n, a), name, args);

/** The URL the page reads a local file by (the shell's asset address). */
export const assetUrl = (app, path) => app.withModule('./js/shell.js', (m, p) => m.assetUrl(p), path);

/**
 * Ranged XHRs inside the page, all at once (an empty range sends no Range
 * header); each answers its status, Content-Range and body (the byte
 * values), or the error and the status it had (a request that never ends
 * fails after 15 s).
 */
export function rangedGets(app, url, ranges) {
  return app.page.evaluate(
    (u, list) =>
      Promise.all(
        list.map(
          (range) =>
            new Promise((resolve) => {
              const xhr = new XMLHttpRequest();
              xhr.open('GET', u);
              xhr.responseType = 'arraybuffer';
              xhr.timeout = 15000;
              if (range) xhr.setRequestHeader('Range', range);
              xhr.onload = () =>
                resolve({
                  range,
                  status: xhr.status,
                  contentRange: xhr.getResponseHeader('Content-Range'),
                  body: Array.from(new Uint8Array(xhr.response)),
                });
              xhr.onerror = () => resolve({ range, error: 'error', status: xhr.status });
              xhr.ontimeout = () => resolve({ range, error: 'timeout' });
              xhr.send();
            }),
        ),
      ),
    url,
    ranges,
  );
}

/**
 * The ids of running processes whose command line holds `marker` (a zombie
 * has ended: only its entry is left for its parent to reap).
 */
export async function processesWith(marker) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = await readFile(`/proc/${entry}/cmdline`, 'utf8');
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      if (cmdline.includes(marker) && !/\) Z /.test(stat)) found.push(Number(entry));
    } catch {
      // The process ended while the list was read.
    }
  }
  return found;
}

/** Polls `check` every 100 ms until it answers a true value, for `ms` at most. */
export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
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

// ---------------------------------------------------------------------------
// The editor with test seams

// A DevTools script that runs before the shell's own script catches the
// moment the shell installs window.__VELTO__ and wraps it: dialog.open
// answers from a queue the test fills, and listen() also registers the
// handler where the test can call it with dropFiles(). Everything else goes
// to the real shell.
function seamScript() {
  const define = Object.defineProperty;
  const seams = { dialogAnswers: [], handlers: new Map(), dialogCalls: 0, toasts: [] };
  Object.defineProperty(window, '__veltoSeams', { value: seams, enumerable: false });
  // Every toast the page shows, as it appears: a start-up toast lives a few
  // seconds of the page's time, which a loaded machine can spend before the
  // test first looks (waitToast's `shown`).
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.classList && node.classList.contains('toast'))
          seams.toasts.push({ text: node.textContent, kind: node.className });
  }).observe(document, { childList: true, subtree: true });
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === '__VELTO__' && desc && desc.value && !desc.value.__wrapped) {
      const real = desc.value;
      const wrapped = Object.freeze({
        __wrapped: true,
        invoke: real.invoke,
        convertFileSrc: real.convertFileSrc,
        listen(event, handler) {
          if (!seams.handlers.has(event)) seams.handlers.set(event, []);
          seams.handlers.get(event).push(handler);
          return real.listen(event, handler);
        },
        dialog: Object.freeze({
          open(options) {
            seams.dialogCalls += 1;
            seams.lastDialogOptions = options;
            if (seams.dialogAnswers.length === 0) return Promise.resolve([]);
            const answer = seams.dialogAnswers.shift();
            return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
          },
        }),
      });
      return define.call(Object, target, key, { ...desc, value: wrapped });
    }
    return define.call(Object, target, key, desc);
  };
  seams.emit = (event, payload) => {
    for (const h of seams.handlers.get(event) || []) h({ event, payload });
  };
}

/** True once the editor has started: splash gone, clock running. */
function editorReady(page) {
  return page.waitForFunction(() => window.__velto && window.__velto.timeline && !document.getElementById('splash'), {
    timeout: 60000 * PATIENCE,
  });
}

// What the page reads at start-up to restore the last session: the autosave
// and the mark a restore keeps while it runs.
const SESSION_FILES = ['autosave.velto', 'autosave.velto.restoring'];

/**
 * Moves the session files of a data folder aside (into `aside`) and answers
 * a function that puts them back. The page the program opens first must
 * find nothing to restore: the rig reloads it to install its seams, and a
 * reload in the middle of a restore leaves the restore's mark, which the
 * next page rightly takes for a session that stopped the editor.
 */
async function setSessionAside(dataDir, aside) {
  await mkdir(aside, { recursive: true });
  const moved = [];
  for (const name of SESSION_FILES) {
    try {
      await rename(join(dataDir, name), join(aside, name));
      moved.push(name);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
  }
  // Put back once, also when the start failed: the files are the test's.
  return async () => {
    while (moved.length > 0) {
      await rename(join(aside, moved[0]), join(dataDir, moved[0]));
      moved.shift();
    }
    await rm(aside, { recursive: true, force: true });
  };
}

/**
 * Starts the program with the seams in place and waits for the editor.
 * options are launchApp's; options.before(app) runs before the reload (for
 * instance to write an autosave into app.dataDir, or to add a seam of its
 * own); options.waitReady false answers without waiting for the editor to
 * start.
 *
 * The seams go in with a reload, so the page the program opens first must
 * have nothing under way that a reload cuts off: it starts without the
 * session files of options.home (put back before the reload), and the
 * reload waits until that page has started (its restore check done) and
 * stopped writing (its autosave held, and the host's queue of its commands
 * run through).
 */
export async function launchEditor(options = {}) {
  const home = options.home;
  const putBack = home ? await setSessionAside(dataFolder(home), join(home, '.velto-rig-aside')) : null;
  let app;
  try {
    app = await launchApp(options);
    await editorReady(app.page);
    // The first page's autosave timer would write its empty project over a
    // session put back for the reloaded page: an editor that is exporting
    // writes no autosave. The command after it answers once the host has
    // run every command the page sent before.
    await app.page.evaluate(async () => {
      window.__velto.store.setExportBusy(true);
      await window.__VELTO__.invoke('autosave_read');
    });
    // An autosave the first page wrote before that (an empty project, on a
    // machine slow to start) is not the session the test starts with.
    await rm(join(app.dataDir, 'autosave.velto'), { force: true });
    await app.page.evaluateOnNewDocument(seamScript);
    if (options.before) await options.before(app);
    if (putBack) await putBack();
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object' && window.__veltoSeams);
    if (options.waitReady !== false) await editorReady(app.page);
    return app;
  } catch (e) {
    if (app) await app.close();
    if (putBack) await putBack();
    throw e;
  }
}

/**
 * One editor for a whole suite: started in a before() hook, handed to
 * onStart(app), and closed in an after() hook, also when a test failed.
 */
export function editorForSuite(onStart, options = {}) {
  let app;
  before(async () => {
    app = await launchEditor(options);
    await onStart(app);
  });
  after(async () => {
    if (app) await app.close();
  });
}

/** Queues the paths that the next open-file dialog answers. */
export function answerDialog(page, paths) {
  return page.evaluate((p) => window.__veltoSeams.dialogAnswers.push(p), paths);
}

/** Sends the shell's drag-enter and drop events for these paths. */
export async function dropFiles(page, paths) {
  await page.evaluate((p) => {
    window.__veltoSeams.emit('drag-enter', { paths: p });
    window.__veltoSeams.emit('drop', { paths: p });
  }, paths);
}

/** Starts the editor with a fixed window size, so the layout is the desktop one. */
export async function launchPanels(options = {}) {
  const app = await launchEditor(options);
  await app.page.setViewport({ width: 1500, height: 950 });
  await installStepLog(app.page);
  return app;
}

/**
 * Records the label of every undo step the store takes from now on
 * (mutate steps that changed the project, gestures that ended in a step).
 */
function installStepLog(page) {
  return page.evaluate(() => {
    const store = window.__velto.store;
    if (store.__stepLog) return;
    const log = [];
    const mutate = store.mutate;
    const gestureEnd = store.gestureEnd;
    store.mutate = (label, op) => {
      const before = JSON.stringify(store.state.project);
      const result = mutate(label, op);
      if (JSON.stringify(store.state.project) !== before) log.push(label);
      return result;
    };
    store.gestureEnd = (label, json) => {
      const recorded = gestureEnd(label, json);
      if (recorded) log.push(label);
      return recorded;
    };
    store.__stepLog = log;
  });
}

/** The labels recorded since the log was last cleared, and clears it. */
export function takeSteps(page) {
  return page.evaluate(() => window.__velto.store.__stepLog.splice(0));
}

// Runs before the page's scripts, after the editor's seams: records every
// host command the page sends and lets a test answer chosen commands itself
// (window.__panelsFakes[name] = { error } | { value } | { hold: true }), so
// that failures and a hanging install can be produced, and export_reveal
// never starts a file manager.
function commandSeam() {
  const define = Object.defineProperty;
  const calls = [];
  const fakes = { export_reveal: { value: null } };
  const held = [];
  define(window, '__panelsCalls', { value: calls });
  define(window, '__panelsFakes', { value: fakes });
  define(window, '__panelsHeld', { value: held });
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === '__VELTO__' && desc && desc.value && !desc.value.__recorded) {
      const real = desc.value;
      const wrapped = {
        convertFileSrc: real.convertFileSrc,
        listen: real.listen,
        dialog: real.dialog,
        __recorded: true,
        invoke(name, args) {
          calls.push({ name, args });
          const fake = fakes[name];
          if (fake) {
            if (fake.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
            return fake.error !== undefined ? Promise.reject(fake.error) : Promise.resolve(fake.value);
          }
          return real.invoke(name, args);
        },
      };
      return define.call(Object, target, key, { ...desc, value: wrapped });
    }
    return define.call(Object, target, key, desc);
  };
}

/** Starts the editor in the desktop layout with the command seam in place. */
export function launchWithCommands(options = {}) {
  return launchPanels({
    ...options,
    before: async (app) => {
      await app.page.evaluateOnNewDocument(commandSeam);
      if (options.before) await options.before(app);
    },
  });
}

/** The host commands the page has sent so far, by name. */
export function commandCalls(page, name) {
  return page.evaluate((n) => window.__panelsCalls.filter((c) => c.name === n).map((c) => c.args), name);
}

// ---------------------------------------------------------------------------
// Toasts

/** The toasts now on screen: [{ text, kind }], kind being the classes. */
export function toastTexts(page) {
  return page.$$eval('#toastStack .toast', (nodes) => nodes.map((n) => ({ text: n.textContent, kind: n.className })));
}

/**
 * Waits for a toast whose text passes `match`: a RegExp, or a string the
 * text starts with (or, with options.contains, holds anywhere). Answers the
 * toast as { text, kind }. options.timeout defaults to 60 s (times PATIENCE).
 * With options.shown, a toast the page showed since it loaded counts even
 * when it has gone again (a page started by launchEditor logs them): for
 * the toasts of a start-up, which the test cannot be sure to see on screen.
 */
export async function waitToast(page, match, { timeout = 60000 * PATIENCE, contains = false, shown = false } = {}) {
  const source = match instanceof RegExp ? match.source : null;
  const flags = match instanceof RegExp ? match.flags : '';
  const text = match instanceof RegExp ? null : match;
  const handle = await page.waitForFunction(
    (src, fl, t, anywhere, logged) => {
      const passes = (s) => (src !== null ? new RegExp(src, fl).test(s) : anywhere ? s.includes(t) : s.startsWith(t));
      const toasts = logged
        ? window.__veltoSeams.toasts
        : [...document.querySelectorAll('#toastStack .toast')].map((n) => ({ text: n.textContent, kind: n.className }));
      return toasts.find((toast) => passes(toast.text)) || false;
    },
    { timeout },
    source,
    flags,
    text,
    contains,
    shown,
  );
  return handle.jsonValue();
}

// ---------------------------------------------------------------------------
// Probes and real input

/** Waits for `n` animation frames of the page, so that what was due to draw or observe has run. */
export function animationFrames(page, n = 2) {
  return page.evaluate(
    (count) =>
      new Promise((resolve) => {
        let left = count;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    n,
  );
}

/** Asserts that two numbers lie within `eps` of each other. */
export function assertNear(a, b, eps, what) {
  assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not within ${eps} of ${b}`);
}

/**
 * The page rectangles of every element matching `selector`, in viewport
 * pixels: edges, size and centre (cx, cy).
 */
export function boxesOf(page, selector) {
  return page.$$eval(selector, (nodes) =>
    nodes.map((el) => {
      const r = el.getBoundingClientRect();
      return {
        left: r.left,
        right: r.right,
        top: r.top,
        bottom: r.bottom,
        width: r.width,
        height: r.height,
        cx: r.left + r.width / 2,
        cy: r.top + r.height / 2,
      };
    }),
  );
}

/** The page rectangle of the first element matching `selector` (see `boxesOf`). */
export async function rectOf(page, selector) {
  const [box] = await boxesOf(page, selector);
  if (!box) throw new Error(`no element matches ${selector}`);
  return box;
}

/** The rectangle of a clip's node, its centre also as (x, y); null when it is not drawn. */
export async function clipBox(page, clipId) {
  const [box] = await boxesOf(page, `.clip[data-clip-id="${clipId}"]`);
  return box ? { ...box, x: box.cx, y: box.cy } : null;
}

/** The clips of the project: [{ id, track, kind, start, end, name, mediaKey }]. */
export async function clipsNow(page) {
  return page.evaluate(() => {
    const out = [];
    for (const track of window.__velto.store.state.project.tracks) {
      for (const c of track.clips) {
        out.push({
          id: c.id,
          track: track.kind + ':' + track.name,
          kind: c.kind,
          start: c.start,
          end: c.start + (c.out - c.in) / (c.kind === 'text' ? 1 : c.speed),
          name: c.name,
          mediaKey: c.mediaKey,
        });
      }
    }
    return out;
  });
}

/** Where the timeline's time axis starts (viewport x) and its pixels per second. */
export async function axis(page) {
  return page.evaluate(() => ({
    left: document.getElementById('tlContent').getBoundingClientRect().left + 132,
    zoom: window.__velto.store.state.zoom,
  }));
}

/**
 * Drags with the real mouse from (x1, y1) to (x2, y2) in `steps` moves,
 * holding `modifiers` down between the press and the release.
 */
export async function drag(page, x1, y1, x2, y2, { steps = 8, modifiers = [] } = {}) {
  await page.mouse.move(x1, y1);
  await page.mouse.down();
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.move(x2, y2, { steps });
  for (const m of modifiers) await page.keyboard.up(m);
  await page.mouse.up();
}

/** Presses a key with modifiers held: chord(page, ['Control'], 'k'). */
export async function chord(page, modifiers, key) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.keyboard.press(key);
  for (const m of modifiers.slice().reverse()) await page.keyboard.up(m);
}

/** Clicks the first element matching `selector` whose text contains `text`. */
export async function clickText(page, selector, text, options = {}) {
  // A notice can rebuild the element between finding it and clicking it; a
  // user's pointer then lands on its successor at the same place, so the
  // test looks it up again rather than failing on the detached node.
  for (let attempt = 1; ; attempt += 1) {
    const handle = await page.waitForFunction(
      (sel, t) => [...document.querySelectorAll(sel)].find((n) => n.textContent.includes(t) && n.offsetParent !== null),
      { timeout: 20000 * PATIENCE },
      selector,
      text,
    );
    const el = handle.asElement();
    if (!el) throw new Error(`no ${selector} with "${text}"`);
    try {
      await el.click(options);
      return el;
    } catch (error) {
      if (attempt >= 3 || !/detached|not clickable|no size/i.test(String(error?.message))) throw error;
    }
  }
}

/** Clicks the rail tab with that label. */
export function openTab(page, label) {
  return clickText(page, '#rail .rail-btn', label);
}

/**
 * Runs the Auto tab's "Generate subtitles" (on the selected clips, else the
 * whole timeline) and waits for its outcome; a failure fails the test with
 * its message. Answers the number of captions the toast says were added.
 */
export async function generateCaptions(page) {
  await page.evaluate(() => document.querySelectorAll('#toastStack .toast').forEach((t) => t.remove()));
  await openTab(page, 'Auto');
  await clickText(page, '#panelBody .btn', 'Generate subtitles');
  const outcome = await page.waitForFunction(
    () =>
      [...document.querySelectorAll('#toastStack .toast')]
        .map((t) => ({ text: t.textContent, error: t.classList.contains('toast-error') }))
        .find((t) => / captions added$/.test(t.text) || t.error),
    { timeout: 180000 * PATIENCE },
  );
  const toast = await outcome.jsonValue();
  assert.equal(toast.error, false, toast.text);
  return Number.parseInt(toast.text, 10);
}

/** Imports files through the Media tab's "+ Import" button and the dialog. */
export async function importFiles(page, paths) {
  const before = await page.evaluate(() => window.__velto.store.state.project.media.length);
  await openTab(page, 'Media');
  await answerDialog(page, paths);
  await clickText(page, '#panelBody .panel-head .btn', 'Import');
  await page.waitForFunction(
    (n) => window.__velto.store.state.project.media.length >= n,
    { timeout: 60000 * PATIENCE },
    before + paths.length,
  );
  await page.waitForFunction(
    (n) => document.querySelectorAll('#panelBody .media-card').length >= n,
    { timeout: 20000 * PATIENCE },
    before + paths.length,
  );
}

/** Opens the section titled `title` under `root` by clicking its summary, if it is closed. */
export async function openSection(page, root, title) {
  const summary = await page.waitForFunction(
    (r, t) => [...document.querySelectorAll(`${r} details.section > summary`)].find((s) => s.textContent.includes(t)),
    { timeout: 20000 * PATIENCE },
    root,
    title,
  );
  const open = await summary.evaluate((s) => s.parentElement.open);
  if (!open) await summary.asElement().click();
  await page.waitForFunction((s) => s.parentElement.open, {}, summary);
}

/** The slider of the field labelled `label` under `root`, as an element handle. */
export async function slider(page, root, label) {
  const handle = await page.waitForFunction(
    (r, l) =>
      [...document.querySelectorAll(`${r} .field`)]
        .find((f) => f.querySelector('.field-label') && f.querySelector('.field-label').textContent === l)
        ?.querySelector('input[type=range]'),
    { timeout: 20000 * PATIENCE },
    root,
    label,
  );
  return handle.asElement();
}

/** Where the thumb of a range input stands, in page pixels. */
export async function thumbPoint(input) {
  await input.evaluate((n) => n.scrollIntoView({ block: 'center' }));
  return input.evaluate((n) => {
    const r = n.getBoundingClientRect();
    const min = Number(n.min);
    const max = Number(n.max);
    const f = (Number(n.value) - min) / (max - min);
    const thumb = 13;
    return { x: r.left + thumb / 2 + f * (r.width - thumb), y: r.top + r.height / 2, width: r.width };
  });
}

/** Drags a slider's thumb by `dx` pixels (in steps), optionally back again. */
export async function dragSlider(page, input, dx, { back = false, steps = 6 } = {}) {
  const p = await thumbPoint(input);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + dx, p.y, { steps });
  if (back) await page.mouse.move(p.x, p.y, { steps });
  await page.mouse.up();
}

/**
 * Chooses an option of a select with the keyboard: a closed select steps
 * through its options with the arrow keys and reports each change.
 */
export async function chooseWithKeys(page, select, label) {
  await select.evaluate((s) => s.focus());
  const { from, to } = await select.evaluate(
    (s, l) => ({ from: s.selectedIndex, to: [...s.options].findIndex((o) => o.textContent === l) }),
    label,
  );
  if (to < 0) throw new Error(`no option ${label}`);
  const key = to > from ? 'ArrowDown' : 'ArrowUp';
  for (let i = 0; i < Math.abs(to - from); i += 1) await page.keyboard.press(key);
}

/** The select of the inline field labelled `label` under `root`. */
export async function inlineSelect(page, root, label) {
  const handle = await page.waitForFunction(
    (r, l) =>
      [...document.querySelectorAll(`${r} .field-inline`)]
        .find((f) => f.querySelector('.field-label')?.textContent === l)
        ?.querySelector('select'),
    {},
    root,
    label,
  );
  return handle.asElement();
}

// ---------------------------------------------------------------------------
// Projects in the editor

/**
 * Puts a project in place from a plain description: tracks of
 * { kind, name, locked?, clips: [{ id, start, len, kind? }] }. Answers nothing;
 * the timeline renders from the store's notice.
 */
export async function setupProject(page, tracks, extra = {}) {
  await page.evaluate(
    (spec, more) => {
      const project = {
        name: 'Gestures',
        ...more,
        tracks: spec.map((t, i) => ({
          id: `t${i}`,
          kind: t.kind,
          name: t.name ?? `${t.kind} ${i}`,
          locked: Boolean(t.locked),
          clips: (t.clips || []).map((c) => ({
            id: c.id,
            kind: c.kind ?? (t.kind === 'audio' ? 'audio' : t.kind === 'text' ? 'text' : 'video'),
            name: c.id,
            start: c.start,
            in: 0,
            out: c.len,
          })),
        })),
      };
      const { store } = window.__velto;
      store.setProject(project);
      store.select(null, null);
      store.seek(0);
      store.setZoom(72);
      store.setTool('select');
      store.setSnap(true);
      window.__velto.timeline.render();
      document.getElementById('tlScroll').scrollLeft = 0;
    },
    tracks,
    extra,
  );
}

/**
 * setupProject's tracks for a long project: `tracks` tracks (the last a
 * video track, the others overlays) of `perTrack` clips `len` seconds long,
 * end to end, with the ids c<track>_<index>.
 */
export function gridTracks(tracks, perTrack, len = 2) {
  return Array.from({ length: tracks }, (_, t) => ({
    kind: t === tracks - 1 ? 'video' : 'overlay',
    name: `Track ${t + 1}`,
    clips: Array.from({ length: perTrack }, (_, i) => ({ id: `c${t}_${i}`, start: i * len, len })),
  }));
}

/**
 * Waits until every media record of the project is described and each clip
 * node shows what its descriptor holds: a filmstrip when it has frames, a
 * waveform when it has peaks (or is audio). Answers the count of clips that
 * show a picture or a waveform. Under load a filmstrip may come out empty
 * (the intake gives up on slow seeks), so callers look for either.
 */
export async function waitForDescribedTimeline(page, timeout = 60000) {
  const handle = await page.waitForFunction(
    () => {
      const { store } = window.__velto;
      const records = store.state.project.media;
      if (!records.every((r) => store.state.media.has(r.key))) return false;
      let shown = 0;
      for (const node of document.querySelectorAll('.clip')) {
        const found = store.findClip(node.dataset.clipId);
        if (!found || !found.clip.mediaKey) continue;
        const d = store.state.media.get(found.clip.mediaKey);
        if (!d) return false;
        const strip = Boolean(node.querySelector('.clip-strip'));
        const wave = Boolean(node.querySelector('.clip-wave'));
        const wantStrip = found.clip.kind === 'video' && d.frames.length > 0;
        const wantWave = found.clip.kind === 'audio' || d.peaks.length > 0;
        if (strip !== wantStrip || wave !== wantWave) return false;
        if (strip || (wave && d.peaks.length > 0)) shown += 1;
      }
      return shown > 0 ? shown : false;
    },
    { timeout },
  );
  return handle.jsonValue();
}

// ---------------------------------------------------------------------------
// Page modules without the editor

/**
 * Runs `fn(module, ...args)` in the page for the module at `path`; a
 * rejection comes back as { rejected, type, message } and a result as
 * { value }, so a test can check the exact text of a failure.
 */
export function callIn(app, path, fn, ...args) {
  return app.withModule(
    path,
    async (m, src, rest) => {
      const f = (0, eval)(`(${src})`);
      try {
        return { value: await f(m, ...rest) };
      } catch (e) {
        return { rejected: true, type: e instanceof Error ? 'Error' : typeof e, message: String(e?.message ?? e) };
      }
    },
    fn.toString(),
    args,
  );
}

/**
 * Page side (for `page.evaluate`): a 160×90 green JPEG as a data URL, the
 * filmstrip frame of media that the benchmarks describe without a file.
 */
export function placeholderFrame() {
  const canvas = document.createElement('canvas');
  canvas.width = 160;
  canvas.height = 90;
  const g = canvas.getContext('2d');
  g.fillStyle = '#3a6';
  g.fillRect(0, 0, 160, 90);
  return canvas.toDataURL('image/jpeg', 0.6);
}

/**
 * Sets up, in the page, a store with a 640×360 project and an engine on a
 * canvas of the test's own, as window.__rig, and imports the given files
 * through intake (describeMedia). `files` maps ids to paths; the rig keeps
 * the descriptors by id. Returns the descriptors.
 */
export async function setupRig(app, files, project = {}) {
  return app.page.evaluate(
    async (files, props) => {
      const load = (p) => import(new URL(p, location.href).href);
      const [M, S, E, P, X, A, AU] = await Promise.all(
        [
          './js/model.js',
          './js/store.js',
          './js/engine.js',
          './js/platform.js',
          './js/exporter.js',
          './js/auto.js',
          './js/audio.js',
        ].map(load),
      );
      const project = Object.assign(M.createProject('pipeline test'), { width: 640, height: 360, fps: 30 }, props);
      const store = S.createStore(project);
      store.setGuides(false);
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px;z-index:99999';
      document.body.appendChild(canvas);
      const engine = E.createEngine({ canvas, store });
      const auto = A.createAutomation({ store, engine });
      const media = {};
      for (const [id, path] of Object.entries(files)) {
        const d = await P.describeMedia(await P.importPath(path));
        media[id] = d;
        store.setMedia(d.key, d);
        store.state.project.media.push(M.serializeMedia(d));
      }
      const rig = {
        M,
        S,
        E,
        P,
        X,
        A,
        AU,
        store,
        engine,
        canvas,
        auto,
        media,
        track(kind, index = 0) {
          return store.state.project.tracks.filter((t) => t.kind === kind)[index];
        },
        // A clip of a described file on the first track of its kind.
        addClip(id, props = {}, trackIndex = 0) {
          const d = media[id];
          const kind = d.kind === 'audio' ? 'audio' : 'video';
          const clip = M.createClip(kind, { name: d.name, mediaKey: d.key, ext: M.extOf(d.name), out: d.duration });
          Object.assign(clip, props);
          const track = rig.track(kind, trackIndex);
          track.clips.push(clip);
          M.sortClips(track);
          return clip;
        },
        clear() {
          for (const t of store.state.project.tracks) t.clips = [];
          store.state.project.markers = [];
          engine.invalidate();
        },
      };
      window.__rig = rig;
      return JSON.parse(JSON.stringify(media));
    },
    files,
    project,
  );
}

/** Runs fn(rig, ...args) in the page; rejections come back as { rejected, message, ... }. */
export function inRig(app, fn, ...args) {
  return app.page.evaluate(
    async (src, rest) => {
      const f = (0, eval)(`(${src})`);
      try {
        return { value: await f(window.__rig, ...rest) };
      } catch (e) {
        return {
          rejected: true,
          type: e instanceof Error ? 'Error' : typeof e,
          message: String(e?.message ?? e),
          cancelled: Boolean(e && e.cancelled),
        };
      }
    },
    fn.toString(),
    args,
  );
}

// What the exporter says of a delivered file: finished, or why not. A file
// that lacks frames or whose picture lags its sound is kept, and said so
// with its figures.
const SLOW = 'this computer could not draw the sequence in real time';
// The parts a message of a file that could not be drawn in real time joins
// with commas, in this order, before ": " and SLOW; each is optional, and
// the first is capitalised.
const SHORT = String.raw`recorded (\d+) of (\d+) frames`;
const LAG = String.raw`picture up to (\d+) ms behind its sound`;
const OFF = String.raw`sound up to (\d+) ms off its place`;
const FALLEN_BEHIND = String.raw`(?=[RPS])(?:${SHORT})?(?:(?:^|, )${LAG})?(?:(?:^|, )${OFF})?: ${SLOW}`;

/**
 * What a delivered export's message claims: {ready: true} for "WebM ready",
 * "MP4 ready" or "Export finished", else any of {recorded, of} for a
 * shortfall, {lagMs} for a picture behind its sound and {soundMs} for a
 * sound off its place; null for any other text.
 */
export function exportClaim(text) {
  if (/^(WebM ready|MP4 ready|Export finished)$/.test(text)) return { ready: true };
  if (!text) return null;
  const m = new RegExp(`^${FALLEN_BEHIND}$`, 'i').exec(text[0].toLowerCase() + text.slice(1));
  if (!m || text[0] !== text[0].toUpperCase()) return null;
  const claim = {};
  if (m[1] !== undefined) Object.assign(claim, { recorded: Number(m[1]), of: Number(m[2]) });
  if (m[3] !== undefined) claim.lagMs = Number(m[3]);
  if (m[4] !== undefined) claim.soundMs = Number(m[4]);
  return Object.keys(claim).length ? claim : null;
}

/**
 * The export dialog's status for a delivered file of `format` ("WebM" or
 * "MP4"): ready, or the shortfall, lag or sound's place with their figures.
 * Whether the message is true of the file is `judgeExport`'s business.
 */
export function deliveredStatus(format) {
  return new RegExp(`^(${format} ready|${FALLEN_BEHIND})$`, 'i');
}

/** The toast of a delivered export: finished, or the shortfall, lag or sound's place. */
export const DELIVERED_TOAST = new RegExp(`^(Export finished|${FALLEN_BEHIND})$`, 'i');

// A file called ready holds at least this share of its range's frames.
const FULL_SHARE = 0.95;
// An MP4 called ready holds at least this share of distinct pictures. The
// conversion to a constant rate keeps one of two frames that fall in one
// slot, and the WebM it comes from repeats a picture wherever a video's
// decoder fell behind: the MP4s here held 0.71 to 0.87 of the range's
// pictures, idle or loaded. (The repeated pictures are the media benchmark's
// to bring down; a frozen or one-frame file still fails.)
const MP4_SHARE = 0.6;
// How far picture and sound may stand apart beyond the lag the message
// says (none for a file called ready), for what reading a file back cannot
// tell: a picture shows for a frame's time and where in it a beep falls is
// not seen (a frame), beep onsets are found to a few milliseconds and a
// flash at the first frame drawn after it starts (MEASURE). The allowance
// is fixed: a figure said too small by more than a frame fails, and a
// picture ahead of its sound is never excused.
const MEASURE = 0.03;
// An MP4 is converted to a constant rate: each frame moves to its nearest
// slot, up to half a frame from where the recording put it.
const SLOTTED = 0.5;
// A file that plays shows a new picture in at least this share of its
// frames (a frozen or one-frame file shows none); a video whose decoder fell
// behind repeats its picture: WebMs called ready held 0.69 to 0.97 new
// pictures a frame here.
const MOVING_SHARE = 0.5;

/**
 * How far apart expected beeps may be paired with the ones heard: less than
 * half the closest two, so that a beep a quarter second off is never paired
 * with its neighbour, and at most 0.6 s.
 */
export function pairingWindow(times) {
  const sorted = times.slice().sort((a, b) => a - b);
  let closest = Infinity;
  for (let i = 1; i < sorted.length; i += 1) closest = Math.min(closest, sorted[i] - sorted[i - 1]);
  return Math.min(0.6, closest / 2 - 0.01);
}

/**
 * Picture against sound in a file made from media.mjs `timecodeClip`: each
 * frame's offset from its source frame's span (positive when behind), less
 * the sound's offset at the nearest beep. Frames before `from` (the
 * recording's lead-in) are left out. Answers { behind, ahead, mostBehind,
 * mostAhead, soundOffsets }.
 */
function timecodeSync(path, codes, timecode, beeps) {
  const heard = beepsAt(path, beeps, pairingWindow(beeps));
  const out = { soundOffsets: heard.map((b) => b.off), behind: -Infinity, ahead: -Infinity };
  assert.ok(
    heard.every((b) => b.got !== null),
    `every beep is in the file: ${JSON.stringify(heard)}`,
  );
  for (const f of codes) {
    if (f.code === null) continue;
    const from = f.code / timecode.fps - timecode.offset;
    const to = (f.code + 1) / timecode.fps - timecode.offset;
    const picture = f.t > to ? f.t - to : f.t < from ? f.t - from : 0;
    const near = heard.reduce((a, b) => (Math.abs(b.want - f.t) < Math.abs(a.want - f.t) ? b : a));
    const gap = picture - near.off;
    if (gap > out.behind) [out.behind, out.mostBehind] = [gap, f];
    if (-gap > out.ahead) [out.ahead, out.mostAhead] = [-gap, f];
  }
  return out;
}

/**
 * Picture against sound in a file of flash clips (media.mjs `flashClip`):
 * each flash against its beep. A flash is seen at the first frame drawn
 * after it starts; where frames were lost before it, it may have started
 * any time after the frame before, so it stands behind by no more than a
 * frame after that one. Answers { behind, ahead, flashOffsets,
 * soundOffsets, flashesSeen }.
 */
function flashSync(path, flashes, fps) {
  const within = pairingWindow(flashes);
  const heard = beepsAt(path, flashes, within);
  assert.ok(
    heard.every((b) => b.got !== null),
    `every beep is in the file: ${JSON.stringify(heard)}`,
  );
  const lumas = frameLumas(path);
  const seen = pairTimes(flashes, flashStarts(lumas), within);
  const out = { soundOffsets: heard.map((b) => b.off), behind: -Infinity, ahead: -Infinity, flashOffsets: [] };
  for (const [i, f] of seen.entries()) {
    if (f.got === null) {
      out.flashOffsets.push(null);
      // What the file shows where the flash should be, for the message.
      const near = lumas.filter((x) => Math.abs(x.t - flashes[i]) < 0.15);
      (out.missing ??= []).push({
        at: flashes[i],
        frames: near.map((x) => [+x.t.toFixed(3), ...[x.luma, x.u, x.v].map(Math.round)]),
      });
      continue;
    }
    const at = lumas.findIndex((x) => x.t === f.got);
    const previous = at > 0 ? lumas[at - 1].t : -Infinity;
    const shown = Math.min(f.got, previous + 1 / fps);
    const gap = shown - heard[i].got;
    out.flashOffsets.push(f.got - heard[i].got);
    out.behind = Math.max(out.behind, gap);
    out.ahead = Math.max(out.ahead, heard[i].got - f.got);
  }
  out.flashesSeen = out.flashOffsets.filter((o) => o !== null).length;
  return out;
}

/**
 * Judges a delivered export against what its message says, from the file
 * alone. Every export test goes through here, so that no test accepts a
 * message without its file.
 *
 * - `status`: the dialog's status or the toast ("WebM ready", "Recorded N
 *   of M frames: …", "Picture up to L ms behind its sound: …", both);
 * - `path`, `duration` (the range's seconds) and `fps` (the project's);
 * - `timecode` (optional, for a file made from media.mjs `timecodeClip`):
 *   {fps, offset}: the file time of source frame k is k / fps − offset;
 *   frames whose strip is hidden or blended are left out;
 * - `beeps` (optional): the file times of the source's beeps. With a time
 *   code, the picture is compared with the sound beside it;
 * - `flashes` (optional): the file times of flashes with beeps (flash
 *   clips): each flash is compared with its beep.
 *
 * "ready" must mean at least 95 % of duration × fps frames (counted in the
 * file; for an MP4, made at a constant rate, MP4_SHARE in distinct pictures)
 * and, where the time code and beeps or the flashes allow, picture and sound
 * within a frame (and MEASURE) of each other; "Recorded N of M" must mean
 * M = duration × fps and N the range's frames in the file; "up to L ms
 * behind" must mean the picture is no more than L ms behind its sound, with
 * the same allowance. Sync is judged in every file, short or not. Answers
 * the figures measured, for the test's own checks and failure messages.
 */
export function judgeExport({ status, path, duration, fps, timecode = null, beeps = null, flashes = null }) {
  const claim = exportClaim(status);
  assert.ok(claim, `not a delivered export's message: ${status}`);
  const expected = Math.round(duration * fps);
  const mp4 = /\.mp4$/i.test(path);
  const times = videoTimes(path);
  assert.equal(countFrames(path), times.length, `every frame of ${path} decodes`);
  // The recording opens with a lead-in: the range's first frame held while
  // the encoder starts, squeezed into the file's first milliseconds. Those
  // frames show the range's first frame once.
  const early = times.filter((t) => t < 0.5 / fps).length;
  const codes = timecode ? frameCodes(path).filter((f, i) => f.t >= 0.5 / fps || i === early - 1) : [];
  let distinct = 0;
  let previous;
  for (const f of codes) {
    if (f.code !== null && f.code !== previous) distinct += 1;
    if (f.code !== null) previous = f.code;
  }
  let frames;
  if (mp4) {
    // A constant rate: frames repeated to fill the range, so its own
    // pictures are the distinct codes.
    assert.ok(Math.abs(times.length - expected) <= 2, `${times.length} frames at ${fps} fps for ${duration} s`);
    assert.ok(timecode, 'an MP4 is judged by its time code');
    frames = distinct;
  } else {
    frames = times.length - early + (early > 0 ? 1 : 0);
  }
  const last = times[times.length - 1];
  const figures = { claim, status, frames, expected, distinct, last, early };
  assert.ok(
    last > duration - 2 / fps - 0.05 && last < duration + 0.05,
    `the picture lasts the range: ${JSON.stringify(figures)}`,
  );

  // Picture against sound, in every file: a file said to be short lost
  // frames, but each frame it holds still stands at its own time.
  const syncs = [];
  if (timecode && beeps && beeps.length) syncs.push(timecodeSync(path, codes, timecode, beeps));
  if (flashes && flashes.length) {
    const seen = flashSync(path, flashes, fps);
    syncs.push(seen);
    figures.flashOffsets = seen.flashOffsets;
    if (seen.missing) figures.missingFlashes = seen.missing;
    // A file called ready lost no flash; one said to be short may have
    // lost the frames of a flash, not all of them.
    const needed = claim.recorded === undefined ? flashes.length : Math.ceil(flashes.length / 2);
    assert.ok(seen.flashesSeen >= needed, `flashes in the file: ${JSON.stringify(figures)}`);
  }
  if (syncs.length) {
    for (const x of syncs) {
      for (const key of ['mostBehind', 'mostAhead', 'soundOffsets']) if (x[key] !== undefined) figures[key] = x[key];
    }
    figures.behind = Math.max(...syncs.map((x) => x.behind));
    figures.ahead = Math.max(...syncs.map((x) => x.ahead));
    const allowance = (mp4 ? 1 + SLOTTED : 1) / fps + MEASURE;
    const said = claim.lagMs === undefined ? 'no lag said' : `said up to ${claim.lagMs} ms`;
    // Every file, short or not: each frame it holds stands at its own time,
    // and the lag said may not be below the file's by more than the allowance.
    assert.ok(
      figures.behind <= (claim.lagMs ?? 0) / 1000 + allowance,
      `picture ${figures.behind.toFixed(3)} s behind its sound, ${said}: ${JSON.stringify(figures)}`,
    );
    assert.ok(
      figures.ahead <= allowance,
      `picture ${figures.ahead.toFixed(3)} s ahead of its sound: ${JSON.stringify(figures)}`,
    );
  }

  if (claim.recorded !== undefined) {
    assert.equal(claim.of, expected, `M is the range's frames: ${JSON.stringify(figures)}`);
    if (mp4) assert.ok(frames <= claim.recorded + 1, `no more pictures than recorded: ${JSON.stringify(figures)}`);
    else assert.equal(claim.recorded, frames, `N is the frames in the file: ${JSON.stringify(figures)}`);
    assert.ok(claim.recorded < FULL_SHARE * expected, `a shortfall said of a full file: ${JSON.stringify(figures)}`);
  } else {
    // The conversion to an MP4's constant rate moves each frame to its
    // nearest slot, and of two frames that meet in one slot keeps one: an
    // MP4 holds a few fewer pictures than the WebM it was made from.
    const share = mp4 ? MP4_SHARE : FULL_SHARE;
    assert.ok(frames >= share * expected, `a file called ${status} lacks frames: ${JSON.stringify(figures)}`);
  }
  // A picture that moves: the time code changes from frame to frame.
  // (A file said to be short, drawn by a machine that fell behind, repeats
  // more: half as many new pictures still tell it from a frozen one.)
  if (timecode) {
    const share = claim.recorded === undefined ? MOVING_SHARE : MOVING_SHARE / 2;
    assert.ok(distinct >= share * frames, `the picture moves: ${JSON.stringify(figures)}`);
  }
  return figures;
}

/**
 * Judges a file made by the exporter's `renderToFile` directly, without the
 * dialog: the message is the one the dialog makes of its `frames` (a
 * shortfall under 95 % of the range's frames, and the picture's lag when
 * the result reports one), judged as `judgeExport` judges the dialog's.
 */
export function judgeRender(result, options) {
  const { recorded, expected } = result.frames;
  const lag = result.frames.lagMs;
  const short = recorded < FULL_SHARE * expected ? `Recorded ${recorded} of ${expected} frames` : null;
  const late = Number.isFinite(lag) && lag > 0 ? `icture up to ${Math.round(lag)} ms behind its sound` : null;
  let status = result.format === 'mp4' ? 'MP4 ready' : 'WebM ready';
  if (short && late) status = `${short}, p${late}: ${SLOW}`;
  else if (short) status = `${short}: ${SLOW}`;
  else if (late) status = `P${late}: ${SLOW}`;
  return judgeExport({ status, path: result.path, ...options });
}

/**
 * Exports through the editor's export dialog as a user does: opens the
 * dialog if it is closed, types `name` when given, chooses `format` ("webm"
 * or "mp4") and `range` ("whole" or "range") when given, and presses
 * Export. Over when the dialog takes a new export again, whatever its
 * message (a message no test foresaw fails the test with its text rather
 * than running out a wait). A file the dialog shows goes to `judgeExport`
 * with the range's duration and the project's rate, and `judge`'s options
 * (time code, beeps, flashes); `judge: false` leaves the judging to the
 * caller (a benchmark records it). Answers the dialog's status, the file
 * (`path`, also every `paths` and `notes` the result shows), the state
 * after (progress, playhead, busy, visible), `duration` and `fps`, the
 * judge's `figures`, and `marks`: each status text with its page time (ms)
 * from the press of Export ('start').
 */
export async function exportThroughDialog(page, { format, name, range, judge = {} } = {}) {
  if (!(await page.$eval('#exportModal', (m) => m.classList.contains('is-open')))) {
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
  }
  if (name !== undefined) {
    await page.click('#exportName', { clickCount: 3 });
    await page.keyboard.type(name);
  }
  if (format !== undefined) await page.select('#exportFormat', format);
  if (range !== undefined) await page.select('#exportRangeSelect', range);
  // The run is over once the store has said the editor was busy and then
  // not: Start alone could still be enabled from before the press.
  const length = await page.evaluate(async () => {
    const { exportSpan } = await import(new URL('./js/export-dialog.js', location.href).href);
    const span = exportSpan(window.__velto.store.state.project, document.getElementById('exportRangeSelect').value);
    const status = document.getElementById('exportStatus');
    const run = { marks: [['start', performance.now()]], busy: false, over: false, duration: span.duration };
    run.observer = new MutationObserver(() => run.marks.push([status.textContent, performance.now()]));
    run.observer.observe(status, { childList: true, characterData: true, subtree: true });
    run.unsubscribe = window.__velto.store.subscribe((state) => {
      if (state.exportBusy) run.busy = true;
      else if (run.busy) run.over = true;
    });
    window.__rigExport = run;
    return span.duration;
  });
  await page.click('#exportStart');
  // Bounded only against a hang: recording takes the range's time, and a
  // loaded machine's upload and conversion a few times that. Each look is a
  // call of its own, so a long export outlasts no call's time limit.
  await waitFor(
    () => page.evaluate(() => window.__rigExport.over && !document.getElementById('exportStart').disabled),
    (120 + 6 * length) * 1000 * PATIENCE,
    'the export dialog to take a new export',
  );
  const got = await page.evaluate(async () => {
    const run = window.__rigExport;
    run.observer.disconnect();
    run.unsubscribe();
    delete window.__rigExport;
    const paths = [...document.querySelectorAll('#exportResult .export-path')].map((n) => n.textContent);
    return {
      status: document.getElementById('exportStatus').textContent,
      path: paths[0] ?? null,
      paths,
      notes: [...document.querySelectorAll('#exportResult .export-note')].map((n) => n.textContent),
      visible: document.getElementById('exportResult').classList.contains('is-visible'),
      progress: document.getElementById('exportProgress').style.width,
      playhead: window.__velto.store.state.playhead,
      busy: window.__velto.store.state.exportBusy,
      duration: run.duration,
      fps: window.__velto.store.state.project.fps,
      marks: run.marks.map(([text, at]) => [text, at - run.marks[0][1]]),
    };
  });
  if (got.path && judge) {
    got.figures = judgeExport({ status: got.status, path: got.path, duration: got.duration, fps: got.fps, ...judge });
  }
  return got;
}

/**
 * Builds the layered project (media from media.mjs `layeredMedia`, already
 * set up with `setupRig`) in the rig: red [0, 6), blue [6, 10) joined by a
 * 1-s cross-dissolve, the moving clip at 2× speed and muted [10, 12), blue
 * again from its flash at 2 s [12, 14) after a hard cut, the badge with
 * opacity and position keys over [1, 9), a boxed title over [2, 8) and the
 * music bed at half volume.
 */
export async function addLayeredProject(app) {
  await inRig(app, (rig) => {
    const { M, store } = rig;
    rig.clear();
    store.state.project.tracks.unshift(M.createTrack('text', 'Titles'));
    rig.addClip('red', { start: 0 });
    rig.addClip('blue', { start: 6, transition: { id: 'crossfade', duration: 1 } });
    rig.addClip('moving', { start: 10, speed: 2, muted: true });
    rig.addClip('blue', { start: 12, in: 2, out: 4 });
  });
  await addPictureAndTitle(app, 'Layered export');
  return inRig(app, (rig) => {
    const { store } = rig;
    rig.addClip('music', { start: 0, out: 14, volume: 0.5 });
    return store.state.project.tracks.map((t) => ({
      kind: t.kind,
      clips: t.clips.map((c) => [c.kind, c.start, c.in, c.out]),
    }));
  });
}

/**
 * Puts a layered project's overlays on the rig's project: the `badge`
 * picture a quarter of the frame from 1 to 9 s, its opacity and position
 * keyed, on the first overlay track (emptied), and a boxed title reading
 * `title` from 2 to 8 s on the first text track.
 */
export function addPictureAndTitle(app, title) {
  return inRig(
    app,
    (rig, text) => {
      const { M, store } = rig;
      const project = store.state.project;
      const badgeTrack = project.tracks.find((t) => t.kind === 'overlay');
      badgeTrack.clips = [];
      const image = M.createClip('video', { name: 'badge', mediaKey: rig.media.badge.key, start: 1, out: 8 });
      image.transform = { ...image.transform, scale: 0.25, x: -0.3, y: -0.3 };
      image.keyframes = {
        opacity: [
          { t: 0, v: 0.2 },
          { t: 4, v: 1 },
        ],
        x: [
          { t: 0, v: -0.35 },
          { t: 8, v: -0.1 },
        ],
      };
      badgeTrack.clips.push(image);
      const clip = M.createClip('text', { start: 2, duration: 6 });
      clip.text = { ...clip.text, content: text, size: 64, background: 'box' };
      clip.transform = { ...clip.transform, y: -0.3 };
      project.tracks.find((t) => t.kind === 'text').clips.push(clip);
    },
    title,
  );
}

// The composited page over the monitor canvas's box, as PNG bytes.
export async function screenOfMonitor(page) {
  const box = await page.evaluate(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  // A pixel inside each edge: the box's border pixels mix with the page.
  const clip = { x: box.x + 1, y: box.y + 1, width: box.width - 2, height: box.height - 2, scale: 1 };
  const cdp = await page.target().createCDPSession();
  try {
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png', clip });
    return Buffer.from(shot.data, 'base64');
  } finally {
    await cdp.detach();
  }
}

// ---------------------------------------------------------------------------
// Listening to the editor while it plays

// The recorder of startListening, run on the audio thread: every render
// quantum's first channel with its frame on the audio clock, sent in batches.
const LISTENER = `registerProcessor('velto-listener', class extends AudioWorkletProcessor {
  constructor() { super(); this.batch = []; this.from = 0; }
  process(inputs) {
    const input = inputs[0] && inputs[0][0];
    if (this.batch.length === 0) this.from = currentFrame;
    this.batch.push(input ? Float32Array.from(input) : new Float32Array(128));
    if (this.batch.length >= 16) {
      this.port.postMessage({ from: this.from, blocks: this.batch });
      this.batch = [];
    }
    return true;
  }
});`;

/**
 * Starts recording what the editor's engine sends to the speakers: a tap on
 * its master gain (an audio worklet, which stamps every sample with its
 * place on the audio clock), and on every animation frame the playhead
 * against the audio clock. `stopListening` ends it and answers what was heard.
 */
export function startListening(page) {
  return page.evaluate(async (code) => {
    const { engine, store } = window.__velto;
    engine.resumeAudio();
    const ctx = engine.audioCtx;
    if (!window.__veltoListenerLoaded) {
      const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
      await ctx.audioWorklet.addModule(url);
      window.__veltoListenerLoaded = true;
    }
    const tap = new AudioWorkletNode(ctx, 'velto-listener', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1 });
    const batches = [];
    tap.port.onmessage = (e) => batches.push(e.data);
    engine.masterGain.connect(tap);
    tap.connect(ctx.destination);
    const clock = [];
    const listening = { tap, batches, clock, on: true };
    const sample = () => {
      if (!listening.on) return;
      clock.push({ audio: ctx.currentTime, playhead: store.state.playhead, playing: store.state.playing });
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    window.__veltoListening = listening;
  }, LISTENER);
}

/**
 * Ends the recording `startListening` began, once the audio clock has run
 * `tail` seconds on (the sound still on its way out is heard too), and
 * answers { start, level, clock, volume }: `level` is the largest sample
 * of each millisecond from `start` (audio-clock seconds), `clock` the
 * playhead against the audio clock, `volume` the master gain's value.
 */
export async function stopListening(page, tail = 0.3) {
  return page.evaluate(async (wait) => {
    const listening = window.__veltoListening;
    const { engine } = window.__velto;
    const ctx = engine.audioCtx;
    const until = ctx.currentTime + wait;
    while (ctx.currentTime < until) await new Promise((r) => setTimeout(r, 20));
    listening.on = false;
    engine.masterGain.disconnect(listening.tap);
    listening.tap.disconnect();
    const rate = ctx.sampleRate;
    const per = rate / 1000;
    const first = listening.batches.length ? listening.batches[0].from : 0;
    const start = first / rate;
    const level = [];
    for (const batch of listening.batches) {
      batch.blocks.forEach((data, b) => {
        const at = batch.from + b * 128 - first;
        for (let i = 0; i < data.length; i += 1) {
          const ms = Math.floor((at + i) / per);
          const v = Math.abs(data[i]);
          if (!(level[ms] >= v)) level[ms] = v;
        }
      });
    }
    const rounded = Array.from(level, (v) => Math.round((v || 0) * 1000) / 1000);
    return { start, level: rounded, clock: listening.clock, volume: engine.masterGain.gain.value };
  }, tail);
}

/**
 * The runs of sound in what `stopListening` heard: [{ start, end, peak,
 * playhead }] in audio-clock seconds, each a stretch of milliseconds over
 * `threshold` (a 1-kHz beep fills each of its milliseconds), `playhead` the
 * playhead's time when the run began, read from the clock samples (a
 * sample's audio time stands up to a block behind the sound it places).
 */
export function soundRuns(heard, threshold = 0.05) {
  const runs = [];
  let run = null;
  heard.level.forEach((v, ms) => {
    const t = heard.start + ms / 1000;
    if (v > threshold) {
      if (!run) {
        run = { start: t, end: t + 0.001, peak: v };
        runs.push(run);
      } else {
        run.end = t + 0.001;
        run.peak = Math.max(run.peak, v);
      }
    } else {
      run = null;
    }
  });
  const playing = heard.clock.filter((c) => c.playing);
  for (const r of runs) {
    let best = null;
    for (const c of playing) if (c.audio <= r.start && (!best || c.audio > best.audio)) best = c;
    r.playhead = best ? best.playhead + (r.start - best.audio) : null;
  }
  return runs;
}
