// Shared pieces of the finishing tests: start the editor and wait until it is
// usable, generate media, read toasts, and small DOM probes.
import { execFileSync } from 'node:child_process';
import { launchApp } from './harness.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts the program and waits until start-up has ended (splash gone). */
export async function launchEditor(options = {}) {
  const app = await launchApp(options);
  try {
    await app.page.waitForFunction(
      () => window.__velto && (!document.getElementById('splash') || document.getElementById('splash').classList.contains('is-gone')),
      { timeout: 30000 },
    );
    app.errors = [];
    app.page.on('pageerror', (e) => app.errors.push(e.message));
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

export function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

export function ffprobe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file]);
  return JSON.parse(out.toString());
}

/**
 * A media file's length in seconds: the header's duration, else the end of
 * its last packet (a recorder file may carry no duration).
 */
export function mediaDuration(file) {
  const head = Number(ffprobe(file).format.duration);
  if (Number.isFinite(head)) return head;
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time,duration_time', '-of', 'csv=p=0', file]).toString();
  let end = 0;
  for (const line of out.split('\n')) {
    const [pts, dur] = line.split(',').map(Number);
    if (Number.isFinite(pts)) end = Math.max(end, pts + (Number.isFinite(dur) ? dur : 0));
  }
  return end;
}

/** The RGB of one pixel of a media file's frame at `t` seconds. */
export function pixelAt(file, t, x, y, w, h) {
  const out = execFileSync('ffmpeg', [
    // seeking after the input decodes from the start: exact also in recorder
    // files without cues
    '-hide_banner', '-loglevel', 'error', '-i', file, '-ss', String(t), '-frames:v', '1',
    '-vf', `scale=${w}:${h}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-',
  ], { maxBuffer: w * h * 3 + 1024 });
  const i = (y * w + x) * 3;
  return [out[i], out[i + 1], out[i + 2]];
}

/** Texts of the toasts now on screen. */
export function toastTexts(page) {
  return page.$$eval('#toastStack .toast', (nodes) => nodes.map((n) => ({ text: n.textContent, kind: n.className })));
}

/** Waits for a toast whose text passes `match` (a string prefix or a RegExp). */
export async function waitToast(page, match, timeout = 30000) {
  const source = match instanceof RegExp ? match.source : null;
  const flags = match instanceof RegExp ? match.flags : '';
  const prefix = match instanceof RegExp ? null : match;
  const handle = await page.waitForFunction(
    (src, fl, pre) => {
      const nodes = [...document.querySelectorAll('#toastStack .toast')];
      const hit = nodes.find((n) => (src !== null ? new RegExp(src, fl).test(n.textContent) : n.textContent.startsWith(pre)));
      return hit ? { text: hit.textContent, kind: hit.className } : false;
    },
    { timeout },
    source,
    flags,
    prefix,
  );
  return handle.jsonValue();
}

/** The page rectangle of the first element matching `selector`. */
export function rectOf(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, cx: r.left + r.width / 2, cy: r.top + r.height / 2 };
  });
}

/** Presses a key with modifiers held: chord(page, ['Control'], 'k'). */
export async function chord(page, modifiers, key) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.keyboard.press(key);
  for (const m of modifiers.slice().reverse()) await page.keyboard.up(m);
}
