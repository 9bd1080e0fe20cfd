// Test seams for the editor's end-to-end tests: answers for the open-file
// dialog and window file-drop events, installed before the page's scripts.
//
// A DevTools script that runs before the shell's own script catches the
// moment the shell installs window.__VELTO__ and wraps it: dialog.open
// answers from a queue the test fills, and listen() also registers the
// handler where the test can call it with emitDrop(). Everything else goes
// to the real shell.
import { execFileSync } from 'node:child_process';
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
 * instance to write an autosave into app.dataDir).
 */
export async function launchEditor(options = {}) {
  const app = await launchApp(options);
  try {
    await app.page.evaluateOnNewDocument(seamScript);
    if (options.before) await options.before(app);
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => typeof window.__VELTO__ === 'object' && window.__veltoSeams);
    await editorReady(app.page);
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
