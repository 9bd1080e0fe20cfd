// The export dialog and the still in the running editor: formats, range
// texts, real short exports to WebM and MP4 checked with ffprobe and their
// pixels, a second export, cancel, a blocked export folder, a failing MP4
// conversion, the still, and user text shown only as text.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync, writeFileSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchEditor,
  launchWithCommands,
  answerDialog,
  waitToast,
  toastTexts,
  deliveredStatus,
  DELIVERED_TOAST,
  exportClaim,
  exportThroughDialog,
} from './harness.mjs';
import { ffmpeg, probe, pixelAt, mediaDuration, timecodeClip, frameCodes } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const isOpen = (page) => page.$eval('#exportModal', (m) => m.classList.contains('is-open'));
const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

// A 640 × 360 project holding one imported 3 s red clip, time-coded, with
// beeps at BEEPS: what the dialog says of a whole-sequence export of it is
// judged against the file.
const BEEPS = [0.5, 1.5, 2.5];
const JUDGE = { timecode: { fps: 30, offset: 0 }, beeps: BEEPS };

async function importRed(page, file) {
  await answerDialog(page, [file]);
  await page.click('#importBtn');
  await waitToast(page, 'Added red.webm');
  await page.evaluate(() => {
    const { store } = window.__velto;
    store.mutate('size', (p) => {
      p.width = 640;
      p.height = 360;
    });
    store.setGuides(true);
  });
}

// Opens the dialog; one left open (by a test that failed before closing
// it) stays open, where a click on the top bar would land on its backdrop.
async function openDialog(page) {
  if (await isOpen(page)) return;
  await page.click('#exportBtn');
  await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
}

// Exports from the dialog, opening it when it is closed (a second export
// runs from the dialog still open after the first); a file it shows is judged.
const runExport = (page, { format = 'webm', name, judge = JUDGE } = {}) =>
  exportThroughDialog(page, { format, name, judge });

// The pictures of a file of the red clip that stand over 3 frames behind
// the source frame of their time ({t, frames}), the lead-in's frames left
// out. A video element with a frame callback pending had its frame changed
// only when the compositor began a frame for it, which a video outside the
// document got up to a quarter second apart on a loaded GL path: the
// export's first second stood still in steps of up to 11 frames. A short
// stall may still hold a frame or two.
function heldPictures(file) {
  const codes = frameCodes(file).filter((f) => f.t >= 0.5 / 30 && f.code !== null);
  assert.ok(codes.length >= 60, `the time-coded frames of ${file}: ${codes.length}`);
  return codes.map((f) => ({ t: +f.t.toFixed(3), frames: Math.round(f.t * 30) - f.code })).filter((f) => f.frames > 3);
}

describe('export dialog', { skip }, () => {
  let app;
  let page;
  let dir;
  let red;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-export-'));
    red = timecodeClip(join(dir, 'red.webm'), { seconds: 3, beeps: BEEPS });
    app = await launchEditor();
    page = app.page;
    await importRed(page, red);
  });
  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('formats follow ffmpeg; range option and Selected line follow the in/out points', async () => {
    await openDialog(page);
    assert.deepEqual(await page.$$eval('#exportFormat option', (o) => o.map((x) => [x.value, x.textContent])), [
      ['webm', 'WebM · VP9'],
      ['mp4', 'MP4 · H.264'],
    ]);
    assert.equal(await text(page, 'exportResolution'), '640×360 @ 30 fps');
    assert.equal(await text(page, 'exportStatus'), 'Ready');
    assert.equal(await page.$eval('#exportName', (e) => e.value), 'Untitled Project');
    assert.equal(await text(page, 'exportRange'), 'Whole sequence · 0:03');
    const range = () => page.$eval('#exportRangeSelect option[value="range"]', (o) => [o.disabled, o.textContent]);
    assert.deepEqual(await range(), [true, 'In / Out · none set (press I and O)']);
    await page.click('#exportClose');
    assert.equal(await isOpen(page), false);

    // without ffmpeg only WebM is offered
    await page.evaluate(() => {
      window.__velto.store.setFfmpeg({ found: false, path: '', version: '' });
    });
    await openDialog(page);
    assert.deepEqual(await page.$$eval('#exportFormat option', (o) => o.map((x) => x.value)), ['webm']);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);

    // a 1:30 sequence with an active 0:12 range, set with I and O
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.setFfmpeg({ found: true, path: '/usr/bin/ffmpeg', version: 'x' });
      store.mutate('long', (p) => {
        p.tracks.find((t) => t.kind === 'video').clips[0].out = 90;
      });
      store.seek(10);
    });
    await page.keyboard.press('i');
    await page.evaluate(() => window.__velto.store.seek(22));
    await page.keyboard.press('o');
    await openDialog(page);
    assert.deepEqual(await range(), [false, 'In / Out · 00:00:10:00 → 00:00:22:00']);
    assert.equal(await text(page, 'exportRange'), '1:30 (whole sequence)');
    await page.select('#exportRangeSelect', 'range');
    assert.equal(await text(page, 'exportRange'), '0:12 (range)');
    await page.select('#exportRangeSelect', 'whole');
    assert.equal(await text(page, 'exportRange'), '1:30 (whole sequence)');
    await page.select('#exportRangeSelect', 'range');
    // a backdrop click closes; in and out 0.1 s apart make the range inactive
    await page.mouse.click(5, 5);
    assert.equal(await isOpen(page), false);
    await page.evaluate(() => window.__velto.store.seek(10.1));
    await page.keyboard.press('o');
    await openDialog(page);
    assert.deepEqual(await range(), [true, 'In / Out · none set (press I and O)']);
    assert.equal(await page.$eval('#exportRangeSelect', (s) => s.value), 'whole');
    assert.equal(await text(page, 'exportRange'), 'Whole sequence · 1:30');
    await page.click('#exportClose');
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.mutate('back', (p) => {
        p.tracks.find((t) => t.kind === 'video').clips[0].out = 3;
        p.range = { in: null, out: null };
      });
      store.seek(0);
    });
  });

  test('a WebM export, then an MP4: one result each, real files, the MP4 its own size', async () => {
    // playing when Start is pressed: playback stops first
    await page.evaluate(() => window.__velto.store.seek(1));
    await page.click('#playBtn');
    const webm = await runExport(page, { name: 'clip one' });
    assert.match(webm.status, deliveredStatus('WebM'));
    assert.equal(webm.paths.length, 1);
    assert.equal(webm.progress, '100%');
    assert.equal(webm.playhead, 0, 'the playhead goes back to the export start');
    assert.equal(webm.busy, false);
    assert.equal(await page.$eval('#playBtn', (b) => b.classList.contains('is-playing')), false);
    const file = webm.paths[0];
    assert.match(file, /clip one\.webm$/);
    const mb = (statSync(file).size / 1024 / 1024).toFixed(1);
    assert.equal(webm.notes[0], `${mb} MB · WEBM`);
    // The dialog and its toast say the same, and it is true of the file.
    const toast = await waitToast(page, DELIVERED_TOAST);
    assert.equal(toast.text === 'Export finished', webm.status === 'WebM ready', `${toast.text} / ${webm.status}`);
    const info = probe(file);
    const duration = mediaDuration(file);
    assert.ok(duration > 2.9 && duration < 3.1, `duration ${duration}`);
    assert.ok(info.streams.some((s) => s.codec_type === 'audio'));
    const [r, g, b] = pixelAt(file, 1.5, 320, 180, 640, 360);
    assert.ok(r > 180 && g < 70 && b < 70, `the middle is red: ${r},${g},${b}`);
    // no guides in the file: the title-safe line at 6 % is not drawn
    const edge = pixelAt(file, 1.5, Math.round(0.06 * 640), 180, 640, 360);
    assert.ok(edge[0] > 180 && edge[1] < 70, `no guide line: ${edge}`);
    // The clip plays frame by frame from its first frame on.
    const held = heldPictures(file);
    assert.ok(held.length <= 2, `pictures held: ${JSON.stringify(held)}; ${webm.status}`);

    const mp4 = await runExport(page, { format: 'mp4', name: 'clip one' });
    assert.match(mp4.status, deliveredStatus('MP4'));
    assert.equal(mp4.paths.length, 1, 'the result box holds only the new export');
    const mp4File = mp4.paths[0];
    assert.match(mp4File, /\.mp4$/);
    assert.ok(existsSync(mp4File));
    const mp4Mb = (statSync(mp4File).size / 1024 / 1024).toFixed(1);
    assert.equal(mp4.notes[0], `${mp4Mb} MB · MP4`);
    assert.equal(probe(mp4File).streams.find((s) => s.codec_type === 'video').codec_name, 'h264');
    assert.ok(existsSync(file), 'the first export is still there');

    // the same name again: its own file
    const again = await runExport(page, { name: 'clip one' });
    assert.notEqual(again.paths[0], file);
    assert.ok(existsSync(again.paths[0]) && existsSync(file));
    const heldAgain = heldPictures(again.paths[0]);
    assert.ok(heldAgain.length <= 2, `pictures held: ${JSON.stringify(heldAgain)}; ${again.status}`);
    await page.click('#exportClose');
  });

  test('a file that lacks many of its frames is kept and said so, with its figures', async () => {
    // A computer too slow to draw in real time: every frame takes 150 ms.
    // The time goes after the draw, where compositing it costs: the picture
    // is the one its videos show when the draw begins, as on a slow machine.
    await page.evaluate(() => {
      const { engine } = window.__velto;
      engine.slowDraw = engine.draw;
      engine.draw = (...args) => {
        const drawn = engine.slowDraw(...args);
        const until = performance.now() + 150;
        while (performance.now() < until);
        return drawn;
      };
    });
    let res;
    try {
      res = await runExport(page, { name: 'slow' });
    } finally {
      await page.evaluate(() => {
        const { engine } = window.__velto;
        engine.draw = engine.slowDraw;
      });
    }
    // The shortfall is said (a page this busy may fall behind its sound too).
    const claim = exportClaim(res.status);
    assert.ok(claim && claim.of === 90, res.status);
    assert.ok(claim.recorded > 0 && claim.recorded < 0.95 * 90, res.status);
    const t = await waitToast(page, res.status);
    assert.match(t.kind, /toast-error/);
    assert.equal((await toastTexts(page)).filter((x) => x.text === 'Export finished').length, 0);
    // The file is kept, with the frames it has.
    assert.equal(res.paths.length, 1);
    assert.ok(existsSync(res.paths[0]));
    assert.ok(mediaDuration(res.paths[0]) > 2.9);
    // The judge found N in the file, and each frame it holds beside its sound.
    assert.equal(res.figures.frames, claim.recorded);
    await page.click('#exportClose');
  });

  test('a still is saved as PNG of the frame without guides, but never while an export records', async () => {
    await page.evaluate(() => window.__velto.store.seek(1));
    await openDialog(page);
    await page.click('#exportStill');
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent.startsWith('Still saved · '));
    const path = (await text(page, 'exportStatus')).slice('Still saved · '.length);
    await waitToast(page, 'Still frame exported');
    assert.match(path, /Untitled Project still\.png$/);
    const [r, g] = pixelAt(path, 0, 320, 180, 640, 360);
    assert.ok(r > 180 && g < 70);
    const edge = pixelAt(path, 0, Math.round(0.06 * 640), 180, 640, 360);
    assert.ok(edge[0] > 180 && edge[1] < 70, `no guide line in the still: ${edge}`);

    // during an export the still button is off, and the palette's row refuses;
    // toasts of the earlier exports may still be up, so only newer ones count.
    // The sequence is made a minute long: a slow machine takes seconds to
    // type into the palette, and a 3-s export would end before the row runs.
    // The export is cancelled below.
    const setLength = (out) =>
      page.evaluate((o) => {
        window.__velto.store.mutate('length', (p) => {
          p.tracks.find((t) => t.kind === 'video').clips[0].out = o;
        });
      }, out);
    await setLength(60);
    await page.$$eval('#toastStack .toast', (nodes) => nodes.forEach((n) => n.classList.add('seen-before')));
    await page.click('#exportStart');
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent === 'Rendering…');
    assert.equal(await page.$eval('#exportStill', (b) => b.disabled), true);
    await page.keyboard.down('Control');
    await page.keyboard.press('k');
    await page.keyboard.up('Control');
    await page.keyboard.type('current frame');
    await page.keyboard.press('Enter');
    const refused = await waitToast(page, 'A still cannot be saved while an export records');
    assert.match(refused.kind, /toast-error/);
    // cancel: no file is announced, the playhead returns, Start comes back
    await page.click('#exportModal .modal-foot #exportCancel').catch(async () => {
      await openDialog(page);
      await page.click('#exportCancel');
    });
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent === 'Export cancelled');
    const after = await page.evaluate(() => ({
      start: document.getElementById('exportStart').disabled,
      busy: window.__velto.store.state.exportBusy,
      playhead: window.__velto.store.state.playhead,
      visible: document.getElementById('exportResult').classList.contains('is-visible'),
    }));
    assert.deepEqual(after, { start: false, busy: false, playhead: 0, visible: false });
    await waitToast(page, 'Export cancelled');
    const toasts = (await toastTexts(page)).filter((t) => !t.kind.includes('seen-before'));
    assert.equal(
      toasts.filter((t) => t.text === 'Export finished').length,
      0,
      'a cancelled export is not announced as finished',
    );
    const folder = join(app.home, 'Velto Edit');
    assert.deepEqual(
      readdirSync(folder).filter((n) => n.endsWith('.part')),
      [],
    );
    await page.click('#exportClose');
    await setLength(3);
  });

  test('user text reaches the page only as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await page.evaluate((name) => {
      const { store } = window.__velto;
      store.mutate('rename', (p) => {
        p.name = name;
      });
    }, evil);
    await openDialog(page);
    assert.equal(await page.$eval('#exportName', (e) => e.value), evil);
    await page.click('#exportStill');
    await page.waitForFunction(() =>
      /^Still (saved|export failed)/.test(document.getElementById('exportStatus').textContent),
    );
    // The still is saved, its name made safe for a file.
    const saved = await text(page, 'exportStatus');
    assert.equal(
      saved,
      `Still saved · ${join(app.home, 'Velto Edit', '-img src-x onerror--window.__pwned-1-- still.png')}`,
    );
    assert.ok(existsSync(saved.slice('Still saved · '.length)));
    await page.click('#exportClose');
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    await waitToast(page, 'Saved to');
    const pwned = await page.evaluate(() => ({
      pwned: window.__pwned === 1,
      images: document.querySelectorAll('#toastStack img, #exportModal img, .topbar img').length,
    }));
    assert.deepEqual(pwned, { pwned: false, images: 0 });
  });
});

describe('export failures', { skip }, () => {
  let app;
  let page;
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-export-fail-'));
    const red = join(dir, 'red.webm');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=30:d=1', '-c:v', 'libvpx', '-b:v', '200k', red);
    // an ffmpeg that answers the version probe and fails every conversion
    const bin = join(dir, 'bin');
    mkdirSync(bin);
    writeFileSync(
      join(bin, 'ffmpeg'),
      '#!/bin/sh\nif [ "$1" = "-version" ]; then echo "ffmpeg version 9.9-broken"; exit 0; fi\necho "no encoder here" >&2\nexit 1\n',
    );
    chmodSync(join(bin, 'ffmpeg'), 0o755);
    app = await launchEditor({ env: { PATH: `${bin}:${process.env.PATH}` } });
    page = app.page;
    await importRed(page, red);
  });
  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a failed MP4 conversion delivers the WebM and is not announced as finished', async () => {
    assert.match(await page.evaluate(() => window.__velto.store.state.ffmpeg.version), /broken/);
    // The clip here has no time code: the file's frames are counted.
    const res = await runExport(page, { format: 'mp4', name: 'conv', judge: {} });
    // Ready, or short of frames on a loaded machine: the judge holds the
    // file to what the message says.
    assert.match(res.status, deliveredStatus('WebM'));
    assert.match(res.paths[0], /conv\.webm$/);
    assert.ok(existsSync(res.paths[0]));
    assert.ok(res.notes[0].length > 0);
    const t = await waitToast(page, 'MP4 conversion failed');
    assert.match(t.kind, /toast-error/);
    assert.equal((await toastTexts(page)).filter((x) => x.text === 'Export finished').length, 0);
    await page.click('#exportClose');
  });

  test('a blocked export folder fails with the host text; the editor leaves the busy state', async () => {
    const folder = join(app.home, 'Velto Edit');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'in the way');
    const res = await runExport(page, { name: 'blocked', judge: {} });
    assert.match(res.status, /^Export failed: /);
    assert.equal(res.busy, false);
    assert.equal(res.visible, false);
    const t = await waitToast(page, 'Export failed: ');
    assert.match(t.kind, /toast-error/);
    rmSync(folder);
    // With the folder free again a still is saved: a PNG of the red frame.
    await page.click('#exportStill');
    await page.waitForFunction(() =>
      /^Still (saved|export failed)/.test(document.getElementById('exportStatus').textContent),
    );
    const saved = await text(page, 'exportStatus');
    assert.match(saved, /^Still saved · /);
    const still = saved.slice('Still saved · '.length);
    assert.equal(probe(still).streams[0].codec_name, 'png');
    const [r, g, b] = pixelAt(still, 0, 320, 180, 640, 360);
    assert.ok(r > 180 && g < 70 && b < 70, `the still is red: ${r},${g},${b}`);
    // Blocked again, a still fails the same way, in its own words.
    rmSync(folder, { recursive: true });
    writeFileSync(folder, 'in the way');
    await page.click('#exportStill');
    await page.waitForFunction(() =>
      document.getElementById('exportStatus').textContent.startsWith('Still export failed: '),
    );
    assert.match((await waitToast(page, 'Still export failed: ')).kind, /toast-error/);
    assert.equal(existsSync(still), false, 'nothing written in place of the blocked folder');
    rmSync(folder);
  });
});

describe('a failing ffmpeg check', { skip }, () => {
  test('is told in the export dialog, which offers WebM only; a missing ffmpeg is no failure', async () => {
    const app = await launchWithCommands({
      before: (a) =>
        a.page.evaluateOnNewDocument(() => {
          window.__panelsFakes.ffmpeg_check = { error: 'could not start ffmpeg: Permission denied' };
        }),
    });
    try {
      const { page } = app;
      await page.waitForFunction(() => window.__velto.store.state.ffmpeg.error !== undefined);
      await openDialog(page);
      assert.deepEqual(await page.$$eval('#exportFormat option', (o) => o.map((x) => x.value)), ['webm']);
      assert.equal(
        await text(page, 'exportStatus'),
        'Ready · no MP4: the ffmpeg check failed (could not start ffmpeg: Permission denied)',
      );
      await page.click('#exportClose');
      await page.evaluate(() => {
        window.__velto.store.setFfmpeg({ found: false, path: '', version: '' });
      });
      await openDialog(page);
      assert.equal(await text(page, 'exportStatus'), 'Ready');
    } finally {
      await app.close();
    }
  });
});
