import test from 'node:test';
import assert from 'node:assert/strict';

import {
  smoothstep,
  transitionPlan,
  effectOf,
  motionOf,
  glowFilter,
  chromaShift,
  pixelBlock,
  pixelBufferSize,
  overlayAlphas,
  vhsBandTop,
} from '../../ui/js/looks.js';
import {
  textAnimationState,
  layoutText,
  textBlock,
  revealLines,
  filterText,
  createTextLayouts,
  linesInView,
} from '../../ui/js/render-model.js';
import { clipDuration, cssFilterFor } from '../../ui/js/model.js';

const near = (actual, expected, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= eps, `expected ${expected}, got ${actual}`);

// Measuring stub: every character is 10 px wide.
const mono = { measureText: (s) => ({ width: s.length * 10 }) };

test('the model helpers the painters use load beside them', () => {
  assert.equal(typeof clipDuration, 'function');
  assert.equal(cssFilterFor({ filter: 'none', adjust: null, keyframes: {} }, 0), 'none');
});

test('text entry animations', async (t) => {
  await t.test('fade starts invisible 18 px low and settles at the end of the intro', () => {
    const start = textAnimationState('fade', 0, 4);
    assert.equal(start.alpha, 0);
    assert.equal(start.dy, 18);
    assert.equal(start.mode, 'none');
    const intro = Math.min(0.9, Math.max(0.25, 0.35 * 4)); // 0.9
    const done = textAnimationState('fade', intro, 4);
    assert.equal(done.alpha, 1);
    assert.equal(done.dy, 0);
  });

  await t.test('intro length follows the duration within 0.25..0.9 s', () => {
    // 0.35 × 2 = 0.7 s: half way the fade is easeOut(0.5) = 0.75
    near(textAnimationState('fade', 0.35, 2).alpha, 0.75);
    // a 0.5 s clip has a 0.25 s intro
    near(textAnimationState('fade', 0.125, 0.5).alpha, 0.75);
    // a 10 s clip has a 0.9 s intro
    near(textAnimationState('fade', 0.45, 10).alpha, 0.75);
  });

  await t.test('pop scales from 0.78, overshoots about 1.022 and ends at 1', () => {
    near(textAnimationState('pop', 0, 4).scale, 0.78);
    let peak = 0;
    for (let i = 0; i <= 100; i += 1) peak = Math.max(peak, textAnimationState('pop', (0.9 * i) / 100, 4).scale);
    assert.ok(peak > 1.02 && peak < 1.025, `peak ${peak}`);
    near(textAnimationState('pop', 0.9, 4).scale, 1);
    near(textAnimationState('pop', 0.9 * 0.25, 4).alpha, 0.55);
  });

  const table = [
    // id, local, duration, expected partial state
    ['slideup', 0, 4, { alpha: 0, dy: 90, scale: 1 }],
    ['slidedown', 0, 4, { alpha: 0, dy: -90, scale: 1 }],
    ['slidedown', 0.9, 4, { alpha: 1, dy: 0 }],
    ['scale', 0, 4, { alpha: 0, scale: 0.35 }],
    ['scale', 0.9, 4, { alpha: 1, scale: 1 }],
    ['none', 0, 4, { alpha: 1, dy: 0, scale: 1, mode: 'none', progress: 1 }],
    ['bogus', 0, 4, { alpha: 1, dy: 0, scale: 1, mode: 'none', progress: 1 }],
  ];
  for (const [id, local, duration, want] of table) {
    await t.test(`${id} at ${local}s`, () => {
      const got = textAnimationState(id, local, duration);
      assert.equal(got.dx, 0);
      for (const [k, v] of Object.entries(want)) {
        if (typeof v === 'number') near(got[k], v);
        else assert.equal(got[k], v);
      }
    });
  }

  await t.test('typewriter and word reveal spans', () => {
    const tw = textAnimationState('typewriter', 1.2, 4); // span min(2.4, 2.4) = 2.4
    assert.equal(tw.mode, 'chars');
    near(tw.progress, 0.5);
    assert.equal(tw.alpha, 1);
    near(textAnimationState('typewriter', 0, 4).progress, 0.0001);
    near(textAnimationState('typewriter', 0.1, 0.1).progress, 0.5); // span floor 0.2
    const w = textAnimationState('word', 1.4, 4); // span min(2.8, 2.8)
    assert.equal(w.mode, 'words');
    near(w.progress, 0.5);
    near(textAnimationState('word', 99, 4).progress, 1);
  });
});

test('line wrapping', async (t) => {
  const cases = [
    ['two words, two newlines', 'Hello\n\nWorld', 1000, ['Hello', '', 'World']],
    ['greedy fill at the width', 'aaa bbb ccc ddd', 75, ['aaa bbb', 'ccc ddd']],
    ['a long word stands alone and is not broken', 'a verylongwordindeed b', 60, ['a', 'verylongwordindeed', 'b']],
    ['white space runs collapse, ends trimmed', '  one \t two\r  ', 1000, ['one two']],
    ['empty content is one empty line', '', 100, ['']],
    ['null content is one empty line', null, 100, ['']],
    ['blank paragraph keeps a line', 'a\n   \nb', 100, ['a', '', 'b']],
  ];
  for (const [name, content, width, want] of cases) {
    await t.test(name, () => assert.deepEqual(layoutText(mono, content, width), want));
  }

  await t.test('the first words wrap as they do within the whole text', () => {
    const full = layoutText(mono, 'the quick brown fox jumps over the lazy dog', 110);
    const head = layoutText(mono, 'the quick brown fox jumps', 110);
    assert.deepEqual(full.slice(0, head.length - 1), head.slice(0, -1));
    assert.ok(full.join(' ').startsWith(head.join(' ')));
  });
});

test('a title is laid out once per change of what decides its lines', () => {
  // A context that measures as `mono` and counts its measures.
  const ctx = { font: '700 96px sans', letterSpacing: '0px', measures: 0 };
  ctx.measureText = (text) => {
    ctx.measures += 1;
    return mono.measureText(text);
  };
  const layouts = createTextLayouts(3);
  const words = Array.from({ length: 500 }, (_, i) => `w${i}`).join(' ');
  const first = layouts.lines(ctx, words, 300);
  assert.deepEqual(first.lines, layoutText(mono, words, 300));
  assert.deepEqual(
    first.widths,
    first.lines.map((line) => line.length * 10),
  );
  const once = ctx.measures;
  for (let frame = 0; frame < 100; frame += 1) assert.equal(layouts.lines(ctx, words, 300), first);
  assert.equal(ctx.measures, once);
  // each of text, width, font and spacing lays it out anew
  const changes = [
    () => layouts.lines(ctx, `${words} more`, 300),
    () => layouts.lines(ctx, words, 200),
    () => layouts.lines(Object.assign(ctx, { font: '700 48px sans' }), words, 300),
    () => layouts.lines(Object.assign(ctx, { letterSpacing: '2px' }), words, 300),
  ];
  for (const change of changes) {
    const measured = ctx.measures;
    change();
    assert.ok(ctx.measures > measured);
  }
  // three kept: the first went, and comes back laid out anew
  const measured = ctx.measures;
  Object.assign(ctx, { font: '700 96px sans', letterSpacing: '0px' });
  assert.notEqual(layouts.lines(ctx, words, 300), first);
  assert.ok(ctx.measures > measured);
  layouts.clear();
  const cleared = ctx.measures;
  layouts.lines(ctx, words, 300);
  assert.ok(ctx.measures > cleared);
});

test('the lines of a title that reach the canvas', async (t) => {
  // 100 lines 10 px apart, a block 1000 px high centred on 0: line i at -495 + 10 i
  const block = { count: 100, blockHeight: 1000, lineHeight: 10, margin: 0 };
  // the inverse of a translation by (tx, ty) and a scale by k
  const inverse = (tx, ty, k = 1) => ({ a: 1 / k, b: 0, c: 0, d: 1 / k, e: -tx / k, f: -ty / k });
  const cases = [
    ['centred on a canvas 200 high: the middle lines', inverse(100, 100), 200, [39, 60]],
    ['the top of the block at the canvas top', inverse(100, 500), 200, [0, 20]],
    ['a canvas taller than the block: all', inverse(100, 600), 1200, [0, 99]],
    ['scaled up 10 times: a few', inverse(100, 100, 10), 200, [48, 51]],
  ];
  for (const [name, matrix, height, want] of cases) {
    await t.test(name, () => assert.deepEqual(linesInView(matrix, 200, height, block), want));
  }
  await t.test('a block above the canvas: none', () => {
    const [first, last] = linesInView(inverse(100, -600), 200, 200, block);
    assert.ok(first > last, `${first} to ${last}`);
  });
  await t.test('turned a quarter: every line that crosses the canvas', () => {
    // a quarter turn about the canvas centre: canvas x runs along the lines' y
    const turned = { a: 0, b: -1, c: 1, d: 0, e: -100, f: 100 };
    assert.deepEqual(linesInView(turned, 200, 200, block), [39, 60]);
  });
  await t.test('a margin takes in the lines whose stroke and shadow reach in', () => {
    assert.deepEqual(linesInView(inverse(100, 100), 200, 200, { ...block, margin: 20 }), [37, 62]);
  });
  await t.test('a flat matrix draws every line', () => {
    const flat = { a: NaN, b: NaN, c: NaN, d: NaN, e: NaN, f: NaN };
    assert.deepEqual(linesInView(flat, 200, 200, block), [0, 99]);
  });
});

test('reveals', async (t) => {
  await t.test('typewriter at half its span shows the first 5 of 11 characters', () => {
    const lines = layoutText(mono, 'CHAPTER ONE', 10000);
    const state = textAnimationState('typewriter', 1.2, 4);
    assert.deepEqual(revealLines(lines, state.progress, state.mode), ['CHAPT']);
  });

  await t.test('characters walk across lines; wrap spaces are not counted', () => {
    const lines = ['abc', 'de', 'fgh']; // 8 characters
    assert.deepEqual(revealLines(lines, 0.5, 'chars'), ['abc', 'd', '']);
    assert.deepEqual(revealLines(lines, 0.0001, 'chars'), ['', '', '']);
    assert.deepEqual(revealLines(lines, 1, 'chars'), lines);
  });

  await t.test('words keep the second paragraph on its own line', () => {
    const lines = layoutText(mono, 'one two three\nfour five', 10000);
    assert.deepEqual(revealLines(lines, 0.8, 'words'), ['one two three', 'four']);
    assert.deepEqual(revealLines(lines, 0.4, 'words'), ['one two', '']);
    assert.deepEqual(revealLines(lines, 1, 'words'), lines);
  });

  await t.test('blank lines hold no words', () => {
    const lines = ['a b', '', 'c d'];
    assert.deepEqual(revealLines(lines, 0.75, 'words'), ['a b', '', 'c']);
  });
});

test('transitions', async (t) => {
  const W = 1920;
  const H = 1080;

  await t.test('smoothstep', () => {
    near(smoothstep(0.25), 0.15625);
    near(smoothstep(-1), 0);
    near(smoothstep(2), 1);
  });

  await t.test('crossfade at 0.25 and unknown ids blend alike', () => {
    for (const id of ['crossfade', 'nonsense']) {
      const plan = transitionPlan(id, 0.25, W, H);
      near(plan.outgoing.alpha, 0.84375);
      near(plan.incoming.alpha, 0.15625);
      assert.equal(plan.dip, null);
    }
  });

  await t.test('dips paint one clip and a linear fill', () => {
    const a = transitionPlan('dipblack', 0.25, W, H);
    assert.deepEqual(a.outgoing, {});
    assert.equal(a.incoming, null);
    assert.deepEqual(a.dip, { color: '#000000', alpha: 0.5 });
    const b = transitionPlan('dipwhite', 0.5, W, H);
    assert.equal(b.outgoing, null);
    assert.deepEqual(b.incoming, {});
    assert.deepEqual(b.dip, { color: '#ffffff', alpha: 1 });
  });

  const e = smoothstep(0.5); // 0.5
  const table = [
    ['slideleft', { dx: -W * e }, { dx: W * (1 - e) }],
    ['slideright', { dx: W * e }, { dx: -W * (1 - e) }],
    ['slideup', { dy: -H * e }, { dy: H * (1 - e) }],
    ['zoomin', { scaleMul: 1.15 }, { alpha: 0.5, scaleMul: 0.85 }],
    ['zoomout', { alpha: 0.5, scaleMul: 1.125 }, { scaleMul: 1.15 }],
    ['blur', { alpha: 0.5, extraFilter: 'blur(11.0px)' }, { alpha: 0.5, extraFilter: 'blur(11.0px)' }],
    ['wipe', {}, { wipe: 0.5 }],
    ['spin', { alpha: 0.5, rotExtra: 12.5, scaleMul: 1.05 }, { alpha: 0.5, rotExtra: -22.5, scaleMul: 0.8 }],
  ];
  for (const [id, out, inc] of table) {
    await t.test(`${id} at the midpoint`, () => {
      const plan = transitionPlan(id, 0.5, W, H);
      for (const [side, want] of [
        ['outgoing', out],
        ['incoming', inc],
      ]) {
        assert.deepEqual(Object.keys(plan[side]).sort(), Object.keys(want).sort(), side);
        for (const [k, v] of Object.entries(want)) {
          if (typeof v === 'number') near(plan[side][k], v);
          else assert.equal(plan[side][k], v);
        }
      }
    });
  }

  await t.test('progress beyond 1 is held (a transition longer than its clip)', () => {
    near(transitionPlan('crossfade', 3, W, H).incoming.alpha, 1);
    assert.equal(transitionPlan('blur', 0, W, H).incoming.extraFilter, 'blur(22.0px)');
  });
});

test('effect parameters', async (t) => {
  await t.test('effect record defaults', () => {
    assert.deepEqual(effectOf({}), { id: 'none', amount: 0.5 });
    assert.deepEqual(effectOf({ effect: { id: 'grain' } }), { id: 'grain', amount: 0.5 });
    assert.deepEqual(effectOf({ effect: { id: 'grain', amount: 0 } }), { id: 'grain', amount: 0 });
  });

  await t.test('motion stage', () => {
    const shake = motionOf('shake', 1, 0.1);
    near(shake.dx, Math.sin(4.13) * 26);
    near(shake.dy, Math.cos(3.77) * 26);
    const still = motionOf('shake', 0, 0.1);
    near(still.dx, 0);
    near(still.dy, 0);
    near(motionOf('pulse', 1, 0.3).scaleMul, 1 + Math.sin(1.56) * 0.07);
    assert.equal(motionOf('blur', 0.5, 0).filter, 'blur(4.00px)');
    assert.equal(motionOf('blur', 0, 0).filter, 'blur(0.00px)');
    assert.deepEqual(motionOf('grain', 1, 1), { dx: 0, dy: 0, scaleMul: 1, filter: '' });
  });

  await t.test('picture stage', () => {
    assert.equal(glowFilter(0), 'blur(6.0px) brightness(1.25)');
    assert.equal(glowFilter(0.5), 'blur(15.0px) brightness(1.25)');
    assert.equal(chromaShift(0), 2);
    assert.deepEqual([pixelBlock(0), pixelBlock(0.5), pixelBlock(1)], [6, 19, 32]);
    assert.deepEqual(pixelBufferSize(1920, 1080, 19), { width: 101, height: 57 });
    assert.deepEqual(pixelBufferSize(10, 10, 32), { width: 2, height: 2 });
  });

  await t.test('overlay alphas at amount 0 and 0.5', () => {
    near(overlayAlphas('grain', 0, 1).fill, 0.12);
    near(overlayAlphas('scanlines', 0, 1).fill, 0.12);
    near(overlayAlphas('vignette', 0, 1).edge, 0.35);
    assert.equal(overlayAlphas('vignette', 0.5, 1).edge, 0.6);
    const vhs = overlayAlphas('vhs', 0, 0.5);
    near(vhs.fill, 0.175);
    near(vhs.band, 0.025);
    near(overlayAlphas('leak', 1, 1).start, 0.45);
    assert.equal(overlayAlphas('shake', 1, 1), null);
    assert.equal(overlayAlphas('none', 1, 1), null);
  });

  await t.test('vhs band moves 90 px per second and wraps', () => {
    assert.equal(vhsBandTop(1, 1080), 90);
    assert.equal(vhsBandTop(13, 1080), 90);
  });

  await t.test('filter text', () => {
    assert.equal(filterText('none', ''), 'none');
    assert.equal(filterText('', ''), 'none');
    assert.equal(filterText('grayscale(1) contrast(1.12)', 'blur(2.0px)'), 'grayscale(1) contrast(1.12) blur(2.0px)');
    assert.equal(filterText('', 'blur(2.0px)'), 'blur(2.0px)');
  });
});

test('a text block stands where its alignment draws it, and its bounds hold the lines and the backing', () => {
  // Two lines 200 and 500 wide, font 44, wrap 1056 (the Lower Third's 0.55 of 1920)
  const base = { widths: [200, 500], size: 44, wrap: 1056, lineHeight: 1.15, scale: 1 };
  const L = 44 * 1.15;
  const cases = [
    // [align, background, anchorX, line span [from, to], bounds {left, width}]
    ['left', 'none', -528, [-528, -28], { left: -528, width: 500 }],
    ['right', 'none', 528, [28, 528], { left: 28, width: 500 }],
    ['center', 'none', 0, [-250, 250], { left: -250, width: 500 }],
    // the backing pads the widest line by 40 on each side (padX at scale 1)
    ['left', 'box', -528, [-528, -28], { left: -568, width: 580 }],
    ['right', 'box', 528, [28, 528], { left: -12, width: 580 }],
    ['center', 'box', 0, [-250, 250], { left: -290, width: 580 }],
  ];
  for (const [align, background, anchorX, span, bounds] of cases) {
    const b = textBlock({ ...base, align, background });
    const what = `${align}/${background}`;
    near(b.anchorX, anchorX);
    near(b.lineHeight, L);
    near(b.height, 2 * L);
    near(b.bounds.left, bounds.left);
    near(b.bounds.width, bounds.width);
    // every line lies inside the bounds
    assert.ok(b.bounds.left <= span[0] + 1e-9 && b.bounds.left + b.bounds.width >= span[1] - 1e-9, what);
    if (background === 'box') {
      near(b.backing.height, 2 * L + 48);
      near(b.bounds.top, -(2 * L + 48) / 2);
      // the same margin either side of the widest line
      near(span[0] - b.backing.left, b.backing.left + b.backing.width - span[1]);
    } else {
      assert.equal(b.backing, null, what);
      near(b.bounds.top, -L);
    }
  }
  // a line wider than the wrap width is squeezed to it; an empty text keeps
  // a box one character wide and 0.6 of a line high
  const long = textBlock({ ...base, widths: [2000], align: 'left' });
  near(long.bounds.width, 1056);
  near(long.bounds.left, -528);
  const empty = textBlock({ ...base, widths: [0], align: 'right' });
  near(empty.bounds.width, 44);
  near(empty.bounds.left, 528 - 44);
  near(empty.bounds.height, Math.max(L, 0.6 * 44));
});
