// Faults users met in the real editor, driven with the real mouse and keys:
// the editor's keys after a choice in a top-bar select, the gizmo on a title
// aligned to one side, the library rail at the window's smallest sizes, and a
// project opened with its media missing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, rm, readdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchPanels,
  rectOf,
  boxesOf,
  clickText,
  chord,
  eventually,
  animationFrames,
  openTab,
  answerDialog,
  waitToast,
  PATIENCE,
  shot,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';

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

/**
 * The bright (title-white) pixels the monitor shows: their bounding box and
 * its centre in viewport pixels, or null when there are none. Read from the
 * monitor's canvas: on the GL path under Xvfb a screenshot taken after the
 * page has read pixels back can miss the canvas layer (seen with and without
 * this change), while the canvas holds what was painted.
 */
async function brightInk(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const { width: W, height: H } = canvas;
    const px = canvas.getContext('2d').getImageData(0, 0, W, H).data;
    let left = Infinity;
    let right = -Infinity;
    let top = Infinity;
    let bottom = -Infinity;
    for (let y = 0; y < H; y += 1) {
      for (let x = 0; x < W; x += 1) {
        const i = (y * W + x) * 4;
        if (px[i] > 215 && px[i + 1] > 215 && px[i + 2] > 215) {
          left = Math.min(left, x);
          right = Math.max(right, x + 1);
          top = Math.min(top, y);
          bottom = Math.max(bottom, y + 1);
        }
      }
    }
    if (right < 0) return null;
    const f = canvas.getBoundingClientRect();
    const s = f.width / W;
    return { cx: f.left + ((left + right) / 2) * s, cy: f.top + ((top + bottom) / 2) * s };
  });
}

const degrees = (a) => (a * 180) / Math.PI;

describe('the gizmo on a title aligned to one side', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await launchPanels();
    page = app.page;
    await page.setViewport({ width: 1560, height: 980 });
  });
  after(async () => {
    if (app) await app.close();
  });

  // One white title on a black frame, aligned `align`, selected, with the
  // playhead on it; the guides off, so only the title is bright.
  async function titleAligned(align) {
    await state(
      page,
      async (a) => {
        const { store } = window.__velto;
        const M = await import(new URL('./js/model.js', location.href).href);
        const clip = M.createClip('text', { start: 0, duration: 6 });
        clip.id = 'title';
        Object.assign(clip.text, { content: 'TURN ME', align: a, animation: 'none', shadow: 0, size: 110 });
        const track = M.createTrack('text', 'Text 1');
        track.id = 'tT';
        track.clips.push(clip);
        store.setProject({
          ...M.createProject('gizmo'),
          tracks: [track],
          background: { type: 'color', color: '#000000' },
        });
        store.setAutoKey(false);
        if (store.state.showGuides) document.getElementById('guidesBtn').click();
        store.seek(1);
        store.select('title', 'tT');
      },
      align,
    );
    await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
    await animationFrames(page, 3);
  }
  const transform = () => state(page, () => window.__velto.store.state.project.tracks[0].clips[0].transform);

  const turned = {};
  const moved = {};
  for (const align of ['center', 'right', 'left']) {
    test(`${align}: a 120-px knob drag turns the title about its box's centre, and the letters stay there`, async () => {
      await titleAligned(align);
      const box = await rectOf(page, '.gizmo-box');
      const knob = await rectOf(page, '.gizmo-rotate');
      const ink = await brightInk(page);
      assert.ok(ink, 'the title is drawn');
      // the box sits on the letters
      assert.ok(Math.abs(ink.cx - box.cx) < 12, `${align}: letters at ${ink.cx}, the box at ${box.cx}`);
      await shot(page, `gizmo-${align}-before`);

      await page.mouse.move(knob.cx, knob.cy);
      await page.mouse.down();
      await page.mouse.move(knob.cx + 120, knob.cy, { steps: 8 });
      await page.mouse.up();
      const { rotation } = await transform();
      const want = degrees(
        Math.atan2(knob.cy - box.cy, knob.cx + 120 - box.cx) - Math.atan2(knob.cy - box.cy, knob.cx - box.cx),
      );
      assert.ok(
        Math.abs(rotation - want) < 1.5,
        `${align}: turned ${rotation}°, the pointer swept ${want}° about the box`,
      );
      turned[align] = rotation;
      // the knob stands on the line from the box's centre to the pointer
      const after = await rectOf(page, '.gizmo-rotate');
      const off = degrees(
        Math.atan2(after.cy - box.cy, after.cx - box.cx) - Math.atan2(knob.cy - box.cy, knob.cx + 120 - box.cx),
      );
      assert.ok(Math.abs(off) < 2, `${align}: the knob is ${off}° off the pointer`);
      // the turned letters are still centred where the box was
      await animationFrames(page, 3);
      const turnedInk = await brightInk(page);
      assert.ok(turnedInk, 'the turned title is drawn');
      // (the letters' ink is not centred on their line box, so it moves a
      // little; the same for every alignment, compared below)
      moved[align] = { x: turnedInk.cx - ink.cx, y: turnedInk.cy - ink.cy };
      await shot(page, `gizmo-${align}-turned`);
    });
  }

  test('the knob turns every alignment alike, about the letters', () => {
    assert.ok(turned.center > 30, `the centred title turned ${turned.center}°`);
    for (const align of ['right', 'left']) {
      assert.ok(Math.abs(turned[align] - turned.center) < 1.5, JSON.stringify(turned));
      const dx = moved[align].x - moved.center.x;
      const dy = moved[align].y - moved.center.y;
      assert.ok(Math.hypot(dx, dy) < 3, `${align}: the letters moved ${JSON.stringify(moved)}`);
    }
  });

  test('right: the corner grip dragged out along the diagonal ends under the pointer', async () => {
    await titleAligned('right');
    const box = await rectOf(page, '.gizmo-box');
    const grip = await rectOf(page, '.gizmo-se');
    const d = Math.hypot(grip.cx - box.cx, grip.cy - box.cy);
    const to = { x: grip.cx + (40 * (grip.cx - box.cx)) / d, y: grip.cy + (40 * (grip.cy - box.cy)) / d };
    await page.mouse.move(grip.cx, grip.cy);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
    assert.ok((await transform()).scale > 1.1, 'the title grew');
    const after = await rectOf(page, '.gizmo-se');
    const miss = Math.hypot(after.cx - to.x, after.cy - to.y);
    assert.ok(miss < 2, `the grip ends ${miss.toFixed(1)} px from the pointer`);
    await shot(page, 'gizmo-right-scaled');
  });
});

// The rail's tabs as the user sees them: each label's box and whether it is
// drawn whole (not cut by its own box), each tab's box, and the rail's
// visible box and scroll bar.
async function railView(page) {
  const view = await page.evaluate(() => {
    const rail = document.getElementById('rail');
    const r = rail.getBoundingClientRect();
    const style = getComputedStyle(rail);
    return {
      seen: {
        left: r.left + parseFloat(style.borderLeftWidth),
        right: r.left + parseFloat(style.borderLeftWidth) + rail.clientWidth,
        top: r.top + parseFloat(style.borderTopWidth),
        bottom: r.top + parseFloat(style.borderTopWidth) + rail.clientHeight,
      },
      scrolls: rail.scrollHeight > rail.clientHeight,
      bar: rail.offsetWidth - rail.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth),
      tabs: [...rail.querySelectorAll('.rail-btn')].map((b) => {
        const label = b.querySelector('.rail-label');
        return { tab: b.dataset.tab, label: label.textContent, cut: label.scrollWidth > label.clientWidth };
      }),
    };
  });
  const texts = await boxesOf(page, '#rail .rail-btn .rail-label');
  const buttons = await boxesOf(page, '#rail .rail-btn');
  view.tabs.forEach((tab, i) => Object.assign(tab, { text: texts[i], button: buttons[i] }));
  return view;
}

describe('the library rail at the window sizes it allows', { skip }, () => {
  let app;
  let page;
  before(async () => {
    app = await launchPanels();
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
  });

  // the window's minimum, the narrow breakpoints and their edges, a short
  // wide window and the window's first size
  const SIZES = [
    [1180, 720],
    [1280, 720],
    [1360, 720],
    [1361, 720],
    [1920, 720],
    [1280, 821],
    [1560, 980],
  ];
  for (const [width, height] of SIZES) {
    test(`${width}×${height}: every tab's label is whole, and every tab shows or a visible bar scrolls to it; a click opens each`, async () => {
      await page.setViewport({ width, height });
      await openTab(page, 'Media');
      await animationFrames(page, 3);
      await shot(page, `rail-${width}x${height}`);
      const view = await railView(page);
      assert.equal(view.tabs.length, 7);
      for (const t of view.tabs) {
        const what = `${width}×${height} ${t.label}`;
        assert.equal(t.cut, false, `${what}: the label is cut by its own box`);
        assert.ok(
          t.text.left >= view.seen.left - 0.5 && t.text.right <= view.seen.right + 0.5,
          `${what}: the label (${t.text.left}–${t.text.right}) is cut by the rail (${view.seen.left}–${view.seen.right})`,
        );
        assert.ok(
          t.text.left >= t.button.left - 0.5 && t.text.right <= t.button.right + 0.5,
          `${what}: the label overflows its tab`,
        );
        const shown = t.button.top >= view.seen.top - 0.5 && t.button.bottom <= view.seen.bottom + 0.5;
        assert.ok(shown || (view.scrolls && view.bar > 0), `${what}: below the rail with no bar to show it`);
        assert.ok(view.seen.bottom <= height, `${what}: the rail ends below the window`);
      }
      // each tab, brought into view by the wheel over the rail when needed, opens on a click
      for (const { tab } of view.tabs) {
        let b = (await railView(page)).tabs.find((t) => t.tab === tab).button;
        const seen = (await railView(page)).seen;
        if (b.bottom > seen.bottom || b.top < seen.top) {
          await page.mouse.move((seen.left + seen.right) / 2, (seen.top + seen.bottom) / 2);
          await page.mouse.wheel({
            deltaY: b.bottom > seen.bottom ? b.bottom - seen.bottom + 8 : b.top - seen.top - 8,
          });
          await animationFrames(page, 3);
          b = (await railView(page)).tabs.find((t) => t.tab === tab).button;
        }
        await page.mouse.click(b.cx, b.cy);
        await page.waitForFunction(
          (id) => document.querySelector('#rail .rail-btn.is-active')?.dataset.tab === id,
          {},
          tab,
        );
      }
    });
  }
});

describe('a project opened with media files missing', { skip }, () => {
  let app;
  let page;
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-missing-'));
    app = await launchPanels();
    page = app.page;
    await page.setViewport({ width: 1560, height: 980 });
  });
  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('says which media are missing and marks their clips in the inspector; the others are fine', async () => {
    const video = join(dir, 'beach.mp4');
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', video);
    const tone = join(dir, 'voice.wav');
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', tone);
    const image = join(dir, 'logo.png');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:size=160x90', '-frames:v', '1', image);
    await answerDialog(page, [video, tone, image]);
    await page.click('#importBtn');
    for (const name of ['beach.mp4', 'voice.wav', 'logo.png']) await waitToast(page, `Added ${name}`);
    await state(page, () => window.__velto.store.live((p) => (p.name = 'Trip')));
    await chord(page, ['Control'], 's');
    await waitToast(page, 'Saved to Trip');

    // the video and the picture leave the library
    const stored = await state(page, () =>
      Object.fromEntries(window.__velto.store.state.project.media.map((m) => [m.name, m.path])),
    );
    await rm(stored['beach.mp4']);
    await rm(stored['logo.png']);
    assert.equal((await readdir(join(app.dataDir, 'media'))).length, 1);

    await page.click('#newBtn');
    await waitToast(page, 'New project');
    await openTab(page, 'Projects');
    await clickText(page, '#panelBody .project-row .btn', 'Open');
    const told = await waitToast(page, /^Opened Trip/);
    assert.equal(told.text, 'Opened Trip · missing media: beach.mp4, logo.png. Import them again to play their clips.');
    assert.match(told.kind, /toast-warning/);

    // the inspector marks the clips of the missing files, and only those
    const clipIds = await state(page, () =>
      Object.fromEntries(window.__velto.store.state.project.tracks.flatMap((t) => t.clips.map((c) => [c.name, c.id]))),
    );
    // On a busy machine the timeline can still be laying out the opened
    // project when the clip is found: a click that did not select it is made
    // again where the clip now is, as a user would.
    const inspect = async (name) => {
      for (let attempt = 1; ; attempt += 1) {
        const node = await rectOf(page, `.clip[data-clip-id="${clipIds[name]}"]`);
        await page.mouse.click(node.left + 12, node.cy);
        try {
          await page.waitForFunction(
            (id) =>
              window.__velto.store.state.selection.clipId === id &&
              document.querySelector('#inspector .inspector-name'),
            { timeout: 15000 * PATIENCE },
            clipIds[name],
          );
          break;
        } catch (error) {
          if (attempt >= 3)
            throw new Error(`three clicks on the clip of ${name} did not show it in the inspector`, { cause: error });
        }
      }
      return state(page, () => document.querySelector('#inspector .inspector-missing')?.textContent ?? null);
    };
    assert.equal(
      await inspect('beach.mp4'),
      'Media missing: beach.mp4 cannot be found. Import it again to play this clip.',
    );
    await shot(page, 'missing-media-inspector');
    assert.equal(await inspect('voice.wav'), null);
    assert.equal(
      await inspect('logo.png'),
      'Media missing: logo.png cannot be found. Import it again to play this clip.',
    );
  });

  test('a restored session whose file is gone says so too', async () => {
    const restored = await launchPanels({
      before: async (a) => {
        await mkdir(join(a.dataDir, 'media'), { recursive: true });
        const gone = join(a.dataDir, 'media', '00112233aabbccdd.mp4');
        const record = { key: '00112233aabbccdd', name: 'gone.mp4', kind: 'video', ext: 'mp4', path: gone };
        const clip = { id: 'g', kind: 'video', name: 'gone.mp4', start: 0, in: 0, out: 2, mediaKey: record.key };
        const session = { name: 'Last', media: [record], tracks: [{ kind: 'video', name: 'Video 1', clips: [clip] }] };
        await writeFile(join(a.dataDir, 'autosave.velto'), JSON.stringify(session));
      },
    });
    try {
      // the start-up's toasts may be gone before the test looks: the rig's log keeps them
      const told = await waitToast(restored.page, 'Your last session ·', { shown: true });
      assert.equal(told.text, 'Your last session · missing media: gone.mp4. Import it again to play its clips.');
      const toasts = await restored.page.evaluate(() => window.__veltoSeams.toasts.map((t) => t.text));
      assert.ok(toasts.includes('Restored your last session'), JSON.stringify(toasts));
    } finally {
      await restored.close();
    }
  });
});
