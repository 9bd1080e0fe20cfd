// Draws the program icons (a dark rounded square with a light "V") as PNG
// files next to this script: node icons/make-icons.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function png(size, pixel) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) row.set(pixel(x, y), 1 + x * 4);
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Distance from p to the segment a-b.
function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax,
    dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

function icon(size) {
  const S = 4; // samples per axis
  return png(size, (x, y) => {
    let square = 0,
      mark = 0;
    for (let sy = 0; sy < S; sy++) {
      for (let sx = 0; sx < S; sx++) {
        const u = (x + (sx + 0.5) / S) / size,
          v = (y + (sy + 0.5) / S) / size;
        // rounded square with a small margin
        const m = 0.04,
          r = 0.2;
        const qx = Math.max(Math.abs(u - 0.5) - (0.5 - m - r), 0);
        const qy = Math.max(Math.abs(v - 0.5) - (0.5 - m - r), 0);
        if (Math.hypot(qx, qy) <= r) square++;
        // the "V": two thick strokes meeting low in the middle
        const w = 0.075;
        if (segDist(u, v, 0.28, 0.27, 0.5, 0.73) <= w || segDist(u, v, 0.72, 0.27, 0.5, 0.73) <= w) mark++;
      }
    }
    const a = square / (S * S),
      k = Math.min(mark / (S * S), a);
    const bg = [0x14, 0x16, 0x1e],
      fg = [0xe9, 0xec, 0xf5];
    const mix = (i) => Math.round(bg[i] * (1 - k / (a || 1)) + fg[i] * (k / (a || 1)));
    return [mix(0), mix(1), mix(2), Math.round(a * 255)];
  });
}

for (const size of [32, 128, 256]) {
  writeFileSync(join(here, `velto-edit-${size}.png`), icon(size));
}
