// The page's window.__moravend over the test bridge (moravend-bridge): the real
// command layer behind a loopback port, answering against the stand-in service.
// Same contract as the shell's script bridge:
//   invoke(name, args) -> POST {bridge}/invoke/{name}, resolved with "ok", rejected with the "err" text
//   listen(event, handler) -> one EventSource on {bridge}/events; handler({event, payload})
//   dialog.open / dialog.save -> the next answer the test queued in __http.dialogs (null when none)
//   version() and settings from the configuration; alert() is logged in __http.alerts
// Configure with an init script that calls __httpBridge({bridge, token, version, settings}).
window.__httpBridge = cfg => {
  const listeners = new Map();
  let source = null;
  const http = { dialogs: [], dialogCalls: [], alerts: [], calls: [] };
  const connect = () => {
    if (source) return;
    source = new EventSource(cfg.bridge + '/events?token=' + encodeURIComponent(cfg.token));
    source.onmessage = m => {
      let e;
      try { e = JSON.parse(m.data); } catch (err) { return; }
      for (const h of listeners.get(e.event) || []) h({ event: e.event, id: 0, payload: e.payload });
    };
  };
  const dialog = kind => opts => {
    http.dialogCalls.push({ kind, opts });
    return Promise.resolve(http.dialogs.length ? http.dialogs.shift() : null);
  };
  window.__http = http;
  window.__moravend = {
    async invoke(name, args) {
      http.calls.push(name);
      let reply;
      try {
        const r = await fetch(cfg.bridge + '/invoke/' + encodeURIComponent(name), {
          method: 'POST', headers: { 'content-type': 'application/json', 'x-bridge-token': cfg.token },
          body: JSON.stringify(args || {}),
        });
        reply = await r.json();
      } catch (e) {
        throw 'bridge: ' + e;
      }
      if ('ok' in reply) return reply.ok;
      throw reply.err;
    },
    listen(event, handler) {
      connect();
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const l = listeners.get(event) || [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    dialog: { open: dialog('open'), save: dialog('save') },
    version: () => Promise.resolve(cfg.version || '0.0.0-test'),
    settings: cfg.settings,
  };
  window.alert = text => { http.alerts.push(String(text)); };
};
