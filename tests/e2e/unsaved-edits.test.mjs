// Edits the user made are not thrown away by the project flows, in the real
// program with the real mouse and keys: New and Open ask "Save changes to
// …?" over edits made since the project was opened, started or saved (and
// only then), and a title's text box that refuses a paste keeps the words
// typed before it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import {
  programBuilt,
  launchWithCommands,
  commandCalls,
  waitToast,
  clickText,
  openTab,
  chord,
  eventually,
  PATIENCE,
  shot,
} from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('unsaved edits and the project flows', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await launchWithCommands();
    page = app.page;
    // Counts every time the question shows, so that a question that came and
    // went unseen is counted too.
    await page.evaluate(() => {
      window.__asked = 0;
      const modal = document.getElementById('saveQuestion');
      if (!modal) return;
      new MutationObserver(() => {
        if (modal.classList.contains('is-open')) window.__asked += 1;
      }).observe(modal, { attributes: true, attributeFilter: ['class'] });
    });
  });
  after(async () => {
    if (app) await app.close();
  });

  const asked = () => page.evaluate(() => window.__asked);
  const project = () =>
    page.evaluate(() => {
      const { store } = window.__velto;
      const p = store.state.project;
      return {
        name: p.name,
        titles: p.tracks.flatMap((t) => t.clips).map((c) => c.text?.content),
        json: JSON.stringify(p),
        canUndo: store.canUndo(),
      };
    });
  const question = () =>
    page.evaluate(() => ({
      open: document.getElementById('saveQuestion').classList.contains('is-open'),
      title: document.getElementById('saveQuestionTitle').textContent,
      focus: document.activeElement ? document.activeElement.id : null,
    }));
  const waitQuestion = (open) =>
    page.waitForFunction(
      (o) => Boolean(document.getElementById('saveQuestion')?.classList.contains('is-open')) === o,
      { timeout: 20000 * PATIENCE },
      open,
    );
  const clearToasts = () => page.evaluate(() => document.getElementById('toastStack').replaceChildren());
  const toastLog = () => page.evaluate(() => window.__veltoSeams.toasts.map((t) => t.text));
  // Types a new project name into the top bar's field, as a user renames.
  async function rename(name) {
    await page.click('#projectName');
    await chord(page, ['Control'], 'a');
    await page.keyboard.type(name);
    await page.keyboard.press('Escape');
  }
  async function addTitle() {
    const before = (await project()).titles.length;
    await page.keyboard.press('t');
    await eventually(project, (p) => p.titles.length === before + 1);
  }

  test('New over an undo step asks "Save changes to …?"; Escape and Cancel leave everything as it was', async () => {
    await clickText(page, '#newBtn', 'New');
    await waitToast(page, 'New project');
    assert.equal(await asked(), 0, 'a project with no edits is replaced without a question');
    await rename('Trip');
    await addTitle();
    const edited = await project();
    const newToasts = async () => (await toastLog()).filter((t) => t === 'New project').length;
    const started = await newToasts();

    await page.click('#newBtn');
    await waitQuestion(true);
    const shown = await question();
    assert.equal(shown.title, 'Save changes to "Trip"?');
    assert.equal(shown.focus, 'saveQuestionSave', 'Save, the default, has the focus');
    await shot(page, 'save-question');
    // Tab walks the three buttons and stays inside the card.
    const walk = [];
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Tab');
      walk.push((await question()).focus);
    }
    assert.deepEqual(walk, ['saveQuestionDiscard', 'saveQuestionCancel', 'saveQuestionSave']);
    // The editor's keys do nothing behind it.
    await page.keyboard.press('t');
    await page.keyboard.press('Escape');
    await waitQuestion(false);
    assert.deepEqual(await project(), edited, 'Escape: the project and its history as they were');
    assert.equal((await question()).focus, 'newBtn', 'the focus is back on New');

    // Cancel does the same, from the palette's New project.
    await chord(page, ['Control'], 'k');
    await page.keyboard.type('New project');
    await page.keyboard.press('Enter');
    await waitQuestion(true);
    await page.click('#saveQuestionCancel');
    await waitQuestion(false);
    assert.deepEqual(await project(), edited, 'Cancel: the project and its history as they were');
    assert.equal(await newToasts(), started, 'no new project came');
    assert.equal(await asked(), 2);
  });

  test('Enter saves, then the new project comes; a failed save goes no further and says why', async () => {
    // A save that fails first: the project stays, and the toast says why.
    await page.evaluate(() => {
      window.__panelsFakes.project_save = { error: 'could not save project: no space left on device' };
    });
    const edited = await project();
    await clearToasts();
    await page.click('#newBtn');
    await waitQuestion(true);
    await page.keyboard.press('Enter');
    await waitQuestion(false);
    await waitToast(page, 'Save failed: could not save project: no space left on device');
    assert.deepEqual(await project(), edited, 'the failed save went no further');
    await page.evaluate(() => delete window.__panelsFakes.project_save);

    await clearToasts();
    await page.click('#newBtn');
    await waitQuestion(true);
    await page.keyboard.press('Enter');
    await waitToast(page, 'Saved to Trip.velto');
    await waitToast(page, 'New project');
    const now = await project();
    assert.deepEqual([now.name, now.titles], ['Untitled Project', []]);
    const saved = JSON.parse(await readFile(join(app.dataDir, 'projects', 'Trip.velto'), 'utf8'));
    assert.deepEqual(
      saved.tracks.flatMap((t) => t.clips).map((c) => c.text?.content),
      ['Your headline'],
    );
    // Right after New the status reads "Unsaved changes"; that alone asks nothing.
    assert.equal(await page.$eval('#saveState', (n) => n.textContent), 'Unsaved changes');
    const count = await asked();
    await clearToasts();
    await page.click('#newBtn');
    await waitToast(page, 'New project');
    assert.equal(await asked(), count);
  });

  test('Open asks over a rename but not over the label after opening; Don\u2019t Save opens without saving', async () => {
    await openTab(page, 'Projects');
    const count = await asked();
    await clearToasts();
    await clickText(page, '#panelBody .project-row .btn', 'Open');
    await waitToast(page, 'Opened Trip');
    assert.equal(await page.$eval('#saveState', (n) => n.textContent), 'Unsaved changes');
    // Opened again at once: the label says "Unsaved changes", but nothing was edited.
    await clearToasts();
    await clickText(page, '#panelBody .project-row .btn', 'Open');
    await waitToast(page, 'Opened Trip');
    assert.equal(await asked(), count, 'no question without edits');

    // A rename is an edit without an undo step.
    await rename('Trip, day 1');
    assert.equal((await project()).canUndo, false);
    const saves = (await commandCalls(page, 'project_save')).length;
    await clearToasts();
    await clickText(page, '#panelBody .project-row .btn', 'Open');
    await waitQuestion(true);
    assert.equal((await question()).title, 'Save changes to "Trip, day 1"?');
    // Don't Save from the keys: Shift+Tab twice from Save, then Enter presses it.
    await chord(page, ['Shift'], 'Tab');
    await chord(page, ['Shift'], 'Tab');
    assert.equal((await question()).focus, 'saveQuestionDiscard');
    await page.keyboard.press('Enter');
    await waitToast(page, 'Opened Trip');
    assert.equal((await project()).name, 'Trip');
    assert.equal((await commandCalls(page, 'project_save')).length, saves, 'nothing saved');
    assert.deepEqual(await readdir(join(app.dataDir, 'projects')), ['Trip.velto']);
  });
});

describe('a refused edit in a title’s text box', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await launchWithCommands();
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
  });

  const title = () =>
    page.evaluate(() =>
      window.__velto.store.state.project.tracks.flatMap((t) => t.clips).find((c) => c.kind === 'text'),
    );
  const box = () =>
    page.evaluate(() => {
      const area = document.querySelector('#inspector .text-area');
      return { value: area.value, focused: document.activeElement === area };
    });
  const refusals = () =>
    page.evaluate(() => window.__veltoSeams.toasts.filter((t) => t.text.startsWith('Not done:')).length);

  test('keeps the words typed before the refused paste, and the box shows what the project holds', async () => {
    await page.keyboard.press('t');
    await eventually(title, (c) => c && c.text.content === 'Your headline');
    await page.click('#inspector .text-area');
    await chord(page, ['Control'], 'a');
    await page.keyboard.type('my intro words');
    assert.equal((await title()).text.content, 'my intro words', 'the project shows it live');
    // The paste: 263,000 characters arrive as one input.
    await page.keyboard.sendCharacter('x'.repeat(263000));
    const refusal = await waitToast(page, 'Not done:');
    assert.match(refusal.text, /at most 262,144/);
    assert.equal((await title()).text.content, 'my intro words', 'back to the last accepted text');
    assert.deepEqual(await box(), { value: 'my intro words', focused: true }, 'the box shows what the project holds');
    // Typing goes on from there, without another refusal.
    await page.keyboard.type('!');
    assert.equal((await title()).text.content, 'my intro words!');
    assert.equal(await refusals(), 1);
    // The whole edit is one step: undo takes it back, redo brings it again.
    await page.keyboard.press('Tab');
    await chord(page, ['Control'], 'z');
    await eventually(title, (c) => c.text.content === 'Your headline');
    await chord(page, ['Control', 'Shift'], 'z');
    await eventually(title, (c) => c.text.content === 'my intro words!');
  });
});
