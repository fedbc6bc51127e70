// The page bridge of moravend-desk: how the page reaches the program.
//
// The desktop program injects this script into the top frame of every page
// served from moravend://app/ before the page's own scripts run. It is the
// page's only way to the native side. Test bridges for the web UI give the
// page the same object and the same behaviour:
//
//   window.__moravend = {
//     invoke(name, args)      → Promise of the command's JSON value (null for
//                               none); rejects with one string, the error text.
//                               name: one of the program's commands
//                               ("list_projects") or a shell command
//                               ("plugin:dialog|open"); args: one object with
//                               camelCase keys, {} when left out.
//     listen(event, handler)  → Promise of a function that stops listening.
//                               handler({event, id, payload}) for every event
//                               of that name ("compress://progress", ...);
//                               payload is the emitted JSON value.
//     dialog: {
//       open({directory, title})     → Promise of the chosen path or null
//       save({defaultPath, filters}) → Promise of the chosen path or null;
//                                      filters: [{name, extensions: ["png"]}]
//     },
//     version()               → Promise of the program's version text.
//     settings                → {api_base, web_base, terms_url, privacy_url,
//                                support}: the build's settings, frozen.
//   }
//
// listen, dialog.* and version are calls of invoke("plugin:…|…"), so every
// call meets the same admission: the program answers only calls from window
// "main" showing its own pages, and only the shell commands granted to it
// ("Command {} not allowed by ACL" otherwise; "Command {} not found" for a name
// nothing handles).
//
// The script also: replaces window.alert by a native message box that does
// not wait (the window does this for the page); hands a click on a link with
// target "_blank" (or with Ctrl or Shift held) to an http, https, mailto or tel
// address to the system's handler instead of navigating; and makes every
// element carrying the attribute data-drag-region move the window when
// pressed and dragged (from the press's first motion), and maximise or
// restore it on a double press.
(function () {
  'use strict';
  if (window.top !== window || window.__moravend) return;
  const KEY = __MORAVEND_INVOKE_KEY__;
  const SETTINGS = Object.freeze(__MORAVEND_SETTINGS__);
  // Taken now, so the page cannot put another handler in its place.
  const channel = window.webkit.messageHandlers.moravend;
  const post = channel.postMessage.bind(channel);

  function invoke(name, args) {
    let sent;
    try {
      sent = post({ key: KEY, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return sent.then(
      // The program answers {ok: true, value} or {ok: false, error}.
      (answer) => {
        if (answer.ok === true) return answer.value === undefined ? null : answer.value;
        throw typeof answer.error === 'string' ? answer.error : String(answer.error);
      },
      (e) => {
        throw String((e && e.message) || e);
      });
  }

  // Event listeners: the program emits by calling __emit(name, payload).
  const listeners = new Map();
  function listen(event, handler) {
    const name = String(event);
    return invoke('plugin:event|listen', { event: name }).then((id) => {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return () => {
        const forEvent = listeners.get(name);
        if (forEvent) forEvent.delete(id);
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    });
  }
  function emit(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge = {
    invoke,
    listen,
    dialog: {
      open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
      save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    },
    version: () => invoke('plugin:app|version', {}),
    settings: SETTINGS,
  };
  Object.defineProperty(bridge, '__emit', { value: emit });
  Object.defineProperty(window, '__moravend', { value: Object.freeze(bridge), enumerable: false });

  // The opener's link hook: after the page's own handlers, so a click they
  // cancelled stays theirs.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = e.composedPath ? e.composedPath() : [];
    const link = path.find((el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement);
    if (!link) return;
    const href = typeof link.href === 'string' ? link.href : link.href && link.href.baseVal;
    if (!href) return;
    const target = typeof link.target === 'string' ? link.target : link.target && link.target.baseVal;
    if (!(target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let protocol;
    try {
      protocol = new URL(href, document.baseURI).protocol;
    } catch (err) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: href }).catch(() => {});
  });

  // Drag regions: a press on an element that itself carries the attribute.
  // The move starts with the press's first motion: an X window manager takes
  // the pointer for the move, which would swallow a double press's second press.
  let pressed = false;
  document.addEventListener('mousedown', (e) => {
    pressed = false;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(() => {});
    } else {
      pressed = true;
    }
  });
  document.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    pressed = false;
    if (e.buttons & 1) invoke('plugin:window|start_dragging', {}).catch(() => {});
  });
  document.addEventListener('mouseup', () => {
    pressed = false;
  });
})();
