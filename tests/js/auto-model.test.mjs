// The automation computations: caption chunking and placement, envelope and
// frame statistics, the detectors and markers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CAPTION_STYLES,
  captionStyle,
  chunkSegments,
  captionClips,
  captionsForClip,
  placeChunks,
  settleCaptions,
  replaceCaptions,
  isCaption,
  captionClip,
  CAPTION_ORIGINS,
  clipsToCaption,
  envelopeWindow,
  sourceToTimeline,
  silenceRanges,
  normalizeGain,
  beatMarkers,
  sceneMarkers,
  sceneScore,
  frameStats,
  suggestColorAdjust,
  createMarker,
  dedupeMarkers,
} from '../../ui/js/auto-model.js';
import { applyTextPreset, createClip, createProject, createTrack, normalizeProject } from '../../ui/js/model.js';
import { titleClip } from '../../ui/js/model-tracks.js';
import { TEXT_PRESETS } from '../../ui/js/library.js';

const close = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const words = (n, w) => Array.from({ length: n }, () => w).join(' ');
const brief = (chunks) => chunks.map((c) => [+c.start.toFixed(2), +c.end.toFixed(2), c.text.split(' ').length]);

describe('caption styles', () => {
  test('five looks in order; unknown ids give bold', () => {
    assert.deepEqual(
      CAPTION_STYLES.map((s) => s.id),
      ['bold', 'clean', 'boxed', 'doc', 'mono'],
    );
    assert.deepEqual(
      CAPTION_STYLES.map((s) => s.label),
      ['Bold Caption', 'Clean', 'Boxed', 'Documentary', 'Technical'],
    );
    assert.equal(captionStyle('boxed').bgOpacity, 0.82);
    assert.equal(captionStyle('nope'), CAPTION_STYLES[0]);
    assert.equal(captionStyle(undefined).id, 'bold');
  });
});

describe('chunking transcripts', () => {
  test('table of phrases', () => {
    for (const [label, segments, want] of [
      ['two words', [{ start: 0, end: 2, text: 'Hello world' }], [[0, 2, 2]]],
      ['a short word is lengthened', [{ start: 1, end: 1.2, text: 'Hi' }], [[1, 1.7, 1]]],
      [
        'cut at 42 characters',
        [{ start: 0, end: 4, text: words(10, 'abcde') }],
        [
          [0, 2.8, 7],
          [2.8, 4, 3],
        ],
      ],
      [
        'a long phrase spreads evenly',
        [{ start: 0, end: 10, text: words(30, 'abc') }],
        [
          [0, 3.33, 10],
          [3.33, 6.67, 10],
          [6.67, 10, 10],
        ],
      ],
      [
        'close segments merge',
        [
          { start: 0, end: 1, text: 'one' },
          { start: 1.1, end: 2, text: 'two' },
        ],
        [[0, 2, 2]],
      ],
      [
        'a pause keeps them apart',
        [
          { start: 0, end: 1, text: 'one' },
          { start: 1.3, end: 2, text: 'two' },
        ],
        [
          [0, 1, 1],
          [1.3, 2, 1],
        ],
      ],
      [
        'white space is cleaned, empty text skipped',
        [
          { start: 0, end: 1, text: '  \n ' },
          { start: 2, end: 3, text: ' a \t b ' },
        ],
        [[2, 3, 2]],
      ],
      ['negative starts count as 0', [{ start: -1, end: 1, text: 'x y' }], [[0, 1, 2]]],
      [
        'a duration cut',
        [{ start: 0, end: 12, text: 'a b c d' }],
        [
          [0, 3, 1],
          [3, 6, 1],
          [6, 9, 1],
          [9, 12, 1],
        ],
      ],
    ]) {
      assert.deepEqual(brief(chunkSegments(segments)), want, label);
    }
  });

  test('a long fast phrase covers its own time, in order, without overlaps', () => {
    // 200 words in 20 s: far more than fits; the chunks must tile the phrase.
    const chunks = chunkSegments([{ start: 5, end: 25, text: words(200, 'word') }]);
    assert.ok(chunks.length > 10);
    assert.equal(chunks[0].start, 5);
    assert.ok(close(chunks[chunks.length - 1].end, 25));
    for (let i = 1; i < chunks.length; i += 1) {
      assert.ok(chunks[i].start > chunks[i - 1].start, 'starts increase');
      assert.ok(chunks[i - 1].end <= chunks[i].start + 1e-9, 'no overlap');
    }
    // Spread, not piled up at the end: the middle chunk sits mid-phrase.
    const mid = chunks[Math.floor(chunks.length / 2)];
    assert.ok(mid.start > 12 && mid.start < 18, `middle chunk at ${mid.start}`);
    assert.equal(chunks.map((c) => c.text).join(' '), words(200, 'word'));
  });

  test('a lengthened chunk stops where the next begins', () => {
    const chunks = chunkSegments([
      { start: 0, end: 0.2, text: 'quick' },
      { start: 0.5, end: 2, text: 'then something rather longer to say here' },
    ]);
    assert.equal(chunks.length, 2);
    assert.equal(chunks[0].end, 0.5);
  });

  test('options override the limits', () => {
    const chunks = chunkSegments([{ start: 0, end: 4, text: 'aa bb cc dd' }], { maxChars: 5 });
    assert.deepEqual(
      chunks.map((c) => c.text),
      ['aa bb', 'cc dd'],
    );
  });
});

describe('caption clips', () => {
  test('built from chunks with the style; names by code points before upper-casing', () => {
    const text = `héllo ${'😀'.repeat(30)}`;
    const [clip] = captionClips([{ start: 1, end: 1.1, text }], captionStyle('bold'), 2);
    assert.equal(clip.kind, 'text');
    assert.equal(clip.start, 3);
    assert.equal(clip.out, 0.4);
    assert.equal(Array.from(clip.name).length, 28);
    assert.ok(clip.name.startsWith('héllo '));
    assert.ok(!/[\uD800-\uDBFF]$/.test(clip.name), 'no half surrogate pair at the end');
    assert.equal(clip.text.content, text.toUpperCase());
    assert.equal(clip.transform.y, 0.34);
    assert.equal(clip.text.bgColor, '#000000');
    assert.equal(clip.text.bgOpacity, 0.45);
    assert.equal(clip.text.align, 'center');
    const [boxed] = captionClips([{ start: 0, end: 2, text: 'Hi' }], captionStyle('boxed'));
    assert.equal(boxed.text.content, 'Hi');
    assert.equal(boxed.text.bgOpacity, 0.82);
  });

  test('a source limit cuts chunks and drops those past it', () => {
    const clips = captionClips(
      [
        { start: 0, end: 2, text: 'a' },
        { start: 2.5, end: 4, text: 'b' },
        { start: 5, end: 6, text: 'c' },
      ],
      captionStyle('clean'),
      0,
      3,
    );
    assert.deepEqual(
      clips.map((c) => [c.start, c.out]),
      [
        [0, 2],
        [2.5, 0.5],
      ],
    );
  });

  test('mapped onto a trimmed, sped-up clip and kept inside its span', () => {
    const clip = createClip('video', { start: 10, in: 5, out: 9 });
    clip.speed = 2; // plays 5..9 s of the source from 10 to 12 s
    const placed = placeChunks(
      [
        { start: 0, end: 2, text: 'before the in point' },
        { start: 4, end: 6, text: 'across the in point' },
        { start: 6, end: 8, text: 'inside' },
        { start: 8, end: 12, text: 'across the out point' },
        { start: 9.5, end: 11, text: 'after' },
      ],
      clip,
    );
    assert.deepEqual(
      placed.map((c) => [c.start, c.end, c.text]),
      [
        [10, 10.5, 'across the in point'],
        [10.5, 11.5, 'inside'],
        [11.5, 12, 'across the out point'],
      ],
    );
    assert.equal(sourceToTimeline(clip, 6), 10.5);
    // Minimum lengths never reach past the clip's end.
    const clips = captionsForClip([{ start: 8.9, end: 9, text: 'last' }], clip, captionStyle('bold'));
    assert.equal(clips.length, 1);
    assert.ok(close(clips[0].start + clips[0].out, 12));
  });

  test('a speed of 0 counts as 1; the media length limits too', () => {
    const clip = createClip('video', { start: 2, in: 0, out: 10 });
    clip.speed = 0;
    assert.deepEqual(
      placeChunks([{ start: 1, end: 8, text: 'x' }], clip, 4).map((c) => [c.start, c.end]),
      [[3, 6]],
    );
  });

  test('settled captions: unique two-decimal starts, each ending where the next begins', () => {
    const style = captionStyle('clean');
    const mk = (start, out) => captionClips([{ start, end: start + out, text: 't' }], style)[0];
    const clips = [mk(1.001, 2), mk(1.004, 2), mk(2, 1), mk(-0.5, 0.4)];
    const sorted = settleCaptions(clips);
    assert.deepEqual(
      sorted.map((c) => c.start.toFixed(2)),
      ['0.00', '1.00', '1.01', '2.00'],
    );
    for (let i = 0; i + 1 < sorted.length; i += 1) {
      assert.ok(sorted[i].start + sorted[i].out <= sorted[i + 1].start + 1e-9, `caption ${i} overlaps`);
    }
  });
});

describe('a caption run on a track that holds more than captions', () => {
  // A caption as a file of an earlier version holds it: no mark.
  const unmarked = (clip) => {
    const copy = JSON.parse(JSON.stringify(clip));
    delete copy.caption;
    return copy;
  };
  const run = (start, text, style = 'bold') => captionClips([{ start, end: start + 1, text }], captionStyle(style))[0];
  test('earlier captions give way, run or added; titles and captions restyled or moved stay', () => {
    const kept = {
      title: titleClip('Our trip', 1),
      'title of an earlier version': unmarked(titleClip('Day one', 3)),
      'caption restyled': unmarked(run(7, 'big')),
      'caption moved up': unmarked(run(9, 'up')),
      'caption of another kind': unmarked(run(11, 'sound')),
    };
    kept['caption restyled'].text.size = 80;
    kept['caption moved up'].transform.y = 0.1;
    kept['caption of another kind'].kind = 'video';
    for (const [i, preset] of TEXT_PRESETS.entries())
      kept[`title as ${preset.name}`] = applyTextPreset(titleClip('t', 13 + i), preset);
    const replaced = {
      'run caption': run(0.5, 'first'),
      'added caption': captionClip('New caption', captionStyle('clean'), 5, 2.5, CAPTION_ORIGINS.manual),
      'run caption the user edited': Object.assign(run(2, 'second', 'boxed'), { name: 'Edited' }),
      'caption of an earlier version': unmarked(run(4, 'old')),
      'typewriter caption of an earlier version': unmarked(run(6, 'old', 'mono')),
    };
    // what a file brings back, through the repair
    const project = createProject('Run');
    const captions = createTrack('text', 'Captions');
    captions.clips = [...Object.values(kept), ...Object.values(replaced)];
    project.tracks.unshift(captions);
    const track = normalizeProject(JSON.parse(JSON.stringify(project))).tracks.find((t) => t.name === 'Captions');
    for (const [name, clip] of Object.entries(kept)) {
      const own = track.clips.find((c) => c.id === clip.id);
      assert.equal(isCaption(own), false, name);
    }
    const made = [run(1, 'new one'), run(8, 'new two')];
    assert.equal(replaceCaptions(track, made), Object.keys(replaced).length);
    assert.deepEqual(track.clips.map((c) => c.id).sort(), [...Object.values(kept), ...made].map((c) => c.id).sort());
    for (let i = 1; i < track.clips.length; i += 1) assert.ok(track.clips[i - 1].start <= track.clips[i].start);
    // the next run takes the new captions away and nothing else
    assert.equal(replaceCaptions(track, [run(2, 'again')]), 2);
    assert.equal(track.clips.length, Object.keys(kept).length + 1);
  });

  test("a caption mark makes a clip of another look a caption; another mark keeps one in a caption's look", () => {
    for (const origin of Object.values(CAPTION_ORIGINS)) {
      assert.equal(isCaption(Object.assign(titleClip('x', 0), { caption: origin })), true, origin);
    }
    assert.equal(isCaption(Object.assign(run(0, 'y'), { caption: 'title' })), false);
    for (const value of [null, undefined, {}, { kind: 'text' }, { kind: 'text', text: null, transform: null }]) {
      assert.equal(isCaption(value), false, JSON.stringify(value));
    }
  });
});

describe('choosing clips to caption', () => {
  const setup = () => {
    const p = createProject('t');
    const v = p.tracks.find((t) => t.kind === 'video');
    const a = p.tracks.find((t) => t.kind === 'audio');
    const text = createTrack('text', 'Captions');
    p.tracks.unshift(text);
    const clips = {
      late: createClip('video', { start: 8, mediaKey: 'k1' }),
      image: createClip('video', { start: 1, mediaKey: 'img' }),
      early: createClip('video', { start: 0, mediaKey: 'k2' }),
      song: createClip('audio', { start: 0, mediaKey: 'k3' }),
      title: createClip('text', { start: 0 }),
      bare: createClip('video', { start: 3 }),
    };
    v.clips.push(clips.early, clips.image, clips.bare, clips.late);
    a.clips.push(clips.song);
    text.clips.push(clips.title);
    const kind = (c) => (c.mediaKey === 'img' ? 'image' : 'video');
    return { p, v, a, clips, kind };
  };

  test('everything with sound by start, images and text left out', () => {
    const { p, clips, kind } = setup();
    assert.deepEqual(clipsToCaption(p, [], kind), [clips.early, clips.song, clips.late]);
  });

  test('hidden tracks are left out; a selection wins even when it leaves nothing', () => {
    const { p, a, v, clips, kind } = setup();
    a.hidden = true;
    assert.deepEqual(clipsToCaption(p, [], kind), [clips.early, clips.late]);
    assert.deepEqual(clipsToCaption(p, [{ clip: clips.title }], kind), []);
    assert.deepEqual(
      clipsToCaption(
        p,
        [
          { clip: clips.late, track: v },
          { clip: clips.image, track: v },
        ],
        kind,
      ),
      [clips.late],
    );
  });
});

describe('envelope analyses', () => {
  test('the window of a clip inside the whole-file envelope', () => {
    const values = Array.from({ length: 10 }, (_, i) => i);
    for (const [dur, a, b, want] of [
      [10, 0, 10, { values, from: 0, span: 10 }],
      [10, 2, 5, { values: [2, 3, 4], from: 2, span: 3 }],
      [10, 2.5, 5.5, { values: [2, 3, 4, 5], from: 2, span: 4 }],
      [10, 8, 20, { values: [8, 9], from: 8, span: 2 }],
      [0, 0, 5, { values: [], from: 0, span: 0 }],
    ]) {
      assert.deepEqual(envelopeWindow(values, dur, a, b), want, `${a}..${b}`);
    }
  });

  test('silences: runs of quiet values long enough', () => {
    const env = new Array(220).fill(0.5);
    env.fill(0, 20, 25); // 2.0..2.5 s: a silence
    env.fill(0, 100, 103); // 0.3 s: too short
    env.fill(0.05, 215); // to the end
    const ranges = silenceRanges(env, 22);
    assert.equal(ranges.length, 2);
    assert.ok(close(ranges[0].start, 2) && close(ranges[0].end, 2.5));
    assert.ok(close(ranges[1].start, 21.5) && ranges[1].end === 22);
    assert.deepEqual(silenceRanges([], 10), []);
    assert.deepEqual(silenceRanges([0, 0], 0), []);
    assert.equal(silenceRanges(env, 22, { minLength: 0.2 }).length, 3);
  });

  test('gain to the loudness target', () => {
    for (const [values, gain] of [
      [new Array(10).fill(0.08), 2],
      [new Array(10).fill(0.02), 3],
      [new Array(10).fill(1), 0.25],
      [new Array(10).fill(0), 1],
      [[], 1],
      [[0.00005], 1],
    ]) {
      assert.ok(close(normalizeGain(values), gain), `${values[0]} -> ${normalizeGain(values)}`);
    }
  });

  test('beats at the envelope rises, spaced', () => {
    const env = new Array(100).fill(0.1);
    for (let i = 5; i < 100; i += 10) env[i] = 0.9;
    const times = beatMarkers(env, 10);
    assert.deepEqual(
      times.map((t) => +t.toFixed(2)),
      [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5],
    );
    assert.deepEqual(beatMarkers([0, 1, 0], 3), []);
    assert.deepEqual(beatMarkers(env, 0), []);
  });

  test('scene markers at the threshold, more than 0.4 s apart', () => {
    assert.deepEqual(sceneMarkers([0, 0.18, 0.1, 0.5], 0.5, { threshold: 0.18 }), [0.5, 1.5]);
    assert.deepEqual(sceneMarkers([0.2, 0.2, 0.2], 0.25), [0, 0.5]);
    assert.deepEqual(sceneMarkers([0.17], 0.5), [0]);
  });
});

describe('frames', () => {
  const solid = (rgb, n = 100) => {
    const d = new Uint8ClampedArray(n * 4);
    for (let i = 0; i < n; i += 1) d.set([...rgb, 255], i * 4);
    return d;
  };

  test('colour suggestions from measured frames', () => {
    for (const [rgb, want] of [
      [
        [128, 128, 128],
        { exposure: 0.84, contrast: 1.45, saturation: 1.7, temperature: 0, tint: 0, sharpen: 0.12, vignette: 0 },
      ],
      [
        [0, 0, 0],
        { exposure: 1.9, contrast: 1.45, saturation: 1.7, temperature: 0, tint: 0, sharpen: 0.12, vignette: 0 },
      ],
      [
        [255, 128, 0],
        { exposure: 0.73, contrast: 1.45, saturation: 0.85, temperature: -0.6, tint: 0, sharpen: 0.12, vignette: 0 },
      ],
    ]) {
      const got = suggestColorAdjust(frameStats(solid(rgb), 10, 10));
      assert.deepEqual(got, want, `${rgb}`);
    }
    assert.deepEqual(suggestColorAdjust({}), suggestColorAdjust({ meanLuma: 0.5, contrast: 0.5, meanSaturation: 0.4 }));
  });

  test('statistics sample every k-th pixel of a large frame', () => {
    const w = 1920;
    const h = 1080;
    const d = new Uint8ClampedArray(w * h * 4);
    // Every 51st pixel white, the rest black: the sample sees only white.
    for (let p = 0; p < w * h; p += 51) d.set([255, 255, 255, 255], p * 4);
    const s = frameStats(d, w, h);
    assert.ok(close(s.meanLuma, 1, 1e-4));
    assert.ok(close(s.contrast, 0, 1e-3));
    assert.equal(frameStats(new Uint8ClampedArray(0), 0, 0), null);
  });

  test('scene scores compare red and green only', () => {
    assert.equal(sceneScore(solid([0, 0, 0], 4), solid([255, 255, 255], 4)), 1);
    assert.equal(sceneScore(solid([0, 0, 0], 4), solid([0, 0, 255], 4)), 0);
    assert.equal(sceneScore(solid([0, 0, 0], 4), solid([255, 0, 0], 4)), 0.5);
  });
});

describe('markers', () => {
  test('new markers', () => {
    const m = createMarker(-3, '', undefined);
    assert.deepEqual({ time: m.time, label: m.label, color: m.color }, { time: 0, label: 'Marker', color: '#2ad6c4' });
    assert.match(m.id, /^mark_/);
  });

  test('merging within 0.12 s keeps the earlier, existing ones first at equal times', () => {
    const at = (time, label = 'new') => ({ id: `${label}${time}`, time, label });
    for (const [list, want] of [
      [
        [at(1), at(1.1), at(1.2)],
        [1, 1.2],
      ],
      [[at(5.05, 'old'), at(5)], [5]],
      [[at(3, 'old'), at(3)], ['old']],
      [
        [at(2), at(0.5), at(0.55)],
        [0.5, 2],
      ],
    ]) {
      const got = dedupeMarkers(list);
      if (typeof want[0] === 'string')
        assert.deepEqual(
          got.map((m) => m.label),
          want,
        );
      else
        assert.deepEqual(
          got.map((m) => m.time),
          want,
        );
    }
  });
});
