// The editor's audio graph. Every clip's element feeds a gain node of its
// own (media-timing.js makes them and says when each clip is heard); the
// gain nodes meet here, and their rises and falls are set on the audio
// clock here.

import { clamp } from './model.js';

// Two plans of a clip's gain this close are the same plan: the estimates of
// an element's clock move by a fraction of a millisecond from sync to sync,
// and those of a change far ahead more (by the element's rate, which its
// drift corrections move): by SCHEDULE_SHARE of the time until it.
export const SCHEDULE_SLACK = 0.001;
export const SCHEDULE_SHARE = 0.02;
// A rise already past is planned again for later only when it moves this
// far: a wobble of the estimate must never open a gap inside a sound.
export const PASSED_SLACK = 0.02;

/** A gain that stays shut. */
export const SHUT = Object.freeze({ level: 0, rise: null, fall: Infinity });

/**
 * A clip's gain plan on the audio clock at `now`: { level, rise, fall },
 * `rise` the audio time its gain opens at `level` (at or before `now`:
 * open already; null: shut), `fall` the time it shuts (Infinity: not
 * planned). `heard` is the clip's { level, rise, fall } in seconds from now,
 * or null for silence.
 */
export function gainPlan(heard, now) {
  if (!heard || heard.rise == null || !(heard.level > 0)) return SHUT;
  return { level: heard.level, rise: now + heard.rise, fall: now + heard.fall };
}

/** The gain of plan `plan` at audio time `t`. */
export function gainAt(plan, t) {
  return plan.rise != null && plan.rise <= t && t < plan.fall ? plan.level : 0;
}

/**
 * Whether the plan `next` is the plan `applied` again, at audio time `now`:
 * the same level, and each change either past in both or as near as the
 * slack allows (a rise already past counts as past until it moves
 * PASSED_SLACK on).
 */
export function samePlan(applied, next, now) {
  if (applied.rise == null || next.rise == null) return applied.rise == null && next.rise == null;
  if (Math.abs(applied.level - next.level) > 1e-4) return false;
  const slack = (t) => Math.max(SCHEDULE_SLACK, (t - now) * SCHEDULE_SHARE);
  const riseSame =
    applied.rise <= now
      ? next.rise - now < PASSED_SLACK
      : next.rise > now && Math.abs(applied.rise - next.rise) <= slack(applied.rise);
  if (!riseSame) return false;
  if (applied.fall === Infinity || next.fall === Infinity) return applied.fall === next.fall;
  if (applied.fall <= now) return next.fall - now <= SCHEDULE_SLACK;
  return Math.abs(applied.fall - next.fall) <= slack(applied.fall);
}

// The audio graph: an AudioContext at 48 kHz with a master gain, made on
// first need, and a recording destination for export made on request. The
// clips meet in `mix`, the film's sound; the master gain after it is the
// monitor volume, the listener's, so only the speakers hear it: an export
// records the mix before it.
export function createAudioGraph(report) {
  let audioCtx = null;
  let mix = null;
  let masterGain = null;
  let exportDest = null;
  let tried = false;
  // Gain node -> the plan last set on its gain.
  const applied = new WeakMap();

  function ensure() {
    if (audioCtx || tried) return audioCtx;
    tried = true;
    const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AC) return null;
    try {
      audioCtx = new AC({ sampleRate: 48000 });
      mix = audioCtx.createGain();
      masterGain = audioCtx.createGain();
      masterGain.gain.value = 1;
      mix.connect(masterGain);
      masterGain.connect(audioCtx.destination);
    } catch (err) {
      // Without an audio graph the elements play at their own volume.
      audioCtx = null;
      mix = null;
      masterGain = null;
      report(err);
    }
    return audioCtx;
  }

  function resume() {
    ensure();
    if (audioCtx && audioCtx.state === 'suspended') audioCtx.resume().catch(report);
  }

  function setMasterVolume(value) {
    ensure();
    if (!masterGain) return;
    const v = Number(value);
    masterGain.gain.value = clamp(Number.isFinite(v) ? v : 1, 0, 1.5);
  }

  function destination() {
    ensure();
    if (!audioCtx) return null;
    if (!exportDest) {
      exportDest = audioCtx.createMediaStreamDestination();
      // A silent source of its own keeps the recording's sound track
      // delivering when no clip sounds: once paused elements were routed
      // into the mix, the track was seen to deliver nothing at all, and the
      // recorder, waiting for its sound, never started (a sequence of stills).
      try {
        const silence = audioCtx.createConstantSource();
        silence.offset.value = 0;
        silence.connect(exportDest);
        silence.start();
      } catch (err) {
        report(err);
      }
    }
    // Connected on every call: a caller may have disconnected it after an
    // export, and connecting a connected node again changes nothing.
    mix.connect(exportDest);
    return exportDest;
  }

  // Sets `plan` on a gain node: every change planned before is taken back
  // (those still ahead), the gain set to its value now, and the plan's
  // rise and fall set at their times on the audio clock.
  function apply(node, plan, now) {
    const param = node.gain;
    param.cancelScheduledValues(now);
    param.setValueAtTime(gainAt(plan, now), now);
    if (plan.rise != null && plan.rise > now && plan.rise < plan.fall) param.setValueAtTime(plan.level, plan.rise);
    if (plan.rise != null && Number.isFinite(plan.fall) && plan.fall > now) param.setValueAtTime(0, plan.fall);
    applied.set(node, plan);
  }

  // Plans when a clip's gain node lets its sound through (`heard`, see
  // gainPlan), unless the plan already set is the same.
  function schedule(node, heard) {
    if (!audioCtx) return;
    const now = audioCtx.currentTime;
    const next = gainPlan(heard, now);
    const last = applied.get(node);
    if (last && samePlan(last, next, now)) return;
    apply(node, next, now);
  }

  // Shuts a clip's gain node now, taking back every change planned ahead.
  function silence(node) {
    if (!audioCtx) return;
    apply(node, SHUT, audioCtx.currentTime);
  }

  return {
    ensure,
    resume,
    schedule,
    silence,
    setMasterVolume,
    destination,
    get ctx() {
      return audioCtx;
    },
    get master() {
      return masterGain;
    },
    get mix() {
      return mix;
    },
    get exportDest() {
      return exportDest;
    },
  };
}
