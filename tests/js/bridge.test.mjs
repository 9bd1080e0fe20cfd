// The page's bridge to the desktop shell: the fallbacks without a shell and
// the settling of calls through a shell's script object.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

const SHELL = new URL('../../ui/js/shell.js', import.meta.url);
const PLATFORM = new URL('../../ui/js/platform.js', import.meta.url);

let fresh = 0;

// Imports shell.js and platform.js anew, so they read `window` again. The
// platform module is rewritten to import this very copy of shell.js.
async function loadBridge(win) {
  const had = 'window' in globalThis;
  const old = globalThis.window;
  if (win === undefined) delete globalThis.window;
  else globalThis.window = win;
  try {
    fresh += 1;
    const shellUrl = `${SHELL.href}?copy=${fresh}`;
    const shell = await import(shellUrl);
    const { readFile } = await import('node:fs/promises');
    // Other relative imports point at the real files (a data: URL has no base).
    const source = (await readFile(PLATFORM, 'utf8'))
      .replace("'./shell.js'", JSON.stringify(shellUrl))
      .replace(/from '\.\/([\w-]+\.js)'/g, (_, file) => `from ${JSON.stringify(new URL(file, PLATFORM).href)}`);
    const platform = await import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
    return { shell, platform };
  } finally {
    if (had) globalThis.window = old;
    else delete globalThis.window;
  }
}

// A stand-in for the shell's script object that records every call and
// answers from a table: a value resolves, a { reject } entry rejects.
function stubShell(answers = {}) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    handlers,
    invoke(name, args) {
      calls.push({ name, args });
      if (!(name in answers)) return Promise.reject(`Command ${name} not found`);
      const a = answers[name];
      return a && typeof a === 'object' && 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a);
    },
    convertFileSrc: (path) => 'velto://app/asset/' + encodeURIComponent(path),
    listen(event, handler) {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected the call to reject');
}

describe('without a shell', () => {
  test('shell calls fall back and never throw at the call site', async () => {
    const { shell } = await loadBridge(undefined);
    assert.equal(shell.hasShell, false);
    const pending = shell.invoke('transcribe_engine', {});
    assert.ok(pending instanceof Promise);
    const err = await rejection(pending);
    assert.ok(err instanceof Error);
    assert.match(err.message, /"transcribe_engine"/);
    assert.match(err.message, /unavailable in a browser/);
    assert.equal(shell.assetUrl('/home/u/clip one.webm'), '/home/u/clip one.webm');
    let called = false;
    const off = await shell.listen('drop', () => {
      called = true;
    });
    assert.equal(typeof off, 'function');
    off();
    assert.equal(called, false);
  });

  test('a window without the script object, or one lacking invoke, is no shell', async () => {
    for (const win of [{}, { __VELTO__: { convertFileSrc: () => 'x' } }]) {
      const { shell } = await loadBridge(win);
      assert.equal(shell.hasShell, false);
      assert.equal(shell.assetUrl('/a/b.mp4'), '/a/b.mp4');
    }
  });

  test('wrappers reject, except that a page without the shell has no autosave', async () => {
    const { platform } = await loadBridge(undefined);
    const err = await rejection(platform.command('transcribe_engine'));
    assert.match(err.message, /"transcribe_engine"/);
    assert.equal(await platform.readAutosave(), null);
    assert.deepEqual(await platform.checkFfmpeg(), {
      found: false,
      path: '',
      version: '',
      error: '"ffmpeg_check" is unavailable in a browser',
    });
    assert.equal(platform.fileUrl('/x/y.png'), '/x/y.png');
    for (const call of [
      () => platform.saveProject('a', '{}'),
      () => platform.loadProject('a'),
      () => platform.listProjects(),
      () => platform.deleteProject('a'),
      () => platform.autosave('{}'),
    ]) {
      assert.ok((await rejection(call())) instanceof Error);
    }
    assert.equal(await platform.openMediaDialog(), null);
  });
});

describe('with a shell', () => {
  test('wrappers send the command names and arguments unchanged', async () => {
    const stub = stubShell({
      project_save: '/data/projects/My Film.velto',
      project_load: '{"version":3}',
      project_list: [{ name: 'My Film', modified: 1700000000, bytes: 12 }],
      project_delete: null,
      autosave_write: null,
      autosave_read: '{"v":1}',
      ffmpeg_check: { found: true, path: '/usr/bin/ffmpeg', version: 'ffmpeg version 5.1' },
      media_path: null,
    });
    const { shell, platform } = await loadBridge({ __VELTO__: stub });
    assert.equal(shell.hasShell, true);
    assert.equal(await platform.saveProject(' My/Film ', '{"a":1}'), '/data/projects/My Film.velto');
    assert.equal(await platform.loadProject('My Film'), '{"version":3}');
    assert.deepEqual(await platform.listProjects(), [{ name: 'My Film', modified: 1700000000, bytes: 12 }]);
    assert.equal(await platform.deleteProject('My Film'), null);
    assert.equal(await platform.autosave('{"b":2}'), null);
    assert.equal(await platform.readAutosave(), '{"v":1}');
    assert.equal((await platform.checkFfmpeg()).path, '/usr/bin/ffmpeg');
    assert.equal(await platform.command('media_path'), null);
    assert.deepEqual(stub.calls, [
      { name: 'project_save', args: { name: ' My/Film ', json: '{"a":1}' } },
      { name: 'project_load', args: { name: 'My Film' } },
      { name: 'project_list', args: {} },
      { name: 'project_delete', args: { name: 'My Film' } },
      { name: 'autosave_write', args: { json: '{"b":2}' } },
      { name: 'autosave_read', args: {} },
      { name: 'ffmpeg_check', args: {} },
      { name: 'media_path', args: {} },
    ]);
    assert.equal(platform.fileUrl('/d/media/a b.webm'), 'velto://app/asset/%2Fd%2Fmedia%2Fa%20b.webm');
  });

  test('a host error reaches the caller as the plain text', async () => {
    const text = 'could not save project: Permission denied';
    const stub = stubShell({
      project_save: { reject: text },
      autosave_write: { reject: 'could not write autosave: x' },
    });
    const { shell, platform } = await loadBridge({ __VELTO__: stub });
    assert.equal(await rejection(platform.saveProject('a', '{}')), text);
    assert.equal(await rejection(platform.autosave('{}')), 'could not write autosave: x');
    assert.equal(await rejection(shell.invoke('nope')), 'Command nope not found');
  });

  test('a failing list, autosave read or ffmpeg check reports its failure', async () => {
    const stub = stubShell({
      project_list: { reject: 'could not list projects: x' },
      autosave_read: { reject: 'could not read autosave: x' },
      ffmpeg_check: { reject: 'boom' },
    });
    const { platform } = await loadBridge({ __VELTO__: stub });
    assert.equal(await rejection(platform.listProjects()), 'could not list projects: x');
    assert.equal(await rejection(platform.readAutosave()), 'could not read autosave: x');
    assert.deepEqual(await platform.checkFfmpeg(), { found: false, path: '', version: '', error: 'boom' });
  });

  test('a missing autosave and a missing ffmpeg are answers, not failures', async () => {
    const none = { found: false, path: '', version: '' };
    const stub = stubShell({ autosave_read: null, ffmpeg_check: none });
    const { platform } = await loadBridge({ __VELTO__: stub });
    assert.equal(await platform.readAutosave(), null);
    assert.deepEqual(await platform.checkFfmpeg(), none);
  });

  test('the media dialog goes through the shell and wraps a single answer', async () => {
    const answers = ['/a/one.mp4', null, ['/a/b.mp4', '/a/c.wav']];
    const opened = [];
    const stub = {
      ...stubShell(),
      dialog: { open: async (options) => (opened.push(options), answers.shift()) },
    };
    const { platform } = await loadBridge({ __VELTO__: stub });
    assert.deepEqual(await platform.openMediaDialog(), ['/a/one.mp4']);
    assert.deepEqual(await platform.openMediaDialog(), []);
    assert.deepEqual(await platform.openMediaDialog(), ['/a/b.mp4', '/a/c.wav']);
    assert.equal(opened[0].title, 'Add media to Velto Edit');
    assert.deepEqual(
      opened[0].filters.map((f) => f.name),
      ['Video', 'Audio', 'Images', 'All supported'],
    );
  });

  test('listen passes the shell event through and unsubscribes', async () => {
    const stub = stubShell();
    const { shell } = await loadBridge({ __VELTO__: stub });
    const seen = [];
    const off = await shell.listen('drop', (e) => seen.push(e));
    stub.handlers.get('drop')({ event: 'drop', payload: { paths: ['/a.webm'] } });
    assert.deepEqual(seen, [{ event: 'drop', payload: { paths: ['/a.webm'] } }]);
    off();
    assert.equal(stub.handlers.has('drop'), false);
  });

  test('a shell without event support or URL conversion falls back per operation', async () => {
    const { shell } = await loadBridge({ __VELTO__: { invoke: async () => 7 } });
    assert.equal(shell.hasShell, true);
    assert.equal(await shell.invoke('x'), 7);
    assert.equal(shell.assetUrl('/p/q.mp3'), '/p/q.mp3');
    const off = await shell.listen('drop', () => {});
    assert.equal(typeof off, 'function');
  });
});
