// The page's renderer killed under a waiting call: the host says how it
// ended, and the rig fails that call and every later one at once instead of
// letting each wait out the protocol timeout; and a renderer that dies as a
// test closes its editor is told of all the same. (Its own file: the runner
// judges a file's noted faults together, and these are asked for.)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programBuilt, launchApp, processesWith, waitFor } from './harness.mjs';
import { coreSite } from './core-file.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// A process that has ended since the list was read (a zygote of an editor
// that just closed, this run's or another's on a shared machine) has none.
async function parentOf(pid) {
  try {
    return Number(/^PPid:\s*(\d+)/m.exec(await readFile(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ESRCH') return null;
    throw error;
  }
}

/**
 * The program's renderers: the engine's zygote forks them, so they keep its
 * command line; a renderer is a zygote's child under the program.
 */
async function renderersOf(root) {
  const zygotes = await processesWith('--type=zygote');
  const found = [];
  for (const pid of zygotes) {
    const parent = await parentOf(pid);
    if (zygotes.includes(parent) && (await parentOf(parent)) === root) found.push(pid);
  }
  return found;
}

describe("the page's renderer ended by a segmentation fault", { skip }, () => {
  let app;
  before(async () => {
    // Far longer than the test may take: a call that waits it out fails the test.
    app = await launchApp({ protocolTimeoutMs: 600000 });
  });
  after(async () => {
    await app?.close();
  });

  test('the host names the end, and calls into the page fail at once, then and after', async () => {
    const renderers = await renderersOf(app.process.pid);
    assert.equal(renderers.length, 1, `the editor's renderers: ${renderers}`);

    // The files the renderer maps, to place its core's address by.
    const maps = (await readFile(`/proc/${renderers[0]}/maps`, 'utf8'))
      .split('\n')
      .map((line) => /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s+(\/\S+)$/.exec(line))
      .filter(Boolean)
      .map(([, start, end, path]) => ({ start: BigInt(`0x${start}`), end: BigInt(`0x${end}`), path }));
    // A call that the page never answers: it keeps the renderer's main
    // thread busy, as the page's work does when a renderer dies under it.
    const waiting = app.page.evaluate(() => {
      let n = 0;
      while (n >= 0) n = (n + 1) % 1e9;
    });
    const failed = waiting.then(
      () => null,
      (error) => error,
    );
    process.kill(renderers[0], 'SIGSEGV');

    const error = await failed;
    assert.ok(error instanceof Error, 'the waiting call fails');
    assert.doesNotMatch(error.message, /timed out/, 'not by the protocol timeout');
    const later = await app.page
      .evaluate(() => 1)
      .then(
        () => null,
        (e) => e,
      );
    assert.ok(later instanceof Error, 'a later call fails too');
    assert.doesNotMatch(later.message, /timed out/);
    // 139 when the kernel wrote a core (the signal with its core flag).
    await waitFor(
      () => /velto-edit: the page's renderer ended \(crashed, exit code (11|139)\)/.test(app.output()),
      10000,
      "the host's word on the renderer",
    );
    assert.equal(app.process.exitCode, null, 'the program runs on');

    // Where it faulted, from the head of its core: the rig starts the
    // program with cores of a few megabytes allowed, and with the pattern
    // "core" the kernel writes the renderer's into its working folder.
    const pattern = (await readFile('/proc/sys/kernel/core_pattern', 'utf8')).trim();
    const core = await readFile(join(app.home, 'core')).catch(() => null);
    if (pattern !== 'core') {
      assert.equal(core, null, `with the pattern ${pattern} no core is left in the folder`);
      return;
    }
    assert.ok(core, 'a core is written');
    // Only its head: the limit holds the memory back (a whole core is over 100 MB).
    const limits = await readFile(`/proc/${app.process.pid}/limits`, 'utf8');
    assert.match(limits, /^Max core file size\s+8388608\s/m);
    const site = coreSite(core);
    assert.equal(site?.pid, renderers[0], JSON.stringify(site));
    assert.equal(site.signal, 11);
    // The signal finds the renderer wherever it is: in the engine's script
    // code, in code made at run time (no file), or waiting in the C library.
    // A file the core names held that address in the renderer.
    if (site.library !== null) {
      const pc = BigInt(site.pc);
      assert.ok(
        maps.some((m) => m.path === site.library && m.start <= pc && pc < m.end),
        `${JSON.stringify(site)} against the renderer's files`,
      );
    }
  });
});

describe('a renderer that dies as the test closes its editor', { skip }, () => {
  test('the rig tells how the page went away, and notes it for the runner, all the same', async () => {
    // This test's own notes folder: the death is asked for, and the
    // runner's is not to judge it.
    const notes = await mkdtemp(join(tmpdir(), 'velto-notes-'));
    const runner = process.env.VELTO_E2E_CRASHES;
    process.env.VELTO_E2E_CRASHES = notes;
    try {
      const app = await launchApp();
      try {
        const renderers = await renderersOf(app.process.pid);
        assert.equal(renderers.length, 1, `the editor's renderers: ${renderers}`);
        process.kill(renderers[0], 'SIGSEGV');
        // As a test whose call failed does (a start that fails closes the
        // editor at once): closed the moment the rig has seen the page go,
        // before the other events of its end could come.
        await waitFor(() => app.pageEvents().length > 0, 10000, 'the rig to see the page go');
      } finally {
        await app.close();
      }
      const noted = await Promise.all(
        (await readdir(notes)).map(async (name) => JSON.parse(await readFile(join(notes, name), 'utf8'))),
      );
      assert.equal(noted.length, 1, JSON.stringify(noted));
      assert.match(
        noted[0].page.fate,
        /^the page's renderer died \(crashed, exit code (11|139)\) while the program ran on/,
        'named as it is, not as the close that followed',
      );
    } finally {
      if (runner === undefined) delete process.env.VELTO_E2E_CRASHES;
      else process.env.VELTO_E2E_CRASHES = runner;
      await rm(notes, { recursive: true, force: true });
    }
  });
});
