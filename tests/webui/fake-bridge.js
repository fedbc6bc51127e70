// A scripted stand-in for the desktop shell's script bridge, injected into the
// page before its own script runs (an init script). It offers the page the same
// window.__moravend as the real shell:
//   invoke(name, args) -> promise of the JSON value, rejected with one string
//   listen(event, handler) -> promise of an unlisten function; handler({event, payload})
//   dialog.open({directory, title}), dialog.save({defaultPath, filters}) -> path or null
//   version() -> promise of the version text
//   settings {api_base, web_base, terms_url, privacy_url, support}
// and gives the test window.__fake to script it:
//   __fake.answer(name, value) / __fake.reject(name, text): every later call answers so
//   __fake.handle(name, fn): fn(args) gives the value (or throws the rejection text)
//   __fake.hold(name): later calls stay pending until __fake.settle(name, {value} | {error})
//     settles the oldest of them
//   __fake.calls: [{name, args, at}] in call order; __fake.callsOf(name)
//   __fake.emit(event, payload); __fake.dialogs: queued answers, shifted per dialog call
//   __fake.configure({settings, version, answers}) before the page loads
(() => {
  const answers = new Map();  // name -> {kind: 'value'|'error'|'hold'|'fn', ...}
  const held = new Map();     // name -> [{resolve, reject}]
  const listeners = new Map();
  const clone = v => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const fake = {
    calls: [],
    dialogCalls: [],
    dialogs: [],
    alerts: [],
    versionAnswer: { value: '0.3.0' },
    settings: {
      api_base: 'http://127.0.0.1:8787',
      web_base: 'https://moravend.example',
      terms_url: 'https://moravend.example/terms',
      privacy_url: 'https://moravend.example/privacy',
      support: 'support@moravend.example',
    },
    answer(name, value) { answers.set(name, { kind: 'value', value }); },
    reject(name, text) { answers.set(name, { kind: 'error', error: text }); },
    handle(name, fn) { answers.set(name, { kind: 'fn', fn }); },
    hold(name) { answers.set(name, { kind: 'hold' }); },
    settle(name, outcome) {
      const q = held.get(name) || [];
      const w = q.shift();
      if (!w) throw new Error('no held call of ' + name);
      if ('error' in outcome) w.reject(outcome.error);
      else w.resolve(clone(outcome.value));
    },
    heldCount(name) { return (held.get(name) || []).length; },
    callsOf(name) { return fake.calls.filter(c => c.name === name).map(c => c.args); },
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, id: 0, payload: clone(payload) });
    },
    listening(event) { return (listeners.get(event) || []).length; },
    configure(cfg) {
      if (cfg.settings) Object.assign(fake.settings, cfg.settings);
      if ('version' in cfg) fake.versionAnswer = cfg.version;
      for (const [name, a] of Object.entries(cfg.answers || {})) answers.set(name, a);
    },
  };
  // What a fresh page meets when a test scripts nothing: no stored session,
  // an empty shoots list, no Lightroom Classic.
  answers.set('auth_restore', { kind: 'value', value: null });
  answers.set('list_projects', { kind: 'value', value: [] });
  answers.set('lightroom_classic_prepare', { kind: 'value', value: { available: false, restart_needed: false } });
  answers.set('auth_sign_out', { kind: 'value', value: null });

  const answer = (name, args) => {
    const a = answers.get(name);
    if (!a) return Promise.reject('Command ' + name + ' not found');
    if (a.kind === 'value') return Promise.resolve(clone(a.value));
    if (a.kind === 'error') return Promise.reject(a.error);
    if (a.kind === 'hold') {
      return new Promise((resolve, reject) => {
        if (!held.has(name)) held.set(name, []);
        held.get(name).push({ resolve, reject });
      });
    }
    try {
      return Promise.resolve(a.fn(args)).then(clone, e => Promise.reject(typeof e === 'string' ? e : String(e)));
    } catch (e) {
      return Promise.reject(typeof e === 'string' ? e : String(e));
    }
  };

  window.__fake = fake;
  window.__moravend = {
    invoke(name, args) {
      fake.calls.push({ name, args: clone(args || {}), at: Date.now() });
      return answer(name, args || {});
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const l = listeners.get(event) || [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    dialog: {
      open(opts) {
        fake.dialogCalls.push({ kind: 'open', opts: clone(opts) });
        return Promise.resolve(fake.dialogs.length ? fake.dialogs.shift() : null);
      },
      save(opts) {
        fake.dialogCalls.push({ kind: 'save', opts: clone(opts) });
        return Promise.resolve(fake.dialogs.length ? fake.dialogs.shift() : null);
      },
    },
    version() {
      fake.calls.push({ name: 'plugin:app|version', args: {}, at: Date.now() });
      const v = fake.versionAnswer;
      if (v && v.hold) {
        answers.set('plugin:app|version', { kind: 'hold' });
        return answer('plugin:app|version', {});
      }
      return v && 'error' in v ? Promise.reject(v.error) : Promise.resolve(v.value);
    },
    get settings() { return fake.settings; },
  };
  // The shell shows the page's alert as a native message box that answers at once.
  window.alert = text => { fake.alerts.push(String(text)); };
})();
