// Edits past what the editor opens: the store refuses them as a whole, in
// the one place every edit passes (mutate, live and the end of a gesture),
// so the editor never makes a project it would refuse to open.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { createStore } from '../../ui/js/store.js';
import { hostileShapes } from './hostile-projects.mjs';

const L = M.PROJECT_LIMITS;
const count = (n) => n.toLocaleString('en-US');
const videoTrack = (p) => p.tracks.find((t) => t.kind === 'video');
const title = (p) => p.tracks.flatMap((t) => t.clips).find((c) => c.kind === 'text');

// A store over `project` that keeps every refusal it tells and every notice.
function watched(project) {
  const refusals = [];
  const store = createStore(project, { onRefused: (text) => refusals.push(text) });
  const reasons = [];
  store.subscribe((_state, reason) => reasons.push(reason));
  return { store, refusals, reasons };
}

// Each shape of the hostile projects at its bound, and an edit through the
// store that adds one more of what the bound counts, with the refusal's text.
const ONE_MORE = {
  'clips-spread': [
    (s) => s.mutate('duplicate clip', (p) => M.duplicateClip(p, videoTrack(p).clips.at(-1).id)),
    `Not done: this edit would make ${count(L.clips + 1)} clips; the editor holds at most ${count(L.clips)}`,
  ],
  'clips-stacked': [
    (s) => s.mutate('paste clip', (p) => M.pasteClip(p, videoTrack(p).clips[0], null, videoTrack(p).id, 0)),
    `Not done: this edit would make ${L.clipsAtOnce + 1} clips at one moment; the editor holds at most ${L.clipsAtOnce}`,
  ],
  tracks: [
    (s) => s.mutate('add track', (p) => p.tracks.push(M.createTrack('overlay', 'One more'))),
    `Not done: this edit would make ${L.tracks + 1} tracks; the editor holds at most ${L.tracks}`,
  ],
  media: [
    (s) => s.mutate('add media', (p) => p.media.push({ ...p.media[0], key: 'ffffffffffffffff' })),
    `Not done: this edit would make ${count(L.media + 1)} media files; the editor holds at most ${count(L.media)}`,
  ],
  markers: [
    (s) => s.mutate('add marker', (p) => p.markers.push({ id: 'one_more', time: 1, label: 'M', color: '#fff' })),
    `Not done: this edit would make ${count(L.markers + 1)} markers; the editor holds at most ${count(L.markers)}`,
  ],
  keyframes: [
    (s) => s.mutate('add key', (p) => M.upsertKeyframe(videoTrack(p).clips[0], 'scale', 99, 1)),
    `Not done: this edit would make ${count(L.keyframes + 1)} keyframes; the editor holds at most ${count(L.keyframes)}`,
  ],
  // a title typed one character longer: a live change, as the text area makes
  'title-text': [
    (s) =>
      s.live((p) => {
        title(p).text.content += 'x';
      }),
    `Not done: this edit would make a title's text of ${count(L.titleText + 1)} characters; the editor holds titles' texts of at most ${count(L.titleText)} characters`,
  ],
  'project-name': [
    (s) =>
      s.live((p) => {
        p.name += 'x';
      }),
    `Not done: this edit would make a name of ${count(L.name + 1)} characters; the editor holds names of at most ${count(L.name)} characters`,
  ],
  'marker-label': [
    (s) => s.mutate('rename marker', (p) => (p.markers[0].label += 'x')),
    `Not done: this edit would make a marker's label of ${count(L.label + 1)} characters; the editor holds marker labels of at most ${count(L.label)} characters`,
  ],
  'unknown-list': [
    (s) => s.mutate('add marker', (p) => p.markers.push({ id: 'm2', time: 1, label: 'x'.repeat(500), color: '#fff' })),
    /^Not done: this edit would make the project 8\.1 MiB of text; the editor holds at most 8 MiB$/,
  ],
};

test('an edit past any bound is refused as a whole: the project as it was, no step, the bound told', async (t) => {
  // The text shapes fill up to their bound less a few characters.
  const shapes = hostileShapes((limit) => L[limit] - (limit === 'text' ? 200 : 0));
  for (const [name, [edit, told]] of Object.entries(ONE_MORE)) {
    await t.test(name, () => {
      const { store, refusals, reasons } = watched(shapes[name][1]);
      const before = JSON.stringify(store.state.project);
      const answer = edit(store);
      assert.equal(answer, undefined);
      assert.equal(JSON.stringify(store.state.project), before);
      assert.equal(store.canUndo(), false);
      assert.equal(refusals.length, 1);
      if (told instanceof RegExp) assert.match(refusals[0], told);
      else assert.equal(refusals[0], told);
      // the views hear that the project was put back, not of a step
      assert.deepEqual(reasons, ['history']);
      // and the project as it stands opens
      assert.equal(M.projectSizeProblem(JSON.parse(before)), null);
      assert.equal(M.projectTextProblem(before), null);
    });
  }
  assert.deepEqual(
    Object.keys(ONE_MORE).sort(),
    Object.keys(shapes)
      .filter((n) => n !== 'nested-numbers')
      .sort(),
  );
});

test('an edit up to a bound is made, and one that reduces a project past a bound too', () => {
  // up to: the 64th clip at one moment is pasted
  const [, stacked] = hostileShapes((limit) => L[limit] - 1)['clips-stacked'];
  const { store, refusals } = watched(stacked);
  const pasted = store.mutate('paste clip', (p) => M.pasteClip(p, videoTrack(p).clips[0], null, videoTrack(p).id, 0));
  assert.equal(typeof pasted.id, 'string');
  assert.equal(store.canUndo(), true);
  assert.equal(M.projectMeasures(store.state.project).clipsAtOnce, L.clipsAtOnce);
  assert.deepEqual(refusals, []);

  // A project past a bound already (a file the editor opened before the
  // bound was lowered) takes edits that do not add to it, and those that
  // take it back within.
  const [, over] = hostileShapes((limit) => L[limit] + 5)['clips-stacked'];
  const past = watched(over);
  past.store.mutate('rename', (p) => (p.name = 'Kept'));
  past.store.mutate('delete clip', (p) => M.deleteClip(p, videoTrack(p).clips[0].id));
  assert.equal(past.store.state.project.name, 'Kept');
  assert.equal(M.projectMeasures(past.store.state.project).clipsAtOnce, L.clipsAtOnce + 4);
  // one more is refused
  past.store.mutate('paste clip', (p) => M.pasteClip(p, videoTrack(p).clips[0], null, videoTrack(p).id, 0));
  assert.equal(M.projectMeasures(past.store.state.project).clipsAtOnce, L.clipsAtOnce + 4);
  assert.equal(past.refusals.length, 1);
});

test('a live change past a bound goes back to where its gesture began, and the gesture records nothing', () => {
  const [, project] = hostileShapes(() => 10)['title-text'];
  const { store, refusals } = watched(project);
  store.mutate('rename', (p) => (p.name = 'Before'));
  const start = store.gestureStart();
  store.live((p) => (title(p).text.content = 'typed'));
  assert.equal(title(store.state.project).text.content, 'typed');
  store.live((p) => (title(p).text.content = 'y'.repeat(L.titleText + 1)));
  assert.equal(refusals.length, 1);
  assert.equal(JSON.stringify(store.state.project), start);
  assert.equal(store.gestureEnd('text', start), false);
  // the step before the gesture is the only one
  assert.equal(store.undo(), true);
  assert.equal(store.canUndo(), false);

  // outside a gesture, the project as it was before the first live change
  // since the last step
  store.redo();
  const base = JSON.stringify(store.state.project);
  store.live((p) => (p.name = 'x'.repeat(L.name + 1)));
  assert.equal(JSON.stringify(store.state.project), base);
  assert.equal(refusals.length, 2);
});

test('the whole text: a live change near its bound is refused at once; a gesture grown past it, at its end', () => {
  const textOf = (n) => hostileShapes((limit) => (limit === 'text' ? n : L[limit]))['unknown-list'][1];
  const near = watched(textOf(L.text - 40000));
  near.store.live((p) => (title(p).text.content = 'z'.repeat(L.titleText)));
  assert.match(
    near.refusals[0],
    /^Not done: this edit would make the project 8\.\d MiB of text; the editor holds at most 8 MiB$/,
  );
  assert.equal(title(near.store.state.project).text.content.length < 100, true);

  // Far from the bound, the live changes of a gesture write no text; six
  // titles typed long in one gesture pass it, and its end is refused.
  const far = watched(textOf(L.text - L.name - L.titleText - 50000));
  far.store.mutate('titles', (p) => {
    const track = p.tracks.find((t) => t.kind === 'text');
    for (let i = 0; i < 5; i += 1) track.clips.push(M.createClip('text', { start: 10 + i }));
  });
  const start = far.store.gestureStart();
  far.store.live((p) => {
    for (const clip of p.tracks.find((t) => t.kind === 'text').clips) clip.text.content = 'z'.repeat(L.titleText);
  });
  assert.deepEqual(far.refusals, []);
  assert.equal(far.store.gestureEnd('text', start), false);
  assert.match(
    far.refusals[0],
    /^Not done: this edit would make the project 8\.[1-9] MiB of text; the editor holds at most 8 MiB$/,
  );
  assert.equal(JSON.stringify(far.store.state.project), start);
  // the step that made the titles is the only one
  far.store.undo();
  assert.equal(far.store.canUndo(), false);
});
