// Media intake's pure parts: classification of names, filmstrip geometry and
// the waveform bars.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACCEPTED,
  VIDEO_EXT,
  AUDIO_EXT,
  IMAGE_EXT,
  extensionOf,
  kindOf,
  baseName,
  filmstripSize,
  filmstripTimes,
  waveformBars,
} from '../../ui/js/platform.js';

describe('classifying names', () => {
  test('the accepted list is video, audio and images in order', () => {
    assert.equal(ACCEPTED.length, 24);
    assert.deepEqual(ACCEPTED, [...VIDEO_EXT, ...AUDIO_EXT, ...IMAGE_EXT]);
  });

  test('extensions', () => {
    for (const [name, ext] of [
      ['clip.MP4', 'mp4'],
      ['archive.tar.gz', 'gz'],
      ['ends.', ''],
      ['noext', ''],
      ['', ''],
      ['.profile', 'profile'],
    ]) {
      assert.equal(extensionOf(name), ext, name);
    }
  });

  test('kinds: MIME type first, then the extension, else video', () => {
    for (const [name, mime, kind] of [
      ['song.MP3', '', 'audio'],
      ['photo.JPEG', '', 'image'],
      ['movie.webm', '', 'video'],
      ['thing.xyz', '', 'video'],
      ['noext', '', 'video'],
      ['song.mp3', 'video/mp4', 'video'],
      ['clip.mp4', 'audio/mpeg', 'audio'],
      ['clip.mp4', 'image/png', 'image'],
      ['voice.opus', undefined, 'audio'],
    ]) {
      assert.equal(kindOf(name, mime), kind, `${name} ${mime}`);
    }
  });

  test('base names split at both slashes', () => {
    assert.equal(baseName('/home/a/clip.mp4'), 'clip.mp4');
    assert.equal(baseName('C:\\Users\\a\\clip.mp4'), 'clip.mp4');
    assert.equal(baseName('clip.mp4'), 'clip.mp4');
  });
});

describe('filmstrip geometry', () => {
  test('frame sizes', () => {
    for (const [w, h, fw, fh] of [
      [1920, 1080, 160, 90],
      [1080, 1920, 160, 160],
      [640, 360, 160, 90],
      [0, 0, 160, 90],
      [4000, 10, 160, 2],
      [300, 101, 160, 54], // 53.87 rounds up
    ]) {
      assert.deepEqual(filmstripSize(w, h), { width: fw, height: fh }, `${w}x${h}`);
    }
  });

  test('frame times are the middles of eight parts, kept inside the video', () => {
    assert.deepEqual(filmstripTimes(10), [0.625, 1.875, 3.125, 4.375, 5.625, 6.875, 8.125, 9.375]);
    assert.deepEqual(filmstripTimes(0), []);
    assert.deepEqual(filmstripTimes(-1), []);
    assert.deepEqual(filmstripTimes(undefined), []);
    const short = filmstripTimes(0.04, 2);
    assert.deepEqual(short, [0, 0]);
  });
});

describe('waveform bars', () => {
  test('mean absolute value per bar, times 3.2, capped at 1', () => {
    const samples = new Float32Array(440);
    samples.fill(0.1, 0, 220); // first 110 bars: 0.32
    samples.fill(-0.5, 220); // rest: capped at 1
    const bars = waveformBars(samples);
    assert.equal(bars.length, 220);
    assert.ok(Math.abs(bars[0] - 0.32) < 1e-6);
    assert.ok(Math.abs(bars[109] - 0.32) < 1e-6);
    assert.equal(bars[110], 1);
    assert.equal(bars[219], 1);
  });

  test('fewer samples than bars give one bar per sample, then zeros', () => {
    const bars = waveformBars(Float32Array.from([0.25, -0.125, 0]));
    assert.equal(bars.length, 220);
    assert.deepEqual(bars.slice(0, 4), [0.8, 0.4, 0, 0]);
    assert.ok(bars.slice(3).every((b) => b === 0));
  });

  test('an empty soundtrack gives silent bars, never random ones', () => {
    const a = waveformBars(new Float32Array(0));
    assert.deepEqual(a, new Array(220).fill(0));
  });
});
