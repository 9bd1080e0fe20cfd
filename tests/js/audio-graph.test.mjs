import test from 'node:test';
import assert from 'node:assert/strict';

import { gainPlan, gainAt, samePlan, SHUT, SCHEDULE_SLACK, PASSED_SLACK } from '../../ui/js/audio-graph.js';

test("a clip's gain plan on the audio clock, and when a new plan is the one already set", () => {
  const plan = gainPlan({ level: 0.5, rise: 0.1, fall: 2 }, 10);
  assert.deepEqual(plan, { level: 0.5, rise: 10.1, fall: 12 });
  assert.deepEqual(
    [9.9, 10.1, 11, 12, 13].map((t) => gainAt(plan, t)),
    [0, 0.5, 0.5, 0, 0],
  );
  assert.equal(gainPlan(null, 10), SHUT);
  assert.equal(gainPlan({ level: 0, rise: 0, fall: 1 }, 10), SHUT);
  assert.equal(gainPlan({ level: 1, rise: null, fall: 1 }, 10), SHUT);
  const at = (rise, fall, level = 0.5) => ({ level, rise, fall });
  const cases = [
    // [what, applied, next, now, same]
    ['shut and shut', SHUT, SHUT, 10, true],
    ['shut, then heard', SHUT, at(10.1, 12), 10, false],
    ['heard, then shut (play stops)', at(10.1, 12), SHUT, 10, false],
    ['a rise ahead moved by a wobble', at(10.1, 12), at(10.1 + SCHEDULE_SLACK / 2, 12), 10, true],
    ['a rise ahead moved (the playhead jumped)', at(10.1, 12), at(10.4, 12.3), 10, false],
    ['a rise past, still past', at(9.5, 12), at(9.6, 12), 10, true],
    ['a rise past, a wobble says just ahead', at(9.99, 12), at(10.002, 12), 10, true],
    ['a rise past, now well ahead (sought back)', at(9.5, 12), at(10 + PASSED_SLACK * 2, 12), 10, false],
    ['a rise ahead, now past', at(10.1, 12), at(9.99, 12), 10, false],
    ['a fall moved (the clock now stops sooner)', at(9, 12), at(9, 11), 10, false],
    ['a fall 2 s ahead moved by a rate change', at(9, 12), at(9, 12.02), 10, true],
    ['a fall 50 ms ahead moved by 2 ms', at(9, 10.05), at(9, 10.052), 10, false],
    ['a fall planned, none before', at(9, Infinity), at(9, 12), 10, false],
    ['a fall past, again now', at(9, 9.99), at(9, 10.001), 10, true],
    ['a fall past, the clip heard again (a wrap)', at(9, 9.99), at(10, 11), 10, false],
    ['a new level', at(9, 12), at(9, 12, 0.6), 10, false],
  ];
  for (const [what, applied, next, now, same] of cases) assert.equal(samePlan(applied, next, now), same, what);
});

// A stand-in for the platform's audio graph that notes each gain change.
function fakeAudio() {
  const log = [];
  class Param {
    constructor(name) {
      this.name = name;
      this.value = 0;
    }
    cancelScheduledValues(t) {
      log.push([this.name, 'cancel', t]);
    }
    setValueAtTime(v, t) {
      log.push([this.name, 'set', v, t]);
    }
  }
  let gains = 0;
  class Node {
    constructor() {
      this.gain = new Param(`g${(gains += 1)}`);
    }
    connect() {}
  }
  class FakeContext {
    constructor() {
      this.currentTime = 5;
      this.state = 'running';
    }
    createGain() {
      return new Node();
    }
  }
  return { log, FakeContext };
}

test('every gain change planned ahead is taken back when a plan changes, the gain set to its value now', async () => {
  const { log, FakeContext } = fakeAudio();
  const saved = globalThis.AudioContext;
  globalThis.AudioContext = FakeContext;
  try {
    const { createAudioGraph } = await import('../../ui/js/audio-graph.js');
    const errors = [];
    const audio = createAudioGraph((err) => errors.push(err));
    const ctx = audio.ensure();
    const node = ctx.createGain();
    const name = node.gain.name;
    const mine = () => log.filter((e) => e[0] === name).map((e) => e.slice(1));
    // Prerolling: shut now, open at the clip's start, shut at its end.
    audio.schedule(node, { level: 0.8, rise: 0.3, fall: 2.3 });
    assert.deepEqual(mine(), [
      ['cancel', 5],
      ['set', 0, 5],
      ['set', 0.8, 5.3],
      ['set', 0, 7.3],
    ]);
    // The same plan a frame later changes nothing.
    ctx.currentTime = 5.016;
    audio.schedule(node, { level: 0.8, rise: 0.285, fall: 2.285 });
    assert.equal(mine().length, 4);
    // Play stops before the clip starts: the rise is taken back.
    ctx.currentTime = 5.1;
    audio.silence(node);
    assert.deepEqual(mine().slice(4), [
      ['cancel', 5.1],
      ['set', 0, 5.1],
    ]);
    // Heard now: open at once, shut at the end.
    ctx.currentTime = 6;
    audio.schedule(node, { level: 1, rise: -1, fall: 0.5 });
    assert.deepEqual(mine().slice(6), [
      ['cancel', 6],
      ['set', 1, 6],
      ['set', 0, 6.5],
    ]);
    assert.deepEqual(errors, []);
  } finally {
    globalThis.AudioContext = saved;
  }
});
