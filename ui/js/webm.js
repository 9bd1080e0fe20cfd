// EBML, the element format of Matroska and WebM: the one reader of element
// ids and sizes (`element`), and `eachElement`, the walk over them that the
// container reading of media intake (containers.js) uses. Then WebM as the media recorder
// writes it: the header's duration patched in before upload, and a streaming
// reader of the blocks that tells how far each track has got and gives the
// video blocks the times the renderer drew them at.

// Element ids; the ones exported are those the container reading needs too.
export const ID_SEGMENT = 0x18538067;
const ID_INFO = 0x1549a966;
const ID_SEEKHEAD = 0x114d9b74;
const ID_SEEK = 0x4dbb;
const ID_SEEKPOSITION = 0x53ac;
const ID_TIMECODESCALE = 0x2ad7b1;
const ID_DURATION = 0x4489;
const UNKNOWN = -1;

// --- Reading elements -------------------------------------------------------
// An element is an id (1 to 4 bytes, its length marker kept), a size (1 to 8
// bytes, the marker dropped; all ones is "unknown") and its data.

function readId(b, at) {
  const first = b[at];
  let len = 1;
  while (len <= 4 && !(first & (0x80 >> (len - 1)))) len += 1;
  if (len > 4 || at + len > b.length) return null;
  let id = 0;
  for (let i = 0; i < len; i += 1) id = id * 256 + b[at + i];
  return { id, len };
}

function readSize(b, at) {
  const first = b[at];
  let len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) len += 1;
  if (len > 8 || at + len > b.length) return null;
  let value = first & (0xff >> len);
  let allOnes = value === 0xff >> len;
  for (let i = 1; i < len; i += 1) {
    value = value * 256 + b[at + i];
    if (b[at + i] !== 0xff) allOnes = false;
  }
  return { size: allOnes ? UNKNOWN : value, len };
}

function writeSize(value, len) {
  const out = new Uint8Array(len);
  let v = value;
  for (let i = len - 1; i >= 0; i -= 1) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  if (v !== 0 || out[0] >= 0x80 >> (len - 1)) return null;
  out[0] |= 0x80 >> (len - 1);
  return out;
}

/**
 * The element whose header starts at `at`: { id, at, dataAt, size, sizeLen,
 * end }, `size` and `end` UNKNOWN (-1) for the reserved "unknown size" a live
 * recording gives its segment and clusters; null when the header is not
 * whole in the bytes or is no EBML.
 */
function element(b, at) {
  const id = readId(b, at);
  if (!id) return null;
  const size = readSize(b, at + id.len);
  if (!size) return null;
  const dataAt = at + id.len + size.len;
  return {
    id: id.id,
    at,
    dataAt,
    size: size.size,
    sizeLen: size.len,
    end: size.size === UNKNOWN ? UNKNOWN : dataAt + size.size,
  };
}

// The whole elements between `from` and `to`, in order, up to the first that
// is not whole there.
function children(b, from, to) {
  const out = [];
  let at = from;
  while (at < to) {
    const el = element(b, at);
    if (!el || el.end === UNKNOWN || el.end > to) break;
    out.push(el);
    at = el.end;
  }
  return out;
}

/**
 * Walks the elements between `from` and `to`: calls visit(id, dataAt, end)
 * for each and stops at the first answer other than undefined, which it
 * returns (undefined when the walk ends). An element of unknown size, or one
 * that runs past `to` (a file cut short), ends at `to`.
 */
export function eachElement(b, from, to, visit) {
  for (let at = from; at < to;) {
    const el = element(b, at);
    if (!el) return undefined;
    const end = el.end === UNKNOWN ? to : Math.min(to, el.end);
    const got = visit(el.id, el.dataAt, end);
    if (got !== undefined) return got;
    at = end;
  }
  return undefined;
}

function readUint(b, from, to) {
  let v = 0;
  for (let i = from; i < to; i += 1) v = v * 256 + b[i];
  return v;
}

// --- Header patching --------------------------------------------------------
// A media recorder writes a live WebM: the segment has an unknown size and its
// information element no duration, so players and ffprobe report none. The
// header sits in the first block the recorder delivers, before anything is
// uploaded; `withDuration` inserts the duration into it there.

/**
 * The WebM bytes with `seconds` as the segment's duration, or null when the
 * header is not in these bytes. Replaces a duration already there. Keeps a
 * segment of known size and a seek head consistent with the moved bytes.
 */
export function withDuration(bytes, seconds) {
  const b = bytes;
  let at = 0;
  let segment = null;
  while (at < b.length) {
    const el = element(b, at);
    if (!el) return null;
    if (el.id === ID_SEGMENT) {
      segment = el;
      break;
    }
    if (el.end === UNKNOWN) return null;
    at = el.end;
  }
  if (!segment) return null;
  // Walk the segment's children up to the information element.
  let info = null;
  let seekHead = null;
  at = segment.dataAt;
  while (at < b.length) {
    const el = element(b, at);
    if (!el || el.end === UNKNOWN || el.end > b.length) return null;
    if (el.id === ID_SEEKHEAD) seekHead = el;
    if (el.id === ID_INFO) {
      info = el;
      break;
    }
    at = el.end;
  }
  if (!info) return null;
  const parts = children(b, info.dataAt, info.end);
  let scale = 1000000;
  const kept = [];
  for (const p of parts) {
    if (p.id === ID_TIMECODESCALE) scale = readUint(b, p.dataAt, p.end) || scale;
    if (p.id !== ID_DURATION) kept.push(b.subarray(p.at, p.end));
  }
  const duration = new Uint8Array(11);
  duration[0] = 0x44;
  duration[1] = 0x89;
  duration[2] = 0x88;
  new DataView(duration.buffer).setFloat64(3, (seconds * 1e9) / scale, false);
  const bodyLen = kept.reduce((n, k) => n + k.length, 0) + duration.length;
  const infoSize = writeSize(bodyLen, info.sizeLen) || writeSize(bodyLen, 8);
  const infoIdLen = info.dataAt - info.sizeLen - info.at;
  const newInfo = new Uint8Array(infoIdLen + infoSize.length + bodyLen);
  newInfo.set(b.subarray(info.at, info.at + infoIdLen), 0);
  newInfo.set(infoSize, infoIdLen);
  let w = infoIdLen + infoSize.length;
  for (const k of kept) {
    newInfo.set(k, w);
    w += k.length;
  }
  newInfo.set(duration, w);
  const delta = newInfo.length - (info.end - info.at);

  const out = new Uint8Array(b.length + delta);
  out.set(b.subarray(0, info.at), 0);
  out.set(newInfo, info.at);
  out.set(b.subarray(info.end), info.at + newInfo.length);
  if (segment.size !== UNKNOWN) {
    const grown = writeSize(segment.size + delta, segment.sizeLen);
    if (!grown) return null;
    out.set(grown, segment.at + (segment.dataAt - segment.sizeLen - segment.at));
  }
  // Seek positions count from the segment's data; those past the
  // information element move with it.
  if (seekHead && seekHead.at < info.at) {
    const infoRel = info.at - segment.dataAt;
    for (const seek of children(out, seekHead.dataAt, seekHead.end)) {
      if (seek.id !== ID_SEEK) continue;
      for (const f of children(out, seek.dataAt, seek.end)) {
        if (f.id !== ID_SEEKPOSITION) continue;
        const pos = readUint(out, f.dataAt, f.end);
        if (pos > infoRel) {
          let v = pos + delta;
          for (let i = f.end - 1; i >= f.dataAt; i -= 1) {
            out[i] = v % 256;
            v = Math.floor(v / 256);
          }
          if (v !== 0) return null;
        }
      }
    }
  }
  return out;
}

// --- Reading the blocks as they arrive ------------------------------------
// Under load the encoder falls behind the canvas, and what it still holds
// when the recorder stops is lost: the file would end early. The renderer
// reads the blocks as they arrive to see how far each track has got, and
// stops only once every track has reached the end of the range.
//
// The recorder stamps each video frame with the moment it was captured and
// each track counts from its own first block, so a capture that stalls (the
// first read-back of a GL canvas takes up to a second) moves the picture
// against the sound. The renderer knows the timeline time of every frame it
// drew; the reader writes that time into each video block as it passes.

export const ID_CLUSTER = 0x1f43b675;
const ID_CLUSTER_TIME = 0xe7;
const ID_SIMPLEBLOCK = 0xa3;
const ID_BLOCKGROUP = 0xa0;
const ID_BLOCK = 0xa1;
export const ID_TRACKS = 0x1654ae6b;
export const ID_TRACKENTRY = 0xae;
const ID_TRACKNUMBER = 0xd7;
export const ID_TRACKTYPE = 0x83;
const ID_VOID = 0xec;
// Track types by their number in the header.
const KINDS = { 1: 'video', 2: 'audio' };
// Elements whose children are read as if they followed in line.
const DESCEND = new Set([ID_SEGMENT, ID_INFO, ID_CLUSTER, ID_BLOCKGROUP, ID_TRACKS, ID_TRACKENTRY]);
// Small elements whose value is read.
const VALUES = new Set([ID_CLUSTER_TIME, ID_TIMECODESCALE, ID_TRACKNUMBER, ID_TRACKTYPE]);
// More undecodable bytes than this at one place mean the stream is not WebM.
const LONGEST_HEADER = 12;

// The length of an Opus frame (ms) by its configuration (the first byte's
// top five bits): SILK 10, 20, 40 and 60; hybrid 10 and 20; CELT 2.5, 5, 10
// and 20.
const OPUS_FRAME_MS = [
  10, 20, 40, 60, 10, 20, 40, 60, 10, 20, 40, 60, 10, 20, 10, 20, 2.5, 5, 10, 20, 2.5, 5, 10, 20, 2.5, 5, 10, 20, 2.5,
  5, 10, 20,
];

/**
 * The seconds of sound an Opus packet holds, from its first two bytes (the
 * table of contents and, for a packet of several frames, their count), or
 * null when they do not say.
 */
export function opusPacketSeconds(bytes) {
  if (!bytes || bytes.length < 1) return null;
  const toc = bytes[0];
  const code = toc & 3;
  let frames = code === 0 ? 1 : 2;
  if (code === 3) {
    if (bytes.length < 2) return null;
    frames = bytes[1] & 0x3f;
  }
  return frames > 0 ? (frames * OPUS_FRAME_MS[toc >> 3]) / 1000 : null;
}

/** What `retime` answers for a video block that is to leave the stream. */
export const DROP = 'drop';

function joinBytes(a, b) {
  if (!a.length) return b;
  if (!b.length) return a;
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a);
  joined.set(b, a.length);
  return joined;
}

/**
 * Reads a live WebM in arbitrary pieces. `push(bytes)` answers the bytes
 * that may be passed on (a block whose time is not yet whole in the piece
 * waits for the next; `flush()` gives what is left at the end).
 * `reached()` tells how many seconds each track covers, from its first block
 * to its latest (the least over the tracks; -Infinity before any block, and
 * null once the bytes cannot be read). `videoFrames()` counts the video
 * blocks. Keeps only an element header between pieces, never the blocks.
 *
 * `retime(seconds, index, kind, length)`, when given, is asked for the time of
 * each video and audio block (its recorder time in seconds, its index among
 * the blocks of its kind, "video" or "audio", and for sound the seconds its
 * Opus packet holds, null when unknown) and answers the time to
 * write, null to keep the block's own, or DROP to
 * leave a simple block out: it becomes a void element of the same size,
 * which readers pass over, so no size or position changes. `videoFrames()`
 * counts the video blocks kept, `videoSeen()` all video blocks read.
 */
export function createBlockScanner({ retime = null } = {}) {
  let pending = new Uint8Array(0);
  let skip = 0;
  let broken = false;
  let clusterTime = 0;
  let scale = 1000000;
  const first = new Map();
  const last = new Map();
  const types = new Map();
  let entry = { number: null, type: null };
  const seen = { video: 0, audio: 0 };
  let kept = 0;

  // Reads (and retimes) the block at `el` (in `group`, when it is in a block
  // group): false when its time is not in these bytes yet, DROP when it
  // was left out.
  function blockTime(b, el, group = null) {
    // A block opens with its track number and a signed 16-bit time relative
    // to its cluster.
    const track = readSize(b, el.dataAt);
    const timeAt = track ? el.dataAt + track.len : b.length;
    if (timeAt + 2 > b.length) return false;
    const relative = (((b[timeAt] << 8) | b[timeAt + 1]) << 16) >> 16;
    let seconds = ((clusterTime + relative) * scale) / 1e9;
    const kind = KINDS[types.get(track.size)];
    // A sound block's length is read from its packet's first two bytes,
    // after the time and the flags.
    const packetAt = timeAt + 3;
    if (kind === 'audio' && retime && packetAt + 2 > b.length && packetAt + 2 <= el.dataAt + el.size) return false;
    if (kind) {
      const length =
        kind === 'audio' ? opusPacketSeconds(b.subarray(packetAt, Math.min(packetAt + 2, el.dataAt + el.size))) : null;
      const wanted = retime ? retime(seconds, seen[kind], kind, length) : null;
      seen[kind] += 1;
      if (wanted === DROP) {
        // A block in a group (a frame with its alpha plane) leaves with it.
        b[group ? group.at : el.at] = ID_VOID;
        return DROP;
      }
      if (wanted !== null && wanted !== DROP && Number.isFinite(wanted)) {
        const rel = Math.round((wanted * 1e9) / scale) - clusterTime;
        if (rel >= -32768 && rel <= 32767) {
          b[timeAt] = (rel >> 8) & 0xff;
          b[timeAt + 1] = rel & 0xff;
          seconds = ((clusterTime + rel) * scale) / 1e9;
        }
      }
      if (kind === 'video') kept += 1;
    }
    if (!first.has(track.size)) first.set(track.size, seconds);
    last.set(track.size, Math.max(last.get(track.size) ?? seconds, seconds));
    return true;
  }

  function readValue(b, el, end) {
    const value = readUint(b, el.dataAt, end);
    if (el.id === ID_CLUSTER_TIME) clusterTime = value;
    else if (el.id === ID_TIMECODESCALE) scale = value || scale;
    else {
      if (el.id === ID_TRACKNUMBER) entry.number = value;
      else entry.type = value;
      if (entry.number !== null && entry.type !== null) types.set(entry.number, entry.type);
    }
  }

  function push(bytes) {
    if (broken) return bytes;
    let passed = new Uint8Array(0);
    let b = bytes;
    if (skip > 0) {
      const n = Math.min(skip, b.length);
      skip -= n;
      passed = b.subarray(0, n);
      b = b.subarray(n);
    }
    b = joinBytes(pending, b);
    let at = 0;
    while (at < b.length) {
      const el = element(b, at);
      if (!el) {
        if (b.length - at >= LONGEST_HEADER) broken = true;
        break;
      }
      let read = null;
      if (el.id === ID_BLOCKGROUP && el.size !== UNKNOWN) {
        // The group's first child is its block: its time decides whether
        // the whole group stays, so the group waits until that is in.
        const block = element(b, el.dataAt);
        if (!block) break;
        if (block.id === ID_BLOCK) {
          read = blockTime(b, block, el);
          if (!read) break;
          if (read !== DROP) {
            const blockEnd = block.dataAt + block.size;
            if (blockEnd > b.length) {
              skip = blockEnd - b.length;
              at = b.length;
              break;
            }
            at = blockEnd;
            continue;
          }
        }
      }
      if (DESCEND.has(el.id) && read !== DROP) {
        if (el.id === ID_TRACKENTRY) entry = { number: null, type: null };
        at = el.dataAt;
        continue;
      }
      if (el.size === UNKNOWN) {
        broken = true;
        break;
      }
      const end = el.dataAt + el.size;
      if (read === null && (el.id === ID_SIMPLEBLOCK || el.id === ID_BLOCK)) {
        if (!blockTime(b, el)) break;
      } else if (VALUES.has(el.id)) {
        if (end > b.length) break;
        readValue(b, el, end);
      }
      if (end > b.length) {
        skip = end - b.length;
        at = b.length;
        break;
      }
      at = end;
    }
    if (broken) {
      pending = new Uint8Array(0);
      return joinBytes(passed, b);
    }
    pending = b.slice(at);
    return joinBytes(passed, b.subarray(0, at));
  }

  function flush() {
    const rest = pending;
    pending = new Uint8Array(0);
    return rest;
  }

  function reached() {
    if (broken) return null;
    if (last.size === 0) return -Infinity;
    let least = Infinity;
    for (const [track, t] of last) least = Math.min(least, t - first.get(track));
    return least;
  }

  return {
    push,
    flush,
    reached,
    videoFrames: () => kept,
    videoSeen: () => seen.video,
  };
}
