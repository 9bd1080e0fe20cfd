// Times the store's `mutate` and the project repair on a generated 1,000-clip
// project, as ratios to two bare JSON.stringify calls of the same project
// measured in the same run.
//
//   node bench/model-bench.mjs [--rounds N]

import { performance } from 'node:perf_hooks';
import * as M from '../ui/js/model.js';
import { createStore } from '../ui/js/store.js';
import { median } from '../tests/e2e/harness.mjs';

const CLIPS = 1000;
const TRACKS = 10;
const GOALS = { mutate: 1.5, normalizeProject: 3 };

const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 15;

function buildProject() {
  const project = M.createProject('Bench');
  const kinds = ['text', 'overlay', 'overlay', 'video', 'video', 'video', 'video', 'audio', 'audio', 'audio'];
  project.tracks = kinds.slice(0, TRACKS).map((kind, i) => M.createTrack(kind, `${kind} ${i + 1}`));
  const perTrack = CLIPS / TRACKS;
  let n = 0;
  for (const track of project.tracks) {
    for (let i = 0; i < perTrack; i += 1) {
      const kind = track.kind === 'text' ? 'text' : track.kind === 'audio' ? 'audio' : 'video';
      const clip = M.createClip(kind, {
        name: `clip ${n}`,
        start: i * 3,
        in: 0,
        out: 2.5,
        mediaKey: kind === 'text' ? null : `${(n % 40).toString(16).padStart(16, '0')}`,
        ext: kind === 'text' ? null : 'mp4',
      });
      if (n % 3 === 0) {
        M.upsertKeyframe(clip, 'opacity', 0, 0);
        M.upsertKeyframe(clip, 'opacity', 0.5, 1);
        M.upsertKeyframe(clip, 'scale', 0, 1);
        M.upsertKeyframe(clip, 'scale', 2, 1.2);
      }
      track.clips.push(clip);
      n += 1;
    }
  }
  for (let i = 0; i < 40; i += 1) {
    project.media.push(
      M.serializeMedia({
        key: i.toString(16).padStart(16, '0'),
        name: `file${i}.mp4`,
        kind: 'video',
        path: `/data/media/${i}.mp4`,
        duration: 30,
        width: 1920,
        height: 1080,
        bytes: 1e7,
      }),
    );
  }
  for (let i = 0; i < 30; i += 1)
    project.markers.push({ id: M.uid('mark'), time: i * 10, label: 'Marker', color: '#2ad6c4' });
  return project;
}

// Median time per call in milliseconds over `rounds` batches of `batch` calls.
function measure(fn, batch, rounds) {
  for (let i = 0; i < batch * 2; i += 1) fn(i);
  const samples = [];
  for (let r = 0; r < rounds; r += 1) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i += 1) fn(i);
    samples.push((performance.now() - t0) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
}

const project = buildProject();
const text = JSON.stringify(project);
const parsed = JSON.parse(text);
const store = createStore(JSON.parse(text));
const target = store.state.project.tracks[4].clips[10].id;
let sink = 0;

const BATCH = 40;
const results = { stringify2: [], mutate: [], mutateAll: [], mutateNoChange: [], normalizeProject: [] };
// Interleave the measurements so drift in the machine's speed touches all alike.
for (let round = 0; round < ROUNDS; round += 1) {
  results.stringify2.push(
    measure(
      () => {
        sink += JSON.stringify(project).length + JSON.stringify(project).length;
      },
      BATCH,
      3,
    ),
  );
  results.mutate.push(
    measure(
      (i) => {
        store.mutate('bench', (p) => {
          const found = p.tracks[4].clips.find((c) => c.id === target);
          found.volume = i % 2 ? 0.5 : 1;
        });
      },
      BATCH,
      3,
    ),
  );
  results.mutateAll.push(
    measure(
      (i) => {
        store.mutate('bench', (p) => {
          for (const track of p.tracks) for (const clip of track.clips) clip.start += i % 2 ? 0.5 : -0.5;
        });
      },
      BATCH,
      3,
    ),
  );
  results.mutateNoChange.push(
    measure(
      () => {
        store.mutate('bench', () => {});
      },
      BATCH,
      3,
    ),
  );
  results.normalizeProject.push(
    measure(
      () => {
        sink += M.normalizeProject(parsed).tracks.length;
      },
      BATCH,
      3,
    ),
  );
}

const base = median(results.stringify2);
const rows = [
  ['2 × JSON.stringify', base, 1, null],
  ['mutate (records a step)', median(results.mutate), median(results.mutate) / base, GOALS.mutate],
  ['mutate (moves every clip)', median(results.mutateAll), median(results.mutateAll) / base, GOALS.mutate],
  ['mutate (no change)', median(results.mutateNoChange), median(results.mutateNoChange) / base, GOALS.mutate],
  [
    'normalizeProject',
    median(results.normalizeProject),
    median(results.normalizeProject) / base,
    GOALS.normalizeProject,
  ],
];

console.log(
  `project: ${CLIPS} clips on ${TRACKS} tracks, keyframes on every third clip, ${(text.length / 1024).toFixed(0)} KiB of JSON`,
);
console.log(`node ${process.version}, ${ROUNDS} rounds`);
let allMet = true;
for (const [name, ms, ratio, goal] of rows) {
  const met = goal === null ? '' : ratio <= goal ? `goal ≤ ${goal} × met` : `goal ≤ ${goal} × MISSED`;
  if (goal !== null && ratio > goal) allMet = false;
  console.log(`${name.padEnd(26)} ${ms.toFixed(3).padStart(8)} ms  ${ratio.toFixed(2).padStart(5)} ×  ${met}`);
}
if (sink === -1) console.log(sink);
process.exitCode = allMet ? 0 : 1;
