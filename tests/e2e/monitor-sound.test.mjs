// What the editor sounds like at cuts while it plays: the engine's master
// output recorded (a tap on its master gain, with the playhead against the
// audio clock) while clips made here play, their sound a 90-ms 1-kHz beep
// every half second. A clip must be heard between its start and its end on
// the timeline and nowhere else: a beep split by a cut sounds as the beep
// unsplit did, once and whole, also when the split is made while playing;
// a beep cut away by an edit is not heard; a pause and a start just before
// a cut do not let the clip ahead sound early; a loop's wrap does not sound
// a clip the loop never reaches.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchPanels,
  importFiles,
  programBuilt,
  chord,
  median,
  startListening,
  stopListening,
  soundRuns,
  PATIENCE,
} from './harness.mjs';
import { timecodeClip } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

const SECONDS = 8;
// A beep every half second, a quarter second off the whole seconds, so that
// a split at 3.27 s falls inside the beep of 3.25 s.
const BEEPS = Array.from({ length: SECONDS * 2 }, (_, i) => 0.25 + i / 2);
const BEEP = 0.09;
// How far a beep's length may stand from the unsplit beep's. The halves of
// a split are played across the cut by one element (0.091 to 0.092 s were
// read offscreen, idle and loaded; handed from one element to another the
// beep came out 0.047 to 0.125 s, and broken). Still, an element's sound
// jumps by 15 to 25 ms at each change of its rate, which is how it is
// brought back when it strays from the playhead (a GL page 0.1 s behind
// heard the beep across the cut 0.06 s long, in one piece).
const LENGTH_SLACK = 0.045;
// The most of a cut-away beep that may come through a clip's fall.
const SLIVER = 0.004;
// A silence this short inside a beep is no break in it.
const BREAK = 0.002;
// A beep heard twice over at once, two copies of one recording, stands at
// up to twice its level, or as low as silence where the copies' phases meet
// opposed: inside a whole beep every millisecond's level stays within these
// shares of the unsplit beep's peak (0.88 to 1 were read).
const LEVEL = { low: 0.75, high: 1.15 };
// How far the playhead read for a run of sound may stand from the beep's
// place (the clock samples' frames, longer on a slow page just after play
// starts): less than half the beeps' spacing.
const PLACE = 0.2;
// A page held this long while playing (a busy machine) leaves the media
// sought: the play is repeated.
const HELD = 0.1;
// How far a beep heard just after a start may stand from its place, beyond
// where this page reads a beep in steady play (the control's last): a clock
// that ran from the press while the element started put the sound 0.08 to
// 0.2 s behind the playhead on a loaded GL page; in place, 0.035 s at most
// was read.
const START_PLACE = 0.05;

describe('the sound at cuts while the editor plays', { skip }, () => {
  let app;
  let page;
  let dir;
  // The unsplit beep: its length and peak, measured in this editor.
  let control;
  const seen = {};

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velto-monitor-sound-'));
    const beeps = timecodeClip(join(dir, 'beeps.webm'), { seconds: SECONDS, beeps: BEEPS });
    // A steady 440-Hz hum throughout: any of it heard is heard from where
    // the clip plays.
    const hum = timecodeClip(join(dir, 'hum.webm'), { seconds: 5, colour: 'blue' });
    app = await launchPanels();
    page = app.page;
    await importFiles(page, [beeps, hum]);
    await page.evaluate(() => {
      const { store } = window.__velto;
      store.setGuides(false);
      store.setLoop(false);
    });
  });

  after(async () => {
    if (seen && Object.keys(seen).length) console.log('heard:', JSON.stringify(seen));
    if (app) await app.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Puts these clips in an empty project: [{ file, track, start, in, out }],
  // `file` 'beeps' or 'hum', `track` 'video' or 'overlay'. Answers the ids.
  const place = (clips) =>
    page.evaluate(async (list) => {
      const M = await import(new URL('./js/model.js', location.href).href);
      const { store } = window.__velto;
      const media = store.state.project.media;
      const ids = [];
      store.mutate('sound test clips', (p) => {
        p.fps = 30;
        p.range = { in: null, out: null };
        for (const track of p.tracks) track.clips = [];
        for (const c of list) {
          const rec = media.find((m) => m.name.startsWith(c.file));
          const clip = M.createClip('video', {
            name: rec.name,
            mediaKey: rec.key,
            ext: 'webm',
            start: c.start,
            in: c.in,
            out: c.out,
          });
          p.tracks.find((t) => t.kind === c.track).clips.push(clip);
          ids.push(clip.id);
        }
      });
      store.select(null, null);
      store.setLoop(false);
      return ids;
    }, clips);

  const seek = (t) => page.evaluate((time) => window.__velto.store.seek(time), t);
  const state = () =>
    page.evaluate(() => {
      const s = window.__velto.store.state;
      return { playing: s.playing, playhead: s.playhead };
    });
  const space = async (want) => {
    await page.keyboard.press('Space');
    await page.waitForFunction((w) => window.__velto.store.state.playing === w, { timeout: 20000 * PATIENCE }, want);
  };
  // Waits until the playing playhead has reached `t`.
  const playedTo = (t) =>
    page.waitForFunction((at) => window.__velto.store.state.playhead >= at, { timeout: 60000 * PATIENCE }, t);
  // Waits until the paused monitor's media are in place at the playhead.
  const settled = () => page.evaluate(() => window.__velto.engine.settle(window.__velto.store.state.playhead));

  // Splits the clip `id` at `t` with Ctrl+B.
  async function split(id, t) {
    await page.evaluate((clipId) => window.__velto.store.select(clipId, null), id);
    await seek(t);
    const before = await page.evaluate(() => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).length);
    await chord(page, ['Control'], 'b');
    await page.waitForFunction(
      (n) => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).length === n + 1,
      { timeout: 10000 * PATIENCE },
      before,
    );
    await page.evaluate(() => window.__velto.store.select(null, null));
  }

  // The longest the page went without a frame while playing (audio-clock
  // seconds): a page held that long has its elements sought back to the
  // playhead, and what they sound then is no measure of a cut.
  const longestHold = (heard) => {
    const clock = heard.clock;
    let worst = 0;
    for (let i = 1; i < clock.length; i += 1)
      if (clock[i].playing && clock[i - 1].playing) worst = Math.max(worst, clock[i].audio - clock[i - 1].audio);
    return worst;
  };

  // Counts the seeks of the media elements from now (the engine's own, when
  // a page or a decoder held up too long puts an element back in place).
  const countSeeks = () =>
    page.evaluate(() => {
      const counter = { seeks: 0 };
      window.__veltoSeeks = counter;
      for (const entry of window.__velto.engine.pools.values()) {
        if (entry.kind !== 'video') continue;
        entry.el.addEventListener('seeking', () => {
          if (window.__veltoSeeks === counter) counter.seeks += 1;
        });
      }
    });
  const seeksSince = () => page.evaluate(() => window.__veltoSeeks.seeks);

  // Plays from `from` to `to` and answers the runs of sound heard; played
  // again (up to three times) while the page was held longer than HELD or
  // an element was sought while playing.
  async function playBetween(from, to) {
    let got = null;
    for (let attempt = 0; attempt < 3; attempt += 1) {
      await seek(from);
      await settled();
      await countSeeks();
      await startListening(page);
      await space(true);
      await playedTo(to);
      const seeks = await seeksSince();
      await space(false);
      const heard = await stopListening(page);
      got = { heard, runs: soundRuns(heard), held: round(longestHold(heard)), seeks };
      if (got.held <= HELD && seeks === 0) break;
    }
    return got;
  }

  // The beep heard at timeline time `at`: the runs that begin within PLACE
  // of it, as one beep from the first's start to the last's end, with the
  // silence inside it and the number of pieces it came in (parted by more
  // than BREAK). Null when nothing was heard there.
  function beepAt(heard, runs, at) {
    const near = runs.filter((r) => r.playhead != null && Math.abs(r.playhead - at) < PLACE);
    if (near.length === 0) return null;
    let gap = 0;
    let pieces = 1;
    for (let i = 1; i < near.length; i += 1) {
      gap += near[i].start - near[i - 1].end;
      if (near[i].start - near[i - 1].end > BREAK + 1e-9) pieces += 1;
    }
    // The steadiness of its level: each millisecond inside the runs, but
    // the two at each end of each.
    const inner = near.flatMap((r) => {
      const from = Math.round((r.start - heard.start) * 1000) + 2;
      const to = Math.round((r.end - heard.start) * 1000) - 2;
      return heard.level.slice(from, Math.max(from, to));
    });
    return {
      length: round(near[near.length - 1].end - near[0].start),
      low: inner.length ? Math.min(...inner) : 0,
      gap: round(gap),
      peak: Math.max(...near.map((r) => r.peak)),
      pieces,
      playhead: round(near[0].playhead),
    };
  }
  const round = (v) => Math.round(v * 1000) / 1000;

  test('an unsplit beep, heard as it is in the file (the control)', async () => {
    await place([{ file: 'beeps', track: 'video', start: 0, in: 0, out: SECONDS }]);
    const { heard, runs, held, seeks } = await playBetween(2.0, 4.0);
    const beeps = [2.25, 2.75, 3.25, 3.75].map((t) => beepAt(heard, runs, t));
    seen.control = { beeps, held, seeks };
    assert.ok(
      beeps.every((b) => b && b.pieces === 1),
      `each beep heard once: ${JSON.stringify(beeps)}`,
    );
    control = {
      length: median(beeps.map((b) => b.length)),
      peak: median(beeps.map((b) => b.peak)),
      // Where this page reads a beep in steady play, against its place.
      place: round(beeps[3].playhead - 3.75),
    };
    assert.ok(Math.abs(control.length - BEEP) < 0.02, `a beep lasts ${control.length} s`);
  });

  test('a beep split by a cut (Ctrl+B inside it) sounds once and whole, like the unsplit one', async () => {
    assert.ok(control, 'the control was measured');
    const [id] = await place([{ file: 'beeps', track: 'video', start: 0, in: 0, out: SECONDS }]);
    await split(id, 3.27);
    const { heard, runs, held, seeks } = await playBetween(2.0, 4.0);
    const cut = beepAt(heard, runs, 3.25);
    seen.split = { cut, control, held, seeks };
    assert.ok(cut, 'the beep across the cut is heard');
    assert.equal(cut.pieces, 1, `the beep across the cut comes in one piece: ${JSON.stringify(cut)}`);
    assert.ok(
      Math.abs(cut.length - control.length) <= LENGTH_SLACK,
      `the beep across the cut lasts ${cut.length} s against ${control.length} s unsplit`,
    );
    assert.ok(
      cut.peak <= control.peak * LEVEL.high && cut.low >= control.peak * LEVEL.low,
      `the beep across the cut stays at one level: ${cut.low} to ${cut.peak} against ${control.peak} unsplit`,
    );
  });

  test('a split made while the editor plays (Ctrl+B at the playhead) leaves every beep whole', async () => {
    assert.ok(control, 'the control was measured');
    let got = null;
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const [id] = await place([{ file: 'beeps', track: 'video', start: 0, in: 0, out: SECONDS }]);
      await page.evaluate((clipId) => window.__velto.store.select(clipId, null), id);
      await seek(2.0);
      await settled();
      await startListening(page);
      await space(true);
      // Inside the beep of 2.75 s, as the key comes.
      await playedTo(2.76);
      await chord(page, ['Control'], 'b');
      await page.waitForFunction(() => window.__velto.store.state.project.tracks.flatMap((t) => t.clips).length === 2, {
        timeout: 10000 * PATIENCE,
      });
      await playedTo(4.0);
      await space(false);
      const heard = await stopListening(page);
      const runs = soundRuns(heard);
      const cut = await page.evaluate(() => window.__velto.store.state.project.tracks.flatMap((t) => t.clips)[1].start);
      got = {
        cut: round(cut),
        beeps: [2.75, 3.25, 3.75].map((t) => beepAt(heard, runs, t)),
        held: round(longestHold(heard)),
      };
      if (got.held <= HELD) break;
    }
    seen.whilePlaying = got;
    assert.ok(got.cut > 2.0 && got.cut < 4.0, `the split falls where the playhead was: ${got.cut}`);
    for (const [i, beep] of got.beeps.entries()) {
      const what = `the beep at ${[2.75, 3.25, 3.75][i]} s: ${JSON.stringify(got)}`;
      assert.ok(beep && beep.pieces === 1, `${what} is heard once, in one piece`);
      // (The selected clip's panels slow the page: its element strays
      // further, its rate moves more.)
      assert.ok(Math.abs(beep.length - control.length) <= LENGTH_SLACK, `${what} is whole`);
      assert.ok(beep.low >= control.peak * LEVEL.low && beep.peak <= control.peak * LEVEL.high, `${what} at one level`);
    }
  });

  test('a beep the edit cut away, just after the out point, is not heard', async () => {
    // The first clip ends at 3.73 s, 20 ms before the source's beep of
    // 3.75 s; the second plays the same file from 4.1 s, its first beep
    // (4.25 s in the file) at 3.88 s.
    await place([
      { file: 'beeps', track: 'video', start: 0, in: 0, out: 3.73 },
      { file: 'beeps', track: 'video', start: 3.73, in: 4.1, out: SECONDS },
    ]);
    const { heard, runs, held, seeks } = await playBetween(2.6, 4.3);
    // The kept beeps by their places; anything heard between them is the
    // cut-away beep (the runs are in order on the audio clock).
    const nearest = (at) =>
      runs.reduce(
        (best, r) => (Math.abs(r.playhead - at) < Math.abs((best?.playhead ?? Infinity) - at) ? r : best),
        null,
      );
    const first = nearest(3.25);
    const second = nearest(3.88);
    const between = runs.slice(runs.indexOf(first) + 1, runs.indexOf(second));
    seen.cutAway = {
      heard: between.map((r) => ({ at: round(r.playhead), length: round(r.end - r.start), peak: r.peak })),
      kept: [beepAt(heard, runs, 3.25), beepAt(heard, runs, 3.88)],
      held,
      seeks,
    };
    assert.ok(
      first &&
        second &&
        first !== second &&
        Math.abs(first.playhead - 3.25) < PLACE &&
        Math.abs(second.playhead - 3.88) < PLACE,
      `the kept beeps are heard: ${JSON.stringify(seen.cutAway)}`,
    );
    // What an element's sound stands ahead of its clock (see LENGTH_SLACK)
    // can bring the cut-away beep's first milliseconds before the fall;
    // the fall lets no more through than SLIVER (1 to 2 ms were read on a
    // loaded machine). Before the fall was set on the audio clock, 31 to
    // 53 ms of that beep were heard.
    const through = seen.cutAway.heard.reduce((sum, r) => sum + r.length, 0);
    assert.ok(
      through <= SLIVER,
      `nothing but a sliver is heard between the kept beeps: ${JSON.stringify(seen.cutAway)}`,
    );
  });

  test('a pause and a start just before a cut do not sound the clip ahead early', async () => {
    assert.ok(control, 'the control was measured');
    const tries = [];
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const [id] = await place([{ file: 'beeps', track: 'video', start: 0, in: 0, out: SECONDS }]);
      await split(id, 3.0);
      await seek(1.5);
      await settled();
      await countSeeks();
      await startListening(page);
      await space(true);
      // Inside the second before the cut, where the clip ahead plays unheard.
      await playedTo(2.4);
      await space(false);
      const pausedAt = (await state()).playhead;
      // A short pause, as a user's double tap of Space.
      await new Promise((r) => setTimeout(r, 100));
      await space(true);
      await playedTo(3.2);
      const seeks = await seeksSince();
      await space(false);
      const heard = await stopListening(page);
      const beep = beepAt(heard, soundRuns(heard), 2.75);
      tries.push({ pausedAt: round(pausedAt), beep, held: round(longestHold(heard)), seeks });
      // A pause that came after 2.7 s, on a slow page, breaks the beep
      // itself, and so does a page held long: try again. (The pause itself
      // puts the paused element on the playhead's frame: a seek.)
      if (pausedAt < 2.7 && longestHold(heard) <= HELD) break;
    }
    const last = tries[tries.length - 1];
    seen.pause = { tries, control };
    assert.ok(last.pausedAt < 2.7, `paused before the beep: ${JSON.stringify(tries)}`);
    assert.ok(last.beep, `the beep at 2.75 s is heard: ${JSON.stringify(tries)}`);
    const off = round(last.beep.playhead - 2.75 - control.place);
    assert.ok(
      Math.abs(off) <= START_PLACE,
      `after the start the beep at 2.75 s is heard on its place: ${off} s off (${JSON.stringify(tries)})`,
    );
    assert.equal(last.beep.pieces, 1, `the beep comes in one piece: ${JSON.stringify(last.beep)}`);
    assert.ok(
      last.beep.peak <= control.peak * LEVEL.high && last.beep.low >= control.peak * LEVEL.low,
      `the beep at 2.75 s stays at one level: ${last.beep.low} to ${last.beep.peak} against ${control.peak}`,
    );
    assert.ok(
      Math.abs(last.beep.length - control.length) <= LENGTH_SLACK,
      `the beep at 2.75 s lasts ${last.beep.length} s against ${control.length} s`,
    );
  });

  test("a loop's wraps do not sound a clip beyond its out point from before the clip's in point", async () => {
    // Nothing plays between 2.0 and 2.9; the hum's clip starts at 3.0 s
    // from 1.5 s into its file, whose every second before that hums too.
    await place([{ file: 'hum', track: 'overlay', start: 3.0, in: 1.5, out: 4 }]);
    await seek(2.0);
    await page.keyboard.press('i');
    await seek(2.9);
    await page.keyboard.press('o');
    await page.waitForFunction(() => {
      const r = window.__velto.store.state.project.range;
      return r && r.in === 2 && r.out === 2.9;
    });
    await page.click('#loopBtn');
    assert.equal(await page.evaluate(() => window.__velto.store.state.loop), true);
    await seek(2.0);
    await settled();
    await startListening(page);
    await space(true);
    // Three wraps: the clock read back 2.0 three times over.
    await page.waitForFunction(
      () => {
        const clock = window.__veltoListening.clock;
        let wraps = 0;
        for (let i = 1; i < clock.length; i += 1) if (clock[i].playhead < clock[i - 1].playhead - 0.5) wraps += 1;
        return wraps >= 3;
      },
      { timeout: 60000 * PATIENCE },
    );
    await space(false);
    await page.click('#loopBtn');
    const heard = await stopListening(page);
    const runs = soundRuns(heard, 0.01);
    seen.loop = {
      runs: runs.length,
      ms: Math.round(runs.reduce((s, r) => s + (r.end - r.start), 0) * 1000),
      peak: runs.length ? Math.max(...runs.map((r) => r.peak)) : 0,
      at: runs.slice(0, 6).map((r) => round(r.playhead ?? -1)),
    };
    assert.deepEqual(runs, [], `sound heard in the loop: ${JSON.stringify(seen.loop)}`);
  });
});
