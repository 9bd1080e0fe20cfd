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

test('the timing rules and the audio graph are still served by the engine module, as the same functions', async () => {
  const E = await import('../../ui/js/engine.js');
  const T = await import('../../ui/js/media-timing.js');
  const A = await import('../../ui/js/audio-graph.js');
  for (const name of ['elementPlan', 'driftRate', 'clipIdsWith', 'clipIdsNear', 'createElementPool', 'DRIFT_START'])
    assert.equal(E[name], T[name], name);
  assert.equal(E.createAudioGraph, A.createAudioGraph);
});
