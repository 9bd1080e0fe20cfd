// @ts-check
// The playback clock: one animation-frame loop that moves the playhead while
// playing and draws the monitor when what it shows may have changed. The
// clock's decisions are pure functions at module level.

import { rangeWindow, sequenceDuration } from './model.js';

// The media elements play on while the page is held: the clock keeps up with
// them through a held frame up to this long. Capped at 0.2 s, the frames of
// a loaded GL page, 0.3 s apart, each left the playhead behind its media
// (by 0.1 s within a second), and the rate taking that back broke their
// sound; a page held longer (a hidden window) jumps no further.
export const FRAME_STEP_CAP = 0.5;

/** Seconds since the previous frame, capped so a stalled page jumps at most FRAME_STEP_CAP. */
export function frameDelta(now, last) {
  return Math.min(FRAME_STEP_CAP, Math.max(0, (now - last) / 1000));
}

/** Where the playing clock stops or wraps: the active range's end, else the sequence end. */
export function playEnd(project) {
  const win = rangeWindow(project);
  return win.active ? win.end : sequenceDuration(project);
}

/**
 * One step of the playback clock: where the playhead goes and whether
 * playback stops there. The end is the active range's end, else the sequence
 * end; with loop on playback jumps to the range's start (or 0).
 */
export function clockStep(project, playhead, dt, loop) {
  const win = rangeWindow(project);
  const loopPoint = win.active ? win.start : 0;
  const end = playEnd(project);
  const next = playhead + dt;
  if (next >= end) return loop ? { playhead: loopPoint, stop: false } : { playhead: end, stop: true };
  return { playhead: next, stop: false };
}

// As play starts, the clock waits this long at most for the media at the
// playhead to run. Run from the press, it left them behind by as long as an
// element takes to start (0.15 to 0.2 s on a loaded machine), the sound that
// late for seconds while the rate took it back; a file that never starts
// must not hold the playhead.
export const START_WAIT_MS = 500;

/**
 * The playhead at a frame while play starts, from `playhead` where it was
 * pressed, `waitedMs` since then: held while any of the media at the
 * playhead (`clocks`, [{ running, time }], `time` where an element's clock
 * stands on the timeline) does not run yet, then on from where the running
 * ones stand: the one furthest behind, never back, and no further than the
 * time waited. Answers { playhead, started }.
 */
export function startStep(clocks, playhead, waitedMs) {
  if (waitedMs < START_WAIT_MS && clocks.some((c) => !c.running)) return { playhead, started: false };
  const times = clocks.filter((c) => c.running).map((c) => c.time);
  const behind = times.length ? Math.min(...times) : playhead;
  return { playhead: playhead + Math.min(waitedMs / 1000, Math.max(0, behind - playhead)), started: true };
}

/** What the paused monitor shows depends on; a new key means draw again. */
export function frameKey(state, changes) {
  return `${state.playhead}|${state.showGuides}|${state.compare}|${changes}`;
}

/**
 * True when no pooled media element is still loading or seeking, so a frame
 * drawn now stays right until something changes.
 */
export function mediaSettled(pools) {
  for (const entry of pools.values()) {
    const el = entry.el;
    if (!el || entry.kind === 'audio') continue;
    if (entry.kind === 'image') {
      if (!el.complete) return false;
    } else if (!el.error && (el.seeking || el.readyState < 2)) {
      return false;
    }
  }
  return true;
}

/**
 * The playhead `steps` frames (negative: back) from `playhead` at `fps`: the
 * start of a frame, exactly `index / fps`. The count starts from the frame
 * shown at the playhead (a playhead a hair before a frame's start, as sums
 * of 1/fps land, is on that frame), never by adding 1/fps, whose error
 * grows with every step. Never before 0.
 */
export function frameStepTime(playhead, fps, steps) {
  const shown = Math.floor(Math.max(0, Number(playhead) || 0) * fps + 1e-6);
  return Math.max(0, shown + steps) / fps;
}

/** Where Play starts: from 0 when the playhead stands at the sequence end. */
export function playStart(project, playhead) {
  return playhead >= sequenceDuration(project) - 0.02 ? 0 : playhead;
}

/**
 * The clock of the running editor. `playBtn` shows the play state. Answers
 * { setPlaying, start }: `start` begins the loop once start-up is done.
 */
export function createPlayback({ store, engine, playBtn }) {
  let lastFrame = 0;
  // While paused the monitor is drawn only when something it shows may have
  // changed: a store notice (the playhead and the monitor toggles send one), a
  // font arriving, or a media element still loading or seeking.
  let drawnKey = null;
  let drawnSettled = false;
  let changes = 0;
  // Whether the previous frame played, and the frame play started at while
  // the clock waits for the media (startStep).
  let wasPlaying = false;
  let startedAt = null;

  function setPlaying(flag) {
    if (store.state.exportBusy) return;
    const playing = Boolean(flag);
    if (playing) {
      const from = playStart(store.state.project, store.state.playhead);
      if (from !== store.state.playhead) store.seek(from);
      // A pause and a start between two frames (a double tap of Space on a
      // loaded page) are a start too: the media were paused meanwhile.
      startedAt = performance.now();
    }
    store.setPlaying(playing);
    if (playing) engine.resumeAudio();
    else engine.pauseAll();
    playBtn.classList.toggle('is-playing', playing);
    playBtn.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  }

  function loop(now) {
    const s = store.state;
    const dt = frameDelta(now, lastFrame);
    lastFrame = now;
    if (s.playing) {
      // Every start counts, also one made on the store directly.
      if (!wasPlaying && startedAt === null) startedAt = now;
      let move = dt;
      if (startedAt !== null) {
        const start = startStep(engine.startClocks(s.playhead), s.playhead, Math.max(0, now - startedAt));
        move = start.playhead - s.playhead;
        if (start.started) startedAt = null;
      }
      const step = clockStep(s.project, s.playhead, move, s.loop);
      store.seek(step.playhead);
      if (step.stop) setPlaying(false);
    } else {
      startedAt = null;
    }
    wasPlaying = store.state.playing;
    if (s.exportBusy) {
      // The renderer owns the canvas; draw afresh once it gives it back.
      drawnKey = null;
    } else {
      const key = frameKey(s, changes);
      if (s.playing || key !== drawnKey || !drawnSettled) {
        // A frame counts as final only when the media were ready before the
        // draw and still are after it (a tick may make or seek an element).
        const settledBefore = mediaSettled(engine.pools);
        engine.tick(s.playhead, s.playing, playEnd(s.project));
        drawnKey = key;
        drawnSettled = settledBefore && mediaSettled(engine.pools);
      }
    }
    requestAnimationFrame(loop);
  }

  function start() {
    store.subscribe(() => {
      changes += 1;
    });
    if (document.fonts)
      document.fonts.addEventListener('loadingdone', () => {
        changes += 1;
      });
    lastFrame = performance.now();
    requestAnimationFrame(loop);
  }

  return { setPlaying, start };
}
