// The editor's audio graph. Every clip's element feeds a gain node of its
// own (media-timing.js makes and drives them); the gain nodes meet here.

import { clamp } from './model.js';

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

  return {
    ensure,
    resume,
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
