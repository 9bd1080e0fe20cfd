import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { createStore, HISTORY_LIMIT, STORE_REASONS } from '../../ui/js/store.js';
import { ZOOM_MIN, ZOOM_MAX } from '../../ui/js/store.js';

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
  s.select('B', 'tv', { additive: true });
  assert.deepEqual(s.state.selection, { clipId: 'B', trackId: 'tv', extra: ['A'] });
  s.select('C', 'tc');
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 'tc', extra: [] });
  // the edge cases of the additive toggle, starting from primary A with extras [B]
  s.select('B', 't');
  s.select('A', 't', { additive: true });
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: ['B'] });
  s.select('C', 't', { additive: true });
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 't', extra: ['B', 'A'] });
  s.select('C', 't', { additive: true });
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: ['B'] });
  s.select('B', 't', { additive: true });
  assert.deepEqual(s.state.selection, { clipId: 'A', trackId: 't', extra: [] });
  s.select('A', 't', { additive: true });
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
  s.select('gone', 'wrong-track', { additive: true });
  s.select(b.id, 'wrong-track', { additive: true });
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

  addClip(s, 48, 2);
  s.seek(50);
  s.setProject({ name: 'Opened', tracks: [{ kind: 'video', clips: [{ start: 0, out: 10 }] }] });
  assert.equal(s.state.playhead, 50);
  assert.equal(s.state.saveState, 'dirty');
  assert.equal(s.undo(), false);
  addClip(s, 100000, 100000);
  s.seek(200000);
  s.setProject(null);
  assert.equal(s.state.playhead, 100000);
  assert.equal(s.state.project.name, 'Untitled Project');
  s.markSaved();
  assert.equal(s.state.saveState, 'saved');
  assert.deepEqual(reasons.slice(0, 4), ['playhead', 'playhead', 'playhead', 'playhead']);
  assert.deepEqual(
    reasons.filter((r) => r === 'project' || r === 'saved'),
    ['project', 'project', 'saved'],
  );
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
  s.setZoom(100);
  assert.deepEqual(log, ['1:mutate', '1:selection', '2:selection', '2:mutate', 'returned', '1:zoom', '2:zoom']);
});

test('media descriptors: kept by any key through setters with a notice, read-only from outside', () => {
  const s = createStore();
  const heard = [];
  s.subscribe((_state, reason) => heard.push(reason));
  const media = s.state.media;
  const keys = ['0123456789abcdef', '__proto__', 'get', 'has', 'set', 'size', 'constructor', 'toString', 'clear'];
  for (const key of keys) {
    assert.equal(media.has(key), false, key);
    assert.equal(media.get(key), undefined, key);
  }
  for (const key of keys) s.setMedia(key, { key });
  for (const key of keys) assert.equal(media.get(key).key, key);
  assert.equal(media.size, keys.length);
  assert.deepEqual([...media.keys()], keys);
  assert.equal({}.key, undefined);
  assert.deepEqual(
    heard,
    keys.map(() => 'media'),
  );
  // the same descriptor again changes nothing and says nothing
  s.setMedia('get', media.get('get'));
  assert.equal(heard.length, keys.length);
  for (const write of [() => media.set('x', {}), () => media.delete('get'), () => media.clear()]) {
    assert.throws(write, /store\.state\.media is read-only/);
  }
  assert.equal(media.size, keys.length);
  s.clearMedia();
  assert.equal(media.size, 0);
  s.clearMedia();
  assert.deepEqual(heard.slice(keys.length), ['media']);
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

test('store.state is read-only from outside: every write throws and changes nothing', () => {
  const s = createStore();
  const reasons = recorder(s);
  const st = s.state;
  const writes = [
    ['a field', () => (st.zoom = 10)],
    ['the project', () => (st.project = M.createProject())],
    ['a new field', () => (st.pendingSelect = 'x')],
    ['a definition', () => Object.defineProperty(st, 'playing', { value: true })],
    ['a deletion', () => delete st.snap],
    ['a freeze', () => Object.freeze(st)],
    ['the selection', () => (st.selection.clipId = 'x')],
    ['the selection extras', () => st.selection.extra.push('x')],
    ['the ffmpeg answer', () => (st.ffmpeg.found = true)],
  ];
  for (const [what, write] of writes) assert.throws(write, TypeError, what);
  assert.throws(() => (st.zoom = 10), /store\.state\.zoom is read-only/);
  assert.equal(st.zoom, 72);
  assert.equal(st.playing, false);
  assert.equal(st.snap, true);
  assert.equal(Object.hasOwn(st, 'pendingSelect'), false);
  assert.deepEqual(st.selection, { clipId: null, trackId: null, extra: [] });
  assert.equal(st.ffmpeg.found, false);
  assert.deepEqual(reasons, []);
  // The operations of mutate and live still edit the real project.
  s.mutate('rename', (p) => {
    p.name = 'Edited';
  });
  s.live((p) => {
    p.background.color = '#102030';
  });
  assert.equal(st.project.name, 'Edited');
  assert.equal(st.project.background.color, '#102030');
  // Subscribers and operations see the same read-only view.
  let seen = null;
  s.subscribe((state) => {
    seen = state;
  });
  s.mutate('x', (_p, state) => assert.throws(() => (state.loop = true), TypeError));
  assert.equal(seen, s.state);
  assert.equal(st.loop, false);
});

test('each view setter notifies once with its reason, and not for the value it already has', () => {
  const cases = [
    // setter, value given, field, value kept, reason
    ['setPlaying', true, 'playing', true, 'transport'],
    ['setZoom', 100, 'zoom', 100, 'zoom'],
    ['setSnap', false, 'snap', false, 'view'],
    ['setTool', 'razor', 'tool', 'razor', 'view'],
    ['setLoop', true, 'loop', true, 'view'],
    ['setGuides', false, 'showGuides', false, 'view'],
    ['setCompare', true, 'compare', true, 'view'],
    ['setAutoKey', true, 'autoKey', true, 'view'],
    ['setExportBusy', true, 'exportBusy', true, 'export'],
    ['setClipboard', { id: 'c1', start: 2 }, 'clipboard', { id: 'c1', start: 2 }, 'clipboard'],
    ['setFfmpeg', { found: true, path: '/usr/bin/ffmpeg', version: '6' }, 'ffmpeg', null, 'ffmpeg'],
  ];
  for (const [setter, value, field, kept, reason] of cases) {
    assert.ok(STORE_REASONS.includes(reason), reason);
    const s = createStore();
    const reasons = recorder(s);
    const before = s.state[field];
    s[setter](value);
    assert.deepEqual(s.state[field], kept ?? value, setter);
    assert.deepEqual(reasons, [reason], setter);
    // The same value again, or an equal copy, sends nothing.
    s[setter](typeof value === 'object' ? { ...value } : value);
    assert.deepEqual(reasons, [reason], `${setter} unchanged`);
    // And back: one more notice.
    s[setter](before);
    assert.deepEqual(s.state[field], before, `${setter} back`);
    assert.deepEqual(reasons, [reason, reason], `${setter} back`);
  }
});

test('setter values: zoom within the timeline limits, tools by name, frozen copies', () => {
  const s = createStore();
  for (const [given, want] of [
    [1, ZOOM_MIN],
    [1e6, ZOOM_MAX],
    [NaN, 72],
    [90, 90],
  ]) {
    s.setZoom(given);
    assert.equal(s.state.zoom, want, String(given));
  }
  s.setPlaying('yes');
  assert.equal(s.state.playing, true);
  assert.throws(() => s.setTool('pen'), /unknown tool "pen"/);
  assert.equal(s.state.tool, 'select');
  const clip = { id: 'c', adjust: { exposure: 1.2 } };
  s.setClipboard(clip);
  clip.adjust.exposure = 2;
  assert.equal(s.state.clipboard.adjust.exposure, 1.2, 'a copy, not the clip');
  assert.throws(() => (s.state.clipboard.adjust.exposure = 3), TypeError);
  s.setClipboard(null);
  assert.equal(s.state.clipboard, null);
});

test('subscribe answers an unsubscribe; a listener that leaves during a notice does not cost the others it', () => {
  const s = createStore();
  const heard = [];
  const stop = s.subscribe((state, reason) => heard.push(`a:${reason}`));
  let stopB = null;
  stopB = s.subscribe((state, reason) => {
    heard.push(`b:${reason}`);
    stopB();
  });
  s.subscribe((state, reason) => heard.push(`c:${reason}`));
  s.seek(0);
  stop();
  stop(); // a second call is harmless
  s.setLoop(true);
  assert.deepEqual(heard, ['a:playhead', 'b:playhead', 'c:playhead', 'c:view']);
});

test('select has one signature: options as an object', () => {
  const s = createStore();
  const reasons = recorder(s);
  s.select('A', 't');
  s.select('B', 't', { additive: true });
  s.select('C', 't', {});
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 't', extra: [] });
  for (const wrong of [true, false, 1, 'additive', null]) {
    assert.throws(() => s.select('D', 't', wrong), /select takes its options as an object/, String(wrong));
  }
  assert.deepEqual(s.state.selection, { clipId: 'C', trackId: 't', extra: [] });
  assert.deepEqual(reasons, ['selection', 'selection', 'selection']);
});
