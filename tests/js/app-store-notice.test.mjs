import test from 'node:test';
import assert from 'node:assert/strict';
import { createStore } from '../../ui/js/store.js';

test('every subscriber hears a notice even when an earlier one throws', (t) => {
  const store = createStore();
  const heard = [];
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args));
  store.subscribe(() => heard.push('first'));
  store.subscribe(() => {
    throw new Error('view broke');
  });
  store.subscribe((state, reason) => heard.push(`last:${reason}`));
  store.seek(0.5);
  store.mutate('x', (p) => {
    p.name = 'Changed';
  });
  assert.deepEqual(heard, ['first', 'last:playhead', 'first', 'last:mutate']);
  assert.equal(errors.length, 2);
  assert.match(String(errors[0][1]), /view broke/);
  // The step was still recorded.
  assert.equal(store.canUndo(), true);
});
