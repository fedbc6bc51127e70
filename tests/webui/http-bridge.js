// The page's window.__moravend over the test bridge (moravend-uibridge), which
// serves the page itself: the real command layer behind the page's own origin,
// answering against the stand-in service. An init script: it reads the
// bridge's configuration synchronously before the page's own scripts run, and
// needs nothing from the test. Same contract as the desktop window's bridge:
//   invoke(name, args) -> POST /_bridge/invoke {name, args}; resolved with "ok",
//                         rejected with the "err" text
//   listen(event, handler) -> one EventSource on /_bridge/events; handler({event, id, payload})
//   dialog.open / dialog.save -> POST /_bridge/dialog {kind, opts}: the next
//                         answer the test queued, null when none
//   version() and settings from /_bridge/config; alert(text) -> POST /_bridge/alert
(function () {
  'use strict';
  if (window.top !== window || window.__moravend) return;
  let cfg;
  try {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', '/_bridge/config', false);
    xhr.send();
    if (xhr.status !== 200) return;
    cfg = JSON.parse(xhr.responseText);
  } catch (e) {
    return;  // not a page of the bridge (about:blank, another origin)
  }

  const post = async (path, body) => {
    let reply;
    try {
      const r = await fetch(path, {
        method: 'POST', headers: { 'content-type': 'application/json', 'x-bridge-token': cfg.token },
        body: JSON.stringify(body),
      });
      reply = await r.json();
    } catch (e) {
      throw 'bridge: ' + e;
    }
    if ('ok' in reply) return reply.ok;
    throw reply.err;
  };

  const listeners = new Map();
  let source = null;
  let opened = null;
  let nextId = 1;
  // Listening counts from the moment the stream is open, as in the window,
  // where a listener is registered once listen() has answered.
  const connect = () => {
    if (source) return opened;
    source = new EventSource('/_bridge/events?token=' + encodeURIComponent(cfg.token));
    opened = new Promise(resolve => { source.onopen = resolve; source.onerror = resolve; });
    source.onmessage = m => {
      let e;
      try { e = JSON.parse(m.data); } catch (err) { return; }
      for (const [id, h] of Array.from(listeners.get(e.event) || [])) {
        try { h({ event: e.event, id, payload: e.payload }); } catch (err) { console.error(err); }
      }
    };
    return opened;
  };

  const bridge = {
    invoke: (name, args) => post('/_bridge/invoke', { name: String(name), args: args === undefined ? {} : args }),
    listen(event, handler) {
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return connect().then(() => () => {
        const forEvent = listeners.get(name);
        if (forEvent) forEvent.delete(id);
        return Promise.resolve();
      });
    },
    dialog: {
      open: opts => post('/_bridge/dialog', { kind: 'open', opts: opts || {} }),
      save: opts => post('/_bridge/dialog', { kind: 'save', opts: opts || {} }),
    },
    version: () => Promise.resolve(cfg.version),
    settings: Object.freeze(cfg.settings),
  };
  Object.defineProperty(window, '__moravend', { value: Object.freeze(bridge), enumerable: false });
  window.alert = text => { post('/_bridge/alert', { text: String(text) }).catch(() => {}); };
})();
