import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { createStore, HISTORY_LIMIT } from '../../ui/js/store.js';

function recorder(store) {
  const reasons = [];
  store.subscribe((state, reason) => reasons.push(reason));
  return reasons;
}

function addClip(store, start = 0, len = 2) {
  return store.mutate('add clip', (p) => {
    const c = M.createClip('video', { start, out: len });
    M.placeClip(
      p.tracks.find((t) => t.kind === 'video'),
      c,
    );
    return c;
  });
}

test('a new store holds a repaired project and the initial state', () => {
  const s = createStore();
  assert.equal(s.state.project.name, 'Untitled Project');
  const st = s.state;
  assert.deepEqual(
    [
      st.playhead,
      st.playing,
      st.zoom,
      st.snap,
      st.tool,
      st.loop,
      st.showGuides,
      st.compare,
      st.saveState,
      st.exportBusy,
      st.autoKey,
    ],
    [0, false, 72, true, 'select', false, true, false, 'saved', false, false],
  );
  assert.deepEqual(st.selection, { clipId: null, trackId: null, extra: [] });
  assert.deepEqual(st.ffmpeg, { found: false, path: '', version: '' });
  assert.equal(s.canUndo() || s.canRedo(), false);
  const given = createStore({ name: 'Given', tracks: [{ kind: 'audio', clips: [{ start: -1 }] }] });
  assert.equal(given.state.project.name, 'Given');
  assert.equal(given.state.project.tracks[0].clips[0].start, 0);
});

test('mutate records a step only when the text changes, and always notifies', () => {
  const s = createStore();
  const reasons = recorder(s);
  const result = s.mutate('nothing', () => 'r');
  assert.equal(result, 'r');
  assert.equal(s.canUndo(), false);
  assert.equal(s.state.saveState, 'saved');
  const before = s.state.project.updatedAt;
  const clip = addClip(s);
  assert.ok(clip.id);
  assert.equal(s.canUndo(), true);
  assert.equal(s.state.saveState, 'dirty');
  assert.ok(s.state.project.updatedAt >= before);
  assert.deepEqual(reasons, ['mutate', 'mutate']);
});

test('the history keeps 80 steps; redo is cleared by a new step', () => {
  const s = createStore();
  for (let i = 1; i <= HISTORY_LIMIT + 1; i += 1)
    s.mutate('rename', (p) => {
      p.name = `n${i}`;
    });
  let undone = 0;
  while (s.undo()) undone += 1;
  assert.equal(undone, 80);
  assert.equal(s.state.project.name, 'n1');
  assert.equal(s.undo(), false);
  let redone = 0;
  while (s.redo()) redone += 1;
  assert.equal(redone, 80);
  assert.equal(s.state.project.name, 'n81');
  s.undo();
  s.undo();
  assert.equal(s.canRedo(), true);
  s.mutate('rename', (p) => {
    p.name = 'fresh';
  });
  assert.equal(s.canRedo(), false);
  assert.equal(s.redo(), false);
  s.undo();
  assert.equal(s.state.project.name, 'n79');
});

test('undo and redo restore the project, repair it, mark dirty and notify "history"', () => {
  const s = createStore();
  s.mutate('add marker', (p) => {
    p.markers.push(
      { id: 'b', time: 5, label: 'B', color: '#000000' },
      { id: 'a', time: 1, label: 'A', color: '#000000' },
    );
  });
  s.markSaved();
  const reasons = recorder(s);
  assert.equal(s.undo(), true);
  assert.equal(s.state.saveState, 'dirty');
  assert.equal(s.state.project.markers.length, 0);
  assert.equal(s.redo(), true);
  assert.deepEqual(
    s.state.project.markers.map((m) => m.id),
    ['a', 'b'],
  );
  assert.deepEqual(reasons, ['history', 'history']);
  // nothing to take: no notice
  assert.equal(s.redo(), false);
  assert.deepEqual(reasons, ['history', 'history']);
});

test('undo puts a new project object in place', () => {
  const s = createStore();
  const clip = addClip(s);
  s.mutate('move', (p) => {
    p.tracks[1].clips[0].start = 3;
  });
  s.undo();
  const now = s.findClip(clip.id).clip;
  assert.notEqual(now, clip);
  assert.equal(now.start, 0);
});

test('gestures: one step when the project changed, none when it did not', () => {
  const s = createStore();
  const clip = addClip(s);
  const stepsBefore = countSteps(s);
  const reasons = recorder(s);

  // pressed and released without moving
  const g0 = s.gestureStart();
  assert.equal(s.gestureEnd('volume', g0), false);
  assert.deepEqual(reasons, []);

  // dragged away and back: live changes write updatedAt, so a step is recorded
  const g1 = s.gestureStart();
  const time0 = s.state.project.updatedAt;
  s.live((p) => {
    p.tracks[1].clips[0].volume = 1.5;
  });
  s.live((p) => {
    p.tracks[1].clips[0].volume = 1;
  });
  s.state.project.updatedAt = time0 + 1; // stand in for a later millisecond
  assert.equal(s.gestureEnd('volume', g1), true);
  assert.deepEqual(reasons, ['live', 'live', 'mutate']);

  // a real change over many live calls is one step
  const g2 = s.gestureStart();
  for (let i = 1; i <= 10; i += 1)
    s.live((p) => {
      p.tracks[1].clips[0].transform.x = i / 10;
    });
  assert.equal(s.gestureEnd('position', g2), true);
  assert.equal(countSteps(s), stepsBefore + 2);
  s.undo();
  assert.equal(s.findClip(clip.id).clip.transform.x, 0);

  // no text from gestureStart: nothing recorded
  assert.equal(s.gestureEnd('stray', undefined), false);
});

function countSteps(store) {
  // counts by undoing everything and redoing it again
  let n = 0;
  while (store.undo()) n += 1;
  for (let i = 0; i < n; i += 1) store.redo();
  return n;
}

test('live marks dirty and notifies "live" without a step', () => {
  const s = createStore();
  const reasons = recorder(s);
  assert.equal(
    s.live(() => 5),
    5,
  );
  assert.equal(s.state.saveState, 'dirty');
  assert.equal(s.canUndo(), false);
  assert.deepEqual(reasons, ['live']);
});

test('an operation that throws part-way leaves the project as it was, with no step', () => {
  const s = createStore();
  const clip = addClip(s, 0, 4);
  const steps = countSteps(s);
  s.markSaved();
  const text = JSON.stringify(s.state.project);
  const reasons = recorder(s);
  assert.throws(
    () =>
      s.mutate('break', (p) => {
        M.splitClip(p, clip.id, 2);
        p.name = 'half done';
        throw new Error('select a clip first');
      }),
    /select a clip first/,
  );
  assert.equal(JSON.stringify(s.state.project), text);
  assert.equal(s.state.saveState, 'saved');
  assert.equal(reasons.includes('mutate'), false);
  assert.equal(s.canRedo(), false);
  // the restored document is the live one from now on
  assert.equal(s.findClip(clip.id).track, s.state.project.tracks[1]);
  assert.equal(countSteps(s), steps);
  const settled = JSON.stringify(s.state.project);
  // a value that cannot be written as JSON is also undone
  assert.throws(
    () =>
      s.mutate('bigint', (p) => {
        p.width = 10n;
      }),
    TypeError,
  );
  assert.equal(JSON.stringify(s.state.project), settled);
  // a failing subscriber does not hide the operation's error
  s.subscribe(() => {
    throw new Error('view broke');
  });
  assert.throws(
    () =>
      s.mutate('x', () => {
        throw new Error('op broke');
      }),
    /op broke/,
  );
});

test('select: plain and additive', () => {
  const s = createStore();
  const reasons = recorder(s);
  s.select('A', 'tv');
  s.select('B', 'tv', true);
  assert.deepEqual(s.state.selection, { clipId: 'B', trackId: 'tv', extra: ['A'] });
  s.select('C', 'tc');
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 'tc', extra: [] });
  // the edge cases of the additive toggle, starting from primary A with extras [B]
  s.select('B', 't');
  s.select('A', 't', true);
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: ['B'] });
  s.select('C', 't', true);
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 't', extra: ['B', 'A'] });
  s.select('C', 't', true);
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: ['B'] });
  s.select('B', 't', true);
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: [] });
  s.select('A', 't', true);
  assert.deepEqual(s.state.selection, { clipId: null, trackId: 't', extra: [] });
  s.select(null, 'lane');
  assert.deepEqual(s.state.selection, { clipId: null, trackId: 'lane', extra: [] });
  s.select();
  assert.deepEqual(s.state.selection, { clipId: null, trackId: null, extra: [] });
  assert.ok(reasons.every((r) => r === 'selection'));
});

test('selection queries and the selection repair after undo', () => {
  const s = createStore();
  const a = addClip(s, 0, 2);
  const b = addClip(s, 5, 2);
  s.select(a.id, 'wrong-track');
  s.select(b.id, 'wrong-track', true);
  s.state.selection.extra.push(a.id, 'gone');
  assert.deepEqual(s.selectedIds(), [b.id, a.id, 'gone']);
  assert.deepEqual(
    s.selectedClips().map((x) => x.clip.id),
    [b.id, a.id],
  );
  assert.equal(s.selected().clip, b);
  s.undo(); // b no longer exists
  assert.equal(s.state.selection.clipId, null);
  assert.equal(s.state.selection.trackId, null);
  assert.equal(s.selected(), null);
  assert.deepEqual(s.selectedIds(), [a.id, 'gone']);
  assert.deepEqual(
    s.selectedClips().map((x) => x.clip.id),
    [a.id],
  );
  s.select(a.id, 'wrong-track');
  s.mutate('touch', (p) => {
    p.name = 'x';
  });
  s.undo();
  assert.equal(s.state.selection.trackId, s.state.project.tracks[1].id);
  assert.equal(s.findClip('nope'), null);
});

test('seek and setProject', () => {
  const s = createStore();
  const reasons = recorder(s);
  const cases = [
    [-3, 0],
    [0.5, 0.5],
    [5, 1],
    [NaN, 0],
  ];
  for (const [t, want] of cases) {
    s.seek(t);
    assert.equal(s.state.playhead, want, String(t));
  }
  addClip(s, 8, 2);
  s.seek(99);
  assert.equal(s.state.playhead, 10);

  s.state.playhead = 50;
  s.setProject({ name: 'Opened', tracks: [{ kind: 'video', clips: [{ start: 0, out: 10 }] }] });
  assert.equal(s.state.playhead, 50);
  assert.equal(s.state.saveState, 'dirty');
  assert.equal(s.undo(), false);
  s.state.playhead = 200000;
  s.setProject(null);
  assert.equal(s.state.playhead, 100000);
  assert.equal(s.state.project.name, 'Untitled Project');
  s.markSaved();
  assert.equal(s.state.saveState, 'saved');
  assert.deepEqual(reasons.slice(0, 4), ['playhead', 'playhead', 'playhead', 'playhead']);
  assert.deepEqual(reasons.slice(-3), ['project', 'project', 'saved']);
});

test('subscribers are called in order, synchronously, with the state', () => {
  const s = createStore();
  const log = [];
  s.subscribe((state, reason) => {
    log.push(`1:${reason}`);
    if (reason === 'mutate') s.select(null, 'x');
  });
  s.subscribe((state, reason) => {
    assert.equal(state, s.state);
    log.push(`2:${reason}`);
  });
  s.mutate('rename', (p) => {
    p.name = 'z';
  });
  log.push('returned');
  s.notify('zoom');
  assert.deepEqual(log, ['1:mutate', '1:selection', '2:selection', '2:mutate', 'returned', '1:zoom', '2:zoom']);
});

test('the media map is a map, safe for any key', () => {
  const s = createStore();
  const media = s.state.media;
  const keys = ['0123456789abcdef', '__proto__', 'get', 'has', 'set', 'size', 'constructor', 'toString', 'clear'];
  for (const key of keys) {
    assert.equal(media.has(key), false, key);
    assert.equal(media.get(key), undefined, key);
  }
  for (const key of keys) media.set(key, { key });
  for (const key of keys) assert.equal(media.get(key).key, key);
  assert.equal(media.size, keys.length);
  assert.deepEqual([...media.keys()], keys);
  assert.equal({}.key, undefined);
  assert.equal(media.delete('get'), true);
  assert.equal(media.has('get'), false);
  media.clear();
  assert.equal(media.size, 0);
  // a store made afterwards starts with an empty map of its own
  assert.equal(createStore().state.media.size, 0);
});

test('a step leaves every track in start order, also after a trim made without its track', () => {
  const s = createStore();
  const [a, b] = [addClip(s, 3, 2), addClip(s, 6, 2)];
  s.mutate('fill', (p) => {
    p.tracks[1].clips[1].in = 5;
  });
  s.mutate('trim clip', (p) => M.trimClip(s.findClip(b.id).clip, 'start', 0));
  assert.deepEqual(
    s.state.project.tracks[1].clips.map((c) => c.id),
    [b.id, a.id],
  );
});
