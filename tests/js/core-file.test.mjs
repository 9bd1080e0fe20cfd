// Where a process faulted, from the head of its core: a core is built here
// as the kernel lays one out (ELF header, one note segment, the faulting
// thread's status first, then another thread's, then the mapped files).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreSite } from '../e2e/core-file.mjs';

function note(type, desc) {
  const name = Buffer.from('CORE\0\0\0\0');
  const head = Buffer.alloc(12);
  head.writeUInt32LE(5, 0);
  head.writeUInt32LE(desc.length, 4);
  head.writeUInt32LE(type, 8);
  const pad = Buffer.alloc((4 - (desc.length % 4)) % 4);
  return Buffer.concat([head, name, desc, pad]);
}

function prstatus(pid, signal, rip) {
  const d = Buffer.alloc(336);
  d.writeUInt16LE(signal, 12);
  d.writeUInt32LE(pid, 32);
  d.writeBigUInt64LE(rip, 112 + 16 * 8);
  return note(1, d);
}

function files(list) {
  const head = Buffer.alloc(16 + list.length * 24);
  head.writeBigUInt64LE(BigInt(list.length), 0);
  head.writeBigUInt64LE(4096n, 8);
  list.forEach(([start, end, page], i) => {
    head.writeBigUInt64LE(start, 16 + i * 24);
    head.writeBigUInt64LE(end, 24 + i * 24);
    head.writeBigUInt64LE(page, 32 + i * 24);
  });
  const names = Buffer.from(list.map(([, , , path]) => `${path}\0`).join(''));
  return note(0x46494c45, Buffer.concat([head, names]));
}

function core(notes) {
  const body = Buffer.concat(notes);
  const elf = Buffer.alloc(64 + 56);
  elf.writeUInt32BE(0x7f454c46, 0);
  elf[4] = 2; // 64-bit
  elf[5] = 1; // little-endian
  elf.writeUInt16LE(4, 16); // a core
  elf.writeBigUInt64LE(64n, 32); // program headers right after
  elf.writeUInt16LE(56, 54);
  elf.writeUInt16LE(1, 56);
  elf.writeUInt32LE(4, 64); // PT_NOTE
  elf.writeBigUInt64LE(120n, 64 + 8);
  elf.writeBigUInt64LE(BigInt(body.length), 64 + 32);
  return Buffer.concat([elf, body]);
}

const mapped = files([
  [0x7000_0000n, 0x7000_2000n, 3n, '/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so'],
  [0x7100_0000n, 0x7100_1000n, 0n, '/usr/lib/x86_64-linux-gnu/libc.so.6'],
]);

test("the faulting thread's place in its library, from the first thread's status", () => {
  const cases = [
    [
      'in a mapped library, three pages into its file',
      [prstatus(42, 11, 0x7000_1234n), prstatus(43, 0, 0x7100_0010n), mapped],
      {
        signal: 11,
        pid: 42,
        pc: '0x70001234',
        library: '/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so',
        offset: '0x4234',
      },
    ],
    [
      'the second mapping',
      [prstatus(9, 6, 0x7100_0ff0n), mapped],
      { signal: 6, pid: 9, pc: '0x71000ff0', library: '/usr/lib/x86_64-linux-gnu/libc.so.6', offset: '0xff0' },
    ],
    [
      'code made at run time, in no file',
      [prstatus(42, 11, 0x1234n), mapped],
      { signal: 11, pid: 42, pc: '0x1234', library: null, offset: null },
    ],
    [
      'no file list',
      [prstatus(42, 11, 0x7000_1234n)],
      { signal: 11, pid: 42, pc: '0x70001234', library: null, offset: null },
    ],
  ];
  for (const [what, notes, want] of cases) assert.deepEqual(coreSite(core(notes)), want, what);
});

test('what is not a core, or is cut before its first thread, answers nothing', () => {
  const whole = core([prstatus(42, 11, 0x7000_1234n), mapped]);
  assert.equal(coreSite(whole.subarray(0, 200)), null, 'cut inside the first status');
  assert.equal(coreSite(Buffer.from('#!/bin/sh\n')), null);
  const exe = Buffer.from(whole);
  exe.writeUInt16LE(2, 16); // an executable, not a core
  assert.equal(coreSite(exe), null);
  assert.equal(coreSite(core([mapped])), null, 'no thread');
});
