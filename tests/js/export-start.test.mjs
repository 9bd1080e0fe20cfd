// When a recorder that has delivered nothing yet will never start: the
// start is waited for as long as it takes, and only these end the wait.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startFailure } from '../../ui/js/exporter.js';

test('a recorder still starting is waited for; one that stopped or lost a track is not', () => {
  const live = { kind: 'video', readyState: 'live' };
  const sound = { kind: 'audio', readyState: 'live' };
  const cases = [
    // [what, recorder state, tracks, failure text or null]
    ['recording, every track live', 'recording', [live, sound], null],
    ['recording without tracks to check', 'recording', [], null],
    ['stopped', 'inactive', [live, sound], /stopped before it started/],
    ['its picture ended', 'recording', [{ ...live, readyState: 'ended' }, sound], /video track ended/],
    ['its sound ended', 'recording', [live, { ...sound, readyState: 'ended' }], /audio track ended/],
  ];
  for (const [what, state, tracks, want] of cases) {
    const got = startFailure(state, tracks);
    if (want === null) assert.equal(got, null, what);
    else assert.match(got.message, want, what);
  }
});
