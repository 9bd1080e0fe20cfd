// The Auto tab in the real program: the recogniser line, caption runs (one
// at a time, status kept across rebuilds), caption editing, the whisper
// install and folder, the enhance and marker actions.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, stat } from 'node:fs/promises';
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
  chooseWithKeys,
  inlineSelect,
  openSection,
  callIn,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg, mediaFolder, speechWav, gappedTone } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const status = (page) => page.evaluate(() => document.querySelector('#panelBody .auto-status')?.textContent);
const generateDisabled = (page) =>
  page.evaluate(
    () =>
      [...document.querySelectorAll('#panelBody .btn')].find((b) => b.textContent === 'Generate subtitles').disabled,
  );
const rowButton = (page, label) =>
  page
    .evaluateHandle(
      (l) => [...document.querySelectorAll('#panelBody .auto-action .btn')].find((b) => b.textContent === l),
      label,
    )
    .then((h) => h.asElement());

async function choose(page, label, option) {
  await chooseWithKeys(page, await inlineSelect(page, '#panelBody', label), option);
  await page.evaluate(() => document.activeElement.blur());
}

const selectedValue = (page, label) =>
  page.evaluate((l) => {
    const s = [...document.querySelectorAll('#panelBody .field-inline')]
      .find((f) => f.querySelector('.field-label').textContent === l)
      .querySelector('select');
    return s.options[s.selectedIndex].textContent;
  }, label);

const clipsOf = (page, kind) =>
  page.evaluate(
    (k) =>
      window.__velto.store.state.project.tracks
        .flatMap((t) => t.clips)
        .filter((c) => c.kind === k)
        .map((c) => c.id),
    kind,
  );

describe('Auto tab', { skip }, () => {
  let app;
  let media;
  let speech;
  let gapped;
  let cut;
  before(async () => {
    media = mediaFolder();
    speech = speechWav(media.dir, 'hello world this is a short test');
    gapped = gappedTone(media.dir);
    // One hard cut, red to blue at 1.25 s: the scene analysis has one answer.
    cut = join(media.dir, 'cut.webm');
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=25:d=1.25', '-f', 'lavfi', '-i', 'color=c=blue:s=160x90:r=25:d=1.75',
      '-filter_complex', '[0][1]concat=n=2:v=1:a=0', '-c:v', 'libvpx', '-deadline', 'realtime', '-g', '5', cut);
    app = await launchWithCommands();
    await importFiles(app.page, [media.video, speech, gapped, cut]);
    await openTab(app.page, 'Auto');
  });
  after(async () => {
    if (app) await app.close();
    if (media) media.remove();
  });

  test('the recogniser line, and the style and language selects that only keep a choice', async () => {
    const { page } = app;
    const info = await page.evaluate(() => window.__VELTO__.invoke('transcribe_engine', {}));
    await page.waitForFunction(
      (t) => document.querySelector('#panelBody .engine-line').textContent === t,
      {},
      `${info.engine} · ${info.detail}`,
    );
    // The hint names the recogniser this platform ships.
    const hints = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody *')].map((e) => e.textContent).join('\n'),
    );
    assert.match(hints, /PocketSphinx works out of the box; whisper reads speech far more accurately\./);
    assert.doesNotMatch(hints, /Windows/);
    assert.equal(await selectedValue(page, 'Caption style'), 'Bold Caption');
    assert.equal(await selectedValue(page, 'Language'), 'English');
    await takeSteps(page);
    const before = await page.evaluate(() => JSON.stringify(window.__velto.store.state.project));
    await choose(page, 'Caption style', 'Boxed');
    await choose(page, 'Language', 'Detect');
    assert.equal(await page.evaluate(() => JSON.stringify(window.__velto.store.state.project)), before);
    await openTab(page, 'Media');
    await openTab(page, 'Auto');
    assert.equal(await selectedValue(page, 'Caption style'), 'Boxed');
    assert.equal(await selectedValue(page, 'Language'), 'Detect');
    // A section the user opened stays open through a rebuild.
    await clickText(page, '#panelBody summary', 'Text automation');
    await page.evaluate(() => window.__velto.store.select(null));
    const open = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody details.section')].map((d) => d.open),
    );
    assert.deepEqual(open, [true, true, true, true, true]);
  });

  test('a caption run: one at a time, its status kept across rebuilds, a failure shown', async () => {
    const { page } = app;
    // Hold the run until the test lets it finish.
    await page.evaluate(() => {
      const auto = window.__velto.automation;
      window.__realSubtitles = auto.autoSubtitles;
      window.__subtitleCalls = [];
      auto.autoSubtitles = (options) =>
        new Promise((resolve, reject) => {
          window.__subtitleCalls.push({ style: options.style, language: options.language });
          window.__finishRun = { resolve, reject, options };
        });
    });
    await clickText(page, '#panelBody .btn', 'Generate subtitles');
    await page.waitForFunction(() => window.__subtitleCalls.length === 1);
    assert.equal(await status(page), 'Preparing audio…');
    assert.equal(await generateDisabled(page), true);
    await page.evaluate(() => window.__finishRun.options.onProgress('Listening to speech.wav (1/1)…', 0));
    // Rebuilds (a tab switch, an undoable step) keep the run's state.
    await openTab(page, 'Text');
    await openTab(page, 'Auto');
    await page.evaluate(() => window.__velto.store.mutate('elsewhere', (p) => (p.name = 'busy')));
    assert.equal(await status(page), 'Listening to speech.wav (1/1)… 0%');
    assert.equal(await generateDisabled(page), true);
    await clickText(page, '#panelBody .btn', 'Generate subtitles');
    assert.deepEqual(await page.evaluate(() => window.__subtitleCalls), [{ style: 'boxed', language: 'auto' }]);

    await page.evaluate(() => window.__finishRun.reject('no speech was recognised'));
    await waitToast(page, 'no speech was recognised', { contains: true });
    assert.equal(await status(page), 'no speech was recognised');
    assert.equal(await generateDisabled(page), false);
    await page.evaluate(() => (window.__velto.automation.autoSubtitles = window.__realSubtitles));
  });

  test('captions from real speech land on the Captions track and list in the tab', async () => {
    const { page } = app;
    await choose(page, 'Caption style', 'Bold Caption');
    await choose(page, 'Language', 'English');
    const speechClip = await page.evaluate(
      () => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).find((c) => c.name === 'speech.wav').id,
    );
    await page.evaluate((id) => window.__velto.store.select(id), speechClip);
    await takeSteps(page);
    await page.evaluate(() => document.querySelectorAll('#toastStack .toast').forEach((t) => t.remove()));
    await clickText(page, '#panelBody .btn', 'Generate subtitles');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('#toastStack .toast')].some(
          (t) => / captions added$/.test(t.textContent) || t.classList.contains('toast-error'),
        ),
      { timeout: 180000 * PATIENCE },
    );
    const errors = await page.evaluate(() =>
      [...document.querySelectorAll('#toastStack .toast-error')].map((t) => t.textContent),
    );
    assert.deepEqual(errors, []);
    const count = await page.evaluate(() => window.__velto.automation.captions().length);
    assert.ok(count > 0);
    assert.match(await status(page), new RegExp(`^${count} captions on the Captions track · .+`));
    await waitToast(page, `${count} captions added`, { contains: true });
    assert.deepEqual(await takeSteps(page), ['add caption track', 'auto subtitles']);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#panelBody .caption-row')].map((r) => [
        r.querySelector('.caption-time').textContent,
        r.querySelector('.caption-text').value,
      ]),
    );
    assert.equal(rows.length, count);
    assert.match(rows[0][0], /^0:0\d\.\d$/);
    assert.ok(rows.every(([, text]) => text.length > 0));
    // some of the words spoken (which ones PocketSphinx gets varies)
    assert.match(rows.map(([, text]) => text).join(' '), /\b(hello|world|short|test)\b/i, `${rows}`);
  });

  test('captions: add, type over one (focus kept, a click that blurs still acts), remove', async () => {
    const { page } = app;
    await page.evaluate(() => window.__velto.store.seek(2));
    await takeSteps(page);
    const before = await page.evaluate(() => window.__velto.automation.captions().length);
    await clickText(page, '#panelBody .auto-action .btn', 'Add caption');
    await waitToast(page, 'Caption added', { contains: true });
    await page.waitForFunction(
      (n) => document.querySelectorAll('#panelBody .caption-row').length === n + 1,
      {},
      before,
    );
    const added = await page.evaluate(() =>
      window.__velto.automation.captions().find((c) => c.text.content === 'New caption'),
    );
    assert.equal(added.start, 2);
    assert.equal(added.name, 'New caption');

    const areaHandle = await page.evaluateHandle(() =>
      [...document.querySelectorAll('#panelBody .caption-text')].find((a) => a.value === 'New caption'),
    );
    const area = areaHandle.asElement();
    await area.click();
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.type('A much longer caption line that runs on 😀 and on');
    await page.evaluate(() => window.__velto.store.mutate('elsewhere', (p) => (p.name = 'still typing')));
    await page.keyboard.press('Backspace');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('caption-text')), true);
    const live = await page.evaluate(
      (id) => JSON.parse(JSON.stringify(window.__velto.store.findClip(id).clip)),
      added.id,
    );
    assert.equal(live.text.content, 'A much longer caption line that runs on 😀 and o');
    assert.equal(live.name, 'A much longer caption line t');

    // The time button of the first row: blurs the area and still seeks.
    const first = await page.evaluate(() => window.__velto.automation.captions()[0].start);
    await page.evaluate(() => window.__velto.store.seek(5));
    const time = await page.$('#panelBody .caption-row .caption-time');
    await time.click();
    await page.waitForFunction((t) => Math.abs(window.__velto.store.state.playhead - t) < 1e-9, {}, first);
    assert.deepEqual(await takeSteps(page), ['add caption', 'elsewhere', 'caption text']);

    const remove = await page.evaluateHandle((id) => {
      const rows = [...document.querySelectorAll('#panelBody .caption-row')];
      return rows
        .find((r) => r.querySelector('.caption-text').value.startsWith('A much longer'))
        .querySelector('.caption-remove');
    }, added.id);
    await remove.asElement().click();
    await page.waitForFunction((id) => !window.__velto.store.findClip(id), {}, added.id);
    assert.deepEqual(await takeSteps(page), ['delete caption']);
  });

  test('whisper install: a failure says so, a second install cannot start while one runs', async () => {
    const { page } = app;
    await page.evaluate(() => (window.__panelsFakes.whisper_install = { hold: true }));
    await (await rowButton(page, 'Install whisper')).click();
    await waitToast(page, 'Downloading whisper (~155 MB)…', { contains: true });
    assert.equal(await status(page), 'Downloading whisper…');
    await openTab(page, 'Media');
    await openTab(page, 'Auto');
    const again = await rowButton(page, 'Install whisper');
    assert.equal(await again.evaluate((b) => b.disabled), true);
    await again.click();
    assert.equal((await commandCalls(page, 'whisper_install')).length, 1);
    // A host text with markup in it stays text.
    const failure =
      'the download did not finish — check your connection and try again <img src=x onerror="window.__pwned=1">';
    await page.evaluate((f) => window.__panelsHeld.find((h) => h.name === 'whisper_install').reject(f), failure);
    await waitToast(page, 'the download did not finish', { contains: true });
    assert.equal(await status(page), `Install failed: ${failure}`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#panelBody img, #toastStack img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    assert.equal(await (await rowButton(page, 'Install whisper')).evaluate((b) => b.disabled), false);

    await page.evaluate(
      () =>
        (window.__panelsFakes.whisper_install = {
          value: { engine: 'whisper.cpp', detail: 'whisper-cli · ggml-base.en.bin' },
        }),
    );
    await (await rowButton(page, 'Install whisper')).click();
    await waitToast(page, 'whisper installed', { contains: true });
    assert.equal(await status(page), 'whisper is ready — generate subtitles again');
    assert.equal(
      await page.evaluate(() => document.querySelector('#panelBody .engine-line').textContent),
      'whisper.cpp · whisper-cli · ggml-base.en.bin',
    );
    await page.evaluate(() => delete window.__panelsFakes.whisper_install);
  });

  test('a failed speech engine query shows its cause, not a missing app', async () => {
    const { page } = app;
    await page.evaluate(
      () => (window.__panelsFakes.transcribe_engine = { error: 'could not start PocketSphinx: Permission denied' }),
    );
    await openTab(page, 'Media');
    await openTab(page, 'Auto');
    await page.waitForFunction(
      (want) => document.querySelector('#panelBody .engine-line')?.textContent === want,
      {},
      'unavailable · the speech engine could not be queried: could not start PocketSphinx: Permission denied',
    );
    await page.evaluate(() => delete window.__panelsFakes.transcribe_engine);
    await openTab(page, 'Media');
    await openTab(page, 'Auto');
    await page.waitForFunction(
      () => !/unavailable/.test(document.querySelector('#panelBody .engine-line')?.textContent ?? 'unavailable'),
    );
  });

  test('the whisper folder opens as a folder; a failed folder query is shown', async () => {
    const { page } = app;
    const dir = await page.evaluate(() => window.__VELTO__.invoke('whisper_dir', {}));
    await (await rowButton(page, 'Whisper folder')).click();
    await waitToast(page, dir, { contains: true });
    const reveals = await commandCalls(page, 'export_reveal');
    assert.deepEqual(reveals.at(-1), { path: dir });
    assert.ok(!/[\\/]$/.test(reveals.at(-1).path));

    // A folder that cannot be shown is still named, with the host's reason.
    await page.evaluate(
      () => (window.__panelsFakes.export_reveal = { error: 'could not open the folder: Not a directory' }),
    );
    await (await rowButton(page, 'Whisper folder')).click();
    await page.waitForFunction(
      (want) => [...document.querySelectorAll('#toastStack .toast-error')].some((t) => t.textContent === want),
      {},
      `${dir}: could not open the folder: Not a directory`,
    );
    await page.evaluate(() => (window.__panelsFakes.export_reveal = { value: null }));

    await page.evaluate(() => (window.__panelsFakes.whisper_dir = { error: 'LOCALAPPDATA is not set' }));
    await (await rowButton(page, 'Whisper folder')).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#toastStack .toast-error')].some(
        (t) => t.textContent === 'LOCALAPPDATA is not set',
      ),
    );
    await page.evaluate(() => delete window.__panelsFakes.whisper_dir);
  });

  test('enhance, markers and text animation report their results', async () => {
    const { page } = app;
    const gappedClip = await page.evaluate(
      () => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).find((c) => c.name === 'gapped.wav').id,
    );
    await page.evaluate(() => window.__velto.store.select(null));
    await (await rowButton(page, 'Auto colour')).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#toastStack .toast-error')].some((t) => /select a clip/i.test(t.textContent)),
    );

    await page.evaluate((id) => window.__velto.store.select(id), gappedClip);
    await (await rowButton(page, 'Find silences')).click();
    await waitToast(page, ' silence markers', { contains: true });
    const markers = await page.evaluate(() => window.__velto.store.state.project.markers.length);
    assert.ok(markers > 0);
    assert.ok(
      (
        await page.evaluate(() =>
          [...document.querySelectorAll('#toastStack .toast-success')].map((t) => t.textContent),
        )
      ).includes(`${markers} silence markers`),
    );
    await (await rowButton(page, 'Auto loudness')).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#toastStack .toast')].some((t) => /^Volume set to \d+%$/.test(t.textContent)),
    );
    await (await rowButton(page, 'Clear markers')).click();
    await waitToast(page, `Removed ${markers} markers`, { contains: true });
    await (await rowButton(page, 'Clear markers')).click();
    await waitToast(page, 'No markers to clear', { contains: true });

    const video = (await clipsOf(page, 'video'))[0];
    await page.evaluate((id) => window.__velto.store.select(id), video);
    await (await rowButton(page, 'Auto colour')).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#toastStack .toast')].some((t) =>
        /^Auto colour · exposure [\d.]+× · contrast [\d.]+×$/.test(t.textContent),
      ),
    );
    // The cut clip's one cut is marked at the half-second sample before it.
    const cutClip = await page.evaluate(() =>
      window.__velto.store.state.project.tracks.flatMap((t) => t.clips).find((c) => c.name === 'cut.webm'),
    );
    await page.evaluate((id) => window.__velto.store.select(id), cutClip.id);
    const before = await page.evaluate(() => window.__velto.store.state.project.markers.map((m) => m.time));
    await (await rowButton(page, 'Scene changes')).click();
    const scenes = await waitToast(page, / scene markers$|^No scene changes found$/, { timeout: 60000 * PATIENCE });
    assert.equal(scenes.text, '1 scene markers');
    const added = (await page.evaluate(() => window.__velto.store.state.project.markers.map((m) => m.time))).filter(
      (t) => !before.includes(t),
    );
    assert.equal(added.length, 1, `${added}`);
    assert.ok(Math.abs(added[0] - (cutClip.start + 1)) < 0.01, `marker at ${added[0]}, clip from ${cutClip.start}`);

    await openTab(page, 'Text');
    await clickText(page, '#panelBody .preset-card', 'Headline');
    await page.waitForFunction(() => window.__velto.store.selected()?.clip.kind === 'text');
    await openTab(page, 'Auto');
    await openSection(page, '#panelBody', 'Text automation');
    await (await rowButton(page, 'Animate this text')).click();
    await waitToast(page, 'Text animated', { contains: true });
    const keys = await page.evaluate(() => Object.keys(window.__velto.store.selected().clip.keyframes));
    assert.ok(keys.length > 0);
  });

  test('a temporary upload is sent in slices; one whose slice fails is aborted and leaves no file', async () => {
    const { page } = app;
    const temp = join(app.dataDir, 'temp');
    const write = () =>
      callIn(app, './js/auto.js', (m) => m.writeTempWav(new Uint8Array(m.CHUNK + 1000).fill(7), 'upload'));
    const calls = async () => ({
      chunk: (await commandCalls(page, 'temp_chunk')).length,
      finish: (await commandCalls(page, 'temp_finish')).length,
      abort: await commandCalls(page, 'temp_abort'),
    });

    const before = await calls();
    const written = await write();
    assert.ok(!written.rejected, written.message);
    assert.equal((await stat(written.value)).size, (await callIn(app, './js/auto.js', (m) => m.CHUNK)).value + 1000);
    const whole = await calls();
    assert.deepEqual([whole.chunk - before.chunk, whole.finish - before.finish], [2, 1]);
    await page.evaluate((path) => window.__VELTO__.invoke('temp_discard', { path }), written.value);

    await page.evaluate(
      () => (window.__panelsFakes.temp_chunk = { error: 'could not write temp audio: No space left on device' }),
    );
    try {
      const failed = await write();
      assert.equal(failed.message, 'could not write temp audio: No space left on device');
    } finally {
      await page.evaluate(() => delete window.__panelsFakes.temp_chunk);
    }
    const after = await calls();
    assert.equal(after.finish, whole.finish, 'a failed upload is not finished');
    assert.equal(after.abort.length, whole.abort.length + 1);
    assert.match(after.abort.at(-1).id, /\S/);
    assert.deepEqual(await readdir(temp), []);
  });
});
