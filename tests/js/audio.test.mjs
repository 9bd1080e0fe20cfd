// The pure steps of audio extraction: down-mix, linear resampling and the
// 16-bit mono WAV layout.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  downmix,
  resample,
  encodeWav,
  tooLargeToDecode,
  MAX_DECODE_BYTES,
  MAX_DECODE_SECONDS,
} from '../../ui/js/audio.js';

function header(wav) {
  const v = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  const text = (at) => String.fromCharCode(...wav.slice(at, at + 4));
  return {
    riff: text(0),
    size: v.getUint32(4, true),
    wave: text(8),
    fmt: text(12),
    fmtSize: v.getUint32(16, true),
    format: v.getUint16(20, true),
    channels: v.getUint16(22, true),
    rate: v.getUint32(24, true),
    byteRate: v.getUint32(28, true),
    align: v.getUint16(32, true),
    bits: v.getUint16(34, true),
    data: text(36),
    dataSize: v.getUint32(40, true),
  };
}

describe('WAV encoding', () => {
  test('a 10-second mono stream at 16 kHz has the canonical 44-byte header', () => {
    const wav = encodeWav(new Float32Array(160000));
    assert.equal(wav.length, 320044);
    assert.deepEqual(header(wav), {
      riff: 'RIFF',
      size: 320036,
      wave: 'WAVE',
      fmt: 'fmt ',
      fmtSize: 16,
      format: 1,
      channels: 1,
      rate: 16000,
      byteRate: 32000,
      align: 2,
      bits: 16,
      data: 'data',
      dataSize: 320000,
    });
  });

  test('sample values: scaled, clamped, truncated toward zero, NaN as 0', () => {
    const cases = [
      [-1, -32768],
      [1, 32767],
      [0.5, 16383],
      [-0.5, -16384],
      [2, 32767],
      [-3, -32768],
      [0, 0],
      [NaN, 0],
      [1e-6, 0],
      [-1e-6, 0],
    ];
    const wav = encodeWav(Float32Array.from(cases.map((c) => c[0])));
    const v = new DataView(wav.buffer);
    cases.forEach(([input, want], i) => assert.equal(v.getInt16(44 + 2 * i, true), want, `sample ${input}`));
  });

  test('no samples give a bare header', () => {
    const wav = encodeWav(new Float32Array(0));
    assert.equal(wav.length, 44);
    assert.equal(header(wav).dataSize, 0);
  });
});

describe('down-mix and resampling', () => {
  test('channels are averaged; mono passes through; frames cap the length', () => {
    const l = Float32Array.from([1, 0.5, -1, 0.25]);
    const r = Float32Array.from([0, 0.5, 1, 0.25]);
    assert.deepEqual(Array.from(downmix([l, r])), [0.5, 0.5, 0, 0.25]);
    assert.equal(downmix([l]), l);
    assert.deepEqual(Array.from(downmix([l, r], 2)), [0.5, 0.5]);
    assert.deepEqual(Array.from(downmix([l], 3)), [1, 0.5, -1]);
  });

  test('linear resampling', () => {
    const input = Float32Array.from([0, 1, 2, 3, 4, 5]);
    for (const [from, to, want] of [
      [16000, 16000, [0, 1, 2, 3, 4, 5]],
      [32000, 16000, [0, 2, 4]],
      [24000, 16000, [0, 1.5, 3, 4.5]],
      [8000, 16000, [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5]],
    ]) {
      assert.deepEqual(Array.from(resample(input, from, to)), want, `${from} -> ${to}`);
    }
  });

  test('equal rates keep the very samples; an empty input at another rate gives one zero', () => {
    const input = new Float32Array(5);
    assert.equal(resample(input, 16000, 16000), input);
    assert.deepEqual(Array.from(resample(new Float32Array(0), 48000, 16000)), [0]);
    assert.equal(resample(new Float32Array(0), 16000, 16000).length, 0);
  });

  test('48 kHz to 16 kHz keeps a 10-second length exact', () => {
    assert.equal(resample(new Float32Array(480000), 48000, 16000).length, 160000);
  });
});

test('files over the decode limits are refused, unknown sizes are not', () => {
  for (const [bytes, seconds, refused] of [
    [MAX_DECODE_BYTES, MAX_DECODE_SECONDS, false],
    [MAX_DECODE_BYTES + 1, 10, true],
    [100, MAX_DECODE_SECONDS + 1, true],
    [undefined, undefined, false],
    [NaN, Infinity, false],
  ]) {
    assert.equal(tooLargeToDecode(bytes, seconds), refused, `${bytes} ${seconds}`);
  }
});
