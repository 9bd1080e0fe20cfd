// The keyboard table and the command palette in the running editor, with the
// real keyboard and mouse.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, editorForSuite, chord, waitToast } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Three video clips a, b, c (0-2, 2-4, 4-6 s) on the video track; b selected,
// playhead at 3 s, zoom 72.
async function reset(page) {
  await page.evaluate(() => {
    const { store, app } = window.__velto;
    // The last case's edits are the test's own: New asks nothing about them.
    store.markSaved();
    app.newProject();
    const clip = (id, start) => ({ id, kind: 'video', name: id, start, in: 0, out: 2 });
    store.setProject({
      version: 3,
      name: 'keys',
      width: 1920,
      height: 1080,
      fps: 25,
      tracks: [
        { id: 'tO', kind: 'overlay', name: 'Overlay 1', clips: [] },
        { id: 'tV', kind: 'video', name: 'Video 1', clips: [clip('a', 0), clip('b', 2), clip('c', 4)] },
      ],
    });
    store.setZoom(72);
    store.setPlaying(false);
    store.setClipboard(null);
    store.select('b', 'tV');
    store.seek(3);
    document.getElementById('exportModal').classList.remove('is-open');
    if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
    window.__prevented = [];
    if (!window.__probe) {
      // registered after the editor's own handler, so it sees its decision
      window.addEventListener('keydown', (e) => window.__prevented.push(`${e.key}:${e.defaultPrevented}`));
      window.__probe = true;
    }
  });
  // a palette left open by a failed case
  await page
    .evaluate(() => document.getElementById('palette').classList.contains('is-open'))
    .then(async (open) => {
      if (open) await page.keyboard.press('Escape');
    });
}

const state = (page) =>
  page.evaluate(() => {
    const { store } = window.__velto;
    const s = store.state;
    const p = s.project;
    const video = p.tracks.find((t) => t.id === 'tV');
    return {
      playhead: Math.round(s.playhead * 1000) / 1000,
      playing: s.playing,
      zoom: Math.round(s.zoom * 1000) / 1000,
      selected: s.selection.clipId,
      clips: video.clips
        .map((c) => `${c.id === 'a' || c.id === 'b' || c.id === 'c' ? c.id : 'new'}@${Math.round(c.start * 100) / 100}`)
        .join(' '),
      markers: (p.markers || []).length,
      range: [p.range.in, p.range.out],
      canUndo: store.canUndo(),
      canRedo: store.canRedo(),
      clipboard: Boolean(s.clipboard),
      prevented: window.__prevented.slice(),
    };
  });

describe('keyboard', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });
  beforeEach(() => reset(page));

  // [name, modifiers, key, check(state after, state before)]
  const cases = [
    ['Space plays', [], 'Space', (s) => assert.equal(s.playing, true)],
    ['Arrow Left steps a frame back', [], 'ArrowLeft', (s) => assert.equal(s.playhead, 2.96)],
    ['Shift Arrow Left steps a second back', ['Shift'], 'ArrowLeft', (s) => assert.equal(s.playhead, 2)],
    ['Arrow Right steps a frame on', [], 'ArrowRight', (s) => assert.equal(s.playhead, 3.04)],
    ['Shift Arrow Right steps a second on', ['Shift'], 'ArrowRight', (s) => assert.equal(s.playhead, 4)],
    ['Home goes to 0', [], 'Home', (s) => assert.equal(s.playhead, 0)],
    ['End goes to the end', [], 'End', (s) => assert.equal(s.playhead, 6)],
    ['Delete deletes the selection', [], 'Delete', (s) => assert.equal(s.clips, 'a@0 c@4')],
    ['Backspace deletes too', [], 'Backspace', (s) => assert.equal(s.clips, 'a@0 c@4')],
    ['Shift Backspace ripple-deletes', ['Shift'], 'Backspace', (s) => assert.equal(s.clips, 'a@0 c@2')],
    ['M adds a marker', [], 'm', (s) => assert.equal(s.markers, 1)],
    ['I sets the in point', [], 'i', (s) => assert.deepEqual(s.range, [3, null])],
    ['O sets the out point', [], 'o', (s) => assert.deepEqual(s.range, [null, 3])],
    ['Ctrl M adds no marker', ['Control'], 'm', (s) => assert.equal(s.markers, 0)],
    ['Ctrl B splits', ['Control'], 'b', (s) => assert.equal(s.clips, 'a@0 b@2 new@3 c@4')],
    ['Ctrl D duplicates', ['Control'], 'd', (s) => assert.match(s.clips, /new@4/)],
    ['B alone does nothing', [], 'b', (s) => assert.equal(s.clips, 'a@0 b@2 c@4')],
    ['Ctrl C copies', ['Control'], 'c', (s) => assert.equal(s.clipboard, true)],
    ['= zooms the timeline in', [], 'Equal', (s) => assert.equal(s.zoom, 86.4)],
    ['- zooms out', [], 'Minus', (s) => assert.equal(s.zoom, 60)],
    [
      'Ctrl = zooms the timeline, never the page',
      ['Control'],
      'Equal',
      (s) => {
        assert.equal(s.zoom, 86.4);
        assert.deepEqual(s.prevented, ['Control:false', '=:true']);
      },
    ],
    [
      'Ctrl - likewise',
      ['Control'],
      'Minus',
      (s) => {
        assert.equal(s.zoom, 60);
        assert.deepEqual(s.prevented, ['Control:false', '-:true']);
      },
    ],
    ['Escape clears the selection', [], 'Escape', (s) => assert.equal(s.selected, null)],
  ];
  for (const [name, mods, key, check] of cases) {
    test(name, async () => {
      await chord(page, mods, key);
      check(await state(page));
    });
  }

  test('Shift I clears the range; Shift O clears only the out point', async () => {
    await page.keyboard.press('i');
    await page.evaluate(() => window.__velto.store.seek(5));
    await page.keyboard.press('o');
    assert.deepEqual((await state(page)).range, [3, 5]);
    await chord(page, ['Shift'], 'o');
    assert.deepEqual((await state(page)).range, [3, null]);
    await chord(page, ['Shift'], 'i');
    assert.deepEqual((await state(page)).range, [null, null]);
  });

  test('Ctrl Z undoes, Ctrl Shift Z and Ctrl Y redo, Ctrl V pastes at the playhead', async () => {
    await page.keyboard.press('Delete');
    await chord(page, ['Control'], 'z');
    assert.equal((await state(page)).clips, 'a@0 b@2 c@4');
    await chord(page, ['Control', 'Shift'], 'z');
    assert.equal((await state(page)).clips, 'a@0 c@4');
    await chord(page, ['Control'], 'z');
    await chord(page, ['Control'], 'y');
    assert.equal((await state(page)).clips, 'a@0 c@4');
    await chord(page, ['Control'], 'z');
    await page.evaluate(() => window.__velto.store.select('a', 'tV'));
    await chord(page, ['Control'], 'c');
    await page.evaluate(() => window.__velto.store.seek(5));
    await chord(page, ['Control'], 'v');
    assert.match((await state(page)).clips, /new@5/);
  });

  test('Ctrl S saves the project', async () => {
    await chord(page, ['Control'], 's');
    await waitToast(page, 'Saved to keys');
  });

  test('text fields keep their keys; Ctrl K still opens the palette; Escape leaves the field', async () => {
    await page.click('#projectName', { clickCount: 3 });
    await page.keyboard.type('m i o');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Space');
    let s = await state(page);
    assert.equal(s.markers, 0);
    assert.deepEqual(s.range, [null, null]);
    assert.equal(s.clips, 'a@0 b@2 c@4');
    assert.equal(s.playing, false);
    await chord(page, ['Control'], 'k');
    assert.equal(await page.$eval('#palette', (p) => p.classList.contains('is-open')), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#palette', (p) => p.classList.contains('is-open')), false);

    // the master volume slider is a field: Space and arrows act on the slider
    await page.focus('#masterVolume');
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowLeft');
    s = await state(page);
    assert.equal(s.playing, false);
    assert.equal(s.playhead, 3);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  });

  test('behind the export dialog or the palette the editor takes no keys', async () => {
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Delete');
    await page.keyboard.press('m');
    let s = await state(page);
    assert.equal(s.clips, 'a@0 b@2 c@4');
    assert.equal(s.markers, 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#exportModal', (m) => m.classList.contains('is-open')), false);

    await page.click('#paletteBtn');
    await page.waitForFunction(() => document.activeElement === document.getElementById('paletteInput'));
    // focus leaves the search field (a click on the card's foot), keys still stay out of the editor
    await page.click('.palette-foot');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Space');
    s = await state(page);
    assert.equal(s.clips, 'a@0 b@2 c@4');
    assert.equal(s.playing, false);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#palette', (p) => p.classList.contains('is-open')), false);
  });
});

describe('command palette', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });
  beforeEach(async () => {
    await reset(page);
    await chord(page, ['Control'], 'k');
    await page.waitForFunction(() => document.activeElement === document.getElementById('paletteInput'));
  });

  const rows = () =>
    page.$$eval('#paletteList .palette-row', (n) =>
      n.map((r) => ({
        label: r.querySelector('.palette-label').textContent,
        active: r.classList.contains('is-active'),
      })),
    );
  const isOpen = () => page.$eval('#palette', (p) => p.classList.contains('is-open'));

  test('lists 31 rows and searches every word in label and hint, never the keys', async () => {
    assert.equal((await rows()).length, 31);
    const cases = [
      ['auto sub', ['Auto subtitles']],
      [
        'panel',
        [
          'Go to Media',
          'Go to Automation',
          'Go to Text',
          'Go to Effects',
          'Go to Transitions',
          'Go to Filters',
          'Go to Projects',
        ],
      ],
      ['  ZOOM   in ', ['Zoom in']],
      ['marker', ['Add marker', 'Beat markers']],
      ['ctrl', []],
    ];
    for (const [query, want] of cases) {
      await page.click('#paletteInput', { clickCount: 3 });
      await page.keyboard.type(query);
      assert.deepEqual(
        (await rows()).map((r) => r.label),
        want,
        query,
      );
    }
    assert.equal(await page.$eval('#paletteList .palette-empty', (e) => e.textContent), 'Nothing matches that');
    // Enter with no match does nothing and keeps the palette open
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(), true);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(), false);
  });

  test('arrows move the active row within the list; Enter runs it and closes', async () => {
    await page.keyboard.type('toggle');
    assert.equal((await rows()).length, 5);
    await page.keyboard.press('ArrowUp');
    assert.equal(
      (await rows()).findIndex((r) => r.active),
      0,
    );
    for (let i = 0; i < 8; i += 1) await page.keyboard.press('ArrowDown');
    const list = await rows();
    assert.equal(
      list.findIndex((r) => r.active),
      4,
      'Arrow Down on the last row stays there',
    );
    assert.equal(list[4].label, 'Toggle razor tool');
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowUp');
    assert.equal((await rows())[1].label, 'Toggle loop playback');
    assert.equal((await rows())[1].active, true);
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(), false);
    assert.equal(await page.$eval('#loopBtn', (b) => b.classList.contains('is-on')), true);
    assert.equal(await page.evaluate(() => window.__velto.store.state.loop), true);
    await page.click('#loopBtn');
  });

  test('the pointer highlights a row and a click runs it; app and button rows act', async () => {
    await page.keyboard.type('add');
    const targets = await page.$$('#paletteList .palette-row');
    const marker = targets[(await rows()).findIndex((r) => r.label === 'Add marker')];
    const box = await marker.boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    assert.equal((await rows()).find((r) => r.active).label, 'Add marker');
    await page.mouse.click(box.x + 20, box.y + box.height / 2);
    await waitToast(page, 'Marker added');
    assert.equal((await state(page)).markers, 1);

    await chord(page, ['Control'], 'k');
    await page.keyboard.type('guides');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#guidesBtn', (b) => b.classList.contains('is-on')), false);
    assert.equal(await page.evaluate(() => window.__velto.store.state.showGuides), false);
    await page.click('#guidesBtn');

    await chord(page, ['Control'], 'k');
    await page.keyboard.type('zoom in');
    await page.keyboard.press('Enter');
    assert.ok((await state(page)).zoom > 72);
    // a panel row opens its tab
    await chord(page, ['Control'], 'k');
    await page.keyboard.type('go to effects');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.rail-btn.is-active')?.dataset.tab === 'effects');
  });

  test('a failing action shows its failure text as an error toast', async () => {
    await page.evaluate(() => window.__velto.store.select(null, null));
    await page.keyboard.type('auto colour');
    await page.keyboard.press('Enter');
    const t = await waitToast(page, /select a clip/i);
    assert.match(t.kind, /toast-error/);
  });

  test('a click on the backdrop closes; the palette fades out before it hides', async () => {
    await page.mouse.click(5, 900);
    assert.equal(await isOpen(), false);
    // closed: visibility waits for the fade (0.16 s) before it hides
    const closed = await page.$eval('#palette', (p) => {
      const cs = getComputedStyle(p);
      return { props: cs.transitionProperty, delays: cs.transitionDelay, opacity: cs.opacity };
    });
    assert.deepEqual([closed.props, closed.delays], ['opacity, visibility', '0s, 0.16s']);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('palette')).visibility === 'hidden');
    // opening takes the focus at once although the fade has just begun
    await page.click('#paletteBtn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'paletteInput');
    assert.equal(await page.$eval('#palette', (p) => getComputedStyle(p).visibility), 'visible');
    await page.keyboard.press('Escape');
  });
});

describe('buttons run the same actions as the keys and the palette', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });
  beforeEach(() => reset(page));

  const click = (selector, text) =>
    page.evaluate(
      (sel, t) => [...document.querySelectorAll(sel)].find((n) => n.textContent.trim() === t).click(),
      selector,
      text,
    );
  const inspector = (text) => click('#inspector .inspector-actions .btn', text);

  test("the inspector's Split, Duplicate and Delete", async () => {
    await page.waitForFunction(() => document.querySelector('#inspector .inspector-actions'));
    await inspector('Split');
    assert.equal((await state(page)).clips, 'a@0 b@2 new@3 c@4');
    await page.evaluate(() => window.__velto.store.select('c', 'tV'));
    await page.waitForFunction(() => document.querySelector('#inspector .inspector-actions'));
    await inspector('Duplicate');
    assert.equal((await state(page)).clips, 'a@0 b@2 new@3 c@4 new@6');
    await page.evaluate(() => window.__velto.store.select('a', 'tV'));
    await page.waitForFunction(() => document.querySelector('#inspector .inspector-actions'));
    await inspector('Delete');
    const s = await state(page);
    assert.equal(s.clips, 'b@2 new@3 c@4 new@6');
    assert.equal(s.selected, null);
  });

  test('the monitor and top bar buttons: frames, loop, undo and redo', async () => {
    await page.click('#nextFrame');
    assert.equal((await state(page)).playhead, 3.04);
    await page.click('#prevFrame');
    await page.click('#prevFrame');
    assert.equal((await state(page)).playhead, 2.96);
    await page.click('#loopBtn');
    assert.deepEqual(
      await page.evaluate(() => [window.__velto.store.state.loop, document.getElementById('loopBtn').className]),
      [true, 'btn btn-mini is-on'],
    );
    await page.click('#loopBtn');
    assert.equal(await page.evaluate(() => window.__velto.store.state.loop), false);
    await page.evaluate(() => window.__velto.store.seek(3));
    await chord(page, ['Control'], 'b');
    await page.click('#undoBtn');
    assert.equal((await state(page)).clips, 'a@0 b@2 c@4');
    await page.click('#redoBtn');
    assert.equal((await state(page)).clips, 'a@0 b@2 new@3 c@4');
  });

  test("the Auto tab's Clear markers row runs its action", async () => {
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.mutate('markers', (p) => {
        p.markers = [
          { id: 'm1', time: 1, label: 'Marker', color: '#f00' },
          { id: 'm2', time: 2, label: 'Marker', color: '#f00' },
        ];
      });
      window.__veltoPanels.setTab('auto');
    });
    await click('#panelBody .auto-action .btn', 'Clear markers');
    const toast = await waitToast(page, 'Removed 2 markers');
    assert.match(toast.kind, /toast-info/);
    assert.equal((await state(page)).markers, 0);
  });
});
