// The inspector: the project's settings when no clip is selected, else the
// selected clip's. The clip inspector's sections are data (CLIP_SECTIONS):
// each names its title, when it shows, whether it starts open, and its
// fields with label, value, range, read-out format and the change a field
// makes; one builder walks them.

import {
  ASPECTS,
  FONTS,
  TEXT_ANIMATIONS,
  EASE_IDS,
  KEY_PROPERTIES,
  NESTED_RANGES,
  FRAME_RATES,
  round2,
  hasKeys,
  writeKeyProperty,
  recordKeyframe,
  setKeyframeEase,
  staticValue,
  shownValue,
  removeKeyframe,
  clipDuration,
  sequenceDuration,
  formatTimecode,
  displayDuration,
  defaultAdjust,
  defaultTransform,
  mediaRecordFor,
} from './model.js';
import { TRANSITIONS, EFFECTS } from './looks.js';
import { displayName } from './labels.js';
import { el, num, hint, statRow, textInputField, FORMATS } from './fields.js';
import { clipMediaMissing, missingClipNote } from './missing-media.js';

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

/** The inspector's line about a clip's media record. */
export function mediaSubLine(record) {
  const side = (v) => (num(v) > 0 ? String(v) : '?');
  return `${displayName(record.name)} · ${side(record.width)}×${side(record.height)} · ${displayDuration(num(record.duration))}`;
}

/**
 * What a title's text box does after the user typed `typed` into it, given
 * the text the project then holds (`held`; undefined when the clip is gone)
 * and the last text it took (`accepted`). The project holding the typed text
 * took it; holding anything else, it refused it, and the last taken text is
 * put back (`putBack`; null when nothing is to be put back).
 */
export function textAfterInput(typed, held, accepted) {
  if (held === undefined || held === typed) return { accepted: typed, putBack: null };
  return { accepted, putBack: accepted };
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

export { mediaRecordFor, staticValue, shownValue };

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

/** The banner's count: the selected clips that still exist. */
export function selectionCount(store) {
  return store.selectedClips().length;
}

// ---------------------------------------------------------------------------
// The clip inspector's sections
//
// A section: { title, when(clip) (shown when absent or true), open (bool or
// (clip) => bool: how it first shows), fields }. A field, by kind:
//   slider   label, value(clip, view), range {min, max} or (clip, view) =>
//            {min, max}, step, format, write(clip, value): a live change per
//            input, one undo step (the label in lower case) per gesture;
//   keyed    label, key (a key property), scale, min, max, step, format: the
//            value at the playhead, written as a keyframe once it has keys;
//   select   label, options, value(clip), step (undo label), write(clip, id);
//   color    label, value(clip), write(clip, colour): a live change;
//   toggle   label, value(clip), step, write(clip, on);
//   buttons  row (true: side by side), buttons [{ label, tooltip, step,
//            change(clip) }];
//   chips    the speed presets;
//   keyframes the keyframe list and its controls.
// Any field may carry when(clip). `view` is { project, record } (the clip's
// media record, if any).

const F = FORMATS;
const isTextClip = (clip) => clip.kind === 'text';
const notTextClip = (clip) => clip.kind !== 'text';

const textOf = (clip) => clip.text || {};
const adjustOf = (clip) => ({ ...defaultAdjust(), ...(clip.adjust || {}) });

// The fields of a text clip's own values (a slider shows its value times
// `scale`). A clip that lost its text record takes no write.
const writeText =
  (field, scale = 1) =>
  (c, v) => {
    if (c.text) c.text[field] = typeof v === 'number' ? v / scale : v;
  };
const textSlider = (label, field, min, max, step, format, scale = 1) => ({
  kind: 'slider',
  label,
  value: (clip) => num(textOf(clip)[field]) * scale,
  range: { min, max },
  step,
  format,
  write: writeText(field, scale),
});
const textSelect = (label, options, field, step) => ({
  kind: 'select',
  label,
  options,
  value: (clip) => textOf(clip)[field],
  step,
  write: writeText(field),
});
const textColor = (label, field) => ({
  kind: 'color',
  label,
  value: (clip) => textOf(clip)[field],
  write: writeText(field),
});

const keyed = (label, key, min, max, step, format, scale = 1) => ({
  kind: 'keyed',
  label,
  key,
  scale,
  min,
  max,
  step,
  format,
});

const cropSlider = (label, edge) => ({
  kind: 'slider',
  label,
  value: (clip) => num((clip.crop || {})[edge]) * 100,
  range: { min: 0, max: 45 },
  step: 1,
  format: F.percent,
  write: (c, v) => {
    if (!c.crop || typeof c.crop !== 'object') c.crop = { top: 0, right: 0, bottom: 0, left: 0 };
    c.crop[edge] = v / 100;
  },
});

const adjustSlider = (label, field) => ({
  kind: 'slider',
  label,
  value: (clip) => num(adjustOf(clip)[field]),
  range: NESTED_RANGES.adjust[field],
  step: 0.01,
  format: F.fractionPercent,
  write: (c, v) => {
    if (!c.adjust || typeof c.adjust !== 'object') c.adjust = defaultAdjust();
    c.adjust[field] = v;
  },
});

// The in or out point of a media clip, within what its media holds.
const pointSlider = (label, end, pointFor) => ({
  kind: 'slider',
  when: notTextClip,
  label,
  value: (clip) => clip[end],
  range: (clip, view) => pointRanges(clip, view.record)[end],
  step: 0.01,
  format: F.seconds2,
  write: (c, v) => {
    c[end] = pointFor(c, v);
  },
});

const plainSlider = (label, field, range, step, format) => ({
  kind: 'slider',
  label,
  value: (clip) => num(clip[field]),
  range,
  step,
  format,
  write: (c, v) => {
    c[field] = v;
  },
});

// A clip's look of one kind (`group`: its transition or its effect): a
// select of the looks, one undo step named after the group, and a slider of
// the looks' parameter `paramKey`, with the range and the value a clip
// without one counts as from the looks' definition.
const lookFields = (group, label, looks, paramKey, format) => {
  const param = looks[0].params[paramKey];
  const own = (clip) => clip[group] || {};
  const write = (key) => (c, v) => {
    c[group] = { ...(c[group] || {}), [key]: v };
  };
  return [
    { kind: 'select', label, options: looks, value: (clip) => own(clip).id, step: group, write: write('id') },
    {
      kind: 'slider',
      label: param.label,
      value: (clip) => num(own(clip)[paramKey], param.fallback),
      range: param,
      step: param.step,
      format,
      write: write(paramKey),
    },
  ];
};

export const CLIP_SECTIONS = Object.freeze([
  {
    title: 'Timing',
    open: true,
    fields: [
      {
        kind: 'slider',
        label: 'Start',
        value: (clip) => clip.start,
        range: (clip, view) => ({ min: 0, max: Math.max(30, sequenceDuration(view.project) + 10) }),
        step: 0.01,
        format: F.seconds2,
        write: (c, v) => {
          c.start = round2(v);
        },
      },
      {
        kind: 'slider',
        when: isTextClip,
        label: 'Duration',
        value: (clip) => clipDuration(clip),
        range: { min: 0.2, max: 30 },
        step: 0.1,
        format: F.seconds1,
        write: (c, v) => {
          c.out = c.in + v;
        },
      },
      {
        kind: 'slider',
        when: notTextClip,
        label: 'Speed',
        value: (clip) => num(clip.speed, 1),
        range: { min: 0.1, max: 4 },
        step: 0.01,
        format: F.times2,
        write: (c, v) => {
          c.speed = v;
        },
      },
      { kind: 'chips', when: notTextClip },
      pointSlider('In point', 'in', inPointFor),
      pointSlider('Out point', 'out', outPointFor),
    ],
  },
  {
    title: 'Transform',
    open: true,
    fields: [
      keyed('Position X', 'x', -100, 100, 0.5, F.percent1, 100),
      keyed('Position Y', 'y', -100, 100, 0.5, F.percent1, 100),
      keyed('Scale', 'scale', 0.1, 3, 0.01, F.fractionPercent),
      keyed('Rotation', 'rotation', -180, 180, 1, F.degrees),
      keyed('Opacity', 'opacity', 0, 100, 1, F.percent, 100),
      {
        kind: 'buttons',
        row: true,
        buttons: [
          {
            label: 'Flip H',
            tooltip: 'Mirror horizontally',
            step: 'flip',
            change: (c) => {
              c.transform.flipH = !c.transform.flipH;
            },
          },
          {
            label: 'Flip V',
            tooltip: 'Mirror vertically',
            step: 'flip',
            change: (c) => {
              c.transform.flipV = !c.transform.flipV;
            },
          },
          {
            label: 'Reset',
            tooltip: 'Reset transform',
            step: 'reset transform',
            change: (c) => {
              c.transform = defaultTransform();
            },
          },
        ],
      },
    ],
  },
  {
    title: 'Crop',
    when: notTextClip,
    open: false,
    fields: [
      cropSlider('Top', 'top'),
      cropSlider('Right', 'right'),
      cropSlider('Bottom', 'bottom'),
      cropSlider('Left', 'left'),
    ],
  },
  {
    title: 'Colour',
    open: true,
    fields: [
      keyed('Exposure', 'exposure', 0.2, 2, 0.01, F.fractionPercent),
      adjustSlider('Contrast', 'contrast'),
      adjustSlider('Saturation', 'saturation'),
      adjustSlider('Temperature', 'temperature'),
      adjustSlider('Tint', 'tint'),
      adjustSlider('Sharpen', 'sharpen'),
      adjustSlider('Vignette', 'vignette'),
      {
        kind: 'buttons',
        row: false,
        buttons: [
          {
            label: 'Reset colour',
            tooltip: 'Reset all colour adjustments',
            step: 'reset colour',
            change: (c) => {
              c.adjust = defaultAdjust();
            },
          },
        ],
      },
    ],
  },
  {
    title: 'Audio',
    when: notTextClip,
    open: (clip) => clip.kind === 'audio',
    fields: [
      keyed('Volume', 'volume', 0, 200, 1, F.percent, 100),
      plainSlider('Fade in', 'fadeIn', { min: 0, max: 5 }, 0.05, F.seconds2),
      plainSlider('Fade out', 'fadeOut', { min: 0, max: 5 }, 0.05, F.seconds2),
      {
        kind: 'toggle',
        label: 'Mute clip',
        value: (clip) => Boolean(clip.muted),
        step: 'mute',
        write: (c, on) => {
          c.muted = on;
        },
      },
    ],
  },
  {
    title: 'Transition & Effect',
    open: false,
    fields: [
      ...lookFields('transition', 'Transition', TRANSITIONS, 'duration', F.seconds2),
      ...lookFields('effect', 'Effect', EFFECTS, 'amount', F.fractionPercent),
    ],
  },
  { title: 'Keyframes', open: false, fields: [{ kind: 'keyframes' }] },
  {
    title: 'Text',
    when: isTextClip,
    open: true,
    // The words come first (textSection), then these fields.
    text: true,
    fields: [
      textSelect('Font', FONTS, 'font', 'font'),
      textSlider('Size', 'size', 16, 240, 1, F.pixels),
      textSlider('Weight', 'weight', 300, 900, 100, F.whole),
      textSlider('Letter spacing', 'letterSpacing', -5, 40, 0.5, F.plainPixels),
      textSlider('Line height', 'lineHeight', 0.8, 2.2, 0.05, F.fixed2),
      textSlider('Max width', 'maxWidth', 20, 100, 1, F.percent, 100),
      textColor('Fill', 'color'),
      textSelect('Align', ALIGNS, 'align', 'align'),
      textSelect('Animation', TEXT_ANIMATIONS, 'animation', 'text animation'),
      textSlider('Outline', 'strokeWidth', 0, 16, 0.5, F.plainPixels),
      textColor('Outline colour', 'strokeColor'),
      textSlider('Shadow', 'shadow', 0, 100, 1, F.percent, 100),
      textSelect('Backing', BACKINGS, 'background', 'text backing'),
      textColor('Backing colour', 'bgColor'),
    ],
  },
]);

const shows = (entry, clip) => !entry.when || entry.when(clip);

/** The sections a clip's inspector shows, with the fields each shows, in order. */
export function clipSections(clip) {
  return CLIP_SECTIONS.filter((s) => shows(s, clip)).map((s) => ({
    title: s.title,
    open: typeof s.open === 'function' ? s.open(clip) : s.open,
    text: Boolean(s.text),
    fields: s.fields.filter((f) => shows(f, clip)),
  }));
}

/** A slider field's ends for a clip: its fixed range, or the one its clip and view give. */
export function fieldRange(field, clip, view) {
  const range = typeof field.range === 'function' ? field.range(clip, view) : field.range;
  return { min: range.min, max: range.max };
}

// ---------------------------------------------------------------------------
// The inspector object

/**
 * Builds the inspector into `root` from the store. `B` is the panels' field
 * builders; `sliderHeld(input)` says whether a slider gesture holds that
 * input (a playhead move leaves it alone).
 */
export function createInspector({ store, app, actions, toast, B, root, sliderHeld }) {
  // The sliders showing keyed values: a playhead move updates them in place.
  let keyedSliders = [];

  // The project inspector's Export tooling body, once filled.
  let toolingBody = null;

  function fillTooling(body) {
    if (store.state.ffmpeg && store.state.ffmpeg.found === true) {
      body.replaceChildren(statRow('ffmpeg', 'detected', 'ok'), hint('MP4 export is available.'));
    } else {
      body.replaceChildren(hint('Export renders a WebM in-app. Install ffmpeg and reopen Velto Edit to unlock MP4.'));
    }
  }

  // The ffmpeg check answers after the first build, at any moment: only the
  // tooling section changes, so a slider the user is dragging stays.
  function refreshTooling() {
    if (toolingBody && toolingBody.isConnected) fillTooling(toolingBody);
  }

  function refreshKeyed() {
    if (keyedSliders.length === 0) return;
    const playhead = store.state.playhead;
    for (const k of keyedSliders) {
      if (sliderHeld(k.field.input)) continue;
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

  function build() {
    keyedSliders = [];
    if (!root) return;
    const found = store.selected();
    const inner = found ? clipInspector(found.clip) : projectInspector();
    root.replaceChildren(inner);
  }

  function projectInspector() {
    const project = store.state.project;
    const inner = el('div', 'inspector-inner');
    inner.append(el('h3', 'inspector-title', 'Project'));
    inner.append(textInputField('Name', project.name, (name) => app.renameProject(name)));
    inner.append(
      B.selectField('Aspect', ASPECTS, project.aspect, (id) => app.changeAspect(id)),
      B.selectField(
        'Frame rate',
        FRAME_RATES.map((fps) => ({ id: fps, label: `${fps} fps` })),
        project.fps,
        (fps) => app.changeFps(fps),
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
        toolingBody = body;
        fillTooling(body);
      }),
    );
    return inner;
  }

  function clipInspector(clip) {
    const project = store.state.project;
    const id = clip.id;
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
          `Editing “${displayName(clip.name)}” · hold Shift and drag a selected clip in the timeline to move them together`,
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
    // Shown as it reads (a direction override would turn it backwards); the
    // stored name changes only when the user edits it.
    name.value = clip.name == null || clip.name === '' ? 'Clip' : displayName(clip.name);
    name.addEventListener('input', () =>
      liveClip((c) => {
        c.name = name.value;
      }),
    );
    head.append(name);
    inner.append(head);

    const record = mediaRecordFor(project, clip);
    if (record) inner.append(el('div', 'inspector-sub', mediaSubLine(record)));
    if (clipMediaMissing(project, clip, store.state.media)) {
      inner.append(el('div', 'inspector-missing', missingClipNote(record)));
    }
    inner.append(
      el(
        'div',
        'inspector-sub',
        `${formatTimecode(clip.start, fps)} → ${formatTimecode(clip.start + clipDuration(clip), fps)}`,
      ),
    );
    const view = { project, record };

    // Fills a section's body with one field, by its kind (see CLIP_SECTIONS).
    const field = (body, spec) => {
      switch (spec.kind) {
        case 'keyed': {
          const scale = spec.scale;
          const value = shownValue(clip, spec.key, store.state.playhead) * scale;
          const made = B.gestureField({
            label: spec.label,
            value,
            min: spec.min,
            max: spec.max,
            step: spec.step,
            format: spec.format,
            onInput: (v) =>
              liveClip((c) => writeKeyProperty(c, spec.key, v / scale, store.state.playhead, store.state.autoKey)),
          });
          keyedSliders.push({ field: made, clipId: id, prop: spec.key, scale, format: spec.format });
          body.append(made);
          return;
        }
        case 'slider':
          body.append(
            B.gestureField({
              label: spec.label,
              value: spec.value(clip, view),
              ...fieldRange(spec, clip, view),
              step: spec.step,
              format: spec.format,
              onInput: (v) => liveClip((c) => spec.write(c, v)),
            }),
          );
          return;
        case 'select':
          body.append(
            B.selectField(spec.label, spec.options, spec.value(clip), (v) => step(spec.step, (c) => spec.write(c, v))),
          );
          return;
        case 'color':
          body.append(B.colorField(spec.label, spec.value(clip), (v) => liveClip((c) => spec.write(c, v))));
          return;
        case 'toggle':
          body.append(B.toggleField(spec.label, spec.value(clip), (on) => step(spec.step, (c) => spec.write(c, on))));
          return;
        case 'buttons': {
          const buttons = spec.buttons.map((b) => B.iconButton(b.label, b.tooltip, () => step(b.step, b.change)));
          if (!spec.row) {
            body.append(...buttons);
            return;
          }
          const row = el('div', 'row-buttons');
          row.append(...buttons);
          body.append(row);
          return;
        }
        case 'chips':
          body.append(speedChips(clip, step));
          return;
        case 'keyframes':
          keyframeSection(body, clip, step, { store, B, toast });
          return;
        default:
          throw new Error(`unknown inspector field kind: ${spec.kind}`);
      }
    };

    const fill = (body, fields) => {
      for (const spec of fields) field(body, spec);
    };
    for (const section of clipSections(clip)) {
      inner.append(
        B.section(section.title, section.open, (body) =>
          section.text
            ? textSection(body, clip, liveClip, () => fill(body, section.fields))
            : fill(body, section.fields),
        ),
      );
    }

    const buttons = el('div', 'row-buttons inspector-actions');
    buttons.append(
      B.iconButton('Split', 'Split at playhead (Ctrl+B)', () => actions.run('split')),
      B.iconButton('Duplicate', 'Duplicate clip (Ctrl+D)', () => actions.run('duplicate')),
      B.iconButton('Delete', 'Delete clip (Del)', () => actions.run('delete'), 'btn-danger'),
    );
    inner.append(buttons);
    return inner;
  }

  // The Text section: the words of the clip, each keystroke a live change
  // and the whole edit one undo step when the area loses the focus, then the
  // section's fields (fillFields). A keystroke the store refuses (a paste
  // past the bound of a title's text) takes the store back to where the
  // whole edit began: the words typed since are put back at once, and the
  // area shows what the project holds, not the refused text.
  function textSection(body, clip, liveClip, fillFields) {
    const text = textOf(clip);
    const area = el('textarea', 'text-area');
    area.rows = 3;
    area.spellcheck = false;
    area.setAttribute('aria-label', 'Text');
    area.value = text.content == null ? '' : String(text.content);
    let before = null;
    let accepted = area.value;
    const write = (words) =>
      liveClip((c) => {
        if (c.text) c.text.content = words;
      });
    area.addEventListener('focus', () => {
      before = store.gestureStart();
      accepted = area.value;
    });
    area.addEventListener('input', () => {
      const typed = area.value;
      write(typed);
      const found = store.findClip(clip.id);
      const held = found && found.clip.text ? found.clip.text.content : undefined;
      const next = textAfterInput(typed, held, accepted);
      accepted = next.accepted;
      if (next.putBack === null) return;
      write(next.putBack);
      area.value = next.putBack;
    });
    area.addEventListener('blur', () => {
      const start = before;
      before = null;
      if (start !== null) store.gestureEnd('edit text', start);
    });
    body.append(area);
    fillFields();
  }

  return { build, refreshKeyed, refreshTooling };
}

/** The speed presets as chips, the clip's own lit; a click is the step "clip speed". */
function speedChips(clip, step) {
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
  return chips;
}

// The Keyframes section: the auto-keyframe switch, recording a key at the
// playhead, and each property's keys with their ease and removal, each a step.
function keyframeSection(body, clip, step, { store, B, toast }) {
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
        step('add keyframe', (c) => recordKeyframe(c, prop, store.state.playhead));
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
      ease.addEventListener('change', () => step('keyframe ease', (c) => setKeyframeEase(c, prop, t, ease.value)));
      remove.dataset.focusKey = `remove:${prop}:${t}`;
      remove.addEventListener('click', () => step('delete keyframe', (c) => removeKeyframe(c, prop, t)));
      list.append(row);
    }
    body.append(list);
  }
}
