// The shared field builders of the panels: sliders, selects, colours,
// switches, disclosure sections and buttons, and the read-out formats of the
// sliders. Every user or host text goes into the page as text (textContent,
// value, title), never as markup.

import { failureText } from './labels.js';

export const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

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

// ---------------------------------------------------------------------------
// Element helpers

export function el(tag, className, text) {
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

/** A panel's heading, with an optional button beside it. */
export function heading(panel, title, button) {
  const head = el('div', 'panel-head');
  head.append(el('h2', 'panel-title', title));
  if (button) head.append(button);
  panel.append(head);
}

export const hint = (text) => el('p', 'panel-hint', text);

/** A label and a figure on one line. */
export function statRow(label, value, valueClass = '') {
  const row = el('div', 'stat-row');
  row.append(
    el('span', 'stat-label', label),
    el('span', valueClass ? `stat-value ${valueClass}` : 'stat-value', value),
  );
  return row;
}

/** A one-line text input under its label; each keystroke goes to onInput. */
export function textInputField(label, value, onInput) {
  const field = el('label', 'field');
  const head = el('div', 'field-head');
  head.append(el('span', 'field-label', label));
  const input = el('input', 'text-input');
  input.type = 'text';
  input.spellcheck = false;
  input.value = value == null ? '' : String(value);
  input.addEventListener('input', () => onInput(input.value));
  field.append(head, input);
  return field;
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
