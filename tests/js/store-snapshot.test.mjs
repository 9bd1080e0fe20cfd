import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { createStore, snapshotPieces } from '../../ui/js/store.js';

function bigProject(clipsPerTrack) {
  const p = M.createProject('Big');
  for (const [i, track] of p.tracks.entries()) {
    for (let c = 0; c < clipsPerTrack[i]; c += 1) {
      const clip = M.createClip(track.kind === 'audio' ? 'audio' : 'video', { name: `c${c}`, start: c * 2, out: 1.5 });
      if (c % 3 === 0) M.upsertKeyframe(clip, 'opacity', 0.5, 0.25);
      track.clips.push(clip);
    }
  }
  return p;
}

test('snapshot pieces join to exactly the JSON text of the project', () => {
  const odd = bigProject([0, 65, 3]);
  odd.extra = undefined;
  odd.fn = () => 1;
  odd['we"ird\u2028key'] = ['a', undefined, () => 1, 'b'];
  odd.tracks[1].mine = undefined;
  odd.tracks[1].clips[5].note = undefined;
  odd.tracks[1].clips.length = 70; // holes at the end
  odd.when = new Date(0);
  const withToJSON = bigProject([0, 100, 0]);
  withToJSON.tracks[1].toJSON = () => ({ replaced: true });
  const parsedHostile = JSON.parse('{"__proto__":{"a":1},"tracks":[{"__proto__":{"b":2},"clips":[{"__proto__":{}}]}]}');
  const cases = [
    M.createProject(),
    bigProject([1, 64, 0]),
    bigProject([64, 65, 128]),
    bigProject([129, 0, 300]),
    odd,
    withToJSON,
    parsedHostile,
    { tracks: 'none' },
    { tracks: [null, 3, [1, 2], { clips: 'x' }, { clips: Array.from({ length: 70 }, (_, i) => i) }] },
    { name: 'no tracks' },
    [],
    null,
  ];
  for (const [i, project] of cases.entries()) {
    assert.equal(snapshotPieces(project).join(''), JSON.stringify(project), `case ${i}`);
  }
  // pieces stay small for a long track
  const long = bigProject([0, 1000, 0]);
  const biggest = Math.max(...snapshotPieces(long).map((s) => s.length));
  assert.ok(biggest < JSON.stringify(long).length / 10, `largest piece ${biggest}`);
});

test('every undo and redo brings back the exact text of its step, on long tracks too', () => {
  const store = createStore(bigProject([10, 150, 70]));
  const strip = (text) => text.replace(/"updatedAt":\d+/, '');
  const texts = [strip(JSON.stringify(store.state.project))];
  const edits = [
    (p) => {
      p.tracks[1].clips[3].volume = 0.5;
    },
    (p) => {
      p.tracks[1].clips[140].transform.x = 0.25;
    },
    (p) => {
      p.name = 'Renamed';
    },
    (p) => {
      M.splitClip(p, p.tracks[1].clips[70].id, p.tracks[1].clips[70].start + 0.7);
    },
    (p) => {
      M.deleteClip(p, p.tracks[2].clips[0].id);
    },
    (p) => {
      p.tracks.push(M.createTrack('text', 'Titles'));
      M.sortTracks(p);
    },
    (p) => {
      M.rippleClose(p, p.tracks[2].id, p.tracks[2].clips[10].start);
    },
    (p) => {
      p.tracks[2].clips[0].volume = 0.5;
    },
  ];
  for (const [i, edit] of edits.entries()) {
    // every other step is a gesture, so steps of both kinds follow each other
    if (i % 2) {
      const start = store.gestureStart();
      store.live(edit);
      assert.equal(store.gestureEnd('gesture', start), true);
    } else {
      store.mutate('edit', edit);
    }
    texts.push(strip(JSON.stringify(store.state.project)));
  }
  for (let i = texts.length - 2; i >= 0; i -= 1) {
    assert.equal(store.undo(), true);
    assert.equal(strip(JSON.stringify(store.state.project)), texts[i], `undo to ${i}`);
  }
  for (let i = 1; i < texts.length; i += 1) {
    assert.equal(store.redo(), true);
    assert.equal(strip(JSON.stringify(store.state.project)), texts[i], `redo to ${i}`);
  }
});

test('a change that keeps the text the same is not a step, however it is made', () => {
  const store = createStore(bigProject([0, 200, 0]));
  store.mutate('swap and back', (p) => {
    const clips = p.tracks[1].clips;
    const [a] = clips.splice(100, 1);
    clips.splice(100, 0, a);
    p.tracks[1].clips = clips.slice();
  });
  assert.equal(store.canUndo(), false);
  store.mutate('same length change', (p) => {
    p.tracks[1].clips[150].start = 399;
    p.tracks[1].clips[150].start = 300;
  });
  assert.equal(store.canUndo(), false);
  store.mutate('same length change', (p) => {
    p.tracks[1].clips[150].start = 399;
  });
  assert.equal(store.canUndo(), true);
});
