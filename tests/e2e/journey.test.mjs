// The whole editor, as a user runs it with the real mouse and keyboard:
// import a video, a sound and an image; cut, move and trim; a title, an
// effect, a move keyframed with the monitor gizmo; captions from speech;
// silence, beat and scene markers; in and out points; WebM and MP4 exports
// and a still, checked with ffprobe and their pixels; save, quit, start
// again, and find the project and the autosave.
//
// The steps run in order on one program and build on each other.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchEditor,
  answerDialog,
  clipBox,
  drag,
  waitToast,
  rectOf,
  chord,
  deliveredStatus,
  exportThroughDialog,
  eventually,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg, sox, probe, pixelAt, mediaDuration, codeStrip } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Media: a 4 s video, red for 2 s then blue (a hard cut), time-coded, with
// clicks at CLICKS; a spoken sentence, a 2 s pause and another sentence; a
// green image. Two clicks fall in the first second (the beats found there);
// the others stand a second apart, so that a sound or a picture a quarter
// second off its place is never paired with the neighbouring click.
const CLICKS = [0.25, 0.6, 1.5, 2.5, 3.5];
function makeMedia(dir) {
  const video = join(dir, 'cut.webm');
  const clicks = CLICKS.map((t) => `gte(t\\,${t})*lt(t\\,${t + 0.03})`).join('+');
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=30:d=2',
    '-f', 'lavfi', '-i', 'color=c=blue:s=320x180:r=30:d=2',
    '-f', 'lavfi', '-i', `aevalsrc='0.9*sin(2*PI*1000*t)*(${clicks})':s=44100:d=4`,
    '-filter_complex', `[0:v][1:v]concat=n=2:v=1:a=0,${codeStrip(320, 180)}[v]`,
    '-map', '[v]', '-map', '2:a', '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '600k', '-g', '15',
    '-c:a', 'libvorbis', '-shortest', video,
  );
  const a = join(dir, 'a.wav');
  const b = join(dir, 'b.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', a, 'hello world this is a short test']);
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', b, 'good morning everyone and thank you']);
  const speech = join(dir, 'speech.wav');
  const a22 = join(dir, 'a22.wav');
  const b22 = join(dir, 'b22.wav');
  const gap = join(dir, 'gap.wav');
  sox(a, '-r', '22050', '-c', '1', a22);
  sox(b, '-r', '22050', '-c', '1', b22);
  sox('-n', '-r', '22050', '-c', '1', gap, 'trim', '0', '2');
  sox(a22, gap, b22, speech);
  const image = join(dir, 'green.png');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=lime:s=320x180', '-frames:v', '1', image);
  return { video, speech, image };
}

const project = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__velto.store.state.project)));
const clipsOf = (p, kind) => p.tracks.filter((t) => t.kind === kind).flatMap((t) => t.clips);

async function palette(page, query) {
  await chord(page, ['Control'], 'k');
  await page.waitForFunction(() => document.activeElement === document.getElementById('paletteInput'));
  await page.keyboard.type(query);
  await page.keyboard.press('Enter');
}

// Scrolls the timeline to the clip with the wheel, as a user would, and
// clicks it.
async function selectClip(page, id) {
  const scroll = await rectOf(page, '#tlScroll');
  for (let i = 0; i < 10; i += 1) {
    const box = await clipBox(page, id);
    assert.ok(box, `clip ${id} is on the timeline`);
    if (box.y > scroll.top + 30 && box.y < scroll.top + scroll.height - 8) break;
    await page.mouse.move(scroll.left + scroll.width / 2, scroll.top + scroll.height / 2);
    await page.mouse.wheel({ deltaY: box.y > scroll.top + scroll.height / 2 ? 60 : -60 });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => r(true))));
  }
  const box = await clipBox(page, id);
  await page.mouse.click(box.x, box.y);
  await page.waitForFunction((cid) => window.__velto.store.state.selection.clipId === cid, {}, id);
}

describe('journey: the whole editor', { skip }, () => {
  let dir;
  let home;
  let media;
  let app;
  let page;
  const ids = {};

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-journey-media-'));
    home = await mkdtemp(join(tmpdir(), 'velto-journey-home-'));
    media = makeMedia(dir);
    app = await launchEditor({ home });
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
    await rm(dir, { recursive: true, force: true });
    await rm(home, { recursive: true, force: true });
  });

  test('import a video, a sound and an image through the Import button', async () => {
    await answerDialog(page, [media.video, media.speech, media.image]);
    await page.click('#emptyImport');
    await waitToast(page, 'Added green.png', { timeout: 60000 * PATIENCE });
    const p = await project(page);
    assert.equal(p.media.length, 3);
    const video = clipsOf(p, 'video');
    assert.deepEqual(
      video.map((c) => c.name),
      ['cut.webm', 'green.png'],
    );
    assert.equal(clipsOf(p, 'audio')[0].name, 'speech.wav');
    ids.video = video[0].id;
    ids.image = video[1].id;
    ids.speech = clipsOf(p, 'audio')[0].id;
    assert.equal(await page.$eval('#emptyState', (e) => e.classList.contains('is-hidden')), true);
    // Offscreen there is no GPU: recording 1080p frames in software cannot
    // keep up, so this project is drawn at 640 × 360 (no control offers it).
    await page.evaluate(() => {
      window.__velto.store.mutate('size', (p) => {
        p.width = 640;
        p.height = 360;
      });
    });
  });

  test('cut with Ctrl+B, move the second part onto the overlay track, trim the image', async () => {
    // a click on the clip selects it (and seeks); the playhead then goes to
    // 1 s with the keyboard, and the clip is split there
    await selectClip(page, ids.video);
    await page.keyboard.press('Home');
    await chord(page, ['Shift'], 'ArrowRight');
    await chord(page, ['Control'], 'b');
    let p = await project(page);
    const parts = clipsOf(p, 'video').filter((c) => c.name === 'cut.webm');
    assert.equal(parts.length, 2);
    ids.head = parts[0].id;
    ids.tail = parts[1].id;
    assert.equal(parts[1].start, 1);

    // drag the tail straight up onto the overlay track
    const tail = await clipBox(page, ids.tail);
    const overlayRow = await page.$eval('#tlTracks .track', (row) => {
      const r = row.getBoundingClientRect();
      return r.top + r.height / 2;
    });
    await drag(page, tail.x, tail.y, tail.x, overlayRow, { steps: 10 });
    p = await project(page);
    const overlay = p.tracks.find((t) => t.kind === 'overlay');
    const moved = overlay.clips.find((c) => c.id === ids.tail);
    assert.ok(moved, 'the tail is on the overlay track');
    assert.ok(Math.abs(moved.start - 1) < 0.1, `start ${moved.start}`);

    // trim the image's right edge 2 s to the left
    const image = await clipBox(page, ids.image);
    const zoom = await page.evaluate(() => window.__velto.store.state.zoom);
    await selectClip(page, ids.image);
    await drag(page, image.right - 3, image.y, image.right - 3 - 2 * zoom, image.y, { steps: 10 });
    p = await project(page);
    const img = clipsOf(p, 'video').find((c) => c.id === ids.image);
    assert.ok(Math.abs(img.out - img.in - 3) < 0.15, `image now ${img.out - img.in} s`);
    // one undo takes the trim back, one redo puts it again
    await chord(page, ['Control'], 'z');
    assert.ok(Math.abs(clipsOf(await project(page), 'video').find((c) => c.id === ids.image).out - 5) < 0.01);
    await chord(page, ['Control', 'Shift'], 'z');
  });

  test('an effect on the image from the Effects tab', async () => {
    await selectClip(page, ids.image);
    await page.click('.rail-btn[data-tab="effects"]');
    const cards = await page.$$('.fx-card');
    const names = await page.$$eval('.fx-card .fx-name', (n) => n.map((x) => x.textContent));
    await cards[names.indexOf('Vignette')].click();
    const img = clipsOf(await project(page), 'video').find((c) => c.id === ids.image);
    assert.equal(img.effect.id, 'vignette');
  });

  test('a title, moved in two keyframes with the gizmo and auto-key', async () => {
    await page.evaluate(() => window.__velto.store.seek(1.5));
    await page.keyboard.press('t');
    await page.waitForFunction(() => window.__velto.store.selected()?.clip.kind === 'text');
    ids.title = await page.evaluate(() => window.__velto.store.selected().clip.id);
    await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
    // the inspector's Keyframes section holds the auto-key switch
    const summaries = await page.$$('#inspector details.section > summary');
    for (const summary of summaries) {
      if ((await summary.evaluate((n) => n.textContent)).startsWith('Keyframes')) await summary.click();
    }
    await page.waitForSelector('button.switch[aria-label="Auto-keyframe"]', { visible: true });
    await page.click('button.switch[aria-label="Auto-keyframe"]');
    assert.equal(await page.evaluate(() => window.__velto.store.state.autoKey), true);

    const frame = await rectOf(page, '.preview-frame');
    let box = await rectOf(page, '.gizmo-box');
    await drag(page, box.cx, box.cy, box.cx - frame.width * 0.2, box.cy - frame.height * 0.2, { steps: 8 });
    await chord(page, ['Shift'], 'ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-gizmo.is-active'));
    box = await rectOf(page, '.gizmo-box');
    await drag(page, box.cx, box.cy, box.cx + frame.width * 0.3, box.cy, { steps: 8 });
    const title = clipsOf(await project(page), 'text').find((c) => c.id === ids.title);
    assert.equal(title.keyframes.x.length, 2, JSON.stringify(title.keyframes));
    assert.equal(title.keyframes.y.length, 2);
    const [k0, k1] = title.keyframes.x;
    assert.ok(k0.v < -0.1 && k1.v > k0.v + 0.2, `keys ${k0.v} → ${k1.v}`);
    assert.equal(title.transform.x, 0, 'keyed: the plain value stays');
    await page.evaluate(() => {
      window.__velto.store.setAutoKey(false);
    });
  });

  test('captions from speech with PocketSphinx', async () => {
    await page.keyboard.press('Escape');
    await selectClip(page, ids.speech);
    await palette(page, 'auto subtitles');
    await waitToast(page, 'Listening to the timeline…');
    const done = await waitToast(page, / captions added · PocketSphinx$/, { timeout: 180000 * PATIENCE });
    assert.match(done.kind, /toast-success/);
    const p = await project(page);
    const captions = p.tracks.find(
      (t) => t.kind === 'text' && t.clips.some((c) => c.id !== ids.title && c.kind === 'text'),
    );
    assert.ok(captions && captions.clips.length >= 1, 'a captions track with clips');
    const words = captions.clips
      .map((c) => c.text.content)
      .join(' ')
      .toLowerCase();
    // some of the words spoken (which words PocketSphinx gets from
    // synthetic speech varies)
    assert.match(words, /\b(hello|world|short|test|good|morning|everyone|thank)\b/);
  });

  test('silence, beat and scene markers from the palette', async () => {
    const before = (await project(page)).markers.length;
    await selectClip(page, ids.speech);
    await palette(page, 'find silences');
    const silence = await waitToast(page, / silence markers$|^No long silences found$/, { timeout: 120000 * PATIENCE });
    assert.match(silence.text, /silence markers$/);
    await selectClip(page, ids.head);
    await palette(page, 'beat markers');
    const beats = await waitToast(page, / beat markers$|^No clear beats found$/, { timeout: 120000 * PATIENCE });
    assert.match(beats.text, /beat markers$/);
    await selectClip(page, ids.tail);
    await palette(page, 'scene changes');
    const scenes = await waitToast(page, / scene markers$|^No scene changes found$/, { timeout: 180000 * PATIENCE });
    assert.match(scenes.text, /scene markers$/);
    const p = await project(page);
    assert.ok(p.markers.length >= before + 3, `${p.markers.length} markers`);
    // the hard cut at 2 s of the source sits at 2 s on the timeline (the tail starts at 1 s, in 1 s)
    assert.ok(
      p.markers.some((m) => Math.abs(m.time - 2) < 0.25),
      JSON.stringify(p.markers.map((m) => m.time)),
    );
    assert.ok((await page.$$eval('.tl-marker', (n) => n.length)) >= 3);
  });

  test('in and out points, then WebM and MP4 exports of the range and a still', async () => {
    await page.keyboard.press('Escape');
    await page.keyboard.press('Home');
    await chord(page, ['Shift'], 'ArrowRight');
    await page.keyboard.press('i');
    await chord(page, ['Shift'], 'ArrowRight');
    await chord(page, ['Shift'], 'ArrowRight');
    await page.keyboard.press('o');
    assert.deepEqual((await project(page)).range, { in: 1, out: 3 });

    // The range shows the tail on the overlay track (source from 1 s), whose
    // clicks at 1.5 and 2.5 s of the source come at 0.5 and 1.5 s of the
    // file: what the dialog says is true of the file.
    const judge = { timecode: { fps: 30, offset: 1 }, beeps: [0.5, 1.5] };
    // The dialog closes also when the file fails its judge, so that the
    // tests after this one start with the editor, not with an open dialog.
    const exportRange = async (format) => {
      try {
        return await exportThroughDialog(page, { format, range: 'range', judge });
      } finally {
        await page.click('#exportClose');
      }
    };
    const webm = await exportRange('webm');
    assert.match(webm.status, deliveredStatus('WebM'));
    // The file is the range's 2 s, with no lead-in while the recorder starts.
    const d = mediaDuration(webm.path);
    assert.ok(d > 1.9 && d < 2.1, `range export lasts ${d} s`);
    const info = probe(webm.path);
    assert.ok(info.streams.some((s) => s.codec_type === 'audio'));
    // it opens on the red part of the tail (timeline 1 s) and ends on its blue part (3 s)
    const [r1, g1, b1] = pixelAt(webm.path, 0.2, 30, 300, 640, 360);
    assert.ok(r1 > 150 && g1 < 90 && b1 < 90, `red at the start: ${r1},${g1},${b1}`);
    const [r2, g2, b2] = pixelAt(webm.path, d - 0.3, 30, 300, 640, 360);
    assert.ok(b2 > 150 && r2 < 90 && g2 < 90, `blue at the end: ${r2},${g2},${b2}`);

    const mp4 = await exportRange('mp4');
    assert.match(mp4.status, deliveredStatus('MP4'));
    const v = probe(mp4.path).streams.find((s) => s.codec_type === 'video');
    assert.equal(v.codec_name, 'h264');
    const dm = mediaDuration(mp4.path);
    assert.ok(dm > 1.9 && dm < 2.1, `mp4 lasts ${dm} s`);

    // the still at 5 s: the green image under its vignette
    await page.evaluate(() => window.__velto.store.seek(5));
    // as a user would, wait until the monitor shows the image
    await page
      .waitForFunction(
        () => {
          const c = document.getElementById('canvas');
          const [r, g, b] = c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data;
          return g > 150 && r < 120 && b < 120;
        },
        { timeout: 30000 * PATIENCE },
      )
      .catch(async (e) => {
        const pools = await page.evaluate(() =>
          JSON.stringify({
            pools: [...(window.__velto.engine.pools?.values?.() || [])].map((x) => [
              x.url && x.url.slice(-14),
              x.el && x.el.tagName,
              x.el && x.el.naturalWidth,
            ]),
            image: window.__velto.store.state.project.tracks
              .flatMap((t) => t.clips)
              .filter((c) => c.name === 'green.png'),
            err: String(window.__velto.engine.lastError),
            tracks: window.__velto.store.state.project.tracks.map((t) => [
              t.kind,
              t.name,
              t.hidden,
              t.clips
                .filter((c) => c.start <= 5 && c.start + (c.out - c.in) > 5)
                .map((c) => [c.kind, c.name, c.text && c.text.background, c.transform && c.transform.opacity]),
            ]),
          }),
        );
        throw new Error(`the monitor never showed the image: ${e.message} ${pools}`);
      });
    // and the screen shows what the canvas holds (what the user sees is the
    // composited page, not the canvas)
    const monitor = await rectOf(page, '#canvas');
    const shot = join(dir, 'monitor.png');
    await page.screenshot({
      path: shot,
      clip: { x: monitor.left, y: monitor.top, width: monitor.width, height: monitor.height },
    });
    const seen = pixelAt(shot, 0, 32, 18, 64, 36);
    assert.ok(seen[1] > 150 && seen[0] < 120 && seen[2] < 120, `the monitor on screen: ${seen}`);
    await palette(page, 'current frame');
    await waitToast(page, 'Still frame exported');
    const still = await page.$eval('#exportStatus', (e) => e.textContent.replace('Still saved · ', ''));
    const [r, g, b] = pixelAt(still, 0, 320, 180, 640, 360);
    assert.ok(g > 150 && r < 120 && b < 120, `green in the middle: ${r},${g},${b}`);
    const corner = pixelAt(still, 0, 2, 2, 640, 360);
    assert.ok(corner[1] < g, 'the vignette darkens the corner');
  });

  test('save, quit, start again: the session is restored and the project is listed', async () => {
    await page.click('#projectName', { clickCount: 3 });
    await page.keyboard.type('Journey');
    await page.keyboard.press('Escape');
    await chord(page, ['Control'], 's');
    await waitToast(page, 'Saved to Journey.velto');
    assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'All changes saved');
    const saved = join(app.dataDir, 'projects', 'Journey.velto');
    assert.ok(existsSync(saved));
    const savedClips = JSON.parse(readFileSync(saved, 'utf8')).tracks.reduce((n, t) => n + t.clips.length, 0);
    // the autosave timer writes within 20 s
    const autosave = join(app.dataDir, 'autosave.velto');
    const written = () => existsSync(autosave) && JSON.parse(readFileSync(autosave, 'utf8')).name === 'Journey';
    assert.ok(
      await eventually(written, (ok) => ok, { timeout: 45000 * PATIENCE, every: 500 }),
      'the autosave holds the renamed project',
    );

    await app.close();
    app = await launchEditor({ home });
    page = app.page;
    await waitToast(page, 'Restored your last session', { shown: true });
    const p = await project(page);
    assert.equal(p.name, 'Journey');
    assert.equal(
      p.tracks.reduce((n, t) => n + t.clips.length, 0),
      savedClips,
    );
    assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'Unsaved changes');

    await page.click('.rail-btn[data-tab="projects"]');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.project-row .project-name')].some((n) => n.textContent === 'Journey'),
    );
    await page.click('#newBtn');
    await waitToast(page, 'New project');
    assert.equal(
      (await project(page)).tracks.reduce((n, t) => n + t.clips.length, 0),
      0,
    );
    const open = await page.$$('.project-row .btn');
    await open[0].click();
    await waitToast(page, 'Opened Journey');
    assert.equal(
      (await project(page)).tracks.reduce((n, t) => n + t.clips.length, 0),
      savedClips,
    );
  });
});
