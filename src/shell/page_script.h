/*
 * Holds the JavaScript that gives the page a call channel and an event channel to the shell. Calls
 * go out through postMessage and come back as JSON text, which send turns into a resolved value or
 * a thrown error string. Events travel the other way: listen records handlers by event name in a
 * shared map, and deliver looks up each entry of a batch there. The shell hears only of an event's
 * first listener and of its last removal, so further listeners cost no message. Window dragging is
 * a capture-phase mouse listener that uses the same invoke path.
 */
#pragma once
// The script injected into the top frame at document start. It defines the one page API
// object, `window.__tasven`, frozen so the page cannot replace its parts, and the private
// delivery function through which the shell hands batches of events to the page.

namespace tasven::shell {

// The early return matters because both properties are non-configurable, so defining them again
// with new functions would throw. Binary arguments send only the viewed bytes: a two-byte view at
// offset 4 of a larger buffer gives two numbers. A handler enters the map before the shell is
// told, so an event arriving ahead of that answer still reaches it. For [["a",1]], deliver calls
// each handler of "a" with payload 1, looping over a copy so that a handler may unlisten
// meanwhile. A throwing handler is logged and the rest still run; a rejected promise counts as
// settled. A second unlisten call does nothing.
inline constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (window.__tasven) return;
  const post = window.webkit.messageHandlers.tasven;
  const handlers = new Map();   // event name -> Map(id -> handler)
  let nextId = 1;

  function send(message) {
    return post.postMessage(message).then(function (text) {
      const r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;  // the plain error text, not an Error object
    });
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('command name must be a string');
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer, args.byteOffset || 0,
                                   args.byteLength);
      return send({ cmd: command, raw: Array.from(bytes) });
    }
    return send({ cmd: command, args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const id = nextId++;
    let set = handlers.get(event);
    const first = !set;
    if (!set) { set = new Map(); handlers.set(event, set); }
    set.set(id, handler);
    const unlisten = function () {
      const s = handlers.get(event);
      if (!s || !s.delete(id)) return Promise.resolve();
      if (s.size > 0) return Promise.resolve();
      handlers.delete(event);
      return invoke('plugin:event|unlisten', { event: event }).then(function () {});
    };
    const ready = first ? invoke('plugin:event|listen', { event: event }) : Promise.resolve();
    return ready.then(function () { return unlisten; });
  }

  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(path);
  }

  // A handler may answer a promise: it has taken the event but wants no more until the
  // promise settles (a terminal view whose emulator is behind). The shell sends the next
  // batch once the answer settles; a handler that never settles holds nothing up for longer
  // than ROOM_WAIT_MS.
  const ROOM_WAIT_MS = 2000;
  function deliver(text) {
    const batch = JSON.parse(text);
    const waits = [];
    for (let i = 0; i < batch.length; i++) {
      const set = handlers.get(batch[i][0]);
      if (!set) continue;
      const ev = Object.freeze({ event: batch[i][0], payload: batch[i][1] });
      for (const h of Array.from(set.values())) {
        try {
          const r = h(ev);
          if (r && typeof r.then === 'function') waits.push(r);
        } catch (e) { console.error('[tasven] event handler failed:', e); }
      }
    }
    if (waits.length === 0) return undefined;
    let timer;
    const limit = new Promise(function (resolve) { timer = setTimeout(resolve, ROOM_WAIT_MS); });
    const room = Promise.all(waits.map(function (w) { return Promise.resolve(w).catch(function () {}); }));
    return Promise.race([room, limit]).then(function () { clearTimeout(timer); });
  }

  // The window has no native title bar: a left press on an element that carries the
  // drag-region attribute itself (not on its children, such as buttons) moves the window,
  // and a double click toggles maximized.
  document.addEventListener('mousedown', function (e) {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element)) return;
    const mark = t.getAttribute('data-tasven-drag-region');
    if (mark === null || mark === 'false') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging')
      .catch(function (err) { console.error('[tasven] window move failed:', err); });
  }, true);

  Object.defineProperty(window, '__tasven_deliver', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, '__tasven', {
    value: Object.freeze({ invoke: invoke, listen: listen, convertFileSrc: convertFileSrc }),
    writable: false,
    configurable: false,
  });
})();)JS";

}  // namespace tasven::shell
