// The library tabs: media, text presets, effects, transitions, filters and
// saved projects. Each tab builds its panel afresh from the store.

import { fontStack, displayDuration } from './model.js';
import { EFFECTS, TRANSITIONS, FILTERS, effectFromCard, transitionFromCard } from './looks.js';
import { bytesLabel, displayName, failureText } from './labels.js';
import { el, num, heading, hint } from './fields.js';

export { effectFromCard, transitionFromCard };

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

/** The sample line of a text preset: its words up to the first line break. */
export function presetSample(preset) {
  const text = preset && preset.text != null ? String(preset.text) : '';
  const cut = text.search(/\r?\n/);
  return cut < 0 ? text : text.slice(0, cut);
}

export { fontStack };

/** The line under a media card's name. */
export function mediaInfoLine(record) {
  return `${displayDuration(num(record && record.duration))} · ${bytesLabel(num(record && record.bytes))}`;
}

/** The meta line of a saved project: size and local modification time. */
export function projectMetaLine(entry) {
  const when = new Date(num(entry && entry.modified) * 1000).toLocaleString();
  return `${bytesLabel(num(entry && entry.bytes))} · ${when}`;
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

/**
 * The library tabs' builders, by tab id: each fills the panel it is given.
 * `B` is the panels' field builders.
 */
export function createLibraryTabs({ store, app, toast, B }) {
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
      card.title = displayName(record.name);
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
      meta.append(el('div', 'media-name', displayName(record.name)), el('div', 'media-info', mediaInfoLine(record)));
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

  // A grid of look cards: a click gives the selected clip the card's look
  // as one step named `step`.
  function lookGrid(looks, { gridClass, cardClass, nameClass, preview, step, apply }) {
    const grid = el('div', gridClass);
    for (const look of looks) {
      const card = el('button', cardClass);
      card.type = 'button';
      card.append(preview(look), el('div', nameClass, look.label));
      card.addEventListener('click', () => applyToSelected(step, (clip) => apply(clip, look)));
      grid.append(card);
    }
    return grid;
  }

  const fxPreview = (look) => el('div', `fx-preview ${look.preview}`);

  function effectsTab(panel) {
    panel.append(el('h2', 'panel-title', 'Effects'));
    panel.append(
      lookGrid(EFFECTS, {
        gridClass: 'fx-grid',
        cardClass: 'fx-card',
        nameClass: 'fx-name',
        preview: fxPreview,
        step: 'apply effect',
        apply: (clip, look) => {
          clip.effect = effectFromCard(clip, look.id);
        },
      }),
    );
    if (!store.selected()) panel.append(hint('Select a clip in the timeline to apply.'));
  }

  function transitionsTab(panel) {
    panel.append(el('h2', 'panel-title', 'Transitions'));
    const grid = lookGrid(
      TRANSITIONS.filter((t) => t.id !== 'none'),
      {
        gridClass: 'fx-grid fx-grid-compact',
        cardClass: 'fx-card',
        nameClass: 'fx-name',
        preview: fxPreview,
        step: 'apply transition',
        apply: (clip, look) => {
          clip.transition = transitionFromCard(clip, look.id);
        },
      },
    );
    panel.append(grid, hint('Transitions blend a clip with the clip before it on the same track.'));
  }

  function filtersTab(panel) {
    panel.append(el('h2', 'panel-title', 'Filters'));
    panel.append(
      lookGrid(FILTERS, {
        gridClass: 'filter-grid',
        cardClass: 'filter-card',
        nameClass: 'filter-name',
        preview: (look) => {
          const preview = el('div', 'filter-preview');
          if (look.css) preview.style.filter = look.css;
          return preview;
        },
        step: 'apply filter',
        apply: (clip, look) => {
          clip.filter = look.id;
        },
      }),
    );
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
    Promise.resolve()
      .then(() => app.listProjects())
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
    info.append(el('div', 'project-name', displayName(entry.name)), el('div', 'project-meta', projectMetaLine(entry)));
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

  return {
    media: mediaTab,
    text: textTab,
    effects: effectsTab,
    transitions: transitionsTab,
    filters: filtersTab,
    projects: projectsTab,
  };
}
