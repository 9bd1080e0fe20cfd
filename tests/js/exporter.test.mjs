// The renderer's pure parts: upload slicing and status, recorder type and
// MP4 name choice, and the duration written into a recorder's WebM header
// (checked with ffprobe on files ffmpeg writes as a live stream).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  CHUNK,
  RECORDER_TYPES,
  uploadSlices,
  writingStatus,
  pickRecorderType,
  mp4Target,
  frameTime,
  frameSlot,
  withDuration,
  createBlockScanner,
} from '../../ui/js/exporter.js';

describe('upload slices', () => {
  test('ranges of at most 2 MiB and their status texts', () => {
    const size = 5 * 1024 * 1024;
    const slices = uploadSlices(size);
    assert.deepEqual(slices, [[0, CHUNK], [CHUNK, 2 * CHUNK], [2 * CHUNK, size]]);
    let sent = 0;
    assert.deepEqual(slices.map(([a, b]) => writingStatus((sent += b - a), size)), ['Writing 40%', 'Writing 80%', 'Writing 100%']);
    assert.deepEqual(uploadSlices(0), []);
    assert.deepEqual(uploadSlices(CHUNK), [[0, CHUNK]]);
    assert.deepEqual(uploadSlices(CHUNK + 1), [[0, CHUNK], [CHUNK, CHUNK + 1]]);
    assert.equal(writingStatus(0, 0), 'Writing 100%');
  });
});

test('recorder types are tried in order', () => {
  assert.equal(pickRecorderType(() => true), RECORDER_TYPES[0]);
  assert.equal(pickRecorderType((t) => !t.includes('vp9')), 'video/webm;codecs=vp8,opus');
  assert.equal(pickRecorderType((t) => t === 'video/webm'), 'video/webm');
  assert.equal(pickRecorderType(() => false), null);
});

test('MP4 names and frame times', () => {
  for (const [webm, mp4] of [
    ['/v/My Film.webm', '/v/My Film.mp4'],
    ['/v/clip.WEBM', '/v/clip.mp4'],
    ['/v/a.webm.webm', '/v/a.webm.mp4'],
    ['/v/odd', '/v/odd.mp4'],
  ]) {
    assert.equal(mp4Target(webm), mp4, webm);
  }
  assert.equal(frameTime(2, 0.5, 3), 2.5);
  assert.equal(frameTime(2, 9, 3), 5);
  assert.equal(frameTime(0, -1, 3), 0);
  // One slot per frame interval, boundaries in their own slot.
  for (const [elapsed, fps, slot] of [[0, 30, 0], [-0.1, 30, 0], [1 / 30, 30, 1], [0.0333, 30, 0], [2 / 30, 30, 2], [0.999, 30, 29], [1, 30, 30], [0.5, 25, 12]]) {
    assert.equal(frameSlot(elapsed, fps), slot, `${elapsed} s at ${fps}`);
  }
});

describe('WebM duration', () => {
  let dir;
  const ffprobeDuration = (file) =>
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString().trim();

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-webm-'));
    // Written to a pipe, ffmpeg cannot go back to fill in the duration, as a
    // recorder does not: one file with a seek head, one without.
    const live = (name, extra) => {
      const out = execFileSync('ffmpeg', [
        '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x36:r=10:d=3',
        '-c:v', 'libvpx', ...extra, '-f', 'webm', 'pipe:1',
      ]);
      return writeFile(join(dir, name), out);
    };
    await live('plain.webm', []);
    await live('nocues.webm', ['-live', '1']);
    // Picture and sound, as a recorder interleaves them: 3 s, 10 frames a second.
    const av = execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x36:r=10:d=3',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:v', 'libvpx', '-c:a', 'libopus',
      '-live', '1', '-f', 'webm', 'pipe:1',
    ]);
    await writeFile(join(dir, 'av.webm'), av);
  });

  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a live WebM gets the duration in its header; ffprobe reads it and the frames stay', async () => {
    for (const name of ['plain.webm', 'nocues.webm']) {
      const file = join(dir, name);
      assert.equal(ffprobeDuration(file), 'N/A', name);
      const patched = withDuration(new Uint8Array(await readFile(file)), 3);
      assert.ok(patched, name);
      const out = join(dir, `patched-${name}`);
      await writeFile(out, patched);
      assert.equal(Number(ffprobeDuration(out)), 3, name);
      const frames = execFileSync('ffprobe', [
        '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', out,
      ]).toString().trim();
      assert.equal(frames, '30', name);
      // Patching again replaces the duration instead of adding a second one.
      const again = join(dir, `again-${name}`);
      await writeFile(again, withDuration(patched, 2.5));
      assert.equal(Number(ffprobeDuration(again)), 2.5);
      assert.equal(withDuration(patched, 2.5).length, patched.length);
    }
  });

  test('only the first block is needed', async () => {
    const bytes = new Uint8Array(await readFile(join(dir, 'plain.webm')));
    const head = bytes.subarray(0, 400);
    const patched = withDuration(head, 3);
    assert.ok(patched);
    assert.equal(patched.length, 411);
  });

  test('how far a recording has got, read from its blocks in pieces of any size', async () => {
    const av = new Uint8Array(await readFile(join(dir, 'av.webm')));
    const scan = (pieces) => {
      const scanner = createBlockScanner();
      for (const p of pieces) scanner.push(p);
      return scanner.reached();
    };
    const whole = scan([av]);
    // The last frame starts at 2.9 s; the sound reaches further.
    assert.ok(Math.abs(whole - 2.9) < 0.011, `whole file: ${whole}`);
    // Split at every offset, and byte by byte: the same answer.
    for (let at = 0; at <= av.length; at += 1) {
      assert.equal(scan([av.subarray(0, at), av.subarray(at)]), whole, `split at ${at}`);
    }
    assert.equal(scan([...av].map((b) => new Uint8Array([b]))), whole);
    // Part of the stream covers part of the time; nothing yet covers none.
    const half = scan([av.subarray(0, Math.floor(av.length / 2))]);
    assert.ok(half > 0.5 && half < 2.5, `half the bytes: ${half}`);
    assert.equal(scan([av.subarray(0, 40)]), -Infinity);
    // A file with cues after its clusters reads the same.
    const plain = scan([new Uint8Array(await readFile(join(dir, 'plain.webm')))]);
    assert.ok(Math.abs(plain - 2.9) < 0.011, `plain: ${plain}`);
  });

  test('bytes that are not WebM stop the scanner instead of inventing times', () => {
    const scanner = createBlockScanner();
    scanner.push(new Uint8Array(64));
    assert.equal(scanner.reached(), null);
    scanner.push(new Uint8Array(64).fill(0x1f));
    assert.equal(scanner.reached(), null);
  });

  test('bytes without a WebM header are left alone', () => {
    assert.equal(withDuration(new Uint8Array([1, 2, 3, 4]), 3), null);
    assert.equal(withDuration(new Uint8Array(0), 3), null);
  });
});
