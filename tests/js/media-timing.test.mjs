import test from 'node:test';
import assert from 'node:assert/strict';

test('which clips keep an element: near the playhead, and the clip a transition blends from', async () => {
  const { clipIdsNear, clipIdsWith, POOL_AHEAD, POOL_BEHIND } = await import('../../ui/js/media-timing.js');
  const M = await import('../../ui/js/model.js');
  const p = M.createProject('pool');
  const video = p.tracks.find((t) => t.kind === 'video');
  const a = M.createClip('video', { start: 0, out: 10 });
  const b = M.createClip('video', { start: 10, out: 5 });
  b.transition = { id: 'crossfade', duration: 0.5 };
  const far = M.createClip('video', { start: 100, out: 5 });
  video.clips.push(a, b, far);
  const cases = [
    [0, [a.id]],
    [10 - POOL_AHEAD, [a.id, b.id]],
    [14.9 + POOL_BEHIND, [a.id, b.id]], // b's transition keeps a with it
    [15 + POOL_BEHIND, []],
    [100 - POOL_AHEAD, [far.id]],
  ];
  for (const [time, want] of cases) assert.deepEqual([...clipIdsNear(p, time)].sort(), want.sort(), `at ${time}`);
  assert.equal(clipIdsWith(p, () => true).size, 3);
});

// Each field of `got` within a microsecond of `want`'s.
function near(got, want, what) {
  assert.ok(got, `${what}: heard`);
  for (const [k, v] of Object.entries(want))
    assert.ok(Math.abs(got[k] - v) < 1e-6, `${what}: ${k} ${got[k]} against ${v}`);
}

test('how an element follows the playhead', async () => {
  const { elementPlan, SEEK_INTO_FRAME } = await import('../../ui/js/media-timing.js');
  const M = await import('../../ui/js/model.js');
  const track = { muted: false };
  const clip = { ...M.createClip('video', { start: 10, in: 2, out: 8 }), volume: 0.5 };
  const el = (over) => ({ currentTime: 2, duration: 20, playbackRate: 1, ended: false, ...over });
  const cases = [
    // [what, time, playing, element, fields of the plan]
    // Before its clip the element waits where its preroll starts, a second
    // before the in point (a seek asked for while the file loaded may have
    // been lost: the load starts from 0).
    ['before the clip, elsewhere', 8.5, true, el({ currentTime: 0 }), { active: false, seek: 1 + SEEK_INTO_FRAME }],
    ['before the clip, where it starts', 8.5, true, el({ currentTime: 1.002 }), { active: false, seek: null }],
    ['before the clip, at its in point', 8.5, false, el({ currentTime: 2.002 }), { seek: 1 + SEEK_INTO_FRAME }],
    ['before the clip, in point past the media', 8.5, false, el({ currentTime: 0, duration: 1 }), { seek: 1 }],
    // Playing, it starts that far ahead of its clip, silent, its sound
    // rising at the clip's start; paused there, it waits where the
    // playhead has it.
    [
      'in its preroll, playing',
      9.9,
      true,
      el({ currentTime: 1.9 }),
      { active: true, seek: null, rate: null, gain: 0, play: true },
    ],
    ['in its preroll, a frame behind', 9.6, true, el({ currentTime: 1.56 }), { seek: null, rate: 1.04 }],
    [
      'in its preroll, paused',
      9.9,
      false,
      el({ currentTime: 1.002 }),
      { active: false, seek: 2 - (10 - 9.9) + SEEK_INTO_FRAME },
    ],
    ['at its start, playing', 10, true, el(), { active: true, seek: null, gain: 0.5, play: true }],
    ['at its start, paused', 10, false, el(), { active: true, seek: null, rate: null, gain: 0.5, play: false }],
    // A seek lands inside the frame of its time, never on the frame before.
    ['half a frame off while paused', 11, false, el({ currentTime: 2.9 }), { seek: 3 + SEEK_INTO_FRAME }],
    // While playing a drift is taken back by the element's rate, never a
    // seek, until it is far off.
    ['0.25 s behind while playing', 11, true, el({ currentTime: 2.75 }), { seek: null, rate: 1.06, play: true }],
    ['0.25 s ahead while playing', 11, true, el({ currentTime: 3.25 }), { seek: null, rate: 0.94 }],
    ['0.05 s behind while playing', 11, true, el({ currentTime: 2.95 }), { seek: null, rate: 1.05 }],
    ['in place while playing', 11, true, el({ currentTime: 3.01 }), { seek: null, rate: null }],
    ['past the seek threshold while playing', 11, true, el({ currentTime: 2.65 }), { seek: 3 + SEEK_INTO_FRAME }],
    // A corrected element back in place returns to the clip's rate.
    ['a correction ending', 11, true, el({ currentTime: 3.005, playbackRate: 0.99 }), { seek: null, rate: 1 }],
    // Paused, any rate left from a correction goes.
    ['paused after a correction', 11, false, el({ currentTime: 3.01, playbackRate: 1.06 }), { rate: 1 }],
    ['past its media: the last frame, not beyond', 13, false, el({ currentTime: 1, duration: 4 }), { seek: 4 }],
    [
      'past its media: holds the last frame in silence',
      13,
      true,
      el({ currentTime: 4, duration: 4 }),
      { seek: null, gain: 0, play: false },
    ],
    ['an element that ended stays', 11, true, el({ currentTime: 3, ended: true }), { play: false }],
    // Kept for a transition that blends from it: the clip's last frame.
    [
      'past its clip, elsewhere',
      16.5,
      true,
      el({ currentTime: 3 }),
      { active: false, seek: 8 - 0.5 / 30 + SEEK_INTO_FRAME },
    ],
    ['past its clip, at its last frame', 16.5, true, el({ currentTime: 8 }), { active: false, seek: null }],
    // A trimmed clip played through its out point: its element was paused a
    // little past it (the slack and a frame), and a transition out of the
    // clip starts now. Sought back, it would show nothing while seeking.
    ['played past its out point, transition starting', 16.03, true, el({ currentTime: 8.05 }), { seek: null }],
    ['played through to its out point', 16.03, true, el({ currentTime: 7.99 }), { seek: null }],
    // Paused, the last frame is exact.
    [
      'past its out point while paused',
      16.5,
      false,
      el({ currentTime: 8.05 }),
      { seek: 8 - 0.5 / 30 + SEEK_INTO_FRAME },
    ],
    // Far past it (an element running ahead of the clock), it is sought back.
    ['well past its out point', 16.5, true, el({ currentTime: 8.3 }), { seek: 8 - 0.5 / 30 + SEEK_INTO_FRAME }],
  ];
  for (const [what, time, playing, state, want] of cases) {
    const plan = elementPlan(track, clip, state, time, playing, 30);
    for (const [k, v] of Object.entries(want)) assert.equal(plan[k], v, `${what}: ${k}`);
  }
  // Its sound rises where its element's sound reaches the in point, on the
  // element's clock (a frame ahead of the playhead here), and falls at the
  // out point, or where the playing clock stops first.
  const running = { running: true };
  const rolling = elementPlan(track, clip, el({ currentTime: 1.9 }), 9.9, true, 30, false, running);
  near(rolling.heard, { level: 0.5, rise: 0.1, fall: 6.1 }, 'prerolling');
  const ahead = elementPlan(track, clip, el({ currentTime: 1.633 }), 9.6, true, 30, false, running);
  assert.ok(ahead.rate < 1, 'slowed while ahead');
  near(ahead.heard, { level: 0.5, rise: 0.367 / ahead.rate, fall: 6.367 / ahead.rate }, 'a frame ahead, slowed');
  const capped = elementPlan(track, clip, el({ currentTime: 1.9 }), 9.9, true, 30, false, { running: true, until: 12 });
  near(capped.heard, { level: 0.5, rise: 0.1, fall: 2.1 }, 'the clock stops at 12 s');
  // Taking over from the clip before at a cut, it rises as that one falls.
  const takeover = elementPlan(track, clip, el({ currentTime: 1.95 }), 9.95, true, 30, false, {
    running: true,
    handover: 0.06,
  });
  near(takeover.heard, { level: 0.5, rise: 0.06, fall: 6.05 }, 'handed over');
  // Nothing is heard of a clip the playing clock never reaches, of a muted
  // clip, of a paused editor, or of an element not seen running yet that
  // stands before its in point (its next plan places it).
  const none = [
    elementPlan(track, clip, el({ currentTime: 1.9 }), 9.9, true, 30, false, { running: true, until: 9.95 }),
    elementPlan({ muted: true }, clip, el({ currentTime: 1.9 }), 9.9, true, 30, false, running),
    elementPlan(track, clip, el(), 11, false, 30, false, running),
    elementPlan(track, clip, el({ currentTime: 1.9 }), 9.9, true, 30),
  ];
  assert.deepEqual(
    none.map((p) => p.heard),
    [null, null, null, null],
  );
  // Sought while playing (a jump, a loop's wrap), it is silent until it runs
  // again: its queued sound is from where its clock stood.
  assert.equal(elementPlan(track, clip, el({ currentTime: 2.65 }), 11, true, 30, false, running).heard, null);
  // One not yet running inside its clip is heard from now.
  near(
    elementPlan(track, clip, el({ currentTime: 3 }), 11, true, 30).heard,
    { level: 0.5, rise: 0, fall: 5 },
    'starting',
  );
  // A clip from the head of its media has nothing before its in point to
  // play: it waits at the in point and starts with its clip; one trimmed a
  // little starts as far ahead as its media allows, at its speed.
  const head = { ...clip, in: 0 };
  assert.deepEqual(
    [elementPlan(track, head, el({ currentTime: 0 }), 9.9, true, 30)].map((p) => [p.active, p.seek]),
    [[false, null]],
  );
  const trimmed = { ...clip, in: 0.2, speed: 2 };
  assert.equal(elementPlan(track, trimmed, el({ currentTime: 0 }), 9.85, true, 30).active, false);
  assert.equal(elementPlan(track, trimmed, el({ currentTime: 1 }), 9.8, false, 30).seek, SEEK_INTO_FRAME);
  assert.equal(elementPlan(track, trimmed, el({ currentTime: 0.1 }), 9.95, true, 30).play, true);
  const fast = { ...clip, speed: 20 };
  assert.equal(elementPlan(track, fast, el(), 10.1, true, 30).rate, 16);
  assert.equal(elementPlan({ muted: true }, clip, el(), 11, true, 30).gain, 0);
  // After a jump of the clock (a ruler click, a loop) the element is sought
  // at once, however small the jump, past what a correction leaves alone.
  const jumped = (currentTime) => elementPlan(track, clip, el({ currentTime }), 11, true, 30, true);
  assert.equal(jumped(2.75).seek, 3 + SEEK_INTO_FRAME);
  assert.equal(jumped(2.9).seek, 3 + SEEK_INTO_FRAME);
  assert.equal(jumped(2.99).seek, null);
  // Drift is counted in timeline seconds: at twice the speed the source
  // drifts twice as far for the same offset.
  const double = { ...clip, speed: 2 };
  const twice = (currentTime) => elementPlan(track, double, el({ currentTime, playbackRate: 2 }), 11, true, 30);
  assert.deepEqual([twice(4.5).seek, twice(4.5).rate], [null, 2 * 0.94]);
  assert.equal(twice(4.7).seek, 4 + SEEK_INTO_FRAME);
});

test('the rate that brings a drifting element back to its place', async () => {
  const { driftRate, DRIFT_START, DRIFT_SETTLED, RATE_SHIFT_MAX, QUIET_DRIFT } =
    await import('../../ui/js/media-timing.js');
  const cases = [
    // [what, clip rate, drift (s, + ahead), element's rate now, rate wanted]
    ['in place', 1, 0, 1, 1],
    ['under the start, not correcting', 1, DRIFT_START - 0.001, 1, 1],
    ['just behind', 1, -0.04, 1, 1.04],
    ['just ahead', 1, 0.04, 1, 0.96],
    ['far behind: bounded', 1, -0.6, 1, 1 + RATE_SHIFT_MAX],
    ['far ahead: bounded', 1, 0.6, 1, 1 - RATE_SHIFT_MAX],
    // A correction under way runs on under the start, in smaller steps.
    ['correcting, under the start', 1, -0.02, 1.04, 1.02],
    ['correcting, a hair off', 1, -0.009, 1.01, 1.01],
    ['correcting, in place', 1, -(DRIFT_SETTLED - 0.001), 1.01, 1],
    ['correcting past its place: turns', 1, 0.012, 1.01, 0.985],
    ['a clip at half speed', 0.5, -0.6, 0.5, 0.5 * (1 + RATE_SHIFT_MAX)],
    ['a drift that is no number', 1, NaN, 1.03, 1],
  ];
  for (const [what, rate, drift, current, want] of cases) {
    assert.ok(Math.abs(driftRate(rate, drift, current) - want) < 1e-9, `${what}: ${driftRate(rate, drift, current)}`);
  }
  // Steps: a correction's rate takes few values, however the drift falls.
  const rates = new Set();
  let current = 1;
  for (let drift = -0.5; drift < -DRIFT_SETTLED; drift += 0.001) {
    current = driftRate(1, drift, current);
    rates.add(current.toFixed(6));
  }
  assert.ok(rates.size <= Math.round(RATE_SHIFT_MAX / 0.005) + 1, `${rates.size} rates`);
  // A silent element is brought back from a smaller drift, and faster.
  const quiet = [
    ['under the quiet start', -(QUIET_DRIFT.start - 0.001), 1, 1],
    ['just behind', -0.02, 1, 1.1],
    ['a frame behind', -0.033, 1, 1.165],
    ['far ahead: bounded', 0.2, 1, 1 - QUIET_DRIFT.shiftMax],
  ];
  for (const [what, drift, now, want] of quiet) {
    const got = driftRate(1, drift, now, QUIET_DRIFT);
    assert.ok(Math.abs(got - want) < 1e-9, `quiet, ${what}: ${got}`);
  }
});

test('a jump of the playing clock is told from play and from a stall', async () => {
  const { clockJumped } = await import('../../ui/js/media-timing.js');
  const prev = { time: 5, at: 1000, playing: true };
  const cases = [
    // [what, previous sync, time, now (ms), jumped]
    ['the first sync', null, 5, 1000, false],
    ['a frame of play', prev, 5.017, 1017, false],
    ['a stall: the clock moves as far as the wall clock', prev, 5.4, 1400, false],
    ['a stall the playhead caps', prev, 5.2, 1400, false],
    ['a ruler click forward', prev, 7, 1017, true],
    ['a ruler click back', prev, 3, 1017, true],
    ['a loop back to the start', prev, 0, 1017, true],
    ['the previous sync was paused', { ...prev, playing: false }, 9, 1017, false],
  ];
  for (const [what, p, time, now, want] of cases) assert.equal(clockJumped(p, time, now), want, what);
});

test('the seek for the frame of a time: inside the frame that starts there, within the media', async () => {
  const { seekTime, SEEK_INTO_FRAME } = await import('../../ui/js/media-timing.js');
  // Frames of a 30 fps and a 240 fps source: a seek to a frame's start lands
  // in that frame and not in the next one.
  for (const fps of [24, 30, 60, 240]) {
    for (const n of [0, 1, 89, 90, 1799]) {
      const start = n / fps;
      const at = seekTime(start);
      assert.ok(at > start + 0.0005 && at < (n + 1) / fps, `frame ${n} at ${fps} fps: ${at}`);
    }
  }
  assert.equal(seekTime(2.5), 2.5 + SEEK_INTO_FRAME);
  assert.equal(seekTime(4, 4), 4);
  assert.equal(seekTime(-1), 0);
});

test("a video's lag: its clock against the frame it shows, and its frame duration from the frames its draws took", async () => {
  const { videoLag, frameStepAfter } = await import('../../ui/js/media-timing.js');
  // [what, arguments, behind, step]
  const lags = [
    ['a shown frame', { clock: 1.1, shown: 1.0, origin: 0, step: 0.04 }, 0.1, 0.04],
    ['its duration not yet known', { clock: 1.1, shown: 1.0, origin: 0, step: null }, 0.1, null],
    ['at double speed, in timeline seconds', { clock: 1.2, shown: 1.0, origin: 0, step: 0.04, speed: 2 }, 0.1, 0.02],
    ['no frame since it was given its file', { clock: 2.15, shown: null, origin: 2, step: 0.04 }, 0.15, 0],
    ['a speed of 0 counts as 1', { clock: 1.1, shown: 1.0, origin: 0, step: 0.04, speed: 0 }, 0.1, 0.04],
  ];
  for (const [what, args, behind, step] of lags) {
    const got = videoLag(args);
    assert.ok(Math.abs(got.behind - behind) < 1e-9, `${what}: ${got.behind}`);
    assert.ok(step === null ? got.step === null : Math.abs(got.step - step) < 1e-9, `${what}: ${got.step}`);
  }
  // [what, step before, frame taken before, frame now, step after]
  const steps = [
    ['the first frame', null, null, 0, null],
    ['the next frame', null, 1.0, 1.04, 0.04],
    ['a smaller step', 0.08, 1.0, 1.04, 0.04],
    ['a frame skipped keeps the smaller step', 0.04, 1.0, 1.08, 0.04],
    ['a frame skipped before any step is known', null, 1.0, 1.08, 0.08],
    ['the same frame taken twice', 0.04, 1.0, 1.0, 0.04],
    ['the first frame after a seek', 0.04, null, 0.01, 0.04],
    ['back in the file', null, 1.0, 0.5, null],
  ];
  for (const [what, step, from, time, want] of steps) {
    const got = frameStepAfter(step, from, time);
    assert.ok(want === null ? got === null : Math.abs(got - want) < 1e-9, `${what}: ${got}`);
  }
});

test('a draw paints the frame nearer right for its clock, a frame over a step ahead counting more: the one painted before while the new one stands further ahead', async () => {
  const { pickFrame } = await import('../../ui/js/media-timing.js');
  const step = 1 / 30;
  // [what, frame painted before, frame taken now, clock, frame painted]
  const cases = [
    ['nothing painted before', null, 2.1, 2.0, 'taken'],
    ['the new frame is the right one', 1.9667, 2.0, 2.01, 'taken'],
    ['the same frame taken again', 2.0, 2.0, 2.01, 'taken'],
    ['two steps ahead, the one before within its duration', 2.0, 2.0667, 2.01, 'kept'],
    ['two steps ahead, the one before a step behind', 1.9667, 2.0667, 2.01, 'kept'],
    ['one step ahead, the one before a quarter second behind', 1.75, 2.0333, 2.01, 'taken'],
    ['the new frame behind too, but less', 1.8, 1.9, 2.01, 'taken'],
    ['under a step ahead against two behind', 1.9267, 2.0367, 2.01, 'taken'],
    ['after a stall: two steps ahead against four behind', 1.8667, 2.0667, 2.0, 'kept'],
    ['after a stall: two steps ahead against seven behind', 1.7667, 2.0667, 2.0, 'taken'],
    ['a kept frame once the clock has passed it is let go', 2.0, 2.1, 2.09, 'taken'],
  ];
  for (const [what, kept, taken, clock, want] of cases) {
    assert.equal(pickFrame({ kept, taken, step, clock }), want, what);
  }
});

test('when a clip is heard: while its sound stands between its in and out points, never past where the clock stops', async () => {
  const { soundWindow, elementRunning } = await import('../../ui/js/media-timing.js');
  const clip = { start: 10, in: 2, out: 8, speed: 1, volume: 1 };
  const cases = [
    // [what, state, { rise, fall } or null]
    ['a second before, running', { time: 9, at: 1, running: true, rate: 1 }, { rise: 1, fall: 7 }],
    ['a second before, at twice the rate', { time: 9, at: 1, running: true, rate: 2 }, { rise: 0.5, fall: 3.5 }],
    ['inside, running', { time: 12, at: 4, running: true, rate: 1 }, { rise: -2, fall: 4 }],
    // The element's sound, not the playhead, places the cut: 20 ms ahead of
    // the playhead, it falls 20 ms sooner.
    ['inside, ahead of the playhead', { time: 12, at: 4.02, running: true, rate: 1 }, { rise: -2.02, fall: 3.98 }],
    ['inside, the clock stopping first', { time: 12, at: 4, running: true, rate: 1, until: 13 }, { rise: -2, fall: 1 }],
    ['inside, not running yet', { time: 12, at: 4, running: false, rate: 1 }, { rise: 0, fall: 4 }],
    // Taking over at a cut: rising as the clip before falls, ahead of its
    // own clock or behind it.
    ['handed over, behind', { time: 9.9, at: 1.9, running: true, rate: 1, handover: 0.11 }, { rise: 0.11, fall: 6.1 }],
    ['handed over, ahead', { time: 9.9, at: 1.9, running: true, rate: 1, handover: 0.09 }, { rise: 0.09, fall: 6.1 }],
    ['not running: no hand-over', { time: 9.9, at: 1.9, running: false, rate: 1, handover: 0.1 }, null],
    ['before, not running yet', { time: 9, at: 1, running: false, rate: 1 }, null],
    // The clips that go on from it are heard from its element, to their out point.
    [
      'inside, the next clip going on from it',
      { time: 12, at: 4, running: true, rate: 1, out: 11 },
      { rise: -2, fall: 7 },
    ],
    // Carried across from the clip before it goes on from, its element still
    // in that one's last moments: heard now, not from its own in point.
    [
      'just in, its clock in the clip before',
      { time: 10.01, at: 1.98, running: true, rate: 1, in: 0 },
      { rise: -1.98, fall: 6.02 },
    ],
    [
      'just in, gated at its own in point',
      { time: 10.01, at: 1.98, running: true, rate: 1 },
      { rise: 0.02, fall: 6.02 },
    ],
    ['past its out point', { time: 16.01, at: 8.01, running: true, rate: 1 }, null],
    ['its start beyond the clock', { time: 9, at: 1, running: true, rate: 1, until: 9.9 }, null],
  ];
  for (const [what, state, want] of cases) {
    const got = soundWindow(clip, state);
    if (want === null) assert.equal(got, null, what);
    else near(got, { ...want, level: 1 }, what);
  }
  // Keyed volume: the level at the clip's start before it, the playhead's inside.
  const faded = { ...clip, fadeIn: 2 };
  assert.ok(soundWindow(faded, { time: 9, at: 1, running: true, rate: 1 }).level < 0.05, 'the fade starts silent');
  assert.ok(soundWindow(faded, { time: 11, at: 3, running: true, rate: 1 }).level > 0.4, 'half way up the fade');

  const el = (over) => ({ paused: false, seeking: false, ended: false, readyState: 4, ...over });
  assert.deepEqual(
    [
      elementRunning(el(), 1.02, 1.0, false),
      elementRunning(el(), 1.0, 1.0, false),
      elementRunning(el(), 1.0, 1.0, true),
      elementRunning(el({ paused: true }), 1.02, 1.0, true),
      elementRunning(el({ seeking: true }), 1.02, 1.0, true),
      elementRunning(el({ readyState: 2 }), 1.02, 1.0, true),
      elementRunning(el(), 1.0, null, false),
    ],
    [true, false, true, false, false, false, false],
  );
});

test('a clip goes on from the one before it as the halves of a split do, and its sound is heard from that one', async () => {
  const { continues, goesOnLinks, soundIn, soundOut } = await import('../../ui/js/media-timing.js');
  const a = { id: 'a', start: 10, in: 2, out: 5, speed: 1 };
  const b = { id: 'b', start: 13, in: 5, out: 7, speed: 1 };
  const cases = [
    ['the two halves of a split', a, b, true, true],
    ['another file', a, b, false, false],
    ['a gap on the timeline', a, { ...b, start: 13.01 }, true, false],
    ['a moment of the file cut away', a, { ...b, in: 5.04 }, true, false],
    ['the same moment played twice', a, { ...b, in: 4.5 }, true, false],
    ['within a millisecond', a, { ...b, start: 13.0005, in: 5.0005 }, true, true],
    // A split rounds the second half's start to hundredths, not its in point.
    ['a split at 12.996 s', { ...a, out: 4.996 }, { ...b, start: 13, in: 4.996 }, true, true],
    ['a split at 13.004 s', { ...a, out: 5.004 }, { ...b, start: 13, in: 5.004 }, true, true],
    ['another speed', { ...a, speed: 2, out: 8 }, { ...b, speed: 1, in: 8 }, true, false],
    ['both at twice the speed', { ...a, speed: 2, out: 8 }, { ...b, in: 8, speed: 2 }, true, true],
    ['a transition between', a, { ...b, transition: { id: 'dissolve', duration: 0.5 } }, true, false],
    ['a transition of no length', a, { ...b, transition: { id: 'dissolve', duration: 0 } }, true, true],
    ['the first muted', { ...a, muted: true }, b, true, false],
    ['the second muted', a, { ...b, muted: true }, true, false],
    ['nothing before', null, b, true, false],
  ];
  for (const [what, clip, next, sameFile, want] of cases) assert.equal(continues(clip, next, sameFile), want, what);

  // Three pieces of one recording, then another file: the first's element is
  // heard to the third's out point while the playhead is inside the first.
  const c = { id: 'c', start: 15, in: 7, out: 9, speed: 1 };
  const d = { id: 'd', start: 17, in: 9, out: 10, speed: 1, other: true };
  const clips = [a, b, c, d];
  const sameFile = (x, y) => !x.other && !y.other;
  const links = goesOnLinks(clips, sameFile);
  assert.deepEqual(links, [false, true, true, false]);
  assert.equal(soundOut(clips, 0, 12, links), 9);
  assert.equal(soundOut(clips, 1, 14, links), 9);
  assert.equal(soundOut(clips, 2, 16, links), 9);
  assert.equal(soundOut(clips, 3, 17.5, links), 10);
  // From the next clip's start a clip's sound ends at its own out point (its
  // element has been handed on).
  assert.equal(soundOut(clips, 0, 13, links), 5);
  assert.equal(soundOut(clips, 0, 14.99, links), 5);
  assert.equal(soundOut(clips, 1, 14.99, links), 9);
  // Its sound may begin where the first of the clips it goes on from begins,
  // once the playhead is in it.
  assert.equal(soundIn(clips, 2, 15.5, links), 2);
  assert.equal(soundIn(clips, 1, 13, links), 2);
  assert.equal(soundIn(clips, 1, 12.99, links), 5, 'before it, its own');
  assert.equal(soundIn(clips, 3, 17.5, links), 9, 'another file');
  assert.equal(soundIn(clips, 0, 11, links), 2);
});
