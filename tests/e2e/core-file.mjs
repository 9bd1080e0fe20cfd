// Where a process faulted, read from the head of its core file. The web
// engine resets the fault handlers in its own processes, so a renderer that
// dies prints nothing; the kernel's core still holds the faulting thread's
// registers and the files mapped at the time. Both sit in the core's notes,
// which come before the memory, so a core cut short by a small size limit
// still answers. x86-64, little-endian ELF only. The program's own faults
// are told by its crash reporter, in a line it prints (crashSite).

const PT_NOTE = 4;
const NT_PRSTATUS = 1;
const NT_FILE = 0x46494c45;
// struct elf_prstatus on x86-64: the signal (pr_cursig) at 12, the thread id
// at 32, the registers from 112; rip is the 17th of them.
const CURSIG_AT = 12;
const PID_AT = 32;
const RIP_AT = 112 + 16 * 8;

/** The notes of an ELF64 core: [{type, desc}] ({desc} a Buffer), or null when `core` is not one. */
export function coreNotes(core) {
  const elf64le = core.length >= 64 && core.readUInt32BE(0) === 0x7f454c46 && core[4] === 2 && core[5] === 1;
  if (!elf64le || core.readUInt16LE(16) !== 4) return null;
  const phoff = Number(core.readBigUInt64LE(32));
  const phentsize = core.readUInt16LE(54);
  const phnum = core.readUInt16LE(56);
  const notes = [];
  for (let i = 0; i < phnum; i += 1) {
    const ph = phoff + i * phentsize;
    if (ph + 56 > core.length || core.readUInt32LE(ph) !== PT_NOTE) continue;
    const start = Number(core.readBigUInt64LE(ph + 8));
    const end = Math.min(core.length, start + Number(core.readBigUInt64LE(ph + 32)));
    for (let at = start; at + 12 <= end;) {
      const namesz = core.readUInt32LE(at);
      const descsz = core.readUInt32LE(at + 4);
      const type = core.readUInt32LE(at + 8);
      const descAt = at + 12 + Math.ceil(namesz / 4) * 4;
      if (descAt + descsz > end) break;
      notes.push({ type, desc: core.subarray(descAt, descAt + descsz) });
      at = descAt + Math.ceil(descsz / 4) * 4;
    }
  }
  return notes;
}

/** The files a core's NT_FILE note lists: [{start, end, offset, path}] (addresses as BigInt). */
function mappedFiles(desc) {
  const count = Number(desc.readBigUInt64LE(0));
  const pageSize = desc.readBigUInt64LE(8);
  let names = 16 + count * 24;
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const at = 16 + i * 24;
    const nul = desc.indexOf(0, names);
    const path = desc.toString('utf8', names, nul < 0 ? desc.length : nul);
    names = nul < 0 ? desc.length : nul + 1;
    files.push({
      start: desc.readBigUInt64LE(at),
      end: desc.readBigUInt64LE(at + 8),
      offset: desc.readBigUInt64LE(at + 16) * pageSize,
      path,
    });
  }
  return files;
}

/**
 * Where the core's process faulted: {signal, pid, pc, library, offset}
 * (pc and offset as hex text; library null when the address lies in no
 * mapped file, as in code made at run time), or null when the core holds no
 * thread. The kernel writes the thread that took the signal first.
 */
export function coreSite(core) {
  const notes = coreNotes(core);
  const status = notes?.find((n) => n.type === NT_PRSTATUS && n.desc.length >= RIP_AT + 8);
  if (!status) return null;
  const pc = status.desc.readBigUInt64LE(RIP_AT);
  const fileNote = notes.find((n) => n.type === NT_FILE && n.desc.length >= 16);
  const file = fileNote ? mappedFiles(fileNote.desc).find((f) => pc >= f.start && pc < f.end) : undefined;
  return {
    signal: status.desc.readUInt16LE(CURSIG_AT),
    pid: status.desc.readUInt32LE(PID_AT),
    pc: `0x${pc.toString(16)}`,
    library: file?.path ?? null,
    offset: file ? `0x${(pc - file.start + file.offset).toString(16)}` : null,
  };
}

/**
 * Where the crash reporter (crash_report.cpp) says the program faulted, from
 * what it printed: { signal, library }, or null when it printed no report.
 */
export function crashSite(output) {
  const m = /^velto-edit\[\d+\]: fatal signal (\d+) at \S+ in (.+)$/m.exec(output);
  return m ? { signal: Number(m[1]), library: m[2] } : null;
}
