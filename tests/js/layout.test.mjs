// Checks the editor page (ui/index.html) and its style sheets (ui/css/*.css,
// read in the order the page loads them) against what the modules and the
// sheets rely on: the ids and classes the modules look up, the values of the
// controls they read, the grid that places the regions by their order, the
// order of the stacking layers, the overlays' states, and a style sheet the
// web view's engine reads whole. The measures and colour values themselves
// are design choices; how the regions fit at the window's smallest size is
// checked on the running program (tests/e2e/styles.test.mjs).
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { saveStateText } from '../../ui/js/app.js';
import { UNTITLED } from '../../ui/js/project-flow.js';
import { createProject, formatTimecode, sequenceDuration, FRAME_RATES } from '../../ui/js/model.js';
import { createStore } from '../../ui/js/store.js';
import { DEFAULT_EXPORT_NAME, EXPORT_BITRATES, exportBitrate, exportSpan } from '../../ui/js/export-dialog.js';
import { HEADER_WIDTH, zoomReadout } from '../../ui/js/timeline-view.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const html = readFileSync(join(root, 'ui', 'index.html'), 'utf8');
// the style sheets in the order the page links them, and as one cascade
const SHEETS = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
const sheetText = new Map(SHEETS.map((href) => [href, readFileSync(join(root, 'ui', href), 'utf8')]));
const css = [...sheetText.values()].join('\n');
// the page's modules, as one text to find their lookups in
const jsDir = join(root, 'ui', 'js');
const modules = readdirSync(jsDir)
  .filter((f) => f.endsWith('.js'))
  .map((f) => readFileSync(join(jsDir, f), 'utf8'))
  .join('\n');
// the editor's state at start-up, as the entry module makes it
const first = createStore(createProject(UNTITLED)).state;

// ---------------------------------------------------------------------------
// A small strict HTML reader: elements, attributes and text. Every non-void
// element must be closed explicitly and in order, so broken nesting fails here
// instead of silently moving elements into the wrong region.
// ---------------------------------------------------------------------------

const VOID = new Set(['meta', 'link', 'input', 'br', 'img', 'hr', 'source', 'col', 'wbr']);
const RAW = new Set(['script', 'style']);

function decode(text) {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&nbsp;/g, '\u00a0')
    .replace(/&amp;/g, '&');
}

function parseHtml(src) {
  const doc = { tag: '#document', attrs: {}, children: [], parent: null };
  let cur = doc;
  let i = 0;
  const tagRe =
    /^<([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[a-zA-Z_:][-a-zA-Z0-9_:.]*(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*(\/?)>/;
  const attrRe = /([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  while (i < src.length) {
    if (src.startsWith('<!--', i)) {
      const end = src.indexOf('-->', i + 4);
      assert.ok(end >= 0, 'unclosed comment');
      i = end + 3;
    } else if (src.startsWith('<!', i)) {
      i = src.indexOf('>', i) + 1;
    } else if (src.startsWith('</', i)) {
      const end = src.indexOf('>', i);
      const name = src
        .slice(i + 2, end)
        .trim()
        .toLowerCase();
      assert.equal(name, cur.tag, `closing </${name}> while <${cur.tag}> is open`);
      cur = cur.parent;
      i = end + 1;
    } else if (src[i] === '<') {
      const m = tagRe.exec(src.slice(i));
      assert.ok(m, `malformed tag near: ${src.slice(i, i + 60)}`);
      const tag = m[1].toLowerCase();
      const attrs = {};
      for (const a of m[2].matchAll(attrRe)) {
        const name = a[1].toLowerCase();
        assert.ok(!(name in attrs), `attribute ${name} given twice on <${tag}>`);
        attrs[name] = decode(a[2] ?? a[3] ?? a[4] ?? '');
      }
      const el = { tag, attrs, children: [], parent: cur };
      cur.children.push(el);
      i += m[0].length;
      if (RAW.has(tag)) {
        const end = src.toLowerCase().indexOf(`</${tag}>`, i);
        assert.ok(end >= 0, `unclosed <${tag}>`);
        const body = src.slice(i, end);
        if (body) el.children.push({ text: body, parent: el });
        i = end + tag.length + 3;
      } else if (!VOID.has(tag) && !m[3]) {
        cur = el;
      }
    } else {
      const end = src.indexOf('<', i);
      const stop = end < 0 ? src.length : end;
      cur.children.push({ text: decode(src.slice(i, stop)), parent: cur });
      i = stop;
    }
  }
  assert.equal(cur, doc, `<${cur.tag}> is never closed`);
  return doc;
}

const isEl = (n) => n && n.tag !== undefined;
const elements = (n) => n.children.filter(isEl);
function* walk(n) {
  for (const c of n.children) {
    if (isEl(c)) {
      yield c;
      yield* walk(c);
    }
  }
}
const textOf = (n) => (isEl(n) ? n.children.map(textOf).join('') : n.text);
const squash = (s) => s.replace(/\s+/g, ' ').trim();
const classes = (el) => (el.attrs.class ?? '').split(/\s+/).filter(Boolean);
const hasClass = (el, c) => classes(el).includes(c);

const doc = parseHtml(html);
const all = [...walk(doc)];
const body = all.find((el) => el.tag === 'body');

// A few selectors over the parsed page: compounds of a tag, an #id and
// .classes, joined by the descendant combinator.
function matchesCompound(el, compound) {
  const m = /^([a-z][a-z0-9]*)?(?:#([\w-]+))?((?:\.[\w-]+)*)$/i.exec(compound);
  assert.ok(m, `selector part ${compound} is beyond this reader`);
  const [, tag, id, cls] = m;
  return (
    (!tag || el.tag === tag.toLowerCase()) &&
    (!id || el.attrs.id === id) &&
    cls
      .split('.')
      .filter(Boolean)
      .every((c) => hasClass(el, c))
  );
}
function select(selector) {
  const parts = selector.trim().split(/\s+/);
  const last = parts.pop();
  return all.filter((el) => {
    if (!matchesCompound(el, last)) return false;
    let need = parts.length - 1;
    for (let up = el.parent; up && need >= 0; up = up.parent) {
      if (up.tag !== '#document' && matchesCompound(up, parts[need])) need -= 1;
    }
    return need < 0;
  });
}
const one = (selector) => {
  const found = select(selector);
  assert.equal(found.length, 1, `${selector} matches ${found.length} elements, not one`);
  return found[0];
};

// ---------------------------------------------------------------------------
// What the modules look up
// ---------------------------------------------------------------------------

// The ids the modules look up: the first argument of getElementById and of
// the page's lookup and binding helpers (byId, $, on, action, toggleButton).
const LOOKUP = /(?:\bgetElementById|(?<![\w$.])(?:byId|\$|on|action|toggleButton))\(\s*(['"])([A-Za-z][\w-]*)\1/g;
const lookedUp = new Set([...modules.matchAll(LOOKUP)].map((m) => m[2]));
// The classes the modules look up in the page: document.querySelector('.x').
const classLookups = new Set(
  [...modules.matchAll(/document\.querySelector(?:All)?\(\s*'\.([\w-]+)'\s*\)/g)].map((m) => m[1]),
);

test('every id a module looks up is in the page exactly once, and the page holds no id no module looks up', () => {
  const pageIds = all.filter((el) => 'id' in el.attrs).map((el) => el.attrs.id);
  for (const id of lookedUp) {
    assert.equal(pageIds.filter((x) => x === id).length, 1, `#${id} must occur exactly once`);
  }
  const unbound = pageIds.filter((id) => !lookedUp.has(id));
  assert.deepEqual(unbound, [], 'ids no module looks up (a lookup helper the test does not know?)');
  for (const c of classLookups) assert.equal(select(`.${c}`).length, 1, `one .${c} for document.querySelector`);
});

test('every class the page or a module sets has a rule in the sheets', () => {
  const styled = (c) => new RegExp(`\\.${c}(?![-\\w])`).test(stripComments(css));
  // group names whose looks come from their siblings' shared class
  const NAMES_ONLY = new Set(['transport-buttons', 'tl-group-left']);
  const inPage = new Set(all.flatMap(classes));
  for (const c of inPage) {
    if (!NAMES_ONLY.has(c)) assert.ok(styled(c), `.${c} (in the page) has no rule: a typo?`);
  }
  // classes the modules set with classList, and the save states and the
  // statistic value's "ok" they write as class names
  const set = [...modules.matchAll(/classList\.(?:add|toggle)\(\s*'([\w-]+)'/g)].map((m) => m[1]);
  for (const c of new Set([...set, 'saved', 'dirty', 'ok']))
    assert.ok(styled(c), `.${c} (set by a module) has no rule`);
});

// The element kinds the modules rely on: they read and write `value`, set
// `disabled`, draw into the canvas, and press buttons by keyboard too.
const TAGS = {
  input: ['projectName', 'exportName', 'paletteInput', 'masterVolume'],
  select: ['aspectSelect', 'fpsSelect', 'exportFormat', 'exportQuality', 'exportRangeSelect'],
  canvas: ['canvas'],
  button: [
    ...['paletteBtn', 'undoBtn', 'redoBtn', 'importBtn', 'saveBtn', 'newBtn', 'exportBtn'],
    ...['compareBtn', 'guidesBtn', 'loopBtn', 'emptyImport', 'emptyText', 'emptySubtitles'],
    ...['prevFrame', 'playBtn', 'nextFrame', 'tlRazor', 'tlSnap', 'tlAddTrack', 'tlZoomOut', 'tlZoomIn'],
    ...['exportClose', 'exportStill', 'exportCancel', 'exportStart'],
  ],
};

// Elements the modules find by id and the sheets style by class: the class
// brings their behaviour (hidden at rest, sticky, stacked, letting the
// pointer through, drawn as the bar).
const STYLED_BY = [
  ['splash', 'splash'],
  ['palette', 'palette'],
  ['dropOverlay', 'drop-overlay'],
  ['exportModal', 'modal'],
  ['saveQuestion', 'modal'],
  ['exportResult', 'export-result'],
  ['exportProgress', 'progress-bar'],
  ['toastStack', 'toast-stack'],
  ['emptyState', 'empty-state'],
  ['saveState', 'save-state'],
  ['paletteBtn', 'cmdk'],
  ['inspector', 'inspector'],
  ['timeline', 'timeline'],
  ['tlRuler', 'tl-ruler'],
  ['tlSnapGuide', 'tl-snap-guide'],
  ['tlPlayhead', 'tl-playhead'],
];

test('the elements the modules use are the kind they take them for, with the class the sheets style them by', () => {
  for (const [tag, ids] of Object.entries(TAGS)) {
    for (const id of ids) assert.equal(one(`#${id}`).tag, tag, `#${id} is a <${tag}>`);
  }
  for (const [id, c] of STYLED_BY) assert.ok(hasClass(one(`#${id}`), c), `#${id} carries .${c}`);
});

// ---------------------------------------------------------------------------
// Document, regions and the entry module
// ---------------------------------------------------------------------------

test('document: standards mode, UTF-8, the viewport, the sheets in the head; the entry module last', () => {
  assert.match(html, /^<!DOCTYPE html>/i, 'without a doctype the engine lays out in quirks mode');
  const head = one('head');
  const metas = elements(head).filter((el) => el.tag === 'meta');
  assert.ok(metas.some((m) => (m.attrs.charset ?? '').toLowerCase() === 'utf-8'));
  assert.ok(
    metas.some((m) => m.attrs.name === 'viewport' && m.attrs.content === 'width=device-width, initial-scale=1'),
  );
  const links = all.filter((el) => el.tag === 'link' && el.attrs.rel === 'stylesheet');
  assert.ok(
    links.every((l) => l.parent === head),
    'the style sheets are linked in the head',
  );
  // every element exists when the entry module runs
  const script = elements(body).at(-1);
  assert.deepEqual([script.tag, script.attrs.type, script.attrs.src], ['script', 'module', 'js/app.js']);
  assert.equal(textOf(script).trim(), '');
});

test('no inline scripts, inline event handlers or other scripts', () => {
  const scripts = all.filter((el) => el.tag === 'script');
  assert.equal(scripts.length, 1);
  for (const el of all) {
    for (const name of Object.keys(el.attrs)) {
      assert.ok(!name.startsWith('on'), `inline handler ${name} on <${el.tag}>`);
    }
    for (const v of Object.values(el.attrs)) {
      assert.ok(!/^\s*javascript:/i.test(v), `javascript: URL on <${el.tag}>`);
    }
  }
});

// A grid places its children by their order: a region moved in the page lands
// in another region's row or column.
const GRIDS = [
  // [container, the template that places its children, its children in order (each by its first class)]
  ['.app', 'grid-template-rows', ['topbar', 'workspace', 'timeline', 'statusbar']],
  ['.workspace', 'grid-template-columns', ['left', 'stage', 'inspector']],
  ['.left', 'grid-template-columns', ['rail', 'panel-body']],
  ['.stage', 'grid-template-rows', ['stage-head', 'preview-wrap', 'transport']],
  ['.timeline', 'grid-template-rows', ['tl-toolbar', 'tl-scroll']],
  ['.tl-toolbar', 'grid-template-columns', ['tl-group', 'tl-group', 'tl-group']],
];

// the tracks of a grid template: top-level parts, functions kept whole
function gridTracks(template) {
  const out = [];
  let depth = 0;
  let cur = '';
  for (const ch of template ?? '') {
    if (ch === '(') depth += 1;
    if (ch === ')') depth -= 1;
    if (/\s/.test(ch) && depth === 0) {
      if (cur) out.push(cur);
      cur = '';
    } else {
      cur += ch;
    }
  }
  if (cur) out.push(cur);
  return out;
}

// The bars' controls, left to right.
const ORDER = [
  [
    '.topbar',
    [
      ...['projectName', 'saveState', 'paletteBtn', 'aspectSelect', 'fpsSelect'],
      ...['undoBtn', 'redoBtn', 'importBtn', 'saveBtn', 'newBtn', 'exportBtn'],
    ],
  ],
  ['.stage-buttons', ['compareBtn', 'guidesBtn', 'loopBtn']],
  ['.transport', ['prevFrame', 'playBtn', 'nextFrame', 'timecode', 'durationLabel', 'masterVolume']],
  ['.tl-group-left', ['tlRazor', 'tlSnap', 'tlAddTrack']],
  ['.tl-group-mid', ['tlTime', 'tlDuration']],
  ['.tl-group-right', ['tlZoomOut', 'tlZoomLabel', 'tlZoomIn']],
  ['.statusbar', ['statusProject', 'statusEngine']],
  ['#exportModal .modal-foot', ['exportStill', 'exportCancel', 'exportStart']],
  ['#saveQuestion .modal-foot', ['saveQuestionDiscard', 'saveQuestionCancel', 'saveQuestionSave']],
];

test('each grid region holds one child per track of its template, in the order the regions are named; the bars hold their controls in order', () => {
  for (const [container, ids] of ORDER) {
    const inside = [...walk(one(container))].map((el) => el.attrs.id).filter(Boolean);
    assert.deepEqual(inside, ids, `${container} order`);
  }
  for (const [container, prop, kids] of GRIDS) {
    const el = one(container);
    assert.deepEqual(
      elements(el).map((k) => classes(k)[0]),
      kids,
      `${container} children`,
    );
    assert.equal(gridTracks(cssValue(container, prop)).length, kids.length, `${container} ${prop} tracks`);
  }
});

// Elements the modules and the sheets find inside another: the monitor sizes
// the frame and the canvas stretches to it, the gizmo joins the frame as its
// layer, and the timeline places ruler, guide and playhead in its content's
// coordinates.
const INSIDE = [
  ['#canvas', '.preview-frame'],
  ['#emptyState', '.preview-frame'],
  ['.preview-frame', '.preview-wrap'],
  ['#exportProgress', '.progress-shell'],
  ['#tlScroll', '#timeline'],
  ['#tlContent', '#tlScroll'],
  ['#tlRuler', '#tlContent'],
  ['#tlSnapGuide', '#tlContent'],
  ['#tlPlayhead', '#tlContent'],
  ['#tlTracks', '#tlContent'],
  ['.tl-playhead-grip', '#tlPlayhead'],
];

test('the monitor and timeline parts sit directly in the element that positions them', () => {
  for (const [child, parent] of INSIDE) assert.equal(one(child).parent, one(parent), `${child} in ${parent}`);
});

test('buttons never submit and every button has a visible text or a label', () => {
  for (const el of all.filter((e) => e.tag === 'button')) {
    assert.equal(el.attrs.type, 'button', `${el.attrs.id ?? textOf(el)} is type=button`);
    assert.ok(squash(textOf(el)) || el.attrs['aria-label'], `${el.attrs.id} has a name`);
  }
});

// ---------------------------------------------------------------------------
// Values and texts at load
// ---------------------------------------------------------------------------

test('the selects offer the values the modules read, with the modules’ defaults chosen', () => {
  const options = (id) => elements(one(`#${id}`)).map((o) => ({ ...o.attrs, text: squash(textOf(o)), tag: o.tag }));
  const chosen = (id) => options(id).filter((o) => 'selected' in o);
  // frame rates: the model's list, the first project's rate chosen
  const rates = options('fpsSelect');
  assert.deepEqual(
    rates.map((o) => [o.tag, o.value, o.text]),
    FRAME_RATES.map((fps) => ['option', String(fps), `${fps} fps`]),
  );
  assert.deepEqual(
    chosen('fpsSelect').map((o) => o.value),
    [String(first.project.fps)],
  );
  // qualities: the bit-rate table's keys, the one an unknown quality falls back to chosen
  assert.deepEqual(
    options('exportQuality').map((o) => o.value),
    Object.keys(EXPORT_BITRATES),
  );
  const quality = chosen('exportQuality').map((o) => o.value);
  assert.equal(quality.length, 1);
  assert.equal(exportBitrate(quality[0]), exportBitrate('no such quality'));
  // ranges: one value exports the whole sequence, chosen; the other the in/out range
  const p = createProject();
  p.range = { in: 0.25, out: 0.75 };
  const spans = options('exportRangeSelect').map((o) => [o.value, exportSpan(p, o.value)]);
  assert.equal(spans.length, 2);
  const whole = spans.find(([, s]) => s.startAt === 0 && s.duration === sequenceDuration(p));
  const range = spans.find(([, s]) => s.startAt === 0.25 && s.duration === 0.5);
  assert.ok(whole && range, `one option per span: ${JSON.stringify(spans)}`);
  assert.deepEqual(
    chosen('exportRangeSelect').map((o) => o.value),
    [whole[0]],
  );
  // the aspect ratios and the formats are the modules' to fill
  for (const id of ['aspectSelect', 'exportFormat']) assert.deepEqual(options(id), [], `#${id} starts empty`);
});

test('at load the state classes agree with the store’s first state, and the overlays are closed', () => {
  // [element, class, whether the store's first state sets it]
  const STATES = [
    ['#guidesBtn', 'is-on', first.showGuides],
    ['#tlSnap', 'is-on', first.snap],
    ['#loopBtn', 'is-on', first.loop],
    ['#compareBtn', 'is-on', first.compare],
    ['#tlRazor', 'is-on', first.tool === 'razor'],
    ['#playBtn', 'is-playing', first.playing],
    ['#saveState', first.saveState, true],
  ];
  for (const [sel, c, on] of STATES) assert.equal(hasClass(one(sel), c), on, `${sel} .${c}`);
  // no other element carries a class a module sets to show a state
  const stateClasses = new Set(
    [...modules.matchAll(/classList\.(?:add|toggle)\(\s*'(is-[\w-]+)'/g)].map((m) => m[1]).concat(['saved', 'dirty']),
  );
  const expected = STATES.filter(([, , on]) => on).map(([sel, c]) => `${sel.slice(1)}:${c}`);
  const carrying = all.flatMap((el) =>
    classes(el)
      .filter((c) => stateClasses.has(c))
      .map((c) => `${el.attrs.id}:${c}`),
  );
  assert.deepEqual(carrying.sort(), expected.sort());
  // the modules show and hide by class and write the progress themselves
  for (const el of all) {
    assert.ok(
      !('hidden' in el.attrs) && !('style' in el.attrs),
      `<${el.tag} id=${el.attrs.id}> hidden or styled inline`,
    );
  }
});

// The page's fixed texts and labels, and the first values the modules would
// write themselves. [selector, text (an array when it matches several
// elements; null: not checked), attributes]
const FIXED = [
  ['html', null, { lang: 'en' }],
  ['title', 'Velto Edit'],
  ['#splash', null, { 'aria-hidden': 'true' }],
  ['.splash-mark', null],
  ['.splash-name', 'Velto Edit'],
  ['.splash-track .splash-fill', null],
  ['.brand-mark', null],
  ['.brand-name', 'Velto Edit'],
  ['#projectName', null, { value: UNTITLED, spellcheck: 'false', 'aria-label': 'Project name' }],
  ['#saveState', saveStateText(first.saveState)],
  ['#paletteBtn', null, { title: 'Search every action (Ctrl+K)' }],
  ['#paletteBtn span', ['⌕', 'Search actions']],
  ['#paletteBtn kbd', 'Ctrl K'],
  ['#aspectSelect', null, { 'aria-label': 'Aspect ratio' }],
  ['#fpsSelect', null, { 'aria-label': 'Frame rate' }],
  ['#undoBtn', '↺', { title: 'Undo (Ctrl+Z)' }],
  ['#redoBtn', '↻', { title: 'Redo (Ctrl+Shift+Z)' }],
  ['#importBtn', 'Import', { title: 'Import media' }],
  ['#saveBtn', 'Save', { title: 'Save project (Ctrl+S)' }],
  ['#newBtn', 'New', { title: 'New project' }],
  ['#exportBtn', 'Export', { title: 'Render the sequence' }],
  ['#rail', '', { 'aria-label': 'Libraries' }],
  ['#panelBody', ''],
  ['.stage-title', 'Program monitor'],
  ['#stageStats', ''],
  ['#compareBtn', 'Compare', { title: 'Bypass filters and effects' }],
  ['#guidesBtn', 'Guides', { title: 'Title-safe guides' }],
  ['#loopBtn', 'Loop', { title: 'Loop playback' }],
  ['#canvas', '', { width: String(first.project.width), height: String(first.project.height) }],
  ['#emptyState h2', 'Make the cut you keep rewatching'],
  ['#emptyState p', 'Drop a clip anywhere in this window.'],
  ['#emptyImport', 'Import media'],
  ['#emptyText', 'Add a title'],
  ['#emptySubtitles', 'Auto subtitles'],
  ['.hero-key', ['Space play', 'Ctrl K commands', 'Ctrl B split']],
  ['.hero-key kbd', ['Space', 'Ctrl K', 'Ctrl B']],
  ['#prevFrame', '◀', { title: 'Previous frame (←)' }],
  ['#playBtn', '', { 'aria-label': 'Play', title: 'Play / pause (Space)' }],
  ['#nextFrame', '▶', { title: 'Next frame (→)' }],
  ['#timecode', formatTimecode(0, first.project.fps)],
  ['.time-sep', '/'],
  ['#durationLabel', '0:00'],
  ['.volume', '🔊', { title: 'Master volume' }],
  // the volume is the range's value over its maximum: the full range is full volume
  ['#masterVolume', null, { type: 'range', min: '0', max: '100', value: '100', 'aria-label': 'Master volume' }],
  ['.transport-hint', 'Ctrl+B split · I/O range · Space play'],
  ['#inspector', '', { 'aria-label': 'Inspector' }],
  ['#tlRazor', '✂ Razor', { title: 'Razor tool (click a clip to split)' }],
  ['#tlSnap', 'Snap', { title: 'Snap to clip edges' }],
  ['#tlAddTrack', '+ Track', { title: 'Add an overlay track' }],
  ['#tlTime', formatTimecode(0, first.project.fps)],
  ['#tlDuration', '0:00 · 0 clips'],
  ['#tlZoomOut', '\u2212', { title: 'Zoom out' }],
  ['#tlZoomLabel', zoomReadout(first.zoom)],
  ['#tlZoomIn', '+', { title: 'Zoom in' }],
  ['#tlRuler', ''],
  ['#tlSnapGuide', ''],
  ['#tlTracks', ''],
  ['#statusProject', '1920×1080 · 30 fps · 0:00 · 0 clips'],
  ['#statusEngine', 'Speech engine: checking…'],
  ['.status-keys', 'Ctrl K commands'],
  ['#palette', null, { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Command palette' }],
  ['.palette-glyph', '⌕'],
  [
    '#paletteInput',
    null,
    {
      placeholder: 'Search actions, panels and tools…',
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-label': 'Search actions',
    },
  ],
  ['.palette-head kbd', 'Esc'],
  ['#paletteList', '', { role: 'listbox', 'aria-label': 'Actions' }],
  ['.palette-key', ['↑↓ navigate', '↵ run']],
  ['.palette-key kbd', ['↑', '↓', '↵']],
  ['.drop-card', null],
  ['.drop-icon', '⤓'],
  ['.drop-title', 'Drop to import'],
  ['.drop-note', 'Video, audio and images are copied into your Velto Edit library.'],
  ['#exportModal', null, { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Export sequence' }],
  ['#exportModal .modal-title', 'Export sequence'],
  ['#exportClose', '×', { 'aria-label': 'Close' }],
  ['#exportName', null, { type: 'text', value: DEFAULT_EXPORT_NAME, spellcheck: 'false' }],
  ['#exportQuality option', ['Draft · fast', 'Standard', 'High', 'Master']],
  ['#exportRangeSelect option', ['Whole sequence', 'In / Out range']],
  ['#exportRange', ''],
  ['#exportResolution', ''],
  ['#exportProgress', ''],
  ['#exportStatus', 'Ready'],
  ['#exportResult', ''],
  ['#exportStill', 'Save still (PNG)'],
  ['#exportCancel', 'Cancel'],
  ['#exportStart', 'Start render'],
  ['#saveQuestion', null, { role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'saveQuestionTitle' }],
  ['#saveQuestionTitle', ''],
  ['#saveQuestion .question-note', "Changes you don't save are lost."],
  ['#saveQuestionDiscard', "Don't Save"],
  ['#saveQuestionCancel', 'Cancel'],
  ['#saveQuestionSave', 'Save'],
  ['#toastStack', '', { 'aria-live': 'polite' }],
];

test('the page’s fixed texts and labels', () => {
  for (const [sel, text, attrs = {}] of FIXED) {
    const found = select(sel);
    if (Array.isArray(text)) {
      assert.deepEqual(
        found.map((el) => squash(textOf(el))),
        text,
        sel,
      );
      continue;
    }
    assert.equal(found.length, 1, `${sel} matches one element`);
    if (text !== null) assert.equal(squash(textOf(found[0])), text, `${sel} text`);
    for (const [k, v] of Object.entries(attrs)) assert.equal(found[0].attrs[k], v, `${sel} ${k}`);
  }
});

test('each field is labelled by the caption beside it', () => {
  // [control, its caption]: the label (or information line) holding both
  const CAPTIONS = [
    ['aspectSelect', 'Canvas'],
    ['fpsSelect', 'Rate'],
    ['exportName', 'File name'],
    ['exportFormat', 'Format'],
    ['exportQuality', 'Quality'],
    ['exportRangeSelect', 'Range'],
    ['exportRange', 'Selected'],
    ['exportResolution', 'Canvas'],
  ];
  for (const [id, caption] of CAPTIONS) {
    let holder = one(`#${id}`).parent;
    while (holder.tag !== 'label' && !hasClass(holder, 'modal-info-line')) holder = holder.parent;
    const own = elements(holder).filter((el) => el.attrs.id !== id);
    assert.deepEqual(
      own.map((el) => squash(textOf(el))),
      [caption],
      `#${id} caption`,
    );
  }
});

// ---------------------------------------------------------------------------
// Style sheets
// ---------------------------------------------------------------------------

// A small CSS reader: top-level rules and the rules inside @media blocks.
function parseCss(src) {
  const text = src.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  function block(s, media) {
    let i = 0;
    while (i < s.length) {
      const open = s.indexOf('{', i);
      if (open < 0) break;
      const prelude = s.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      while (depth > 0 && j < s.length) {
        if (s[j] === '{') depth++;
        else if (s[j] === '}') depth--;
        j++;
      }
      assert.equal(depth, 0, `unbalanced braces after ${prelude}`);
      const inner = s.slice(open + 1, j - 1);
      if (prelude.startsWith('@media')) {
        block(inner, prelude.replace(/^@media\s*/, '').trim());
      } else {
        const decls = {};
        for (const d of inner.split(/;(?![^(]*\))/)) {
          const k = d.indexOf(':');
          if (k < 0) continue;
          decls[d.slice(0, k).trim()] = d
            .slice(k + 1)
            .replace(/\s+/g, ' ')
            .trim();
        }
        for (const sel of prelude.split(',').map((x) => x.trim().replace(/\s+/g, ' '))) {
          rules.push({ selector: sel, media, decls });
        }
      }
      i = j;
    }
  }
  block(text, null);
  return rules;
}

const rules = parseCss(css);
// the last declared value of a property for a selector (outside or inside one media query)
function cssValue(selector, prop, media = null) {
  let value;
  for (const r of rules) {
    if (r.selector === selector && r.media === media && prop in r.decls) value = r.decls[prop];
  }
  return value;
}
// a value with the root's custom properties put in
const resolved = (v) => (v ?? '').replace(/var\((--[a-z0-9-]+)\)/gi, (m, name) => cssValue(':root', name) ?? m);
const TOKEN_SHEET = 'css/tokens.css';
const stripComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '');

test('the sheets stay within what the embedded engine supports', () => {
  const text = stripComments(css);
  assert.doesNotMatch(text, /:has\(/, 'no :has()');
  assert.doesNotMatch(text, /@container/, 'no container queries');
  assert.doesNotMatch(text, /color-mix\(/, 'no color-mix()');
  // no nested rules: a rule body never holds another selector block
  for (const r of rules) {
    for (const v of Object.values(r.decls)) assert.doesNotMatch(v, /[{}]/, `nested block in ${r.selector}`);
    assert.doesNotMatch(r.selector, /^&/, `nested rule ${r.selector}`);
  }
});

test('the page links every sheet of ui/css once, tokens first, and the build embeds each', () => {
  const files = readdirSync(join(root, 'ui', 'css'))
    .filter((f) => f.endsWith('.css'))
    .map((f) => `css/${f}`);
  assert.deepEqual([...SHEETS].sort(), files.sort(), 'linked sheets and ui/css agree');
  assert.equal(new Set(SHEETS).size, SHEETS.length, 'no sheet linked twice');
  assert.equal(SHEETS[0], TOKEN_SHEET, 'the tokens load before anything uses them');
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const listed = cmake
    .match(/set\(VELTO_UI_FILES([^)]*)\)/)[1]
    .split(/\s+/)
    .filter(Boolean);
  for (const href of SHEETS) assert.ok(listed.includes(`ui/${href}`), `ui/${href} is in VELTO_UI_FILES`);
  // The page loads its modules from the program's resources: a module left
  // out of the list is a 404 that stops every module importing it.
  for (const file of readdirSync(join(root, 'ui/js')).filter((f) => f.endsWith('.js'))) {
    assert.ok(listed.includes(`ui/js/${file}`), `ui/js/${file} is in VELTO_UI_FILES`);
  }
});

test('colours come from tokens: no literal colour outside the token sheet', () => {
  const literal = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb)\(/gi;
  for (const [href, text] of sheetText) {
    if (href === TOKEN_SHEET) continue;
    const found = stripComments(text).match(literal) ?? [];
    assert.deepEqual(found, [], `${href} names colours itself`);
  }
  // the token sheet holds custom properties of the root only
  const tokenRules = parseCss(sheetText.get(TOKEN_SHEET));
  assert.deepEqual([...new Set(tokenRules.map((r) => r.selector))], [':root']);
  for (const r of tokenRules) {
    for (const k of Object.keys(r.decls)) assert.match(k, /^--/, `${k} in the token sheet`);
  }
});

test('every custom property a sheet uses is a token, and every token is used', () => {
  const tokens = new Set(parseCss(sheetText.get(TOKEN_SHEET)).flatMap((r) => Object.keys(r.decls)));
  const used = new Set([...stripComments(css).matchAll(/var\(\s*(--[a-z0-9-]+)/gi)].map((m) => m[1]));
  for (const name of used) assert.ok(tokens.has(name), `${name} is used but not a token`);
  const unused = [...tokens].filter((name) => !used.has(name));
  assert.deepEqual(unused, [], 'tokens nothing uses');
});

test('the body’s type comes from the tokens, the controls inherit it, and every font stack ends in a generic family', () => {
  assert.match(cssValue('body', 'font-family') ?? '', /^var\(--[\w-]+\)$/);
  assert.match(cssValue('body', 'color') ?? '', /^var\(--[\w-]+\)$/);
  // form controls take the system font and colour unless told to inherit
  for (const sel of ['button', 'input', 'select', 'textarea']) {
    assert.equal(cssValue(sel, 'font-family'), 'inherit', `${sel} font`);
    assert.equal(cssValue(sel, 'color'), 'inherit', `${sel} colour`);
  }
  const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'system-ui', 'cursive', 'fantasy']);
  for (const name of ['--sans', '--mono', '--display']) {
    const families = (cssValue(':root', name) ?? '').split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
    assert.ok(GENERIC.has(families.at(-1)), `${name} ends in a generic family: ${families}`);
  }
});

test('layers stack in their order: within the timeline, and in the window above the panels', () => {
  const z = (sel) => {
    const v = Number(resolved(cssValue(sel, 'z-index')));
    assert.ok(Number.isFinite(v), `${sel} has a z-index`);
    return v;
  };
  const ORDERS = [
    // bottom to top; the range band and the snap guide never cover the ruler,
    // nothing in the lanes covers the sticky headers, the playhead is above all
    ['.tl-range', '.tl-ruler', '.track-header', '.tl-markers', '.tl-snap-guide', '.tl-playhead'],
    // the top bar above the workspace; the palette covers the export dialog,
    // toasts show over both the dialog and a drop, the splash covers everything
    ['.topbar', '.modal', '.drop-overlay', '.toast-stack', '.palette', '.splash'],
    // the gizmo above the empty state's cover of the monitor
    ['.empty-state', '.preview-gizmo'],
  ];
  for (const order of ORDERS) {
    const values = order.map(z);
    for (let i = 1; i < values.length; i += 1) {
      assert.ok(values[i] > values[i - 1], `${order[i]} (${values[i]}) above ${order[i - 1]} (${values[i - 1]})`);
    }
  }
  for (const sel of ['.modal', '.drop-overlay', '.palette', '.splash', '.toast-stack']) {
    assert.equal(cssValue(sel, 'position'), 'fixed', `${sel} is a window layer`);
  }
  // the workspace's panels stay below the top bar
  for (const sel of ['.workspace', '.left', '.stage', '.inspector', '.timeline']) {
    const v = cssValue(sel, 'z-index');
    assert.ok(v === undefined || Number(resolved(v)) < z('.topbar'), `${sel} below the top bar`);
  }
});

test('the timeline’s ruler and track headers stay in view while the lanes scroll, and line up with the module', () => {
  assert.deepEqual([cssValue('.tl-ruler', 'position'), cssValue('.tl-ruler', 'top')], ['sticky', '0']);
  assert.deepEqual([cssValue('.track-header', 'position'), cssValue('.track-header', 'left')], ['sticky', '0']);
  // the snap guide and the range band start where the ruler ends
  const ruler = cssValue('.tl-ruler', 'height');
  for (const sel of ['.tl-snap-guide', '.tl-range']) assert.equal(cssValue(sel, 'top'), ruler, `${sel} top`);
  // the module turns a pointer's x into a time past the headers' width
  assert.equal(cssValue('.track-header', 'width'), `${HEADER_WIDTH}px`);
});

test('breakpoints narrow the side columns and the rail, and collapse the palette button to its glyph', () => {
  const px = (track) => (/^\d+(\.\d+)?px$/.test(track) ? parseFloat(track) : null);
  const breakpoints = (tail) =>
    rules
      .filter((r) => r.media && (r.selector === tail || r.selector.endsWith(` ${tail}`)))
      .filter((r) => 'grid-template-columns' in r.decls)
      .map((r) => [Number(/max-width:\s*(\d+)px/.exec(r.media)?.[1]), gridTracks(r.decls['grid-template-columns'])])
      .sort((a, b) => b[0] - a[0]);
  // [region, the tracks that narrow, the flexible track]
  const CASES = [
    ['.workspace', [0, 2], 1],
    ['.left', [0], 1],
  ];
  for (const [sel, sides, flexible] of CASES) {
    let wider = gridTracks(cssValue(sel, 'grid-template-columns'));
    const steps = breakpoints(sel);
    assert.ok(steps.length > 0, `${sel} narrows at a breakpoint`);
    for (const [width, tracks] of steps) {
      assert.ok(width > 0, `${sel}: a max-width breakpoint`);
      assert.equal(tracks.length, wider.length, `${sel} at ${width}px keeps its columns`);
      for (const i of sides) assert.ok(px(tracks[i]) < px(wider[i]), `${sel} column ${i} narrower at ${width}px`);
      assert.equal(tracks[flexible], wider[flexible], `${sel} keeps its flexible column at ${width}px`);
      wider = tracks;
    }
  }
  // at the smallest width the palette button keeps its glyph only
  const hides = rules.filter((r) => r.media && r.decls.display === 'none').map((r) => r.selector);
  assert.ok(hides.some((s) => /\.cmdk \.cmdk-text$/.test(s)));
  assert.ok(hides.some((s) => /\.cmdk kbd$/.test(s)));
  assert.ok(!hides.some((s) => /cmdk-glyph/.test(s)));
  assert.equal(select('#paletteBtn .cmdk-text').length, 1);
});

test('the four panels share one surface', () => {
  const PANELS = ['.left', '.stage', '.inspector', '.timeline'];
  for (const prop of ['border', 'border-radius']) {
    const values = PANELS.map((sel) => cssValue(sel, prop));
    assert.ok(values[0] && values[0].includes('var(--'), `${prop} from a token: ${values[0]}`);
    assert.deepEqual(new Set(values).size, 1, `${prop}: ${values}`);
  }
});

test('overlays are hidden at rest and shown by their state class; what is hidden lets the pointer through', () => {
  const HIDDEN = { display: 'none', visibility: 'hidden', opacity: '0' };
  const OVERLAYS = [
    // [at rest, with its state class, the property that hides it]
    ['.palette', '.palette.is-open', 'visibility'],
    ['.modal', '.modal.is-open', 'display'],
    ['.drop-overlay', '.drop-overlay.is-visible', 'opacity'],
    ['.export-result', '.export-result.is-visible', 'display'],
    ['.tl-range', '.tl-range.is-visible', 'display'],
    ['.tl-snap-guide', '.tl-snap-guide.is-visible', 'opacity'],
    ['.toast', '.toast.is-in', 'opacity'],
  ];
  for (const [rest, on, prop] of OVERLAYS) {
    assert.equal(cssValue(rest, prop), HIDDEN[prop], `${rest} hidden by ${prop}`);
    const shown = cssValue(on, prop);
    assert.ok(shown !== undefined && shown !== HIDDEN[prop], `${on} shows it (${prop}: ${shown})`);
  }
  // Covers that are transparent or fading, and lines over the clips: a press
  // must reach what lies beneath.
  const PASS = [
    '.drop-overlay',
    '.empty-state.is-hidden',
    '.splash.is-gone',
    '.toast-stack',
    '.toast',
    '.tl-range',
    '.tl-snap-guide',
    '.tl-playhead',
    '.tl-markers',
  ];
  for (const sel of PASS) assert.equal(cssValue(sel, 'pointer-events'), 'none', `${sel} lets the pointer through`);
  // shown, the drop overlay takes the pointer, so a drag does not reach the timeline
  assert.equal(cssValue('.drop-overlay.is-visible', 'pointer-events'), 'auto');
});

test('a toast is styled by one rule', () => {
  const toastRules = rules.filter((r) => r.selector === '.toast' || r.selector.endsWith(' .toast'));
  assert.equal(toastRules.length, 1, '.toast is defined once');
});
