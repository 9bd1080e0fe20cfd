import test from 'node:test';
import assert from 'node:assert/strict';
import { bytesLabel, displayName, effectAmountLabel } from '../../ui/js/labels.js';

test('bytesLabel', () => {
  const cases = [
    [512, '512 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 4, '5120 GB'],
    [-3, '0 B'],
    [0, '0 B'],
    [NaN, '0 B'],
    [Infinity, '0 B'],
    ['12', '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [150 * 1024, '150 KB'],
    [99.96 * 1024, '100.0 KB'],
  ];
  for (const [n, want] of cases) assert.equal(bytesLabel(n), want, String(n));
});

test('effectAmountLabel', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    [{ id: 'none', amount: 1 }, ''],
    [{ id: 'grain' }, 'GRN'],
    [{ id: 'chroma' }, 'RGB'],
    [{ id: 'blur' }, 'BLR'],
    [{ id: 'leak' }, 'LEK'],
    [{ id: 'sparkle' }, 'FX'],
    [{ id: 'constructor' }, 'FX'],
  ];
  for (const [effect, want] of cases) assert.equal(effectAmountLabel(effect), want, JSON.stringify(effect));
});

test('displayName writes out the characters that change how a name reads', () => {
  const cases = [
    // a right-to-left override makes "\u202Egnp.wav" show as "wav.png"
    ['\u202Egnp.wav', '[U+202E]gnp.wav'],
    ['a\u202Ab\u202C\u2066c\u2069\u200Ed\u200F\u061C', 'a[U+202A]b[U+202C][U+2066]c[U+2069][U+200E]d[U+200F][U+061C]'],
    ['zero\u200Bwidth\uFEFF\u2060', 'zero[U+200B]width[U+FEFF][U+2060]'],
    ['line\u2028para\u2029next\u0085', 'line[U+2028]para[U+2029]next[U+0085]'],
    ['tab\tnew\nline\u0000\u007F', 'tab[U+0009]new[U+000A]line[U+0000][U+007F]'],
    ['tag\u{E0041}', 'tag[U+E0041]'],
    // names that read as they are stored stay as they are
    ['beach.webm', 'beach.webm'],
    ['Été à Köln — 東京 🎬.mp4', 'Été à Köln — 東京 🎬.mp4'],
    ['عربي.wav', 'عربي.wav'],
    // the joiners only join: emoji sequences and Persian names keep them
    ['👩\u200D💻.png', '👩\u200D💻.png'],
    ['می\u200Cخواهم.mp3', 'می\u200Cخواهم.mp3'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ];
  for (const [name, want] of cases) assert.equal(displayName(name), want, JSON.stringify(name));
});
