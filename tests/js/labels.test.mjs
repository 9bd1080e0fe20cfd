import test from 'node:test';
import assert from 'node:assert/strict';
import { bytesLabel, effectAmountLabel } from '../../ui/js/labels.js';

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
