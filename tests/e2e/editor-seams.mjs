// Test seams for the editor's end-to-end tests: answers for the open-file
// dialog and window file-drop events, installed before the page's scripts.
//
// A DevTools script that runs before the shell's own script catches the
// moment the shell installs window.__VELTO__ and wraps it: dialog.open
// answers from a queue the test fills, and listen() also registers the
// handler where the test can call it with emitDrop(). Everything else goes
// to the real shell.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { launchApp } from './harness.mjs';

function seamScript() {
  const define = Object.defineProperty;
  const seams = { dialogAnswers: [], handlers: new Map(), dialogCalls: 0 };
  Object.defineProperty(window, '__veltoSeams', { value: seams, enumerable: false });
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === '__VELTO__' && desc && desc.value && !desc.value.__wrapped) {
      const real = desc.value;
      const wrapped = Object.freeze({
        __wrapped: true,
        invoke: real.invoke,
        convertFileSrc: real.convertFileSrc,
        listen(event, handler) {
          if (!seams.handlers.has(event)) seams.handlers.set(event, []);
          seams.handlers.get(event).push(handler);
          return real.listen(event, handler);
        },
        dialog: Object.freeze({
          open(options) {
            seams.dialogCalls += 1;
            seams.lastDialogOptions = options;
            if (seams.dialogAnswers.length === 0) return Promise.resolve([]);
            const answer = seams.dialogAnswers.shift();
            return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
          },
        }),
      });
      return define.call(Object, target, key, { ...desc, value: wrapped });
    }
    return define.call(Object, target, key, desc);
  };
  seams.emit = (event, payload) => {
    for (const h of seams.handlers.get(event) || []) h({ event, payload });
  };
}

/** True once the editor has started: splash gone, clock running. */
export function editorReady(page) {
  return page.waitForFunction(() => window.__velto && window.__velto.timeline && !document.getElementById('splash'), {
    timeout: 60000,
  });
}

/**
 * Starts the program with the seams in place and waits for the editor.
 * options are launchApp's; options.before(app) runs before the reload (for
 * instance to write an autosave into app.dataDir); options.waitReady false
 * answers without waiting for the editor to start.
 */
export async function launchEditor(options = {}) {
  const app = await launchApp(options);
  try {
    await app.page.evaluateOnNewDocument(seamScript);
    if (options.before) await options.before(app);
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object' && window.__veltoSeams);
    if (options.waitReady !== false) await editorReady(app.page);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

/** Queues the paths that the next open-file dialog answers. */
export function answerDialog(page, paths) {
  return page.evaluate((p) => window.__veltoSeams.dialogAnswers.push(p), paths);
}

/** Sends the shell's drag-enter and drop events for these paths. */
export async function dropFiles(page, paths) {
  await page.evaluate((p) => {
    window.__veltoSeams.emit('drag-enter', { paths: p });
    window.__veltoSeams.emit('drop', { paths: p });
  }, paths);
}

export function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

/**
 * Media for the editor tests, made in `dir`: a 4 s video with sound, a 3 s
 * tone, a text file and a file named like a video that holds no video.
 */
export function makeMedia(dir) {
  const clip = `${dir}/clip.webm`;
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

/** Waits for a toast whose text starts with `text`; answers its classes. */
export async function waitForToast(page, text) {
  const handle = await page.waitForFunction(
    (t) => {
      const node = [...document.querySelectorAll('#toastStack .toast')].find((n) => n.textContent.startsWith(t));
      return node ? node.className : null;
    },
    { timeout: 60000 },
    text,
  );
  return handle.jsonValue();
}

/** The centre and edges of a clip's node, in viewport pixels. */
export async function clipBox(page, clipId) {
  return page.evaluate((id) => {
    const node = document.querySelector(`.clip[data-clip-id="${id}"]`);
    if (!node) return null;
    const r = node.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, clipId);
}

/** The clips of the project: [{ id, track, kind, start, end, name }]. */
export async function clipsNow(page) {
  return page.evaluate(() => {
    const out = [];
    for (const track of window.__velto.store.state.project.tracks) {
      for (const c of track.clips) {
        out.push({ id: c.id, track: track.kind + ':' + track.name, kind: c.kind, start: c.start, end: c.start + (c.out - c.in) / (c.kind === 'text' ? 1 : c.speed), name: c.name, mediaKey: c.mediaKey });
      }
    }
    return out;
  });
}

/** The time on the axis at viewport x, and the x of a time. */
export async function axis(page) {
  return page.evaluate(() => ({
    left: document.getElementById('tlContent').getBoundingClientRect().left + 132,
    zoom: window.__velto.store.state.zoom,
  }));
}

/** Drags with the real mouse from (x1, y1) to (x2, y2) in steps. */
export async function drag(page, x1, y1, x2, y2, steps = 8) {
  await page.mouse.move(x1, y1);
  await page.mouse.down();
  await page.mouse.move(x2, y2, { steps });
  await page.mouse.up();
}

/**
 * Puts a project in place from a plain description: tracks of
 * { kind, name, locked?, clips: [{ id, start, len, kind? }] }. Answers nothing;
 * the timeline renders from the store's notice.
 */
export async function setupProject(page, tracks, extra = {}) {
  await page.evaluate(
    (spec, more) => {
      const project = {
        name: 'Gestures',
        ...more,
        tracks: spec.map((t, i) => ({
          id: `t${i}`,
          kind: t.kind,
          name: t.name ?? `${t.kind} ${i}`,
          locked: Boolean(t.locked),
          clips: (t.clips || []).map((c) => ({
            id: c.id,
            kind: c.kind ?? (t.kind === 'audio' ? 'audio' : t.kind === 'text' ? 'text' : 'video'),
            name: c.id,
            start: c.start,
            in: 0,
            out: c.len,
          })),
        })),
      };
      const { store } = window.__velto;
      store.setProject(project);
      store.select(null, null);
      store.seek(0);
      store.state.zoom = 72;
      store.state.tool = 'select';
      store.state.snap = true;
      window.__velto.timeline.render();
      document.getElementById('tlScroll').scrollLeft = 0;
    },
    tracks,
    extra,
  );
}

/**
 * Waits until every media record of the project is described and each clip
 * node shows what its descriptor holds: a filmstrip when it has frames, a
 * waveform when it has peaks (or is audio). Answers the count of clips that
 * show a picture or a waveform. Under load a filmstrip may come out empty
 * (the intake gives up on slow seeks), so callers look for either.
 */
export async function waitForDescribedTimeline(page, timeout = 60000) {
  const handle = await page.waitForFunction(
    () => {
      const { store } = window.__velto;
      const records = store.state.project.media;
      if (!records.every((r) => store.state.media.has(r.key))) return false;
      let shown = 0;
      for (const node of document.querySelectorAll('.clip')) {
        const found = store.findClip(node.dataset.clipId);
        if (!found || !found.clip.mediaKey) continue;
        const d = store.state.media.get(found.clip.mediaKey);
        if (!d) return false;
        const strip = Boolean(node.querySelector('.clip-strip'));
        const wave = Boolean(node.querySelector('.clip-wave'));
        const wantStrip = found.clip.kind === 'video' && d.frames.length > 0;
        const wantWave = found.clip.kind === 'audio' || d.peaks.length > 0;
        if (strip !== wantStrip || wave !== wantWave) return false;
        if (strip || (wave && d.peaks.length > 0)) shown += 1;
      }
      return shown > 0 ? shown : false;
    },
    { timeout },
  );
  return handle.jsonValue();
}
