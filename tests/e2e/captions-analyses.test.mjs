// Audio extraction, captions and the automatic analyses in the running
// program, on media generated here: speech for PocketSphinx, a stand-in
// whisper-cli with fixed segments, a tone with a gap, a click track and a
// video with hard cuts.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchApp, programBuilt, setupRig, inRig, eventually } from './harness.mjs';
import { ffmpeg, sox, dominantFrequency } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

// whisper.cpp stand-in: writes fixed segments where it is told to.
const WHISPER = `#!/bin/sh
base=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-of" ]; then base="$2"; shift; fi
  shift
done
if [ -e "$(dirname "$0")/fail" ]; then exit 1; fi
cat > "$base.json" <<'JSON'
{"transcription":[
 {"timestamps":{"from":"00:00:00,000","to":"00:00:01,000"},"text":" before the in point"},
 {"timestamps":{"from":"00:00:03,000","to":"00:00:05,000"},"text":" first line"},
 {"timestamps":{"from":"00:00:06,000","to":"00:00:07,000"},"text":" second line"},
 {"timestamps":{"from":"00:00:07,500","to":"00:00:09,000"},"text":" past the out point"}
]}
JSON
`;

// Words of the spoken sentence below, of which the recogniser hears some.
const SPOKEN = /\b(hello|world|short|test)\b/i;

describe('audio extraction, captions and analyses', { skip }, () => {
  let app;
  let dir;
  let media;
  const file = (name) => join(dir, name);
  const tempFiles = async () => readdir(join(app.dataDir, 'temp')).catch(() => []);

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'velto-auto-'));
    sox('-n', '-r', '48000', '-c', '2', file('stereo.wav'), 'synth', '3', 'sine', '440', 'vol', '0.5');
    sox('-n', '-r', '44100', '-c', '1', file('long.wav'), 'synth', '10', 'sine', '330', 'vol', '0.3');
    // prettier-ignore
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', file('speech-raw.wav'), 'hello world this is a short test']);
    sox(file('speech-raw.wav'), '-r', '48000', '-c', '2', file('speech.wav'), 'pad', '0.5', '0.5');
    // 2 s of tone, 1.5 s of silence, 2.5 s of tone.
    ffmpeg('-f', 'lavfi', '-i', "aevalsrc='if(between(t,2,3.5),0,0.5*sin(2*PI*440*t))':d=6:s=48000", file('gap.wav'));
    // A click every half second.
    // prettier-ignore
    ffmpeg('-f', 'lavfi', '-i', "aevalsrc='if(lt(mod(t,0.5),0.04),0.8*sin(2*PI*1000*t),0)':d=6:s=48000", file('clicks.wav'));
    // Hard cuts at 2.25 s and 4.25 s.
    // prettier-ignore
    ffmpeg(
      '-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=25:d=2.25',
      '-f', 'lavfi', '-i', 'color=c=lime:s=320x180:r=25:d=2',
      '-f', 'lavfi', '-i', 'color=c=blue:s=320x180:r=25:d=1.75',
      '-filter_complex', '[0][1][2]concat=n=3:v=1:a=0', '-c:v', 'libvpx', '-g', '5', '-b:v', '200k', file('cuts.webm'),
    );
    ffmpeg('-f', 'lavfi', '-i', 'color=c=gray:s=320x180:r=25:d=3', '-c:v', 'libvpx', file('mute.webm'));
    ffmpeg('-f', 'lavfi', '-i', 'color=c=white:s=64x64', '-frames:v', '1', file('still.png'));
    app = await launchApp();
    media = await setupRig(app, {
      stereo: file('stereo.wav'),
      long: file('long.wav'),
      speech: file('speech.wav'),
      gap: file('gap.wav'),
      clicks: file('clicks.wav'),
      cuts: file('cuts.webm'),
      mute: file('mute.webm'),
      still: file('still.png'),
    });
  });

  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a stereo 48 kHz file becomes a 16 kHz mono WAV of the same length and pitch', async () => {
    const got = await inRig(app, async (rig) => {
      const { wav, duration } = await rig.AU.extractWav(rig.media.stereo);
      let text = '';
      for (let i = 0; i < wav.length; i += 0x8000) text += String.fromCharCode(...wav.subarray(i, i + 0x8000));
      return { b64: btoa(text), duration, length: wav.length };
    });
    assert.ok(!got.rejected, got.message);
    const { b64, duration, length } = got.value;
    assert.equal(duration, 3);
    assert.equal(length, 44 + 2 * 48000);
    const bytes = Buffer.from(b64, 'base64');
    assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
    assert.equal(bytes.readUInt16LE(22), 1);
    assert.equal(bytes.readUInt32LE(24), 16000);
    await writeFile(file('extracted.wav'), bytes);
    assert.ok(Math.abs(dominantFrequency(file('extracted.wav'), 2, 16000) - 440) <= 20);
  });

  test('extraction refuses a file without sound', async () => {
    const got = await inRig(app, (rig) => rig.AU.extractWav(rig.media.still));
    assert.deepEqual([got.rejected, got.message], [true, 'this file has no decodable audio track']);
  });

  test('captions from spoken words through PocketSphinx, inside their clip; the WAV is gone', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      const clip = rig.addClip('speech', { start: 3 });
      rig.store.select(null);
      const steps = [];
      const result = await rig.auto.autoSubtitles({ style: 'clean', onProgress: (m, f) => steps.push([m, f]) });
      const caps = rig.auto
        .captions()
        .map((c) => ({ start: c.start, end: c.start + c.out - c.in, text: c.text.content }));
      const track = rig.store.state.project.tracks.find((t) => t.kind === 'text' && /caption/i.test(t.name));
      return { result, caps, steps, span: [clip.start, clip.start + clip.out - clip.in], track: track && track.name };
    });
    assert.ok(!got.rejected, got.message);
    const { result, caps, steps, span, track } = got.value;
    assert.equal(result.engine, 'PocketSphinx');
    assert.equal(track, 'Captions');
    assert.ok(caps.length >= 1 && result.count === caps.length);
    // What PocketSphinx hears in synthetic speech varies word by word; that
    // it hears some of the words spoken does not.
    assert.ok(
      caps.every((c) => /\w/.test(c.text)),
      JSON.stringify(caps),
    );
    assert.match(caps.map((c) => c.text).join(' '), SPOKEN, JSON.stringify(caps));
    for (let i = 0; i < caps.length; i += 1) {
      assert.ok(caps[i].start >= span[0] - 1e-6 && caps[i].end <= span[1] + 1e-6, `caption ${i} inside the clip`);
      if (i > 0) assert.ok(caps[i - 1].end <= caps[i].start + 1e-6, `caption ${i} overlaps`);
    }
    assert.match(steps[0][0], /^Listening to speech\.wav \(1\/1\)…$/);
    assert.equal(steps[steps.length - 1][1], 1);
    // the discard is not awaited
    assert.deepEqual(await eventually(tempFiles, (files) => files.length === 0), []);
  });

  describe('with whisper.cpp in its folder', () => {
    let whisperDir;
    before(async () => {
      whisperDir = join(app.dataHome, 'Velto Edit', 'bin', 'whisper');
      await mkdir(whisperDir, { recursive: true });
      await writeFile(join(whisperDir, 'whisper-cli'), WHISPER);
      await chmod(join(whisperDir, 'whisper-cli'), 0o755);
      await writeFile(join(whisperDir, 'ggml-base.en.bin'), 'model');
    });

    test('segments land on a trimmed, sped-up clip later on the timeline', async () => {
      const got = await inRig(app, async (rig) => {
        rig.clear();
        // The source's 2..8 s played at double speed from 10 s: ends at 13 s.
        const clip = rig.addClip('long', { start: 10, in: 2, out: 8, speed: 2 });
        rig.store.select(clip.id, rig.track('audio').id);
        rig.auto.addCaptionAt(1, 'bold'); // a hand-made caption goes with the run
        const result = await rig.auto.autoSubtitles({ style: 'bold' });
        return {
          result,
          caps: rig.auto
            .captions()
            .map((c) => [+c.start.toFixed(3), +(c.start + c.out - c.in).toFixed(3), c.text.content, c.name]),
        };
      });
      assert.ok(!got.rejected, got.message);
      assert.equal(got.value.result.engine, 'whisper.cpp');
      assert.equal(got.value.result.count, 3);
      assert.deepEqual(got.value.caps, [
        [10.5, 11.5, 'FIRST LINE', 'first line'],
        [12, 12.5, 'SECOND LINE', 'second line'],
        [12.75, 13, 'PAST THE OUT POINT', 'past the out point'],
      ]);
      assert.deepEqual(await eventually(tempFiles, (files) => files.length === 0), []);
    });

    test('a failed recognition leaves the captions alone and no WAV behind', async () => {
      await writeFile(join(whisperDir, 'fail'), '');
      const got = await inRig(app, async (rig) => {
        const before = rig.auto.captions().length;
        try {
          await rig.auto.autoSubtitles({});
          return 'finished';
        } catch (e) {
          return { message: String(e?.message ?? e), before, after: rig.auto.captions().length };
        }
      });
      assert.deepEqual(got.value, { message: 'whisper could not read this audio', before: 3, after: 3 });
      // the discard is not awaited
      assert.deepEqual(await eventually(tempFiles, (files) => files.length === 0), []);
    });
  });

  test('image clips are not captioned; a text selection gives nothing to caption', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      rig.addClip('still');
      const none = await rig.auto.autoSubtitles({}).then(
        () => 'finished',
        (e) => e.message,
      );
      const title = rig.M.createClip('text', { start: 0 });
      rig.store.state.project.tracks[0].clips.push(title);
      rig.addClip('stereo');
      rig.store.select(title.id, rig.store.state.project.tracks[0].id);
      const text = await rig.auto.autoSubtitles({}).then(
        () => 'finished',
        (e) => e.message,
      );
      return { none, text };
    });
    assert.deepEqual(got.value, { none: 'add a clip with audio first', text: 'add a clip with audio first' });
  });

  // Runs one analysis on a fresh clip of `id` with `props`, selected, and
  // answers its result and the project's marker times.
  const analyse = (id, props, call) =>
    inRig(
      app,
      async (rig, id, props, call) => {
        rig.clear();
        const clip = rig.addClip(id, props);
        const track = rig.store.state.project.tracks.find((t) => t.clips.includes(clip));
        rig.store.select(clip.id, track.id);
        const result = await rig.auto[call]();
        return { result, markers: rig.store.state.project.markers.map((m) => +m.time.toFixed(3)), adjust: clip.adjust };
      },
      id,
      props,
      call,
    );

  test('silence markers at the gap, through in point and speed', async () => {
    const whole = await analyse('gap', {}, 'findSilences');
    assert.equal(whole.value.result, 2);
    const [a, b] = whole.value.markers;
    assert.ok(Math.abs(a - 2) < 0.06 && Math.abs(b - 3.5) < 0.06, `${whole.value.markers}`);
    // Source 1..6 s at speed 2 from 10 s: the gap is at 10.5 to 11.25.
    const trimmed = await analyse('gap', { start: 10, in: 1, out: 6, speed: 2 }, 'findSilences');
    const [c, d] = trimmed.value.markers;
    assert.ok(Math.abs(c - 10.5) < 0.04 && Math.abs(d - 11.25) < 0.04, `${trimmed.value.markers}`);
    // Outside the clip's window nothing is marked.
    const outside = await analyse('gap', { start: 0, in: 4, out: 6 }, 'findSilences');
    assert.equal(outside.value.result, 0);
  });

  test('beat markers at the click period', async () => {
    const got = await analyse('clicks', {}, 'beats');
    const times = got.value.markers;
    assert.ok(times.length >= 9, `${times}`);
    for (let i = 1; i < times.length; i += 1) {
      assert.ok(Math.abs(times[i] - times[i - 1] - 0.5) < 0.06, `spacing at ${times[i]}`);
    }
    const fast = await analyse('clicks', { start: 2, speed: 2 }, 'beats');
    for (let i = 1; i < fast.value.markers.length; i += 1) {
      assert.ok(Math.abs(fast.value.markers[i] - fast.value.markers[i - 1] - 0.25) < 0.04);
    }
    assert.ok(fast.value.markers[0] >= 2);
  });

  test('scene markers at the hard cuts', async () => {
    const got = await analyse('cuts', { start: 1 }, 'scenes');
    assert.equal(got.value.result, 2);
    // Each marker is the half-second sample before its cut (2.25 s and 4.25 s), from 1 s.
    assert.deepEqual(got.value.markers, [3, 5]);
  });

  test('a late seeked event from an earlier seek does not sample the wrong frame', async () => {
    // A seek abandoned on a busy machine can still announce itself while the
    // next one runs. Stand in for it: when the scan seeks to the green span
    // (2.5 s), a "seeked" is fired at once, while the element still seeks.
    await inRig(app, () => {
      const proto = HTMLMediaElement.prototype;
      const native = Object.getOwnPropertyDescriptor(proto, 'currentTime');
      Object.defineProperty(proto, 'currentTime', {
        configurable: true,
        get: native.get,
        set(value) {
          native.set.call(this, value);
          if (value === 2.5 && this.seeking) this.dispatchEvent(new Event('seeked'));
        },
      });
      window.restoreSeek = () => {
        Object.defineProperty(proto, 'currentTime', native);
      };
    });
    try {
      const got = await analyse('cuts', { start: 1 }, 'scenes');
      assert.deepEqual(got.value.markers, [3, 5]);
    } finally {
      await inRig(app, () => window.restoreSeek());
    }
  });

  test('a seeked event that comes before its frame does not sample the previous frame', async () => {
    // On a busy machine `seeked` can reach the page before the seek's frame
    // replaces the one on show. Stand in for it: when the scan seeks to the
    // green span (2.5 s), the element claims at once that the seek is over
    // and fires "seeked", while the red frame of 2.0 s is still the one drawn.
    await inRig(app, () => {
      const proto = HTMLMediaElement.prototype;
      const time = Object.getOwnPropertyDescriptor(proto, 'currentTime');
      const seeking = Object.getOwnPropertyDescriptor(proto, 'seeking');
      const early = new WeakSet();
      Object.defineProperty(proto, 'seeking', {
        configurable: true,
        get() {
          return early.has(this) ? false : seeking.get.call(this);
        },
      });
      Object.defineProperty(proto, 'currentTime', {
        configurable: true,
        get: time.get,
        set(value) {
          time.set.call(this, value);
          if (value !== 2.5) return;
          early.add(this);
          this.dispatchEvent(new Event('seeked'));
          this.addEventListener('seeked', () => early.delete(this), { once: true });
        },
      });
      window.restoreSeek = () => {
        Object.defineProperty(proto, 'currentTime', time);
        Object.defineProperty(proto, 'seeking', seeking);
      };
    });
    try {
      const got = await analyse('cuts', { start: 1 }, 'scenes');
      assert.deepEqual(got.value.markers, [3, 5]);
    } finally {
      await inRig(app, () => window.restoreSeek());
    }
  });

  test('sound analyses refuse clips without analysed audio', async () => {
    for (const [id, call] of [
      ['mute', 'autoLoudness'],
      ['mute', 'findSilences'],
      ['still', 'beats'],
    ]) {
      const got = await analyse(id, {}, call);
      assert.deepEqual([got.rejected, got.message], [true, 'no audio was analysed for this clip'], `${id} ${call}`);
    }
    assert.equal(media.mute.peaks.length, 0);
    const audio = await analyse('gap', {}, 'scenes');
    assert.equal(audio.message, 'select a video clip first');
  });

  test('auto colour measures the clip neutral: a second run gives the same values', async () => {
    const got = await inRig(app, async (rig) => {
      rig.clear();
      const clip = rig.addClip('mute');
      rig.store.select(clip.id, rig.track('video').id);
      // Bounded in time, not in turns: a loaded machine only decodes later.
      const deadline = performance.now() + 15000;
      for (let i = 0; performance.now() < deadline; i += 1) {
        rig.engine.sync(0.5, false);
        if ([...rig.engine.pools.values()].every((p) => p.el.readyState >= 2 && !p.el.seeking) && i > 2) break;
        await new Promise((r) => setTimeout(r, 30));
      }
      rig.store.seek(0.5);
      const first = rig.auto.autoColor();
      const second = rig.auto.autoColor();
      return { first, second, adjust: rig.store.selected().clip.adjust };
    });
    assert.ok(!got.rejected, got.message);
    assert.deepEqual(got.value.second, got.value.first);
    assert.equal(got.value.adjust.exposure, got.value.first.exposure);
    assert.ok(
      got.value.first.exposure > 0.7 && got.value.first.exposure < 1.1,
      `grey frame: ${JSON.stringify(got.value.first)}`,
    );
  });
});
