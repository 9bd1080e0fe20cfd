// The inspector in the real program: project and clip inspectors, sliders
// and their undo steps, keyframes, and rebuilds that never take a control
// out from under the user.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  programBuilt,
  launchPanels,
  takeSteps,
  clickText,
  importFiles,
  openSection,
  slider,
  thumbPoint,
  dragSlider,
  waitToast,
  openTab,
  chooseWithKeys,
  inlineSelect,
  chord,
} from './harness.mjs';
import { mediaFolder } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';
const INS = '#inspector';

const project = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__velto.store.state.project)));
const selectedClip = (page) =>
  page.evaluate(() => {
    const found = window.__velto.store.selected();
    return found ? JSON.parse(JSON.stringify(found.clip)) : null;
  });
const sectionTitles = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#inspector details.section')].map((d) => [
      d.querySelector('.section-title').textContent,
      d.open,
    ]),
  );
const readout = (page, label) =>
  page.evaluate(
    (l) =>
      [...document.querySelectorAll('#inspector .field')]
        .find((f) => f.querySelector('.field-label')?.textContent === l)
        ?.querySelector('.field-value')?.textContent,
    label,
  );
// Marks the inspector's content so a test can tell whether it was rebuilt.
const markInspector = (page) =>
  page.evaluate(() => (document.querySelector('#inspector').firstElementChild.dataset.mark = '1'));
const inspectorMarked = (page) =>
  page.evaluate(() => document.querySelector('#inspector').firstElementChild.dataset.mark === '1');

async function selectByClick(page, clipId) {
  const el = await page.waitForSelector(`#tlTracks .clip[data-clip-id="${clipId}"]`);
  await el.click();
  await page.waitForFunction((id) => window.__velto.store.state.selection.clipId === id, {}, clipId);
}

describe('project inspector', { skip }, () => {
  let app;
  before(async () => {
    app = await launchPanels();
  });
  after(async () => {
    if (app) await app.close();
  });

  test('shows the project and its figures', async () => {
    const { page } = app;
    const view = await page.evaluate(() => ({
      title: document.querySelector('#inspector .inspector-title')?.textContent,
      name: document.querySelector('#inspector .text-input')?.value,
      stats: [...document.querySelectorAll('#inspector .stat-row')].map((r) => r.textContent),
    }));
    assert.equal(view.title, 'Project');
    assert.equal(view.name, 'Untitled Project');
    assert.deepEqual(view.stats, ['Duration00:00:01:00', 'Clips0', 'Tracks3', 'Resolution1920×1080']);
    assert.deepEqual(await sectionTitles(page), [
      ['Canvas', true],
      ['Sequence', true],
      ['Export tooling', false],
    ]);
    await openSection(page, INS, 'Export tooling');
    const tooling = await page.evaluate(() => {
      const body = [...document.querySelectorAll('#inspector details.section')].at(-1);
      return { text: body.textContent, ok: body.querySelector('.ok')?.textContent ?? null };
    });
    const found = await page.evaluate(() => window.__velto.store.state.ffmpeg.found);
    if (found) {
      assert.equal(tooling.ok, 'detected');
      assert.match(tooling.text, /MP4 export is available\./);
    } else {
      assert.match(tooling.text, /Install ffmpeg and reopen Velto Edit to unlock MP4\./);
    }
  });

  test('typing the name changes the project live, without a step or a rebuild', async () => {
    const { page } = app;
    await takeSteps(page);
    const input = await page.waitForSelector('#inspector .text-input');
    await input.click({ clickCount: 3 });
    await page.keyboard.type('Trailer <b>cut</b>');
    assert.equal(await page.evaluate(() => window.__velto.store.state.project.name), 'Trailer <b>cut</b>');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('text-input')), true);
    assert.deepEqual(await takeSteps(page), []);
    assert.equal(await page.evaluate(() => document.getElementById('projectName').value), 'Trailer <b>cut</b>');
    await page.keyboard.press('Tab');
  });

  test('aspect, frame rate and background selects each record one step', async () => {
    const { page } = app;
    await takeSteps(page);
    await chooseWithKeys(page, await inlineSelect(page, INS, 'Aspect'), '9:16 · Vertical');
    await page.waitForFunction(() => window.__velto.store.state.project.aspect === '9:16');
    let p = await project(page);
    assert.deepEqual([p.width, p.height], [1080, 1920]);
    await chooseWithKeys(page, await inlineSelect(page, INS, 'Frame rate'), '25 fps');
    await page.waitForFunction(() => window.__velto.store.state.project.fps === 25);
    await chooseWithKeys(page, await inlineSelect(page, INS, 'Background'), 'Blurred video');
    await page.waitForFunction(() => window.__velto.store.state.project.background.type === 'blur');
    assert.deepEqual(await takeSteps(page), ['change aspect', 'change fps', 'change background']);
    // The rebuilt inspector shows the new values.
    const stats = await page.evaluate(() =>
      [...document.querySelectorAll('#inspector .stat-row')].map((r) => r.textContent),
    );
    assert.equal(stats[3], 'Resolution1080×1920');
  });

  test('the backdrop colour changes live without a step', async () => {
    const { page } = app;
    await takeSteps(page);
    await page.evaluate(() => {
      const input = document.querySelector('#inspector input[type=color]');
      input.value = '#123456';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const p = await project(page);
    assert.equal(p.background.color, '#123456');
    assert.deepEqual(await takeSteps(page), []);
    assert.equal(await page.evaluate(() => window.__velto.store.state.saveState), 'dirty');
  });

  test('the Blur slider: one step per drag, none for a press or a drag back to the start', async () => {
    const { page } = app;
    await takeSteps(page);
    const start = (await project(page)).background.blur;

    // Press and release on the thumb without moving.
    let input = await slider(page, INS, 'Blur');
    const p = await thumbPoint(input);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await project(page)).background.blur, start);
    assert.deepEqual(await takeSteps(page), []);

    // Away and back to where it began.
    input = await slider(page, INS, 'Blur');
    await dragSlider(page, input, 60, { back: true });
    assert.equal((await project(page)).background.blur, start);
    assert.deepEqual(await takeSteps(page), []);

    // A real drag: live changes without a rebuild, then one step.
    input = await slider(page, INS, 'Blur');
    await markInspector(page);
    const q = await thumbPoint(input);
    await page.mouse.move(q.x, q.y);
    await page.mouse.down();
    await page.mouse.move(q.x + 50, q.y, { steps: 5 });
    const during = await project(page);
    assert.ok(during.background.blur > start, 'the drag changes the project live');
    assert.equal(await inspectorMarked(page), true, 'no rebuild during the drag');
    assert.deepEqual(await takeSteps(page), []);
    await page.mouse.up();
    assert.deepEqual(await takeSteps(page), ['blur']);
    assert.equal(await inspectorMarked(page), false, 'the release rebuilds');
    // After a mouse gesture the keys drive the editor again (a keyboard
    // user's focus, by contrast, is carried into the rebuilt control).
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    const after = (await project(page)).background.blur;
    assert.equal(await readout(page, 'Blur'), `${after}px`);
    // Undo takes the whole drag back.
    await page.evaluate(() => window.__velto.store.undo());
    assert.equal((await project(page)).background.blur, start);

    // Arrow keys move a focused slider live, without a step.
    input = await slider(page, INS, 'Blur');
    await input.evaluate((n) => n.focus());
    await page.keyboard.press('ArrowRight');
    assert.equal((await project(page)).background.blur, start + 1);
    assert.deepEqual(await takeSteps(page), []);
  });

  test('zoom, transport and view-switch notices do not rebuild the panels', async () => {
    const { page } = app;
    // The host's ffmpeg check answers once, whenever the program gets to it:
    // on a busy machine that can be during this test, and that answer does
    // rebuild the project inspector. The media of these tests need ffmpeg.
    await page.waitForFunction(() => window.__velto.store.state.ffmpeg.found);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await markInspector(page);
    await page.evaluate(() => (document.querySelector('#panelBody').firstElementChild.dataset.mark = '1'));
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('=');
    assert.ok((await page.evaluate(() => window.__velto.store.state.zoom)) > 72);
    // Playback of the one-second sequence starts and stops by itself.
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__velto.store.state.playing);
    await page.waitForFunction(() => !window.__velto.store.state.playing);
    // Each switch twice, so that it ends as it began.
    const switches = ['#loopBtn', '#guidesBtn', '#compareBtn', '#tlSnap', '#tlRazor'];
    const heard = await page.evaluate(() => {
      window.__viewNotices = 0;
      window.__velto.store.subscribe((state, reason) => {
        if (reason === 'view') window.__viewNotices += 1;
      });
      return window.__viewNotices;
    });
    assert.equal(heard, 0);
    for (const button of [...switches, ...switches]) await page.click(button);
    assert.equal(await page.evaluate(() => window.__viewNotices), switches.length * 2);
    assert.equal(await inspectorMarked(page), true);
    assert.equal(await page.evaluate(() => document.querySelector('#panelBody').firstElementChild.dataset.mark), '1');
  });

  test("the ffmpeg answer changes the project inspector's tooling section alone, so a slider being dragged stays", async () => {
    const { page } = app;
    const tooling = () =>
      page.evaluate(() => {
        const body = [...document.querySelectorAll('#inspector details.section')].at(-1);
        return body.querySelector('.ok')?.textContent ?? body.textContent;
      });
    const kept = await page.evaluate(() => window.__velto.store.state.ffmpeg);
    await page.evaluate(() => window.__velto.store.setFfmpeg({ found: false, path: '', version: '' }));
    assert.match(await tooling(), /Install ffmpeg/);
    await page.evaluate(() => (document.querySelector('#panelBody').firstElementChild.dataset.mark = '1'));
    // The answer comes at any moment, also while the Blur slider is held.
    const held = await slider(page, INS, 'Blur');
    const blur = (await project(page)).background.blur;
    const p = await thumbPoint(held);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.evaluate(() => window.__velto.store.setFfmpeg({ found: true, path: '/usr/bin/ffmpeg', version: '6' }));
    assert.equal(await held.evaluate((input) => input.isConnected), true, 'the held slider stays');
    await page.mouse.move(p.x + 40, p.y, { steps: 4 });
    await page.mouse.up();
    assert.ok((await project(page)).background.blur > blur, 'the drag still moves it');
    assert.equal(await tooling(), 'detected');
    assert.equal(await page.evaluate(() => document.querySelector('#panelBody').firstElementChild.dataset.mark), '1');
    await page.evaluate((info) => window.__velto.store.setFfmpeg(info), kept);
  });
});

describe('clip inspector', { skip }, () => {
  let app;
  let media;
  before(async () => {
    media = mediaFolder();
    app = await launchPanels();
    await importFiles(app.page, [media.video, media.audio]);
  });
  after(async () => {
    if (app) await app.close();
    if (media) media.remove();
  });

  const clips = (page) =>
    page.evaluate(() =>
      window.__velto.store.state.project.tracks.flatMap((t) =>
        t.clips.map((c) => ({ id: c.id, kind: c.kind, name: c.name })),
      ),
    );

  test('sections per kind, head and sub-lines', async () => {
    const { page } = app;
    const all = await clips(page);
    const video = all.find((c) => c.kind === 'video');
    const audio = all.find((c) => c.kind === 'audio');
    await selectByClick(page, video.id);
    assert.deepEqual(await sectionTitles(page), [
      ['Timing', true],
      ['Transform', true],
      ['Crop', false],
      ['Colour', true],
      ['Audio', false],
      ['Transition & Effect', false],
      ['Keyframes', false],
    ]);
    const head = await page.evaluate(() => ({
      pill: document.querySelector('#inspector .kind-pill').textContent,
      name: document.querySelector('#inspector .inspector-name').value,
      subs: [...document.querySelectorAll('#inspector .inspector-sub')].map((n) => n.textContent),
      actions: [...document.querySelectorAll('#inspector .inspector-actions .btn')].map((b) => b.textContent),
    }));
    assert.equal(head.pill, 'VIDEO');
    assert.equal(head.name, 'clip.mp4');
    assert.deepEqual(head.subs, ['clip.mp4 · 320×180 · 0:03', '00:00:00:00 → 00:00:03:00']);
    assert.deepEqual(head.actions, ['Split', 'Duplicate', 'Delete']);

    await selectByClick(page, audio.id);
    assert.deepEqual(await sectionTitles(page), [
      ['Timing', true],
      ['Transform', true],
      ['Crop', false],
      ['Colour', true],
      ['Audio', true],
      ['Transition & Effect', false],
      ['Keyframes', false],
    ]);
    const subs = await page.evaluate(() =>
      [...document.querySelectorAll('#inspector .inspector-sub')].map((n) => n.textContent),
    );
    assert.equal(subs[0], 'tone.wav · ?×? · 0:02');

    // A text clip: Duration instead of speed and points; no Crop, no Audio.
    await openTab(page, 'Text');
    await clickText(page, '#panelBody .preset-card', 'Headline');
    await page.waitForFunction(() => window.__velto.store.selected()?.clip.kind === 'text');
    assert.deepEqual(await sectionTitles(page), [
      ['Timing', true],
      ['Transform', true],
      ['Colour', true],
      ['Transition & Effect', false],
      ['Keyframes', false],
      ['Text', true],
    ]);
    const timing = await page.evaluate(() =>
      [...document.querySelector('#inspector details.section .section-body').querySelectorAll('.field-label')].map(
        (n) => n.textContent,
      ),
    );
    assert.deepEqual(timing, ['Start', 'Duration']);
    assert.equal(await readout(page, 'Duration'), '4.0s');
  });

  test('sections the user opened or closed stay so through a step, its undo and its redo', async () => {
    const { page } = app;
    const video = (await clips(page)).find((c) => c.kind === 'video');
    await selectByClick(page, video.id);
    const summary = (title) =>
      page.evaluateHandle(
        (t) =>
          [...document.querySelectorAll('#inspector details.section > summary')].find((s) => s.textContent.includes(t)),
        title,
      );
    // Crop opened and Colour closed by the user, with the mouse
    for (const title of ['Crop', 'Colour']) await (await summary(title)).asElement().click();
    const want = [
      ['Timing', true],
      ['Transform', true],
      ['Crop', true],
      ['Colour', false],
      ['Audio', false],
      ['Transition & Effect', false],
      ['Keyframes', false],
    ];
    await page.waitForFunction(
      (w) =>
        JSON.stringify(
          [...document.querySelectorAll('#inspector details.section')].map((d) => [
            d.querySelector('.section-title').textContent,
            d.open,
          ]),
        ) === w,
      {},
      JSON.stringify(want),
    );
    await takeSteps(page);
    // a step from a slider rebuilds the inspector; so do undo and redo
    await markInspector(page);
    await dragSlider(page, await slider(page, INS, 'Scale'), 40);
    assert.deepEqual(await takeSteps(page), ['scale']);
    const rebuilt = [
      ['after the step', null],
      ['after undo', 'z'],
      ['after redo', 'Z'],
    ];
    for (const [when, key] of rebuilt) {
      if (key) {
        await markInspector(page);
        await chord(page, key === 'Z' ? ['Control', 'Shift'] : ['Control'], 'z');
      }
      assert.equal(await inspectorMarked(page), false, `${when}: the inspector was rebuilt`);
      assert.deepEqual(await sectionTitles(page), want, when);
      // the opened section is filled, not only open
      const cropFields = await page.evaluate(
        () =>
          [...document.querySelectorAll('#inspector details.section')]
            .find((d) => d.querySelector('.section-title').textContent === 'Crop')
            .querySelectorAll('.field').length,
      );
      assert.equal(cropFields, 4, when);
    }
    // the same memory serves the next clip's inspector
    const audio = (await clips(page)).find((c) => c.kind === 'audio');
    await selectByClick(page, audio.id);
    assert.deepEqual(
      (await sectionTitles(page)).filter(([t]) => t === 'Crop' || t === 'Colour'),
      [
        ['Crop', true],
        ['Colour', false],
      ],
    );
    // put back as found for the tests after this one
    await selectByClick(page, video.id);
    for (const title of ['Crop', 'Colour']) await (await summary(title)).asElement().click();
    await page.evaluate(() => window.__velto.store.undo());
    await takeSteps(page);
  });

  test('in and out points keep 0.1 s apart; speed chips; flip and reset', async () => {
    const { page } = app;
    const video = (await clips(page)).find((c) => c.kind === 'video');
    await selectByClick(page, video.id);
    await takeSteps(page);

    await dragSlider(page, await slider(page, INS, 'In point'), 400);
    let clip = await selectedClip(page);
    assert.ok(Math.abs(clip.in - (clip.out - 0.1)) < 1e-6, `in ${clip.in} out ${clip.out}`);
    await page.evaluate(() => window.__velto.store.undo());
    await dragSlider(page, await slider(page, INS, 'Out point'), -400);
    clip = await selectedClip(page);
    assert.equal(clip.in, 0);
    assert.ok(Math.abs(clip.out - 0.1) < 1e-6, `out ${clip.out}`);
    await page.evaluate(() => window.__velto.store.undo());
    assert.deepEqual(await takeSteps(page), ['in point', 'out point']);

    await clickText(page, '#inspector .chip-btn', '2×');
    assert.equal((await selectedClip(page)).speed, 2);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('#inspector .chip-btn.is-on')].map((c) => c.textContent)),
      ['2×'],
    );
    assert.equal(await readout(page, 'Speed'), '2.00×');

    await clickText(page, '#inspector .row-buttons .btn', 'Flip H');
    await page.evaluate(
      (id) =>
        window.__velto.store.mutate('key', (p) => {
          const c = p.tracks.flatMap((t) => t.clips).find((x) => x.id === id);
          c.keyframes = { x: [{ t: 0, v: 0.2, ease: 'linear' }] };
          c.transform.scale = 2;
        }),
      video.id,
    );
    await clickText(page, '#inspector .row-buttons .btn', 'Reset');
    clip = await selectedClip(page);
    assert.deepEqual(clip.transform, { x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, flipH: false, flipV: false });
    assert.deepEqual(clip.keyframes.x, [{ t: 0, v: 0.2, ease: 'linear' }], 'keyframes stay');
    assert.deepEqual(await takeSteps(page), ['clip speed', 'flip', 'key', 'reset transform']);
  });

  test('keyframes: add at the playhead, ease, keyed slider, delete, clear; auto-key', async () => {
    const { page } = app;
    const video = (await clips(page)).find((c) => c.kind === 'video');
    await selectByClick(page, video.id);
    await page.evaluate(
      (id) =>
        window.__velto.store.mutate('clean', (p) => {
          const c = p.tracks.flatMap((t) => t.clips).find((x) => x.id === id);
          c.keyframes = {};
          c.transform.x = 0.1;
          c.speed = 1;
        }),
      video.id,
    );
    await page.evaluate(() => window.__velto.store.seek(1));
    await takeSteps(page);

    await openSection(page, INS, 'Keyframes');
    assert.match(
      await page.evaluate(() => document.querySelector('#inspector').textContent),
      /No keyframes yet\. Move the playhead, then record a value\./,
    );
    const menu = (await page.waitForSelector('#inspector .keyframe-add select')).asElement();
    await chooseWithKeys(page, menu, 'Position X');
    await clickText(page, '#inspector .keyframe-add .btn', 'Add at playhead');
    let clip = await selectedClip(page);
    assert.deepEqual(clip.keyframes.x, [{ t: 1, v: 0.1, ease: 'linear' }]);

    // A second key at 2 s through the Position X slider: the property is
    // keyed, so the slider writes a key at the playhead, not the static x.
    await page.evaluate(() => window.__velto.store.seek(2));
    await dragSlider(page, await slider(page, INS, 'Position X'), 30);
    clip = await selectedClip(page);
    assert.equal(clip.transform.x, 0.1, 'the static value stays');
    assert.equal(clip.keyframes.x.length, 2);
    assert.equal(clip.keyframes.x[1].t, 2);
    const v2 = clip.keyframes.x[1].v;
    assert.ok(v2 > 0.1, `keyed value ${v2}`);
    // The slider follows the playhead without a rebuild.
    await markInspector(page);
    await page.evaluate(() => window.__velto.store.seek(1.5));
    const mid = (0.1 + v2) / 2;
    const shown = parseFloat(await readout(page, 'Position X'));
    assert.ok(Math.abs(shown - mid * 100) <= 0.051, `${shown} against ${mid * 100}`);
    assert.equal(await inspectorMarked(page), true);

    // Ease of the first key, then delete the second, then clear.
    await openSection(page, INS, 'Keyframes');
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#inspector .keyframe-row')].map((r) => [
        r.querySelector('.keyframe-time').textContent,
        r.querySelector('.keyframe-value').textContent,
      ]),
    );
    assert.deepEqual(
      rows.map((r) => r[0]),
      ['00:00:01:00', '00:00:02:00'],
    );
    assert.equal(rows[0][1], '0.10');
    const ease = (await page.waitForSelector('#inspector .keyframe-row select')).asElement();
    await chooseWithKeys(page, ease, 'easeOut');
    await page.waitForFunction(() => window.__velto.store.selected().clip.keyframes.x[0].ease === 'easeOut');
    await openSection(page, INS, 'Keyframes');
    const del = await page.$$('#inspector .keyframe-row .btn');
    await del[1].click();
    clip = await selectedClip(page);
    assert.deepEqual(
      clip.keyframes.x.map((k) => k.t),
      [1],
    );
    await openSection(page, INS, 'Keyframes');
    await clickText(page, '#inspector .btn', 'Clear all keyframes');
    assert.deepEqual((await selectedClip(page)).keyframes, {});
    // Two arrow presses on the ease select: linear → easeIn → easeOut, one
    // step each; the rebuilt select kept the focus between them.
    assert.deepEqual(await takeSteps(page), [
      'add keyframe',
      'position x',
      'keyframe ease',
      'keyframe ease',
      'delete keyframe',
      'clear keyframes',
    ]);

    // Auto-keyframe: no step, a toast, and the Opacity slider writes a key.
    await openSection(page, INS, 'Keyframes');
    await clickText(page, '#inspector .field-inline', 'Auto-keyframe');
    const sw = await page.waitForSelector('#inspector .switch');
    await sw.click();
    await waitToast(page, 'Auto-keyframe on: changing a value records a keyframe', { contains: true });
    assert.equal(await page.evaluate(() => window.__velto.store.state.autoKey), true);
    assert.deepEqual(await takeSteps(page), []);
    await dragSlider(page, await slider(page, INS, 'Opacity'), -40);
    clip = await selectedClip(page);
    assert.equal(clip.transform.opacity, 1);
    assert.equal(clip.keyframes.opacity.length, 1);
    assert.ok(clip.keyframes.opacity[0].v < 1);
    await page.evaluate(() => window.__velto.store.setAutoKey(false));
  });

  test('the banner counts the selected clips that exist', async () => {
    const { page } = app;
    const all = await clips(page);
    await page.evaluate(
      (ids) => {
        const store = window.__velto.store;
        store.select(ids[0]);
        store.select(ids[1], null, { additive: true });
        store.select('clip_gone', null, { additive: true });
        store.select(ids[2], null, { additive: true });
      },
      all.map((c) => c.id),
    );
    const banner = await page.evaluate(() => document.querySelector('#inspector .multi-banner')?.textContent);
    assert.match(banner, /^3 clips selected/);
    assert.equal(await page.evaluate(() => window.__velto.store.selectedIds().length), 4);
  });

  test('a rebuild waits while a text area has focus; a click that blurs it still acts', async () => {
    const { page } = app;
    const text = (await clips(page)).find((c) => c.kind === 'text');
    await selectByClick(page, text.id);
    await takeSteps(page);
    const area = await page.waitForSelector('#inspector .text-area');
    await area.click();
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.type('Hello');
    // Something else changes the project meanwhile (an undoable step).
    await page.evaluate(() =>
      window.__velto.store.mutate(
        'elsewhere',
        (p) => (p.markers = [{ id: 'm1', time: 0.5, label: 'M', color: '#2ad6c4' }]),
      ),
    );
    await page.keyboard.type(' there');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('text-area')), true, 'focus kept');
    assert.equal((await selectedClip(page)).text.content, 'Hello there');
    // Backspace goes to the text, not to the clip.
    await page.keyboard.press('Backspace');
    assert.equal((await selectedClip(page)).text.content, 'Hello ther');
    // Clicking Flip H blurs the area; the click still flips.
    await clickText(page, '#inspector .row-buttons .btn', 'Flip H');
    const clip = await selectedClip(page);
    assert.equal(clip.transform.flipH, true);
    assert.deepEqual(await takeSteps(page), ['elsewhere', 'edit text', 'flip']);
    assert.equal(await page.evaluate(() => document.querySelector('#inspector .text-area').value), 'Hello ther');
  });

  test('a clip name with markup is shown as text', async () => {
    const { page } = app;
    const video = (await clips(page)).find((c) => c.kind === 'video');
    await selectByClick(page, video.id);
    const nameField = await page.waitForSelector('#inspector .inspector-name');
    await nameField.click({ clickCount: 3 });
    await page.keyboard.type('<img src=x onerror="window.__pwned=1">');
    await page.keyboard.press('Tab');
    await page.evaluate(
      (ids) => {
        const store = window.__velto.store;
        store.select(ids[0]);
        store.select(ids[1], null, { additive: true });
      },
      [(await clips(page)).find((c) => c.kind === 'audio').id, video.id],
    );
    const view = await page.evaluate(() => ({
      banner: document.querySelector('#inspector .multi-banner').textContent,
      images: document.querySelectorAll('#inspector img, #panelBody img:not(.media-thumb img)').length,
      pwned: window.__pwned === 1,
    }));
    assert.ok(view.banner.includes('Editing “<img src=x onerror="window.__pwned=1">”'), view.banner);
    await page.evaluate((id) => window.__velto.store.select(id), video.id);
    const name = await page.evaluate(() => document.querySelector('#inspector .inspector-name').value);
    assert.equal(name, '<img src=x onerror="window.__pwned=1">');
    assert.equal(view.images, 0);
    assert.equal(view.pwned, false);
  });
});
