import test from 'node:test';
import assert from 'node:assert/strict';
import { CLIP_SECTIONS, clipSections, fieldRange } from '../../ui/js/inspector.js';
import { createClip, createProject, normalizeProject, writeKeyProperty } from '../../ui/js/model.js';
import { EFFECTS, TRANSITIONS, FILTERS, EFFECT_PARAMS, TRANSITION_PARAMS } from '../../ui/js/looks.js';
import { EFFECT_CODES } from '../../ui/js/labels.js';

const shape = (clip) => clipSections(clip).map((s) => [s.title, s.open, s.fields.map((f) => f.label ?? f.kind)]);

test('the clip inspector shows the sections and fields of the clip’s kind', () => {
  const timing = ['Start', 'Speed', 'chips', 'In point', 'Out point'];
  const transform = ['Position X', 'Position Y', 'Scale', 'Rotation', 'Opacity', 'buttons'];
  const colour = ['Exposure', 'Contrast', 'Saturation', 'Temperature', 'Tint', 'Sharpen', 'Vignette', 'buttons'];
  const audio = ['Volume', 'Fade in', 'Fade out', 'Mute clip'];
  const looks = ['Transition', 'Transition length', 'Effect', 'Effect amount'];
  const tail = [
    ['Transition & Effect', false, looks],
    ['Keyframes', false, ['keyframes']],
  ];
  const media = (audioOpen) => [
    ['Timing', true, timing],
    ['Transform', true, transform],
    ['Crop', false, ['Top', 'Right', 'Bottom', 'Left']],
    ['Colour', true, colour],
    ['Audio', audioOpen, audio],
    ...tail,
  ];
  assert.deepEqual(shape(createClip('video')), media(false));
  assert.deepEqual(shape(createClip('audio')), media(true));
  const text = shape(createClip('text'));
  assert.deepEqual(
    text.map(([title]) => title),
    ['Timing', 'Transform', 'Colour', 'Transition & Effect', 'Keyframes', 'Text'],
  );
  assert.deepEqual(text[0][2], ['Start', 'Duration']);
  assert.equal(text[5][2][0], 'Font');
  assert.equal(text[5][2].length, 14);
  assert.deepEqual(
    clipSections(createClip('text')).map((s) => s.text),
    [false, false, false, false, false, true],
  );
});

// A slider that lets the user set a value the document repair would change
// on the next load loses that value silently: every slider's ends must be
// values a saved project keeps as they are.
test('every inspector slider writes only values a reloaded project keeps', () => {
  const checked = [];
  for (const kind of ['video', 'audio', 'text']) {
    for (const section of clipSections(createClip(kind))) {
      for (const field of section.fields) {
        if (field.kind !== 'slider' && field.kind !== 'keyed') continue;
        for (const end of ['min', 'max']) {
          const project = createProject();
          const clip = createClip(kind, { start: 1, out: 3 });
          project.tracks.find((t) => t.kind === (kind === 'audio' ? 'audio' : 'video')).clips.push(clip);
          const view = { project, record: null };
          if (field.kind === 'keyed') {
            writeKeyProperty(clip, field.key, field[end] / field.scale, 0, false);
          } else {
            field.write(clip, fieldRange(field, clip, view)[end]);
          }
          const written = JSON.stringify(clip);
          const reloaded = normalizeProject(JSON.parse(JSON.stringify(project)));
          const again = reloaded.tracks.flatMap((t) => t.clips).find((c) => c.id === clip.id);
          assert.equal(JSON.stringify(again), written, `${kind} ${field.label} at its ${end}`);
          checked.push(field.label);
        }
      }
    }
  }
  assert.ok(
    checked.includes('Effect amount') && checked.includes('Transition length') && checked.includes('Max width'),
  );
});

test('each look is defined once and read by the catalogue, the badges and the inspector', () => {
  for (const list of [EFFECTS, TRANSITIONS, FILTERS]) {
    const ids = list.map((l) => l.id);
    assert.equal(new Set(ids).size, ids.length);
    assert.equal(ids[0], 'none');
  }
  for (const effect of EFFECTS.slice(1)) {
    assert.equal(EFFECT_CODES[effect.id], effect.badge);
    assert.equal(effect.preview, `fx-${effect.id}`);
  }
  assert.equal(EFFECT_CODES.none, undefined);
  const fields = CLIP_SECTIONS.find((s) => s.title === 'Transition & Effect').fields;
  const byLabel = (label) => fields.find((f) => f.label === label);
  assert.equal(byLabel('Transition').options, TRANSITIONS);
  assert.equal(byLabel('Effect').options, EFFECTS);
  const clip = createClip('video');
  assert.deepEqual(fieldRange(byLabel('Effect amount'), clip), { min: EFFECT_PARAMS.amount.min, max: 1 });
  assert.deepEqual(fieldRange(byLabel('Transition length'), clip), { min: 0.1, max: TRANSITION_PARAMS.duration.max });
  // A clip without a value shows what a new clip gets.
  assert.equal(byLabel('Effect amount').value({}), clip.effect.amount);
  assert.equal(byLabel('Transition length').value({}), clip.transition.duration);
});
