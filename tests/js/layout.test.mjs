// Checks the editor page (ui/index.html) and its style sheets (ui/css/*.css,
// read in the order the page loads them) against the fixed skeleton the
// modules rely on: every element id exactly once, the static texts, the order
// of regions, the state at load, and the design tokens, layers and grid
// measures of the sheets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const html = readFileSync(join(root, 'ui', 'index.html'), 'utf8');
// the style sheets in the order the page links them, and as one cascade
const SHEETS = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
const sheetText = new Map(SHEETS.map((href) => [href, readFileSync(join(root, 'ui', href), 'utf8')]));
const css = [...sheetText.values()].join('\n');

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
const byId = new Map();
for (const el of all) {
  if ('id' in el.attrs) {
    const list = byId.get(el.attrs.id) ?? [];
    list.push(el);
    byId.set(el.attrs.id, list);
  }
}
const $ = (id) => {
  const list = byId.get(id);
  assert.ok(list, `#${id} is missing`);
  return list[0];
};
const findClass = (c, within = doc) => [...walk(within)].filter((el) => hasClass(el, c));
const body = all.find((el) => el.tag === 'body');

// ---------------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------------

const IDS = [
  // shell start-up, status and playback
  'splash',
  'saveState',
  'stageStats',
  'canvas',
  'emptyState',
  'playBtn',
  'timecode',
  'durationLabel',
  'statusProject',
  'statusEngine',
  'dropOverlay',
  'toastStack',
  // top bar, export dialog, palette and keys
  'projectName',
  'aspectSelect',
  'fpsSelect',
  'undoBtn',
  'redoBtn',
  'importBtn',
  'saveBtn',
  'newBtn',
  'exportBtn',
  'paletteBtn',
  'compareBtn',
  'guidesBtn',
  'loopBtn',
  'emptyImport',
  'emptyText',
  'emptySubtitles',
  'prevFrame',
  'nextFrame',
  'masterVolume',
  'palette',
  'paletteInput',
  'paletteList',
  'exportModal',
  'exportClose',
  'exportName',
  'exportFormat',
  'exportQuality',
  'exportRangeSelect',
  'exportRange',
  'exportResolution',
  'exportProgress',
  'exportStatus',
  'exportResult',
  'exportStill',
  'exportCancel',
  'exportStart',
  // timeline
  'timeline',
  'tlScroll',
  'tlContent',
  'tlRuler',
  'tlTracks',
  'tlPlayhead',
  'tlSnapGuide',
  'tlTime',
  'tlDuration',
  'tlZoomLabel',
  'tlSnap',
  'tlRazor',
  'tlZoomIn',
  'tlZoomOut',
  'tlAddTrack',
  // library rail and inspector
  'rail',
  'panelBody',
  'inspector',
];

test('the page holds the 66 module ids, each exactly once, and no other id', () => {
  assert.equal(new Set(IDS).size, 66);
  for (const id of IDS) {
    assert.equal(byId.get(id)?.length ?? 0, 1, `#${id} must occur exactly once`);
  }
  const extra = [...byId.keys()].filter((id) => !IDS.includes(id));
  assert.deepEqual(extra, [], 'ids the modules do not bind');
});

// ---------------------------------------------------------------------------
// Document, order of regions, module script
// ---------------------------------------------------------------------------

test('document head: language, charset, viewport, title and the style sheets', () => {
  const htmlEl = all.find((el) => el.tag === 'html');
  assert.equal(htmlEl.attrs.lang, 'en');
  assert.match(html, /^<!DOCTYPE html>/i);
  const head = elements(htmlEl).find((el) => el.tag === 'head');
  const metas = elements(head).filter((el) => el.tag === 'meta');
  assert.ok(metas.some((m) => (m.attrs.charset ?? '').toLowerCase() === 'utf-8'));
  assert.ok(
    metas.some((m) => m.attrs.name === 'viewport' && m.attrs.content === 'width=device-width, initial-scale=1'),
  );
  assert.equal(squash(textOf(elements(head).find((el) => el.tag === 'title'))), 'Velto Edit');
  const sheets = all.filter((el) => el.tag === 'link' && el.attrs.rel === 'stylesheet');
  assert.deepEqual(
    sheets.map((l) => l.attrs.href),
    SHEETS,
  );
  assert.ok(
    sheets.every((l) => l.parent === head),
    'the style sheets are linked in the head',
  );
});

test('body children come in the fixed order, the entry module last', () => {
  const kids = elements(body);
  const describe = (el) => el.attrs.id ?? classes(el)[0] ?? el.tag;
  assert.deepEqual(kids.map(describe), [
    'splash',
    'app',
    'palette',
    'dropOverlay',
    'exportModal',
    'toastStack',
    'script',
  ]);
  assert.ok(hasClass(kids[0], 'splash'));
  const script = kids.at(-1);
  assert.equal(script.attrs.type, 'module');
  assert.equal(script.attrs.src, 'js/app.js');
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

test('regions nest as the modules expect', () => {
  const app = elements(body)[1];
  assert.deepEqual(
    elements(app).map((el) => classes(el)[0]),
    ['topbar', 'workspace', 'timeline', 'statusbar'],
  );
  assert.equal(elements(app)[2], $('timeline'));
  assert.ok(hasClass($('timeline'), 'timeline'));

  const workspace = elements(app)[1];
  assert.deepEqual(
    elements(workspace).map((el) => classes(el)[0]),
    ['left', 'stage', 'inspector'],
  );
  assert.deepEqual(
    elements(elements(workspace)[0]).map((el) => el.attrs.id),
    ['rail', 'panelBody'],
  );
  assert.equal(elements(workspace)[2], $('inspector'));

  const stage = elements(workspace)[1];
  const rows = elements(stage);
  assert.equal(rows.length, 3);
  assert.ok(hasClass(rows[1], 'preview-wrap'));
  assert.ok(hasClass(rows[2], 'transport'));
  assert.equal(findClass('preview-wrap').length, 1);
  const frames = findClass('preview-frame');
  assert.equal(frames.length, 1);
  assert.equal(frames[0].parent, rows[1], 'the frame sits in the preview well');
  assert.deepEqual(
    elements(frames[0]).map((el) => el.attrs.id),
    ['canvas', 'emptyState'],
  );

  // scroll area > content > ruler, snap guide, playhead (with grip), tracks
  assert.equal($('tlContent').parent, $('tlScroll'));
  assert.equal($('tlScroll').parent, $('timeline'));
  assert.deepEqual(
    elements($('tlContent')).map((el) => el.attrs.id),
    ['tlRuler', 'tlSnapGuide', 'tlPlayhead', 'tlTracks'],
  );
  const grip = elements($('tlPlayhead'));
  assert.equal(grip.length, 1);
  assert.ok(hasClass(grip[0], 'tl-playhead-grip'));

  // the top bar holds, left to right, brand, project block, palette button, chips, actions
  const topbar = elements(app)[0];
  const order = [
    'brand-name',
    'projectName',
    'saveState',
    'paletteBtn',
    'aspectSelect',
    'fpsSelect',
    'undoBtn',
    'redoBtn',
    'importBtn',
    'saveBtn',
    'newBtn',
    'exportBtn',
  ];
  const seen = [...walk(topbar)]
    .map((el) => el.attrs.id ?? (hasClass(el, 'brand-name') ? 'brand-name' : null))
    .filter((x) => order.includes(x));
  assert.deepEqual(seen, order);

  // transport: previous, play, next; then timecode, duration; then volume
  const transport = [...walk(rows[2])].map((el) => el.attrs.id).filter(Boolean);
  assert.deepEqual(transport, ['prevFrame', 'playBtn', 'nextFrame', 'timecode', 'durationLabel', 'masterVolume']);

  // timeline toolbar groups in order
  const toolbar = elements($('timeline'))[0];
  assert.ok(hasClass(toolbar, 'tl-toolbar'));
  assert.deepEqual(
    elements(toolbar).map((g) => [...walk(g)].map((el) => el.attrs.id).filter(Boolean)),
    [
      ['tlRazor', 'tlSnap', 'tlAddTrack'],
      ['tlTime', 'tlDuration'],
      ['tlZoomOut', 'tlZoomLabel', 'tlZoomIn'],
    ],
  );

  // status bar: summary, engine, key hint
  const statusbar = elements(app)[3];
  assert.deepEqual(
    elements(statusbar).map((el) => el.attrs.id ?? classes(el)[0]),
    ['statusProject', 'statusEngine', 'status-keys'],
  );
});

// ---------------------------------------------------------------------------
// Elements: tag, classes, attributes and text
// ---------------------------------------------------------------------------

// [id, tag, classes the element must carry, attributes, text (squashed)]
const ELEMENTS = [
  ['splash', 'div', ['splash'], { 'aria-hidden': 'true' }],
  [
    'projectName',
    'input',
    ['project-name'],
    { type: 'text', value: 'Untitled Project', spellcheck: 'false', 'aria-label': 'Project name' },
  ],
  ['saveState', 'div', ['save-state', 'saved'], {}, 'All changes saved'],
  ['paletteBtn', 'button', ['cmdk'], { title: 'Search every action (Ctrl+K)' }, '⌕Search actionsCtrl K'],
  ['aspectSelect', 'select', [], { 'aria-label': 'Aspect ratio' }, ''],
  ['fpsSelect', 'select', [], { 'aria-label': 'Frame rate' }],
  ['undoBtn', 'button', ['btn', 'btn-icon'], { title: 'Undo (Ctrl+Z)' }, '↺'],
  ['redoBtn', 'button', ['btn', 'btn-icon'], { title: 'Redo (Ctrl+Shift+Z)' }, '↻'],
  ['importBtn', 'button', ['btn', 'btn-ghost'], { title: 'Import media' }, 'Import'],
  ['saveBtn', 'button', ['btn', 'btn-ghost'], { title: 'Save project (Ctrl+S)' }, 'Save'],
  ['newBtn', 'button', ['btn', 'btn-ghost'], { title: 'New project' }, 'New'],
  ['exportBtn', 'button', ['btn', 'btn-accent'], { title: 'Render the sequence' }, 'Export'],
  ['rail', 'nav', [], { 'aria-label': 'Libraries' }, ''],
  ['panelBody', 'div', [], {}, ''],
  ['stageStats', 'div', [], {}, ''],
  ['compareBtn', 'button', ['btn', 'btn-mini'], { title: 'Bypass filters and effects' }, 'Compare'],
  ['guidesBtn', 'button', ['btn', 'btn-mini', 'is-on'], { title: 'Title-safe guides' }, 'Guides'],
  ['loopBtn', 'button', ['btn', 'btn-mini'], { title: 'Loop playback' }, 'Loop'],
  ['canvas', 'canvas', [], { width: '1920', height: '1080' }, ''],
  ['emptyState', 'div', ['empty-state'], {}],
  ['emptyImport', 'button', ['btn', 'btn-accent'], {}, 'Import media'],
  ['emptyText', 'button', ['btn', 'btn-ghost'], {}, 'Add a title'],
  ['emptySubtitles', 'button', ['btn', 'btn-ghost'], {}, 'Auto subtitles'],
  ['prevFrame', 'button', [], { title: 'Previous frame (←)' }, '◀'],
  ['playBtn', 'button', ['btn-play'], { 'aria-label': 'Play', title: 'Play / pause (Space)' }, ''],
  ['nextFrame', 'button', [], { title: 'Next frame (→)' }, '▶'],
  ['timecode', 'span', [], {}, '00:00:00:00'],
  ['durationLabel', 'span', [], {}, '0:00'],
  ['masterVolume', 'input', [], { type: 'range', min: '0', max: '100', value: '100', 'aria-label': 'Master volume' }],
  ['inspector', 'aside', ['inspector'], { 'aria-label': 'Inspector' }, ''],
  ['timeline', 'section', ['timeline'], {}],
  ['tlRazor', 'button', ['btn', 'btn-mini'], { title: 'Razor tool (click a clip to split)' }, '✂ Razor'],
  ['tlSnap', 'button', ['btn', 'btn-mini', 'is-on'], { title: 'Snap to clip edges' }, 'Snap'],
  ['tlAddTrack', 'button', ['btn', 'btn-mini'], { title: 'Add an overlay track' }, '+ Track'],
  ['tlTime', 'span', ['tl-time'], {}, '00:00:00:00'],
  ['tlDuration', 'span', ['tl-duration'], {}, '0:00 · 0 clips'],
  ['tlZoomOut', 'button', ['btn', 'btn-icon', 'btn-tiny'], { title: 'Zoom out' }, '\u2212'],
  ['tlZoomLabel', 'span', ['tl-zoom'], {}, '72 px/s'],
  ['tlZoomIn', 'button', ['btn', 'btn-icon', 'btn-tiny'], { title: 'Zoom in' }, '+'],
  ['tlScroll', 'div', [], {}],
  ['tlContent', 'div', [], {}],
  ['tlRuler', 'div', ['tl-ruler'], {}, ''],
  ['tlSnapGuide', 'div', ['tl-snap-guide'], {}, ''],
  ['tlPlayhead', 'div', ['tl-playhead'], {}, ''],
  ['tlTracks', 'div', [], {}, ''],
  ['statusProject', 'span', [], {}, '1920×1080 · 30 fps · 0:00 · 0 clips'],
  ['statusEngine', 'span', [], {}, 'Speech engine: checking…'],
  ['palette', 'div', ['palette'], { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Command palette' }],
  [
    'paletteInput',
    'input',
    [],
    {
      placeholder: 'Search actions, panels and tools…',
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-label': 'Search actions',
    },
  ],
  ['paletteList', 'div', [], { role: 'listbox', 'aria-label': 'Actions' }, ''],
  ['dropOverlay', 'div', [], {}],
  ['exportModal', 'div', ['modal'], { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Export sequence' }],
  ['exportClose', 'button', ['btn', 'btn-icon'], { 'aria-label': 'Close' }, '×'],
  ['exportName', 'input', [], { type: 'text', value: 'Velto Edit Export', spellcheck: 'false' }],
  ['exportFormat', 'select', [], {}, ''],
  ['exportQuality', 'select', [], {}],
  ['exportRangeSelect', 'select', [], {}],
  ['exportRange', 'span', [], {}, ''],
  ['exportResolution', 'span', [], {}, ''],
  ['exportProgress', 'div', ['progress-bar'], {}, ''],
  ['exportStatus', 'div', ['export-status'], {}, 'Ready'],
  ['exportResult', 'div', ['export-result'], {}, ''],
  ['exportStill', 'button', ['btn', 'btn-ghost', 'btn-still'], {}, 'Save still (PNG)'],
  ['exportCancel', 'button', ['btn', 'btn-ghost'], {}, 'Cancel'],
  ['exportStart', 'button', ['btn', 'btn-accent'], {}, 'Start render'],
  ['toastStack', 'div', [], { 'aria-live': 'polite' }, ''],
];

test('elements carry their tag, classes, attributes and static text', () => {
  for (const [id, tag, cls, attrs, text] of ELEMENTS) {
    const el = $(id);
    assert.equal(el.tag, tag, `#${id} is a <${tag}>`);
    for (const c of cls) assert.ok(hasClass(el, c), `#${id} carries class ${c}`);
    for (const [k, v] of Object.entries(attrs)) assert.equal(el.attrs[k], v, `#${id} ${k}`);
    if (text !== undefined) assert.equal(squash(textOf(el)), text, `#${id} text`);
  }
});

test('buttons never submit and every button has a visible text or a label', () => {
  for (const el of all.filter((e) => e.tag === 'button')) {
    assert.equal(el.attrs.type, 'button', `${el.attrs.id ?? textOf(el)} is type=button`);
    assert.ok(squash(textOf(el)) || el.attrs['aria-label'], `${el.attrs.id} has a name`);
  }
});

test('select options: frame rates, qualities and ranges with their default', () => {
  const CASES = [
    [
      'fpsSelect',
      [
        ['24', '24 fps'],
        ['25', '25 fps'],
        ['30', '30 fps'],
        ['50', '50 fps'],
        ['60', '60 fps'],
      ],
      '30',
    ],
    [
      'exportQuality',
      [
        ['draft', 'Draft · fast'],
        ['standard', 'Standard'],
        ['high', 'High'],
        ['master', 'Master'],
      ],
      'standard',
    ],
    [
      'exportRangeSelect',
      [
        ['whole', 'Whole sequence'],
        ['range', 'In / Out range'],
      ],
      'whole',
    ],
    ['aspectSelect', [], null],
    ['exportFormat', [], null],
  ];
  for (const [id, options, selected] of CASES) {
    const opts = elements($(id));
    assert.ok(
      opts.every((o) => o.tag === 'option'),
      `#${id} holds options only`,
    );
    assert.deepEqual(
      opts.map((o) => [o.attrs.value, squash(textOf(o))]),
      options,
      `#${id} options`,
    );
    const chosen = opts.filter((o) => 'selected' in o.attrs).map((o) => o.attrs.value);
    assert.deepEqual(chosen, selected === null ? [] : [selected], `#${id} selection`);
  }
});

test('static texts outside the bound elements', () => {
  const text = (el) => squash(textOf(el));
  // brand and splash names
  assert.deepEqual(findClass('brand-name').map(text), ['Velto Edit']);
  assert.deepEqual(findClass('splash-name').map(text), ['Velto Edit']);
  assert.equal(findClass('brand-mark').length, 1);
  assert.equal(findClass('splash-mark').length, 1);
  const track = findClass('splash-track');
  assert.equal(track.length, 1);
  assert.equal(findClass('splash-fill', track[0]).length, 1);

  // top bar chips: caption and select
  const chips = findClass('chip');
  assert.deepEqual(
    chips.map((c) => [squash(ownTextDeep(c)), [...walk(c)].find((e) => e.tag === 'select').attrs.id]),
    [
      ['Canvas', 'aspectSelect'],
      ['Rate', 'fpsSelect'],
    ],
  );

  // palette button: glyph, text, key cap
  const cmdk = $('paletteBtn');
  assert.deepEqual(
    elements(cmdk).map((e) => [e.tag, squash(textOf(e))]),
    [
      ['span', '⌕'],
      ['span', 'Search actions'],
      ['kbd', 'Ctrl K'],
    ],
  );

  // stage head title
  const stageHead = elements(elements(findClass('stage')[0])[0]);
  assert.ok(stageHead.some((e) => squash(textOf(e)) === 'Program monitor'));

  // empty state
  const empty = $('emptyState');
  assert.equal(squash(textOf(elements(empty).find((e) => /^h[1-6]$/.test(e.tag)))), 'Make the cut you keep rewatching');
  assert.equal(squash(textOf(elements(empty).find((e) => e.tag === 'p'))), 'Drop a clip anywhere in this window.');
  assert.deepEqual(keyHints(findClass('hero-keys', empty)[0]), [
    ['Space', 'play'],
    ['Ctrl K', 'commands'],
    ['Ctrl B', 'split'],
  ]);

  // transport: separator, volume, hint
  const transport = findClass('transport')[0];
  assert.ok([...walk(transport)].some((e) => squash(textOf(e)) === '/'));
  const volume = $('masterVolume').parent;
  assert.equal(volume.attrs.title, 'Master volume');
  assert.ok(squash(textOf(volume)).includes('🔊'));
  assert.ok([...walk(transport)].some((e) => squash(textOf(e)) === 'Ctrl+B split · I/O range · Space play'));

  // status bar key hint
  assert.deepEqual(keyHints(findClass('statusbar')[0]), [['Ctrl K', 'commands']]);

  // palette: glyph, Esc key cap, foot hints
  const palette = $('palette');
  assert.ok([...walk(palette)].some((e) => squash(textOf(e)) === '⌕'));
  assert.ok([...walk(palette)].some((e) => e.tag === 'kbd' && squash(textOf(e)) === 'Esc'));
  const foot = findClass('palette-foot', palette)[0];
  assert.equal(squash(textOf(foot)), '↑↓ navigate ↵ run');
  assert.deepEqual([...walk(foot)].filter((e) => e.tag === 'kbd').map(textOf), ['↑', '↓', '↵']);

  // drop overlay: one card with the icon and two lines
  const dropCards = elements($('dropOverlay'));
  assert.equal(dropCards.length, 1);
  assert.deepEqual(
    elements(dropCards[0]).map((e) => squash(textOf(e))),
    ['⤓', 'Drop to import', 'Video, audio and images are copied into your Velto Edit library.'],
  );

  // export dialog: title and field labels
  const modal = $('exportModal');
  assert.ok([...walk(modal)].some((e) => /^h[1-6]$/.test(e.tag) && squash(textOf(e)) === 'Export sequence'));
  const labelFor = (id) => {
    let el = $(id);
    while (el && !hasClass(el, 'stack')) el = el.parent;
    assert.ok(el, `#${id} sits in a stacked field`);
    return squash(
      elements(el)
        .find((e) => e.tag === 'span')
        .children.map(textOf)
        .join(''),
    );
  };
  assert.deepEqual(['exportName', 'exportFormat', 'exportQuality', 'exportRangeSelect'].map(labelFor), [
    'File name',
    'Format',
    'Quality',
    'Range',
  ]);
  const infoLabel = (id) => squash(ownTextDeep($(id).parent));
  assert.equal(infoLabel('exportRange'), 'Selected');
  assert.equal(infoLabel('exportResolution'), 'Canvas');
  assert.ok(hasClass($('exportProgress').parent, 'progress-shell'));
});

function ownTextDeep(el) {
  // text of the element without the text inside form controls and bound ids
  return el.children
    .map((c) => (isEl(c) ? (c.tag === 'select' || c.attrs.id ? '' : ownTextDeep(c)) : c.text))
    .join(' ');
}

function keyHints(container) {
  // each hint: a key cap followed by its word
  const out = [];
  for (const el of [...walk(container)].filter((e) => e.tag === 'kbd')) {
    const siblings = el.parent.children;
    const next = siblings
      .slice(siblings.indexOf(el) + 1)
      .map(textOf)
      .join('');
    out.push([squash(textOf(el)), squash(next)]);
  }
  return out;
}

test('at load only Guides and Snap carry a state class; overlays are closed', () => {
  const STATE = [
    'is-on',
    'is-active',
    'is-visible',
    'is-open',
    'is-hidden',
    'is-gone',
    'is-in',
    'is-playing',
    'is-selected',
    'is-muted',
    'is-detached',
    'is-under',
    'is-audio',
    'dirty',
  ];
  const carrying = all
    .filter((el) => classes(el).some((c) => STATE.includes(c)))
    .map(
      (el) =>
        `${el.attrs.id}:${classes(el)
          .filter((c) => STATE.includes(c))
          .join(',')}`,
    );
  assert.deepEqual(carrying.sort(), ['guidesBtn:is-on', 'tlSnap:is-on']);
  assert.ok(!('hidden' in $('exportResult').attrs));
  assert.equal($('exportProgress').attrs.style, undefined, "progress starts at the style's 0 %");
});

// ---------------------------------------------------------------------------
// Style sheet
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
const norm = (v) =>
  (v ?? '')
    .replace(/\s+/g, ' ')
    .replace(/\s*,\s*/g, ', ')
    .replace(/\(\s+/g, '(')
    .replace(/\s+\)/g, ')')
    .toLowerCase();

const TOKENS = {
  '--bg': '#07080b',
  '--panel-2': '#14171f',
  '--line': '#22262f',
  '--line-soft': '#1a1e26',
  '--text': '#eceef4',
  '--muted': '#8b90a1',
  '--faint': '#5f6577',
  '--accent': '#ff5c39',
  '--accent-soft': '#ff8a60',
  '--magma': 'linear-gradient(135deg, #ff5c39 0%, #ff9e5c 100%)',
  '--violet': '#7c5cff',
  '--teal': '#2ad6c4',
  '--danger': '#ff4d6d',
  '--ok': '#45d6a4',
  '--radius-lg': '16px',
  '--radius': '12px',
  '--radius-sm': '8px',
  '--shadow-lg': '0 30px 60px -30px rgba(0, 0, 0, 0.9)',
  '--shadow-md': '0 14px 36px -20px rgba(0, 0, 0, 0.85)',
};

const FONT_STACKS = {
  '--mono': ['cascadia mono', 'jetbrains mono', 'consolas', 'sf mono', 'monospace'],
  '--sans': ['segoe ui variable text', 'segoe ui', 'inter', 'system-ui', '-apple-system', 'sans-serif'],
  '--display': ['segoe ui variable display', 'segoe ui', 'inter', 'system-ui', 'sans-serif'],
};

test('the root declares every design token with its value', () => {
  for (const [name, value] of Object.entries(TOKENS)) {
    assert.equal(norm(cssValue(':root', name)), norm(value), name);
  }
  for (const [name, stack] of Object.entries(FONT_STACKS)) {
    const families = (cssValue(':root', name) ?? '').split(',').map((f) =>
      f
        .trim()
        .replace(/^["']|["']$/g, '')
        .toLowerCase(),
    );
    assert.deepEqual(families, stack, name);
  }
  // every custom property the sheet uses is declared
  const declared = new Set(rules.flatMap((r) => Object.keys(r.decls).filter((k) => k.startsWith('--'))));
  for (const m of css.matchAll(/var\(\s*(--[a-z0-9-]+)/gi)) {
    assert.ok(declared.has(m[1]), `${m[1]} is used but never declared`);
  }
});

test('document: full-window page without scrolling, border-box sizing, body type', () => {
  for (const sel of ['html', 'body']) {
    assert.equal(cssValue(sel, 'height'), '100%', `${sel} height`);
    assert.equal(cssValue(sel, 'margin'), '0', `${sel} margin`);
    assert.equal(cssValue(sel, 'overflow'), 'hidden', `${sel} overflow`);
  }
  assert.equal(cssValue('*', 'box-sizing'), 'border-box');
  assert.equal(cssValue('body', 'font-size'), '13px');
  assert.equal(cssValue('body', 'font-family'), 'var(--sans)');
  assert.equal(cssValue('body', 'color'), 'var(--text)');
  for (const sel of ['button', 'input', 'select', 'textarea']) {
    assert.equal(cssValue(sel, 'font-family'), 'inherit');
    assert.equal(cssValue(sel, 'color'), 'inherit');
  }
});

test('grid measures of the regions', () => {
  const CASES = [
    ['.app', 'grid-template-rows', '60px minmax(0, 1fr) 312px 28px'],
    ['.workspace', 'grid-template-columns', '352px minmax(0, 1fr) 320px'],
    ['.workspace', 'gap', '10px'],
    ['.workspace', 'padding', '10px'],
    ['.left', 'grid-template-columns', '76px minmax(0, 1fr)'],
    ['.stage', 'grid-template-rows', '38px minmax(0, 1fr) 54px'],
    ['.timeline', 'grid-template-rows', '40px minmax(0, 1fr)'],
    ['.timeline', 'margin', '0 10px 10px'],
    ['.tl-toolbar', 'grid-template-columns', '1fr auto 1fr'],
    ['.topbar', 'gap', '18px'],
    ['.topbar', 'padding', '0 16px'],
    ['.brand', 'min-width', '190px'],
    ['.project-block', 'min-width', '150px'],
    ['.project-block', 'overflow', 'hidden'],
    ['.chips', 'gap', '8px'],
    ['.actions', 'gap', '6px'],
    ['.tl-ruler', 'height', '26px'],
    ['.tl-ruler', 'position', 'sticky'],
    ['.track-header', 'position', 'sticky'],
    ['.track-header', 'width', '132px'],
    ['.tl-snap-guide', 'top', '26px'],
    ['.tl-range', 'top', '26px'],
    ['.tl-tracks', 'gap', '4px'],
    ['.tl-tracks', 'padding', '6px 0'],
    ['.statusbar', 'white-space', 'nowrap'],
    ['.statusbar', 'overflow', 'hidden'],
    ['.statusbar', 'font-size', '10.5px'],
    ['.volume input[type="range"]', 'width', '74px'],
    ['.modal-card', 'width', 'min(460px, 92vw)'],
    ['.modal-card', 'border-radius', '18px'],
    ['.palette-card', 'width', 'min(620px, 92vw)'],
    ['.palette-card', 'border-radius', '16px'],
    ['.palette-card', 'margin-top', '11vh'],
    ['.palette-list', 'max-height', 'min(54vh, 430px)'],
    ['.toast-stack', 'right', '18px'],
    ['.toast-stack', 'bottom', '18px'],
    ['.toast', 'max-width', '340px'],
  ];
  for (const [sel, prop, value] of CASES) {
    assert.equal(norm(cssValue(sel, prop)), norm(value), `${sel} ${prop}`);
  }
});

test('breakpoints narrow the side columns and collapse the palette button', () => {
  const narrow = '(max-width: 1360px)';
  assert.equal(norm(cssValue('.app .workspace', 'grid-template-columns', narrow)), '312px minmax(0, 1fr) 292px');
  assert.equal(norm(cssValue('.workspace .left', 'grid-template-columns', narrow)), '72px minmax(0, 1fr)');
  const small = '(max-width: 1280px)';
  assert.equal(cssValue('.topbar .cmdk', 'min-width', small), '34px');
  assert.equal(cssValue('.topbar .cmdk .cmdk-text', 'display', small), 'none');
  assert.equal(cssValue('.topbar .cmdk kbd', 'display', small), 'none');
  // the collapsed parts exist in the page
  assert.equal(findClass('cmdk-text', $('paletteBtn')).length, 1);
});

test('stacking layers', () => {
  const LAYERS = [
    ['.tl-range', 11],
    ['.tl-ruler', 12],
    ['.track-header', 14],
    ['.tl-markers', 15],
    ['.tl-snap-guide', 18],
    ['.tl-playhead', 20],
    ['.topbar', 30],
    ['.modal', 80],
    ['.drop-overlay', 90],
    ['.toast-stack', 95],
    ['.palette', 150],
    ['.splash', 200],
  ];
  for (const [sel, z] of LAYERS) {
    assert.equal(resolved(cssValue(sel, 'z-index')), String(z), `${sel} z-index`);
  }
  for (const sel of ['.modal', '.drop-overlay', '.palette', '.splash', '.toast-stack']) {
    assert.equal(cssValue(sel, 'position'), 'fixed', `${sel} is a window layer`);
  }
});

test('panel surfaces share border, corners and clipping; shadows differ', () => {
  for (const sel of ['.left', '.stage', '.inspector', '.timeline']) {
    assert.equal(cssValue(sel, 'border'), '1px solid var(--line)', sel);
    assert.equal(cssValue(sel, 'border-radius'), 'var(--radius-lg)', sel);
    assert.match(cssValue(sel, 'background') ?? '', /^linear-gradient\(180deg/, sel);
  }
  assert.equal(cssValue('.left', 'box-shadow'), 'var(--shadow-md)');
  assert.equal(cssValue('.timeline', 'box-shadow'), 'var(--shadow-lg)');
});

test('state classes: overlays hidden at rest, shown by their class', () => {
  const CASES = [
    // [selector at rest, property, value at rest, selector with state, value with state]
    ['.palette', 'visibility', 'hidden', '.palette.is-open', 'visible'],
    ['.modal', 'display', 'none', '.modal.is-open', 'flex'],
    ['.drop-overlay', 'opacity', '0', '.drop-overlay.is-visible', '1'],
    ['.drop-overlay', 'pointer-events', 'none', '.drop-overlay.is-visible', 'auto'],
    ['.export-result', 'display', 'none', '.export-result.is-visible', 'grid'],
    ['.tl-range', 'display', 'none', '.tl-range.is-visible', 'block'],
    ['.tl-snap-guide', 'opacity', '0', '.tl-snap-guide.is-visible', '0.85'],
    ['.toast', 'opacity', '0', '.toast.is-in', '1'],
  ];
  for (const [rest, prop, restValue, on, onValue] of CASES) {
    assert.equal(cssValue(rest, prop), restValue, `${rest} ${prop}`);
    assert.equal(cssValue(on, prop), onValue, `${on} ${prop}`);
  }
  assert.equal(cssValue('.empty-state.is-hidden', 'pointer-events'), 'none');
  assert.equal(cssValue('.splash.is-gone', 'pointer-events'), 'none');
  assert.equal(cssValue('.clip.is-muted', 'opacity'), '0.55');
  assert.equal(cssValue('.progress-bar', 'width'), '0');
  // every state class of the contract has a rule
  for (const c of [
    'is-on',
    'is-active',
    'is-visible',
    'is-open',
    'is-hidden',
    'is-gone',
    'is-in',
    'is-playing',
    'is-selected',
    'is-muted',
    'is-detached',
    'is-under',
    'is-audio',
    'saved',
    'dirty',
    'ok',
  ]) {
    assert.ok(
      rules.some((r) => new RegExp(`\\.${c}(?![-\\w])`).test(r.selector)),
      `a rule for .${c}`,
    );
  }
});

test('the sheet stays within what the embedded engine supports', () => {
  assert.doesNotMatch(css, /:has\(/, 'no :has()');
  assert.doesNotMatch(css, /@container/, 'no container queries');
  // no nested rules: a rule body never holds another selector block
  for (const r of rules) {
    for (const v of Object.values(r.decls)) assert.doesNotMatch(v, /[{}]/, `nested block in ${r.selector}`);
  }
});

// ---------------------------------------------------------------------------
// The sheets by component: tokens first, colours only from tokens
// ---------------------------------------------------------------------------

const TOKEN_SHEET = 'css/tokens.css';
const stripComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '');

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

test('a toast is styled by one rule, and neither it nor its stack takes the pointer', () => {
  const toastRules = rules.filter((r) => r.selector === '.toast' || r.selector.endsWith(' .toast'));
  assert.equal(toastRules.length, 1, '.toast is defined once');
  assert.equal(toastRules[0].decls['pointer-events'], 'none');
  assert.equal(cssValue('.toast-stack', 'pointer-events'), 'none');
});
