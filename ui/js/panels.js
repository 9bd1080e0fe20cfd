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
// The parts live by feature: the field builders in fields.js, the library
// tabs in library.js, the Auto tab in auto-panel.js and the inspector in
// inspector.js. This module wires them to the page and the store.
//
// Every user or host text goes into the page as text (textContent, value,
// title), never as markup: the page can call commands that delete files.

import { el, isTextEntry, createFieldBuilders } from './fields.js';
import { createLibraryTabs, mediaTabView, sameView } from './library.js';
import { createAutoTab } from './auto-panel.js';
import { createInspector } from './inspector.js';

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

// Notices after which the panels show something else. "playhead", "live",
// "transport", "zoom", "view", "clipboard" and "export" change nothing the
// panels show (keyed slider values follow the playhead in place; the
// ffmpeg answer refills the inspector's tooling section alone).
export const REBUILD_REASONS = Object.freeze(['mutate', 'history', 'selection', 'project', 'saved']);

// ---------------------------------------------------------------------------
// The panels object

export function createPanels({ store, app, auto, actions }) {
  const rail = document.getElementById('rail');
  const panelBody = document.getElementById('panelBody');
  const inspector = document.getElementById('inspector');
  const roots = [rail, panelBody, inspector].filter(Boolean);

  const toast = (message, kind = 'info') => app.toast(message, kind);

  // The tab shown, kept for the page's lifetime.
  const state = { tab: 'media' };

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
      // time stamp: no step for that. The stamp is compared as it was at
      // the start (a copy of the top level, keys in the same order).
      const same = JSON.stringify({ ...store.state.project, updatedAt: open.stamp }) === open.before;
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

  const tabs = createLibraryTabs({ store, app, toast, B });
  const autoTab = createAutoTab({ store, auto, actions, toast, B });
  const inspectorView = createInspector({
    store,
    app,
    actions,
    toast,
    B,
    root: inspector,
    sliderHeld: (input) => Boolean(hold.slider && hold.slider.input === input),
  });

  store.subscribe((_state, reason) => {
    if (reason === 'playhead') inspectorView.refreshKeyed();
    // The project inspector says whether ffmpeg was found; the check answers
    // after the first build.
    if (reason === 'ffmpeg') inspectorView.refreshTooling();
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

  // The rail's buttons are made once; a rebuild only moves the active mark,
  // so a notice never replaces the button under the user's pointer.
  function renderRail() {
    if (!rail) return;
    if (rail.children.length !== TABS.length) {
      rail.replaceChildren(
        ...TABS.map((tab) => {
          const button = el('button', 'rail-btn');
          button.type = 'button';
          button.title = tab.label;
          button.dataset.tab = tab.id;
          button.dataset.focusKey = `tab:${tab.id}`;
          button.append(el('span', 'rail-icon', tab.icon), el('span', 'rail-label', tab.label));
          button.addEventListener('click', () => actions.run(`panel:${tab.id}`));
          return button;
        }),
      );
    }
    for (const button of rail.children) button.classList.toggle('is-active', button.dataset.tab === state.tab);
  }

  const TAB_BUILDERS = { ...tabs, auto: autoTab.build };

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
    autoTab.detach();
    const panel = el('div', `panel panel-${state.tab}`);
    TAB_BUILDERS[state.tab](panel);
    panelBody.replaceChildren(panel);
  }

  const buildInspector = () => inspectorView.build();

  return { render, renderInspector, setTab };
}
