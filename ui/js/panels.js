// Library rail, its seven tabs and the inspector.
//
// The panels keep no project data: on every store notice that changes what
// they show they throw their markup away and build the rail, the active tab
// and the inspector afresh from the store. Two things bend that rule, both so
// that a rebuild never takes a control out from under the user:
//   - while a text field of the panels has focus, a pointer is held down on
//     the panels, or a slider gesture is open, a rebuild waits and runs once
//     that ends (a click that blurs a text area therefore still lands);
//   - notices that change nothing shown here (playhead, live edits,
//     transport, zoom) never rebuild; a playhead move only refreshes the
//     sliders that show keyed values.
//
// Every user or host text goes into the page as text (textContent, value,
// title), never as markup: the page can call commands that delete files.

import {
  ASPECTS,
  EFFECTS,
  TRANSITIONS,
  FILTERS,
  FONTS,
  TEXT_ANIMATIONS,
  EASE_IDS,
  round2,
  firstChars,
  keyedValue,
  KEY_PROPERTIES,
  hasKeys,
  localTimeAt,
  writeKeyProperty,
  upsertKeyframe,
  removeKeyframe,
  clipDuration,
  sequenceDuration,
  formatTimecode,
  displayDuration,
  defaultAdjust,
  defaultTransform,
  mediaRecordFor,
  setAspect,
  FRAME_RATES,
} from './model.js';
import { bytesLabel, failureText } from './labels.js';
import { command } from './platform.js';
import { CAPTION_STYLES } from './auto-model.js';

// ---------------------------------------------------------------------------
// Catalogues of the panels

export const TABS = Object.freeze(
  [
    { id: 'media', label: 'Media', icon: '▦' },
    { id: 'auto', label: 'Auto', icon: '⚡' },
    { id: 'text', label: 'Text', icon: 'T' },
    { id: 'effects', label: 'Effects', icon: '✦' },
    { id: 'transitions', label: 'Transitions', icon: '↔' },
    { id: 'filters', label: 'Filters', icon: '◐' },
    { id: 'projects', label: 'Projects', icon: '▤' },
  ].map(Object.freeze),
);

export const TEXT_PRESETS = Object.freeze(
  [
    {
      name: 'Headline',
      text: 'YOUR STORY',
      font: 'display',
      size: 118,
      weight: 700,
      color: '#ffffff',
      animation: 'fade',
      background: 'none',
    },
    {
      name: 'Subtitle',
      text: 'Every detail matters',
      font: 'sans',
      size: 54,
      weight: 500,
      color: '#f4f4f6',
      animation: 'slideup',
      background: 'none',
    },
    {
      name: 'Lower Third',
      text: 'Rowan Hale\nDirector of Photography',
      font: 'sans',
      size: 44,
      weight: 600,
      color: '#ffffff',
      animation: 'slideup',
      background: 'box',
      align: 'left',
      maxWidth: 0.55,
    },
    {
      name: 'Title Card',
      text: 'CHAPTER ONE',
      font: 'mono',
      size: 96,
      weight: 700,
      color: '#ff8a60',
      animation: 'typewriter',
      background: 'none',
      letterSpacing: 10,
    },
    {
      name: 'Quote',
      text: '“The edit is where the story is written.”',
      font: 'display',
      size: 62,
      weight: 600,
      color: '#ffffff',
      animation: 'word',
      background: 'none',
      maxWidth: 0.7,
    },
    {
      name: 'Caption',
      text: 'New drop — link in bio',
      font: 'rounded',
      size: 46,
      weight: 700,
      color: '#0b0c0f',
      animation: 'pop',
      background: 'box',
      bgColor: '#ffffff',
      bgOpacity: 0.92,
    },
  ].map(Object.freeze),
);

export const CAPTION_LANGUAGES = Object.freeze(
  [
    { id: 'en', label: 'English' },
    { id: 'es', label: 'Spanish' },
    { id: 'fr', label: 'French' },
    { id: 'de', label: 'German' },
    { id: 'pt', label: 'Portuguese' },
    { id: 'auto', label: 'Detect' },
  ].map(Object.freeze),
);

export const SPEED_PRESETS = Object.freeze([0.25, 0.5, 1, 1.5, 2, 4]);
export { FRAME_RATES };

const BACKGROUND_TYPES = [
  { id: 'color', label: 'Solid colour' },
  { id: 'blur', label: 'Blurred video' },
];
const ALIGNS = [
  { id: 'left', label: 'Left' },
  { id: 'center', label: 'Center' },
  { id: 'right', label: 'Right' },
];
const BACKINGS = [
  { id: 'none', label: 'None' },
  { id: 'box', label: 'Box' },
];

// Notices after which the panels show something else. "playhead", "live",
// "transport", "zoom", "view", "clipboard" and "export" change nothing the
// panels show (keyed slider values follow the playhead in place; the
// ffmpeg answer rebuilds the inspector alone).
export const REBUILD_REASONS = Object.freeze(['mutate', 'history', 'selection', 'project', 'saved']);

// ---------------------------------------------------------------------------
// Pure helpers

const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** Read-out formats of the sliders. */
export const FORMATS = Object.freeze({
  seconds2: (v) => `${num(v).toFixed(2)}s`,
  seconds1: (v) => `${num(v).toFixed(1)}s`,
  times2: (v) => `${num(v).toFixed(2)}×`,
  percent1: (v) => `${num(v).toFixed(1)}%`,
  percent: (v) => `${Math.round(num(v))}%`,
  fractionPercent: (v) => `${Math.round(num(v) * 100)}%`,
  degrees: (v) => `${Math.round(num(v))}°`,
  pixels: (v) => `${Math.round(num(v))}px`,
  plainPixels: (v) => `${num(v)}px`,
  whole: (v) => `${Math.round(num(v))}`,
  fixed2: (v) => num(v).toFixed(2),
});

/** A caption's start as m:ss.s (0:05.0, 1:23.4, 12:00.0). */
export function captionTimeLabel(t) {
  const tenths = Math.round(Math.max(0, num(t)) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

/** The name a caption clip takes from its words. */
export function captionName(text) {
  const s = text == null ? '' : String(text);
  return s === '' ? 'Caption' : firstChars(s, 28);
}

/** The status text of a caption run's progress report. */
export function progressText(message, fraction) {
  return `${message} ${Math.round(num(fraction) * 100)}%`;
}

/** The sample line of a text preset: its words up to the first line break. */
export function presetSample(preset) {
  const text = preset && preset.text != null ? String(preset.text) : '';
  const cut = text.search(/\r?\n/);
  return cut < 0 ? text : text.slice(0, cut);
}

/** The CSS font stack of a font id; the first font's for an unknown id. */
export function fontStack(id) {
  const font = FONTS.find((f) => f.id === id) ?? FONTS[0];
  return font.stack;
}

/** The line under a media card's name. */
export function mediaInfoLine(record) {
  return `${displayDuration(num(record && record.duration))} · ${bytesLabel(num(record && record.bytes))}`;
}

/** The inspector's line about a clip's media record. */
export function mediaSubLine(record) {
  const side = (v) => (num(v) > 0 ? String(v) : '?');
  return `${record.name ?? ''} · ${side(record.width)}×${side(record.height)} · ${displayDuration(num(record.duration))}`;
}

/** The meta line of a saved project: size and local modification time. */
export function projectMetaLine(entry) {
  const when = new Date(num(entry && entry.modified) * 1000).toLocaleString();
  return `${bytesLabel(num(entry && entry.bytes))} · ${when}`;
}

/** The Sequence section's figures. */
export function projectStats(project) {
  let clips = 0;
  for (const track of project.tracks) clips += track.clips.length;
  return [
    ['Duration', formatTimecode(sequenceDuration(project), project.fps)],
    ['Clips', String(clips)],
    ['Tracks', String(project.tracks.length)],
    ['Resolution', `${project.width}×${project.height}`],
  ];
}

export { mediaRecordFor };

/**
 * The ends of the "In point" and "Out point" sliders. A record without a
 * duration lets the points go to the clip's present out (in) or 5 s beyond it
 * (out).
 */
export function pointRanges(clip, record) {
  const known = record && num(record.duration) > 0 ? record.duration : 0;
  return {
    in: { min: 0, max: Math.max(1, known || clip.out) - 0.1 },
    out: { min: clip.in + 0.1, max: Math.max(clip.in + 0.2, known || clip.out + 5) },
  };
}

/** The in point a slider value gives: at least 0.1 s before the out point. */
export const inPointFor = (clip, value) => Math.min(value, clip.out - 0.1);
/** The out point a slider value gives: at least 0.1 s after the in point. */
export const outPointFor = (clip, value) => Math.max(value, clip.in + 0.1);

/** Whether a speed chip shows as the clip's speed. */
export const speedChipOn = (speed, preset) => Math.abs(num(speed, 1) - preset) < 0.01 + 1e-9;

/** The value a key property has while it has no keyframes. */
export function staticValue(clip, propId) {
  const prop = KEY_PROPERTIES.find((p) => p.id === propId);
  if (!prop) return 0;
  const owner = prop.group ? clip[prop.group] : clip;
  const fresh =
    prop.group === 'transform' ? defaultTransform() : prop.group === 'adjust' ? defaultAdjust() : { volume: 1 };
  return num(owner && owner[prop.field], fresh[prop.field]);
}

/** The value a key property shows at the playhead. */
export function shownValue(clip, propId, playhead) {
  return keyedValue(clip, propId, staticValue(clip, propId), num(playhead));
}

/** The effect a card gives a clip: the card's id with the clip's amount. */
export function effectFromCard(clip, id) {
  const amount =
    clip.effect && typeof clip.effect.amount === 'number' && Number.isFinite(clip.effect.amount)
      ? clip.effect.amount
      : 0.6;
  return { id, amount };
}

/** The transition a card gives a clip: the card's id with the clip's length. */
export function transitionFromCard(clip, id) {
  const d = clip.transition && num(clip.transition.duration);
  return { id, duration: d > 0 ? d : 0.6 };
}

/** Toast of a marker operation: [text, kind]. */
export function markerToast(operation, count) {
  const n = num(count);
  const table = {
    silences: [`${n} silence markers`, 'No long silences found'],
    beats: [`${n} beat markers`, 'No clear beats found'],
    scenes: [`${n} scene markers`, 'No scene changes found'],
  };
  if (operation === 'clear') return n > 0 ? [`Removed ${n} markers`, 'info'] : ['No markers to clear', 'info'];
  const [some, none] = table[operation];
  return n > 0 ? [some, 'success'] : [none, 'info'];
}

/**
 * What the Media tab shows, as a flat list of values: the fields on each
 * card and the first filmstrip frame it shows. Two equal lists show the same.
 */
export function mediaTabView(records, mediaMap) {
  const list = Array.isArray(records) ? records : [];
  const view = [];
  for (const r of list) {
    const d = mediaMap && typeof mediaMap.get === 'function' ? mediaMap.get(r.key) : undefined;
    const frame = d && Array.isArray(d.frames) && typeof d.frames[0] === 'string' ? d.frames[0] : '';
    view.push(r.key, r.name, r.kind, r.duration, r.bytes, frame);
  }
  return view;
}

/** Whether two lists from mediaTabView are equal. */
export function sameView(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

/** The banner's count: the selected clips that still exist. */
export function selectionCount(store) {
  return store.selectedClips().length;
}

// ---------------------------------------------------------------------------
// Element helpers

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

const TEXT_ENTRY_TYPES = new Set(['text', 'search', 'url', 'email', 'number', 'password', 'tel']);

/** Whether an element takes typed text (where a rebuild would lose the caret). */
export function isTextEntry(node) {
  if (!node || !node.tagName) return false;
  const tag = node.tagName.toLowerCase();
  if (tag === 'textarea') return true;
  return tag === 'input' && TEXT_ENTRY_TYPES.has((node.getAttribute('type') || 'text').toLowerCase());
}

// ---------------------------------------------------------------------------
// Field builders

/**
 * The builders through which every control of the panels reads and writes
 * the project. `ctx` holds the store, the toast function and the gesture
 * tracker of the panels object.
 */
export function createFieldBuilders(ctx) {
  const { toast, gestures } = ctx;

  // A slider. Pressing it opens a gesture; each input makes one live change
  // through onInput; the release closes the gesture as one undo step named
  // by the label in lower case (none when the project ended where it began).
  function gestureField({ label, value, min, max, step, format, onInput, onGestureStart }) {
    const show = format || ((v) => String(v));
    const field = el('div', 'field');
    const head = el('div', 'field-head');
    head.append(el('span', 'field-label', label));
    const readout = el('span', 'field-value', show(value));
    head.append(readout);
    const input = el('input');
    input.type = 'range';
    input.min = String(min);
    input.max = String(max);
    input.step = String(step);
    input.value = String(value);
    input.setAttribute('aria-label', label);
    input.dataset.focusKey = `slider:${label}`;
    input.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      gestures.beginSlider(label.toLowerCase(), input);
      if (onGestureStart) onGestureStart();
    });
    input.addEventListener('input', () => {
      const v = Number(input.value);
      readout.textContent = show(v);
      onInput(v);
    });
    input.addEventListener('change', () => gestures.endSlider(input));
    field.append(head, input);
    field.readout = readout;
    field.input = input;
    return field;
  }

  function selectField(label, options, value, onChange) {
    const field = el('label', 'field field-inline');
    field.append(el('span', 'field-label', label));
    const select = el('select');
    select.dataset.focusKey = `select:${label}`;
    let chosen = -1;
    options.forEach((option, i) => {
      const node = el('option', null, option.label);
      node.value = String(i);
      select.append(node);
      if (chosen < 0 && String(option.id) === String(value)) chosen = i;
    });
    // A value that is none of the options shows the first one.
    select.selectedIndex = chosen < 0 ? 0 : chosen;
    select.addEventListener('change', () => {
      const option = options[Number(select.value)];
      if (option) onChange(option.id);
    });
    field.append(select);
    field.select = select;
    return field;
  }

  function colorField(label, value, onChange) {
    const field = el('label', 'field field-inline');
    field.append(el('span', 'field-label', label));
    const input = el('input');
    input.type = 'color';
    input.dataset.focusKey = `color:${label}`;
    // A colour input only takes #rrggbb; anything else shows black.
    input.value = /^#[0-9a-f]{6}$/i.test(String(value)) ? String(value).toLowerCase() : '#000000';
    input.addEventListener('input', () => onChange(input.value));
    field.append(input);
    field.input = input;
    return field;
  }

  function toggleField(label, value, onChange) {
    const field = el('div', 'field field-inline');
    field.append(el('span', 'field-label', label));
    const button = el('button', value ? 'switch is-on' : 'switch');
    button.type = 'button';
    button.setAttribute('role', 'switch');
    button.dataset.focusKey = `switch:${label}`;
    button.setAttribute('aria-label', label);
    button.setAttribute('aria-checked', value ? 'true' : 'false');
    button.append(el('span', 'switch-knob'));
    button.addEventListener('click', () => {
      const on = !button.classList.contains('is-on');
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-checked', on ? 'true' : 'false');
      onChange(on);
    });
    field.append(button);
    field.button = button;
    return field;
  }

  // What the user last made of each section, by title: a rebuild (every
  // undoable step, undo and redo among them) shows it that way again rather
  // than in its first state.
  const sectionsShown = new Map();

  // A disclosure box. A closed section fills its body when first opened, so
  // long lists (keyframes) cost nothing until they are looked at.
  function section(title, firstOpen = true, fill = null) {
    const open = sectionsShown.has(title) ? sectionsShown.get(title) : firstOpen;
    const box = el('details', 'section');
    const summary = el('summary');
    summary.append(el('span', 'section-title', title), el('span', 'chev', '▾'));
    const body = el('div', 'section-body');
    box.append(summary, body);
    box.body = body;
    let filled = !fill;
    const fillNow = () => {
      if (filled) return;
      filled = true;
      fill(body);
    };
    // The state this code last gave the box: a toggle event that reports
    // it (the one for the opening here) is not the user's.
    let given = open;
    if (open) {
      box.open = true;
      fillNow();
    }
    box.addEventListener('toggle', () => {
      if (box.open) fillNow();
      if (box.open === given) return;
      given = box.open;
      sectionsShown.set(title, box.open);
    });
    // Opens the section and fills it at once (the toggle event comes later).
    box.openNow = () => {
      fillNow();
      box.open = true;
    };
    return box;
  }

  function iconButton(label, tooltip, action, variant = '') {
    const button = el('button', variant ? `btn ${variant}` : 'btn', label);
    button.type = 'button';
    if (tooltip) button.title = tooltip;
    button.dataset.focusKey = `button:${label}:${tooltip ?? ''}`;
    button.addEventListener('click', (event) => action(event));
    return button;
  }

  // A button with a note; the button is disabled while its action runs, and
  // a failure is shown as an error toast. `busy` keeps a rebuilt row disabled
  // while an earlier run of the same action is still going.
  function actionRow(label, note, action, busy = null) {
    const row = el('div', 'auto-action');
    const button = el('button', 'btn btn-ghost', label);
    button.type = 'button';
    if (busy && busy()) button.disabled = true;
    button.addEventListener('click', async () => {
      if (button.disabled || (busy && busy())) return;
      button.disabled = true;
      try {
        await action(button);
      } catch (err) {
        toast(failureText(err), 'error');
      } finally {
        button.disabled = false;
      }
    });
    row.append(button, el('span', 'auto-note', note));
    row.button = button;
    return row;
  }

  return { gestureField, selectField, colorField, toggleField, section, iconButton, actionRow };
}

// ---------------------------------------------------------------------------
// The panels object

export function createPanels({ store, engine, timeline, app, auto, actions }) {
  void engine;
  void timeline;
  const rail = document.getElementById('rail');
  const panelBody = document.getElementById('panelBody');
  const inspector = document.getElementById('inspector');
  const roots = [rail, panelBody, inspector].filter(Boolean);

  const toast = (message, kind = 'info') => app.toast(message, kind);

  // State kept for the page's lifetime; everything else lives in the markup.
  const state = {
    tab: 'media',
    captionStyle: 'bold',
    language: 'en',
    captionRun: false,
    installing: false,
    autoStatus: null, // the Auto tab's status line while a run or install goes on, and its outcome after
    engineText: null, // the last engine answer, shown at once by a rebuilt Auto tab
  };
  // The elements of the Auto tab that asynchronous work writes into: always
  // the ones on screen, so a run's progress survives rebuilds.
  const live = { status: null, engineLine: null, generate: null, install: null };

  // -- rebuild guard --------------------------------------------------------

  const hold = { pointer: false, slider: null };
  let pending = 0; // 1: the whole panels, 2: the inspector alone

  function textFocused() {
    const active = document.activeElement;
    return Boolean(active && isTextEntry(active) && roots.some((r) => r.contains(active)));
  }

  const held = () => hold.pointer || hold.slider !== null || textFocused();

  function flush() {
    if (!pending || held()) return;
    const what = pending;
    pending = 0;
    if (what & 1) render();
    else renderInspector();
  }

  const flushSoon = () => setTimeout(flush, 0);

  const gestures = {
    beginSlider(label, input) {
      gestures.endSlider();
      hold.slider = { label, input, before: store.gestureStart(), stamp: store.state.project.updatedAt };
    },
    endSlider(input) {
      const open = hold.slider;
      if (!open || (input && open.input !== input)) return;
      hold.slider = null;
      // A drag that ends where it began changes nothing but the project's
      // time stamp: no step for that.
      const project = store.state.project;
      const stamp = project.updatedAt;
      project.updatedAt = open.stamp;
      const same = JSON.stringify(project) === open.before;
      project.updatedAt = stamp;
      if (!same) store.gestureEnd(open.label, open.before);
      flush();
    },
  };

  for (const root of roots) {
    root.addEventListener(
      'pointerdown',
      (event) => {
        if (event.button === 0) hold.pointer = true;
      },
      true,
    );
    root.addEventListener('focusout', flushSoon);
  }
  const release = () => {
    if (!hold.pointer && !hold.slider) return;
    hold.pointer = false;
    gestures.endSlider();
    // After the click that this release makes has been handled.
    flushSoon();
  };
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('blur', release);
  // A release that never arrived (the window lost the pointer) must not hold
  // rebuilds for ever.
  window.addEventListener(
    'pointermove',
    (event) => {
      if ((hold.pointer || hold.slider) && event.buttons === 0) release();
    },
    true,
  );

  const B = createFieldBuilders({ store, toast, gestures });

  // -- keyed sliders follow the playhead -------------------------------------

  let keyedSliders = [];

  function refreshKeyed() {
    if (keyedSliders.length === 0) return;
    const playhead = store.state.playhead;
    for (const k of keyedSliders) {
      if (hold.slider && hold.slider.input === k.field.input) continue;
      const found = store.findClip(k.clipId);
      if (!found || !hasKeys(found.clip, k.prop)) continue;
      const v = shownValue(found.clip, k.prop, playhead) * k.scale;
      const text = k.format(v);
      if (k.field.readout.textContent !== text) {
        k.field.readout.textContent = text;
        k.field.input.value = String(v);
      }
    }
  }

  store.subscribe((_state, reason) => {
    if (reason === 'playhead') refreshKeyed();
    // The project inspector says whether ffmpeg was found; the check answers
    // after the first build.
    if (reason === 'ffmpeg') renderInspector();
    if (!REBUILD_REASONS.includes(reason)) return;
    render();
  });

  // -- rebuilds -------------------------------------------------------------

  // Runs a rebuild and gives the focus back to the control that had it (the
  // new element with the same focus key), so that a keyboard user stepping
  // through a select or a slider keeps going after each step's rebuild.
  // The section that holds it opens too (sections otherwise come back as
  // the user left them). Only a keyboard user's focus is
  // carried over: after a mouse gesture the focus goes back to the page, so
  // that Space and the arrow keys drive the editor again.
  function keepingFocus(rebuild) {
    const active = document.activeElement;
    const byKeyboard = Boolean(active && typeof active.matches === 'function' && active.matches(':focus-visible'));
    const root = byKeyboard && active.dataset ? roots.find((r) => r.contains(active)) : undefined;
    const key = root ? active.dataset.focusKey : undefined;
    const holder = key ? active.closest('details.section') : null;
    const sectionTitle = holder ? holder.querySelector('.section-title')?.textContent : null;
    rebuild();
    if (!key) return;
    const find = () => [...root.querySelectorAll('[data-focus-key]')].find((n) => n.dataset.focusKey === key);
    let next = find();
    if (!next && sectionTitle !== null) {
      const box = [...root.querySelectorAll('details.section')].find(
        (d) => d.querySelector('.section-title')?.textContent === sectionTitle,
      );
      if (box && box.openNow) box.openNow();
      next = find();
    }
    if (next) {
      const box = next.closest('details.section');
      if (box && !box.open && box.openNow) box.openNow();
      next.focus({ preventScroll: true });
    }
  }

  function render() {
    if (held()) {
      pending |= 1;
      return;
    }
    pending = 0;
    keepingFocus(() => {
      renderRail();
      renderBody();
      buildInspector();
    });
  }

  function renderInspector() {
    if (held()) {
      pending |= 2;
      return;
    }
    keepingFocus(buildInspector);
  }

  function setTab(id) {
    if (!TABS.some((t) => t.id === id)) return;
    state.tab = id;
    keepingFocus(() => {
      renderRail();
      renderBody();
    });
  }

  function renderRail() {
    if (!rail) return;
    const buttons = TABS.map((tab) => {
      const button = el('button', tab.id === state.tab ? 'rail-btn is-active' : 'rail-btn');
      button.type = 'button';
      button.title = tab.label;
      button.dataset.tab = tab.id;
      button.dataset.focusKey = `tab:${tab.id}`;
      button.append(el('span', 'rail-icon', tab.icon), el('span', 'rail-label', tab.label));
      button.addEventListener('click', () => actions.run(`panel:${tab.id}`));
      return button;
    });
    rail.replaceChildren(...buttons);
  }

  const TAB_BUILDERS = {
    media: mediaTab,
    auto: autoTab,
    text: textTab,
    effects: effectsTab,
    transitions: transitionsTab,
    filters: filtersTab,
    projects: projectsTab,
  };

  // What the Media tab shows; a rebuild that would show the same cards again
  // (a selection change, most steps) keeps the ones on screen.
  let shownMedia = null;

  function renderBody() {
    if (!panelBody) return;
    if (state.tab === 'media') {
      const view = mediaTabView(store.state.project.media, store.state.media);
      if (sameView(view, shownMedia) && panelBody.firstElementChild?.classList.contains('panel-media')) return;
      shownMedia = view;
    }
    live.status = null;
    live.engineLine = null;
    live.generate = null;
    live.install = null;
    const panel = el('div', `panel panel-${state.tab}`);
    TAB_BUILDERS[state.tab](panel);
    panelBody.replaceChildren(panel);
  }

  function buildInspector() {
    keyedSliders = [];
    if (!inspector) return;
    const found = store.selected();
    const inner = found ? clipInspector(found.clip, found.track) : projectInspector();
    inspector.replaceChildren(inner);
  }

  // -- tabs -----------------------------------------------------------------

  function heading(panel, title, button) {
    const head = el('div', 'panel-head');
    head.append(el('h2', 'panel-title', title));
    if (button) head.append(button);
    panel.append(head);
  }

  const hint = (text) => el('p', 'panel-hint', text);

  function mediaTab(panel) {
    heading(
      panel,
      'Media Pool',
      B.iconButton('+ Import', 'Add video, audio or images', () => app.importMedia(), 'btn-accent'),
    );
    panel.append(hint('Drop files anywhere in the window, or import from disk. Everything stays on this computer.'));
    const records = store.state.project.media || [];
    if (records.length === 0) {
      const card = el('button', 'empty-card');
      card.type = 'button';
      card.append(
        el('div', 'empty-icon', '▦'),
        el('div', 'empty-line', 'No media yet'),
        el('small', null, 'Import a clip to start cutting'),
      );
      card.addEventListener('click', () => app.importMedia());
      panel.append(card);
      return;
    }
    const grid = el('div', 'media-grid');
    const media = store.state.media;
    for (const record of records) {
      const card = el('button', 'media-card');
      card.type = 'button';
      card.title = String(record.name ?? '');
      const descriptor = media && typeof media.get === 'function' ? media.get(record.key) : undefined;
      const frames = descriptor && Array.isArray(descriptor.frames) ? descriptor.frames : [];
      const thumb = el('div', 'media-thumb');
      if (frames.length > 0 && typeof frames[0] === 'string') {
        const img = el('img');
        img.alt = '';
        img.draggable = false;
        img.src = frames[0];
        thumb.append(img);
      } else {
        thumb.classList.add('is-audio');
      }
      thumb.append(el('span', 'media-badge', record.kind));
      const meta = el('div', 'media-meta');
      meta.append(el('div', 'media-name', record.name), el('div', 'media-info', mediaInfoLine(record)));
      card.append(thumb, meta);
      // A double click arrives as two clicks and a dblclick; only the first
      // click of a run adds, so a double click adds one clip.
      card.addEventListener('click', (event) => {
        if (event.detail > 1) return;
        app.addMediaToTimeline(record);
      });
      grid.append(card);
    }
    panel.append(grid);
  }

  function setAutoStatus(text) {
    state.autoStatus = text;
    if (live.status) live.status.textContent = text;
  }

  function setEngineLine(info) {
    state.engineText = `${info.engine} · ${info.detail}`;
    if (live.engineLine) live.engineLine.textContent = state.engineText;
  }

  async function generateSubtitles() {
    if (state.captionRun) return;
    state.captionRun = true;
    if (live.generate) live.generate.disabled = true;
    setAutoStatus('Preparing audio…');
    try {
      const result = await auto.autoSubtitles({
        style: state.captionStyle,
        language: state.language,
        onProgress: (message, fraction) => setAutoStatus(progressText(message, fraction)),
      });
      setAutoStatus(`${result.count} captions on the Captions track · ${result.engine}`);
      toast(`${result.count} captions added`, 'success');
    } catch (err) {
      const text = failureText(err);
      setAutoStatus(text);
      toast(text, 'error');
    } finally {
      state.captionRun = false;
      if (live.generate) live.generate.disabled = false;
    }
  }

  async function installWhisper() {
    if (state.installing) return;
    state.installing = true;
    if (live.install) live.install.disabled = true;
    try {
      toast('Downloading whisper (~155 MB)…', 'info');
      setAutoStatus('Downloading whisper…');
      let info;
      try {
        info = await command('whisper_install');
      } catch (err) {
        setAutoStatus(`Install failed: ${failureText(err)}`);
        throw err;
      }
      setEngineLine(info);
      if (info.engine === 'whisper.cpp') {
        setAutoStatus('whisper is ready — generate subtitles again');
        toast('whisper installed', 'success');
      } else {
        setAutoStatus('Download finished');
        toast('Download finished', 'info');
      }
    } finally {
      state.installing = false;
      if (live.install) live.install.disabled = false;
    }
  }

  async function revealWhisperFolder() {
    const path = await command('whisper_dir');
    try {
      // The folder itself: the file manager opens it.
      await command('export_reveal', { path });
      toast(path, 'info');
    } catch (err) {
      // The folder is still named, with why it could not be shown.
      toast(`${path}: ${failureText(err)}`, 'error');
    }
  }

  function captionRow(clip) {
    const row = el('div', 'caption-row');
    const time = el('button', 'caption-time', captionTimeLabel(clip.start));
    time.type = 'button';
    time.title = 'Jump to this caption';
    time.addEventListener('click', () => store.seek(clip.start));
    const area = el('textarea', 'caption-text');
    area.rows = 2;
    area.spellcheck = false;
    area.value = clip.text && clip.text.content != null ? String(clip.text.content) : '';
    const id = clip.id;
    let before = null;
    area.addEventListener('focus', () => {
      before = store.gestureStart();
    });
    area.addEventListener('input', () => {
      const words = area.value;
      store.live(() => {
        const found = store.findClip(id);
        if (!found || !found.clip.text) return;
        found.clip.text.content = words;
        found.clip.name = captionName(words);
      });
    });
    area.addEventListener('blur', () => {
      const start = before;
      before = null;
      if (start !== null) store.gestureEnd('caption text', start);
    });
    const remove = el('button', 'caption-remove', '×');
    remove.type = 'button';
    remove.title = 'Delete this caption';
    remove.addEventListener('click', () => auto.removeCaption(id));
    row.append(time, area, remove);
    return row;
  }

  function autoTab(panel) {
    panel.append(el('h2', 'panel-title', 'Automation'));
    panel.append(
      hint('One-click helpers. None of them cut, split or reorder a clip — they add captions, settings and markers.'),
    );
    if (!auto) {
      // A build without the automation module still shows the other tabs.
      panel.append(hint('Automation is not available in this build.'));
      return;
    }

    panel.append(
      B.section('Auto subtitles', true, (body) => {
        const engineLine = el('div', 'engine-line', state.engineText ?? 'Checking recogniser…');
        live.engineLine = engineLine;
        body.append(engineLine);
        Promise.resolve(auto.engineInfo()).then(
          (info) => {
            if (info) setEngineLine(info);
          },
          (err) => console.warn('engine query failed:', failureText(err)),
        );
        body.append(
          B.selectField('Caption style', CAPTION_STYLES, state.captionStyle, (id) => {
            state.captionStyle = id;
          }),
          B.selectField('Language', CAPTION_LANGUAGES, state.language, (id) => {
            state.language = id;
          }),
        );
        const generate = B.iconButton(
          'Generate subtitles',
          'Caption the selected clip, or every clip',
          () => generateSubtitles(),
          'btn-accent',
        );
        generate.disabled = state.captionRun;
        live.generate = generate;
        const status = el(
          'p',
          'panel-hint auto-status',
          state.autoStatus ?? 'Select a clip to caption just that clip, or nothing to caption everything.',
        );
        live.status = status;
        body.append(generate, status);
        body.append(
          hint(
            'Fully offline — the audio never leaves this PC. PocketSphinx works out of the box; whisper reads speech far more accurately.',
          ),
        );
        const install = B.actionRow(
          'Install whisper',
          'One-time ~155 MB download for much better captions',
          () => installWhisper(),
          () => state.installing,
        );
        live.install = install.button;
        body.append(
          install,
          B.actionRow('Whisper folder', 'Open the folder where whisper.cpp and models go', () => revealWhisperFolder()),
        );
      }),
    );

    panel.append(
      B.section('Edit captions', true, (body) => {
        body.append(hint('Type over a line to fix a word — it saves as you go. Click a time to jump there.'));
        const list = el('div', 'caption-list');
        const clips = auto.captions();
        if (clips.length === 0) list.append(hint('No captions yet — generate them above, or add one manually.'));
        for (const clip of clips) list.append(captionRow(clip));
        body.append(
          list,
          B.actionRow('Add caption', 'Insert an editable caption at the playhead', () => {
            auto.addCaptionAt(store.state.playhead, state.captionStyle);
            toast('Caption added', 'success');
          }),
        );
      }),
    );

    panel.append(
      B.section('Auto enhance', true, (body) => {
        body.append(
          B.actionRow('Auto colour', 'Balance exposure, contrast and warmth from this frame', () =>
            actions.run('auto-colour', 'panel'),
          ),
          B.actionRow('Auto loudness', 'Normalise the selected clip’s volume', () =>
            actions.run('auto-loudness', 'panel'),
          ),
        );
      }),
    );

    const markerRow = (label, note, id) => B.actionRow(label, note, () => actions.run(id, 'panel'));
    panel.append(
      B.section('Auto markers', true, (body) => {
        body.append(
          markerRow('Find silences', 'Mark quiet gaps so you can find them (no cuts)', 'find-silences'),
          markerRow('Beat markers', 'Mark rhythmic hits from the audio', 'beats'),
          markerRow('Scene changes', 'Scan the clip for visual cuts', 'scenes'),
          markerRow('Clear markers', 'Remove every marker from the timeline', 'clear-markers'),
        );
      }),
    );

    panel.append(
      B.section('Text automation', false, (body) => {
        body.append(
          B.actionRow('Animate this text', 'Keyframe a fade and rise on the selected text', () =>
            actions.run('animate-text', 'panel'),
          ),
        );
      }),
    );
  }

  function textTab(panel) {
    panel.append(el('h2', 'panel-title', 'Text & Titles'));
    panel.append(hint('Adds a title on the text track, after its last title.'));
    const list = el('div', 'preset-list');
    for (const preset of TEXT_PRESETS) {
      const card = el('button', 'preset-card');
      card.type = 'button';
      const sample = el('div', 'preset-sample', presetSample(preset));
      sample.style.fontFamily = fontStack(preset.font);
      card.append(sample, el('div', 'preset-name', preset.name));
      card.addEventListener('click', () => app.addText(preset));
      list.append(card);
    }
    panel.append(list);
  }

  // Applies a card to the primary selected clip as one step, or says that a
  // clip is needed.
  function applyToSelected(label, change) {
    const found = store.selected();
    if (!found) {
      toast('Select a clip first', 'info');
      return;
    }
    const id = found.clip.id;
    store.mutate(label, () => {
      const now = store.findClip(id);
      if (now) change(now.clip);
    });
  }

  function effectsTab(panel) {
    panel.append(el('h2', 'panel-title', 'Effects'));
    const grid = el('div', 'fx-grid');
    for (const effect of EFFECTS) {
      const card = el('button', 'fx-card');
      card.type = 'button';
      card.append(el('div', `fx-preview fx-${effect.id}`), el('div', 'fx-name', effect.label));
      card.addEventListener('click', () =>
        applyToSelected('apply effect', (clip) => {
          clip.effect = effectFromCard(clip, effect.id);
        }),
      );
      grid.append(card);
    }
    panel.append(grid);
    if (!store.selected()) panel.append(hint('Select a clip in the timeline to apply.'));
  }

  function transitionsTab(panel) {
    panel.append(el('h2', 'panel-title', 'Transitions'));
    const grid = el('div', 'fx-grid fx-grid-compact');
    for (const transition of TRANSITIONS) {
      if (transition.id === 'none') continue;
      const card = el('button', 'fx-card');
      card.type = 'button';
      card.append(el('div', `fx-preview tr-${transition.id}`), el('div', 'fx-name', transition.label));
      card.addEventListener('click', () =>
        applyToSelected('apply transition', (clip) => {
          clip.transition = transitionFromCard(clip, transition.id);
        }),
      );
      grid.append(card);
    }
    panel.append(grid, hint('Transitions blend a clip with the clip before it on the same track.'));
  }

  function filtersTab(panel) {
    panel.append(el('h2', 'panel-title', 'Filters'));
    const grid = el('div', 'filter-grid');
    for (const filter of FILTERS) {
      const card = el('button', 'filter-card');
      card.type = 'button';
      const preview = el('div', 'filter-preview');
      if (filter.css) preview.style.filter = filter.css;
      card.append(preview, el('div', 'filter-name', filter.label));
      card.addEventListener('click', () =>
        applyToSelected('apply filter', (clip) => {
          clip.filter = filter.id;
        }),
      );
      grid.append(card);
    }
    panel.append(grid);
  }

  function projectsTab(panel) {
    heading(
      panel,
      'Projects',
      B.iconButton('New', 'Start an empty project', () => app.newProject()),
    );
    const list = el('div', 'project-list');
    list.append(el('p', 'project-loading', 'Loading saved projects…'));
    panel.append(list);
    // Asked of the host directly rather than through the facade, which
    // answers an empty list on failure: a failed list must say so.
    Promise.resolve()
      .then(() => command('project_list'))
      .then(
        (entries) => {
          if (!Array.isArray(entries)) throw new Error('the project list could not be read');
          list.replaceChildren();
          if (entries.length === 0) {
            list.append(hint('Nothing saved yet. Press Save in the top bar.'));
            return;
          }
          for (const entry of entries) list.append(projectRow(entry));
        },
        (err) => {
          list.replaceChildren(hint(`Could not list saved projects: ${failureText(err)}`));
        },
      );
  }

  function projectRow(entry) {
    const row = el('div', 'project-row');
    const info = el('div', 'project-info');
    info.append(el('div', 'project-name', entry.name), el('div', 'project-meta', projectMetaLine(entry)));
    const actions = el('div', 'project-actions');
    const name = String(entry.name);
    actions.append(
      B.iconButton('Open', 'Load project', () => app.loadProject(name)),
      B.iconButton('Delete', 'Delete project', () => app.deleteProject(name), 'btn-danger'),
    );
    row.append(info, actions);
    return row;
  }

  // -- inspector ------------------------------------------------------------

  const statRow = (label, value, valueClass = '') => {
    const row = el('div', 'stat-row');
    row.append(
      el('span', 'stat-label', label),
      el('span', valueClass ? `stat-value ${valueClass}` : 'stat-value', value),
    );
    return row;
  };

  function textInputField(label, value, onInput, extraClass = '') {
    const field = el('label', 'field');
    const head = el('div', 'field-head');
    head.append(el('span', 'field-label', label));
    const input = el('input', extraClass ? `text-input ${extraClass}` : 'text-input');
    input.type = 'text';
    input.spellcheck = false;
    input.value = value == null ? '' : String(value);
    input.addEventListener('input', () => onInput(input.value));
    field.append(head, input);
    return field;
  }

  function projectInspector() {
    const project = store.state.project;
    const inner = el('div', 'inspector-inner');
    inner.append(el('h3', 'inspector-title', 'Project'));
    inner.append(
      textInputField('Name', project.name, (name) =>
        store.live((p) => {
          p.name = name;
        }),
      ),
    );
    inner.append(
      B.selectField('Aspect', ASPECTS, project.aspect, (id) => {
        store.mutate('change aspect', (p) => setAspect(p, id));
      }),
      B.selectField(
        'Frame rate',
        FRAME_RATES.map((fps) => ({ id: fps, label: `${fps} fps` })),
        project.fps,
        (fps) =>
          store.mutate('change fps', (p) => {
            p.fps = fps;
          }),
      ),
    );
    const bg = project.background || {};
    inner.append(
      B.section('Canvas', true, (body) => {
        body.append(
          B.selectField('Background', BACKGROUND_TYPES, bg.type, (type) =>
            store.mutate('change background', (p) => {
              p.background.type = type;
            }),
          ),
          B.colorField('Colour', bg.color, (color) =>
            store.live((p) => {
              p.background.color = color;
            }),
          ),
          B.gestureField({
            label: 'Blur',
            value: num(bg.blur, 28),
            min: 4,
            max: 80,
            step: 1,
            format: FORMATS.pixels,
            onInput: (v) =>
              store.live((p) => {
                p.background.blur = v;
              }),
          }),
        );
      }),
      B.section('Sequence', true, (body) => {
        for (const [label, value] of projectStats(project)) body.append(statRow(label, value));
      }),
      B.section('Export tooling', false, (body) => {
        if (store.state.ffmpeg && store.state.ffmpeg.found === true) {
          body.append(statRow('ffmpeg', 'detected', 'ok'), hint('MP4 export is available.'));
        } else {
          body.append(hint('Export renders a WebM in-app. Install ffmpeg and reopen Velto Edit to unlock MP4.'));
        }
      }),
    );
    return inner;
  }

  function clipInspector(clip, track) {
    void track;
    const project = store.state.project;
    const id = clip.id;
    const isText = clip.kind === 'text';
    const fps = project.fps;
    const inner = el('div', 'inspector-inner');

    // Each live change finds the clip again: the project object is replaced
    // by undo, and a control must never write into a clip that is gone.
    const liveClip = (fn) =>
      store.live(() => {
        const found = store.findClip(id);
        if (found) fn(found.clip);
      });
    const step = (label, fn) =>
      store.mutate(label, () => {
        const found = store.findClip(id);
        if (found) fn(found.clip);
      });

    const count = selectionCount(store);
    if (count > 1) {
      const banner = el('div', 'multi-banner');
      banner.append(
        el('strong', null, `${count} clips selected`),
        el(
          'div',
          null,
          `Editing “${clip.name}” · hold Shift and drag a selected clip in the timeline to move them together`,
        ),
      );
      inner.append(banner);
    }

    const head = el('div', 'inspector-head');
    head.append(el('span', `kind-pill kind-${clip.kind}`, String(clip.kind).toUpperCase()));
    const name = el('input', 'text-input inspector-name');
    name.type = 'text';
    name.spellcheck = false;
    name.setAttribute('aria-label', 'Clip name');
    name.value = clip.name == null || clip.name === '' ? 'Clip' : String(clip.name);
    name.addEventListener('input', () =>
      liveClip((c) => {
        c.name = name.value;
      }),
    );
    head.append(name);
    inner.append(head);

    const record = mediaRecordFor(project, clip);
    if (record) inner.append(el('div', 'inspector-sub', mediaSubLine(record)));
    inner.append(
      el(
        'div',
        'inspector-sub',
        `${formatTimecode(clip.start, fps)} → ${formatTimecode(clip.start + clipDuration(clip), fps)}`,
      ),
    );

    // A slider of the table: a plain field, or a key property shown at the
    // playhead and written as a keyframe there once it has keyframes.
    const slider = (spec) => {
      if (spec.key) {
        const scale = spec.scale ?? 1;
        const value = shownValue(clip, spec.key, store.state.playhead) * scale;
        const field = B.gestureField({
          label: spec.label,
          value,
          min: spec.min,
          max: spec.max,
          step: spec.step,
          format: spec.format,
          onInput: (v) =>
            liveClip((c) => writeKeyProperty(c, spec.key, v / scale, store.state.playhead, store.state.autoKey)),
        });
        keyedSliders.push({ field, clipId: id, prop: spec.key, scale, format: spec.format });
        return field;
      }
      return B.gestureField({
        label: spec.label,
        value: spec.value,
        min: spec.min,
        max: spec.max,
        step: spec.step,
        format: spec.format,
        onInput: (v) => liveClip((c) => spec.write(c, v)),
      });
    };

    const F = FORMATS;
    const sections = [];

    sections.push(
      B.section('Timing', true, (body) => {
        body.append(
          slider({
            label: 'Start',
            value: clip.start,
            min: 0,
            max: Math.max(30, sequenceDuration(project) + 10),
            step: 0.01,
            format: F.seconds2,
            write: (c, v) => {
              c.start = round2(v);
            },
          }),
        );
        if (isText) {
          body.append(
            slider({
              label: 'Duration',
              value: clipDuration(clip),
              min: 0.2,
              max: 30,
              step: 0.1,
              format: F.seconds1,
              write: (c, v) => {
                c.out = c.in + v;
              },
            }),
          );
          return;
        }
        body.append(
          slider({
            label: 'Speed',
            value: num(clip.speed, 1),
            min: 0.1,
            max: 4,
            step: 0.01,
            format: F.times2,
            write: (c, v) => {
              c.speed = v;
            },
          }),
        );
        const chips = el('div', 'speed-chips');
        for (const preset of SPEED_PRESETS) {
          const chip = el('button', speedChipOn(clip.speed, preset) ? 'chip-btn is-on' : 'chip-btn', `${preset}×`);
          chip.type = 'button';
          chip.addEventListener('click', () =>
            step('clip speed', (c) => {
              c.speed = preset;
            }),
          );
          chips.append(chip);
        }
        body.append(chips);
        const ranges = pointRanges(clip, record);
        body.append(
          slider({
            label: 'In point',
            value: clip.in,
            ...ranges.in,
            step: 0.01,
            format: F.seconds2,
            write: (c, v) => {
              c.in = inPointFor(c, v);
            },
          }),
          slider({
            label: 'Out point',
            value: clip.out,
            ...ranges.out,
            step: 0.01,
            format: F.seconds2,
            write: (c, v) => {
              c.out = outPointFor(c, v);
            },
          }),
        );
      }),
    );

    sections.push(
      B.section('Transform', true, (body) => {
        body.append(
          slider({ label: 'Position X', key: 'x', scale: 100, min: -100, max: 100, step: 0.5, format: F.percent1 }),
          slider({ label: 'Position Y', key: 'y', scale: 100, min: -100, max: 100, step: 0.5, format: F.percent1 }),
          slider({ label: 'Scale', key: 'scale', min: 0.1, max: 3, step: 0.01, format: F.fractionPercent }),
          slider({ label: 'Rotation', key: 'rotation', min: -180, max: 180, step: 1, format: F.degrees }),
          slider({ label: 'Opacity', key: 'opacity', scale: 100, min: 0, max: 100, step: 1, format: F.percent }),
        );
        const row = el('div', 'row-buttons');
        row.append(
          B.iconButton('Flip H', 'Mirror horizontally', () =>
            step('flip', (c) => {
              c.transform.flipH = !c.transform.flipH;
            }),
          ),
          B.iconButton('Flip V', 'Mirror vertically', () =>
            step('flip', (c) => {
              c.transform.flipV = !c.transform.flipV;
            }),
          ),
          B.iconButton('Reset', 'Reset transform', () =>
            step('reset transform', (c) => {
              c.transform = defaultTransform();
            }),
          ),
        );
        body.append(row);
      }),
    );

    if (!isText) {
      const crop = clip.crop || {};
      sections.push(
        B.section('Crop', false, (body) => {
          for (const [label, edge] of [
            ['Top', 'top'],
            ['Right', 'right'],
            ['Bottom', 'bottom'],
            ['Left', 'left'],
          ]) {
            body.append(
              slider({
                label,
                value: num(crop[edge]) * 100,
                min: 0,
                max: 45,
                step: 1,
                format: F.percent,
                write: (c, v) => {
                  if (!c.crop || typeof c.crop !== 'object') c.crop = { top: 0, right: 0, bottom: 0, left: 0 };
                  c.crop[edge] = v / 100;
                },
              }),
            );
          }
        }),
      );
    }

    const adjust = { ...defaultAdjust(), ...(clip.adjust || {}) };
    sections.push(
      B.section('Colour', true, (body) => {
        body.append(
          slider({ label: 'Exposure', key: 'exposure', min: 0.2, max: 2, step: 0.01, format: F.fractionPercent }),
        );
        for (const [label, field, min, max] of [
          ['Contrast', 'contrast', 0.4, 2],
          ['Saturation', 'saturation', 0, 2.5],
          ['Temperature', 'temperature', -1, 1],
          ['Tint', 'tint', -1, 1],
          ['Sharpen', 'sharpen', 0, 1],
          ['Vignette', 'vignette', 0, 1],
        ]) {
          body.append(
            slider({
              label,
              value: num(adjust[field]),
              min,
              max,
              step: 0.01,
              format: F.fractionPercent,
              write: (c, v) => {
                if (!c.adjust || typeof c.adjust !== 'object') c.adjust = defaultAdjust();
                c.adjust[field] = v;
              },
            }),
          );
        }
        body.append(
          B.iconButton('Reset colour', 'Reset all colour adjustments', () =>
            step('reset colour', (c) => {
              c.adjust = defaultAdjust();
            }),
          ),
        );
      }),
    );

    if (!isText) {
      sections.push(
        B.section('Audio', clip.kind === 'audio', (body) => {
          body.append(
            slider({ label: 'Volume', key: 'volume', scale: 100, min: 0, max: 200, step: 1, format: F.percent }),
            slider({
              label: 'Fade in',
              value: num(clip.fadeIn),
              min: 0,
              max: 5,
              step: 0.05,
              format: F.seconds2,
              write: (c, v) => {
                c.fadeIn = v;
              },
            }),
            slider({
              label: 'Fade out',
              value: num(clip.fadeOut),
              min: 0,
              max: 5,
              step: 0.05,
              format: F.seconds2,
              write: (c, v) => {
                c.fadeOut = v;
              },
            }),
            B.toggleField('Mute clip', Boolean(clip.muted), (on) =>
              step('mute', (c) => {
                c.muted = on;
              }),
            ),
          );
        }),
      );
    }

    const transition = clip.transition || {};
    const effect = clip.effect || {};
    sections.push(
      B.section('Transition & Effect', false, (body) => {
        body.append(
          B.selectField('Transition', TRANSITIONS, transition.id, (tid) =>
            step('transition', (c) => {
              c.transition = { ...(c.transition || {}), id: tid };
            }),
          ),
          slider({
            label: 'Transition length',
            value: num(transition.duration, 0.5),
            min: 0.1,
            max: 2.5,
            step: 0.05,
            format: F.seconds2,
            write: (c, v) => {
              c.transition = { ...(c.transition || {}), duration: v };
            },
          }),
          B.selectField('Effect', EFFECTS, effect.id, (eid) =>
            step('effect', (c) => {
              c.effect = { ...(c.effect || {}), id: eid };
            }),
          ),
          slider({
            label: 'Effect amount',
            value: num(effect.amount, 0.5),
            min: 0,
            max: 1,
            step: 0.01,
            format: F.fractionPercent,
            write: (c, v) => {
              c.effect = { ...(c.effect || {}), amount: v };
            },
          }),
        );
      }),
    );

    sections.push(B.section('Keyframes', false, (body) => keyframeSection(body, clip, step)));

    if (isText) sections.push(B.section('Text', true, (body) => textSection(body, clip, liveClip, step)));

    inner.append(...sections);

    const buttons = el('div', 'row-buttons inspector-actions');
    buttons.append(
      B.iconButton('Split', 'Split at playhead (Ctrl+B)', () => actions.run('split')),
      B.iconButton('Duplicate', 'Duplicate clip (Ctrl+D)', () => actions.run('duplicate')),
      B.iconButton('Delete', 'Delete clip (Del)', () => actions.run('delete'), 'btn-danger'),
    );
    inner.append(buttons);
    return inner;
  }

  function keyframeSection(body, clip, step) {
    body.append(
      B.toggleField('Auto-keyframe', Boolean(store.state.autoKey), (on) => {
        store.setAutoKey(on);
        toast(on ? 'Auto-keyframe on: changing a value records a keyframe' : 'Auto-keyframe off', 'info');
      }),
      hint(
        'Sliders of a keyframed property record a keyframe at the playhead; with auto-keyframe on, the transform, volume and exposure sliders always do.',
      ),
    );
    const add = el('div', 'keyframe-add');
    const menu = el('select');
    menu.setAttribute('aria-label', 'Property');
    menu.dataset.focusKey = 'keyframe-property';
    for (const prop of KEY_PROPERTIES) {
      const option = el('option', null, prop.label);
      option.value = prop.id;
      menu.append(option);
    }
    add.append(
      menu,
      B.iconButton(
        '◆ Add at playhead',
        'Record a keyframe',
        () => {
          const prop = menu.value;
          step('add keyframe', (c) => {
            const playhead = store.state.playhead;
            const current = shownValue(c, prop, playhead);
            upsertKeyframe(c, prop, localTimeAt(c, playhead), Math.round(current * 1000) / 1000);
          });
        },
        'btn-accent',
      ),
    );
    body.append(add);

    const keyframes = clip.keyframes && typeof clip.keyframes === 'object' ? clip.keyframes : {};
    const props = Object.keys(keyframes).filter((p) => Array.isArray(keyframes[p]) && keyframes[p].length > 0);
    if (props.length === 0) {
      body.append(hint('No keyframes yet. Move the playhead, then record a value.'));
      return;
    }
    body.append(
      B.iconButton(
        'Clear all keyframes',
        'Remove every keyframe on this clip',
        () =>
          step('clear keyframes', (c) => {
            c.keyframes = {};
          }),
        'btn-ghost',
      ),
    );
    const fps = store.state.project.fps;
    // One row is built and cloned for every key: a clip may carry hundreds.
    const template = el('div', 'keyframe-row');
    const easeTemplate = el('select');
    easeTemplate.setAttribute('aria-label', 'Ease');
    for (const id of EASE_IDS) {
      const option = el('option', null, id);
      option.value = id;
      easeTemplate.append(option);
    }
    const removeTemplate = el('button', 'btn btn-icon', '×');
    removeTemplate.type = 'button';
    removeTemplate.title = 'Delete keyframe';
    template.append(el('span', 'keyframe-time'), el('span', 'keyframe-value'), easeTemplate, removeTemplate);
    for (const prop of props) {
      const list = el('div', 'keyframe-list');
      const known = KEY_PROPERTIES.find((p) => p.id === prop);
      list.append(el('div', 'keyframe-title', known ? known.label : prop));
      for (const key of keyframes[prop]) {
        const t = key.t;
        const row = template.cloneNode(true);
        const [time, value, ease, remove] = row.children;
        time.textContent = formatTimecode(clip.start + t, fps);
        value.textContent = num(key.v).toFixed(2);
        ease.dataset.focusKey = `ease:${prop}:${t}`;
        ease.value = EASE_IDS.includes(key.ease) ? key.ease : EASE_IDS[0];
        ease.addEventListener('change', () =>
          step('keyframe ease', (c) => {
            const target = (c.keyframes[prop] || []).find((k) => Math.abs(k.t - t) < 1e-9);
            if (target) target.ease = ease.value;
          }),
        );
        remove.dataset.focusKey = `remove:${prop}:${t}`;
        remove.addEventListener('click', () => step('delete keyframe', (c) => removeKeyframe(c, prop, t)));
        list.append(row);
      }
      body.append(list);
    }
  }

  function textSection(body, clip, liveClip, step) {
    const text = clip.text || {};
    const setText = (field) => (v) =>
      liveClip((c) => {
        if (c.text) c.text[field] = v;
      });
    const stepText = (label, field) => (v) =>
      step(label, (c) => {
        if (c.text) c.text[field] = v;
      });
    const slide = (label, field, min, max, stepSize, format, scale = 1) =>
      B.gestureField({
        label,
        value: num(text[field]) * scale,
        min,
        max,
        step: stepSize,
        format,
        onInput: (v) => setText(field)(v / scale),
      });

    const area = el('textarea', 'text-area');
    area.rows = 3;
    area.spellcheck = false;
    area.setAttribute('aria-label', 'Text');
    area.value = text.content == null ? '' : String(text.content);
    let before = null;
    area.addEventListener('focus', () => {
      before = store.gestureStart();
    });
    area.addEventListener('input', () => setText('content')(area.value));
    area.addEventListener('blur', () => {
      const start = before;
      before = null;
      if (start !== null) store.gestureEnd('edit text', start);
    });

    const F = FORMATS;
    body.append(
      area,
      B.selectField('Font', FONTS, text.font, stepText('font', 'font')),
      slide('Size', 'size', 16, 240, 1, F.pixels),
      slide('Weight', 'weight', 300, 900, 100, F.whole),
      slide('Letter spacing', 'letterSpacing', -5, 40, 0.5, F.plainPixels),
      slide('Line height', 'lineHeight', 0.8, 2.2, 0.05, F.fixed2),
      slide('Max width', 'maxWidth', 20, 100, 1, F.percent, 100),
      B.colorField('Fill', text.color, setText('color')),
      B.selectField('Align', ALIGNS, text.align, stepText('align', 'align')),
      B.selectField('Animation', TEXT_ANIMATIONS, text.animation, stepText('text animation', 'animation')),
      slide('Outline', 'strokeWidth', 0, 16, 0.5, F.plainPixels),
      B.colorField('Outline colour', text.strokeColor, setText('strokeColor')),
      slide('Shadow', 'shadow', 0, 100, 1, F.percent, 100),
      B.selectField('Backing', BACKINGS, text.background, stepText('text backing', 'background')),
      B.colorField('Backing colour', text.bgColor, setText('bgColor')),
    );
  }

  return { render, renderInspector, setTab };
}
