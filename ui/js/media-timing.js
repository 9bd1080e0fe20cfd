// The media elements' timing: which clips keep an element (the pool's
// reach), where each element stands and how fast it runs against the
// playhead (play-ahead before a cut, drift taken back by rate, seeks), the
// picture held while a video seeks and how far a picture lags its sound.
// The rules are functions at module level that take the element's state
// and give a plan; `createElementPool` holds the elements and carries the
// plans out. The audio graph it feeds is handed to it (audio-graph.js).

import { fileUrl } from './platform.js';
import { clipEnd, clamp, volumeAt, sourceTimeAt } from './model.js';

// While playing, an element that drifts off the clock is brought back by a
// slight change of its rate, which its sound follows without a jump (a seek
// restarts the sound some way off and leaves the picture empty until it
// lands). A drift below DRIFT_START is left alone; a correction runs until
// the drift is under DRIFT_SETTLED, the rate moving the drift's share
// (RATE_GAIN per second of drift, in steps of RATE_STEP) up to
// RATE_SHIFT_MAX of the clip's rate. A drift past DRIFT_SEEK, or any drift
// after the clock jumped (a ruler click, a loop), is sought: a 0.4-s stall
// taken back by the rate left the sound 255 to 482 ms late for seconds, and
// 40 to 100 ms later than before the stall after that (the element's clock
// does not count the sound a stall leaves queued); a seek starts the sound
// afresh where the clock is, within a few milliseconds.
export const DRIFT_START = 0.03;
export const DRIFT_SETTLED = 0.008;
export const DRIFT_SEEK = 0.3;
export const RATE_SHIFT_MAX = 0.06;
const RATE_GAIN = 1;
const RATE_STEP = 0.005;
const HEARD_DRIFT = { start: DRIFT_START, gain: RATE_GAIN, shiftMax: RATE_SHIFT_MAX };
// An element whose sound an export lays from its file is silent: no sound
// tells a change of its rate, so its picture is brought back from a drift of
// a third of a frame and five times as fast (its drift counted in the
// picture's lag behind the laid sound, 30 to 106 ms on a loaded two-core
// machine with the heard element's rule).
export const QUIET_DRIFT = Object.freeze({ start: 0.01, gain: 5, shiftMax: 0.25 });
// No clip's sound laid from elsewhere.
const NONE = new Set();
// Two clips whose end and start stand this close make a cut.
const CUT_SLACK = 0.001;
// A split rounds the second half's start to hundredths of a second, not its
// in point: the halves of a split meet within this on the timeline.
const SPLIT_ROUNDING = 0.005 + 1e-6;
// The rates a media element plays at.
const ELEMENT_RATE_MIN = 0.0625;
const ELEMENT_RATE_MAX = 16;
// The clock jumped when it moved back, or forward further than the wall
// clock did since the previous sync and this much more.
const JUMP_SLACK = 0.05;
const ACTIVE_SLACK = 0.02; // elements start and stop this much around their clip
// Elements are kept only for clips near the playhead: made this long before
// a clip starts (so they load and position before they are shown) and
// released this long after it ends.
export const POOL_AHEAD = 3;
export const POOL_BEHIND = 1;
// A playing element starts this long (timeline seconds) before its clip,
// silent, where its media has that much before the in point. Started at the
// cut itself, a video's first frames came late or never (on a loaded machine
// its first 60 to 100 ms went missing from exports). Started a quarter
// second ahead, the picture came on time but the sound of an element
// playing that briefly still came 15 to 45 ms after its picture; after a
// second it is as close as an element's that has played for long.
export const PREROLL = 1;
// A seek to time t lands this far inside the frame that starts at t: a
// decoder given the exact start of a frame may show the frame before it
// (frame times are rounded to the millisecond in WebM), so the paused
// picture at 3.0 s would be the frame of 2.967 s. Less than the shortest
// frame (240 fps), more than the rounding.
export const SEEK_INTO_FRAME = 0.002;
// How long a still or the first frame of an export waits for its media to
// finish seeking.
const SETTLE_LIMIT_MS = 3000;
const SETTLE_PAINTS = 3;

// The next painted frame, or 50 ms when the page is not painting.
function nextPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Whether a clip is on screen at `time`.
export function isActive(clip, time) {
  return clip.start <= time && time < clipEnd(clip);
}

// The transition into a clip: its id ("none" without one) and duration.
export function transitionOf(clip) {
  const tr = clip.transition && typeof clip.transition === 'object' ? clip.transition : null;
  const id = tr && typeof tr.id === 'string' ? tr.id : 'none';
  const duration = tr && Number.isFinite(Number(tr.duration)) ? Number(tr.duration) : 0;
  return { id, duration };
}

/**
 * Whether `next` goes on where `clip` stops, as the two halves of a split
 * do: the next moment of the same file (`sameFile`), at the same speed, at
 * the same place on the timeline, with no transition between them and both
 * heard. One element then plays across the cut: handed from one element to
 * another, the sound at the cut moved by the tens of milliseconds the two
 * elements' sound stands apart from their clocks, a beep split by the cut
 * heard longer, or broken.
 */
export function continues(clip, next, sameFile) {
  if (!clip || !next || !sameFile || clip.muted || next.muted) return false;
  const speed = (c) => (Number(c.speed) > 0 ? Number(c.speed) : 1);
  if (speed(clip) !== speed(next)) return false;
  if (Math.abs(clipEnd(clip) - next.start) > SPLIT_ROUNDING || Math.abs(clip.out - next.in) > CUT_SLACK) return false;
  const tr = transitionOf(next);
  return tr.id === 'none' || !(tr.duration > 0);
}

/**
 * For each clip of a track, whether it goes on from the clip before it
 * (continues; `sameFile(a, b)` tells whether two clips play one file).
 */
export function goesOnLinks(clips, sameFile) {
  return clips.map((clip, i) => i > 0 && continues(clips[i - 1], clip, sameFile(clips[i - 1], clip)));
}

/**
 * Where in its file the sound of `clips[i]`'s element ends at `time`: the
 * out point of the last of the clips that go on from it (`links`, from
 * goesOnLinks) and that the playhead has not reached yet, its own out point
 * otherwise. (Once the playhead reaches the next clip, the element is that
 * clip's.)
 */
export function soundOut(clips, i, time, links) {
  let j = i;
  while (j + 1 < clips.length && time < clips[j + 1].start && links[j + 1]) j += 1;
  return clips[j].out;
}

/**
 * Where in its file the sound of `clips[i]`'s element may begin at `time`:
 * the in point of the first of the clips it goes on from, when the playhead
 * has reached it, its own in point otherwise. The element carried across
 * from the clip before (a clock behind the playhead) still sounds that
 * clip's last moments when the playhead reaches this one: gated at its own
 * in point, the sound broke for as long.
 */
export function soundIn(clips, i, time, links) {
  let j = i;
  while (j > 0 && time >= clips[j].start && links[j]) j -= 1;
  return clips[j].in;
}

// The ids of the clips for which `keeps(clip)` holds, with the clip a
// transition into each of them blends from.
export function clipIdsWith(project, keeps) {
  const ids = new Set();
  for (const track of project.tracks) {
    const clips = track.clips;
    for (let i = 0; i < clips.length; i += 1) {
      const clip = clips[i];
      if (!keeps(clip)) continue;
      ids.add(clip.id);
      if (i > 0) {
        const tr = transitionOf(clip);
        if (tr.id !== 'none' && tr.duration > 0) ids.add(clips[i - 1].id);
      }
    }
  }
  return ids;
}

// Clips whose elements the pool keeps at `time`: those near the playhead and
// the clips nearby transitions blend from.
export function clipIdsNear(project, time) {
  return clipIdsWith(project, (clip) => time >= clip.start - POOL_AHEAD && time < clipEnd(clip) + POOL_BEHIND);
}

function mediaDuration(el) {
  const d = el.duration;
  return Number.isFinite(d) && d > 0 ? d : Infinity;
}

/**
 * Where to seek an element to show the frame of source time `t`: the frame
 * whose span contains t, a frame boundary belonging to the frame that starts
 * there. `end` is the media's length (Infinity when unknown).
 */
export function seekTime(t, end = Infinity) {
  return Math.max(0, Math.min(t + SEEK_INTO_FRAME, end));
}

/**
 * The playback rate that brings an element playing at `current` back to its
 * place when it stands `drift` timeline seconds ahead of it (negative:
 * behind), for a clip played at `rate`: the clip's rate when in place (a
 * correction under way, seen in `current`, runs on until the drift is
 * under DRIFT_SETTLED), else slower while ahead and faster while behind, by
 * at most RATE_SHIFT_MAX of the rate. The rates come in steps, so a
 * correction changes the element's rate a few times, not every frame.
 * `rule` { start, gain, shiftMax } gives another start, share and bound
 * (QUIET_DRIFT for a silent element).
 */
export function driftRate(rate, drift, current, rule = HEARD_DRIFT) {
  const size = Math.abs(drift);
  const correcting = Math.abs(current - rate) > (rate * RATE_STEP) / 2;
  if (!(size >= DRIFT_SETTLED) || (!correcting && size < rule.start)) return rate;
  const shift = Math.min(rule.shiftMax, Math.ceil((size * rule.gain) / RATE_STEP - 1e-9) * RATE_STEP);
  return rate * (1 - Math.sign(drift) * shift);
}

/**
 * Whether the playing clock jumped between the previous sync (`prev`:
 * { time, at, playing }, `at` in page milliseconds, or null) and this one
 * at `time` when `now`: it went back, or forward faster than real time. A
 * stall moves it as far as the wall clock at most, never a jump.
 */
export function clockJumped(prev, time, now) {
  if (!prev || !prev.playing) return false;
  const moved = time - prev.time;
  return moved < -JUMP_SLACK || moved > Math.max(0, now - prev.at) / 1000 + JUMP_SLACK;
}

/**
 * How long before its clip (timeline seconds) a clip's element starts to
 * play: PREROLL, or as much of the media as lies before the in point.
 */
export function prerollOf(clip) {
  const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
  return Math.max(0, Math.min(PREROLL, (Number(clip.in) || 0) / speed));
}

/**
 * When a playing clip's sound is heard, in seconds from now: { level, rise,
 * fall }, or null when it is not heard before its next plan. A clip is heard
 * while its element's sound stands between its in and out points, and not
 * after the playing clock stops or wraps at `until` (`time` the playhead):
 * so a cut between two halves of one recording hands the sound from one
 * element to the other at the same point of the recording, and what an edit
 * cut away before an in point or after an out point is never heard. `in`
 * and `out` are where its sound begins and ends in the file (soundIn,
 * soundOut: clips that go on one from another are heard from one element).
 * `at` is where the element's sound stands in its file (its clock), `rate`
 * how fast its sound runs, `running` whether its clock runs: a clock not yet running places nothing in time, so a clip whose
 * element stands before its in point waits silent for the next plan
 * (rise null), and one inside its clip is heard from now. `handover`,
 * when the clip follows another at a cut whose element still sounds, is
 * the seconds until that one falls: a running element rises then, so the
 * two never sound at once nor leave a gap. An element's sound stands off
 * its clock by some milliseconds, and by 15 to 25 ms more after each change
 * of its rate (a drift taken back): placed by its own clock, the incoming
 * clip left a gap or sounded together with the outgoing one; handed over,
 * that offset moves the sound at the cut instead.
 */
export function soundWindow(
  clip,
  { time, at, running, rate, until = Infinity, handover = null, in: inPoint = clip.in, out = clip.out },
) {
  const r = rate > 0 ? rate : 1;
  let rise = (inPoint - at) / r;
  if (!running) rise = rise > 0.001 ? null : 0;
  // Taking over from the clip before, it rises as that one falls.
  else if (Number.isFinite(handover)) rise = handover;
  const fall = Math.min((out - at) / r, until - time);
  if (rise === null || !(fall > 0) || rise >= fall) return null;
  return { level: volumeAt(clip, rise > 0 ? clip.start : Math.max(time, clip.start)), rise, fall };
}

/**
 * Whether an element's clock runs (its sound advancing with it): not
 * paused, seeking, ended or short of data, and seen to move (`current`
 * against `last`, the time a sync read before) since it last started or
 * sought (`was`, the previous answer). A started element stands still a
 * while before its sound begins.
 */
export function elementRunning(el, current, last, was) {
  if (el.paused || el.seeking || el.ended || el.readyState < 3) return false;
  return was || (last != null && current !== last);
}

// What a clip's element must do at `time`. `el` gives the element's state
// (currentTime, duration, playbackRate, ended). Null fields leave that part
// of the element as it is; `active` false means paused and silent, nothing
// else. `jumped` tells that the playing clock jumped since the previous
// sync; `sound.until` is the time where the playing clock stops or wraps
// (Infinity: it runs on), `sound.running` whether the element's clock was
// seen running since it last started or sought (elementRunning). `heard`
// is when the clip's sound is heard (soundWindow, from `sound.in` to
// `sound.out`): null for silence; `sound.carried` that the clip's sound is
// laid from elsewhere (an export's decoded sound, or the element of the clip
// it goes on from), its element silent.
export function elementPlan(track, clip, el, time, playing, fps, jumped = false, sound = {}) {
  const end = clipEnd(clip);
  if (time >= end + ACTIVE_SLACK) {
    // Past its clip the element is kept for a transition that blends from
    // it: it holds the clip's last frame. While playing, an element that
    // ran through its out point and was paused just past it already shows
    // the clip's end: sought back, it would have no picture to draw until
    // the seek is done, at the start of the transition out of the clip.
    const last = Math.max(clip.in, Math.min(clip.out, mediaDuration(el)) - 0.5 / fps);
    const current = Number.isFinite(el.currentTime) ? el.currentTime : 0;
    const beyond = playing ? ACTIVE_SLACK + 1 / fps : 0;
    const holds = current >= last - 0.5 / fps && current <= last + 0.5 / fps + beyond;
    return { active: false, seek: holds ? null : seekTime(last) };
  }
  const mediaEnd = mediaDuration(el);
  const current = Number.isFinite(el.currentTime) ? el.currentTime : 0;
  const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
  // Timeline seconds until the clip starts, while it has not.
  const ahead = Math.max(0, clip.start - time);
  const lead = prerollOf(clip);
  const rolling = playing && lead > 0 && ahead > 0 && ahead <= lead;
  if (!rolling && !(clip.start - ACTIVE_SLACK <= time)) {
    // Before its clip the element waits, decoded, where it starts to play:
    // its preroll's start (paused inside the preroll, where the playhead
    // has it), so that starting it is not a seek. A seek asked for while its
    // file was still loading can be lost (the load starts over from 0): it
    // is asked again.
    const first = Math.min(clip.in - Math.min(lead, ahead) * speed, mediaEnd);
    return { active: false, seek: Math.abs(current - first) > 0.5 / fps ? seekTime(first, mediaEnd) : null };
  }
  // A prerolled element is silent until its clip starts (see `heard`).
  const prerolled = lead > 0 && ahead > 0;
  const target = prerolled ? clip.in - ahead * speed : sourceTimeAt(clip, time);
  // Past the end of its media the clip holds the last frame in silence; the
  // element is never started again (that would rewind it to 0).
  const pastEnd = target >= mediaEnd - 0.001;
  const wanted = pastEnd ? mediaEnd : target;
  const rate = clamp(speed, ELEMENT_RATE_MIN, ELEMENT_RATE_MAX);
  // While paused the picture is the playhead's frame: anything beyond half a
  // frame is sought. While playing each element runs on its own clock, its
  // rate bringing it back when it drifts, sought only far off or after a
  // jump of the clock.
  const following = playing && !pastEnd;
  let tolerance = 0.5 / fps;
  if (following) tolerance = jumped ? DRIFT_START * speed : DRIFT_SEEK * speed;
  const seek = Math.abs(current - wanted) > tolerance;
  const elRate = el.playbackRate || 1;
  const rule = sound.carried ? QUIET_DRIFT : undefined;
  const wantedRate = following && !seek ? driftRate(rate, (current - wanted) / speed, elRate, rule) : rate;
  const nextRate = clamp(wantedRate, ELEMENT_RATE_MIN, ELEMENT_RATE_MAX);
  // An element that ran into its end before the clock did stays there too.
  const holdEnd = pastEnd || el.ended;
  const silent = track.muted || clip.muted || pastEnd || !!sound.carried;
  // A playing element sought sounds where its clock stood until the seek
  // lands (the sound it had queued): it is silent until it runs again.
  const heard =
    playing && !silent && !seek
      ? soundWindow(clip, {
          time,
          at: current,
          running: !!sound.running,
          rate: nextRate,
          until: sound.until ?? Infinity,
          handover: sound.handover,
          in: sound.in ?? clip.in,
          out: sound.out ?? clip.out,
        })
      : null;
  return {
    active: true,
    seek: seek ? (pastEnd ? wanted : seekTime(wanted, mediaEnd)) : null,
    rate: Math.abs(elRate - nextRate) > 1e-6 ? nextRate : null,
    gain: silent || prerolled ? 0 : volumeAt(clip, time),
    heard,
    unseen: prerolled && playing,
    play: playing && !holdEnd,
  };
}

// Draws an element's picture. An element whose decoder has no frame for the
// current position yet throws here; the next frame draws it.
export function drawPicture(target, el, ...box) {
  try {
    target.drawImage(el, ...box);
  } catch {
    // no decoded frame yet: nothing to draw for this frame
  }
}

// ---------------------------------------------------------------------------
// The element pool: one media element per clip id (`entries`), each video or
// audio element fed through its own gain node into the audio graph's master.
// Video and audio elements are reused from clip to clip, so however long the
// project, no more of them exist than were ever in use at once.

// Positions an element. Before its metadata has loaded an element may
// refuse; the next sync positions it.
function seekElement(el, seconds) {
  try {
    el.currentTime = seconds;
  } catch {
    // not seekable yet: the next sync seeks again
  }
}

function makeImageEntry(rec) {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = fileUrl(rec.path);
  return { el: img, gain: null, url: rec.path, kind: 'image', released: false };
}

// A video or audio element with its routing into the audio graph. A
// media-element source node binds its element to the audio context for the
// context's whole life (an element takes one source node, and disconnecting
// does not free it), so an element that was routed is never made twice: a
// released one waits in the pool's spares, source and gain node still
// attached, and is given the next clip's file. `holder.entry` is the pool
// entry the element serves at present, null while it waits.
function makeMediaHolder(audio, report, tag) {
  const audioCtx = audio.ensure();
  const el = document.createElement(tag);
  el.preload = 'auto';
  el.playsInline = true;
  el.muted = false;
  el.volume = 0;
  const holder = { el, tag, gain: null, entry: null, shown: null, origin: 0, step: null, stepFrom: null, kept: null };
  // What a draw of the video last painted (`shown`, its media time) and
  // the file's frame duration (`step`) are read from the frames the draws
  // take (takes). No frame callback is asked for: a video with one
  // pending has its frame changed only when the compositor begins a frame
  // for it, which a video outside the document is given late on a loaded
  // machine, and every draw then painted a frame up to a quarter second old
  // (a flash at 0.5 s was lost from an export's first second). Without
  // one, each draw brings its frame up to its clock.
  if (tag === 'video') {
    // Two frames with a seek between them are no measure of the duration.
    el.addEventListener('seeking', () => {
      holder.stepFrom = null;
      dropKept(holder);
    });
  }
  // A file URL that refuses the cross-origin request still plays its
  // picture without the cross-origin setting: on an entry's first error the
  // element loads the same file again without it.
  el.addEventListener('error', () => {
    const entry = holder.entry;
    if (!entry || entry.released || entry.errored) return;
    entry.errored = true;
    if (el.hasAttribute('crossorigin')) {
      el.removeAttribute('crossorigin');
      reloadEntry(entry);
    }
  });
  // The first frame is in: a position asked for while the file loaded is
  // sought now.
  el.addEventListener('loadeddata', () => {
    const entry = holder.entry;
    if (!entry || entry.released) return;
    entry.hasFrame = true;
    const pending = entry.pendingSeek;
    entry.pendingSeek = null;
    if (pending != null) seekElement(el, pending);
  });
  if (audioCtx) {
    try {
      const source = audioCtx.createMediaElementSource(el);
      const gain = audioCtx.createGain();
      gain.gain.value = 0;
      source.connect(gain);
      holder.gain = gain;
    } catch (err) {
      // The element then plays at its own volume, set by sync.
      holder.gain = null;
      report(err);
    }
    // The graph reads the element after its own volume: at 0 it would feed
    // silence. On that path only the gain node sets the level.
    el.volume = 1;
  }
  return holder;
}

// Gives `holder`'s element the record's file and makes it the clip's entry.
function assignMedia(audio, holder, rec, clip, time) {
  const el = holder.el;
  const entry = {
    el,
    gain: holder.gain,
    url: rec.path,
    kind: 'video',
    released: false,
    errored: false,
    hasFrame: false,
    pendingSeek: null,
    soughtFrom: null,
    seekingSince: null,
    stallLimit: SEEK_STALL_MS,
    running: false,
    lastCurrent: null,
  };
  holder.entry = entry;
  // Nothing of the new file is shown yet: until its first frame comes, its
  // clock runs on from where it was put.
  holder.shown = null;
  holder.step = null;
  holder.stepFrom = null;
  dropKept(holder);
  holder.origin = clip && Number.isFinite(time) ? seekTime(sourceTimeAt(clip, time)) : 0;
  el.crossOrigin = 'anonymous';
  if (holder.gain) {
    audio.silence(holder.gain);
    holder.gain.connect(audio.mix);
  }
  el.src = fileUrl(rec.path);
  // A fresh element starts where its clip's picture is at this time: the in
  // point before the clip, the out point after it.
  if (clip && Number.isFinite(time)) seekEntry(entry, seekTime(sourceTimeAt(clip, time)));
  return entry;
}

// Positions an entry's element. Until its file's first frame is decoded the
// position is kept and sought on `loadeddata`: a seek asked for while the
// file still loads can leave the element seeking for good (readyState 1,
// network idle, no seek or play frees it).
function seekEntry(entry, seconds) {
  if (!entry.hasFrame && entry.el.readyState < 2) entry.pendingSeek = seconds;
  else seekElement(entry.el, seconds);
}

// Loads the entry's file into its element again, the position it was at or
// was going to kept for the first frame. Only a load frees an element
// stuck in a seek.
function reloadEntry(entry) {
  const el = entry.el;
  if (entry.pendingSeek == null && Number.isFinite(el.currentTime)) entry.pendingSeek = el.currentTime;
  entry.hasFrame = false;
  entry.seekingSince = null;
  el.load();
}

// A seek still unfinished after this long has stuck (seen on loaded GL
// machines: seeking for good, the clip never shown): the element is loaded
// again. Each reload of an entry doubles its wait, so a machine that is
// merely slow is not kept starting over.
const SEEK_STALL_MS = 2500;

function recoverStalledSeek(entry, now) {
  const el = entry.el;
  if (!el.seeking || !(el.readyState < 2)) {
    entry.seekingSince = null;
    return;
  }
  if (entry.seekingSince == null) entry.seekingSince = now;
  else if (now - entry.seekingSince > entry.stallLimit) {
    entry.stallLimit *= 2;
    reloadEntry(entry);
  }
}

// `glance(el)` paints a video where nothing shows (see the pool's); `audio`
// is the audio graph, which schedules the clip's gain.
function applyPlan(entry, plan, { audio, report, holdPicture, glance }) {
  const el = entry.el;
  recoverStalledSeek(entry, performance.now());
  if (!plan.active) {
    if (entry.gain) audio.schedule(entry.gain, null);
    if (!el.paused) el.pause();
    if (plan.seek != null) {
      holdPicture(entry);
      seekEntry(entry, plan.seek);
    }
    return;
  }
  if (plan.seek !== null) {
    // A playing element sought (the playhead jumped, or the page stalled
    // and its clock fell behind) sounds where its clock stood until the
    // seek lands: the sound it had queued plays after it.
    entry.soughtFrom = el.paused || el.seeking ? null : el.currentTime - plan.seek;
    entry.running = false;
    seekEntry(entry, plan.seek);
  }
  if (plan.rate !== null) el.playbackRate = plan.rate;
  // On the graph the clip is heard exactly while its sound is the clip's,
  // its gain's rise and fall set on the audio clock rather than at the
  // next sync, up to a frame later.
  if (entry.gain) audio.schedule(entry.gain, plan.heard);
  else el.volume = clamp(plan.gain, 0, 1);
  if (plan.play) {
    if (el.paused) {
      const started = el.play();
      // A pause() before the start resolves rejects it with AbortError: that
      // is the pause doing its work, not a failure.
      if (started && typeof started.catch === 'function') {
        started.catch((err) => {
          if (!err || err.name !== 'AbortError') report(err);
        });
      }
    }
  } else if (!el.paused) {
    el.pause();
  }
  if (plan.unseen && el.tagName === 'VIDEO') glance(el);
}

// The longest the monitor keeps its last picture for a video that has none:
// a seek that takes longer has stalled (it is reloaded after SEEK_STALL_MS),
// and the monitor shows the frame as it stands.
export const HOLD_LIMIT_MS = 1500;

/**
 * The frame duration of a video learnt from the frames its draws took:
 * `step` (seconds, null while unknown) made smaller by the distance from the
 * frame taken before (`from`, its media time; null after a seek) to the one
 * taken now (`time`), when that is later in the file. Draws that skip a frame
 * give a longer distance, which the smallest of them outlasts.
 */
export function frameStepAfter(step, from, time) {
  if (from == null) return step;
  const distance = time - from;
  if (!(distance > 0)) return step;
  return step == null ? distance : Math.min(step, distance);
}

/**
 * How wrong a frame of media time `time` lasting `step` seconds is for a
 * video whose clock reads `clock`: how far it stands ahead, or how far its
 * end stands behind (0 while the clock is within it).
 */
export function frameError(time, step, clock) {
  if (time > clock) return time - clock;
  return Math.max(0, clock - time - (step > 0 ? step : 0));
}

/**
 * Which frame a draw paints: the one just taken (`taken`, its media time)
 * or the one painted before (`kept`, null when there is none), whichever is
 * nearer right for the clock; the new one when they are as good. A frame
 * ahead by more than its duration counts that part three times over: a
 * picture behind its sound is measured and said (pictureLags), one ahead of
 * it is said nowhere.
 */
export function pickFrame({ kept, taken, step, clock }) {
  if (kept == null) return 'taken';
  const weigh = (time) => {
    const error = frameError(time, step, clock);
    return time > clock ? error + 2 * Math.max(0, error - (step > 0 ? step : 0)) : error;
  };
  return weigh(kept) < weigh(taken) ? 'kept' : 'taken';
}

// Lets go of the frame a video's draws kept, which a seek or a new file
// makes no picture of its present time.
function dropKept(holder) {
  if (holder.kept) holder.kept.close();
  holder.kept = null;
}

/**
 * The frame video `el` shows now, as a draw would take it (a VideoFrame the
 * caller closes), or null when it has none to give.
 */
function takeFrame(el) {
  if (typeof VideoFrame !== 'function' || el.readyState < 2) return null;
  try {
    return new VideoFrame(el);
  } catch (err) {
    // A picture of another origin, or a video with no frame yet, gives
    // none: its element is drawn as it is, and its lag stays measured from
    // the last frame taken, or from where the clip was put.
    if (err && err.name !== 'SecurityError' && err.name !== 'InvalidStateError') console.warn('frame not taken', err);
    return null;
  }
}

/**
 * How far the picture a video shows stands behind its clock, which its
 * sound follows, in timeline seconds: { behind, step }. `clock` is the
 * element's time; `shown` the media time of the frame a draw of it last
 * painted, null when none has painted a frame since it was given its file,
 * whose clock then counts from `origin`, where it was put;
 * `step` its frame duration (null while unknown); `speed` the clip's.
 * `behind` is clock − shown and `step` the part of it that is no lag (a
 * frame is right for its duration): 0 when no frame is shown, null while
 * the duration is unknown.
 */
export function videoLag({ clock, shown, origin, step, speed = 1 }) {
  const rate = speed > 0 ? speed : 1;
  if (shown == null) return { behind: (clock - origin) / rate, step: 0 };
  return { behind: (clock - shown) / rate, step: step == null ? null : step / rate };
}

// `recordFor(clip)` gives a clip's media record; `keepsElementsFor(project,
// time)` the ids of the clips whose elements stay at a sync.
export function createElementPool({ recordFor, keepsElementsFor, audio, report, inMemory = false }) {
  const entries = new Map();
  // Video element -> a copy of the picture it showed when a seek of it
  // began, drawn until the seek is done: a transition out of a clip blends
  // from its element, which may be sought back to the clip's last frame.
  const held = new WeakMap();
  // Released elements that carry a source node, by tag, waiting for a clip:
  // there are never more of them than the most elements in use at once.
  const spares = { audio: [], video: [] };
  const holders = new WeakMap(); // entry -> its element's holder
  const byElement = new WeakMap(); // element -> its holder
  let made = 0;

  function mediaEntry(rec, clip, time) {
    const tag = rec.kind === 'audio' ? 'audio' : 'video';
    let holder = spares[tag].pop();
    if (!holder) {
      holder = makeMediaHolder(audio, report, tag);
      byElement.set(holder.el, holder);
      made += 1;
    }
    const entry = assignMedia(audio, holder, rec, clip, time);
    holders.set(entry, holder);
    return entry;
  }

  // The one place an entry is let go: out of the pool, paused, its resource
  // unloaded and its gain node silenced and disconnected, each part tried
  // even when another fails. An element routed into the audio graph then
  // waits among the spares; one without a source node is left to the
  // garbage collector.
  function release(id) {
    const entry = entries.get(id);
    if (!entry) return;
    entries.delete(id);
    entry.released = true;
    const el = entry.el;
    const parts = [
      () => typeof el.pause === 'function' && el.pause(),
      () => {
        el.removeAttribute('src');
        // Without a load the media resource and its decoder stay alive.
        if (typeof el.load === 'function') el.load();
      },
      () => {
        if (!entry.gain) return;
        // Its rise and fall are taken back: a spare's gain never opens on
        // the next clip's sound.
        audio.silence(entry.gain);
        entry.gain.disconnect();
      },
    ];
    let clean = true;
    for (const part of parts) {
      try {
        part();
      } catch (err) {
        clean = false;
        report(err);
      }
    }
    held.delete(el);
    const holder = holders.get(entry);
    if (!holder) return;
    holders.delete(entry);
    holder.entry = null;
    dropKept(holder);
    // An element that would not unload is not given to another clip.
    if (clean && holder.gain) spares[holder.tag].push(holder);
  }

  // The clip's media element, made on first need and reused. `time` (when
  // known) positions a newly made element.
  function elementFor(clip, time) {
    const rec = recordFor(clip);
    if (!rec) return null;
    const kind = rec.kind === 'image' ? 'image' : 'video';
    const entry = entries.get(clip.id);
    if (entry && entry.url === rec.path && entry.kind === kind) return entry.el;
    release(clip.id);
    const fresh = kind === 'image' ? makeImageEntry(rec) : mediaEntry(rec, clip, time);
    entries.set(clip.id, fresh);
    return fresh.el;
  }

  // A video that plays unpainted (prerolling before its clip) is given
  // its frames by the browser on a quarter-second timer, each chosen a
  // quarter second ahead, the frames between dropped: its clip then opened
  // on a frame 0.2 s on, its first frames lost. Painted every sync, even a
  // single pixel where nothing shows, it is given them frame by frame.
  let glanceCtx = null;
  function glance(el) {
    if (el.readyState < 2) return;
    if (!glanceCtx) {
      const c = document.createElement('canvas');
      c.width = 1;
      c.height = 1;
      glanceCtx = c.getContext('2d', { willReadFrequently: true });
    }
    drawPicture(glanceCtx, el, 0, 0, 1, 1);
  }

  function holdPicture(entry) {
    const el = entry.el;
    if (el.tagName !== 'VIDEO' || el.seeking || el.readyState < 2 || !el.videoWidth) return;
    let copy = held.get(el);
    if (!copy) {
      copy = document.createElement('canvas');
      // Kept where the monitor's canvas is: drawing between GL and memory
      // reads GL back.
      copy.getContext('2d', { willReadFrequently: inMemory });
      held.set(el, copy);
    }
    if (copy.width !== el.videoWidth || copy.height !== el.videoHeight) {
      copy.width = el.videoWidth;
      copy.height = el.videoHeight;
    }
    drawPicture(copy.getContext('2d'), el, 0, 0, copy.width, copy.height);
  }

  // The picture held for a video while it seeks; null once it shows a frame
  // again (the copy is dropped then).
  function heldPicture(el) {
    const copy = held.get(el);
    if (!copy) return null;
    if (!el.seeking && el.readyState >= 2) {
      held.delete(el);
      return null;
    }
    return copy;
  }

  // Whether a video the frame at `time` paints has no picture to give: no
  // frame at its position (a seek to where nothing is decoded yet, a clip
  // just cut to) and no held copy to draw instead. Its draw would leave the
  // clip's place empty. (A video seeking from a frame it holds still draws
  // that frame.) `known`: the ids of the clips the kept picture was painted
  // from.
  function pictureMissing(project, time, known) {
    const missing = (clip) => {
      // A clip the kept picture never held (just added) keeps nothing.
      if (!known.has(clip.id)) return false;
      const entry = entries.get(clip.id);
      const el = entry && entry.el;
      if (!el || el.tagName !== 'VIDEO' || entry.released || entry.errored || el.error) return false;
      return el.readyState < 2 && !heldPicture(el);
    };
    for (const track of project.tracks) {
      if (track.kind === 'audio' || track.hidden) continue;
      const clips = track.clips;
      for (let i = 0; i < clips.length; i += 1) {
        const clip = clips[i];
        if (clip.kind === 'text' || !isActive(clip, time)) continue;
        if (missing(clip)) return true;
        // A transition blends from the clip before.
        const tr = transitionOf(clip);
        if (tr.id !== 'none' && tr.duration > 0 && i > 0 && time < clip.start + tr.duration && missing(clips[i - 1]))
          return true;
      }
    }
    return false;
  }

  // Takes the frame a draw of video `el` paints, noting its media time
  // (`shown`) and the file's frame duration (`step`); the caller closes the
  // frame given. Taking a frame asks the browser to bring the video's frame
  // up to its clock, as a draw does, and after a stall or as a video starts
  // it can hand on one two or three steps ahead of the clock, which the
  // sound follows (a picture 0.07 s ahead of its sound in an export): the
  // frame painted before is then painted again while it is nearer right
  // (pickFrame). A frame taken to be measured apart from the one drawn
  // (before or after it) stood ahead more often still (10 and 6 of 20
  // exports on a loaded machine, against 1 of 20 painting the frame taken).
  function takes(el) {
    const holder = byElement.get(el);
    if (!holder || holder.tag !== 'video') return null;
    const taken = takeFrame(el);
    if (!taken) return null;
    const time = taken.timestamp / 1e6;
    const duration = taken.duration == null ? null : taken.duration / 1e6;
    holder.step = duration > 0 ? duration : frameStepAfter(holder.step, holder.stepFrom, time);
    holder.stepFrom = time;
    const kept = holder.kept;
    const keptTime = kept ? kept.timestamp / 1e6 : null;
    if (pickFrame({ kept: keptTime, taken: time, step: holder.step, clock: el.currentTime }) === 'kept') {
      taken.close();
      holder.shown = keptTime;
      return kept.clone();
    }
    dropKept(holder);
    holder.kept = taken.clone();
    holder.shown = time;
    return taken;
  }

  // How far the picture of each video drawn at `time` stands behind its
  // clock (videoLag), at the frame the draw just made painted (asked after
  // it): a list of { video, behind, step }, `video` standing for the
  // element's present file (the same object for as long as it serves that
  // clip). A video the draw did not paint counts from the last frame one did.
  function pictureLags(project, time, carried = NONE) {
    const lags = [];
    for (const track of project.tracks) {
      if (track.kind === 'audio' || track.hidden) continue;
      for (const clip of track.clips) {
        if (!isActive(clip, time)) continue;
        const entry = entries.get(clip.id);
        const holder = entry && holders.get(entry);
        if (!holder || holder.tag !== 'video' || !Number.isFinite(entry.el.currentTime)) continue;
        const { origin, step, shown } = holder;
        // A clip whose sound is laid on the timeline lags that, not its clock.
        const clock = carried.has(clip.id) ? sourceTimeAt(clip, time) : entry.el.currentTime;
        const lag = videoLag({ clock, shown, origin, step, speed: Number(clip.speed) });
        lags.push({ video: entry, ...lag });
      }
    }
    return lags;
  }

  // How far, in timeline seconds, the playing media's clocks (which their
  // sound follows) stand from `time`: the offset of largest size, positive
  // when a clock is ahead; 0 when nothing plays.
  function soundOffset(project, time, carried = NONE) {
    let worst = 0;
    for (const track of project.tracks) {
      for (const clip of track.clips) {
        if (!isActive(clip, time) || carried.has(clip.id)) continue;
        const entry = entries.get(clip.id);
        const el = entry && entry.el;
        if (!el || entry.kind === 'image' || el.paused || el.ended) continue;
        if (!el.seeking) entry.soughtFrom = null;
        else if (entry.soughtFrom == null) continue;
        const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
        // While a seek of a playing element is under way its sound stands
        // where its clock stood before it.
        const offset = (el.seeking ? entry.soughtFrom : el.currentTime - sourceTimeAt(clip, time)) / speed;
        if (Math.abs(offset) > Math.abs(worst)) worst = offset;
      }
    }
    return worst;
  }

  // The elements of the clips at the playhead, as play starts: for each, its
  // clock's place on the timeline and whether it runs yet (the playback
  // clock waits for them). A run is told from the last sync's reading, so
  // the clock goes on in the very frame an element is seen to move, before
  // a sync can judge it too far ahead of a playhead held still. An element
  // that has ended, failed or stands past its media's end holds a still:
  // nothing to wait for.
  function startClocks(project, time) {
    const clocks = [];
    for (const track of project.tracks) {
      for (const clip of track.clips) {
        if (!isActive(clip, time)) continue;
        const entry = entries.get(clip.id);
        if (!entry || entry.kind === 'image' || entry.errored) continue;
        const el = entry.el;
        if (el.ended || !Number.isFinite(el.currentTime)) continue;
        if (sourceTimeAt(clip, time) >= mediaDuration(el) - 0.001) continue;
        const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
        const running = elementRunning(el, el.currentTime, entry.lastCurrent, entry.running);
        clocks.push({ running, time: clip.start + (el.currentTime - clip.in) / speed });
      }
    }
    return clocks;
  }

  // The element the pool already holds for the clip's present record, else null.
  function existing(clip, rec) {
    const entry = entries.get(clip.id);
    return entry && entry.url === rec.path ? entry.el : null;
  }

  // Seconds until the clip `before` falls silent, when `clip` follows it
  // at a cut and its element runs; null otherwise. Read after `before`'s
  // own plan, at the rate that plan gave it.
  function handoverFrom(before, clip) {
    if (!before || Math.abs(clipEnd(before) - clip.start) > CUT_SLACK) return null;
    const entry = entries.get(before.id);
    if (!entry || !entry.running || entry.kind !== 'video' || !entry.gain) return null;
    const el = entry.el;
    return (before.out - el.currentTime) / (el.playbackRate || 1);
  }

  // Whether two clips play one file (as the pool gives it to their elements).
  const sameFile = (a, b) => {
    const ra = a.mediaKey && recordFor(a);
    const rb = b.mediaKey && recordFor(b);
    return !!ra && !!rb && ra.kind !== 'image' && ra.path === rb.path;
  };

  // As the playhead crosses into a clip that goes on from the one before
  // (continues), from `from` (the previous sync's time) to `time`, the
  // element that played that one, still playing at the place the new clip
  // plays, becomes the new clip's, and the new clip's own element (silent
  // until now) the old one's: one element plays on across the cut, its
  // sound and picture unbroken. Once only: at the next sync the old clip's
  // new element plays there too, and taken back it broke the sound. A clip
  // that has no element yet (split off at the playhead) takes it whenever.
  function carryAcross(clips, links, from, time, carried) {
    for (let i = 1; i < clips.length; i += 1) {
      const before = clips[i - 1];
      const clip = clips[i];
      if (!links[i] || !isActive(clip, time) || carried.has(before.id) || carried.has(clip.id)) continue;
      if (!(from < clip.start) && entries.has(clip.id)) continue;
      // Its clock need not be seen moving at this very sync (a decoder short
      // of data for a moment): left behind, the sound went to an element
      // that played unheard until now, its sound off its clock by tens of ms.
      const carrier = entries.get(before.id);
      if (!carrier || carrier.errored || carrier.el.paused || carrier.el.seeking) continue;
      const speed = Number(clip.speed) > 0 ? Number(clip.speed) : 1;
      if (Math.abs(carrier.el.currentTime - sourceTimeAt(clip, time)) > DRIFT_SEEK * speed) continue;
      const own = entries.get(clip.id);
      entries.set(clip.id, carrier);
      if (own) entries.set(before.id, own);
      else entries.delete(before.id);
    }
  }

  // The previous sync's clock, to tell a jump of the playhead from play.
  let lastClock = null;

  function sync(project, time, playing, until = Infinity, carried = NONE) {
    const fps = project.fps;
    const now = performance.now();
    const jumped = !!playing && clockJumped(lastClock, time, now);
    const from = lastClock && lastClock.playing ? lastClock.time : -Infinity;
    lastClock = { time, at: now, playing: !!playing };
    const wanted = keepsElementsFor(project, time);
    const kept = new Set();
    const doing = { audio, report, holdPicture, glance };
    for (const track of project.tracks) {
      const links = goesOnLinks(track.clips, sameFile);
      if (playing && !jumped) carryAcross(track.clips, links, from, time, carried);
      track.clips.forEach((clip, i) => {
        const before = i > 0 ? track.clips[i - 1] : null;
        if (!clip.mediaKey || clip.kind === 'text') return;
        const rec = recordFor(clip);
        if (!rec || rec.kind === 'image') return;
        if (!wanted.has(clip.id)) return;
        const el = elementFor(clip, time);
        const entry = entries.get(clip.id);
        if (!el || !entry) return;
        kept.add(clip.id);
        try {
          const current = el.currentTime;
          entry.running = elementRunning(el, current, entry.lastCurrent, entry.running);
          entry.lastCurrent = current;
          // Before the cut into it, a clip that goes on from the clip before
          // is heard from that one's element (soundOut), its own silent: one
          // started only moments before the cut is heard from it too, and a
          // second element never sounds the same moment with it.
          // (A track's first clip has no clip before it.)
          const carrier = links[i] ? entries.get(before.id) : null;
          const goesOn = !!carrier && time < clip.start && !carried.has(before.id) && !carrier.errored;
          // Once the playhead reaches a clip that goes on from this one, the
          // sound is that clip's (a split's halves may overlap by its rounding).
          const handedOn = !!links[i + 1] && time >= track.clips[i + 1].start;
          const laid = carried.has(clip.id);
          const sound = {
            until,
            running: entry.running,
            // A clip that goes on from the one before is carried across by
            // its element, or failing that sounds by its own clock.
            handover: links[i] ? null : handoverFrom(before, clip),
            carried: laid || goesOn || handedOn,
            in: laid ? clip.in : soundIn(track.clips, i, time, links),
            out: laid ? clip.out : soundOut(track.clips, i, time, links),
          };
          applyPlan(entry, elementPlan(track, clip, el, time, !!playing, fps, jumped, sound), doing);
        } catch (err) {
          report(err);
        }
      });
    }
    // Elements of clips that left the project or the playhead's reach are
    // paused and released: nothing keeps sounding from a deleted clip.
    for (const [id, entry] of [...entries]) {
      if (kept.has(id)) continue;
      if (entry.kind === 'image' && wanted.has(id)) continue;
      release(id);
    }
  }

  // Positions the media for a paused picture at `time` and waits until
  // every video element the picture needs has finished seeking and holds a
  // frame (at most SETTLE_LIMIT_MS). Answers whether they all did.
  async function settle(project, time) {
    sync(project, time, false);
    const from = performance.now();
    for (;;) {
      let waiting = false;
      for (const entry of entries.values()) {
        if (entry.kind !== 'video' || entry.released || entry.errored) continue;
        const el = entry.el;
        if (el.tagName === 'VIDEO' && !el.paused) continue;
        if (el.seeking || entry.pendingSeek != null || (el.tagName === 'VIDEO' && el.readyState < 2)) waiting = true;
      }
      if (!waiting) {
        // On a GL canvas a video is drawn from the frame its compositor last
        // took, which follows the seek a frame or two later.
        for (let i = 0; i < SETTLE_PAINTS; i += 1) await nextPaint();
        return true;
      }
      if (performance.now() - from > SETTLE_LIMIT_MS) return false;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // Stops every element and takes back every gain change planned ahead: a
  // paused editor is silent, and a clip's rise planned before the pause
  // never opens its gain later.
  function pauseAll() {
    for (const entry of entries.values()) {
      const el = entry.el;
      try {
        if (entry.gain) audio.silence(entry.gain);
        entry.running = false;
        if (typeof el.pause === 'function' && !el.paused) el.pause();
      } catch (err) {
        report(err);
      }
    }
  }

  function invalidate() {
    for (const id of [...entries.keys()]) release(id);
  }

  return {
    entries,
    elementFor,
    heldPicture,
    takes,
    pictureMissing,
    pictureLags,
    soundOffset,
    startClocks,
    existing,
    sync,
    settle,
    pauseAll,
    invalidate,
    // Video and audio elements made so far, spares included.
    get mediaElementsMade() {
      return made;
    },
  };
}
