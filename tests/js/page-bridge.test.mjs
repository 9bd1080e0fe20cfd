// The shell's script object (src/shell/page-bridge.js) against a stand-in web
// channel: settling of calls, waiting for the channel, events and the dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../src/shell/page-bridge.js', import.meta.url), 'utf8');

// A signal of the host object as the web channel client presents it.
function signal() {
  const slots = [];
  return { connect: (f) => slots.push(f), fire: (...a) => slots.forEach((f) => f(...a)) };
}

// Installs the script in a fresh context. The channel comes up only when
// `open()` is called; until then `qt` is missing, as early in a page's life.
function install(location = { protocol: 'velto:', host: 'app' }) {
  const sent = [];
  const host = {
    answered: signal(),
    emitted: signal(),
    started: 0,
    invoke: (id, name, args) => sent.push({ id, name, args }),
    openDialog: (id, options) => sent.push({ id, dialog: options }),
    pageStarted: () => {
      host.started += 1;
    },
    done: [],
    eventDone: (event) => host.done.push(event),
  };
  let channelReady = null;
  class QWebChannel {
    constructor(transport, done) {
      assert.equal(transport, 'transport');
      channelReady = () => done({ objects: { velto: host } });
    }
  }
  const window = {};
  // Errors thrown from the script's timers are kept here, as a page's console would show them.
  const thrown = [];
  const timer = (f, ms) =>
    setTimeout(() => {
      try {
        f();
      } catch (e) {
        thrown.push(e);
      }
    }, ms);
  const context = vm.createContext({
    window,
    location,
    QWebChannel,
    setTimeout: timer,
    clearTimeout,
    Promise,
    Map,
    Set,
    JSON,
    Array,
    Object,
    String,
    encodeURIComponent,
  });
  vm.runInContext(SOURCE, context);
  return {
    api: window.__VELTO__,
    thrown,
    sent,
    host,
    open() {
      context.qt = { webChannelTransport: 'transport' };
    },
    connected: () =>
      new Promise((resolve) => {
        const wait = () => (channelReady ? (channelReady(), resolve()) : setTimeout(wait, 1));
        wait();
      }),
  };
}

const tick = () => new Promise((r) => setTimeout(r, 15));

test('calls made before the channel is up are sent once it is, and settle by their answers', async () => {
  const s = install();
  const big = s.api.invoke('project_list');
  const bad = s.api.invoke('project_load', { name: 'x' });
  await tick();
  assert.equal(s.sent.length, 0);
  s.open();
  await s.connected();
  await tick();
  assert.deepEqual(
    s.sent.map((c) => [c.name, c.args]),
    [
      ['project_list', '{}'],
      ['project_load', '{"name":"x"}'],
    ],
  );
  // Answers may come in any order; each finds its own call.
  s.host.answered.fire(s.sent[1].id, false, 'could not open project: No such file or directory');
  s.host.answered.fire(s.sent[0].id, true, '[{"name":"a","modified":1,"bytes":2}]');
  assert.deepEqual(await big, [{ name: 'a', modified: 1, bytes: 2 }]);
  await assert.rejects(bad, (e) => e === 'could not open project: No such file or directory');
  // A late duplicate answer is ignored.
  s.host.answered.fire(s.sent[0].id, true, 'null');
});

test('arguments that cannot become JSON reject with a string and send nothing', async () => {
  const s = install();
  s.open();
  await s.connected();
  const cyclic = {};
  cyclic.self = cyclic;
  const e = await s.api.invoke('project_save', cyclic).catch((x) => x);
  assert.equal(typeof e, 'string');
  assert.match(e, /project_save/);
  assert.equal(s.sent.length, 0);
});

test('events reach every listener as { event, payload } until it unsubscribes', async () => {
  const s = install();
  s.open();
  await s.connected();
  const seen = [];
  const offA = await s.api.listen('drop', (e) => seen.push(['a', e]));
  await s.api.listen('drop', (e) => seen.push(['b', e]));
  await s.api.listen('drag-enter', (e) => seen.push(['enter', e]));
  s.host.emitted.fire('drop', '{"paths":["/m/a b.webm"]}');
  offA();
  s.host.emitted.fire('drop', '{"paths":[]}');
  s.host.emitted.fire('drag-leave', 'null');
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [
    ['a', { event: 'drop', payload: { paths: ['/m/a b.webm'] } }],
    ['b', { event: 'drop', payload: { paths: ['/m/a b.webm'] } }],
    ['b', { event: 'drop', payload: { paths: [] } }],
  ]);
});

test('a throwing listener does not keep the others from their event', async () => {
  const s = install();
  s.open();
  await s.connected();
  const seen = [];
  await s.api.listen('drop', () => {
    throw new Error('listener broke');
  });
  await s.api.listen('drop', (e) => seen.push(e.payload));
  s.host.emitted.fire('drop', '{"paths":["/x"]}');
  await tick();
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ paths: ['/x'] }]);
  assert.deepEqual(
    s.thrown.map((e) => e.message),
    ['listener broke'],
  );
});

test('the host hears when the listeners are done with an event, promises settled, failures included', async () => {
  const s = install();
  s.open();
  await s.connected();
  let finish;
  await s.api.listen('window-closing', () => new Promise((resolve) => (finish = resolve)));
  await s.api.listen('window-closing', () => Promise.reject(new Error('write failed')));
  await s.api.listen('window-closing', () => {
    throw new Error('listener broke');
  });
  s.host.emitted.fire('window-closing', 'null');
  await tick();
  assert.deepEqual(s.host.done, [], 'a listener is still at work');
  finish();
  await tick();
  assert.deepEqual(s.host.done, ['window-closing']);
  assert.deepEqual(s.thrown.map((e) => e.message).sort(), ['listener broke', 'write failed']);
  // An event nobody listens to is done at once.
  s.host.emitted.fire('drag-leave', 'null');
  await tick();
  assert.deepEqual(s.host.done, ['window-closing', 'drag-leave']);
});

test('asset URLs and the open dialog', async () => {
  const s = install();
  assert.equal(s.api.convertFileSrc('/home/u/a b#1?.webm'), 'velto://app/asset/%2Fhome%2Fu%2Fa%20b%231%3F.webm');
  s.open();
  await s.connected();
  const chosen = s.api.dialog.open({ multiple: true, filters: [{ name: 'Media', extensions: ['webm'] }] });
  await tick();
  assert.equal(s.sent.length, 1);
  assert.deepEqual(JSON.parse(s.sent[0].dialog), {
    multiple: true,
    filters: [{ name: 'Media', extensions: ['webm'] }],
  });
  s.host.answered.fire(s.sent[0].id, true, '["/m/one.webm","/m/two.webm"]');
  assert.deepEqual(await chosen, ['/m/one.webm', '/m/two.webm']);
});

test('a command named "dialog" is a command like any other, never the open dialog', async () => {
  const s = install();
  s.open();
  await s.connected();
  const call = s.api.invoke('dialog', { multiple: true });
  await tick();
  assert.deepEqual(
    s.sent.map((c) => [c.name, c.args, c.dialog]),
    [['dialog', '{"multiple":true}', undefined]],
  );
  s.host.answered.fire(s.sent[0].id, false, 'Command dialog not found');
  await assert.rejects(call, (e) => e === 'Command dialog not found');
});

test('the object is installed on the application page only, and tells the host once that a page started', async () => {
  for (const location of [
    { protocol: 'https:', host: 'app' },
    { protocol: 'velto:', host: 'other' },
    { protocol: 'about:', host: '' },
  ]) {
    assert.equal(install(location).api, undefined, JSON.stringify(location));
  }
  const page = install();
  assert.equal(typeof page.api.invoke, 'function');
  page.open();
  await page.connected();
  await tick();
  assert.equal(page.host.started, 1);
});
