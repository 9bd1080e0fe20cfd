// Bounds through the real page: an edit (a paste, an import) that would make
// a project the editor refuses to open is refused with a toast that names
// the bound and leaves no step; a file past a text bound is refused on open;
// a long title is laid out once, not at every frame; and a caption run keeps
// a title the user put on the Captions track.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  editorForSuite,
  launchPanels,
  answerDialog,
  setupProject,
  clipBox,
  chord,
  drag,
  waitToast,
  eventually,
  animationFrames,
  importFiles,
  openTab,
  clickText,
  generateCaptions,
} from './harness.mjs';
import { speechWav, gappedTone } from './media.mjs';
import { PROJECT_LIMITS } from '../../ui/js/model.js';
import { realProject } from '../js/hostile-projects.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
const L = PROJECT_LIMITS;

const clipCount = (page) =>
  page.evaluate(() => window.__velto.store.state.project.tracks.reduce((n, t) => n + t.clips.length, 0));
const clearToasts = (page) =>
  page.evaluate(() => document.querySelectorAll('#toastStack .toast').forEach((t) => t.remove()));

describe('bounds through the real page', { skip }, () => {
  let app;
  editorForSuite((started) => {
    app = started;
  });

  test('Ctrl+V past the clips at one moment is refused with the bound, leaves no step, and the project saved opens', async () => {
    const { page } = app;
    // One short of the bound at 0 s, on two tracks.
    const stack = (prefix, n) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, start: 0, len: 3 }));
    const half = Math.floor((L.clipsAtOnce - 1) / 2);
    await setupProject(page, [
      { kind: 'overlay', clips: stack('o', L.clipsAtOnce - 1 - half) },
      { kind: 'video', clips: stack('v', half) },
    ]);
    await page.evaluate(() => window.__velto.store.select(null, null));
    const box = await clipBox(page, 'v0');
    await page.mouse.click(box.x, box.y);
    await page.evaluate(() => window.__velto.store.seek(0));
    await chord(page, ['Control'], 'c');
    await waitToast(page, 'Clip copied');

    // The first paste reaches the bound; the next two would pass it.
    await chord(page, ['Control'], 'v');
    await eventually(
      () => clipCount(page),
      (n) => n === L.clipsAtOnce,
    );
    const atBound = await page.evaluate(() => JSON.stringify(window.__velto.store.state.project.tracks));
    for (let i = 0; i < 2; i += 1) {
      await clearToasts(page);
      await chord(page, ['Control'], 'v');
      const refusal = await waitToast(page, 'Not done: this edit would make');
      assert.equal(
        refusal.text,
        `Not done: this edit would make ${L.clipsAtOnce + 1} clips at one moment; the editor holds at most ${L.clipsAtOnce}`,
      );
      assert.match(refusal.kind, /toast-error/);
    }
    assert.equal(await page.evaluate(() => JSON.stringify(window.__velto.store.state.project.tracks)), atBound);

    // One Ctrl+Z takes back the paste that was made: the refused ones left no step.
    await chord(page, ['Control'], 'z');
    await eventually(
      () => clipCount(page),
      (n) => n === L.clipsAtOnce - 1,
    );
    await chord(page, ['Control'], 'y');
    await eventually(
      () => clipCount(page),
      (n) => n === L.clipsAtOnce,
    );

    // What the editor saves, it opens.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await chord(page, ['Control'], 's');
    await waitToast(page, 'Saved to');
    await page.evaluate(() => window.__velto.app.newProject());
    await clearToasts(page);
    await page.evaluate(() => window.__velto.app.loadProject('Gestures'));
    await waitToast(page, /^(Opened|Could not open)/);
    assert.equal(await clipCount(page), L.clipsAtOnce);
  });

  test('a file with a title, a name or a label past its bound is refused on open, naming the bound', async () => {
    const { page } = app;
    mkdirSync(join(app.dataDir, 'projects'), { recursive: true });
    const open = await page.evaluate(() => JSON.stringify(window.__velto.store.state.project));
    const cases = [
      [
        'long-title',
        (p) => (p.tracks[0].clips[0].text.content = 'w'.repeat(L.titleText + 1)),
        "a title's text",
        L.titleText,
      ],
      ['long-name', (p) => (p.tracks[1].name = 'n'.repeat(L.name + 1)), 'a name', L.name],
      ['long-label', (p) => (p.markers[0].label = 'l'.repeat(L.label + 1)), "a marker's label", L.label],
    ];
    for (const [name, change, what, limit] of cases) {
      const project = realProject();
      project.name = name;
      change(project);
      writeFileSync(join(app.dataDir, 'projects', `${name}.velto`), JSON.stringify(project));
      await clearToasts(page);
      await page.evaluate((n) => window.__velto.app.loadProject(n), name);
      const refusal = await waitToast(page, `Could not open ${name}:`);
      assert.equal(
        refusal.text.slice(`Could not open ${name}: `.length, refusal.text.indexOf(';')),
        `the project holds ${what} of ${(limit + 1).toLocaleString('en-US')} characters`,
      );
      assert.match(refusal.text, new RegExp(`of at most ${limit.toLocaleString('en-US')} characters$`));
    }
    // the project open stays as it was
    assert.equal(await page.evaluate(() => JSON.stringify(window.__velto.store.state.project)), open);
  });

  test('a long title playing is laid out once, not at every frame', async () => {
    const { page } = app;
    const words = 4000;
    await setupProject(page, [{ kind: 'text', clips: [{ id: 'title', start: 0, len: 30 }] }]);
    await page.evaluate((n) => {
      const { store } = window.__velto;
      store.mutate('long title', (p) => {
        p.tracks[0].clips[0].text.content = Array.from({ length: n }, (_, i) => `word${i}`).join(' ');
      });
      // Counts the measures of every 2D context from here on.
      const proto = CanvasRenderingContext2D.prototype;
      const measure = proto.measureText;
      window.__measures = 0;
      proto.measureText = function (...args) {
        window.__measures += 1;
        return measure.apply(this, args);
      };
    }, words);
    await page.click('#playBtn');
    await page.waitForFunction(() => window.__velto.store.state.playing && window.__velto.store.state.playhead > 0);
    await animationFrames(page, 3);
    const before = await page.evaluate(() => window.__measures);
    const playheadBefore = await page.evaluate(() => window.__velto.store.state.playhead);
    await animationFrames(page, 30);
    const measured = (await page.evaluate(() => window.__measures)) - before;
    const played = (await page.evaluate(() => window.__velto.store.state.playhead)) - playheadBefore;
    await page.click('#playBtn');
    assert.ok(played > 0, 'the title played');
    // Laid out again at every frame, each frame measures every word.
    assert.ok(measured < words, `${measured} measures over 30 frames of a title of ${words} words`);
  });
});

describe('bounds in the desktop layout', { skip }, () => {
  let app;
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-limits-'));
    app = await launchPanels();
  });
  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('an import past the media files is refused: no record, no clip, no word of it added', async () => {
    const { page } = app;
    await page.evaluate((n) => {
      const media = Array.from({ length: n }, (_, i) => ({
        key: `${i}`.padStart(16, '0'),
        name: `take${i}.wav`,
        kind: 'audio',
        ext: 'wav',
        path: `/nowhere/take${i}.wav`,
        duration: 2,
      }));
      window.__velto.store.setProject({ name: 'Full', media });
    }, L.media);
    await clearToasts(page);
    await openTab(page, 'Media');
    await answerDialog(page, [gappedTone(dir)]);
    await clickText(page, '#panelBody .panel-head .btn', 'Import');
    const refusal = await waitToast(page, 'Not done:');
    assert.equal(
      refusal.text,
      `Not done: this edit would make ${(L.media + 1).toLocaleString('en-US')} media files; the editor holds at most ${L.media.toLocaleString('en-US')}`,
    );
    const now = await page.evaluate(() => ({
      media: window.__velto.store.state.project.media.length,
      clips: window.__velto.store.state.project.tracks.reduce((n, t) => n + t.clips.length, 0),
      undo: window.__velto.store.canUndo(),
      toasts: [...document.querySelectorAll('#toastStack .toast')].map((t) => t.textContent),
    }));
    assert.deepEqual(
      { ...now, toasts: now.toasts.filter((t) => t.startsWith('Added')) },
      { media: L.media, clips: 0, undo: false, toasts: [] },
    );
  });

  test('a caption run replaces its earlier captions and keeps a title dragged onto the Captions lane', async () => {
    const { page } = app;
    await page.evaluate(() => window.__velto.app.newProject());
    await importFiles(page, [speechWav(dir, 'hello world. this is a test of the captions.')]);
    const generate = async () => {
      await page.evaluate(() => window.__velto.store.select(null, null));
      return generateCaptions(page);
    };
    const onCaptions = () =>
      page.evaluate(() =>
        window.__velto.store.state.project.tracks
          .find((t) => t.name === 'Captions')
          .clips.map((c) => ({ id: c.id, content: c.text.content })),
      );
    const first = await generate();
    assert.equal((await onCaptions()).length, first);

    // T adds a title on its own text track; the real mouse drags it onto the Captions lane.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('t');
    const titleId = await page.waitForFunction(() => {
      const all = window.__velto.store.state.project.tracks.flatMap((t) => t.clips);
      return all.find((c) => c.text?.content === 'Your headline')?.id;
    });
    const id = await titleId.jsonValue();
    const from = await clipBox(page, id);
    const lane = await page.evaluate(() => {
      const track = window.__velto.store.state.project.tracks.find((t) => t.name === 'Captions');
      const r = document.querySelector(`.track-lane[data-track-id="${track.id}"]`).getBoundingClientRect();
      return { y: r.top + r.height / 2 };
    });
    await drag(page, from.x, from.y, from.x, lane.y, { steps: 10 });
    await eventually(
      () => onCaptions(),
      (clips) => clips.some((c) => c.id === id),
    );

    const second = await generate();
    const now = await onCaptions();
    assert.ok(
      now.some((c) => c.id === id && c.content === 'Your headline'),
      'the title stays',
    );
    // the first run's captions gave way: the run's own and the title are all
    assert.equal(now.length, second + 1);
  });
});
