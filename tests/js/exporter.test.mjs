// The renderer's pure parts: upload slicing and status, recorder type and
// MP4 name choice, and the duration written into a recorder's WebM header
// (checked with ffprobe on files ffmpeg writes as a live stream).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  CHUNK,
  RECORDER_TYPES,
  writingStatus,
  pickRecorderType,
  mp4Target,
  frameTime,
  frameSlot,
  createFrameTimes,
  soundStartFrom,
  shortfallText,
  realTimeText,
  makesFrames,
  closingFrameTime,
  catchUpTarget,
  framesRecord,
  createLagMeter,
  createUploadQueue,
} from '../../ui/js/exporter.js';
import { DROP, withDuration, createBlockScanner } from '../../ui/js/webm.js';
import { uploadSlices } from '../../ui/js/upload.js';

describe('upload slices', () => {
  test('ranges of at most 2 MiB and their status texts', () => {
    const size = 5 * 1024 * 1024;
    const slices = uploadSlices(size);
    assert.deepEqual(slices, [
      [0, CHUNK],
      [CHUNK, 2 * CHUNK],
      [2 * CHUNK, size],
    ]);
    let sent = 0;
    assert.deepEqual(
      slices.map(([a, b]) => writingStatus((sent += b - a), size)),
      ['Writing 40%', 'Writing 80%', 'Writing 100%'],
    );
    assert.deepEqual(uploadSlices(0), []);
    assert.deepEqual(uploadSlices(CHUNK), [[0, CHUNK]]);
    assert.deepEqual(uploadSlices(CHUNK + 1), [
      [0, CHUNK],
      [CHUNK, CHUNK + 1],
    ]);
    assert.equal(writingStatus(0, 0), 'Writing 100%');
  });
});

test('recorder types are tried in order', () => {
  assert.equal(
    pickRecorderType(() => true),
    RECORDER_TYPES[0],
  );
  assert.equal(
    pickRecorderType((t) => !t.includes('vp9')),
    'video/webm;codecs=vp8,opus',
  );
  assert.equal(
    pickRecorderType((t) => t === 'video/webm'),
    'video/webm',
  );
  assert.equal(
    pickRecorderType(() => false),
    null,
  );
});

test('MP4 names and frame times', () => {
  for (const [webm, mp4] of [
    ['/v/My Film.webm', '/v/My Film.mp4'],
    ['/v/clip.WEBM', '/v/clip.mp4'],
    ['/v/a.webm.webm', '/v/a.webm.mp4'],
    ['/v/odd', '/v/odd.mp4'],
  ]) {
    assert.equal(mp4Target(webm), mp4, webm);
  }
  assert.equal(frameTime(2, 0.5, 3), 2.5);
  assert.equal(frameTime(2, 9, 3), 5);
  assert.equal(frameTime(0, -1, 3), 0);
  // One slot per frame interval, boundaries in their own slot.
  for (const [elapsed, fps, slot] of [
    [0, 30, 0],
    [-0.1, 30, 0],
    [1 / 30, 30, 1],
    [0.0333, 30, 0],
    [2 / 30, 30, 2],
    [0.999, 30, 29],
    [1, 30, 30],
    [0.5, 25, 12],
  ]) {
    assert.equal(frameSlot(elapsed, fps), slot, `${elapsed} s at ${fps}`);
  }
});

test('a short file is said so with its figures; one with nearly all its frames is not', () => {
  const cases = [
    [344, 510, 'Recorded 344 of 510 frames: this computer could not draw the sequence in real time'],
    [484, 510, 'Recorded 484 of 510 frames: this computer could not draw the sequence in real time'],
    [485, 510, null], // 95 % of 510 is 484.5
    [510, 510, null],
    [0, 0, null],
  ];
  for (const [recorded, expected, text] of cases)
    assert.equal(shortfallText(recorded, expected), text, `${recorded} of ${expected}`);
});

test('a file whose picture is late on its sound is said so with the figure, with or without a shortfall', () => {
  const reason = 'this computer could not draw the sequence in real time';
  const cases = [
    // [recorded, expected, lagMs, fps, text]
    [500, 500, 0, 25, null],
    [500, 500, 40, 25, null], // one frame at 25 fps is within step
    [500, 500, 40.4, 25, null], // rounds to 40
    [500, 500, 41, 25, `Picture up to 41 ms behind its sound: ${reason}`],
    [500, 500, 84.6, 25, `Picture up to 85 ms behind its sound: ${reason}`],
    [500, 500, 20, 60, `Picture up to 20 ms behind its sound: ${reason}`], // over 16.7 ms at 60 fps
    [344, 510, 10, 30, `Recorded 344 of 510 frames: ${reason}`],
    [344, 510, 212, 30, `Recorded 344 of 510 frames, picture up to 212 ms behind its sound: ${reason}`],
    [485, 510, 0, 30, null],
    [0, 0, 0, 30, null],
    [500, 500, undefined, 25, null],
  ];
  for (const [recorded, expected, lagMs, fps, text] of cases) {
    assert.equal(realTimeText({ recorded, expected, lagMs }, fps), text, `${recorded} of ${expected}, ${lagMs} ms`);
    if (lagMs === 0) assert.equal(realTimeText({ recorded, expected, lagMs }, fps), shortfallText(recorded, expected));
  }
});

test('a file whose sound stands off its place is not called ready: the figure is said, with the others', () => {
  const reason = 'this computer could not draw the sequence in real time';
  const cases = [
    // [recorded, expected, lagMs, soundMs, fps, text]
    [500, 500, 0, 66, 30, null], // within two frames
    [500, 500, 0, -66, 30, null],
    [500, 500, 0, 67.4, 30, `Sound up to 67 ms off its place: ${reason}`],
    [500, 500, 0, -233, 30, `Sound up to 233 ms off its place: ${reason}`], // early
    [500, 500, 90, 120, 30, `Picture up to 90 ms behind its sound, sound up to 120 ms off its place: ${reason}`],
    [344, 510, 0, 400, 30, `Recorded 344 of 510 frames, sound up to 400 ms off its place: ${reason}`],
    [
      344,
      510,
      212,
      400,
      30,
      `Recorded 344 of 510 frames, picture up to 212 ms behind its sound, sound up to 400 ms off its place: ${reason}`,
    ],
    [500, 500, 0, undefined, 30, null],
  ];
  for (const [recorded, expected, lagMs, soundMs, fps, text] of cases)
    assert.equal(realTimeText({ recorded, expected, lagMs, soundMs }, fps), text, `${lagMs} ms, ${soundMs} ms`);
});

test("the picture's lag: the videos' lags at every frame, less a frame's duration once known, kept pictures aging", () => {
  const a = { id: 'a' };
  const b = { id: 'b' };
  // [what happens, frames (time, lags, painted), seconds]
  const cases = [
    ['nothing drawn', [], 0],
    ['a frame shown for its duration is no lag', [[0.1, [{ video: a, behind: 0.03, step: 0.04 }]]], 0],
    ['past its duration', [[0.1, [{ video: a, behind: 0.1, step: 0.04 }]]], 0.06],
    // The first frames after play starts: the duration is learnt later and
    // taken off them then; never learnt, the whole distance counts.
    [
      'duration learnt after',
      [
        [0.0, [{ video: a, behind: 0.09, step: null }]],
        [0.04, [{ video: a, behind: 0.01, step: 0.033 }]],
      ],
      0.057,
    ],
    ['duration never learnt', [[0.0, [{ video: a, behind: 0.05, step: null }]]], 0.05],
    ['no frame yet: its clock ran', [[0.2, [{ video: b, behind: 0.12, step: 0 }]]], 0.12],
    ['clock behind the frame', [[0.2, [{ video: b, behind: -0.3, step: 0 }]]], 0],
    [
      'the largest of two videos',
      [
        [
          0.1,
          [
            { video: a, behind: 0.05, step: 0.04 },
            { video: b, behind: 0.2, step: 0.04 },
          ],
        ],
      ],
      0.16,
    ],
    // A draw that kept the picture of 0.1: 0.2 s older at 0.3.
    [
      'kept picture',
      [
        [0.1, [{ video: a, behind: 0.04, step: 0.04 }], true],
        [0.2, [{ video: a, behind: 0.5, step: 0.04 }], false],
        [0.3, [], false],
      ],
      0.2,
    ],
    [
      'kept picture without videos',
      [
        [1, [], true],
        [1.25, [], false],
      ],
      0.25,
    ],
    ['kept before anything was painted: as drawn', [[0.5, [{ video: a, behind: 0.1, step: 0.05 }], false]], 0.05],
  ];
  for (const [name, frames, seconds] of cases) {
    const meter = createLagMeter();
    for (const [time, lags, painted = true] of frames) meter.frame(time, lags, painted);
    assert.ok(Math.abs(meter.seconds - seconds) < 1e-9, `${name}: ${meter.seconds}`);
  }
});

test('frames are made from the canvas only on a software GL, in memory', () => {
  const cases = [
    // renderer, canvas in memory, makes frames
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true, true],
    ['Mesa Intel(R) UHD Graphics 620', false, false], // a GPU canvas
    [null, true, false], // no GL: the recorder writes such frames black
  ];
  for (const [renderer, inMemory, want] of cases) assert.equal(makesFrames(renderer, inMemory), want, `${renderer}`);
});

test('the end of a recording: a closing frame after a stall, and how far the blocks must reach', () => {
  // A 4-s range at 25 fps whose last frame drawn was at 3.96 s (the last
  // slot) needs no closing frame; one that stalled at 3.5 s draws 3.98 s.
  assert.equal(closingFrameTime(3.96, 4, 25), null);
  assert.equal(closingFrameTime(3.5, 4, 25), 4 - 0.5 / 25);
  assert.equal(closingFrameTime(0, 0.2, 30), 0.2 - 0.5 / 30);
  // The recorder waits for the last frame drawn, at most a frame before the end.
  assert.equal(catchUpTarget(3.96, 4, 25), 3.96 - 0.002);
  assert.equal(catchUpTarget(3.98, 4, 25), 4 - 1 / 25);
  const log = { recorded: 97, leadIn: 3, frames: 99 };
  assert.deepEqual(framesRecord(log, 4, 25, 0.0424, 0.0716), {
    recorded: 97,
    leadIn: 3,
    drawn: 99,
    expected: 100,
    lagMs: 42,
    soundMs: 72,
  });
});

describe('the times written into a recording', () => {
  // A recording started at page time 10 s whose range clock starts at 10.5 s
  // after two lead-in blocks; frames drawn at range times 0.1 × n. The
  // recorder stamps each video block with its capture (`captured`, page
  // time, counted from the first block's).
  const record = (drawn, captured, lead = 2) => {
    const times = createFrameTimes(10);
    const out = [];
    out.push(times.retime(0, 0, 'video'), times.retime(0.03, 1, 'video'), times.retime(0.02, 0, 'audio'));
    times.start(10.5, lead);
    for (let n = 0; n < drawn; n += 1) times.drawn(n / 10);
    times.end();
    const first = captured[0];
    captured.forEach((c, j) => out.push(times.retime(0.4 + (c - first), lead + j, 'video')));
    return out;
  };
  // The lead-in's two frames (the range's first frame, held) open the file
  // a millisecond apart; its sound leaves. The range's first frame follows.
  const lead = [0, 0.001, DROP];
  const cases = [
    [
      'every frame captured soon after it was asked for',
      6,
      [0, 1, 2, 3, 4, 5].map((n) => n / 30 + 0.003),
      [0.002, 0.1, 0.2, 0.3, 0.4, 0.5],
    ],
    // The third frame's capture waited for a stalled page: it keeps its time.
    ['a capture held back by a stall', 5, [0.003, 0.036, 0.88, 0.903, 0.936], [0.002, 0.1, 0.2, 0.3, 0.4]],
    // The first capture a second late (a GL canvas's first read-back).
    ['the first capture a second late', 4, [1.0, 1.053, 1.086, 1.12], [0.002, 0.1, 0.2, 0.3]],
    ['held frames past the range leave', 2, [0.003, 0.036, 0.2, 0.25], [0.002, 0.1, DROP, DROP]],
  ];
  for (const [what, drawn, captured, want] of cases) {
    test(what, () => assert.deepEqual(record(drawn, captured), [...lead, ...want]));
  }

  test('a held frame after the range tells that every frame drawn has come', () => {
    const times = createFrameTimes(10);
    times.start(10.5, 0);
    for (const t of [0, 0.1, 0.2]) times.drawn(t);
    times.end(0.3);
    // The blocks of the frames drawn (an encoder that dropped one of them
    // delivers a held frame in its place), then a held frame's.
    const got = [0.4, 0.5, 0.6].map((s, i) => times.retime(s, i, 'video'));
    assert.deepEqual(got, [0, 0.1, 0.2]);
    assert.equal(times.pastDrawn, 0);
    assert.equal(times.retime(0.7, 3, 'video'), DROP);
    assert.equal(times.pastDrawn, 1);
  });

  test('no frame leaves the file while the range records', () => {
    const times = createFrameTimes(10);
    const out = [times.retime(0, 0, 'video'), times.retime(0.033, 1, 'video')];
    times.start(10.5, 2);
    times.drawn(0);
    out.push(times.retime(0.4, 2, 'video'));
    // A block beyond the frames drawn so far (the count went wrong) stays:
    // later frames are coded against it.
    out.push(times.retime(0.45, 3, 'video'));
    times.drawn(0.05);
    assert.deepEqual(out, [0, 0.001, 0.002, 0.003]);
    assert.equal(times.recorded, 2, 'both range frames in the file are counted');
  });

  // The count the dialog says is the range's frames in the file. A lead-in
  // block that came late, unknown, shifts every range frame one on; where
  // a frame's block then came as it was drawn, it stood past the frames
  // drawn, stayed, and was not counted: "Recorded 365 of 420 frames" of a
  // file with 366.
  test('every range frame the file keeps is counted, the shifted ones too', () => {
    const times = createFrameTimes(10);
    const kept = [];
    const retime = (s, i) => {
      const t = times.retime(s, i, 'video');
      if (t !== DROP) kept.push(t);
    };
    retime(0, 0);
    times.start(10.5, 1);
    // The lead-in's late block, then each frame's block right as it is drawn.
    retime(0.03, 1);
    for (let k = 0; k < 4; k += 1) {
      times.drawn(k / 30);
      retime(0.5 + k / 30, 2 + k);
    }
    times.end(0.15);
    retime(0.7, 6);
    assert.equal(times.pastDrawn, 1);
    assert.equal(times.recorded + times.leadIn, kept.length);
  });

  // Logged on a busy two-core GL path: the page times (ms) the lead-in's
  // frames were taken at (the encoder lost the first), the range's first
  // frame's, the blocks' times (their frames' page times counted from the
  // first block's) and how many lead-in blocks had come when the range's
  // clock started. A recording whose blocks came late kept three of the
  // lead-in's past that count, and every picture of the file stood three
  // frames behind its time. Blocks of the lead-in open the file a
  // millisecond apart; the range's first block is its first frame.
  const takes = [4332.1, 4444.3, 4551, 4763.2, 5186.7];
  // [what, lead-in takes, the range's first take, block times, blocks
  // counted, times written, lead-in blocks]
  const recorded = [
    [
      'the lead-in counted whole',
      takes,
      5575.1,
      [0, 0.106, 0.318, 0.742, 1.13, 1.173],
      4,
      [0, 0.001, 0.002, 0.003, 0.004, 0.1],
      4,
    ],
    [
      'three lead-in blocks past the count',
      takes,
      5575.1,
      [0, 0.106, 0.318, 0.742, 1.13, 1.173],
      1,
      [0, 0.001, 0.002, 0.003, 0.004, 0.1],
      4,
    ],
    // The canvas capture stamps a frame when the page is next painted:
    // where the times do not match, the count stands.
    [
      'times that match no frame taken',
      takes,
      5575.1,
      [0, 0.131, 0.352, 0.79, 1.2, 1.25],
      2,
      [0, 0.001, 0.002, 0.1, 0.2, 0.3],
      2,
    ],
  ];
  for (const [what, leadTakes, firstRange, blocks, counted, want, lead] of recorded) {
    test(`the lead-in's blocks are told by their times: ${what}`, () => {
      const times = createFrameTimes(4.3);
      for (const ms of leadTakes) times.took(ms);
      const out = blocks.slice(0, counted).map((s, i) => times.retime(s, i, 'video'));
      times.start(firstRange / 1000, counted);
      for (let n = 0; n < 6; n += 1) {
        times.drawn(n / 10);
        times.took(firstRange + n * 33);
      }
      blocks.slice(counted).forEach((s, i) => out.push(times.retime(s, counted + i, 'video')));
      assert.deepEqual(
        out.map((t) => Math.round(t * 1000) / 1000),
        want,
      );
      assert.equal(times.leadIn, lead);
    });
  }

  test("the sound counts from its first sample's capture; the lead-in's sound leaves", () => {
    // The recorder started at page time 10 s, its sound's first sample was
    // taken at 10.12 s (a fresh graph starts late), the range clock at 10.5 s.
    const times = createFrameTimes(10);
    assert.equal(times.retime(0.1, 0, 'audio'), DROP, 'before the clock starts');
    times.start(10.5, 2, 10.12);
    const at = (list, from = 0) =>
      list.map((s, i) => times.retime(s, from + i, 'audio')).map((t) => (t === DROP ? t : Math.round(t * 1000) / 1000));
    assert.deepEqual(at([0.2, 0.39, 0.5, 0.75, 1.4], 1), [DROP, 0.01, 0.12, 0.37, 1.02]);
    // Past the range's end (1 s) the sound leaves too.
    times.end(1);
    assert.deepEqual(at([0.9, 1.37, 1.5], 9), [0.52, 0.99, DROP]);
    // A start that could not be read is the recorder's.
    for (const start of [undefined, null, NaN]) {
      const plain = createFrameTimes(10);
      plain.start(10.5, 0, start);
      assert.equal(plain.retime(0.75, 0, 'audio'), 0.25, String(start));
    }
  });

  test('blocks of sound follow each other by their lengths across the holes and overlaps of their stamps', () => {
    // 20-ms blocks from recorder time 0; the range starts 20 ms after the
    // first sample. The graph fell 80 ms behind after the third block (a
    // hole in the stamps) and later caught up 40 ms (an overlap).
    const times = createFrameTimes(10);
    times.start(10.02, 0, 10);
    const stamps = [0, 0.02, 0.04, 0.14, 0.16, 0.18, 0.16, 0.18, 0.2];
    const at = (stamp, i, length) => {
      const t = times.retime(stamp, i, 'audio', length);
      return t === DROP ? t : Math.round(t * 1000) / 1000;
    };
    assert.deepEqual(
      stamps.map((stamp, i) => at(stamp, i, 0.02)),
      [DROP, 0, 0.02, 0.04, 0.06, 0.08, 0.1, 0.12, 0.14],
    );
    // A block whose length is not known is placed by its stamp, and so is
    // the one after it; the blocks after that follow.
    assert.deepEqual([at(0.5, 9, null), at(0.9, 10, 0.02), at(0.9, 11, 0.02)], [0.48, 0.88, 0.9]);
  });
});

describe("when the recorder's sound starts", () => {
  // Blocks of 10 ms captured at page time `at` (ms), read `late` ms after;
  // the capture clock is page time plus 5000 s. A block counts from when it
  // was delivered, as near as the soonest read tells (1 or 2 ms after its
  // capture here): the recorder takes the blocks delivered after its start.
  const chunks = (list) =>
    list.map(([at, late]) => ({ timestamp: (at + 5e6) * 1000, duration: 10000, readAt: at + late }));
  // prettier-ignore
  const cases = [
    ['read at once', [[90, 1], [100, 1], [110, 1], [120, 1]], 100, 101],
    // A busy page read most blocks late: the block read soonest sets the clock.
    ['read late but one', [[90, 40], [100, 30], [110, 2], [120, 25]], 100, 102],
    ['a block delivered just after the start', [[89.5, 1], [99.5, 1]], 100, 100.5],
    // The graph started after the recorder: its first block is the start.
    ['a graph that starts late', [[240, 1], [250, 1]], 100, 241],
    // A page held up past the start: its reader kept only the blocks from
    // 170 on, read at 260; the sound ran on from 90, so the recorder's first
    // block came at 100.
    ['blocks lost across the start', [[80, 1], [90, 1], [170, 90], [180, 80], [250, 1]], 100, 101],
    ['a block read late at the start', [[90, 1], [100, 40], [170, 1]], 100, 101],
    // A graph that stalled across the start delivered its next block late
    // and it was read at once: that block is the first.
    ['a graph that stalled across the start', [[80, 1], [90, 1], [170, 1]], 100, 171],
    // Stamps a few ms off the blocks' grid are no loss.
    ['a block stamped late', [[90, 1], [103.5, 1], [110, 1]], 100, 104.5],
    ['no block after the start yet', [[90, 1]], 100, null],
    ['no block at all', [], 100, null],
  ];
  for (const [what, list, start, want] of cases) {
    test(what, () => {
      const got = soundStartFrom(chunks(list), start);
      assert.equal(got === null ? null : Math.round(got * 10) / 10, want);
    });
  }
});

describe('WebM duration', () => {
  let dir;
  const ffprobeDuration = (file) =>
    // prettier-ignore
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString().trim();

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-webm-'));
    // Written to a pipe, ffmpeg cannot go back to fill in the duration, as a
    // recorder does not: one file with a seek head, one without.
    const live = (name, extra) => {
      // prettier-ignore
      const out = execFileSync('ffmpeg', [
        '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x36:r=10:d=3',
        '-c:v', 'libvpx', ...extra, '-f', 'webm', 'pipe:1',
      ]);
      return writeFile(join(dir, name), out);
    };
    await live('plain.webm', []);
    await live('nocues.webm', ['-live', '1']);
    // Picture and sound, as a recorder interleaves them: 3 s, 10 frames a second.
    // prettier-ignore
    const av = execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x36:r=10:d=3',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:v', 'libvpx', '-c:a', 'libopus',
      '-live', '1', '-f', 'webm', 'pipe:1',
    ]);
    await writeFile(join(dir, 'av.webm'), av);
    // The same with an alpha plane, as a canvas recording has: each frame
    // a block group with the plane beside the block.
    // prettier-ignore
    const alpha = execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red@0.5:s=64x36:r=10:d=3,format=yuva420p',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:v', 'libvpx', '-auto-alt-ref', '0', '-c:a', 'libopus',
      '-live', '1', '-f', 'webm', 'pipe:1',
    ]);
    await writeFile(join(dir, 'alpha.webm'), alpha);
  });

  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the upload holds blocks back until the header is whole, then sends in order; a failure stops it', async () => {
    const bytes = new Uint8Array(await readFile(join(dir, 'plain.webm')));
    const sent = [];
    const upload = createUploadQueue({ duration: 3, send: async (blob) => sent.push(await blob.arrayBuffer()) });
    // The header in pieces: a single byte, then the rest of the first 2 kB.
    upload.enqueue(new Blob([bytes.subarray(0, 1)]));
    await upload.done();
    assert.equal(sent.length, 0, 'one byte is no header');
    upload.enqueue(new Blob([bytes.subarray(1, 2048)]));
    upload.enqueue(new Blob([bytes.subarray(2048)]));
    upload.enqueue(null, true);
    await upload.done();
    assert.equal(upload.failure, null);
    assert.equal(sent.length, 2, 'the joined header, then the next block');
    assert.deepEqual(new Uint8Array(sent[1]), bytes.subarray(2048));
    const file = join(dir, 'uploaded.webm');
    await writeFile(file, Buffer.concat(sent.map((b) => Buffer.from(b))));
    assert.equal(Math.round(Number(ffprobeDuration(file))), 3, 'the duration is in the header sent');

    const failing = [];
    const broken = createUploadQueue({
      duration: 3,
      send: async (blob) => {
        failing.push(blob.size);
        throw new Error('disk full');
      },
    });
    broken.enqueue(new Blob([bytes.subarray(0, 4096)]));
    broken.enqueue(new Blob([bytes.subarray(4096)]));
    await broken.done();
    assert.equal(broken.failure.message, 'disk full');
    assert.equal(failing.length, 1, 'nothing is sent after a failure');
  });

  test('a live WebM gets the duration in its header; ffprobe reads it and the frames stay', async () => {
    for (const name of ['plain.webm', 'nocues.webm']) {
      const file = join(dir, name);
      assert.equal(ffprobeDuration(file), 'N/A', name);
      const patched = withDuration(new Uint8Array(await readFile(file)), 3);
      assert.ok(patched, name);
      const out = join(dir, `patched-${name}`);
      await writeFile(out, patched);
      assert.equal(Number(ffprobeDuration(out)), 3, name);
      // prettier-ignore
      const frames = execFileSync('ffprobe', [
        '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', out,
      ]).toString().trim();
      assert.equal(frames, '30', name);
      // Patching again replaces the duration instead of adding a second one.
      const again = join(dir, `again-${name}`);
      await writeFile(again, withDuration(patched, 2.5));
      assert.equal(Number(ffprobeDuration(again)), 2.5);
      assert.equal(withDuration(patched, 2.5).length, patched.length);
    }
  });

  test('only the first block is needed', async () => {
    const bytes = new Uint8Array(await readFile(join(dir, 'plain.webm')));
    const head = bytes.subarray(0, 400);
    const patched = withDuration(head, 3);
    assert.ok(patched);
    assert.equal(patched.length, 411);
  });

  test('how far a recording has got, read from its blocks in pieces of any size', async () => {
    const av = new Uint8Array(await readFile(join(dir, 'av.webm')));
    const scan = (pieces) => {
      const scanner = createBlockScanner();
      for (const p of pieces) scanner.push(p);
      return scanner.reached();
    };
    const whole = scan([av]);
    // The last frame starts at 2.9 s; the sound reaches further.
    assert.ok(Math.abs(whole - 2.9) < 0.011, `whole file: ${whole}`);
    // Split at every offset, and byte by byte: the same answer.
    for (let at = 0; at <= av.length; at += 1) {
      assert.equal(scan([av.subarray(0, at), av.subarray(at)]), whole, `split at ${at}`);
    }
    assert.equal(scan([...av].map((b) => new Uint8Array([b]))), whole);
    // Part of the stream covers part of the time; nothing yet covers none.
    const half = scan([av.subarray(0, Math.floor(av.length / 2))]);
    assert.ok(half > 0.5 && half < 2.5, `half the bytes: ${half}`);
    assert.equal(scan([av.subarray(0, 40)]), -Infinity);
    // A file with cues after its clusters reads the same.
    const plain = scan([new Uint8Array(await readFile(join(dir, 'plain.webm')))]);
    assert.ok(Math.abs(plain - 2.9) < 0.011, `plain: ${plain}`);
  });

  for (const name of ['av.webm', 'alpha.webm'])
    test(`video blocks take the times they are given, and left-out blocks leave the stream (${name})`, async () => {
      const av = new Uint8Array(await readFile(join(dir, name)));
      const packets = (file, stream) =>
        // prettier-ignore
        execFileSync('ffprobe', ['-v', 'error', '-select_streams', stream, '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file])
        .toString().split('\n').map((line) => Number.parseFloat(line)).filter(Number.isFinite);
      // The renderer's times: a quarter second later than the recorder's,
      // the last five frames are held frames past the range.
      const asked = [];
      const retime = (seconds, index, kind) => {
        if (kind === 'audio') return null;
        asked.push([seconds, index]);
        return index < 25 ? 0.25 + index * 0.1 : DROP;
      };
      const rewrite = (pieces) => {
        const scanner = createBlockScanner({ retime });
        const out = pieces.map((p) => scanner.push(p.slice()));
        out.push(scanner.flush());
        const joined = new Uint8Array(out.reduce((n, o) => n + o.length, 0));
        let w = 0;
        for (const o of out) {
          joined.set(o, w);
          w += o.length;
        }
        return { bytes: joined, frames: scanner.videoFrames(), reached: scanner.reached() };
      };
      const whole = rewrite([av]);
      // The recorder's own times, 0.1 s apart, in order, are what was asked about.
      assert.deepEqual(
        asked.map(([s]) => Math.round(s * 10)),
        [...Array(30).keys()],
      );
      assert.deepEqual(
        asked.map(([, i]) => i),
        [...Array(30).keys()],
      );
      assert.equal(whole.frames, 25);
      const out = join(dir, `retimed-${name}`);
      await writeFile(out, whole.bytes);
      const video = packets(out, 'v:0');
      assert.equal(video.length, 25);
      video.forEach((t, i) => assert.ok(Math.abs(t - (0.25 + i * 0.1)) < 0.0015, `frame ${i} at ${t}`));
      // The sound keeps its own times and decodes as before; nothing is broken.
      assert.deepEqual(packets(out, 'a:0'), packets(join(dir, name), 'a:0'));
      const decoded = spawnSync('ffmpeg', ['-v', 'error', '-i', out, '-fps_mode', 'passthrough', '-f', 'null', '-']);
      assert.equal(decoded.status, 0);
      assert.equal(decoded.stderr.toString(), '');
      // In pieces of any size the same bytes come out.
      for (let at = 0; at <= av.length; at += 7) {
        const split = rewrite([av.subarray(0, at), av.subarray(at)]);
        assert.deepEqual(split.bytes, whole.bytes, `split at ${at}`);
      }
      assert.deepEqual(rewrite([...av].map((b) => new Uint8Array([b]))).bytes, whole.bytes);
    });

  test('bytes that are not WebM stop the scanner instead of inventing times', () => {
    const scanner = createBlockScanner();
    scanner.push(new Uint8Array(64));
    assert.equal(scanner.reached(), null);
    scanner.push(new Uint8Array(64).fill(0x1f));
    assert.equal(scanner.reached(), null);
  });

  test('bytes without a WebM header are left alone', () => {
    assert.equal(withDuration(new Uint8Array([1, 2, 3, 4]), 3), null);
    assert.equal(withDuration(new Uint8Array(0), 3), null);
  });
});
