// The command palette: a searchable list of the action table's palette rows.
// The rows, their key caps and the search are the action module's pure
// functions; this module draws them and runs the chosen one.

import { failureText } from './labels.js';
import { filterPaletteRows, paletteRows, VIA } from './actions.js';

/**
 * `els`: the palette's elements (palette, paletteInput, paletteList);
 * `actions()`: the action table (read when the list is drawn, since the
 * actions take the palette as a dependency); `toast(text, kind)`.
 */
export function createPalette({ els, actions, toast }) {
  let open = false;
  let items = [];
  let index = 0;

  /** The palette's rows, built afresh from the action table each time the list is drawn. */
  function commandRegistry() {
    return paletteRows(actions().table);
  }

  function renderPalette() {
    items = filterPaletteRows(commandRegistry(), els.paletteInput.value);
    if (index > items.length - 1) index = Math.max(0, items.length - 1);
    const rows = [];
    if (items.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'palette-empty';
      empty.textContent = 'Nothing matches that';
      rows.push(empty);
    }
    items.forEach((item, at) => {
      const row = document.createElement('button');
      row.type = 'button';
      row.className = at === index ? 'palette-row is-active' : 'palette-row';
      row.setAttribute('role', 'option');
      const label = document.createElement('span');
      label.className = 'palette-label';
      label.textContent = item.label;
      row.appendChild(label);
      if (item.hint) {
        const hint = document.createElement('span');
        hint.className = 'palette-hint';
        hint.textContent = item.hint;
        row.appendChild(hint);
      }
      if (item.keys) {
        const keys = document.createElement('kbd');
        keys.textContent = item.keys;
        row.appendChild(keys);
      }
      // Highlighting changes classes in place: rebuilding the rows under the
      // pointer would swallow the click that follows.
      row.addEventListener('mousemove', () => {
        if (index !== at) {
          index = at;
          highlightPalette();
        }
      });
      row.addEventListener('click', () => runPaletteItem(item));
      rows.push(row);
    });
    els.paletteList.replaceChildren(...rows);
  }

  function highlightPalette() {
    const rows = els.paletteList.querySelectorAll('.palette-row');
    rows.forEach((row, at) => row.classList.toggle('is-active', at === index));
    const active = rows[index];
    if (active) active.scrollIntoView({ block: 'nearest' });
  }

  function openPalette() {
    open = true;
    index = 0;
    els.paletteInput.value = '';
    els.palette.classList.add('is-open');
    renderPalette();
    els.paletteInput.focus();
    requestAnimationFrame(() => {
      if (open && document.activeElement !== els.paletteInput) els.paletteInput.focus();
    });
  }

  function closePalette() {
    open = false;
    els.palette.classList.remove('is-open');
    els.paletteInput.blur();
  }

  function togglePalette() {
    if (open) closePalette();
    else openPalette();
  }

  function runPaletteItem(item) {
    closePalette();
    const fail = (err) => toast(failureText(err) || 'That action failed', 'error');
    try {
      const result = actions().run(item.id, VIA.palette);
      if (result && typeof result.then === 'function') result.catch(fail);
    } catch (err) {
      fail(err);
    }
  }

  function bindInput() {
    els.paletteInput.addEventListener('input', () => {
      index = 0;
      renderPalette();
    });
    els.paletteInput.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        index = Math.min(index + 1, Math.max(0, items.length - 1));
        highlightPalette();
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        index = Math.max(0, index - 1);
        highlightPalette();
      } else if (e.key === 'Enter') {
        const item = items[index];
        if (item) runPaletteItem(item);
      } else if (e.key === 'Escape') {
        closePalette();
      }
    });
    els.palette.addEventListener('click', (e) => {
      if (e.target === els.palette) closePalette();
    });
  }

  return { open: openPalette, close: closePalette, toggle: togglePalette, isOpen: () => open, bindInput };
}
