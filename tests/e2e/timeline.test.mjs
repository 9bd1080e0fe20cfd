// Timeline gestures in the real program, with the real mouse: select, seek,
// razor, move with snapping, change track, trim, group move, ruler scrub,
// wheel zoom and the track header buttons; and a long timeline, which keeps
// clip nodes only around the view.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  programBuilt,
  editorForSuite,
  setupProject,
  gridTracks,
  clipsNow,
  clipBox,
  axis,
  drag,
  assertNear,
  PATIENCE,
} from './harness.mjs';

// Whether the snap guide shows. The last moves may still be on their way
// to a busy page: the guide is waited for, not read once.
function guideShows(page) {
  return page
    .waitForFunction(() => document.getElementById('tlSnapGuide').classList.contains('is-visible'), {
      timeout: 5000 * PATIENCE,
    })
    .then(
      () => true,
      () => false,
    );
}

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Overlay (empty), video with A (0-4) and B (5-8), audio with C (0-3).
const BASE = [
  { kind: 'overlay', name: 'Overlay 1' },
  {
    kind: 'video',
    name: 'Video 1',
    clips: [
      { id: 'A', start: 0, len: 4 },
      { id: 'B', start: 5, len: 3 },
    ],
  },
  { kind: 'audio', name: 'Audio 1', clips: [{ id: 'C', start: 0, len: 3 }] },
];

describe('timeline gestures', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });
  beforeEach(async () => {
    await page.mouse.up().catch(() => {});
    await setupProject(page, BASE);
  });

  const sel = () =>
    page.evaluate(() => ({ ...window.__velto.store.state.selection, ids: window.__velto.store.selectedIds() }));
  const playhead = () => page.evaluate(() => window.__velto.store.state.playhead);
  const byId = async (id) => (await clipsNow(page)).find((c) => c.id === id);
  const xAt = async (t) => {
    const a = await axis(page);
    return a.left + t * a.zoom;
  };
  const undoDepth = () =>
    page.evaluate(() => {
      const { store } = window.__velto;
      let n = 0;
      const texts = [];
      while (store.canUndo() && n < 100) {
        store.undo();
        n += 1;
      }
      for (let i = 0; i < n; i += 1) store.redo();
      return n + texts.length;
    });

  test('a click selects the clip and seeks; Shift adds; an empty lane seeks and picks its track', async () => {
    const b = await clipBox(page, 'B');
    await page.mouse.click(await xAt(6), b.y);
    let s = await sel();
    assert.deepEqual([s.clipId, s.trackId, s.extra], ['B', 't1', []]);
    assertNear(await playhead(), 6, 0.03, 'playhead');
    assert.equal(
      await page.evaluate(() => document.querySelector('.clip[data-clip-id="B"]').classList.contains('is-selected')),
      true,
    );

    await page.mouse.click(await xAt(1), b.y);
    s = await sel();
    assert.deepEqual(s.ids, ['A']);
    await page.keyboard.down('Shift');
    await page.mouse.click(await xAt(6), b.y);
    await page.keyboard.up('Shift');
    s = await sel();
    assert.deepEqual(s.ids, ['B', 'A']);
    const selectedNodes = await page.evaluate(() =>
      [...document.querySelectorAll('.clip.is-selected')].map((n) => n.dataset.clipId).sort(),
    );
    assert.deepEqual(selectedNodes, ['A', 'B']);

    const c = await clipBox(page, 'C');
    await page.mouse.click(await xAt(5), c.y);
    s = await sel();
    assert.deepEqual([s.clipId, s.trackId, s.ids], [null, 't2', []]);
    assertNear(await playhead(), 5, 0.03, 'playhead after a lane click');
  });

  test('a double click seeks to the clip start and selects it without a track', async () => {
    const b = await clipBox(page, 'B');
    await page.mouse.click(await xAt(7), b.y);
    await page.mouse.click(await xAt(7), b.y);
    const s = await sel();
    assert.deepEqual([s.clipId, s.trackId], ['B', null]);
    assert.equal(await playhead(), 5);
  });

  test('the razor splits where clicked, refuses the edges, and a drag is no cut', async () => {
    await page.click('#tlRazor');
    assert.equal(await page.evaluate(() => document.getElementById('tlRazor').classList.contains('is-on')), true);
    const before = await playhead();
    const a = await clipBox(page, 'A');
    await page.mouse.click(await xAt(1.5), a.y);
    let clips = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    assert.equal(clips.length, 3);
    assertNear(clips[0].end, 1.5, 0.02, 'left part');
    assertNear(clips[1].start, 1.5, 0.02, 'right part');
    assert.equal(await playhead(), before, 'a razor click does not seek');
    // Pressed on a body and dragged: no cut and no move.
    const right = await clipBox(page, clips[1].id);
    await drag(page, right.x, right.y, right.x + 60, right.y);
    clips = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    assert.equal(clips.length, 3);
    assertNear(clips[1].start, 1.5, 0.02, 'not moved');
    await page.click('#tlRazor');
  });

  test('a dragged clip snaps its start to a neighbour end; with Snap off it lands where dropped', async () => {
    const b = await clipBox(page, 'B');
    const from = await xAt(6);
    await page.mouse.move(from, b.y);
    await page.mouse.down();
    // B's start at 4.05 s: 0.05 s from A's end, within 8 px at 72 px/s.
    await page.mouse.move(from - 0.95 * 72, b.y, { steps: 6 });
    const guide = await guideShows(page);
    await page.mouse.up();
    assert.equal(guide, true, 'the snap guide shows while snapped');
    assert.equal((await byId('B')).start, 4);
    assert.equal(
      await page.evaluate(() => document.getElementById('tlSnapGuide').classList.contains('is-visible')),
      false,
    );

    await setupProject(page, BASE);
    await page.click('#tlSnap');
    await drag(page, from, b.y, from - 0.95 * 72, b.y, { steps: 6 });
    assertNear((await byId('B')).start, 4.05, 0.015, 'unsnapped start');
    await page.click('#tlSnap');
  });

  test('a clip dragged onto another row moves to that track, shown detached on the way', async () => {
    const b = await clipBox(page, 'B');
    const c = await clipBox(page, 'C');
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(b.x + 2 * 72, c.y, { steps: 8 });
    const detached = await page.evaluate(() =>
      document.querySelector('.clip[data-clip-id="B"]').classList.contains('is-detached'),
    );
    await page.mouse.up();
    assert.equal(detached, true);
    const moved = await byId('B');
    assert.equal(moved.track, 'audio:Audio 1');
    assertNear(moved.start, 7, 0.02, 'start on the new track');
  });

  test('the grips trim either edge', async () => {
    const a = await clipBox(page, 'A');
    await drag(page, a.right - 3, a.y, a.right - 3 - 72, a.y);
    let clip = await byId('A');
    // Released at 2.96 s, within reach of C's end at 3 s: snapped there.
    assertNear(clip.end, 3, 0.001, 'end after the right grip');
    const a2 = await clipBox(page, 'A');
    await drag(page, a2.left + 3, a2.y, a2.left + 3 + 72, a2.y);
    clip = await byId('A');
    assertNear(clip.start, 1 + 3 / 72, 0.02, 'start after the left grip');
    const inPoint = await page.evaluate(() => window.__velto.store.findClip('A').clip.in);
    assertNear(inPoint, clip.start, 0.001, 'in point follows the head');
  });

  test('a Shift drag moves every selected clip without cutting one by another, and stays a drag', async () => {
    await setupProject(page, [
      { kind: 'overlay', name: 'Overlay 1' },
      {
        kind: 'video',
        name: 'Video 1',
        clips: [
          { id: 'A', start: 0, len: 2 },
          { id: 'B', start: 2, len: 2 },
          { id: 'D', start: 6, len: 2 },
        ],
      },
      { kind: 'audio', name: 'Audio 1', clips: [{ id: 'C', start: 1, len: 2 }] },
    ]);
    const a = await clipBox(page, 'A');
    const c = await clipBox(page, 'C');
    await page.mouse.click(a.x, a.y);
    await page.keyboard.down('Shift');
    await page.mouse.click(c.x, c.y);
    const b = await clipBox(page, 'B');
    await page.mouse.click(b.x, b.y);
    // Drag B by 1.5 s with Shift held: A, B and C all move.
    await drag(page, b.x, b.y, b.x + 1.5 * 72, b.y);
    await page.keyboard.up('Shift');
    const clips = await clipsNow(page);
    const at = (id) => clips.find((x) => x.id === id);
    assertNear(at('A').start, 1.5, 0.02, 'A');
    assertNear(at('A').end, 3.5, 0.02, 'A keeps its length');
    assertNear(at('B').start, 3.5, 0.02, 'B');
    assertNear(at('B').end, 5.5, 0.02, 'B keeps its length');
    assertNear(at('C').start, 2.5, 0.02, 'C on its own track');
    assert.equal(at('C').track, 'audio:Audio 1');
    const s = await sel();
    assert.deepEqual(s.ids.slice().sort(), ['A', 'B', 'C'], 'the release after a drag toggles nothing');
  });

  test('a jiggle, a locked track and the middle button move nothing', async () => {
    const depth = await undoDepth();
    const b = await clipBox(page, 'B');
    await drag(page, b.x, b.y, b.x + 2, b.y + 1, { steps: 2 });
    assert.equal((await byId('B')).start, 5);
    assert.deepEqual((await sel()).ids, ['B']);
    await page.evaluate(() => {
      window.__velto.store.mutate('lock', (p) => {
        p.tracks[1].locked = true;
      });
    });
    const b2 = await clipBox(page, 'B');
    await drag(page, b2.x, b2.y, b2.x + 100, b2.y);
    assert.equal((await byId('B')).start, 5, 'locked');
    await page.mouse.click(b2.x, b2.y);
    assert.deepEqual((await sel()).ids, ['B'], 'a click still selects on a locked track');
    await page.evaluate(() => {
      window.__velto.store.mutate('unlock', (p) => {
        p.tracks[1].locked = false;
      });
    });
    const c = await clipBox(page, 'C');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(c.x + 100, c.y, { steps: 5 });
    await page.mouse.up({ button: 'middle' });
    assert.equal((await byId('C')).start, 0, 'middle button');
    assert.equal(await undoDepth(), depth + 2, 'only the lock and unlock steps');
  });

  test('losing the pointer capture ends the drag: later moves and the release change nothing', async () => {
    const b = await clipBox(page, 'B');
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(b.x + 72, b.y, { steps: 4 });
    await page.evaluate(() => {
      const content = document.getElementById('tlContent');
      for (const id of [1, 0, 2]) if (content.hasPointerCapture(id)) content.releasePointerCapture(id);
    });
    // The loss is delivered with the next pointer event; from then on the
    // moves and the release belong to no drag.
    await page.mouse.move(b.x + 4 * 72, b.y, { steps: 4 });
    await page.mouse.up();
    assertNear((await byId('B')).start, 6, 0.02, 'the drag ended where the capture was lost');
  });

  test('the ruler scrubs while pressed, with any button', async () => {
    const y = await page.evaluate(() => document.getElementById('tlRuler').getBoundingClientRect().top + 13);
    await page.mouse.move(await xAt(1), y);
    await page.mouse.down();
    assertNear(await playhead(), 1, 0.03, 'press');
    await page.mouse.move(await xAt(3), y + 80, { steps: 5 });
    assertNear(await playhead(), 3, 0.03, 'move');
    await page.mouse.up();
    await page.mouse.move(await xAt(6), y, { steps: 3 });
    assertNear(await playhead(), 3, 0.03, 'after the release');
    await page.mouse.click(await xAt(2), y, { button: 'right' });
    assertNear(await playhead(), 2, 0.03, 'right button');
  });

  test('Ctrl+wheel zooms around the pointer; the buttons zoom by 1.25', async () => {
    // A long clip, so the lane is wider than the view and can scroll.
    await setupProject(page, [{ kind: 'overlay', clips: [{ id: 'L', start: 0, len: 60 }] }, ...BASE.slice(1)]);
    const y = (await clipBox(page, 'C')).y;
    const x = await xAt(3);
    await page.mouse.move(x, y);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: -100 });
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('tlZoomLabel').textContent === '90 px/s');
    const a = await axis(page);
    assertNear(a.zoom, 72 * 1.12 * 1.12, 0.001, 'zoom');
    // Within a pixel per turn: the scroll offset is a whole number of pixels.
    assertNear((x - a.left) / a.zoom, 3, 2 / a.zoom, 'the time under the pointer');
    await page.click('#tlZoomOut');
    assertNear((await axis(page)).zoom, (72 * 1.12 * 1.12) / 1.25, 0.001, 'button zoom');
  });

  test('a track header button does its action alone; a click elsewhere in the header seeks and takes its track', async () => {
    // Reviewing a spot: clip A selected and the playhead at 2 s.
    const a = await clipBox(page, 'A');
    await page.mouse.click(await xAt(2), a.y);
    assertNear(await playhead(), 2, 0.03, 'the spot');
    const presses = [
      ['t1', 'mute', 'muted', '⊘'],
      ['t1', 'lock', 'locked', '▣'],
      ['t1', 'hide', 'hidden', '◌'],
      ['t0', 'mute', 'muted', '⊘'],
      ['t2', 'lock', 'locked', '▣'],
      ['t2', 'hide', 'hidden', '◌'],
    ];
    for (const [track, action, field, glyph] of presses) {
      const button = `.track[data-track-id="${track}"] .track-btn[data-action="${action}"]`;
      await page.click(button);
      const state = await page.evaluate(
        (b, id, f) => ({
          on: window.__velto.store.state.project.tracks.find((t) => t.id === id)[f],
          glyph: document.querySelector(b).textContent,
          sel: window.__velto.store.state.selection,
          playhead: window.__velto.store.state.playhead,
        }),
        button,
        track,
        field,
      );
      const what = `${action} on ${track}`;
      assert.deepEqual([state.on, state.glyph, state.sel.clipId], [true, glyph, 'A'], what);
      assertNear(state.playhead, 2, 0.03, `${what}: the playhead stays`);
    }
    // Delete refused (the only audio track stays): nothing else moves either.
    await page.click('.track[data-track-id="t2"] .track-btn-delete');
    assert.equal(
      await page.evaluate(() => window.__velto.store.state.project.tracks.length),
      3,
      'the only audio track stays',
    );
    assert.equal((await sel()).clipId, 'A', 'delete refused: the selection stays');
    assertNear(await playhead(), 2, 0.03, 'delete refused: the playhead stays');
    // A click on the header's name is a click inside its row, as before.
    const name = await page.$eval('.track[data-track-id="t1"] .track-name', (n) => {
      const r = n.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.click(name.x, name.y);
    const after = await sel();
    assert.deepEqual([after.clipId, after.trackId], [null, 't1'], 'the header click takes its track');
    assertNear(await playhead(), 0, 0.001, 'the header click seeks to the time under it');
    await page.click('.track[data-track-id="t0"] .track-btn-delete');
    await page.click('#tlAddTrack');
    await page.click('#tlAddTrack');
    const names = await page.evaluate(() => window.__velto.store.state.project.tracks.map((t) => t.name));
    assert.deepEqual(names, ['Overlay 1', 'Overlay 2', 'Video 1', 'Audio 1']);
  });

  test('a marker flag seeks; a marker colour that is no colour is drawn teal', async () => {
    await setupProject(page, BASE, {
      markers: [
        { id: 'm1', time: 2.5, label: 'Beat', color: 'url(http://127.0.0.1:9/x.png)' },
        { id: 'm2', time: 6, label: 'Cue', color: '#ff0000' },
      ],
    });
    const flags = await page.evaluate(() =>
      [...document.querySelectorAll('.tl-marker-flag')].map((f) => {
        const r = f.getBoundingClientRect();
        return {
          x: r.left + r.width / 2,
          y: r.top + r.height / 2,
          bg: getComputedStyle(f).backgroundColor,
          image: getComputedStyle(f).backgroundImage,
          title: f.title,
        };
      }),
    );
    assert.deepEqual(
      flags.map((f) => [f.bg, f.image, f.title]),
      [
        ['rgb(42, 214, 196)', 'none', 'Beat · 00:00:02:15'],
        ['rgb(255, 0, 0)', 'none', 'Cue · 00:00:06:00'],
      ],
    );
    await page.mouse.click(flags[1].x, flags[1].y);
    assert.equal(await playhead(), 6);
  });

  // Page side: the clips that meet the scroll area's view by the model's
  // geometry (rows from the page, times from the store), and the clip nodes
  // in the page, with whether each meets the view.
  const viewCensus = () =>
    page.evaluate(() => {
      const { store } = window.__velto;
      const scroller = document.getElementById('tlScroll').getBoundingClientRect();
      const top = document.getElementById('tlRuler').getBoundingClientRect().bottom;
      const left = document.getElementById('tlContent').getBoundingClientRect().left + 132;
      const zoom = store.state.zoom;
      const view = { left: scroller.left + 132, right: scroller.right, top, bottom: scroller.bottom };
      const expected = [];
      for (const track of store.state.project.tracks) {
        const row = document.querySelector(`.track[data-track-id="${track.id}"]`).getBoundingClientRect();
        if (row.bottom <= view.top || row.top >= view.bottom) continue;
        for (const c of track.clips) {
          const x = left + c.start * zoom;
          const w = Math.max(14, ((c.out - c.in) / c.speed) * zoom);
          if (x < view.right && x + w > view.left) expected.push(c.id);
        }
      }
      const nodes = [...document.querySelectorAll('#tlTracks .clip')].map((n) => n.dataset.clipId);
      return { expected, nodes };
    });
  const frames = (n = 2) =>
    page.evaluate(
      (k) =>
        new Promise((r) => {
          const step = (i) => (i === 0 ? r() : requestAnimationFrame(() => step(i - 1)));
          step(k);
        }),
      n,
    );
  const scrollTo = async (left, top) => {
    await page.evaluate(
      (l, t) => {
        const s = document.getElementById('tlScroll');
        s.scrollLeft = l;
        s.scrollTop = t;
      },
      left,
      top,
    );
    await frames();
  };

  test('a long timeline keeps nodes only for the clips around the view, wherever it is scrolled', async () => {
    await setupProject(page, gridTracks(20, 200, 2));
    const max = await page.evaluate(() => {
      const s = document.getElementById('tlScroll');
      return { left: s.scrollWidth - s.clientWidth, top: s.scrollHeight - s.clientHeight };
    });
    assert.ok(max.left > 20000 && max.top > 0, 'the timeline scrolls both ways');
    for (const [left, top] of [
      [0, 0],
      [5000, 300],
      [Math.round(max.left / 2), max.top],
      [max.left, Math.round(max.top / 3)],
      [0, 0],
    ]) {
      await scrollTo(left, top);
      const { expected, nodes } = await viewCensus();
      const where = `scrolled to ${left}, ${top}`;
      assert.ok(expected.length > 0, `${where}: clips in view`);
      const drawn = new Set(nodes);
      assert.deepEqual(
        expected.filter((id) => !drawn.has(id)),
        [],
        `${where}: every clip in view has its node`,
      );
      assert.equal(drawn.size, nodes.length, `${where}: one node per clip`);
      assert.ok(
        nodes.length <= 4 * expected.length,
        `${where}: ${nodes.length} nodes for ${expected.length} clips in view`,
      );
    }
  });

  test('a clip scrolled into view far out is selected, snaps to a clip that has no node, keeps its node through a scroll mid-drag, trims and is cut', async () => {
    const tracks = gridTracks(20, 200, 2);
    // Row 15 holds one clip, S at 310 s; row 0 ends a clip at 301.3 s, the
    // only snap point near where S is dropped.
    tracks[15].clips = [{ id: 'S', start: 310, len: 2 }];
    tracks[0].clips[150] = { id: 'far', start: 300, len: 1.3 };
    await setupProject(page, tracks);
    const place = await page.evaluate(() => {
      const { store } = window.__velto;
      const found = store.findClip('S');
      const row = document.querySelector(`.track[data-track-id="${found.track.id}"]`);
      return { rowTop: row.offsetTop, zoom: store.state.zoom };
    });
    await scrollTo(132 + 310 * place.zoom - 600, place.rowTop - 40);
    const census = await viewCensus();
    assert.ok(census.expected.includes('S'), 'S is in view');
    assert.equal(census.nodes.includes('far'), false, 'the snap target has no node');
    assert.ok(census.nodes.length <= 4 * census.expected.length, 'few nodes');

    let s = await clipBox(page, 'S');
    await page.mouse.click(s.x, s.y);
    assert.deepEqual(await sel(), { clipId: 'S', trackId: 't15', extra: [], ids: ['S'] });
    assert.equal(
      await page.evaluate(() => document.querySelector('.clip[data-clip-id="S"]').classList.contains('is-selected')),
      true,
    );

    // Dragged 8.75 s left: the start passes 0.05 s from far's end.
    await page.mouse.move(s.x, s.y);
    await page.mouse.down();
    await page.mouse.move(s.x - 4.375 * place.zoom, s.y, { steps: 4 });
    const kept = await page.evaluate(() => {
      window.__dragged = document.querySelector('.clip[data-clip-id="S"]');
      document.getElementById('tlScroll').scrollLeft += 3000;
      return Boolean(window.__dragged);
    });
    await frames();
    const during = await page.evaluate(() => ({
      connected: window.__dragged.isConnected,
      nodes: document.querySelectorAll('#tlTracks .clip').length,
    }));
    await page.mouse.move(s.x - 8.75 * place.zoom, s.y, { steps: 4 });
    const guide = await guideShows(page);
    await page.mouse.up();
    assert.ok(kept && during.connected, 'the dragged node stays while the view scrolls away from it');
    assert.ok(during.nodes < 400, `the window follows the scroll during a drag (${during.nodes} nodes)`);
    assert.equal(guide, true, 'the snap guide shows');
    assert.equal((await byId('S')).start, 301.3, 'snapped to the end of a clip without a node');

    // Back to S, and its right grip, pressed 3 px inside the end, pulled 0.5 s in.
    await scrollTo(132 + 301.3 * place.zoom - 600, place.rowTop - 40);
    s = await clipBox(page, 'S');
    await drag(page, s.right - 3, s.y, s.right - 3 - 0.5 * place.zoom, s.y);
    assertNear((await byId('S')).end, 303.3 - 3 / place.zoom - 0.5, 0.02, 'end after the trim');
    const after = await viewCensus();
    assert.ok(after.nodes.length <= 4 * after.expected.length, 'still few nodes');
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('.clip[data-clip-id="S"]:not([style*="transform"])').length),
      1,
      'no drag preview left on the node',
    );

    // The razor cuts it where clicked.
    await page.click('#tlRazor');
    s = await clipBox(page, 'S');
    await page.mouse.click(await xAt(302), s.y);
    await page.click('#tlRazor');
    const parts = (await clipsNow(page)).filter((c) => c.track === 'overlay:Track 16');
    assert.equal(parts.length, 2, 'S cut in two');
    assertNear(parts[0].end, 302, 0.02, 'the cut');
  });

  test('a live edit redraws only the clip it changed; a selection redraws none', async () => {
    await setupProject(page, gridTracks(20, 200, 2));
    await frames();
    const result = await page.evaluate(async () => {
      const { store } = window.__velto;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const nodes = [...document.querySelectorAll('#tlTracks .clip')];
      for (const n of nodes) n.dataset.mark = '1';
      const id = nodes[3].dataset.clipId;
      store.live((p) => {
        for (const t of p.tracks) for (const c of t.clips) if (c.id === id) c.name = 'Renamed';
      });
      await frame();
      await frame();
      const now = [...document.querySelectorAll('#tlTracks .clip')];
      const changed = now.find((n) => n.dataset.clipId === id);
      const remade = now.filter((n) => n.dataset.mark !== '1').map((n) => n.dataset.clipId);
      store.select(nodes[5].dataset.clipId, null);
      await frame();
      const afterSelect = [...document.querySelectorAll('#tlTracks .clip')]
        .filter((n) => n.dataset.mark !== '1')
        .map((n) => n.dataset.clipId);
      return {
        id,
        name: changed.querySelector('.clip-name').textContent,
        remade,
        afterSelect,
        selected: document.querySelector('.clip.is-selected').dataset.clipId,
        picked: nodes[5].dataset.clipId,
      };
    });
    assert.equal(result.name, 'Renamed');
    assert.deepEqual(result.remade, [result.id], 'only the changed clip has a new node');
    assert.deepEqual(result.afterSelect, [result.id]);
    assert.equal(result.selected, result.picked);
  });
});
