// Titles beside captions in the real program: a caption run empties the
// caption track and writes it again, so a title added between two runs must
// land on a text track of its own and survive the second run.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programBuilt, launchPanels, importFiles, generateCaptions } from './harness.mjs';
import { speechWav } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// The text tracks and what is on them: [{ name, texts }].
const textTracks = (page) =>
  page.evaluate(() =>
    window.__velto.store.state.project.tracks
      .filter((t) => t.kind === 'text')
      .map((t) => ({ name: t.name, texts: t.clips.map((c) => c.text.content) })),
  );

describe('titles and captions', { skip }, () => {
  let app;
  let dir;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-titles-'));
    const speech = speechWav(dir, 'hello world. this is a test of the captions.');
    app = await launchPanels();
    await importFiles(app.page, [speech]);
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('captions, then T, then captions again: the title stays on its own track', async () => {
    const { page } = app;
    await page.evaluate(() => window.__velto.store.select(null, null));
    await generateCaptions(page);
    const first = await textTracks(page);
    assert.deepEqual(
      first.map((t) => t.name),
      ['Captions'],
    );
    assert.ok(first[0].texts.length > 0, 'the first run wrote captions');

    // T adds a title at the playhead; the focus leaves the panel's button first.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('t');
    await page.waitForFunction(() =>
      window.__velto.store.state.project.tracks.some((t) => t.clips.some((c) => c.text?.content === 'Your headline')),
    );
    const titled = await textTracks(page);
    const home = titled.find((t) => t.texts.includes('Your headline'));
    assert.equal(home.name, 'Text 1');

    // Escape clears the selection (the title), so the run captions the timeline's sound again.
    await page.keyboard.press('Escape');
    await generateCaptions(page);
    const after = await textTracks(page);
    const captions = after.filter((t) => t.name === 'Captions');
    assert.equal(captions.length, 1);
    assert.ok(captions[0].texts.length > 0, 'the second run wrote captions');
    assert.ok(!captions[0].texts.includes('Your headline'));
    assert.deepEqual(after.find((t) => t.name === 'Text 1')?.texts, ['Your headline']);
  });
});
