// The end-to-end runner's judgement of a failed file: run again only when
// each failed file ended with a fault inside Mesa's driver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filesToRunAgain } from '../e2e/run.mjs';
import { crashSite } from '../e2e/core-file.mjs';

const mesa = 'velto-edit[28169]: fatal signal 11 at 0x7f63fd4e00dc in /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so\n';
const own = 'velto-edit[28170]: fatal signal 11 at 0x5561b8e63bfe in /work/main/build/velto-edit\n';
const printed = (report) => `js: Uncaught (in promise)\n${report}/lib/x86_64-linux-gnu/libc.so.6(+0x3c050)[0x7f]\n`;

test('the crash report names the signal and the faulting library', () => {
  assert.deepEqual(crashSite(printed(mesa)), {
    signal: 11,
    library: '/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so',
  });
  assert.equal(crashSite('Segmentation fault\n'), null);
});

test('which failed files run again', () => {
  const cases = [
    [
      'one file ended in Mesa',
      ['/t/a.mjs'],
      [{ file: '/t/a.mjs', output: printed(mesa) }],
      [{ file: '/t/a.mjs', library: '/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so' }],
    ],
    [
      'a file with a fault in Mesa and one in the editor',
      ['/t/a.mjs'],
      [
        { file: '/t/a.mjs', output: printed(mesa) },
        { file: '/t/a.mjs', output: printed(own) },
      ],
      [],
    ],
    ['a fault in the editor itself', ['/t/a.mjs'], [{ file: '/t/a.mjs', output: printed(own) }], []],
    ['a fault with no report', ['/t/a.mjs'], [{ file: '/t/a.mjs', output: 'Segmentation fault' }], []],
    ['another file failed with no fault', ['/t/a.mjs', '/t/b.mjs'], [{ file: '/t/a.mjs', output: mesa }], []],
    ['a fault in a file that passed', ['/t/b.mjs'], [{ file: '/t/a.mjs', output: mesa }], []],
    ['nothing failed', [], [{ file: '/t/a.mjs', output: mesa }], []],
  ];
  for (const [name, failed, crashes, again] of cases) assert.deepEqual(filesToRunAgain(failed, crashes), again, name);
});

test('a page whose renderer died of a segmentation fault runs again on the GL path only', async () => {
  const { RENDERER_ON_GL } = await import('../e2e/run.mjs');
  const died = (code, exited = null, site = null) => ({
    file: '/t/a.mjs',
    output: `velto-edit: the page's renderer ended (crashed, exit code ${code})\n`,
    page: { fate: 'the page’s renderer died', events: [{ kind: 'crashed', status: 'crashed', code, site }], exited },
  });
  const at = (library) => ({ signal: 11, pid: 7, pc: '0x7f00', library, offset: '0x100' });
  const swrast = '/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so';
  const engine = '/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6';
  const cases = [
    ['on the GL path', true, [died(11)], [{ file: '/t/a.mjs', library: RENDERER_ON_GL }]],
    ['with a core written', true, [died(139)], [{ file: '/t/a.mjs', library: RENDERER_ON_GL }]],
    ['its core places it in Mesa', true, [died(139, null, at(swrast))], [{ file: '/t/a.mjs', library: swrast }]],
    [
      'its core places it in the engine',
      true,
      [died(139, null, at(engine))],
      [{ file: '/t/a.mjs', library: RENDERER_ON_GL }],
    ],
    ['in no mapped file', true, [died(139, null, at(null))], [{ file: '/t/a.mjs', library: RENDERER_ON_GL }]],
    ['offscreen, placed in Mesa', false, [died(139, null, at(swrast))], []],
    ['offscreen', false, [died(11)], []],
    ['killed, not faulted', true, [died(9)], []],
    ['the program ended with it', true, [died(11, { code: 1, signal: null })], []],
    ['with a fault of the editor too', true, [died(11), { file: '/t/a.mjs', output: printed(own) }], []],
  ];
  for (const [name, gl, crashes, again] of cases)
    assert.deepEqual(filesToRunAgain(['/t/a.mjs'], crashes, { gl }), again, name);
});

test("how the editor's page went away, and whether its end was asked for", async () => {
  const { pageFate, endedFromOutside, printedTail } = await import('../e2e/harness.mjs');
  const renderer = "velto-edit: the page's renderer ended (crashed, exit code 11)\n";
  const cases = [
    [
      'the engine says the renderer crashed',
      [{ kind: 'crashed', status: 'crashed', code: 11 }],
      null,
      '',
      "the page's renderer died (crashed, exit code 11) while the program ran on",
    ],
    [
      'its core names where',
      [
        {
          kind: 'crashed',
          status: 'crashed',
          code: 139,
          site: { signal: 11, pid: 7, pc: '0x7f01', library: '/usr/lib/dri/swrast_dri.so', offset: '0x1f0' },
        },
      ],
      null,
      '',
      "the page's renderer died (crashed, exit code 139) while the program ran on; " +
        'its core: signal 11 at 0x7f01 in /usr/lib/dri/swrast_dri.so (+0x1f0)',
    ],
    [
      'only the host says it',
      [{ kind: 'destroyed' }],
      null,
      renderer,
      "the page's renderer died (crashed, exit code 11) while the program ran on",
    ],
    [
      'the program ended with its page',
      [{ kind: 'destroyed' }, { kind: 'disconnected' }],
      { code: 0, signal: null },
      '',
      'the program ended ({"code":0,"signal":null}) and took its page with it',
    ],
    [
      'the page closed, all else alive',
      [{ kind: 'destroyed' }],
      null,
      '',
      'the page was closed while its renderer and the program lived on',
    ],
    [
      'the program faulted, its end not seen yet',
      [{ kind: 'disconnected' }],
      null,
      'velto-edit[7]: fatal signal 11 at 0x7f01 in /usr/lib/dri/swrast_dri.so\n',
      'the program faulted (signal 11 in /usr/lib/dri/swrast_dri.so) and took its page with it',
    ],
    [
      'the connection dropped',
      [{ kind: 'disconnected' }],
      null,
      '',
      'the DevTools connection was lost while the program ran on',
    ],
  ];
  for (const [what, events, exited, output, want] of cases) assert.equal(pageFate(events, exited, output), want, what);

  // A report keeps the fault, not the bus lines that came after it.
  const bus = (n) =>
    `[9127:9171:1216/020544.948765:ERROR:bus.cc(398)] Failed to connect to the bus: /usr/bin/dbus-launch terminated abnormally ${n}\n`;
  const fault = 'velto-edit[7]: fatal signal 11 at 0x7f01 in /usr/lib/dri/swrast_dri.so\n';
  const printed = `start\n${fault}${Array.from({ length: 100 }, (_, i) => bus(i)).join('')}last line`;
  assert.equal(printedTail(printed), `start\n${fault}last line`);
  assert.equal(printedTail(`${'x'.repeat(5000)}\n${bus(1)}`).length, 4000);

  const asked = [
    [{ code: null, signal: 'SIGKILL' }, '', true],
    [{ code: 0, signal: null }, 'velto-edit: closing on signal 15\n', true],
    [null, 'velto-edit: closing on signal 1\n', true],
    [{ code: 0, signal: null }, '', false],
    [{ code: 1, signal: null }, '', false],
    [{ code: null, signal: 'SIGSEGV' }, '', false],
  ];
  for (const [exited, output, want] of asked)
    assert.equal(endedFromOutside(exited, output), want, JSON.stringify(exited));
});
