// What intake reads from a file's own bytes: whether a video file holds a
// picture track at all, and whether a GIF is animated; and what intake then
// says. The files are made with ffmpeg here, so the containers are real.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gifFrames, hasPictureTrack } from '../../ui/js/containers.js';
import { intakeVerdict, NO_PICTURE_NOTE, ANIMATED_GIF_NOTE } from '../../ui/js/media-probe.js';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
let haveFfmpeg = true;
try {
  execFileSync('ffmpeg', ['-version']);
} catch {
  haveFfmpeg = false;
}

describe('reading containers', { skip: haveFfmpeg ? false : 'ffmpeg is not installed' }, () => {
  let dir;
  const bytes = (name) => new Uint8Array(readFileSync(join(dir, name)));
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'velto-sniff-'));
    const tone = ['-f', 'lavfi', '-i', 'sine=duration=1'];
    const picture = ['-f', 'lavfi', '-i', 'testsrc=s=64x36:r=10:d=1'];
    ffmpeg(...tone, '-c:a', 'aac', join(dir, 'sound.mp4'));
    ffmpeg(...tone, '-c:a', 'aac', '-movflags', '+faststart', join(dir, 'sound.m4a'));
    ffmpeg(...tone, '-c:a', 'libopus', join(dir, 'sound.webm'));
    ffmpeg(...tone, '-c:a', 'libvorbis', join(dir, 'sound.mkv'));
    // prettier-ignore
    ffmpeg(...tone, ...picture, '-map', '0:a', '-map', '1:v', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
      join(dir, 'both.mp4'));
    ffmpeg(...picture, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(dir, 'picture.mov'));
    ffmpeg(
      ...tone,
      ...picture,
      '-map',
      '0:a',
      '-map',
      '1:v',
      '-c:v',
      'libvpx',
      '-c:a',
      'libopus',
      join(dir, 'both.webm'),
    );
    ffmpeg(...tone, '-c:a', 'libvorbis', join(dir, 'sound.ogg'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x36:r=10:d=2', join(dir, 'moving.gif'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x36', '-frames:v', '1', join(dir, 'still.gif'));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('a picture track is found in MP4, MOV and WebM, and sound-only files have none', () => {
    for (const [name, want] of [
      ['sound.mp4', false],
      ['sound.m4a', false],
      ['sound.webm', false],
      ['sound.mkv', false],
      ['both.mp4', true],
      ['picture.mov', true],
      ['both.webm', true],
      // Not a container read here: unknown, never a guess.
      ['sound.ogg', null],
    ]) {
      assert.equal(hasPictureTrack(bytes(name)), want, name);
    }
  });

  test('a cut file answers unknown rather than "no picture"', () => {
    const whole = bytes('both.mp4');
    // ffmpeg writes the moov at the end: without it nothing is known.
    assert.equal(hasPictureTrack(whole.subarray(0, 64)), null);
    assert.equal(hasPictureTrack(new Uint8Array(0)), null);
    const webm = bytes('both.webm');
    assert.equal(hasPictureTrack(webm.subarray(0, 20)), null);
  });

  test('an animated GIF counts its frames and their delays; a still has one frame', () => {
    const moving = gifFrames(bytes('moving.gif'));
    assert.equal(moving.frames, 20);
    assert.ok(Math.abs(moving.seconds - 2) < 1e-6, `seconds ${moving.seconds}`);
    assert.equal(gifFrames(bytes('still.gif')).frames, 1);
    assert.equal(gifFrames(bytes('sound.mp4')), null);
    // Cut short, it counts what it met and never throws.
    const cut = gifFrames(bytes('moving.gif').subarray(0, 2000));
    assert.ok(cut.frames >= 1 && cut.frames < 20, `cut ${cut.frames}`);
  });
});

describe('what intake says', () => {
  const video = { kind: 'video', name: 'x.mp4', width: 0, height: 0, peaks: [0.5], error: null };
  test('sound alone in a video container comes in as audio without a warning', () => {
    const v = intakeVerdict({ ...video, pictureTrack: false });
    assert.equal(v.descriptor.kind, 'audio');
    assert.deepEqual(v.warnings, []);
  });
  test('a picture that is there but does not decode is still said, and so is an unknown one', () => {
    for (const pictureTrack of [true, null, undefined]) {
      const v = intakeVerdict({ ...video, pictureTrack });
      assert.equal(v.descriptor.kind, 'audio');
      assert.deepEqual(v.warnings, [NO_PICTURE_NOTE], String(pictureTrack));
    }
  });
  test('an animated GIF is added as its first frame, and said so', () => {
    const gif = { kind: 'image', name: 'a.gif', width: 64, height: 36, duration: 5, peaks: [] };
    assert.deepEqual(intakeVerdict({ ...gif, animation: { frames: 20, seconds: 2 } }).warnings, [ANIMATED_GIF_NOTE]);
    assert.deepEqual(intakeVerdict({ ...gif, animation: { frames: 1, seconds: 0.1 } }).warnings, []);
    assert.deepEqual(intakeVerdict(gif).warnings, []);
  });
});
