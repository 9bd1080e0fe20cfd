// Styles as the web view computes them: the layout at the window's smallest
// size, the button family, the switch, the gizmo's grips and knob, toasts, and
// reduced motion.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { programBuilt, editorForSuite, waitToast, animationFrames, assertNear, REPO } from './harness.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// Builds a throw-away element from markup of the test's own and reads
// computed properties of the node matching `pick`.
function measure(page, html, pick, props) {
  return page.evaluate(
    (markup, sel, names) => {
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;';
      host.innerHTML = markup;
      document.body.appendChild(host);
      const node = host.querySelector(sel);
      const cs = getComputedStyle(node);
      const r = node.getBoundingClientRect();
      const out = { width: r.width, height: r.height };
      for (const n of names) out[n] = cs.getPropertyValue(n);
      host.remove();
      return out;
    },
    html,
    pick,
    props,
  );
}

describe('component styles', { skip }, () => {
  let page;
  editorForSuite((app) => {
    page = app.page;
  });

  // The window's smallest size, as the shell sets it.
  const [MIN_W, MIN_H] = /setMinimumSize\((\d+),\s*(\d+)\)/
    .exec(readFileSync(join(REPO, 'src/shell/main.cpp'), 'utf8'))
    .slice(1)
    .map(Number);
  const REGIONS = ['.topbar', '.left', '.stage', '#inspector', '#timeline', '.statusbar'];
  // the bars that keep their height while the workspace between them gives way
  const BARS = ['.topbar', '#timeline', '.statusbar'];

  // The regions' boxes, the bars' controls pushed out of the window or out of
  // their bar, and the page's scroll size, at a window size.
  async function layoutAt(width, height) {
    await page.setViewport({ width, height });
    await animationFrames(page);
    return page.evaluate((regions) => {
      const box = (n) => {
        const r = n.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
      };
      const rects = regions.map((sel) => ({ sel, ...box(document.querySelector(sel)) }));
      const bars =
        '.topbar button, .topbar select, .statusbar > *, .tl-toolbar button, .transport button, .transport input';
      const clipped = [...document.querySelectorAll(bars)]
        .filter((n) => n.offsetParent !== null)
        .map((n) => [n.id || n.className, box(n), box(n.closest('.topbar, .statusbar, .tl-toolbar, .transport'))])
        .filter(
          ([, r, bar]) =>
            r.right > Math.min(innerWidth, bar.right) + 0.5 || r.left < bar.left - 0.5 || r.bottom > innerHeight + 0.5,
        )
        .map(([name]) => name);
      const status = [...document.querySelectorAll('.statusbar > *')].map(box);
      return {
        rects,
        clipped,
        status,
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      };
    }, REGIONS);
  }

  const height = (layout, sel) => layout.rects.find((r) => r.sel === sel).height;

  test("at the window's smallest size every region fits, none overlaps another, no bar clips its controls, and only the workspace gives way", async () => {
    const roomy = await layoutAt(1560, 980);
    const got = await layoutAt(MIN_W, MIN_H);
    await page.setViewport({ width: 1560, height: 980 });
    const what = JSON.stringify(got);
    assert.deepEqual(got.scroll, [MIN_W, MIN_H], `the page does not scroll: ${what}`);
    for (const r of got.rects) {
      assert.ok(r.width > 40 && r.height > 20, `${r.sel} is shown: ${what}`);
      assert.ok(
        r.left >= -0.5 && r.top >= -0.5 && r.right <= MIN_W + 0.5 && r.bottom <= MIN_H + 0.5,
        `${r.sel} fits: ${what}`,
      );
    }
    for (let i = 0; i < got.rects.length; i += 1) {
      for (let j = i + 1; j < got.rects.length; j += 1) {
        const [a, b] = [got.rects[i], got.rects[j]];
        const overlap =
          Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
          Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
        // the workspace's columns sit side by side, the bars above and below
        assert.ok(!overlap, `${a.sel} and ${b.sel} overlap: ${what}`);
      }
    }
    assert.deepEqual(got.clipped, [], what);
    // the workspace gives way; the bars and the timeline keep their height
    for (const sel of BARS) assertNear(height(got, sel), height(roomy, sel), 0.5, `${sel} height at ${MIN_W}×${MIN_H}`);
    assert.ok(height(got, '.stage') < height(roomy, '.stage'), 'the workspace is the row that shrinks');
  });

  test("at the window's smallest size a long project name and a long status stay on their bars' one line", async () => {
    const plain = await layoutAt(MIN_W, MIN_H);
    const [name, engine] = await page.evaluate(() => [
      window.__velto.store.state.project.name,
      document.getElementById('statusEngine').textContent,
    ]);
    await page.evaluate(() => {
      window.__velto.app.renameProject('A project whose name runs on and on '.repeat(6).trim());
      document.getElementById('statusEngine').textContent = `Speech: ${'a recogniser with a long name '.repeat(8)}`;
    });
    await page.waitForFunction(() => document.getElementById('saveState').classList.contains('dirty'));
    const long = await layoutAt(MIN_W, MIN_H);
    await page.evaluate(
      (n, e) => {
        window.__velto.app.renameProject(n);
        document.getElementById('statusEngine').textContent = e;
      },
      name,
      engine,
    );
    await page.setViewport({ width: 1560, height: 980 });
    const what = JSON.stringify(long);
    // the name never widens the top bar: none of its controls is pushed out
    // (the status bar is meant to clip a long status, and what follows it)
    assert.deepEqual(
      long.clipped.filter((c) => !/status/.test(c)),
      [],
      what,
    );
    for (const sel of ['.topbar', '.statusbar'])
      assertNear(height(long, sel), height(plain, sel), 0.5, `${sel}: ${what}`);
    // the status never wraps: every part stands on the bar's one line
    const bar = long.rects.find((r) => r.sel === '.statusbar');
    for (const [i, part] of long.status.entries()) {
      assertNear(part.top, plain.status[i].top, 0.5, `status part ${i} stays on its line: ${what}`);
      assert.ok(part.height <= bar.height, `status part ${i} is one line: ${what}`);
    }
  });

  test('the button family has its sizes', async () => {
    const cases = [
      // [markup, selector, width, height, extra checks]
      ['<button class="btn btn-icon">↺</button>', '.btn', 30, 30, { 'border-radius': '8px', 'font-size': '14px' }],
      ['<button class="btn btn-icon btn-tiny">+</button>', '.btn', 22, 22, { 'font-size': '12px' }],
      [
        '<div class="keyframe-row"><button class="btn btn-icon">×</button></div>',
        '.btn',
        20,
        20,
        { 'font-size': '11px' },
      ],
      [
        '<button class="btn btn-play"><span class="play-glyph"></span></button>',
        '.btn',
        36,
        36,
        { 'border-radius': '50%' },
      ],
      [
        '<button class="btn">Save</button>',
        '.btn',
        null,
        null,
        { 'padding-top': '7px', 'padding-left': '12px', 'font-weight': '550', 'border-radius': '9px' },
      ],
      [
        '<button class="btn btn-mini">Loop</button>',
        '.btn',
        null,
        null,
        { 'padding-top': '4px', 'padding-left': '9px', 'font-size': '11px' },
      ],
      ['<button class="btn btn-mini is-on">Loop</button>', '.btn', null, null, { color: 'rgb(255, 217, 205)' }],
      [
        '<button class="btn btn-accent">Export</button>',
        '.btn',
        null,
        null,
        { color: 'rgb(26, 12, 7)', 'font-weight': '700' },
      ],
      ['<button class="btn" disabled>x</button>', '.btn', null, null, { opacity: '0.4' }],
    ];
    for (const [html, sel, w, h, extra] of cases) {
      const got = await measure(page, html, sel, Object.keys(extra));
      if (w !== null) assert.equal(Math.round(got.width), w, `${html} width`);
      if (h !== null) assert.equal(Math.round(got.height), h, `${html} height`);
      for (const [k, v] of Object.entries(extra)) assert.equal(got[k].trim(), v, `${html} ${k}`);
    }
    // the page's own buttons: the top bar's icons are 30, the zoom buttons 22
    const real = await page.evaluate(() =>
      ['undoBtn', 'tlZoomIn', 'playBtn'].map((id) =>
        Math.round(document.getElementById(id).getBoundingClientRect().width),
      ),
    );
    assert.deepEqual(real, [30, 22, 36]);
  });

  test('switch, key caps and the gizmo grips and knob', async () => {
    const off = await measure(page, '<button class="switch"><span></span></button>', 'span', ['transform']);
    const sw = await measure(page, '<button class="switch"><span></span></button>', '.switch', []);
    assert.deepEqual([Math.round(sw.width), Math.round(sw.height)], [34, 18]);
    assert.equal(Math.round(off.width), 12);
    const on = await measure(page, '<button class="switch is-on"><span></span></button>', 'span', [
      'transform',
      'background-color',
    ]);
    assert.equal(on.transform, 'matrix(1, 0, 0, 1, 16, 0)');
    assert.equal(on['background-color'], 'rgb(255, 138, 96)');

    const gizmo =
      '<div class="preview-gizmo is-active"><div class="gizmo-box" style="left:100px;top:100px;width:200px;height:100px"><div class="gizmo-handle gizmo-se"></div><div class="gizmo-rotate"></div></div></div>';
    const grip = await measure(page, gizmo, '.gizmo-handle', ['cursor', 'border-top-width', 'pointer-events']);
    assert.deepEqual(
      [Math.round(grip.width), grip.cursor, grip['border-top-width'], grip['pointer-events']],
      [11, 'nwse-resize', '2px', 'auto'],
    );
    const knob = await measure(page, gizmo, '.gizmo-rotate', ['cursor', 'border-top-left-radius']);
    assert.deepEqual([Math.round(knob.width), knob.cursor], [13, 'grab']);
    // a hidden layer lets presses through to the monitor
    const hidden = await measure(page, gizmo.replace(' is-active', ''), '.gizmo-box', ['pointer-events']);
    assert.equal(hidden['pointer-events'], 'none');
    const kbd = await measure(page, '<kbd>Ctrl K</kbd>', 'kbd', ['font-size', 'border-top-left-radius']);
    assert.deepEqual([kbd['font-size'], kbd['border-top-left-radius']], ['9.5px', '5px']);
  });

  test('toasts slide in, are coloured by kind and never take the pointer', async () => {
    await page.evaluate(() => {
      window.__velto.app.toast('all good', 'success');
      window.__velto.app.toast('<b>broken</b>', 'error');
    });
    await waitToast(page, 'all good');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.toast')].every(
        (t) => t.classList.contains('is-in') && getComputedStyle(t).opacity === '1',
      ),
    );
    const looks = await page.$$eval('#toastStack .toast', (nodes) =>
      nodes.map((n) => {
        const cs = getComputedStyle(n);
        return [n.textContent, cs.borderTopColor, cs.color, cs.pointerEvents, n.children.length];
      }),
    );
    assert.deepEqual(looks.find((l) => l[0] === 'all good').slice(1, 4), [
      'rgba(69, 214, 164, 0.4)',
      'rgb(230, 233, 241)',
      'none',
    ]);
    assert.deepEqual(looks.find((l) => l[0] === '<b>broken</b>').slice(1), [
      'rgba(255, 77, 109, 0.45)',
      'rgb(255, 211, 220)',
      'none',
      0,
    ]);
  });

  test('with reduced motion the splash does not animate and its fill stands full', async () => {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    const still = await measure(
      page,
      '<div class="splash"><div class="splash-inner"><div class="splash-track"><div class="splash-fill"></div></div></div></div>',
      '.splash-fill',
      ['animation-name', 'transform'],
    );
    assert.deepEqual([still['animation-name'], still.transform], ['none', 'none']);
    assert.equal(Math.round(still.width), 190);
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
    const moving = await measure(
      page,
      '<div class="splash"><div class="splash-inner"><div class="splash-track"><div class="splash-fill"></div></div></div></div>',
      '.splash-fill',
      ['animation-name'],
    );
    assert.equal(moving['animation-name'], 'splash-fill');
  });
});
