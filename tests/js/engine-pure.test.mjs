import test from 'node:test';
import assert from 'node:assert/strict';

import { FONTS } from '../../ui/js/model.js';

test('the engine module loads without a page and maps every font id to its stack', async () => {
  assert.equal(typeof globalThis.document, 'undefined');
  const { FONT_STACKS, createEngine } = await import('../../ui/js/engine.js');
  assert.equal(typeof createEngine, 'function');
  assert.deepEqual(
    Object.keys(FONT_STACKS),
    FONTS.map((f) => f.id),
  );
  assert.equal(FONT_STACKS.mono, '"Cascadia Mono", Consolas, "Courier New", monospace');
  assert.ok(Object.isFrozen(FONT_STACKS));
});

test('which clips keep an element: near the playhead, and the clip a transition blends from', async () => {
  const { clipIdsNear, clipIdsWith, POOL_AHEAD, POOL_BEHIND } = await import('../../ui/js/engine.js');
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

test('how an element follows the playhead', async () => {
  const { elementPlan, SEEK_INTO_FRAME } = await import('../../ui/js/engine.js');
  const M = await import('../../ui/js/model.js');
  const track = { muted: false };
  const clip = { ...M.createClip('video', { start: 10, in: 2, out: 8 }), volume: 0.5 };
  const el = (over) => ({ currentTime: 2, duration: 20, playbackRate: 1, ended: false, ...over });
  const cases = [
    // [what, time, playing, element, fields of the plan]
    // Before its clip the element waits at the in point (a seek asked for
    // while the file loaded may have been lost: the load starts from 0).
    ['before the clip, elsewhere', 9, true, el({ currentTime: 0 }), { active: false, seek: 2 + SEEK_INTO_FRAME }],
    ['before the clip, at its in point', 9, true, el({ currentTime: 2.002 }), { active: false, seek: null }],
    ['before the clip, in point past the media', 9, false, el({ currentTime: 0, duration: 1 }), { seek: 1 }],
    ['at its start, paused', 10, false, el(), { active: true, seek: null, rate: null, gain: 0.5, play: false }],
    // A seek lands inside the frame of its time, never on the frame before.
    ['half a frame off while paused', 11, false, el({ currentTime: 2.9 }), { seek: 3 + SEEK_INTO_FRAME }],
    ['0.25 s off while playing', 11, true, el({ currentTime: 2.75 }), { seek: null, play: true }],
    ['0.35 s off while playing', 11, true, el({ currentTime: 2.65 }), { seek: 3 + SEEK_INTO_FRAME }],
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
  const fast = { ...clip, speed: 20 };
  assert.equal(elementPlan(track, fast, el(), 10.1, true, 30).rate, 16);
  assert.equal(elementPlan({ muted: true }, clip, el(), 11, true, 30).gain, 0);
});

test('the seek for the frame of a time: inside the frame that starts there, within the media', async () => {
  const { seekTime, SEEK_INTO_FRAME } = await import('../../ui/js/engine.js');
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

test('clip boxes fit the cropped picture, or measure the text, in the frame given', async () => {
  const { clipBox, frameSizeOf } = await import('../../ui/js/engine.js');
  const M = await import('../../ui/js/model.js');
  const mono = { measureText: (s) => ({ width: s.length * 10 }), font: '' };
  const video = M.createClip('video');
  const rec = { width: 320, height: 180 };
  const cases = [
    [video, rec, { w: 0, h: 0 }, 1920, 1080, { width: 1920, height: 1080 }],
    [video, rec, { w: 100, h: 100 }, 1920, 1080, { width: 1080, height: 1080 }],
    [{ ...video, crop: { left: 0.25, right: 0.25 } }, rec, { w: 0, h: 0 }, 1920, 1080, { width: 960, height: 1080 }],
    [video, null, { w: 0, h: 0 }, 1080, 1920, { width: 1080, height: 607.5 }],
  ];
  for (const [clip, r, pic, fw, fh, want] of cases) assert.deepEqual(clipBox(mono, clip, r, pic, fw, fh), want);
  const text = M.createClip('text');
  text.text.content = 'abc';
  // 3 characters of 10 px are narrower than the font size, which sets the least width
  assert.deepEqual(clipBox(mono, text, null, { w: 0, h: 0 }, 1920, 1080), {
    width: 96,
    height: 96 * 1.15,
    offsetX: 0,
    offsetY: 0,
  });
  // aligned lines stand from the wrap box's edge (1536 wide at 0.8 of 1920):
  // the box's centre lies beside the anchor, towards that edge
  text.text.content = 'abcdefghijklmnop';
  const aligned = (align) =>
    clipBox(mono, { ...text, text: { ...text.text, align } }, null, { w: 0, h: 0 }, 1920, 1080);
  assert.deepEqual(aligned('left'), { width: 160, height: 96 * 1.15, offsetX: -768 + 80, offsetY: 0 });
  assert.deepEqual(aligned('right'), { width: 160, height: 96 * 1.15, offsetX: 768 - 80, offsetY: 0 });
  assert.deepEqual(aligned('center'), { width: 160, height: 96 * 1.15, offsetX: 0, offsetY: 0 });
  assert.deepEqual(frameSizeOf({ width: 1e-3, height: 'x' }), { w: 2, h: 1080 });
});

test('the monitor canvas stays in memory on a software GL, never low-latency there, and on the GPU on a real one', async () => {
  const { monitorContextOptions } = await import('../../ui/js/engine.js');
  const cases = [
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['Google SwiftShader', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['Mesa softpipe', true],
    ['Microsoft Basic Render Driver (Software)', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', false],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
    [null, false],
    [undefined, false],
  ];
  for (const [name, software] of cases) {
    assert.deepEqual(
      monitorContextOptions(name),
      // In memory and low-latency together is a canvas Mesa's software GL
      // never composites.
      { alpha: false, desynchronized: !software, willReadFrequently: software },
      String(name),
    );
  }
});
