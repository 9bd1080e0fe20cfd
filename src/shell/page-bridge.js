// The shell's script object, installed on every page before the page's own
// scripts run. The shell wraps this file in a scope that provides
// `QWebChannel` (Qt's web channel client). It installs window.__VELTO__:
//   invoke(name, args)     -> Promise; resolves with the parsed JSON answer,
//                             rejects with the plain error text (a string)
//   convertFileSrc(path)   -> the asset URL of a local path
//   listen(event, handler) -> Promise of an unsubscribe function; the handler
//                             receives { event, payload }; the host hears
//                             when every handler is done with an event (a
//                             handler that answers a promise, once it settles)
//   dialog.open(options)   -> Promise of an array of chosen paths ([] on cancel)
// Calls made before the channel is up wait for it.
(function () {
  'use strict';
  if (window.__VELTO__) return;
  // Only the application's own page gets the object (the host answers no
  // other page either).
  if (location.protocol !== 'velto:' || location.host !== 'app') return;

  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var markReady;
  var ready = new Promise(function (resolve) {
    markReady = resolve;
  });

  function report(error) {
    setTimeout(function () {
      throw error;
    }, 0);
  }

  function onAnswer(id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(String(text));
      return;
    }
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      call.reject('invalid answer from the host: ' + e.message);
      return;
    }
    call.resolve(value);
  }

  function onEvent(event, payload) {
    var handlers = listeners.get(event);
    var value = null;
    try {
      value = JSON.parse(payload);
    } catch (e) {
      value = null;
    }
    var results = [];
    Array.from(handlers || []).forEach(function (handler) {
      try {
        results.push(handler({ event: event, payload: value }));
      } catch (e) {
        report(e);
      }
    });
    // The host may wait for the page to finish with an event (the window's
    // close waits for the last autosave).
    Promise.all(
      results.map(function (result) {
        return Promise.resolve(result).catch(report);
      }),
    ).then(function () {
      return ready.then(function (host) {
        if (typeof host.eventDone === 'function') host.eventDone(event);
      });
    });
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt || !qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var host = channel.objects.velto;
      host.answered.connect(onAnswer);
      host.emitted.connect(onEvent);
      // A new document: the host frees what the one before left open.
      host.pageStarted();
      markReady(host);
    });
  }
  connect();

  // Sends one request once the channel is up; `send(host, id)` passes it on.
  // Commands and the dialog each have their own path, so no command name can
  // reach the dialog.
  function call(send) {
    return ready.then(function (host) {
      return new Promise(function (resolve, reject) {
        var id = nextId;
        nextId = nextId >= 0x7ffffff0 ? 1 : nextId + 1;
        pending.set(id, { resolve: resolve, reject: reject });
        send(host, id);
      });
    });
  }

  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('invalid args for command ' + name + ': ' + e.message);
    }
    if (text === undefined) text = 'null';
    var command = String(name);
    return call(function (host, id) {
      host.invoke(id, command, text);
    });
  }

  function convertFileSrc(path) {
    return 'velto://app/asset/' + encodeURIComponent(String(path));
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var name = String(event);
    var entry = function (e) {
      return handler(e);
    };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return Promise.resolve(function unlisten() {
      var handlers = listeners.get(name);
      if (handlers) handlers.delete(entry);
    });
  }

  function openDialog(options) {
    var text;
    try {
      text = JSON.stringify(options === undefined || options === null ? {} : options);
    } catch (e) {
      return Promise.reject('invalid dialog options: ' + e.message);
    }
    return call(function (host, id) {
      host.openDialog(id, text);
    });
  }

  var api = Object.freeze({
    invoke: invoke,
    convertFileSrc: convertFileSrc,
    listen: listen,
    dialog: Object.freeze({ open: openDialog }),
  });
  Object.defineProperty(window, '__VELTO__', { value: api, enumerable: false, configurable: false, writable: false });
})();
