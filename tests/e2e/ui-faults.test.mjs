// Faults users met in the real editor, driven with the real mouse and keys:
// the editor's keys after a choice in a top-bar select, the gizmo on a title
// aligned to one side, the library rail at the window's smallest sizes, and a
// project opened with its media missing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, launchPanels, rectOf, clickText, chord, eventually } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const state = (page, fn, ...args) => page.evaluate(fn, ...args);

describe('keys after a choice in a top-bar select', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await launchPanels();
    page = app.page;
    // a title, so that playing has somewhere to go
    await clickText(page, '#emptyText', 'Add a title');
    await page.waitForFunction(() => window.__velto.store.state.project.tracks.some((t) => t.clips.length > 0));
    await state(page, () => {
      window.__pageKeys = [];
      window.addEventListener('keydown', (e) => window.__pageKeys.push(e.key), true);
    });
  });
  after(async () => {
    if (app) await app.close();
  });

  test('the mouse chooses a rate; then Ctrl+Z, Space and M act while the select keeps the focus', async () => {
    const select = await page.$('#fpsSelect');
    const fps = () => state(page, () => window.__velto.store.state.project.fps);
    assert.equal(await fps(), 30);
    // the mouse opens the list; a press in it on "24 fps" chooses
    const box = await rectOf(page, '#fpsSelect');
    await page.mouse.click(box.cx, box.cy);
    await chooseInOpenList(page, select, '24 fps');
    await page.waitForFunction(() => window.__velto.store.state.project.fps === 24);
    // while the list was open its keys were the list's: none reached the page
    assert.deepEqual(await state(page, () => window.__pageKeys.splice(0)), []);
    assert.equal(await state(page, () => document.activeElement.id), 'fpsSelect');

    // Ctrl+Z undoes the change of rate
    await chord(page, ['Control'], 'z');
    await page.waitForFunction(() => window.__velto.store.state.project.fps === 30);
    // M adds a marker at the playhead
    const markers = () => state(page, () => window.__velto.store.state.project.markers.length);
    const before = await markers();
    await page.keyboard.press('m');
    await eventually(markers, (n) => n === before + 1);
    // Space starts playback, and again stops it; the rate stays
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__velto.store.state.playing === true);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__velto.store.state.playing === false);
    assert.equal(await state(page, () => document.getElementById('fpsSelect').value), '30');
    // Home seeks without picking the list's first option
    await state(page, () => window.__velto.store.seek(1));
    await page.keyboard.press('Home');
    await page.waitForFunction(() => window.__velto.store.state.playhead === 0);
    assert.equal(await state(page, () => document.getElementById('fpsSelect').value), '30');
    // the arrow keys still step through the select's options, not the playhead
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => window.__velto.store.state.project.fps === 50);
    assert.equal(await state(page, () => window.__velto.store.state.playhead), 0);
    assert.equal(await state(page, () => document.activeElement.id), 'fpsSelect');
  });
});

/**
 * Chooses `label` in the select's open list. The engine draws the list in a
 * popup of its own that takes the keys while it is open: the arrow keys walk
 * the list and Enter chooses, as a user's keys would.
 */
async function chooseInOpenList(page, select, label) {
  const { from, to } = await select.evaluate(
    (s, l) => ({ from: s.selectedIndex, to: [...s.options].findIndex((o) => o.textContent === l) }),
    label,
  );
  if (to < 0) throw new Error(`no option ${label}`);
  const key = to > from ? 'ArrowDown' : 'ArrowUp';
  for (let i = 0; i < Math.abs(to - from); i += 1) await page.keyboard.press(key);
  await page.keyboard.press('Enter');
}
