// What decides whether the user is asked before unsaved edits are replaced,
// what an answer or a key leads to, and what a title's text box keeps after
// a refused keystroke.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createStore, editText, projectEdited } from '../../ui/js/store.js';
import { createClip, createProject, PROJECT_LIMITS } from '../../ui/js/model.js';
import { keyAnswer, replaceStep, saveQuestionText } from '../../ui/js/save-question.js';
import { textAfterInput } from '../../ui/js/inspector.js';

function storeWithTitle() {
  const project = createProject('Trip');
  const store = createStore(project);
  store.mutate('add track', (p) => {
    p.tracks.push({ id: 'tx', kind: 'text', name: 'Text 1', clips: [], muted: false, locked: false, hidden: false });
  });
  store.setProject(JSON.parse(JSON.stringify(store.state.project)));
  const clip = createClip('text', { start: 0, out: 4 });
  clip.id = 'c1';
  clip.text.content = 'Your headline';
  store.mutate('add clip', (p) => p.tracks.find((t) => t.id === 'tx').clips.push(clip));
  store.markSaved();
  return store;
}

const content = (store) => store.findClip('c1').clip.text.content;

test('the project holds edits after a step or a change without one, and none once it is opened, started, saved or undone back', () => {
  const cases = [
    ['nothing done', () => {}, false],
    ['a step', (s) => s.mutate('rename', (p) => (p.name = 'Trip, day 1')), true],
    ['a rename without a step', (s) => s.live((p) => (p.name = 'Trip, day 1')), true],
    ['a live change that changes nothing but the time stamp', (s) => s.live(() => {}), false],
    ['a step with nothing changed', (s) => s.mutate('nothing', () => {}), false],
    [
      'a step undone',
      (s) => {
        s.mutate('title', (p) => (p.tracks[0].clips[0].text.content = 'my intro words'));
        s.undo();
      },
      false,
    ],
    [
      'a step undone and redone',
      (s) => {
        s.mutate('title', (p) => (p.tracks[0].clips[0].text.content = 'my intro words'));
        s.undo();
        s.redo();
      },
      true,
    ],
    [
      'a gesture that ends where it began',
      (s) => {
        const start = s.gestureStart();
        s.live((p) => (p.name = 'Trip, day'));
        s.live((p) => (p.name = 'Trip'));
        s.gestureEnd('rename', start);
      },
      false,
    ],
    [
      'an edit, then saved',
      (s) => {
        s.live((p) => (p.name = 'Trip, day 1'));
        s.markSaved();
      },
      false,
    ],
    [
      'an edit, then another project opened',
      (s) => {
        s.mutate('title', (p) => (p.tracks[0].clips[0].text.content = 'my intro words'));
        s.setProject(createProject('Other'));
      },
      false,
    ],
    [
      'an edit the store refused',
      (s) =>
        s.mutate('too long', (p) => (p.tracks[0].clips[0].text.content = 'x'.repeat(PROJECT_LIMITS.titleText + 1))),
      false,
    ],
  ];
  for (const [what, act, edited] of cases) {
    const store = storeWithTitle();
    act(store);
    assert.equal(store.hasEdits(), edited, what);
  }
  // The label "Unsaved changes" right after opening is no edit.
  const opened = storeWithTitle();
  opened.setProject(createProject('Opened'));
  assert.equal(opened.state.saveState, 'dirty');
  assert.equal(opened.hasEdits(), false);
});

test('edits are told apart from the time stamp alone', () => {
  const project = createProject('A');
  const baseline = editText(project);
  assert.equal(projectEdited(baseline, { ...project, updatedAt: project.updatedAt + 5000 }), false);
  assert.equal(projectEdited(baseline, { ...project, name: 'B' }), true);
  assert.equal(projectEdited(baseline, { ...project, tracks: [] }), true);
});

test('replacing the project asks only over edits, and each answer leads where it says', () => {
  const cases = [
    [false, null, 'go'],
    [false, 'cancel', 'go'],
    [true, 'save', 'save'],
    [true, 'discard', 'go'],
    [true, 'cancel', 'stay'],
    // a question that went without an answer keeps everything
    [true, null, 'stay'],
    [true, undefined, 'stay'],
  ];
  for (const [edited, answer, step] of cases) assert.equal(replaceStep(edited, answer), step, `${edited} ${answer}`);
  assert.equal(saveQuestionText('Trip: day 1'), 'Save changes to "Trip: day 1"?');
});

test('Escape cancels the question and Enter saves, unless a button of it has the focus', () => {
  const cases = [
    ['Escape', false, 'cancel'],
    ['Escape', true, 'cancel'],
    ['Enter', false, 'save'],
    ['Enter', true, null],
    ['s', false, null],
    [' ', true, null],
  ];
  for (const [key, onButton, answer] of cases) assert.equal(keyAnswer(key, onButton), answer, `${key} ${onButton}`);
});

test('a refused keystroke in a title’s box goes back to the last text the project took', () => {
  const cases = [
    // typed, held by the project after it, last accepted → accepted, put back
    ['my intro words', 'my intro words', 'Your headline', 'my intro words', null],
    ['my intro words' + 'x'.repeat(9), 'Your headline', 'my intro words', 'my intro words', 'my intro words'],
    ['', '', 'a', '', null],
    // the clip went meanwhile: nothing to put back
    ['abc', undefined, 'ab', 'abc', null],
  ];
  for (const [typed, held, accepted, nextAccepted, putBack] of cases) {
    assert.deepEqual(textAfterInput(typed, held, accepted), { accepted: nextAccepted, putBack }, typed.slice(0, 20));
  }
  // In the store: the refusal takes the project back to where the gesture
  // began; putting the last accepted text back is a live change, and the
  // gesture ends in one step that undo takes back whole.
  const store = storeWithTitle();
  const start = store.gestureStart();
  const type = (words) =>
    store.live(() => {
      store.findClip('c1').clip.text.content = words;
    });
  type('my intro words');
  type('my intro words' + 'x'.repeat(PROJECT_LIMITS.titleText));
  assert.equal(content(store), 'Your headline');
  const next = textAfterInput(
    'my intro words' + 'x'.repeat(PROJECT_LIMITS.titleText),
    content(store),
    'my intro words',
  );
  type(next.putBack);
  assert.equal(content(store), 'my intro words');
  assert.equal(store.gestureEnd('edit text', start), true);
  assert.equal(store.undo(), true);
  assert.equal(content(store), 'Your headline');
  assert.equal(store.redo(), true);
  assert.equal(content(store), 'my intro words');
});
