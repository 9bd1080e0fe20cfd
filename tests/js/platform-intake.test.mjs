// Media intake's pure parts: classification of names, filmstrip geometry and
// the waveform bars.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACCEPTED,
  VIDEO_EXT,
  AUDIO_EXT,
  IMAGE_EXT,
  kindOf,
  filmstripSize,
  filmstripTimes,
  waveformBars,
  intakeVerdict,
  NO_PICTURE_NOTE,
  DECODE_ERROR,
} from '../../ui/js/media-probe.js';
import { extensionOf } from '../../ui/js/model.js';
import { baseName } from '../../ui/js/platform.js';
import { TOO_LARGE_ERROR, NO_AUDIO_ERROR } from '../../ui/js/audio.js';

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

describe('what intake makes of a described file', () => {
  const video = {
    name: 'v.mp4',
    kind: 'video',
    width: 320,
    height: 180,
    duration: 4,
    peaks: [0.5],
    peaksError: null,
    error: null,
    frames: ['f'],
  };
  const cases = [
    // [what, descriptor, refusal (a pattern) or { kind, warnings }]
    ['a video that plays', video, { kind: 'video', warnings: [] }],
    ['a silent video', { ...video, peaks: [], peaksError: NO_AUDIO_ERROR }, { kind: 'video', warnings: [] }],
    [
      'an undecodable file: the reason and what plays',
      { ...video, width: 0, height: 0, error: DECODE_ERROR },
      new RegExp(`^${DECODE_ERROR} \\(Velto Edit plays video in H\\.264, VP8, VP9 or AV1, sound in AAC`),
    ],
    [
      'a picture that cannot be decoded, with sound (HEVC): its sound alone',
      { ...video, width: 0, height: 0, frames: ['black'] },
      { kind: 'audio', warnings: [NO_PICTURE_NOTE] },
    ],
    [
      'a picture that cannot be decoded, without sound',
      { ...video, width: 0, height: 0, peaks: [], peaksError: NO_AUDIO_ERROR },
      /^its picture could not be decoded and it has no sound \(Velto Edit plays video in H\.264/,
    ],
    [
      'an image that does not load',
      { name: 'i.png', kind: 'image', width: 0, height: 0, duration: 5, peaks: [], error: null },
      new RegExp(`^${DECODE_ERROR} `),
    ],
    [
      'an image',
      { name: 'i.png', kind: 'image', width: 16, height: 9, duration: 5, peaks: [], error: null },
      { kind: 'image', warnings: [] },
    ],
    [
      'two hours of sound: no waveform, and why',
      { name: 'a.mp3', kind: 'audio', width: 0, height: 0, duration: 7200, peaks: [], peaksError: TOO_LARGE_ERROR },
      {
        kind: 'audio',
        warnings: ['no waveform: its sound lasts over 90 minutes, longer than the editor decodes at once'],
      },
    ],
    [
      'a file over the byte limit',
      { name: 'a.wav', kind: 'audio', width: 0, height: 0, duration: 600, peaks: [], peaksError: TOO_LARGE_ERROR },
      { kind: 'audio', warnings: ['no waveform: the file is over 1 GB, more than the editor decodes at once'] },
    ],
    [
      'a sound file that decodes',
      { name: 'a.mp3', kind: 'audio', width: 0, height: 0, duration: 60, peaks: [0.2], peaksError: null },
      { kind: 'audio', warnings: [] },
    ],
  ];
  for (const [what, d, want] of cases) {
    test(what, () => {
      const got = intakeVerdict(d);
      if (want instanceof RegExp) {
        assert.match(got.refuse, want);
        assert.equal(got.descriptor, undefined);
      } else {
        assert.equal(got.refuse, undefined);
        assert.equal(got.descriptor.kind, want.kind);
        assert.deepEqual(got.warnings, want.warnings);
        if (want.kind !== d.kind)
          assert.deepEqual(got.descriptor.frames, [], 'no filmstrip of a picture that is not there');
      }
    });
  }
});
