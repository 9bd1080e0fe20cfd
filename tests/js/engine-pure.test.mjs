import test from 'node:test';
import assert from 'node:assert/strict';

import { FONTS } from '../../ui/js/model.js';

test('the engine module loads without a page and maps every font id to its stack', async () => {
  assert.equal(typeof globalThis.document, 'undefined');
  const { FONT_STACKS, createEngine } = await import('../../ui/js/engine.js');
  assert.equal(typeof createEngine, 'function');
  assert.deepEqual(Object.keys(FONT_STACKS), FONTS.map((f) => f.id));
  assert.equal(FONT_STACKS.mono, '"Cascadia Mono", Consolas, "Courier New", monospace');
  assert.ok(Object.isFrozen(FONT_STACKS));
});
