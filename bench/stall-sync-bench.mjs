// Where the sound stands after the page stalls during an export: a 40-s
// time-coded clip with a 1-kHz beep every 4 s, exported as WebM through the
// dialog while the web engine's processes are held still twice for 0.4 s
// (SIGSTOP, SIGCONT), as a busy or swapping machine holds them. Prints each
// beep's offset from its place, read sample after sample and read by the
// blocks' times (ffmpeg's aresample=async=1).
//
//   node bench/stall-sync-bench.mjs [runs]
//   STALL_MS=200 node bench/stall-sync-bench.mjs
//   VELTO_EDIT_BIN=/other/velto-edit node bench/stall-sync-bench.mjs
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchEditor, answerDialog, waitToast, sleep } from '../tests/e2e/harness.mjs';
import { ffmpeg, timecodeClip, beepsAt } from '../tests/e2e/media.mjs';

const SECONDS = 40;
const BEEPS = Array.from({ length: 10 }, (_, i) => 2 + 4 * i);
// Range seconds at which the page is held still, and for how long.
const STALLS = [11, 25];
const STALL_MS = Number(process.env.STALL_MS) || 400;

// The web engine's processes under the program: its renderer, GPU and
// utility processes.
async function enginePids(rootPid) {
  const parent = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended while the list was read
    }
  }
  const found = [];
  for (const [pid] of parent) {
    let p = pid;
    while (p > 1 && p !== rootPid) p = parent.get(p) ?? 0;
    if (p !== rootPid || pid === rootPid) continue;
    try {
      if ((await readFile(`/proc/${pid}/cmdline`, 'utf8')).includes('QtWebEngineProcess')) found.push(pid);
    } catch {
      // ended
    }
  }
  return found;
}

async function stall(rootPid) {
  const pids = await enginePids(rootPid);
  for (const pid of pids) process.kill(pid, 'SIGSTOP');
  await sleep(STALL_MS);
  for (const pid of pids) process.kill(pid, 'SIGCONT');
  return pids.length;
}

const fmt = (offs) => offs.map((o) => (o === null ? '  –  ' : `${Math.round(o * 1000)}`.padStart(5))).join(' ');

async function run(dir, index) {
  const app = await launchEditor();
  try {
    const { page } = app;
    const clip = join(dir, 'beeps.webm');
    await answerDialog(page, [clip]);
    await page.click('#importBtn');
    await waitToast(page, 'Added beeps.webm');
    await page.evaluate(() =>
      window.__velto.store.mutate('size', (p) => {
        p.width = 640;
        p.height = 360;
      }),
    );
    await page.click('#exportBtn');
    await page.waitForFunction(() => document.getElementById('exportModal').classList.contains('is-open'));
    await page.click('#exportName', { clickCount: 3 });
    await page.keyboard.type(`stall ${index}`);
    await page.click('#exportStart');
    await page.waitForFunction(() => document.getElementById('exportStatus').textContent === 'Rendering…', {
      timeout: 120000,
    });
    const from = Date.now();
    for (const at of STALLS) {
      await sleep(Math.max(0, from + at * 1000 - Date.now()));
      await stall(app.process.pid);
    }
    await page.waitForFunction(
      () =>
        /ready$|^Recorded |^Picture up to |^Export failed/.test(document.getElementById('exportStatus').textContent),
      { timeout: 300000 },
    );
    const status = await page.$eval('#exportStatus', (e) => e.textContent);
    const path = await page.$eval('#exportResult .export-path', (n) => n.textContent).catch(() => null);
    if (!path) throw new Error(status);
    const byTimes = join(dir, `by-times-${index}.wav`);
    ffmpeg('-i', path, '-map', '0:a:0', '-af', 'aresample=async=1', byTimes);
    const samples = beepsAt(path, BEEPS, 0.9).map((b) => b.off);
    const times = beepsAt(byTimes, BEEPS, 0.9).map((b) => b.off);
    return { status, samples, times };
  } finally {
    await app.close();
  }
}

const runs = Number(process.argv[2]) || 1;
const dir = await mkdtemp(join(tmpdir(), 'velto-stall-bench-'));
try {
  timecodeClip(join(dir, 'beeps.webm'), { seconds: SECONDS, beeps: BEEPS });
  console.log(`beeps at ${BEEPS.join(', ')} s; stalls of ${STALL_MS} ms at ${STALLS.join(', ')} s; offsets in ms`);
  for (let i = 0; i < runs; i += 1) {
    const got = await run(dir, i);
    console.log(`run ${i + 1}: ${got.status}`);
    console.log(`  sample after sample: ${fmt(got.samples)}`);
    console.log(`  by the blocks' times: ${fmt(got.times)}`);
  }
} finally {
  await rm(dir, { recursive: true, force: true });
}
