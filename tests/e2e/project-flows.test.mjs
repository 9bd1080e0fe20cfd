// Project and media flows in the real program: import by the Import button
// and by drop, refusals, playback to the end and in a loop, save, list,
// open, delete and new, and the edit commands from the keyboard.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  programBuilt,
  launchEditor,
  launchPanels,
  answerDialog,
  chord,
  openTab,
  dropFiles,
  waitToast,
  clipsNow,
  clipBox,
  waitForDescribedTimeline,
  assertNear,
  PATIENCE,
} from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Media for these flows, made in `dir`: a 4 s video with sound, a 3 s tone,
// a text file and a file named like a video that holds no video.
function flowMedia(dir) {
  const clip = `${dir}/clip.webm`;
  // prettier-ignore
  ffmpeg(
    '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=30:duration=4',
    '-f', 'lavfi', '-i', 'sine=frequency=330:duration=4',
    '-c:v', 'libvpx', '-b:v', '300k', '-g', '10', '-c:a', 'libvorbis', '-shortest', clip,
  );
  const tone = `${dir}/tone.wav`;
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-af', 'volume=0.8', tone);
  const notes = `${dir}/notes.txt`;
  writeFileSync(notes, 'not media\n');
  const broken = `${dir}/broken.mp4`;
  writeFileSync(broken, Buffer.alloc(4096, 7));
  return { clip, tone, notes, broken };
}

describe('project and media flows', { skip }, () => {
  let app;
  let page;
  let dir;
  let media;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-editor-'));
    media = flowMedia(dir);
    app = await launchEditor();
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const store = (fn, ...args) => page.evaluate(fn, ...args);
  const steps = () =>
    store(() => {
      // How many steps the undo history holds, counted by walking it.
      const s = window.__velto.store;
      let n = 0;
      while (s.canUndo()) {
        s.undo();
        n += 1;
      }
      for (let i = 0; i < n; i += 1) s.redo();
      return n;
    });
  const clearToasts = () => store(() => document.getElementById('toastStack').replaceChildren());

  test('Import puts each file on the timeline with its filmstrip and waveform', async () => {
    await answerDialog(page, [media.clip, media.tone]);
    await page.click('#importBtn');
    assert.match((await waitToast(page, 'Added clip.webm')).kind, /toast-success/);
    await waitToast(page, 'Added tone.wav');
    const clips = await clipsNow(page);
    assert.deepEqual(
      clips.map((c) => [c.track, c.kind, c.start, c.name]),
      [
        ['video:Video 1', 'video', 0, 'clip.webm'],
        ['audio:Audio 1', 'audio', 0, 'tone.wav'],
      ],
    );
    assertNear(clips[0].end, 4, 0.1, 'video length');
    assertNear(clips[1].end, 3, 0.05, 'tone length');
    // The filmstrip shows a frame; both waveforms are drawn on their canvases.
    await page.waitForFunction(() => {
      const strip = document.querySelector('.clip-video .clip-strip');
      const inked = (canvas) => {
        if (!canvas) return false;
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
        return false;
      };
      return (
        strip &&
        strip.style.backgroundImage.startsWith('url("data:image/jpeg') &&
        inked(document.querySelector('.clip-video .clip-wave.is-under')) &&
        inked(document.querySelector('.clip-audio .clip-wave'))
      );
    });
    const view = await store(() => ({
      media: window.__velto.store.state.project.media.map((m) => m.name),
      empty: document.getElementById('emptyState').classList.contains('is-hidden'),
      selected: window.__velto.store.selectedIds().length,
    }));
    assert.deepEqual(view, { media: ['clip.webm', 'tone.wav'], empty: true, selected: 1 });
    // Paused, the monitor shows the video's picture once it has loaded (the
    // clock draws again until the media are ready).
    await store(() => window.__velto.store.seek(1));
    await page.waitForFunction(() => {
      const c = document.getElementById('canvas');
      const ctx = c.getContext('2d');
      const [r, g, b] = ctx.getImageData(c.width / 2, Math.round(c.height * 0.2), 1, 1).data;
      return r + g + b > 120;
    });
    await page.screenshot({ path: join(dir, '..', 'velto-editor-import.png') });

    // The same file again: a second clip, no second media record, one step.
    const before = await steps();
    await answerDialog(page, [media.tone]);
    await page.click('#importBtn');
    await page.waitForFunction(
      () => window.__velto.store.state.project.tracks.find((t) => t.kind === 'audio').clips.length === 2,
    );
    assert.equal(await store(() => window.__velto.store.state.project.media.length), 2);
    assert.equal(await steps(), before + 1);
    const audio = (await clipsNow(page)).filter((c) => c.kind === 'audio');
    assertNear(audio[1].start, 3, 0.01, 'appended after the first');
  });

  test('files that are not media are refused with an error toast, by name and by content', async () => {
    await clearToasts();
    const count = (await clipsNow(page)).length;
    await dropFiles(page, [media.notes, media.broken]);
    assert.match((await waitToast(page, 'Could not add notes.txt: ')).kind, /toast-error/);
    assert.match(
      (await waitToast(page, 'Could not add broken.mp4: this file could not be decoded')).kind,
      /toast-error/,
    );
    assert.equal((await clipsNow(page)).length, count);
    assert.equal(await store(() => document.getElementById('dropOverlay').classList.contains('is-visible')), false);
  });

  test('playback stops at the end, restarts from 0 there, and loops the in/out range', async () => {
    await store(() => window.__velto.store.seek(3.2));
    await page.click('#playBtn');
    assert.equal(await store(() => document.getElementById('playBtn').getAttribute('aria-label')), 'Pause');
    await page.waitForFunction(() => !window.__velto.store.state.playing, { timeout: 30000 * PATIENCE });
    const end = await store(() => [
      window.__velto.store.state.playhead,
      (() => {
        let e = 1;
        for (const t of window.__velto.store.state.project.tracks)
          for (const c of t.clips) e = Math.max(e, c.start + (c.out - c.in) / c.speed);
        return e;
      })(),
    ]);
    assertNear(end[0], end[1], 1e-9, 'stopped at the sequence end');
    // Where playback starts is read when it starts: on a slow machine the
    // playhead has moved on by the time a later read reaches the page.
    await store(() => {
      const s = window.__velto.store;
      window.__playStarts = [];
      s.subscribe((state, reason) => {
        if (reason === 'transport' && state.playing) window.__playStarts.push(state.playhead);
      });
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__playStarts.length > 0);
    assertNear(await store(() => window.__playStarts[0]), 0, 0.25, 'Play at the end starts from 0');
    await page.keyboard.press('Space');

    // Range 1..2 s with loop on: the playhead stays inside it while playing.
    await store(() => window.__velto.store.seek(1));
    await page.keyboard.press('i');
    await store(() => window.__velto.store.seek(2));
    await page.keyboard.press('o');
    await store(() => {
      window.__velto.store.setLoop(true);
      window.__velto.store.seek(1.5);
    });
    await page.keyboard.press('Space');
    const seen = await store(
      () =>
        new Promise((resolve) => {
          const s = window.__velto.store;
          let min = Infinity;
          let max = -Infinity;
          let wraps = 0;
          let last = s.state.playhead;
          const t0 = performance.now();
          const look = () => {
            const p = s.state.playhead;
            if (p < last) wraps += 1;
            last = p;
            min = Math.min(min, p);
            max = Math.max(max, p);
            // A slow machine draws fewer frames and each step is capped, so
            // the playhead may need longer than 2.6 s to come round.
            const waited = performance.now() - t0;
            if (waited < 2600 || (wraps < 1 && waited < 20000)) requestAnimationFrame(look);
            else resolve({ min, max, wraps, playing: s.state.playing });
          };
          requestAnimationFrame(look);
        }),
    );
    await page.keyboard.press('Space');
    await store(() => {
      window.__velto.store.setLoop(false);
    });
    assert.ok(seen.wraps >= 1, `looped ${JSON.stringify(seen)}`);
    assert.ok(seen.min >= 1 && seen.max <= 2 + 1e-9, `stayed in the range ${JSON.stringify(seen)}`);
    assert.equal(seen.playing, true);
    await page.keyboard.down('Shift');
    await page.keyboard.press('i');
    await page.keyboard.up('Shift');
    assert.deepEqual(await store(() => window.__velto.store.state.project.range), { in: null, out: null });
  });

  test('edit commands from the keyboard: split, duplicate, ripple delete, delete, markers', async () => {
    const video = (await clipsNow(page)).find((c) => c.kind === 'video');
    const box = await clipBox(page, video.id);
    await page.mouse.click(box.left + 2 * 72, box.y);
    await page.keyboard.down('Control');
    await page.keyboard.press('b');
    await page.keyboard.up('Control');
    let vids = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    assert.equal(vids.length, 2);
    assertNear(vids[0].end, 2, 0.03, 'split at the playhead');

    // Select both halves and the first audio clip, duplicate: every original stays.
    await page.mouse.click((await clipBox(page, vids[0].id)).x, box.y);
    await page.keyboard.down('Shift');
    await page.mouse.click((await clipBox(page, vids[1].id)).x, box.y);
    await page.keyboard.up('Shift');
    const ids = (await clipsNow(page)).map((c) => c.id);
    await page.keyboard.down('Control');
    await page.keyboard.press('d');
    await page.keyboard.up('Control');
    const after = await clipsNow(page);
    for (const id of ids)
      assert.ok(
        after.some((c) => c.id === id),
        `original ${id} kept`,
      );
    vids = after.filter((c) => c.track === 'video:Video 1');
    assert.equal(vids.length, 4);
    assertNear(vids[2].start, vids[1].end, 0.02, 'copies follow the block');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    assert.deepEqual(
      (await clipsNow(page)).map((c) => c.id),
      ids,
      'one undo takes every copy away',
    );

    // Ripple: the primary clip goes and the later one closes the gap.
    vids = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    await page.mouse.click((await clipBox(page, vids[0].id)).x, box.y);
    await page.keyboard.down('Shift');
    await page.keyboard.press('Delete');
    await page.keyboard.up('Shift');
    let now = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    assert.deepEqual(
      now.map((c) => [c.id, c.start]),
      [[vids[1].id, 0]],
    );
    await page.mouse.click((await clipBox(page, now[0].id)).x, box.y);
    await page.keyboard.press('Delete');
    now = (await clipsNow(page)).filter((c) => c.track === 'video:Video 1');
    assert.equal(now.length, 0);
    assert.equal(await store(() => window.__velto.store.state.selection.clipId), null);

    await store(() => window.__velto.store.seek(1.25));
    await page.keyboard.press('m');
    await waitToast(page, 'Marker added');
    assert.deepEqual(
      await store(() => window.__velto.store.state.project.markers.map((m) => [m.time, m.label, m.color])),
      [[1.25, 'Marker', '#2ad6c4']],
    );
    assert.equal(await store(() => document.querySelectorAll('.tl-marker-flag').length), 1);
  });

  test('save, list, new, open (media shown again) and delete', async () => {
    await store(() => {
      const s = window.__velto.store;
      s.live((p) => {
        p.name = 'Flow test';
      });
    });
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    assert.match((await waitToast(page, 'Saved to Flow test')).kind, /toast-success/);
    assert.equal(await store(() => document.getElementById('saveState').textContent), 'All changes saved');
    const list = await store(() => window.__velto.app.listProjects());
    assert.deepEqual(
      list.map((e) => e.name),
      ['Flow test'],
    );
    const before = await clipsNow(page);

    await page.click('#newBtn');
    await waitToast(page, 'New project');
    assert.equal((await clipsNow(page)).length, 0);
    assert.equal(await store(() => window.__velto.store.state.media.size), 0);

    await store(() => window.__velto.app.loadProject('Flow test'));
    await waitToast(page, 'Opened Flow test');
    assert.deepEqual(
      (await clipsNow(page)).map((c) => c.id),
      before.map((c) => c.id),
    );
    assert.equal(await store(() => document.getElementById('saveState').textContent), 'Unsaved changes');
    assert.ok((await waitForDescribedTimeline(page)) >= 2);

    await store(() => window.__velto.app.loadProject('No such project'));
    assert.match((await waitToast(page, 'Could not open No such project: ')).kind, /toast-error/);

    await store(() => window.__velto.app.deleteProject('Flow test'));
    await waitToast(page, 'Moved "Flow test" to the trash');
    assert.deepEqual(await store(() => window.__velto.app.listProjects()), []);
  });

  test('after an open, filmstrips appear as media are described, without another edit', async () => {
    await answerDialog(page, [media.clip]);
    await page.click('#importBtn');
    await waitToast(page, 'Added clip.webm');
    await store(() =>
      window.__velto.store.live((p) => {
        p.name = 'Strip test';
      }),
    );
    await store(() => window.__velto.app.toast('x') || null);
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    await waitToast(page, 'Saved to Strip test');
    await page.click('#newBtn');
    const steps0 = await steps();
    await store(() => {
      window.__velto.app.loadProject('Strip test');
    });
    // The clip was made from a file with sound: at least its waveform shows
    // once described, and nothing else had to happen for it.
    assert.ok((await waitForDescribedTimeline(page)) >= 2);
    assert.equal(await steps(), steps0, 'no edit was needed');
  });

  test('copy in one project, paste in another: the medium comes along', async () => {
    const video = (await clipsNow(page)).find((c) => c.kind === 'video');
    const box = await clipBox(page, video.id);
    await page.mouse.click(box.x, box.y);
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await waitToast(page, 'Clip copied');
    await page.click('#newBtn');
    await store(() => window.__velto.store.seek(0));
    await page.keyboard.down('Control');
    await page.keyboard.press('v');
    await page.keyboard.up('Control');
    const state = await store(() => ({
      media: window.__velto.store.state.project.media.map((m) => m.key),
      clips: window.__velto.store.state.project.tracks.flatMap((t) => t.clips.map((c) => c.mediaKey)),
    }));
    assert.deepEqual(state.media, [video.mediaKey]);
    assert.deepEqual(state.clips, [video.mediaKey]);
    assert.equal(await waitForDescribedTimeline(page), 1, 'the pasted clip shows its medium');
  });

  test('Escape behind the export dialog closes it and clears the selection; the editor takes no other key there', async () => {
    await store(() =>
      window.__velto.store.setProject({ name: 'Keys', tracks: [{ kind: 'text', name: 'Text 1', clips: [] }] }),
    );
    await page.click('#emptyText');
    const selected = () =>
      store(() => ({
        clip: window.__velto.store.state.selection.clipId,
        track: window.__velto.store.state.selection.trackId,
        open: document.getElementById('exportModal').classList.contains('is-open'),
      }));
    const title = (await selected()).clip;
    assert.ok(title, 'the new title is selected');
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    // the name field has the focus after a click in it: Escape only leaves the field
    await page.click('#exportName');
    await page.keyboard.press('Escape');
    assert.deepEqual(await selected(), { clip: title, track: (await selected()).track, open: true });
    // behind the dialog Delete does nothing; Escape closes it and clears the selection
    await page.keyboard.press('Delete');
    assert.equal((await clipsNow(page)).length, 1);
    await page.keyboard.press('Escape');
    assert.deepEqual(await selected(), { clip: null, track: null, open: false });
  });

  test('a title and an import into a project that lacks the track kind', async () => {
    await store(() =>
      window.__velto.store.setProject({ name: 'Bare', tracks: [{ kind: 'overlay', name: 'Overlay 1', clips: [] }] }),
    );
    await page.click('#emptyText');
    await answerDialog(page, [media.tone]);
    await page.click('#importBtn');
    await waitToast(page, 'Added tone.wav');
    const clips = await clipsNow(page);
    assert.deepEqual(
      clips.map((c) => [c.track, c.kind, c.name]),
      [
        ['text:Text 1', 'text', 'Your headline'],
        ['audio:Audio 1', 'audio', 'tone.wav'],
      ],
    );
  });
});

// What a saved project file holds: its name and how many clips.
function savedProject(app, file) {
  const project = JSON.parse(readFileSync(join(app.dataDir, 'projects', file), 'utf8'));
  return { name: project.name, clips: project.tracks.reduce((n, t) => n + t.clips.length, 0) };
}

describe('saves keep each project in its own file, and Delete keeps a way back', { skip }, () => {
  let app;
  let page;
  let dir;
  let clip;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-files-'));
    ({ clip } = flowMedia(dir));
    app = await launchPanels();
    page = app.page;
  });
  after(async () => {
    if (app) await app.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const clearToasts = () => page.evaluate(() => document.getElementById('toastStack').replaceChildren());
  // For a screenshot: the toasts have slid fully in.
  const toastsSettled = () =>
    page.waitForFunction(() =>
      [...document.querySelectorAll('#toastStack .toast')].every((t) => getComputedStyle(t).opacity === '1'),
    );
  // Types a new name into the top bar's field as a user does, and leaves it.
  const rename = async (name) => {
    await page.click('#projectName', { clickCount: 3 });
    await chord(page, ['Control'], 'a');
    await page.keyboard.type(name);
    await page.keyboard.press('Escape');
  };
  const save = async (expected) => {
    await clearToasts();
    await chord(page, ['Control'], 's');
    return waitToast(page, expected);
  };

  test('a renamed project saves over its own file; another untitled project is refused', async () => {
    await rename('Trip: day 1');
    await save('Saved to Trip- day 1.velto');
    // The same project under a name that makes the same file.
    await rename('Trip, day 1');
    assert.match((await save(/^(Saved to|Save failed)/)).text, /^Saved to Trip- day 1\.velto$/);
    assert.deepEqual(savedProject(app, 'Trip- day 1.velto'), { name: 'Trip, day 1', clips: 0 });

    await page.click('#newBtn');
    await waitToast(page, 'New project');
    await answerDialog(page, [clip]);
    await page.click('#importBtn');
    await waitToast(page, 'Added clip.webm');
    await save('Saved to Untitled Project.velto');
    assert.deepEqual(savedProject(app, 'Untitled Project.velto'), { name: 'Untitled Project', clips: 1 });

    // Another project under the default name: refused, and the file keeps the first.
    await page.click('#newBtn');
    await waitToast(page, 'New project');
    const refused = await save(/^(Saved to|Save failed)/);
    assert.equal(
      refused.text,
      'Save failed: could not save project: Untitled Project.velto holds another project, "Untitled Project"; ' +
        'give this one another name to keep both',
    );
    assert.match(refused.kind, /toast-error/);
    assert.deepEqual(savedProject(app, 'Untitled Project.velto'), { name: 'Untitled Project', clips: 1 });
    assert.equal(await page.$eval('#saveState', (e) => e.textContent), 'Unsaved changes');
  });

  test("Delete on a project's row moves its file to the trash, where it can be put back", async () => {
    const trash = join(app.dataHome, 'Trash');
    const file = join(app.dataDir, 'projects', 'Old cut.velto');
    await page.click('#newBtn');
    await waitToast(page, 'New project');
    await rename('Old cut');
    await save('Saved to Old cut.velto');
    const text = readFileSync(file, 'utf8');
    await openTab(page, 'Projects');
    const rowButton = (name) =>
      page.waitForFunction(
        (n) =>
          [...document.querySelectorAll('#panelBody .project-row')]
            .find((r) => r.querySelector('.project-name').textContent === n)
            ?.querySelector('.btn-danger'),
        {},
        name,
      );
    await clearToasts();
    await (await rowButton('Old cut')).asElement().click();
    const told = await waitToast(page, /^(Moved|Deleted|Delete failed)/);
    assert.equal(told.text, 'Moved "Old cut" to the trash');
    await toastsSettled();
    await page.screenshot({ path: join(dir, '..', 'velto-trash-toast.png') });
    assert.equal(existsSync(file), false);
    assert.equal(readFileSync(join(trash, 'files', 'Old cut.velto'), 'utf8'), text);
    const info = readFileSync(join(trash, 'info', 'Old cut.velto.trashinfo'), 'utf8');
    const path = `${app.dataDir}/projects/Old cut.velto`.split('/').map(encodeURIComponent).join('/');
    assert.ok(info.startsWith(`[Trash Info]\nPath=${path}\nDeletionDate=`), info);
    assert.match(info, /\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n?$/);
    await page.waitForFunction(
      () => ![...document.querySelectorAll('#panelBody .project-name')].some((n) => n.textContent === 'Old cut'),
    );

    // Where the trash cannot take it, the file stays and the toast says why.
    await save('Saved to Old cut.velto');
    await rm(trash, { recursive: true, force: true });
    writeFileSync(trash, 'a file where the trash goes');
    await openTab(page, 'Media');
    await openTab(page, 'Projects');
    await clearToasts();
    await (await rowButton('Old cut')).asElement().click();
    const failed = await waitToast(page, /^(Moved|Deleted|Delete failed)/);
    assert.match(failed.kind, /toast-error/);
    assert.match(failed.text, /^Delete failed: could not move the project to the trash: .*Not a directory$/);
    await toastsSettled();
    await page.screenshot({ path: join(dir, '..', 'velto-trash-refused.png') });
    assert.equal(readFileSync(file, 'utf8'), text);
  });
});
