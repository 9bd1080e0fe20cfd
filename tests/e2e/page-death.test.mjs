// The page's renderer killed under a waiting call: the host says how it
// ended, and the rig fails that call and every later one at once instead of
// letting each wait out the protocol timeout. (Its own file: the runner
// judges a file's noted faults together, and this one is asked for.)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { programBuilt, launchApp, processesWith, waitFor } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const parentOf = async (pid) => Number(/^PPid:\s*(\d+)/m.exec(await readFile(`/proc/${pid}/status`, 'utf8'))[1]);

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

    // A call that the page never answers by itself.
    const waiting = app.page.evaluate(() => new Promise(() => {}));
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
    await waitFor(
      () => /velto-edit: the page's renderer ended \(crashed, exit code 11\)/.test(app.output()),
      10000,
      "the host's word on the renderer",
    );
    assert.equal(app.process.exitCode, null, 'the program runs on');
  });
});
