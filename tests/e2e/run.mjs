// Runs end-to-end test files as `node --test` does (TAP on standard output),
// and judges a failure the editor's own code did not cause.
//
//   node tests/e2e/run.mjs [--jobs N] FILE...
//
// On the GL path the rig forces Chromium's GPU on Mesa's software GL, which
// Chromium's own block list keeps off on a user's machine with no GPU. There
// Mesa 22.3 (Debian 12) can fault while the window composites the page (the
// program's main thread inside Mesa's driver, from QRhi::endFrame, as a core
// dump showed): about one GL pass in six ended a file that way. A file whose
// every failure came with such a fault, the crash reporter naming Mesa's
// driver, runs once more and must then pass; any other failure, or a fault
// anywhere else, fails the run as it is.
import { run } from 'node:test';
import { tap } from 'node:test/reporters';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve, relative } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { crashSite } from './core-file.mjs';

/** A Mesa DRI driver: the library a fault of the software GL is in. */
export const MESA_DRIVER = /\/dri\/[^/]+_dri\.so$/;

/**
 * The files to run again, each with the Mesa driver it faulted in: every
 * failed file, when each of them ended with a fault in a Mesa driver and
 * with no fault elsewhere; none otherwise (the failures stand).
 * failed: file names; crashes: { file, output } as the rig notes them (the
 * program's last output).
 */
export function filesToRunAgain(failed, crashes, { gl = false } = {}) {
  const sites = new Map();
  for (const c of crashes) {
    const file = resolve(c.file);
    sites.set(file, [...(sites.get(file) ?? []), faultOf(c, gl)]);
  }
  const again = [...failed].map((f) => ({ file: resolve(f), library: sites.get(resolve(f))?.[0] }));
  const inMesa = ({ file }) =>
    sites.has(file) && sites.get(file).every((library) => MESA_DRIVER.test(library) || library === RENDERER_ON_GL);
  return again.length > 0 && again.every(inMesa) ? again : [];
}

/**
 * What a noted crash names as its fault: the library the crash reporter
 * names; for the page's renderer dead of a segmentation fault on the GL
 * path while the program ran on, the Mesa driver its core places it in, or
 * else RENDERER_ON_GL; '' for anything else.
 */
function faultOf(crash, gl) {
  const library = crashSite(crash.output)?.library;
  if (library) return library;
  // 139 is the signal with the core flag, when the kernel wrote a core.
  const died = (crash.page?.events ?? []).find((e) => e.kind === 'crashed' && (e.code & 127) === 11);
  if (!gl || !died || crash.page?.exited != null) return '';
  const site = died.site?.library;
  return site && MESA_DRIVER.test(site) ? site : RENDERER_ON_GL;
}

// The page's renderer ended by a segmentation fault on the GL path, the
// program alive. Seen in 3 of 13 GL passes on loaded two-core runs, in
// export-dialog, export-recording, autosave-restore and ui-faults, never in
// the offscreen pass of the same runs. The web engine resets the fault
// handlers in its processes, so no report is printed; the rig reads where it
// faulted from the head of its core, where the kernel writes one, and a
// fault placed in Mesa's driver is judged as the program's are.
export const RENDERER_ON_GL = "the page's renderer (a segmentation fault on the GL path)";

// One pass over `files`: TAP to standard output; answers the files that
// failed and the faults the rig noted.
async function pass(files, jobs) {
  const folder = await mkdtemp(join(tmpdir(), 'velto-e2e-crashes-'));
  process.env.VELTO_E2E_CRASHES = folder;
  const failed = new Set();
  try {
    const stream = run({ files, concurrency: jobs });
    stream.on('test:fail', (data) => {
      // A file that could not run at all fails without a test of its own.
      failed.add(data.file ?? '(no file)');
    });
    await pipeline(stream.compose(tap), process.stdout, { end: false });
    const crashes = [];
    for (const name of await readdir(folder)) crashes.push(JSON.parse(await readFile(join(folder, name), 'utf8')));
    return { failed, crashes };
  } finally {
    delete process.env.VELTO_E2E_CRASHES;
    await rm(folder, { recursive: true, force: true });
  }
}

async function main(argv) {
  let jobs = 1;
  const files = [];
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--jobs') jobs = Math.max(1, Number(argv[++i]) || 1);
    else files.push(resolve(argv[i]));
  }
  if (!files.length) throw new Error('usage: node tests/e2e/run.mjs [--jobs N] FILE...');
  const first = await pass(files, jobs);
  if (!first.failed.size) return 0;
  const again = filesToRunAgain(first.failed, first.crashes, { gl: process.env.VELTO_E2E_PLATFORM === 'xcb' });
  const name = (f) => relative(process.cwd(), f);
  if (!again.length) {
    console.log(`# failed: ${[...first.failed].map(name).join(', ')}`);
    return 1;
  }
  for (const { file, library } of again)
    console.log(
      library === RENDERER_ON_GL
        ? `# ${name(file)}: ${RENDERER_ON_GL} died; the file runs once more`
        : `# ${name(file)}: the editor died of a fault in Mesa's driver (${library}); the file runs once more`,
    );
  const second = await pass(
    again.map((a) => a.file),
    jobs,
  );
  if (!second.failed.size) return 0;
  console.log(`# failed on its second run: ${[...second.failed].map(name).join(', ')}`);
  return 1;
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) {
  main(process.argv.slice(2)).then(
    (code) => {
      process.exitCode = code;
    },
    (error) => {
      console.error(error);
      process.exitCode = 2;
    },
  );
}
