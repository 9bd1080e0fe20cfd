// Every command of the host answers through the real program's bridge: those
// with arguments name the first missing key (so the body never runs), those
// without answer for real.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, programBuilt } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// The first required key of each command that takes arguments.
const FIRST_KEY = {
  media_import: 'name',
  media_import_path: 'path',
  media_path: 'key',
  media_sweep: 'keep',
  project_load: 'name',
  project_save: 'name',
  project_delete: 'name',
  autosave_write: 'json',
  export_write: 'name',
  export_begin: 'name',
  export_chunk: 'id',
  export_finish: 'id',
  export_abort: 'id',
  export_remove: 'path',
  export_reveal: 'path',
  ffmpeg_transcode: 'source',
  temp_begin: 'name',
  temp_chunk: 'id',
  temp_finish: 'id',
  temp_abort: 'id',
  temp_discard: 'path',
  transcribe: 'wav',
};

describe('the command table through the real program', { skip }, () => {
  let app;

  before(async () => {
    app = await launchApp();
  });

  after(async () => {
    await app?.close();
  });

  // Calls a command through the page's bridge; a rejection comes back as its value.
  const invoke = (name, args) =>
    app.withModule(
      './js/shell.js',
      async (m, n, a) => {
        try {
          return { ok: true, value: await m.invoke(n, a) };
        } catch (e) {
          return { ok: false, type: typeof e, value: e };
        }
      },
      name,
      args,
    );

  test('commands with arguments name their first missing key', async () => {
    for (const [name, key] of Object.entries(FIRST_KEY)) {
      const answer = await invoke(name, {});
      assert.deepEqual(answer, { ok: false, type: 'string', value: `command ${name} missing required key ${key}` });
    }
  });

  test('commands without arguments answer', async () => {
    const list = await invoke('project_list', {});
    assert.deepEqual(list, { ok: true, value: [] });
    assert.deepEqual(await invoke('autosave_read', {}), { ok: true, value: null });

    const folder = await invoke('export_dir', { ignored: 1 });
    assert.ok(folder.ok && folder.value.endsWith('/Velto Edit'), JSON.stringify(folder));

    const ffmpeg = await invoke('ffmpeg_check', {});
    assert.ok(ffmpeg.ok, JSON.stringify(ffmpeg));
    assert.deepEqual(Object.keys(ffmpeg.value), ['found', 'path', 'version']);

    const engine = await invoke('transcribe_engine', {});
    assert.ok(engine.ok, JSON.stringify(engine));
    assert.deepEqual(Object.keys(engine.value), ['engine', 'detail']);

    const whisper = await invoke('whisper_dir', {});
    assert.ok(whisper.ok && whisper.value.endsWith('/Velto Edit/bin/whisper'), JSON.stringify(whisper));
  });

  test('whisper_install answers from its own thread', async () => {
    // With no whisper program installed it fails before any download.
    const answer = await invoke('whisper_install', {});
    assert.equal(answer.ok, false);
    assert.equal(answer.type, 'string');
    assert.match(answer.value, /^whisper-cli was not found/);
  });
});
