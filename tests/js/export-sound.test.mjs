import test from 'node:test';
import assert from 'node:assert/strict';

const S = await import('../../ui/js/export-sound.js');
const M = await import('../../ui/js/model.js');

// A project with one record per kind and the clips of the cases below.
function project() {
  const p = M.createProject('laid');
  p.media = [
    { key: 'v', kind: 'video', path: '/m/v.webm', duration: 20 },
    { key: 'a', kind: 'audio', path: '/m/a.ogg', duration: 20 },
    { key: 'i', kind: 'image', path: '/m/i.png', duration: 0 },
    { key: 'long', kind: 'video', path: '/m/long.webm', duration: S.DECODE_SECONDS_MAX + 1 },
  ];
  return p;
}

test('an export lays the sound of the clips at normal speed from their files, each part where the range hears it', () => {
  const p = project();
  const video = p.tracks.find((t) => t.kind === 'video');
  const audio = p.tracks.find((t) => t.kind === 'audio');
  const clip = ({ speed, muted, ...props }) =>
    Object.assign(
      M.createClip(props.kind ?? 'video', { out: 5, ...props }),
      speed ? { speed } : {},
      muted ? { muted } : {},
    );
  const whole = clip({ mediaKey: 'v', start: 2, in: 1, out: 6 }); // 2..7, from 1 s into its file
  const head = clip({ mediaKey: 'a', kind: 'audio', start: 0, in: 3, out: 8 }); // 0..5: the range cuts its head
  const tail = clip({ mediaKey: 'v', start: 9, in: 0, out: 5 }); // 9..14: the range cuts its tail
  const fast = clip({ mediaKey: 'v', start: 2, speed: 2 });
  const quiet = clip({ mediaKey: 'v', start: 2, muted: true });
  const still = clip({ mediaKey: 'i', kind: 'image', start: 2 });
  const long = clip({ mediaKey: 'long', start: 2 });
  const gone = clip({ mediaKey: 'nowhere', start: 2 });
  const outside = clip({ mediaKey: 'v', start: 20 });
  video.clips.push(whole, tail, fast, quiet, still, long, gone, outside);
  audio.clips.push(head);
  const laid = S.laidClips(p, (c) => M.mediaRecordFor(p, c), 1, 9); // the range 1..10
  const byId = new Map(laid.map((l) => [l.clip.id, l]));
  assert.deepEqual([...byId.keys()].sort(), [whole.id, head.id, tail.id].sort());
  const cases = [
    [whole, { path: '/m/v.webm', from: 1, to: 6, offset: 1 }],
    [head, { path: '/m/a.ogg', from: 0, to: 4, offset: 4 }],
    [tail, { path: '/m/v.webm', from: 8, to: 9, offset: 0 }],
  ];
  for (const [c, want] of cases) {
    const got = byId.get(c.id);
    for (const [k, v] of Object.entries(want))
      assert.ok(k === 'path' ? got[k] === v : Math.abs(got[k] - v) < 1e-9, `${k}: ${got[k]}`);
  }
  // A muted track lays nothing.
  audio.muted = true;
  assert.ok(!S.laidClips(p, (c) => M.mediaRecordFor(p, c), 1, 9).some((l) => l.clip.id === head.id));
});

test("a laid part's place on the audio clock, from its start and from inside it", () => {
  const part = { from: 2, to: 5 };
  const cases = [
    // origin, now, want
    [10, 11, { when: 12, skip: 0, length: 3 }],
    [10, 13, { when: 13, skip: 1, length: 2 }],
    [10, 15, null],
  ];
  for (const [origin, now, want] of cases)
    assert.deepEqual(S.placement(part, origin, now), want, `origin ${origin}, now ${now}`);
});

test("the clocks' relation where the recording's sound starts: the highest reading in the window after it", () => {
  const readings = [
    { page: 1.0, value: 5.0 },
    { page: 1.1, value: 5.02 }, // the audio clock read fresh
    { page: 1.2, value: 5.01 },
    { page: 1.6, value: 4.9 }, // the audio clock fell behind later
  ];
  const cases = [
    [1.05, 5.02],
    [1.5, 4.9],
    [2.0, null],
  ];
  for (const [page, want] of cases) assert.equal(S.relationNear(readings, page), want, `at ${page}`);
});

test("the clocks' relation is the highest recent reading: a reading lags by a block, a stall moves it for good", () => {
  const reading = S.createClockReading();
  // The audio clock read 20 ms stale, then fresh: the fresh one stands.
  assert.equal(reading.read(100.98, 1), 99.98);
  assert.equal(reading.read(101.1, 1.1), 100);
  assert.equal(reading.read(101.18, 1.2), 100);
  // A stall held the audio clock 0.4 s while the page's ran on: once the
  // readings before it are out of the window, the relation is the new one.
  let got = null;
  for (let t = 1.6; t < 1.6 + S.READING_SECONDS + 0.05; t += 0.03) got = reading.read(99.6 + t, t);
  assert.ok(Math.abs(got - 99.6) < 1e-9, `after the stall: ${got}`);
});

test("a laid clip's volume follows its fades on the audio clock", () => {
  const clip = M.createClip('video', { start: 0, out: 2, mediaKey: 'v' });
  clip.fadeIn = 1;
  const curve = S.volumeCurve(clip, 0, 0, 2);
  assert.equal(curve.length, Math.ceil(2 / S.CURVE_STEP) + 1);
  assert.equal(curve[0], 0);
  assert.ok(Math.abs(curve[Math.round(0.5 / S.CURVE_STEP)] - 0.5) < 1e-6);
  assert.equal(curve[curve.length - 1], 1);
  // A part that starts inside the clip starts with the clip's volume there.
  assert.ok(Math.abs(S.volumeCurve(clip, 0, 0.25, 2)[0] - 0.25) < 1e-6);
  // A span that is no whole number of steps spreads its values evenly: the
  // middle value is the volume at the middle.
  const odd = S.volumeCurve(clip, 0, 0, 0.995);
  assert.equal(odd.length, 101);
  assert.ok(Math.abs(odd[50] - 0.4975) < 1e-6, `${odd[50]}`);
});

test('the seconds an Opus packet holds, from its first bytes', async () => {
  const { opusPacketSeconds } = await import('../../ui/js/webm.js');
  const toc = (config, code) => (config << 3) | code;
  const cases = [
    [[toc(31, 0)], 0.02], // CELT 20 ms, one frame (the recorder's)
    [[toc(31, 1)], 0.04], // two frames
    [[toc(19, 2)], 0.04], // two frames of other sizes, 20 ms each
    [[toc(3, 0)], 0.06], // SILK 60 ms
    [[toc(16, 0)], 0.0025], // CELT 2.5 ms
    [[toc(13, 0)], 0.02], // hybrid 20 ms
    [[toc(31, 3), 3], 0.06], // three frames, counted in the second byte
    [[toc(31, 3)], null], // the count is not there
    [[], null],
  ];
  for (const [bytes, want] of cases) {
    const got = opusPacketSeconds(Uint8Array.from(bytes));
    assert.ok(want === null ? got === null : Math.abs(got - want) < 1e-9, `${bytes}: ${got}`);
  }
});

// An audio context that records what is laid on it.
function fakeContext() {
  const ctx = {
    currentTime: 0,
    started: [],
    createBuffer: (channels, length, rate) => ({
      numberOfChannels: channels,
      length,
      sampleRate: rate,
      copied: [],
      copyToChannel(data, c) {
        this.copied[c] = Array.from(data);
      },
    }),
    createBufferSource: () => ({
      connect() {},
      disconnect() {},
      stop() {},
      start(when, skip, length) {
        ctx.started.push({ first: this.buffer.copied[0][0], when, skip, length });
      },
    }),
    createGain: () => ({ connect() {}, disconnect() {}, gain: { setValueAtTime() {}, setValueCurveAtTime() {} } }),
  };
  return ctx;
}

test('the laid sound: each file decoded once, one that fails left to its element, one without sound silent, the range laid where the first sound was', async () => {
  const ctx = fakeContext();
  const decoded = [];
  // A file's sound at 10 samples a second whose samples count its tenths.
  const decode = async (path) => {
    decoded.push(path);
    if (path === '/m/broken.webm') throw new Error('could not read the media file');
    if (path === '/m/silent.webm') return null;
    return {
      sampleRate: 10,
      length: 100,
      numberOfChannels: 1,
      getChannelData: () => Float32Array.from({ length: 100 }, (_, i) => i),
    };
  };
  const reported = [];
  const laid = S.createLaidSound({ ctx, mix: {}, decode, report: (e) => reported.push(e.message) });
  const clip = (id) => ({ id, start: 0, in: 0, out: 10, speed: 1, volume: 1, fadeIn: 0, fadeOut: 0 });
  const parts = [
    { clip: clip('a'), path: '/m/v.webm', from: 0, to: 2, offset: 3 },
    { clip: clip('b'), path: '/m/v.webm', from: 2, to: 4, offset: 0.5 },
    { clip: clip('c'), path: '/m/broken.webm', from: 0, to: 4, offset: 0 },
    { clip: clip('d'), path: '/m/silent.webm', from: 0, to: 4, offset: 0 },
  ];
  // The silent file's clip is carried with nothing laid; the broken one's
  // element plays.
  const carried = await laid.prepare(parts, 0, 4);
  assert.deepEqual([...carried].sort(), ['a', 'b', 'd']);
  assert.deepEqual(decoded, ['/m/v.webm', '/m/broken.webm', '/m/silent.webm']);
  assert.equal(reported.length, 1);
  // The recorder started at page 100 s; its first sound came at 100.2 s,
  // when the audio clock stood 50 s behind the page's; by the range's start
  // at 101 s the audio clock had lost another 0.3 s. The range starts as far
  // after the first sound on the audio clock as on the page's.
  ctx.currentTime = 50;
  laid.note(100);
  ctx.currentTime = 50.2;
  laid.note(100.2);
  ctx.currentTime = 50.7;
  laid.start(101, 100.2);
  assert.deepEqual(
    ctx.started.map((s) => ({ ...s, when: Math.round(s.when * 1000) / 1000 })),
    [
      { first: 30, when: 51, skip: 0, length: 2 },
      { first: 5, when: 53, skip: 0, length: 2 },
    ],
  );
  assert.equal(laid.laidOut(), false);
  ctx.currentTime = 55;
  assert.equal(laid.laidOut(), true);
});

test('the audio time rendered at a page time: from the output stamp and its latency, else the current time', () => {
  const ctx = (stamp) => ({ currentTime: 7, baseLatency: 0.01, outputLatency: 0.03, getOutputTimestamp: () => stamp });
  const cases = [
    // [output stamp, page seconds, audio time]
    [{ contextTime: 5, performanceTime: 100000 }, 100.02, 5.06], // heard at 100 s, rendered 40 ms before; 20 ms on
    [{ contextTime: 0, performanceTime: 0 }, 100, 7], // no output yet
    [undefined, 100, 7],
  ];
  for (const [stamp, page, want] of cases) {
    assert.ok(
      Math.abs(S.renderedAt(ctx(stamp), page) - want) < 1e-9,
      `${JSON.stringify(stamp)}: ${S.renderedAt(ctx(stamp), page)}`,
    );
  }
});
