// Frame steps and the timecode of the frame they land on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { frameStepTime } from '../../ui/js/playback.js';
import { formatTimecode, FRAME_RATES } from '../../ui/js/model.js';

// The timecode of frame `n` at an integer rate, counted in whole numbers.
function timecodeOf(n, fps) {
  const pad = (v) => String(v).padStart(2, '0');
  const secs = Math.floor(n / fps);
  return `${pad(Math.floor(secs / 3600))}:${pad(Math.floor(secs / 60) % 60)}:${pad(secs % 60)}:${pad(n % fps)}`;
}

test('N frame steps forward at each frame rate land on N / fps exactly and the timecode names frame N', () => {
  for (const fps of FRAME_RATES) {
    let playhead = 0;
    for (let n = 1; n <= 20 * fps; n += 1) {
      playhead = frameStepTime(playhead, fps, 1);
      assert.equal(playhead, n / fps, `${n} steps at ${fps} fps`);
      assert.equal(formatTimecode(playhead, fps), timecodeOf(n, fps), `timecode after ${n} steps at ${fps} fps`);
    }
    // And back again, to 0 and no further.
    for (let n = 20 * fps - 1; n >= -2; n -= 1) {
      playhead = frameStepTime(playhead, fps, -1);
      assert.equal(playhead, Math.max(0, n) / fps, `back to ${n} at ${fps} fps`);
    }
  }
});

test('a step counts from the frame shown, wherever in it the playhead stands', () => {
  const cases = [
    // playhead, fps, steps, lands on
    [8.999999999999984, 25, 1, 226 / 25], // a sum of 225 × 1/25, a hair before frame 225
    [8.999999999999984, 25, -1, 224 / 25],
    [1.013, 25, 1, 26 / 25], // inside frame 25
    [1.039, 25, 1, 26 / 25],
    [1.039, 25, -1, 24 / 25],
    [0.01, 30, -1, 0],
    [2.5, 24, 3, 63 / 24],
    [Number.NaN, 30, 1, 1 / 30],
  ];
  for (const [playhead, fps, steps, want] of cases)
    assert.equal(frameStepTime(playhead, fps, steps), want, `${playhead} at ${fps} fps, ${steps} steps`);
});

test('the timecode names the frame whose start the playhead is on, and the frame it is inside otherwise', () => {
  const cases = [
    [8.999999999999984, 25, '00:00:09:00'],
    [225 * (1 / 25), 25, '00:00:09:00'],
    [7 / 30, 30, '00:00:00:07'],
    [8.99, 25, '00:00:08:24'],
    [0.99, 25, '00:00:00:24'],
  ];
  for (const [s, fps, want] of cases) assert.equal(formatTimecode(s, fps), want, `${s} at ${fps}`);
});
