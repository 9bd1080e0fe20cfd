import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { createStore } from '../../ui/js/store.js';
import { createAutomation } from '../../ui/js/auto.js';
import { withNeutralAdjust, NEUTRAL_ADJUST } from '../../ui/js/auto-model.js';

const GRADED = {
  exposure: 1.6,
  contrast: 1.2,
  saturation: 0.8,
  temperature: 0.3,
  tint: -0.2,
  sharpen: 0.5,
  vignette: 0.4,
};

// A store with one graded clip selected, and an engine that records, for
// every draw, the live project's text and the project it was asked to show.
function rig(width = 2) {
  const store = createStore();
  const track = store.state.project.tracks.find((t) => t.kind === 'video');
  const clip = store.mutate('add clip', (p) => {
    const c = M.createClip('video', { start: 0, out: 4 });
    c.adjust = { ...c.adjust, ...GRADED };
    M.placeClip(
      p.tracks.find((t) => t.id === track.id),
      c,
    );
    return c;
  });
  store.select(clip.id, track.id);
  const draws = [];
  const grey = new Uint8ClampedArray(width * width * 4).fill(90);
  const engine = {
    ctx: { canvas: { width, height: width }, getImageData: () => ({ data: grey }) },
    draw(time, options) {
      draws.push({ live: JSON.stringify(store.state.project), shown: options && options.project });
    },
  };
  const heard = [];
  store.subscribe((state, reason) => heard.push(reason));
  return { store, clip, draws, heard, auto: createAutomation({ store, engine }) };
}

test('auto colour measures the clip neutral on a view: the live clip never changes outside the store', () => {
  const { store, clip, draws, heard, auto } = rig();
  const committed = JSON.stringify(store.state.project);
  const graded = { ...clip.adjust };
  const suggestion = auto.autoColor();
  const measure = draws[0];
  assert.equal(measure.live, committed, 'the live project while the measuring frame is drawn');
  const shown = measure.shown.tracks.flatMap((t) => t.clips).find((c) => c.id === clip.id);
  assert.deepEqual(shown.adjust, { ...graded, ...NEUTRAL_ADJUST });
  // The one change is the committed step, and it undoes to the grade.
  assert.deepEqual(heard, ['mutate']);
  assert.deepEqual(store.selected().clip.adjust, { ...graded, ...suggestion });
  store.undo();
  assert.deepEqual(store.selected().clip.adjust, graded);
});

test('a measure that cannot read the frame leaves the project as it was: same text, no notice, no step', () => {
  const { store, heard, auto } = rig(0);
  const committed = JSON.stringify(store.state.project);
  const steps = store.canUndo();
  assert.throws(() => auto.autoColor(), /could not read the frame/);
  assert.equal(JSON.stringify(store.state.project), committed);
  assert.deepEqual(heard, []);
  assert.equal(store.canUndo(), steps);
});

test('withNeutralAdjust copies the clip and its track and shares the rest', () => {
  const project = M.createProject('p');
  const [first, second] = project.tracks;
  const a = M.createClip('video', { start: 0, out: 2 });
  a.adjust = { ...a.adjust, ...GRADED };
  const b = M.createClip('video', { start: 2, out: 2 });
  first.clips.push(a, b);
  const text = JSON.stringify(project);
  const view = withNeutralAdjust(project, a.id);
  assert.equal(JSON.stringify(project), text, 'the project is untouched');
  assert.deepEqual(view.tracks[0].clips[0].adjust, { ...a.adjust, ...NEUTRAL_ADJUST });
  assert.equal(view.tracks[0].clips[1], b);
  assert.equal(view.tracks[1], second);
  assert.equal(withNeutralAdjust(project, 'none').tracks[0], first);
});
