// The monitor gizmo where users meet it first, with the real mouse: a title
// aligned to one side (the "Lower Third" preset) is framed and picked where
// its lines are drawn, and a clip that fills the frame keeps every grip and
// its knob visible and under the pointer, in two window sizes.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { programBuilt, editorForSuite, rectOf, openTab, clickText, animationFrames } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// A 16:9 project with one full-frame video clip "bg" (its file is missing,
// so nothing of it is drawn, but its record gives the picture's size) and
// an empty text track; the guides off, so only the title draws bright pixels.
async function setUp(page) {
  await page.evaluate(() => {
    const { store, app } = window.__velto;
    // The last case's edits are the test's own: New asks nothing about them.
    store.markSaved();
    app.newProject();
    store.setProject({
      version: 3,
      name: 'reach',
      aspect: '16:9',
      width: 1920,
      height: 1080,
      fps: 30,
      media: [
        {
          key: 'b000000000000001',
          name: 'bg.mp4',
          kind: 'video',
          ext: 'mp4',
          path: '/nonexistent/bg.mp4',
          duration: 8,
          width: 1920,
          height: 1080,
          bytes: 1,
        },
      ],
      tracks: [
        { id: 'tT', kind: 'text', name: 'Text 1', clips: [] },
        {
          id: 'tV',
          kind: 'video',
          name: 'Video 1',
          clips: [{ id: 'bg', kind: 'video', name: 'bg', start: 0, in: 0, out: 8, mediaKey: 'b000000000000001' }],
        },
      ],
    });
    store.setAutoKey(false);
    if (store.state.showGuides) document.getElementById('guidesBtn').click();
    store.seek(0);
    store.select(null, null);
  });
}

// The bright pixels of the monitor canvas (the white title), as a screen
// rectangle, with the leftmost bright pixel of the upper half of the title.
async function drawnTitle(page) {
  await animationFrames(page, 3);
  return page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const { width: W, height: H } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, W, H).data;
    let left = W;
    let right = -1;
    let top = H;
    let bottom = -1;
    for (let y = 0; y < H; y += 1) {
      for (let x = 0; x < W; x += 1) {
        const i = (y * W + x) * 4;
        if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) {
          if (x < left) left = x;
          if (x > right) right = x;
          if (y < top) top = y;
          if (y > bottom) bottom = y;
        }
      }
    }
    // the first bright pixel from the left in the title's upper half
    let first = null;
    for (let x = left; x <= right && !first; x += 1) {
      for (let y = top; y <= (top + bottom) / 2; y += 1) {
        const i = (y * W + x) * 4;
        if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) {
          first = { x, y };
          break;
        }
      }
    }
    const f = document.querySelector('.preview-frame').getBoundingClientRect();
    const s = f.width / W;
    const toScreen = (x, y) => ({ x: f.left + (x + 0.5) * s, y: f.top + (y + 0.5) * s });
    return {
      found: right >= 0,
      ink: {
        left: f.left + left * s,
        right: f.left + (right + 1) * s,
        top: f.top + top * s,
        bottom: f.top + (bottom + 1) * s,
      },
      first: first && toScreen(first.x, first.y),
    };
  });
}

const selected = (page) => page.evaluate(() => window.__velto.store.state.selection.clipId);

describe('the gizmo reaches what users work on', { skip }, () => {
  let page;
  editorForSuite(async (app) => {
    page = app.page;
  });

  describe('a title aligned to one side', () => {
    let titleId;
    before(async () => {
      await page.setViewport({ width: 1560, height: 980 });
      await setUp(page);
      // the Lower Third preset from the Text tab, as a user adds it
      await openTab(page, 'Text');
      await clickText(page, '#panelBody .preset-card', 'Lower Third');
      titleId = await page
        .waitForFunction(() => window.__velto.store.state.project.tracks[0].clips[0]?.id)
        .then((h) => h.jsonValue());
      // past the slide-up intro, so the lines stand still
      await page.evaluate(() => window.__velto.store.seek(2));
    });

    for (const align of ['left', 'center', 'right']) {
      test(`${align}: the box encloses the drawn lines, and a press on them picks the title`, async () => {
        await page.evaluate(
          (a, id) => {
            const { store } = window.__velto;
            store.mutate('align', (p) => {
              p.tracks[0].clips[0].text.align = a;
            });
            store.select(id, 'tT');
          },
          align,
          titleId,
        );
        await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
        const drawn = await drawnTitle(page);
        assert.ok(drawn.found, 'the title is drawn');
        const box = await rectOf(page, '.gizmo-box');
        const slack = 2;
        assert.ok(
          box.left <= drawn.ink.left + slack &&
            box.left + box.width >= drawn.ink.right - slack &&
            box.top <= drawn.ink.top + slack &&
            box.top + box.height >= drawn.ink.bottom - slack,
          `${align}: box ${JSON.stringify(box)} does not enclose the drawn title ${JSON.stringify(drawn.ink)}`,
        );
        // with nothing selected (no box takes the press), a press on the
        // title's first drawn letters picks the title, not the video under it
        await page.evaluate(() => window.__velto.store.select(null, null));
        await page.waitForFunction(() => !document.querySelector('.preview-gizmo.is-active'));
        await page.mouse.click(drawn.first.x, drawn.first.y);
        assert.equal(
          await selected(page),
          titleId,
          `${align}: the press at ${JSON.stringify(drawn.first)} picked another clip`,
        );
      });
    }
  });

  for (const [width, height] of [
    [1560, 980],
    [1180, 720],
  ]) {
    test(`${width}×${height}: a clip filling the frame shows every grip and the knob whole and under the pointer; the knob turns it`, async () => {
      await page.setViewport({ width, height });
      await setUp(page);
      await page.evaluate(() => window.__velto.store.select('bg', 'tV'));
      await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
      await animationFrames(page, 3);
      const frame = await rectOf(page, '.preview-frame');
      for (const handle of ['.gizmo-nw', '.gizmo-ne', '.gizmo-sw', '.gizmo-se', '.gizmo-rotate']) {
        const r = await rectOf(page, handle);
        assert.ok(
          r.left >= frame.left &&
            r.top >= frame.top &&
            r.left + r.width <= frame.left + frame.width &&
            r.top + r.height <= frame.top + frame.height,
          `${handle} ${JSON.stringify(r)} is cut by the frame ${JSON.stringify(frame)}`,
        );
        const hit = await page.evaluate(
          (sel, x, y) => document.elementFromPoint(x, y) === document.querySelector(sel),
          handle,
          r.cx,
          r.cy,
        );
        assert.equal(hit, true, `${handle}: another element lies under its centre`);
      }
      // a quarter turn's half: from the knob to the upper right of the centre
      const knob = await rectOf(page, '.gizmo-rotate');
      const c = { x: frame.cx, y: frame.cy };
      const reach = Math.min(frame.width, frame.height) / 3;
      await page.mouse.move(knob.cx, knob.cy);
      await page.mouse.down();
      await page.mouse.move(c.x + reach, c.y - reach, { steps: 10 });
      await page.mouse.up();
      const r = await page.evaluate(() => {
        const { store } = window.__velto;
        return { rotation: store.findClip('bg').clip.transform.rotation, canUndo: store.canUndo() };
      });
      const start = (Math.atan2(knob.cy - c.y, knob.cx - c.x) * 180) / Math.PI;
      assert.ok(Math.abs(r.rotation - (-45 - start)) < 3, `rotation ${r.rotation}, expected about ${-45 - start}`);
      assert.equal(r.canUndo, true);
    });
  }
});
