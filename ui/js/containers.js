// Container reading for media intake: what a file's own bytes say where the
// web view's media elements do not tell. `gifFrames` counts a GIF's frames
// (the monitor shows a GIF as a still, so intake warns of a lost animation);
// `hasPictureTrack` reads the track list of ISO media (MP4, MOV, M4V, M4A) or
// Matroska/WebM, so that a file that holds sound alone is told from a video
// whose picture could not be decoded. Matroska's elements are read with the
// EBML reader of webm.js.

import { eachElement, ID_SEGMENT, ID_TRACKS, ID_TRACKENTRY, ID_TRACKTYPE, ID_CLUSTER } from './webm.js';

/**
 * The frames of a GIF: { frames, seconds }, `seconds` the sum of the frames'
 * delays (a frame without a delay counts 0.1 s, as browsers show it); null
 * when the bytes are no GIF. The walk stops at the trailer or at a block cut
 * short, counting the frames met so far.
 */
export function gifFrames(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF87a' && sig !== 'GIF89a') return null;
  const table = (packed) => (packed & 0x80 ? 3 * 2 ** ((packed & 7) + 1) : 0);
  // Skips a run of data sub-blocks (a length byte, then that many bytes,
  // ended by a zero length); answers where the run ends.
  const skipBlocks = (at) => {
    let i = at;
    while (i < b.length && b[i] !== 0) i += b[i] + 1;
    return i + 1;
  };
  let i = 13 + table(b[10]);
  let frames = 0;
  let seconds = 0;
  let delay = null;
  while (i < b.length) {
    const block = b[i];
    if (block === 0x3b) break;
    if (block === 0x21) {
      // A graphic control extension carries the next frame's delay.
      if (b[i + 1] === 0xf9 && b[i + 2] === 4 && i + 6 < b.length) delay = b[i + 4] | (b[i + 5] << 8);
      i = skipBlocks(i + 2);
    } else if (block === 0x2c) {
      if (i + 10 > b.length) break;
      frames += 1;
      seconds += delay ? delay / 100 : 0.1;
      delay = null;
      i = skipBlocks(i + 10 + table(b[i + 9]) + 1);
    } else {
      break;
    }
  }
  return { frames, seconds };
}

// ISO media (MP4, MOV, M4V, M4A): the boxes between `from` and `to`, each
// as visit(type, start, end) with `start` past its header, stopping when
// visit answers something other than undefined.
function isoEach(b, from, to, visit) {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  for (let at = from; at + 8 <= to;) {
    let size = view.getUint32(at);
    let head = 8;
    if (size === 1 && at + 16 <= to) {
      size = Number(view.getBigUint64(at + 8));
      head = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < head) return undefined;
    const end = Math.min(to, at + size);
    const got = visit(String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]), at + head, end);
    if (got !== undefined) return got;
    at += size;
  }
  return undefined;
}

// Whether a moov's tracks hold one whose handler is "vide" (a picture).
function isoHasPicture(b, from, to) {
  const handler = (s, e) =>
    // version and flags, pre_defined, then the handler type
    s + 12 <= e && String.fromCharCode(b[s + 8], b[s + 9], b[s + 10], b[s + 11]) === 'vide' ? true : undefined;
  const within = (type, next) => (t, s, e) => (t === type ? isoEach(b, s, e, next) : undefined);
  const inMdia = (t, s, e) => (t === 'hdlr' ? handler(s, e) : undefined);
  return isoEach(b, from, to, within('trak', within('mdia', inMdia))) === true;
}

// Whether a Matroska file's tracks hold one of type 1 (a picture); null when
// its track list is not before the first cluster.
function matroskaHasPicture(b) {
  const inTracks = (start, end) =>
    eachElement(b, start, end, (id, s, e) =>
      id === ID_TRACKENTRY
        ? eachElement(b, s, e, (tid, ts, te) =>
            tid === ID_TRACKTYPE && te - ts === 1 && b[ts] === 1 ? true : undefined,
          )
        : undefined,
    ) === true;
  const inSegment = (start, end) =>
    eachElement(b, start, end, (id, s, e) => {
      if (id === ID_TRACKS) return inTracks(s, e);
      // The tracks come before the first cluster; past it nothing is known.
      if (id === ID_CLUSTER) return null;
      return undefined;
    });
  const got = eachElement(b, 0, b.length, (id, s, e) => (id === ID_SEGMENT ? (inSegment(s, e) ?? null) : undefined));
  return got === undefined ? null : got;
}

/**
 * Whether a video file's container lists a picture track: true, false, or
 * null when the container is none of those read here (ISO media and
 * Matroska/WebM) or its track list is not where it is looked for. A file
 * that lists no picture is sound alone, not a video whose picture failed.
 */
export function hasPictureTrack(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length >= 4 && b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3) return matroskaHasPicture(b);
  const brand = b.length >= 8 ? String.fromCharCode(b[4], b[5], b[6], b[7]) : '';
  if (brand === 'ftyp') {
    // Only a moov read whole answers: one at the end of a cut file does not.
    const got = isoEach(b, 0, b.length, (type, s, e) => (type === 'moov' ? isoHasPicture(b, s, e) : undefined));
    return got === undefined ? null : got;
  }
  return null;
}
