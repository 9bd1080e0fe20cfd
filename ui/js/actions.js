// The editor's actions, each written once: its id, the words the palette
// shows, its key chords, when it can run and what it does. The keyboard, the
// palette, the top bar, the rail and the panels' buttons all run an action by
// its id. Chord matching, chord text and the palette's rows are pure functions
// at module level; `createActions` binds the table to the running editor.

import { sequenceDuration } from './model.js';
import { frameStepTime } from './playback.js';
import { markerToast } from './labels.js';

/** Panels the palette's "Go to …" rows open: [shown name, tab id]. */
export const PANEL_ROWS = Object.freeze([
  ['Media', 'media'],
  ['Automation', 'auto'],
  ['Text', 'text'],
  ['Effects', 'effects'],
  ['Transitions', 'transitions'],
  ['Filters', 'filters'],
  ['Projects', 'projects'],
]);

/** The keyboard's timeline zoom step; the timeline's own buttons use theirs. */
export const KEY_ZOOM = 1.2;

// Where an action was asked from. A few actions word their messages, or take
// their step, after the place they were asked from.
export const VIA = Object.freeze({ key: 'key', palette: 'palette', button: 'button', panel: 'panel' });

/**
 * A key chord:
 * - `key`: the event's `key`, a single character in lower case (letters match
 *   in either case, so Shift with a letter still matches);
 * - `mod`: true when Ctrl or Meta must be held, false when neither may be,
 *   absent when either way;
 * - `shift`: likewise for Shift (Alt is never looked at);
 * - `prevent`: the key's default is prevented when the chord runs its action;
 * - `anywhere`: it acts also while a text field has the focus.
 */

/** The event's key as chords name it: single characters in lower case. */
export function chordKey(key) {
  return typeof key === 'string' && key.length === 1 ? key.toLowerCase() : key;
}

/** True when a key-down event (or any object with its fields) presses the chord. */
export function chordMatches(chord, event) {
  if (chordKey(event.key) !== chord.key) return false;
  const mod = Boolean(event.ctrlKey || event.metaKey);
  if (chord.mod !== undefined && chord.mod !== mod) return false;
  if (chord.shift !== undefined && chord.shift !== Boolean(event.shiftKey)) return false;
  return true;
}

const KEY_NAMES = Object.freeze({
  ' ': 'Space',
  Delete: 'Del',
  Backspace: 'Backspace',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Escape: 'Esc',
});

/** How a chord is shown in a key cap, e.g. "Ctrl B", "Ctrl Shift Z", "Del", "+". */
export function chordText(chord) {
  const name = Object.hasOwn(KEY_NAMES, chord.key)
    ? KEY_NAMES[chord.key]
    : chord.key.length === 1
      ? chord.key.toUpperCase()
      : chord.key;
  const parts = [];
  if (chord.mod) parts.push('Ctrl');
  if (chord.shift) parts.push('Shift');
  parts.push(name);
  return parts.join(' ');
}

/** The key cap of an action: its first chord's text, '' when it has no chord. */
export function keysText(action) {
  return Array.isArray(action.keys) && action.keys.length > 0 ? chordText(action.keys[0]) : '';
}

/** The first action of the table with a chord that the event presses: { action, chord }, or null. */
export function matchChord(table, event) {
  for (const action of table) {
    for (const chord of action.keys || []) {
      if (chordMatches(chord, event)) return { action, chord };
    }
  }
  return null;
}

/** The palette's rows, in the table's order: { id, label, hint, keys }. */
export function paletteRows(table) {
  return table
    .filter((action) => action.palette)
    .map((action) => ({ id: action.id, label: action.label, hint: action.hint || '', keys: keysText(action) }));
}

/** The rows whose label and hint hold every word of the query, in order; keys are not searched. */
export function filterPaletteRows(rows, query) {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return rows.slice();
  return rows.filter((row) => {
    const hay = `${row.label} ${row.hint || ''}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

/** The toast of a marker operation asked from `via`: [text, kind]. The palette's are all `info`. */
export function markerNotice(operation, count, via) {
  const [text, kind] = markerToast(operation, count);
  return [text, via === VIA.panel ? kind : 'info'];
}

/** The toast of an auto colour suggestion: the panel names the contrast too. */
export function autoColourNotice(adjust, via) {
  return via === VIA.panel
    ? `Auto colour · exposure ${adjust.exposure}× · contrast ${adjust.contrast}×`
    : `Auto colour · exposure ${adjust.exposure}×`;
}

/**
 * The action table bound to the running editor. `deps` are the editor's
 * flows and views (see app.js); `panels()` and `timeline()` answer the views
 * when an action runs, since the views are made after the actions (the
 * panels take them as a dependency).
 * Answers { table, get, run, enabled, keyAction }.
 */
export function createActions(deps) {
  const { store, toast, automation, flows, exportDialog, palette } = deps;
  const seekBy = (seconds) => store.seek(store.state.playhead + seconds);
  // Frame steps land on frame starts (repair keeps the frame rate in range).
  const stepFrames = (n) => store.seek(frameStepTime(store.state.playhead, store.state.project.fps, n));
  const toggleButton = (id, field, set) => () => {
    set(!store.state[field]);
    deps.setButtonOn(id, store.state[field]);
  };
  const markers = (operation, find) => async (via) => {
    const [text, kind] = markerNotice(operation, await find(), via);
    toast(text, kind);
  };

  const table = [
    {
      id: 'import',
      label: 'Import media',
      hint: 'Video, audio or images',
      palette: true,
      run: () => flows.importMedia(),
    },
    {
      id: 'export',
      label: 'Export sequence',
      hint: 'Render the timeline to a file',
      palette: true,
      run: () => exportDialog.open(),
    },
    {
      id: 'still',
      label: 'Save current frame as PNG',
      hint: 'A still of the program monitor',
      palette: true,
      run: () => exportDialog.saveStill(),
    },
    {
      id: 'auto-subtitles',
      label: 'Auto subtitles',
      hint: 'Listen to the audio and write captions',
      palette: true,
      run: async () => {
        toast('Listening to the timeline…', 'info');
        const result = await automation.autoSubtitles();
        toast(`${result.count} captions added · ${result.engine}`, 'success');
      },
    },
    {
      id: 'add-title',
      label: 'Add a title',
      hint: 'Text at the playhead',
      palette: true,
      keys: [{ key: 't', mod: false }],
      run: () => flows.addText(),
    },
    {
      id: 'save',
      label: 'Save project',
      palette: true,
      keys: [{ key: 's', mod: true, prevent: true }],
      run: () => flows.saveProject(),
    },
    { id: 'new-project', label: 'New project', palette: true, run: () => flows.newProject() },
    {
      id: 'split',
      label: 'Split at playhead',
      palette: true,
      keys: [{ key: 'b', mod: true, prevent: true }],
      run: () => flows.splitAtPlayhead(),
    },
    {
      id: 'duplicate',
      label: 'Duplicate selected clip',
      palette: true,
      keys: [{ key: 'd', mod: true, prevent: true }],
      run: () => flows.duplicateSelected(),
    },
    {
      id: 'delete',
      label: 'Delete selected clip',
      palette: true,
      keys: [
        { key: 'Delete', shift: false, prevent: true },
        { key: 'Backspace', shift: false, prevent: true },
      ],
      run: () => flows.deleteSelected(),
    },
    {
      id: 'add-marker',
      label: 'Add marker',
      palette: true,
      keys: [{ key: 'm', mod: false }],
      run: () => flows.addMarker(),
    },
    {
      id: 'auto-colour',
      label: 'Auto colour',
      hint: 'Balance the selected clip to this frame',
      palette: true,
      run: async (via) => {
        const adjust = await automation.autoColor();
        toast(autoColourNotice(adjust, via), 'success');
      },
    },
    {
      id: 'auto-loudness',
      label: 'Auto loudness',
      hint: 'Normalise the selected clip',
      palette: true,
      run: async () => {
        const gain = await automation.autoLoudness();
        toast(`Volume set to ${Math.round(gain * 100)}%`, 'success');
      },
    },
    {
      id: 'find-silences',
      label: 'Find silences',
      hint: 'Mark quiet gaps, no cuts',
      palette: true,
      run: markers('silences', () => automation.findSilences()),
    },
    {
      id: 'beats',
      label: 'Beat markers',
      hint: 'Mark rhythmic hits',
      palette: true,
      run: markers('beats', () => automation.beats()),
    },
    {
      id: 'scenes',
      label: 'Scene changes',
      hint: 'Scan the selected clip for cuts',
      palette: true,
      run: markers('scenes', () => automation.scenes()),
    },
    {
      id: 'toggle-guides',
      label: 'Toggle guides',
      palette: true,
      run: toggleButton('guidesBtn', 'showGuides', store.setGuides),
    },
    {
      id: 'toggle-loop',
      label: 'Toggle loop playback',
      palette: true,
      run: toggleButton('loopBtn', 'loop', store.setLoop),
    },
    {
      id: 'toggle-compare',
      label: 'Toggle compare (bypass effects)',
      palette: true,
      run: toggleButton('compareBtn', 'compare', store.setCompare),
    },
    // The timeline owns these operations; its toolbar buttons run the same.
    { id: 'toggle-snap', label: 'Toggle snapping', palette: true, run: () => deps.timeline().toggleSnap() },
    { id: 'toggle-razor', label: 'Toggle razor tool', palette: true, run: () => deps.timeline().toggleRazor() },
    { id: 'add-track', label: 'Add a track', palette: true, run: () => deps.timeline().addTrack() },
    // The keys zoom by their own step; the palette's rows zoom as the
    // timeline's zoom buttons do.
    {
      id: 'zoom-in',
      label: 'Zoom in',
      palette: true,
      keys: [{ key: '+' }, { key: '=' }],
      run: (via) => (via === VIA.key ? store.zoomBy(KEY_ZOOM) : deps.timeline().zoomIn()),
    },
    {
      id: 'zoom-out',
      label: 'Zoom out',
      palette: true,
      keys: [{ key: '-' }],
      run: (via) => (via === VIA.key ? store.zoomBy(1 / KEY_ZOOM) : deps.timeline().zoomOut()),
    },
    ...PANEL_ROWS.map(([name, tab]) => ({
      id: `panel:${tab}`,
      label: `Go to ${name}`,
      hint: 'Panel',
      palette: true,
      run: () => deps.panels().setTab(tab),
    })),

    // Reached from the keys, the top bar and the panels only.
    {
      id: 'palette',
      label: 'Command palette',
      keys: [{ key: 'k', mod: true, prevent: true, anywhere: true }],
      run: () => palette.toggle(),
    },
    {
      id: 'play',
      label: 'Play / pause',
      keys: [{ key: ' ', prevent: true }],
      run: () => flows.setPlaying(!store.state.playing),
    },
    {
      id: 'frame-back',
      label: 'Back one frame',
      keys: [{ key: 'ArrowLeft', shift: false, prevent: true }],
      run: () => stepFrames(-1),
    },
    {
      id: 'frame-forward',
      label: 'Forward one frame',
      keys: [{ key: 'ArrowRight', shift: false, prevent: true }],
      run: () => stepFrames(1),
    },
    {
      id: 'second-back',
      label: 'Back one second',
      keys: [{ key: 'ArrowLeft', shift: true, prevent: true }],
      run: () => seekBy(-1),
    },
    {
      id: 'second-forward',
      label: 'Forward one second',
      keys: [{ key: 'ArrowRight', shift: true, prevent: true }],
      run: () => seekBy(1),
    },
    { id: 'go-to-start', label: 'Go to the start', keys: [{ key: 'Home' }], run: () => store.seek(0) },
    {
      id: 'go-to-end',
      label: 'Go to the end',
      keys: [{ key: 'End' }],
      run: () => store.seek(sequenceDuration(store.state.project)),
    },
    {
      id: 'ripple-delete',
      label: 'Ripple delete selected clip',
      keys: [
        { key: 'Delete', shift: true, prevent: true },
        { key: 'Backspace', shift: true, prevent: true },
      ],
      run: () => flows.rippleDeleteSelected(),
    },
    {
      id: 'undo',
      label: 'Undo',
      keys: [{ key: 'z', mod: true, shift: false, prevent: true }],
      run: () => store.undo(),
    },
    {
      id: 'redo',
      label: 'Redo',
      keys: [
        { key: 'z', mod: true, shift: true, prevent: true },
        { key: 'y', mod: true, prevent: true },
      ],
      run: () => store.redo(),
    },
    { id: 'copy', label: 'Copy clip', keys: [{ key: 'c', mod: true }], run: () => flows.copySelected() },
    {
      id: 'paste',
      label: 'Paste clip',
      keys: [{ key: 'v', mod: true, prevent: true }],
      // Without a copied clip Ctrl+V is left to the page.
      enabled: (state) => Boolean(state.clipboard),
      run: () => flows.paste(),
    },
    {
      id: 'mark-in',
      label: 'Mark in',
      keys: [{ key: 'i', mod: false, shift: false }],
      run: () => flows.markIn(false),
    },
    {
      id: 'clear-range',
      label: 'Clear the range',
      keys: [{ key: 'i', mod: false, shift: true }],
      run: () => flows.markIn(true),
    },
    {
      id: 'mark-out',
      label: 'Mark out',
      keys: [{ key: 'o', mod: false, shift: false }],
      run: () => flows.markOut(false),
    },
    {
      id: 'clear-out',
      label: 'Clear the out point',
      keys: [{ key: 'o', mod: false, shift: true }],
      run: () => flows.markOut(true),
    },
    {
      id: 'deselect',
      label: 'Close the dialog and clear the selection',
      keys: [{ key: 'Escape' }],
      run: () => {
        exportDialog.close();
        store.select(null, null);
      },
    },
    { id: 'clear-markers', label: 'Clear markers', run: markers('clear', () => automation.clearMarkers()) },
    {
      id: 'animate-text',
      label: 'Animate this text',
      run: () => {
        automation.animateText();
        toast('Text animated', 'success');
      },
    },
  ];

  const byId = new Map(table.map((action) => [action.id, action]));

  function get(id) {
    const action = byId.get(id);
    if (!action) throw new Error(`unknown action "${id}"`);
    return action;
  }

  /** True when the action can run now. */
  function enabled(id) {
    const action = get(id);
    return typeof action.enabled !== 'function' || action.enabled(store.state);
  }

  /**
   * Runs the action `id` asked from `via` (a VIA value; a button when absent)
   * and answers what its run answers (a promise for the slow ones), or
   * undefined when it cannot run now. Failures reach the caller.
   */
  function run(id, via = VIA.button) {
    if (!enabled(id)) return undefined;
    return get(id).run(via);
  }

  /**
   * The keyboard's part: which action a key-down event runs, or null. A
   * chord of an action that cannot run now takes no key.
   */
  function keyAction(event) {
    const hit = matchChord(table, event);
    if (!hit || !enabled(hit.action.id)) return null;
    return hit;
  }

  return { table, get, run, enabled, keyAction };
}
