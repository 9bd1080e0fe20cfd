// The library rail and its tabs in the real program, driven with the mouse:
// media cards, text presets, effect, transition and filter cards, saved
// projects, and user text that must stay text.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  programBuilt,
  launchWithCommands,
  takeSteps,
  clickText,
  openTab,
  importFiles,
  waitToast,
  commandCalls,
} from './harness.mjs';
import { mediaFolder } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const clipCount = (page) =>
  page.evaluate(() => window.__velto.store.state.project.tracks.reduce((n, t) => n + t.clips.length, 0));
const selectedClip = (page) =>
  page.evaluate(() => {
    const found = window.__velto.store.selected();
    return found ? JSON.parse(JSON.stringify(found.clip)) : null;
  });
const panelText = (page) => page.evaluate(() => document.getElementById('panelBody').textContent);

describe('library rail and tabs', { skip }, () => {
  let app;
  let media;
  let oddName;
  before(async () => {
    media = mediaFolder();
    // A file whose name is markup: it must show as text everywhere.
    oddName = join(media.dir, '<img src=x onerror="window.__pwned=1">.wav');
    copyFileSync(media.audio, oddName);
    app = await launchWithCommands();
  });
  after(async () => {
    if (app) await app.close();
    if (media) media.remove();
  });

  test('the rail lists seven tabs and switches the panel body', async () => {
    const { page } = app;
    const rail = await page.evaluate(() =>
      [...document.querySelectorAll('#rail .rail-btn')].map((b) => [
        b.querySelector('.rail-icon').textContent,
        b.querySelector('.rail-label').textContent,
        b.classList.contains('is-active'),
      ]),
    );
    assert.deepEqual(rail, [
      ['▦', 'Media', true],
      ['⚡', 'Auto', false],
      ['T', 'Text', false],
      ['✦', 'Effects', false],
      ['↔', 'Transitions', false],
      ['◐', 'Filters', false],
      ['▤', 'Projects', false],
    ]);
    const headings = [];
    for (const label of ['Auto', 'Text', 'Effects', 'Transitions', 'Filters', 'Projects', 'Media']) {
      await openTab(page, label);
      headings.push(
        await page.evaluate(() => [
          document.querySelector('#panelBody .panel-title').textContent,
          document.querySelector('#rail .is-active .rail-label').textContent,
        ]),
      );
    }
    assert.deepEqual(headings, [
      ['Automation', 'Auto'],
      ['Text & Titles', 'Text'],
      ['Effects', 'Effects'],
      ['Transitions', 'Transitions'],
      ['Filters', 'Filters'],
      ['Projects', 'Projects'],
      ['Media Pool', 'Media'],
    ]);
    // setTab ignores an unknown id.
    await page.evaluate(() => window.__veltoPanels.setTab('nowhere'));
    assert.equal(
      await page.evaluate(() => document.querySelector('#rail .is-active .rail-label').textContent),
      'Media',
    );
  });

  test('an edit and a tab switch keep the rail buttons the pointer is on', async () => {
    const { page } = app;
    const kept = await page.evaluate(() => {
      const before = [...document.querySelectorAll('#rail .rail-btn')];
      window.__velto.store.mutate('rename', (p) => {
        p.name = `${p.name} `;
      });
      window.__veltoPanels.setTab('text');
      window.__veltoPanels.setTab('media');
      const after = [...document.querySelectorAll('#rail .rail-btn')];
      window.__velto.store.undo();
      return after.length === before.length && after.every((b, i) => b === before[i]);
    });
    assert.equal(kept, true);
  });

  test('with no media the Media tab shows only the empty card, which opens the dialog', async () => {
    const { page } = app;
    const view = await page.evaluate(() => ({
      cards: document.querySelectorAll('#panelBody .media-card').length,
      empty: document.querySelector('#panelBody .empty-card')?.textContent,
    }));
    assert.equal(view.cards, 0);
    assert.equal(view.empty, '▦No media yetImport a clip to start cutting');
    const calls = await page.evaluate(() => window.__veltoSeams.dialogCalls);
    await clickText(page, '#panelBody .empty-card', 'No media yet');
    await page.waitForFunction((n) => window.__veltoSeams.dialogCalls === n + 1, {}, calls);
  });

  test('media cards: badges, pictures, info lines; a click and a double click each add one clip', async () => {
    const { page } = app;
    await importFiles(page, [media.video, media.image, oddName]);
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .media-card')].map((c) => ({
        badge: c.querySelector('.media-badge').textContent,
        striped: c.querySelector('.media-thumb').classList.contains('is-audio'),
        picture: Boolean(c.querySelector('.media-thumb img')?.src.startsWith('data:image/')),
        name: c.querySelector('.media-name').textContent,
        info: c.querySelector('.media-info').textContent,
      })),
    );
    assert.deepEqual(
      cards.map((c) => [c.badge, c.striped, c.picture]),
      [
        ['video', false, true],
        ['image', true, false],
        ['audio', true, false],
      ],
    );
    assert.deepEqual(
      cards.map((c) => c.name),
      ['clip.mp4', 'still.png', '<img src=x onerror="window.__pwned=1">.wav'],
    );
    assert.match(cards[0].info, /^0:03 · \d+(\.\d)? KB$/);
    assert.match(cards[1].info, /^0:05 · \d+ B$/);
    assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('#panelBody .media-name img, #inspector img').length),
      0,
    );

    await takeSteps(page);
    const before = await clipCount(page);
    const card = () => page.$$('#panelBody .media-card').then((all) => all[1]);
    await (await card()).click();
    await page.waitForFunction(
      (n) => window.__velto.store.state.project.tracks.reduce((m, t) => m + t.clips.length, 0) === n + 1,
      {},
      before,
    );
    await page.evaluate(() => {
      window.__sawDblclick = new Promise((resolve) => document.addEventListener('dblclick', resolve, { once: true }));
    });
    await (await card()).click({ count: 2 });
    // Once the dblclick has been delivered, both clicks have been handled.
    await page.evaluate(() => window.__sawDblclick.then(() => true));
    assert.equal(await clipCount(page), before + 2);
    assert.deepEqual(await takeSteps(page), ['add clip', 'add clip']);
  });

  test('Lower Third builds its text track in three steps; a second title needs no track', async () => {
    const { page } = app;
    await openTab(page, 'Text');
    const samples = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .preset-card')].map((c) => [
        c.querySelector('.preset-sample').textContent,
        c.querySelector('.preset-name').textContent,
      ]),
    );
    assert.deepEqual(samples, [
      ['YOUR STORY', 'Headline'],
      ['Every detail matters', 'Subtitle'],
      ['Rowan Hale', 'Lower Third'],
      ['CHAPTER ONE', 'Title Card'],
      ['“The edit is where the story is written.”', 'Quote'],
      ['New drop — link in bio', 'Caption'],
    ]);
    await takeSteps(page);
    await clickText(page, '#panelBody .preset-card', 'Lower Third');
    await page.waitForFunction(() => window.__velto.store.selected()?.clip.kind === 'text');
    assert.deepEqual(await takeSteps(page), ['add text track', 'add clip', 'text preset']);
    const clip = await selectedClip(page);
    assert.equal(clip.name, 'Lower Third');
    assert.equal(clip.text.content, 'Rowan Hale\nDirector of Photography');
    assert.deepEqual(
      [clip.text.align, clip.text.maxWidth, clip.text.background, clip.text.size],
      ['left', 0.55, 'box', 44],
    );
    await clickText(page, '#panelBody .preset-card', 'Title Card');
    await page.waitForFunction(() => window.__velto.store.selected()?.clip.name === 'Title Card');
    assert.deepEqual(await takeSteps(page), ['add clip', 'text preset']);
  });

  test('effect, transition and filter cards act on the primary clip, or ask for one', async () => {
    const { page } = app;
    await page.evaluate(() => window.__velto.store.select(null));
    await takeSteps(page);
    for (const [tab, card] of [
      ['Effects', 'Film Grain'],
      ['Transitions', 'Wipe'],
      ['Filters', 'Noir'],
    ]) {
      await openTab(page, tab);
      await clickText(page, '#panelBody button', card);
      await waitToast(page, 'Select a clip first', { contains: true });
    }
    assert.deepEqual(await takeSteps(page), []);
    await openTab(page, 'Effects');
    assert.match(await panelText(page), /Select a clip in the timeline to apply\./);

    const video = await page.evaluate(
      () => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).find((c) => c.kind === 'video').id,
    );
    await page.evaluate((id) => {
      const store = window.__velto.store;
      store.mutate('prepare', (p) => {
        const c = p.tracks.flatMap((t) => t.clips).find((x) => x.id === id);
        c.effect = { id: 'none', amount: 0.3 };
        c.transition = { id: 'none', duration: 0 };
      });
      store.select(id);
    }, video);
    await takeSteps(page);
    await openTab(page, 'Effects');
    assert.doesNotMatch(await panelText(page), /Select a clip in the timeline/);
    await clickText(page, '#panelBody .fx-card', 'Film Grain');
    await clickText(page, '#panelBody .fx-card', 'Film Grain'); // the same again: nothing changes
    await openTab(page, 'Transitions');
    const transitions = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .fx-name')].map((n) => n.textContent),
    );
    assert.ok(!transitions.includes('None'));
    await clickText(page, '#panelBody .fx-card', 'Wipe');
    await openTab(page, 'Filters');
    await clickText(page, '#panelBody .filter-card', 'Noir');
    const clip = await selectedClip(page);
    assert.deepEqual(clip.effect, { id: 'grain', amount: 0.3 });
    assert.deepEqual(clip.transition, { id: 'wipe', duration: 0.6 });
    assert.equal(clip.filter, 'noir');
    assert.deepEqual(await takeSteps(page), ['apply effect', 'apply transition', 'apply filter']);
    // The filter previews are seen through the catalogue's filter.
    const filters = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .filter-preview')].map((n) => n.style.filter),
    );
    assert.equal(filters[0], '');
    assert.equal(filters[4], 'grayscale(1) contrast(1.45) brightness(0.92)');
  });

  test('Projects: lists saved files newest first, opens one, deletes one', async () => {
    const { page } = app;
    // Save two projects through the top bar.
    for (const name of ['First cut', 'Second <b>cut</b>']) {
      const field = await page.waitForSelector('#projectName');
      await field.click({ clickCount: 3 });
      await page.keyboard.type(name);
      await page.keyboard.press('Tab');
      await page.click('#saveBtn');
      await waitToast(page, 'Saved to', { contains: true });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 1100))); // distinct modification seconds
    }
    await openTab(page, 'Projects');
    await page.waitForFunction(() => document.querySelectorAll('#panelBody .project-row').length === 2);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .project-row')].map((r) => [
        r.querySelector('.project-name').textContent,
        r.querySelector('.project-meta').textContent,
      ]),
    );
    const listed = await page.evaluate(() => window.__VELTO__.invoke('project_list', {}));
    assert.deepEqual(
      rows.map((r) => r[0]),
      listed.map((e) => e.name),
    );
    assert.equal(rows[1][0], 'First cut');
    assert.match(rows[0][0], /^Second .*cut/);
    for (const [, meta] of rows) assert.match(meta, /^\d+(\.\d)? KB · .+/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#panelBody b').length), 0);

    const open = await page.evaluateHandle(() =>
      [...document.querySelectorAll('#panelBody .project-row')]
        .find((r) => r.textContent.includes('First cut'))
        .querySelector('.btn'),
    );
    await open.asElement().click();
    await waitToast(page, 'Opened First cut', { contains: true });
    assert.equal(await page.evaluate(() => window.__velto.store.state.project.name), 'First cut');

    const file = join(app.dataDir, 'projects', 'First cut.velto');
    assert.ok(existsSync(file));
    const del = await page.evaluateHandle(() =>
      [...document.querySelectorAll('#panelBody .project-row')]
        .find((r) => r.textContent.includes('First cut'))
        .querySelector('.btn-danger'),
    );
    await del.asElement().click();
    await waitToast(page, 'Moved "First cut" to the trash');
    assert.equal(existsSync(file), false);
    assert.ok(existsSync(join(app.dataHome, 'Trash', 'files', 'First cut.velto')), 'the file is in the trash');
    await page.waitForFunction(() => document.querySelectorAll('#panelBody .project-row').length === 1);
    assert.equal(
      await page.evaluate(() => window.__velto.store.state.project.name),
      'First cut',
      'the open project stays',
    );

    // "New" replaces the project at once.
    await clickText(page, '#panelBody .panel-head .btn', 'New');
    await waitToast(page, 'New project', { contains: true });
    assert.equal(await clipCount(page), 0);
  });

  test('a failed project list says so', async () => {
    const { page } = app;
    await page.evaluate(() => (window.__panelsFakes.project_list = { error: 'could not read the projects folder' }));
    await openTab(page, 'Media');
    await openTab(page, 'Projects');
    await page.waitForFunction(() =>
      document.querySelector('#panelBody .project-list')?.textContent.startsWith('Could not list'),
    );
    assert.equal(
      await page.evaluate(() => document.querySelector('#panelBody .project-list').textContent),
      'Could not list saved projects: could not read the projects folder',
    );
    // The facade the panel asks passes the failure on rather than an empty list.
    assert.equal(
      await page.evaluate(() => window.__velto.app.listProjects().then(() => 'listed', String)),
      'could not read the projects folder',
    );
    await page.evaluate(() => delete window.__panelsFakes.project_list);
    assert.ok((await commandCalls(page, 'project_list')).length >= 2);
  });
});
