// Media intake in the running program: files generated here are imported
// through the host and described by the page (duration, size, filmstrip,
// waveform), including files that are not what their names say.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, programBuilt, callIn } from './harness.mjs';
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
    ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=640x360:r=25:d=4', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4',
      ...vp8, '-c:a', 'libvorbis', '-shortest', file('clip.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=360x640:r=25:d=2', ...vp8, file('portrait.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'color=c=lime:s=320x180:r=25:d=3', ...vp8, file('silent.webm'));
    // Written to a pipe, as a recorder writes: no duration in the header.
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
    assert.ok(d.peaks.slice(5, 200).every((p) => p > 0.2 && p < 0.3), `tone bars ${d.peaks.slice(0, 8)}`);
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
    assert.deepEqual(second, first);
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
      { kind: d.kind, duration: d.duration, width: d.width, height: d.height, frames: d.frames, peaks: d.peaks, error: d.error },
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
    const got = await platform(
      (m, entry) => m.describeMedia(entry),
      { path: '/nonexistent/huge.wav', name: 'huge.wav', kind: 'audio', bytes: 5 * 1024 ** 3 },
    );
    assert.equal(got.value.peaksError, 'this file is too large to decode its sound');
  });
});
