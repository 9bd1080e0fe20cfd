// The monitor gizmo in the running editor, driven with the real mouse: box
// placement, move with and without snapping, scale and rotate limits, keyed
// writes, picking, hiding during playback, aspect changes, and gestures that
// lose their pointer or their project.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, editorForSuite, rectOf, drag } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// A project with a full-frame "background" video clip on the video track and
// a half-size "card" clip on the overlay track, both 0..6 s. The media records
// carry their size, so the engine measures them without a file.
async function setUp(page, { selectCard = true } = {}) {
  await page.evaluate((select) => {
    const { store, app } = window.__velto;
    const p = {
      version: 3,
      name: 'gizmo',
      aspect: '16:9',
      width: 1920,
      height: 1080,
      fps: 30,
      media: [
        {
          key: 'a000000000000001',
          name: 'bg.webm',
          kind: 'video',
          ext: 'webm',
          path: '/nonexistent/bg.webm',
          duration: 6,
          width: 1920,
          height: 1080,
          bytes: 1,
        },
        {
          key: 'a000000000000002',
          name: 'card.png',
          kind: 'image',
          ext: 'png',
          path: '/nonexistent/card.png',
          duration: 6,
          width: 960,
          height: 540,
          bytes: 1,
        },
      ],
      tracks: [
        {
          id: 'tO',
          kind: 'overlay',
          name: 'Overlay 1',
          clips: [
            {
              id: 'card',
              kind: 'video',
              name: 'card',
              start: 0,
              in: 0,
              out: 6,
              mediaKey: 'a000000000000002',
              transform: { x: 0.25, y: 0.25, scale: 0.5, rotation: 0, opacity: 1 },
            },
          ],
        },
        {
          id: 'tV',
          kind: 'video',
          name: 'Video 1',
          clips: [{ id: 'bg', kind: 'video', name: 'bg', start: 0, in: 0, out: 6, mediaKey: 'a000000000000001' }],
        },
        { id: 'tA', kind: 'audio', name: 'Audio 1', clips: [] },
      ],
    };
    // The last case's edits are the test's own: New asks nothing about them.
    store.markSaved();
    app.newProject();
    store.setProject(p);
    store.setAutoKey(false);
    store.seek(1);
    if (select) store.select('card', 'tO');
    else store.select(null, null);
  }, selectCard);
  if (selectCard) await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
}

const clipState = (page, id = 'card') =>
  page.evaluate((cid) => {
    const { store } = window.__velto;
    const found = store.findClip(cid);
    return {
      transform: found.clip.transform,
      keyframes: found.clip.keyframes,
      canUndo: store.canUndo(),
      selected: store.state.selection.clipId,
    };
  }, id);

describe('monitor gizmo', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });
  beforeEach(async () => {
    await page.mouse.up().catch(() => {});
    await setUp(page);
  });

  test('the box stands where the transform puts the clip, and follows the frame after an aspect change', async () => {
    const frame = await rectOf(page, '.preview-frame');
    const box = await rectOf(page, '.gizmo-box');
    const sx = frame.width / 1920;
    // centre at (W/2 + 0.25 W, H/2 + 0.25 H) frame pixels; the picture is fitted
    // to the frame (1920 × 1080), at scale 0.5 that is 960 × 540
    assert.ok(Math.abs(box.cx - (frame.left + 1440 * sx)) < 2, `cx ${box.cx}`);
    assert.ok(Math.abs(box.cy - (frame.top + 810 * sx)) < 2, `cy ${box.cy}`);
    assert.ok(Math.abs(box.width - 960 * sx) < 2, `width ${box.width}`);

    // 9:16: the shell refits the frame; the box must follow the new frame
    await page.select('#aspectSelect', '9:16');
    await page.waitForFunction(() => {
      const f = document.querySelector('.preview-frame').getBoundingClientRect();
      return Math.abs(f.width / f.height - 9 / 16) < 0.01;
    });
    await page.waitForFunction(() => {
      const f = document.querySelector('.preview-frame').getBoundingClientRect();
      const b = document.querySelector('.gizmo-box').getBoundingClientRect();
      const s = f.width / 1080;
      return (
        Math.abs(b.left + b.width / 2 - (f.left + (540 + 0.25 * 1080) * s)) < 2 &&
        Math.abs(b.top + b.height / 2 - (f.top + (960 + 0.25 * 1920) * s)) < 2
      );
    });
  });

  test('moving: one undo step, snapping to the centre lines with the guide lit, Alt keeps the exact place', async () => {
    const frame = await rectOf(page, '.preview-frame');
    const box = await rectOf(page, '.gizmo-box');
    const sx = frame.width / 1920;
    // drag right by 0.05 of the frame width
    await drag(page, box.cx, box.cy, box.cx + 0.05 * frame.width, box.cy, { steps: 6 });
    let s = await clipState(page);
    assert.ok(Math.abs(s.transform.x - 0.3) < 0.003, `x ${s.transform.x}`);
    assert.ok(Math.abs(s.transform.y - 0.25) < 0.003);
    assert.equal(s.canUndo, true);
    await page.evaluate(() => window.__velto.store.undo());
    s = await clipState(page);
    assert.equal(s.transform.x, 0.25, 'one undo takes the whole drag back');

    // towards the centre, stopping 3 screen pixels short: snapped, guide lit while held
    const nb = await rectOf(page, '.gizmo-box');
    const target = { x: frame.left + frame.width / 2 + 3, y: nb.cy };
    await page.mouse.move(nb.cx, nb.cy);
    await page.mouse.down();
    await page.mouse.move(target.x, target.y, { steps: 8 });
    assert.equal(await page.$eval('.gizmo-guide-v', (e) => e.classList.contains('is-on')), true);
    await page.mouse.up();
    assert.equal(await page.$eval('.gizmo-guide-v', (e) => e.classList.contains('is-on')), false);
    s = await clipState(page);
    assert.equal(s.transform.x, 0);

    // the same with Alt: the guide lights, nothing snaps
    await page.evaluate(() => window.__velto.store.undo());
    const ab = await rectOf(page, '.gizmo-box');
    await drag(page, ab.cx, ab.cy, target.x, target.y, { steps: 8, modifiers: ['Alt'] });
    s = await clipState(page);
    assert.ok(s.transform.x > 0 && Math.abs(s.transform.x - 3 / sx / 1920) < 0.002, `x with Alt ${s.transform.x}`);
  });

  test('a drag on the monitor takes the focus from a text field, so keys reach the editor again', async () => {
    await page.click('#projectName');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'projectName');
    const box = await rectOf(page, '.gizmo-box');
    await drag(page, box.cx, box.cy, box.cx + 20, box.cy, { steps: 6 });
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.evaluate(() => window.__velto.store.undo());
  });

  test('scale by a corner grip stops at 6 and 0.05; rotation with Shift moves in 15 degree steps', async () => {
    const se = await rectOf(page, '.gizmo-se');
    const box = await rectOf(page, '.gizmo-box');
    // far outward: the limit
    await drag(page, se.cx, se.cy, se.cx + 3000, se.cy + 3000, { steps: 6 });
    assert.equal((await clipState(page)).transform.scale, 6);
    await page.evaluate(() => window.__velto.store.undo());
    // onto the centre: the lower limit
    const se2 = await rectOf(page, '.gizmo-se');
    await drag(page, se2.cx, se2.cy, box.cx + 0.2, box.cy + 0.2, { steps: 6 });
    assert.equal((await clipState(page)).transform.scale, 0.05);
    await page.evaluate(() => window.__velto.store.undo());

    const knob = await rectOf(page, '.gizmo-rotate');
    const b = await rectOf(page, '.gizmo-box');
    // a quarter turn clockwise, a little short, with Shift: snapped to a multiple of 15
    await drag(page, knob.cx, knob.cy, b.cx + 100, b.cy - 8, { steps: 6, modifiers: ['Shift'] });
    const r = (await clipState(page)).transform.rotation;
    assert.equal(r % 15, 0, `rotation ${r}`);
    assert.ok(r >= 75 && r <= 90, `rotation ${r}`);
  });

  test('auto-key writes keys for x and y at the playhead and leaves the plain values', async () => {
    await page.evaluate(() => {
      window.__velto.store.setAutoKey(true);
    });
    const box = await rectOf(page, '.gizmo-box');
    await drag(page, box.cx, box.cy, box.cx + 40, box.cy, { steps: 6 });
    const s = await clipState(page);
    assert.equal(s.transform.x, 0.25);
    assert.equal(s.transform.y, 0.25);
    assert.equal(s.keyframes.x.length, 1);
    assert.equal(s.keyframes.x[0].t, 1);
    assert.equal(s.keyframes.y.length, 1, 'y is keyed even though it did not change');
    assert.equal(s.keyframes.y[0].v, 0.25);
    // keyed now: with auto-key off a further move writes the key, not the plain value
    await page.evaluate(() => {
      window.__velto.store.setAutoKey(false);
    });
    const b2 = await rectOf(page, '.gizmo-box');
    assert.ok(Math.abs(b2.cx - (box.cx + 40)) < 2, 'the box follows the keyed value');
    await drag(page, b2.cx, b2.cy, b2.cx + 40, b2.cy, { steps: 6 });
    const s2 = await clipState(page);
    assert.equal(s2.transform.x, 0.25);
    assert.ok(s2.keyframes.x[0].v > s.keyframes.x[0].v);
  });

  test('a press on the monitor picks the clip on top; an empty spot clears; during playback the box hides and presses pick', async () => {
    const frame = await rectOf(page, '.preview-frame');
    await page.evaluate(() => window.__velto.store.select(null, null));
    await page.waitForFunction(() => !document.querySelector('.preview-gizmo.is-active'));
    // the card covers the lower right quarter; the background everything
    await page.mouse.click(frame.left + frame.width * 0.75, frame.top + frame.height * 0.75);
    assert.equal((await clipState(page)).selected, 'card');
    await page.mouse.click(frame.left + 10, frame.top + 10);
    assert.equal((await clipState(page)).selected, 'bg');
    // hide the background track: the corner is empty now, and the press clears
    // (with the card selected: the background's box would cover the corner)
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.mutate('hide', (p) => {
        p.tracks[1].hidden = true;
      });
      store.select('card', 'tO');
    });
    await page.mouse.click(frame.left + 10, frame.top + 10);
    assert.equal((await clipState(page)).selected, null);

    await page.evaluate(() => {
      window.__velto.store.mutate('show', (p) => {
        p.tracks[1].hidden = false;
      });
      window.__velto.store.select('card', 'tO');
    });
    const box = await rectOf(page, '.gizmo-box');
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.setPlaying(true);
    });
    await page.waitForFunction(() => !document.querySelector('.preview-gizmo.is-active'));
    // the press lands where the box stood: it picks (the card), it does not drag
    await page.evaluate(() => window.__velto.store.select('bg', 'tV'));
    await page.mouse.click(box.cx, box.cy);
    const s = await clipState(page);
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.setPlaying(false);
    });
    assert.equal(s.selected, 'card');
    assert.equal(s.transform.x, 0.25);
  });

  test('a gesture ends on lost capture, ignores moves without a button, and is dropped when the project is replaced', async () => {
    let box = await rectOf(page, '.gizmo-box');
    // lost capture ends the gesture as a release would: one step, no more writes
    await page.mouse.move(box.cx, box.cy);
    await page.mouse.down();
    await page.mouse.move(box.cx + 30, box.cy, { steps: 3 });
    await page.evaluate(() => {
      const b = document.querySelector('.gizmo-box');
      for (const id of [1, 0, 2]) if (b.hasPointerCapture(id)) b.releasePointerCapture(id);
      // a stray move without any button held changes nothing either
      b.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 5, clientY: 5, buttons: 0 }));
    });
    const afterLost = (await clipState(page)).transform.x;
    await page.mouse.move(box.cx + 200, box.cy, { steps: 3 });
    await page.mouse.up();
    assert.equal((await clipState(page)).transform.x, afterLost);
    assert.ok(afterLost > 0.25);
    await page.evaluate(() => window.__velto.store.undo());
    assert.equal((await clipState(page)).transform.x, 0.25, 'the lost gesture was one step');

    // undo under a running gesture: the gesture is dropped and records nothing
    await setUp(page);
    await page.evaluate(() =>
      window.__velto.store.mutate('rename', (p) => {
        p.name = 'renamed';
      }),
    );
    box = await rectOf(page, '.gizmo-box');
    await page.mouse.move(box.cx, box.cy);
    await page.mouse.down();
    await page.mouse.move(box.cx + 30, box.cy, { steps: 3 });
    const history = await page.evaluate(() => {
      const { store } = window.__velto;
      store.undo();
      return store.canRedo();
    });
    assert.equal(history, true);
    await page.mouse.move(box.cx + 120, box.cy, { steps: 3 });
    await page.mouse.up();
    const s = await page.evaluate(() => {
      const { store } = window.__velto;
      return { x: store.findClip('card').clip.transform.x, canRedo: store.canRedo(), name: store.state.project.name };
    });
    assert.equal(s.x, 0.25, 'moves after the undo do not write into the restored project');
    assert.equal(s.canRedo, true, 'no step was recorded over the redo');
    assert.equal(s.name, 'gizmo');
  });

  test('a clip cropped to nothing still gets a finite box of the minimum size', async () => {
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.mutate('crop', (p) => {
        p.tracks[0].clips[0].crop = { top: 0, bottom: 0, left: 0.5, right: 0.5 };
      });
    });
    await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
    const style = await page.$eval('.gizmo-box', (b) =>
      [b.style.left, b.style.top, b.style.width, b.style.height, b.style.transform].join(' '),
    );
    assert.doesNotMatch(style, /NaN|Infinity/);
    const box = await rectOf(page, '.gizmo-box');
    assert.ok(Math.abs(box.width - 24) < 1 && Math.abs(box.height - 18) < 1, `${box.width} × ${box.height}`);
  });
});
