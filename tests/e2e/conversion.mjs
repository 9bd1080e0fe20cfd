// A conversion to MP4 begun through the page's command bridge and left
// running, and the end of the program that runs it: for the tests that end
// the program (by a signal, say) while its ffmpeg works.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

/**
 * Writes a stand-in WebM named `stem` in the program's export folder and
 * asks for its conversion without awaiting it: the conversion holds the
 * command thread while it runs. Answers the export folder.
 */
export async function beginConversion(app, stem) {
  const exports = join(app.home, 'Velto Edit');
  await mkdir(exports, { recursive: true });
  const source = join(exports, `${stem}.webm`);
  await writeFile(source, 'stand-in');
  await app.page.evaluate(
    (s, t) => {
      // Its answer is not waited for: the test ends the program while the
      // conversion runs, and the failure that leaves is the expected one.
      import(new URL('./js/shell.js', location.href).href).then((m) =>
        m.invoke('ffmpeg_transcode', { source: s, target: t }).catch(() => {}),
      );
    },
    source,
    join(exports, `${stem}.mp4`),
  );
  return exports;
}

/** Waits up to `ms` for the program to end; answers its exit code and signal. */
export function programEnd(app, ms) {
  return waitFor(
    () =>
      app.process.exitCode !== null || app.process.signalCode !== null
        ? { code: app.process.exitCode, signal: app.process.signalCode }
        : null,
    ms,
    'the program to end',
  );
}
