// Shared pieces of the panels' end-to-end tests: media made with ffmpeg, a
// log of the undo steps the store records, and real-mouse helpers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchEditor, answerDialog, ffmpeg } from './editor-seams.mjs';

export { launchEditor, answerDialog, ffmpeg };

/** A folder with a short video (with sound), a tone and a still image. */
export function makeMedia(prefix = 'velto-panels-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const video = join(dir, 'clip.mp4');
  ffmpeg(
    '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video,
  );
  const audio = join(dir, 'tone.wav');
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', audio);
  const image = join(dir, 'still.png');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:size=160x90', '-frames:v', '1', image);
  return { dir, video, audio, image, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Starts the editor with a fixed window size, so the layout is the desktop one. */
export async function launchPanels(options = {}) {
  const app = await launchEditor(options);
  await app.page.setViewport({ width: 1500, height: 950 });
  await installStepLog(app.page);
  return app;
}

/**
 * Records the label of every undo step the store takes from now on
 * (mutate steps that changed the project, gestures that ended in a step).
 */
export function installStepLog(page) {
  return page.evaluate(() => {
    const store = window.__velto.store;
    if (store.__stepLog) return;
    const log = [];
    const mutate = store.mutate;
    const gestureEnd = store.gestureEnd;
    store.mutate = (label, op) => {
      const before = JSON.stringify(store.state.project);
      const result = mutate(label, op);
      if (JSON.stringify(store.state.project) !== before) log.push(label);
      return result;
    };
    store.gestureEnd = (label, json) => {
      const recorded = gestureEnd(label, json);
      if (recorded) log.push(label);
      return recorded;
    };
    store.__stepLog = log;
  });
}

/** The labels recorded since the log was last cleared, and clears it. */
export function takeSteps(page) {
  return page.evaluate(() => window.__velto.store.__stepLog.splice(0));
}

/** Clicks the first element matching `selector` whose text contains `text`. */
export async function clickText(page, selector, text, options = {}) {
  const handle = await page.waitForFunction(
    (sel, t) => [...document.querySelectorAll(sel)].find((n) => n.textContent.includes(t) && n.offsetParent !== null),
    { timeout: 20000 },
    selector,
    text,
  );
  const el = handle.asElement();
  if (!el) throw new Error(`no ${selector} with "${text}"`);
  await el.click(options);
  return el;
}

/** Clicks the rail tab with that label. */
export function openTab(page, label) {
  return clickText(page, '#rail .rail-btn', label);
}

/** Imports files through the Media tab's "+ Import" button and the dialog. */
export async function importFiles(page, paths) {
  const before = await page.evaluate(() => window.__velto.store.state.project.media.length);
  await openTab(page, 'Media');
  await answerDialog(page, paths);
  await clickText(page, '#panelBody .panel-head .btn', 'Import');
  await page.waitForFunction((n) => window.__velto.store.state.project.media.length >= n, { timeout: 60000 }, before + paths.length);
  await page.waitForFunction(
    (n) => document.querySelectorAll('#panelBody .media-card').length >= n,
    { timeout: 20000 },
    before + paths.length,
  );
}

/** The texts of the toasts on screen. */
export function toasts(page) {
  return page.evaluate(() => [...document.querySelectorAll('#toastStack .toast')].map((t) => t.textContent));
}

/** Waits for a toast whose text contains `text`. */
export function waitToast(page, text) {
  return page.waitForFunction(
    (t) => [...document.querySelectorAll('#toastStack .toast')].some((n) => n.textContent.includes(t)),
    { timeout: 30000 },
    text,
  );
}

/** Opens every closed section of the inspector by clicking its summary. */
export async function openSection(page, root, title) {
  const summary = await page.waitForFunction(
    (r, t) => [...document.querySelectorAll(`${r} details.section > summary`)].find((s) => s.textContent.includes(t)),
    { timeout: 20000 },
    root,
    title,
  );
  const open = await summary.evaluate((s) => s.parentElement.open);
  if (!open) await summary.asElement().click();
  await page.waitForFunction((s) => s.parentElement.open, {}, summary);
}

/** The slider of the field labelled `label` under `root`, as an element handle. */
export async function slider(page, root, label) {
  const handle = await page.waitForFunction(
    (r, l) =>
      [...document.querySelectorAll(`${r} .field`)]
        .find((f) => f.querySelector('.field-label') && f.querySelector('.field-label').textContent === l)
        ?.querySelector('input[type=range]'),
    { timeout: 20000 },
    root,
    label,
  );
  return handle.asElement();
}

/** Where the thumb of a range input stands, in page pixels. */
export async function thumbPoint(input) {
  await input.evaluate((n) => n.scrollIntoView({ block: 'center' }));
  return input.evaluate((n) => {
    const r = n.getBoundingClientRect();
    const min = Number(n.min);
    const max = Number(n.max);
    const f = (Number(n.value) - min) / (max - min);
    const thumb = 13;
    return { x: r.left + thumb / 2 + f * (r.width - thumb), y: r.top + r.height / 2, width: r.width };
  });
}

/** Drags a slider's thumb by `dx` pixels (in steps), optionally back again. */
export async function dragSlider(page, input, dx, { back = false, steps = 6 } = {}) {
  const p = await thumbPoint(input);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + dx, p.y, { steps });
  if (back) await page.mouse.move(p.x, p.y, { steps });
  await page.mouse.up();
}

// Runs before the page's scripts, after the editor's seams: records every
// host command the page sends and lets a test answer chosen commands itself
// (window.__panelsFakes[name] = { error } | { value } | { hold: true }), so
// that failures and a hanging install can be produced, and export_reveal
// never starts a file manager.
function commandSeam() {
  const define = Object.defineProperty;
  const calls = [];
  const fakes = { export_reveal: { value: null } };
  const held = [];
  define(window, '__panelsCalls', { value: calls });
  define(window, '__panelsFakes', { value: fakes });
  define(window, '__panelsHeld', { value: held });
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === '__VELTO__' && desc && desc.value && !desc.value.__recorded) {
      const real = desc.value;
      const wrapped = {
        convertFileSrc: real.convertFileSrc,
        listen: real.listen,
        dialog: real.dialog,
        __recorded: true,
        invoke(name, args) {
          calls.push({ name, args });
          const fake = fakes[name];
          if (fake) {
            if (fake.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
            return fake.error !== undefined ? Promise.reject(fake.error) : Promise.resolve(fake.value);
          }
          return real.invoke(name, args);
        },
      };
      return define.call(Object, target, key, { ...desc, value: wrapped });
    }
    return define.call(Object, target, key, desc);
  };
}

/** Starts the editor with the command seam in place. */
export function launchWithCommands(options = {}) {
  return launchPanels({
    ...options,
    before: async (app) => {
      await app.page.evaluateOnNewDocument(commandSeam);
      if (options.before) await options.before(app);
    },
  });
}

/** The host commands the page has sent so far, by name. */
export function commandCalls(page, name) {
  return page.evaluate((n) => window.__panelsCalls.filter((c) => c.name === n).map((c) => c.args), name);
}

/** Speech made with espeak-ng, as a WAV file. */
export function speechWav(dir, words) {
  const file = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-s', '130', '-w', file, words]);
  return file;
}

/** A tone with a second of silence in the middle. */
export function gappedTone(dir) {
  const file = join(dir, 'gapped.wav');
  ffmpeg(
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=1',
    '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono:d=1.2',
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=1',
    '-filter_complex', '[0][1][2]concat=n=3:v=0:a=1', '-ac', '1', '-ar', '44100', file,
  );
  return file;
}

/**
 * Chooses an option of a select with the keyboard: a closed select steps
 * through its options with the arrow keys and reports each change.
 */
export async function chooseWithKeys(page, select, label) {
  await select.evaluate((s) => s.focus());
  const { from, to } = await select.evaluate((s, l) => ({ from: s.selectedIndex, to: [...s.options].findIndex((o) => o.textContent === l) }), label);
  if (to < 0) throw new Error(`no option ${label}`);
  const key = to > from ? 'ArrowDown' : 'ArrowUp';
  for (let i = 0; i < Math.abs(to - from); i += 1) await page.keyboard.press(key);
}

/** The select of the inline field labelled `label` under `root`. */
export async function inlineSelect(page, root, label) {
  const handle = await page.waitForFunction(
    (r, l) => [...document.querySelectorAll(`${r} .field-inline`)].find((f) => f.querySelector('.field-label')?.textContent === l)?.querySelector('select'),
    {},
    root,
    label,
  );
  return handle.asElement();
}
