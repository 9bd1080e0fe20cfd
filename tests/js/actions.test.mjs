import test from 'node:test';
import assert from 'node:assert/strict';
import {
  createActions,
  chordMatches,
  chordText,
  filterPaletteRows,
  paletteRows,
  markerNotice,
  autoColourNotice,
  KEY_ZOOM,
  VIA,
} from '../../ui/js/actions.js';
import { createStore } from '../../ui/js/store.js';
import { createClip, createProject } from '../../ui/js/model.js';
import { TABS } from '../../ui/js/panels.js';

// The table bound to a real store and to fakes that record what ran.
function rig() {
  const ran = [];
  const record =
    (name) =>
    (...args) => {
      ran.push(args.length ? `${name}(${args.join(',')})` : name);
      return undefined;
    };
  const fakes = (names) => Object.fromEntries(names.map((n) => [n, record(n)]));
  const project = createProject('T');
  project.tracks[0].clips.push(createClip('video', { id: 'a', start: 0, out: 10 }));
  const store = createStore(project);
  const toasts = [];
  const automation = {
    autoColor: () => ({ exposure: 1.2, contrast: 1.1 }),
    autoLoudness: () => 0.8,
    findSilences: async () => 3,
    beats: async () => 0,
    scenes: async () => 2,
    clearMarkers: () => 4,
    animateText: record('animateText'),
    autoSubtitles: async () => ({ count: 5, engine: 'whisper' }),
  };
  const actions = createActions({
    store,
    toast: (text, kind) => toasts.push([text, kind]),
    automation,
    flows: fakes([
      'importMedia',
      'saveProject',
      'newProject',
      'addText',
      'splitAtPlayhead',
      'duplicateSelected',
      'deleteSelected',
      'rippleDeleteSelected',
      'copySelected',
      'paste',
      'addMarker',
      'markIn',
      'markOut',
      'setPlaying',
    ]),
    exportDialog: fakes(['open', 'close', 'saveStill']),
    palette: fakes(['toggle']),
    panels: () => ({ setTab: record('setTab') }),
    timeline: () => fakes(['toggleSnap', 'toggleRazor', 'addTrack', 'zoomIn', 'zoomOut']),
    setButtonOn: record('setButtonOn'),
  });
  return { actions, store, ran, toasts };
}

const key = (k, mods = '') => ({
  key: k,
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  shiftKey: mods.includes('s'),
  altKey: mods.includes('a'),
});

test('every palette row runs from the palette and does something; each label once', async () => {
  const rows = paletteRows(rig().actions.table);
  assert.ok(rows.length >= 31, `${rows.length} rows`);
  assert.equal(new Set(rows.map((r) => r.label)).size, rows.length, 'each label once');
  for (const row of rows) {
    // A fresh editor with a clip selected, so that clip actions can run.
    const { actions, store, ran, toasts } = rig();
    store.select('a');
    const before = JSON.stringify(store.state);
    await actions.run(row.id, VIA.palette);
    const did = ran.length > 0 || toasts.length > 0 || JSON.stringify(store.state) !== before;
    assert.ok(did, `the row "${row.label}" did nothing`);
  }
});

test('palette search: every word in label or hint, never the key caps', () => {
  const rows = paletteRows(rig().actions.table);
  const cases = [
    ['auto sub', ['Auto subtitles']],
    ['  AUTO   Sub ', ['Auto subtitles']],
    ['ctrl', []],
    ['del', ['Delete selected clip']],
  ];
  for (const [query, want] of cases) {
    assert.deepEqual(
      filterPaletteRows(rows, query).map((r) => r.label),
      want,
      query,
    );
  }
  assert.equal(filterPaletteRows(rows, 'panel').length, 7);
  assert.equal(filterPaletteRows(rows, '').length, rows.length);
});

test('chord text and matching: modifiers required, forbidden or free', () => {
  assert.equal(chordText({ key: 'z', mod: true, shift: true }), 'Ctrl Shift Z');
  assert.equal(chordText({ key: ' ' }), 'Space');
  const cases = [
    [{ key: 'k', mod: true }, key('K', 'cs'), true],
    [{ key: 'k', mod: true }, key('k', 'm'), true],
    [{ key: 'k', mod: true }, key('k'), false],
    [{ key: 'm', mod: false }, key('M', 's'), true],
    [{ key: 'm', mod: false }, key('m', 'c'), false],
    [{ key: 'i', mod: false, shift: false }, key('I', 's'), false],
    [{ key: '=' }, key('=', 'c'), true],
    [{ key: 'm', mod: false }, key('m', 'a'), true],
  ];
  for (const [chord, event, want] of cases) {
    assert.equal(chordMatches(chord, event), want, `${JSON.stringify(chord)} ${JSON.stringify(event)}`);
  }
});

test('the keys run what they always ran, and prevent the same defaults', () => {
  const { actions, store } = rig();
  // [event, action id or null, default prevented]
  const cases = [
    [key(' '), 'play', true],
    [key(' ', 'c'), 'play', true],
    [key('ArrowLeft'), 'frame-back', true],
    [key('ArrowLeft', 's'), 'second-back', true],
    [key('ArrowRight', 'c'), 'frame-forward', true],
    [key('ArrowRight', 'cs'), 'second-forward', true],
    [key('Home'), 'go-to-start', false],
    [key('End'), 'go-to-end', false],
    [key('Delete'), 'delete', true],
    [key('Backspace', 'c'), 'delete', true],
    [key('Backspace', 's'), 'ripple-delete', true],
    [key('m'), 'add-marker', false],
    [key('M', 's'), 'add-marker', false],
    [key('m', 'c'), null],
    [key('i'), 'mark-in', false],
    [key('I', 's'), 'clear-range', false],
    [key('i', 'm'), null],
    [key('o'), 'mark-out', false],
    [key('O', 's'), 'clear-out', false],
    [key('t'), 'add-title', false],
    [key('s', 'c'), 'save', true],
    [key('S', 'cs'), 'save', true],
    [key('s'), null],
    [key('z', 'c'), 'undo', true],
    [key('Z', 'cs'), 'redo', true],
    [key('y', 'm'), 'redo', true],
    [key('b', 'c'), 'split', true],
    [key('d', 'c'), 'duplicate', true],
    [key('c', 'c'), 'copy', false],
    [key('c'), null],
    // Without a copied clip Ctrl+V is not taken at all.
    [key('v', 'c'), null],
    [key('=', 'c'), 'zoom-in', false],
    [key('+'), 'zoom-in', false],
    [key('-', 'm'), 'zoom-out', false],
    [key('Escape'), 'deselect', false],
    [key('k', 'c'), 'palette', true],
    [key('x'), null],
    [key('F5'), null],
  ];
  for (const [event, id, prevent] of cases) {
    const hit = actions.keyAction(event);
    const name = JSON.stringify(event);
    assert.equal(hit ? hit.action.id : null, id, name);
    if (hit) assert.equal(Boolean(hit.chord.prevent), prevent, name);
  }
  store.setClipboard(createClip('video', { id: 'c1' }));
  const paste = actions.keyAction(key('v', 'c'));
  assert.equal(paste.action.id, 'paste');
  assert.equal(paste.chord.prevent, true);
});

test('no key chord of the table shadows another one; every rail tab has its action', () => {
  const { actions } = rig();
  const chords = actions.table.flatMap((a) => (a.keys || []).map((c) => ({ id: a.id, ...c })));
  const overlap = (x, y) => x === undefined || y === undefined || x === y;
  for (let i = 0; i < chords.length; i += 1) {
    for (let j = i + 1; j < chords.length; j += 1) {
      const [a, b] = [chords[i], chords[j]];
      const clash = a.key === b.key && overlap(a.mod, b.mod) && overlap(a.shift, b.shift);
      assert.equal(clash, false, `${a.id} and ${b.id} both take ${a.key}`);
    }
  }
  const ids = actions.table.map((a) => a.id);
  assert.equal(new Set(ids).size, ids.length, 'ids are unique');
  // The rail runs `panel:<tab>` for each of its tabs.
  for (const tab of TABS) assert.ok(ids.includes(`panel:${tab.id}`), tab.id);
});

test('running by id: the place asked from picks the step and the wording', async () => {
  const { actions, store, ran, toasts } = rig();
  const zoom = store.state.zoom;
  actions.run('zoom-in', VIA.key);
  assert.equal(store.state.zoom, zoom * KEY_ZOOM);
  actions.run('zoom-in', VIA.palette);
  actions.run('zoom-out');
  assert.deepEqual(ran, ['zoomIn', 'zoomOut']);

  await actions.run('auto-colour', VIA.palette);
  await actions.run('auto-colour', VIA.panel);
  await actions.run('find-silences', VIA.palette);
  await actions.run('find-silences', VIA.panel);
  await actions.run('beats', VIA.panel);
  await actions.run('clear-markers', VIA.panel);
  await actions.run('auto-subtitles', VIA.button);
  assert.deepEqual(toasts, [
    ['Auto colour · exposure 1.2×', 'success'],
    ['Auto colour · exposure 1.2× · contrast 1.1×', 'success'],
    ['3 silence markers', 'info'],
    ['3 silence markers', 'success'],
    ['No clear beats found', 'info'],
    ['Removed 4 markers', 'info'],
    ['Listening to the timeline…', 'info'],
    ['5 captions added · whisper', 'success'],
  ]);
  assert.deepEqual(markerNotice('scenes', 2, VIA.panel), ['2 scene markers', 'success']);
  assert.equal(autoColourNotice({ exposure: 0.84, contrast: 1.45 }, VIA.key), 'Auto colour · exposure 0.84×');
});

test('running by id: toggles, panels, disabled actions and unknown ids', () => {
  const { actions, store, ran } = rig();
  actions.run('toggle-loop');
  assert.equal(store.state.loop, true);
  actions.run('toggle-guides');
  assert.equal(store.state.showGuides, false);
  actions.run('panel:effects');
  actions.run('split');
  actions.run('clear-range');
  assert.deepEqual(ran, [
    'setButtonOn(loopBtn,true)',
    'setButtonOn(guidesBtn,false)',
    'setTab(effects)',
    'splitAtPlayhead',
    'markIn(true)',
  ]);
  // Paste cannot run without a copied clip: nothing is called.
  assert.equal(actions.enabled('paste'), false);
  assert.equal(actions.run('paste'), undefined);
  assert.equal(ran.includes('paste'), false);
  assert.throws(() => actions.run('no-such-action'), /unknown action "no-such-action"/);
});

test('seeking actions move by a frame of the project, or a second, within the sequence', () => {
  const { actions, store } = rig();
  store.seek(5);
  actions.run('frame-forward', VIA.key);
  assert.equal(store.state.playhead, 5 + 1 / store.state.project.fps);
  actions.run('second-back', VIA.key);
  actions.run('second-back', VIA.key);
  assert.ok(Math.abs(store.state.playhead - (3 + 1 / store.state.project.fps)) < 1e-9);
  actions.run('go-to-end', VIA.key);
  assert.equal(store.state.playhead, 10);
  actions.run('go-to-start', VIA.key);
  assert.equal(store.state.playhead, 0);
});
