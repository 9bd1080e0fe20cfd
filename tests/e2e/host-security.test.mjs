// The host as a hostile page would try it, through the real program: Range
// requests on asset and page URLs, and file:// URLs.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchApp, programBuilt, invoke, assetUrl, patterned, rangedGets } from './harness.mjs';
import { ffmpeg } from './media.mjs';

const skip = programBuilt() ? false : 'build/velto-edit is not built';

describe('Range requests and file URLs from the page', { skip }, () => {
  let app;
  let small;
  let large;

  before(async () => {
    app = await launchApp();
    const media = join(app.dataDir, 'media');
    await mkdir(media, { recursive: true });
    small = join(media, 'small.bin');
    large = join(media, 'large.bin');
    await writeFile(small, patterned(1000));
    await writeFile(large, patterned(10 * 1024 * 1024));
  });

  after(async () => {
    await app?.close();
  });

  // Each request is followed by a command: the program must still be there.
  async function stillAnswers() {
    const dir = await invoke(app, 'export_dir', {});
    assert.equal(typeof dir, 'string');
    assert.equal(app.process.exitCode, null, app.output());
  }

  test('a range past the end fails the request and the program lives on', async () => {
    const cases = [
      { file: () => small, range: 'bytes=1000-' },
      { file: () => small, range: 'bytes=2000-3000' },
      { file: () => large, range: 'bytes=99999999-' },
      { file: () => small, range: 'bytes=-0' },
      { file: () => small, range: 'bytes=5-2' },
    ];
    for (const c of cases) {
      const url = await assetUrl(app, c.file());
      const [answer] = await rangedGets(app, url, [c.range]);
      assert.ok(answer.error || answer.status >= 400, `${c.range}: ${JSON.stringify(answer).slice(0, 200)}`);
      await stillAnswers();
    }
    // The page's own files take the same path through the engine.
    const [page] = await rangedGets(app, 'velto://app/index.html', ['bytes=99999999-']);
    assert.ok(page.error || page.status >= 400, JSON.stringify(page).slice(0, 200));
    await stillAnswers();
  });

  test('satisfiable ranges answer the bytes they name', async () => {
    const url = await assetUrl(app, small);
    const all = patterned(1000);
    const expect = (from, to) => Array.from(all.subarray(from, to + 1));
    const answers = await rangedGets(app, url, [
      'bytes=0-9',
      'bytes=990-',
      'bytes=-4',
      'bytes=-5000',
      'bytes=998-5000',
      null,
    ]);
    const byRange = Object.fromEntries(answers.map((a) => [a.range, a]));
    const table = [
      ['bytes=0-9', 0, 9],
      ['bytes=990-', 990, 999],
      ['bytes=-4', 996, 999],
      ['bytes=-5000', 0, 999],
      ['bytes=998-5000', 998, 999],
    ];
    for (const [range, from, to] of table) {
      const a = byRange[range];
      assert.equal(a.status, 206, `${range}: ${JSON.stringify(a).slice(0, 200)}`);
      assert.equal(a.contentRange, `bytes ${from}-${to}/1000`, range);
      assert.deepEqual(a.body, expect(from, to), range);
    }
    assert.equal(byRange.null.status, 200);
    assert.equal(byRange.null.body.length, 1000);
    // A tail of the large file too: a media element reads the index at the end.
    const [tail] = await rangedGets(app, await assetUrl(app, large), ['bytes=-16']);
    assert.deepEqual(tail.body, Array.from(patterned(10 * 1024 * 1024).subarray(-16)));
    await stillAnswers();
  });

  test('a video seeked to its last moment still plays to its end', async () => {
    const video = join(app.dataDir, 'media', 'clip.webm');
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=3', '-c:v', 'libvpx', '-b:v', '200k', video);
    const url = await assetUrl(app, video);
    const outcome = await app.page.evaluate(
      (u) =>
        new Promise((resolve) => {
          const v = document.createElement('video');
          v.muted = true;
          v.preload = 'auto';
          const timer = setTimeout(() => resolve({ timedOut: true, t: v.currentTime, error: v.error?.code }), 20000);
          v.onerror = () => {
            clearTimeout(timer);
            resolve({ error: v.error?.code });
          };
          v.onloadedmetadata = () => {
            // Read to the end once, then seek near it again and play.
            v.currentTime = v.duration - 0.2;
            v.onseeked = () => {
              v.onseeked = null;
              v.currentTime = Math.max(0, v.duration - 0.1);
              v.play().catch((e) => resolve({ playError: String(e) }));
            };
          };
          v.onended = () => {
            clearTimeout(timer);
            resolve({ ended: true, t: v.currentTime, d: v.duration });
          };
          v.src = u;
        }),
      url,
    );
    assert.equal(outcome.ended, true, JSON.stringify(outcome));
    await stillAnswers();
  });

  test('file URLs cannot be read from the page, by fetch or XHR', async () => {
    const result = await app.page.evaluate(async () => {
      const out = {};
      try {
        const r = await fetch('file:///etc/passwd');
        out.fetch = { status: r.status, text: (await r.text()).slice(0, 40) };
      } catch (e) {
        out.fetch = { refused: String(e) };
      }
      out.xhr = await new Promise((resolve) => {
        const xhr = new XMLHttpRequest();
        try {
          xhr.open('GET', 'file:///etc/passwd');
        } catch (e) {
          resolve({ refused: String(e) });
          return;
        }
        xhr.onload = () => resolve({ status: xhr.status, text: String(xhr.responseText).slice(0, 40) });
        xhr.onerror = () => resolve({ refused: 'error' });
        xhr.send();
      });
      return out;
    });
    assert.ok(result.fetch.refused, `fetch read the file: ${JSON.stringify(result.fetch)}`);
    assert.ok(result.xhr.refused, `XHR read the file: ${JSON.stringify(result.xhr)}`);
    await stillAnswers();
  });
});
