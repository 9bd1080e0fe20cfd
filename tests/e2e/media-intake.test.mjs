// Media intake in the running program: files generated here are imported
// through the host and described by the page (duration, size, filmstrip,
// waveform), including files that are not what their names say; then, in
// the editor, what an import refuses leaves nothing in the library, a video
// whose picture does not decode is never a silent black clip, and a long
// soundtrack says why it has no waveform.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile, unlink, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt, callIn, editorForSuite, answerDialog, waitToast } from './harness.mjs';
import { ffmpeg, sox } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('media intake', { skip }, () => {
  let app;
  let dir;
  const file = (name) => join(dir, name);
  const platform = (fn, ...args) => callIn(app, './js/platform.js', fn, ...args);
  // Imports a file and describes it, as the editor does after a drop.
  const intake = async (name) => {
    const got = await platform(async (m, path) => m.describeMedia(await m.importPath(path)), file(name));
    assert.ok(!got.rejected, got.message);
    return got.value;
  };

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-intake-'));
    const vp8 = ['-c:v', 'libvpx', '-b:v', '300k', '-g', '10'];
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=640x360:r=25:d=4', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4',
      ...vp8, '-c:a', 'libvorbis', '-shortest', file('clip.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=360x640:r=25:d=2', ...vp8, file('portrait.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'color=c=lime:s=320x180:r=25:d=3', ...vp8, file('silent.webm'));
    // Written to a pipe, as a recorder writes: no duration in the header.
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', 'color=c=yellow:s=320x180:r=25:d=6', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=6',
      ...vp8, '-c:a', 'libopus', '-shortest', '-f', 'webm', file('endless.webm'));
    sox('-n', '-r', '48000', '-c', '2', file('Song.WAV'), 'synth', '3', 'sine', '440', 'vol', '0.5');
    sox('-n', '-r', '22050', '-c', '1', file('gone.wav'), 'synth', '1', 'sine', '660');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=white:s=300x200', '-frames:v', '1', file('still.png'));
    await writeFile(file('notes.mp4'), 'these are not the pictures you are looking for\n'.repeat(50));
    app = await launchApp();
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a video with sound: duration, size, eight 160×90 frames and real peaks', async () => {
    const d = await intake('clip.webm');
    assert.equal(d.kind, 'video');
    assert.equal(d.name, 'clip.webm');
    assert.ok(Math.abs(d.duration - 4) < 0.1, `duration ${d.duration}`);
    assert.deepEqual([d.width, d.height], [640, 360]);
    assert.equal(d.error, null);
    assert.equal(d.frames.length, 8);
    assert.equal(d.peaks.length, 220);
    // ffmpeg's steady tone at 1/8 scale: mean |sin| × 0.125 × 3.2 ≈ 0.25.
    assert.ok(
      d.peaks.slice(5, 200).every((p) => p > 0.2 && p < 0.3),
      `tone bars ${d.peaks.slice(0, 8)}`,
    );
    const size = await app.page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return { w: img.width, h: img.height, px: Array.from(ctx.getImageData(80, 45, 1, 1).data.slice(0, 3)) };
    }, d.frames[3]);
    assert.equal(size.w, 160);
    assert.equal(size.h, 90);
    assert.ok(size.px[0] > 180 && size.px[1] < 80 && size.px[2] < 80, `frame colour ${size.px}`);
  });

  test('a portrait video gets square frames and its own size', async () => {
    const d = await intake('portrait.webm');
    assert.deepEqual([d.width, d.height], [360, 640]);
    const dims = await app.page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.width, img.height];
    }, d.frames[0]);
    assert.deepEqual(dims, [160, 160]);
  });

  test('a video without sound gets no invented waveform, the same on every description', async () => {
    const first = await intake('silent.webm');
    const second = await intake('silent.webm');
    assert.deepEqual(first.peaks, []);
    assert.equal(first.peaksError, 'this file has no decodable audio track');
    assert.equal(first.error, null);
    assert.ok(Math.abs(first.duration - 3) < 0.1);
    // the second import finds the file in the library and adds nothing
    assert.deepEqual([first.added, second.added], [true, false]);
    assert.deepEqual({ ...second, added: true }, first);
  });

  test('a recording without a duration in its header gets its real length', async () => {
    const d = await intake('endless.webm');
    assert.ok(Math.abs(d.duration - 6) < 0.2, `duration ${d.duration}`);
    assert.equal(d.frames.length, 8);
  });

  test('audio: upper-case extension, no picture, peaks from the sound', async () => {
    const d = await intake('Song.WAV');
    assert.equal(d.kind, 'audio');
    assert.ok(Math.abs(d.duration - 3) < 0.05);
    assert.deepEqual([d.width, d.height, d.frames], [0, 0, []]);
    assert.equal(d.peaks.length, 220);
    assert.ok(d.peaks.every((p) => p > 0.8));
  });

  test('an image: five seconds, its natural size, no frames, no peaks', async () => {
    const d = await intake('still.png');
    assert.deepEqual(
      {
        kind: d.kind,
        duration: d.duration,
        width: d.width,
        height: d.height,
        frames: d.frames,
        peaks: d.peaks,
        error: d.error,
      },
      { kind: 'image', duration: 5, width: 300, height: 200, frames: [], peaks: [], error: null },
    );
  });

  test('a file that is not media still describes, with the decoder error', async () => {
    const d = await intake('notes.mp4');
    assert.equal(d.kind, 'video');
    assert.equal(d.error, 'this file could not be decoded');
    assert.deepEqual([d.duration, d.width, d.height, d.frames, d.peaks], [0, 0, 0, [], []]);
    assert.equal(d.peaksError, 'this file has no decodable audio track');
  });

  test('a library file that has gone: clear texts, never an event object', async () => {
    // A file of its own: the web view may still cache one it has loaded.
    const imported = await platform((m, path) => m.importPath(path), file('gone.wav'));
    await unlink(imported.value.path);
    const d = await platform((m, entry) => m.describeMedia(entry), imported.value);
    assert.equal(d.value.error, 'this file could not be decoded');
    assert.equal(d.value.peaksError, 'could not read the media file');
    const extracted = await callIn(app, './js/audio.js', (m, media) => m.extractWav(media), imported.value);
    assert.deepEqual(extracted, { rejected: true, type: 'Error', message: 'could not read the media file' });
  });

  test('import failures reject with the host text', async () => {
    const got = await platform((m, path) => m.importPath(path), file('nothing-here.mp4'));
    assert.equal(got.rejected, true);
    assert.equal(got.type, 'string');
    assert.equal(got.message, `no such file: ${file('nothing-here.mp4')}`);
  });

  test('a file too large to decode is refused before it is read', async () => {
    const got = await platform((m, entry) => m.describeMedia(entry), {
      path: '/nonexistent/huge.wav',
      name: 'huge.wav',
      kind: 'audio',
      bytes: 5 * 1024 ** 3,
    });
    assert.equal(got.value.peaksError, 'this file is too large to decode its sound');
  });
});

describe('intake in the editor: refusals, pictures that do not decode, long sound', { skip }, () => {
  let app;
  let page;
  let dir;
  const file = (name) => join(dir, name);
  const library = async () => (await readdir(join(app.dataDir, 'media'))).filter((n) => !n.startsWith('.')).sort();
  const projectMedia = () =>
    page.evaluate(() =>
      window.__velto.store.state.project.media.map((m) => ({ name: m.name, kind: m.kind, key: m.key })),
    );
  const clearToasts = () => page.evaluate(() => document.getElementById('toastStack').replaceChildren());
  // Imports through the Import button and its dialog, as a user does, and
  // waits for the toast that ends it.
  const importAndWait = async (name, toast) => {
    await clearToasts();
    await answerDialog(page, [file(name)]);
    await page.click('#importBtn');
    return waitToast(page, toast);
  };

  editorForSuite(async (a) => {
    app = a;
    page = a.page;
  });
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-intake-ui-'));
    const sine = (seconds, rate = 48000) => [
      '-f',
      'lavfi',
      '-i',
      `sine=frequency=440:sample_rate=${rate}:duration=${seconds}`,
    ];
    const picture = ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2'];
    ffmpeg(...picture, ...sine(2), '-c:v', 'libvpx', '-c:a', 'libvorbis', '-shortest', file('good.webm'));
    // MPEG-4 Part 2 in AVI: a container and codec the web view does not read
    ffmpeg(...picture, ...sine(2), '-c:v', 'mpeg4', '-c:a', 'pcm_s16le', '-shortest', file('part2.avi'));
    // HEVC, as phones record, with and without sound
    // prettier-ignore
    ffmpeg(...picture, ...sine(2), '-c:v', 'libx265', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file('phone.mp4'));
    // prettier-ignore
    ffmpeg(...picture, '-c:v', 'libx265', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p', file('mute-hevc.mp4'));
    // two hours of sound
    ffmpeg(...sine(7200, 8000), '-ac', '1', '-c:a', 'aac', '-b:a', '16k', file('long.m4a'));
  });
  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a refused file leaves nothing in the library; a refusal says what plays', async () => {
    await importAndWait('good.webm', 'Added good.webm');
    const kept = await library();
    assert.equal(kept.length, 1);
    for (const name of ['part2.avi', 'mute-hevc.mp4']) {
      const toast = await importAndWait(name, `Could not add ${name}`);
      assert.deepEqual(await library(), kept, `${name} left a file in the library`);
      assert.match(
        toast.text,
        /\(Velto Edit plays video in H\.264, VP8, VP9 or AV1, sound in AAC, MP3, Opus, Vorbis, FLAC or WAV, and PNG, JPEG, WebP, GIF, BMP or AVIF images\)$/,
        toast.text,
      );
      assert.match(toast.kind, /toast-error/);
    }
    assert.deepEqual(
      (await projectMedia()).map((m) => m.name),
      ['good.webm'],
    );
  });

  test('a refused file the library held before the import stays', async () => {
    // in the library through an earlier import that the project still refers to
    const earlier = await page.evaluate(async (path) => {
      const got = await window.__VELTO__.invoke('media_import_path', { path });
      window.__velto.store.mutate('keep', (p) => {
        p.media.push({
          key: got.key,
          name: 'part2.avi',
          kind: 'video',
          ext: 'avi',
          path: got.path,
          duration: 2,
          width: 320,
          height: 240,
          bytes: got.bytes,
        });
      });
      return got;
    }, file('part2.avi'));
    await importAndWait('part2.avi', 'Could not add part2.avi');
    assert.ok((await library()).includes(`${earlier.key}.avi`));
    await page.evaluate(() => window.__velto.store.undo());
  });

  test('a video whose picture does not decode (HEVC) comes in as its sound, with a warning', async () => {
    const warning = await importAndWait('phone.mp4', 'phone.mp4: ');
    assert.equal(
      warning.text,
      'phone.mp4: no picture could be decoded from it, so only its sound is kept (Velto Edit plays video in H.264, VP8, VP9 or AV1)',
    );
    assert.match(warning.kind, /toast-warning/);
    const record = (await projectMedia()).find((m) => m.name === 'phone.mp4');
    assert.equal(record.kind, 'audio');
    const placed = await page.evaluate((key) => {
      const track = window.__velto.store.state.project.tracks.find((t) => t.clips.some((c) => c.mediaKey === key));
      return { track: track.kind, peaks: window.__velto.store.state.media.get(key).peaks.length };
    }, record.key);
    assert.deepEqual(placed, { track: 'audio', peaks: 220 });
  });

  test('two hours of sound: added, and a warning says why there is no waveform', async () => {
    const warning = await importAndWait('long.m4a', 'long.m4a: ');
    assert.equal(
      warning.text,
      'long.m4a: no waveform: its sound lasts over 90 minutes, longer than the editor decodes at once',
    );
    const record = (await projectMedia()).find((m) => m.name === 'long.m4a');
    assert.equal(record.kind, 'audio');
    const duration = await page.evaluate((key) => window.__velto.store.state.media.get(key).duration, record.key);
    assert.ok(Math.abs(duration - 7200) < 1, `duration ${duration}`);
  });
});
