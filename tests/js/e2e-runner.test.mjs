// The end-to-end runner's judgement of a failed file: run again only when
// each failed file ended with a fault inside Mesa's driver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { crashSite, filesToRunAgain } from '../e2e/run.mjs';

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
