// Shared set-up of the web UI tests: Debian's Chromium driven by playwright-core
// (never a downloaded browser), the page served from dist/ through page.route at
// a loopback origin so that no request leaves it unnoticed, the scripted bridge,
// the stand-in service, the test bridge (moravend-uibridge, which serves the
// desktop program's embedded page with its real command layer) and screenshots
// of the states reached.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const net = require('node:net');
const os = require('node:os');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const DIST = path.join(ROOT, 'dist');
const ORIGIN = 'http://127.0.0.1:47811';
const SHOTS = process.env.MORAVEND_WEBUI_SHOTS || path.join(ROOT, 'build', 'webui-shots');
const FAKE_BRIDGE = fs.readFileSync(path.join(__dirname, 'fake-bridge.js'), 'utf8');
const HTTP_BRIDGE = fs.readFileSync(path.join(__dirname, 'http-bridge.js'), 'utf8');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.ttf': 'font/ttf', '.webp': 'image/webp', '.txt': 'text/plain; charset=utf-8', '.png': 'image/png',
};

// Texts from outside the page that must show literally wherever they land.
const HOSTILE = ['<img src=x onerror=alert(1)>', '"><b>x', '&amp;', 'a\u2028b'];

// Time limits (ms) of starting and ending what the tests run beside the page,
// so that a loaded machine gives a clear failure or a pass, never a test file
// that hangs after its last case.
const LIMITS = {
  start: 60000,  // a peer says where it listens
  grace: 5000,  // a peer ends after SIGTERM before it gets SIGKILL
  kill: 10000,  // a process that got SIGKILL is gone
  close: 20000,  // the browser or a page closes before it is killed or given up
};

// Settles with true once promise settles (either way), with false when ms pass first.
function settlesWithin(promise, ms) {
  let timer;
  const late = new Promise(resolve => { timer = setTimeout(resolve, ms, false); });
  return Promise.race([promise.then(() => true, () => true), late]).finally(() => clearTimeout(timer));
}

// Ends a child process: SIGTERM, then SIGKILL once grace ms have passed
// (at once with grace 0). Resolves once it has exited; rejects when even
// SIGKILL did not end it. Its pipes are let go either way: a process it
// started may still hold them, and they would keep this test file running.
function endProcess(proc, what, grace = LIMITS.grace) {
  const exited = () => proc.exitCode !== null || proc.signalCode !== null;
  const release = () => {
    for (const stream of [proc.stdin, proc.stdout, proc.stderr]) if (stream) stream.destroy();
    proc.unref();
  };
  const gone = new Promise(resolve => { if (exited()) resolve(); else proc.once('exit', () => resolve()); });
  const signal = name => { if (!exited()) try { proc.kill(name); } catch (e) { /* gone meanwhile */ } };
  return (async () => {
    if (grace > 0) {
      signal('SIGTERM');
      if (await settlesWithin(gone, grace)) return release();
    }
    signal('SIGKILL');
    const ended = await settlesWithin(gone, LIMITS.kill);
    release();
    if (!ended) throw new Error(what + ' (pid ' + proc.pid + ') did not end within ' + LIMITS.kill + ' ms of SIGKILL');
  })();
}

// The process groups of a launched browser, found by the mark on its command line.
function markedGroups(mark) {
  const groups = new Set();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!fs.readFileSync('/proc/' + name + '/cmdline', 'utf8').split('\0').includes(mark)) continue;
      const stat = fs.readFileSync('/proc/' + name + '/stat', 'utf8');
      const [state, , pgid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state !== 'Z') groups.add(Number(pgid));
    } catch (e) { /* gone meanwhile */ }
  }
  return [...groups];
}

const MARKS = new WeakMap();
let launches = 0;

// The process groups of a browser from launch() that still run.
const browserGroups = browser => markedGroups(MARKS.get(browser));

// Closes a browser within limit ms; past that its processes are killed, and
// the close is given up with an error when even that does not end it.
async function closeWithin(close, mark, limit) {
  const closing = close();
  if (await settlesWithin(closing, limit)) return closing;
  for (const group of markedGroups(mark)) try { process.kill(-group, 'SIGKILL'); } catch (e) { /* gone meanwhile */ }
  if (!await settlesWithin(closing, LIMITS.kill))
    throw new Error('the browser did not close within ' + limit + ' ms, nor within ' + LIMITS.kill + ' ms of SIGKILL');
  process.stderr.write('the browser did not close within ' + limit + ' ms and was killed\n');
  return closing;
}

// Debian's Chromium; its close() is bounded by closeLimit ms (LIMITS.close).
async function launch({ closeLimit = LIMITS.close } = {}) {
  const mark = '--moravend-test-browser=' + process.pid + '.' + (++launches);
  const browser = await chromium.launch({
    executablePath: process.env.MORAVEND_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', mark],
  });
  MARKS.set(browser, mark);
  const close = browser.close.bind(browser);
  let closing = null;
  browser.close = options => (closing = closing || closeWithin(() => close(options), mark, closeLimit));
  return browser;
}

// A fresh page at the app's origin. Options: bridge (fake-bridge configuration,
// or false for none), userAgent, reducedMotion, allow (origins the page may also
// reach, such as the stand-in's), init (another init script after the bridge's),
// http (the page comes from moravend-uibridge at url and talks to it instead).
// The page records every request it makes in page.requests.
async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: { width: 1200, height: 800 },
    userAgent: opts.userAgent,
    reducedMotion: opts.reducedMotion || 'no-preference',
    timezoneId: opts.timezoneId,
    locale: 'ja-JP',
  });
  // Pages fulfilled by page.route have no address of their own, so Chromium
  // counts them as public and would ask before they reach the loopback stand-in.
  await context.grantPermissions(['local-network-access']);
  const page = await context.newPage();
  // A page that cannot close in time fails its test instead of holding it.
  const closePage = page.close.bind(page);
  page.close = async options => {
    const closing = closePage(options);
    if (!await settlesWithin(closing, LIMITS.close)) throw new Error('the page did not close within ' + LIMITS.close + ' ms');
    return closing;
  };
  page.requests = [];
  page.on('request', r => page.requests.push(r.url()));
  page.pageErrors = [];
  page.on('pageerror', e => page.pageErrors.push(String(e)));
  await context.route('**/*', async route => {
    const url = new URL(route.request().url());
    if (url.origin === ORIGIN) {
      const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
      const file = path.join(DIST, rel);
      if (!file.startsWith(DIST + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile())
        return route.fulfill({ status: 404, body: 'not found' });
      return route.fulfill({
        status: 200, body: fs.readFileSync(file),
        headers: { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' },
      });
    }
    if ((opts.allow || []).includes(url.origin)) return route.continue();
    return route.abort('blockedbyclient');
  });
  // A test's clock stands still between its own steps: only runFor moves it.
  if (opts.clock) {
    const t0 = new Date('2026-08-03T10:00:00+09:00').getTime();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 1000);
  }
  if (opts.http) {
    await page.addInitScript(HTTP_BRIDGE);
  } else if (opts.bridge !== false) {
    await page.addInitScript(FAKE_BRIDGE);
    if (opts.bridge) await page.addInitScript(cfg => window.__fake.configure(cfg), opts.bridge);
  }
  if (opts.init) await page.addInitScript(opts.init.fn, opts.init.arg);
  if (opts.goto !== false) await page.goto(opts.url || ORIGIN + '/', { waitUntil: 'load' });
  return page;
}

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

// Starts a peer program and resolves with what onOutput(stdout so far, proc,
// stderr()) makes of its output once that is not null. A piped standard error
// is passed on and kept. Rejects when the program fails or ends first, or has
// said nothing usable within LIMITS.start (it is killed then).
function startPeer(what, bin, args, options, onOutput) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, options);
    let out = '';
    let err = '';
    let settled = false;
    const fail = e => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      endProcess(proc, what, 0).catch(() => {}).finally(() => reject(e));
    };
    const timer = setTimeout(() => fail(new Error(what + ' said nothing within ' + LIMITS.start + ' ms: ' + out + err)),
      LIMITS.start);
    proc.on('error', fail);
    // 'close' comes once its output is read too, so the text says why.
    proc.on('close', code => fail(new Error(what + ' exited with ' + code + ': ' + out + err)));
    if (proc.stderr) proc.stderr.on('data', chunk => { err += chunk; process.stderr.write(chunk); });
    proc.stdout.on('data', chunk => {
      out += chunk;
      const started = settled ? null : onOutput(out, proc, () => err);
      if (!started) return;
      settled = true;
      clearTimeout(timer);
      resolve(started);
    });
  });
}

// Starts the stand-in service on a free loopback port, allowing the page's
// origin; resolves {url, proc, control(method, path, body), stop()}. stop()
// resolves once it has ended (endProcess).
function startStandin(extraArgs = [], origin = ORIGIN) {
  const bin = process.env.MORAVEND_STANDIN || path.join(ROOT, 'build', 'tools', 'standin', 'moravend-standin');
  return startPeer('the stand-in', bin, ['--port', '0', '--allow-origin', origin, ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] }, (out, proc) => {
      const m = /listening on ([\d.]+):(\d+)/.exec(out);
      if (!m) return null;
      const url = 'http://' + m[1] + ':' + m[2];
      const control = async (method, p, body) => {
        const r = await fetch(url + p, {
          method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
        });
        const text = await r.text();
        return { status: r.status, body: text ? JSON.parse(text) : null };
      };
      return { url, proc, control, stop: () => endProcess(proc, 'the stand-in') };
    });
}

// A loopback port free at the moment of asking.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts moravend-uibridge with its own data folders under home (and env on
// top) on port (0: any free one), handing its page api as the API base;
// resolves {url, token, proc, stderr(), stop()}. Its standard error (the
// alerts it logs) is passed on and kept. stop() resolves once it has ended.
function startBridge(home, { port = 0, api, env = {}, version = '1.0.0' } = {}) {
  const bin = process.env.MORAVEND_UIBRIDGE || path.join(ROOT, 'build', 'tools', 'uibridge', 'moravend-uibridge');
  const childEnv = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_PICTURES_DIR: path.join(home, 'Pictures'), ...env };
  const args = ['--port', String(port), '--version', version];
  if (api) args.push('--api', api);
  return startPeer('the bridge', bin, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] }, (out, proc, stderr) => {
    const m = /listening on ([\d.]+):(\d+)\ntoken (\w+)/.exec(out);
    if (!m) return null;
    return { url: 'http://' + m[1] + ':' + m[2], token: m[3], proc, stderr, stop: () => endProcess(proc, 'the bridge') };
  });
}

// The session a signed-in page starts with.
const SESSION = { token: 'tok', email: 'mika@example.com', name: 'Mika', api_base: 'http://127.0.0.1:8787' };

// A page whose start-up restores SESSION through the scripted bridge; resolves
// once the shell shows. opts as openPage; bridge.answers are added to the restore.
async function signedIn(browser, opts = {}) {
  const bridge = opts.bridge || {};
  const page = await openPage(browser, {
    ...opts,
    bridge: { ...bridge, answers: { auth_restore: { kind: 'value', value: SESSION }, ...(bridge.answers || {}) } },
  });
  await until(page, () => !$('shell').classList.contains('hidden'));
  return page;
}

// Polls fn in the page until it gives a truthy value.
async function until(page, fn, arg, timeout = 5000) {
  const h = await page.waitForFunction(fn, arg, { timeout, polling: 20 });
  return h.jsonValue();
}

// For journeys through the real command layer: registers hooks that start
// Chromium, the stand-in and the test bridge (with a temporary home, and env
// for the bridge on top) before the enclosing describe block's tests and stop
// them after. The page comes from the bridge, so the stand-in is told to allow
// the bridge's origin: the bridge's port is chosen first. The returned object
// is filled in by then: {browser, standin, bridge, home}, and
//   open(opts)               a page of the bridge (openPage's options)
//   invoke(name, args)       a command answered by the bridge, as the page calls it
//   queueDialog(...answers)  answers for the page's next open/save dialogs
//   dialogCalls()            the dialogs the page opened: [{kind, opts}]
//   alerts()                 the texts the page alerted
//   stop()                   the teardown the after hook runs (once, however often called)
// closeLimit bounds the browser's close (launch()).
function realPeers(prefix, { env = {}, closeLimit } = {}) {
  const peers = {};
  before(async () => {
    peers.home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    peers.launching = launch({ closeLimit });
    peers.launching.catch(() => {});  // a failed launch is reported where it is awaited
    // Another program may take the chosen port before the bridge binds it; then
    // both start again on another.
    for (let attempt = 1; !peers.bridge; ++attempt) {
      const port = await freePort();
      const standin = await startStandin([], 'http://127.0.0.1:' + port);
      try {
        peers.bridge = await startBridge(peers.home, { port, api: standin.url, env });
        peers.standin = standin;
      } catch (e) {
        await standin.stop().catch(() => {});
        if (attempt >= 5) throw e;
      }
    }
    peers.browser = await peers.launching;
  });
  // Every peer is ended at once, each within its limits, and then the home
  // removed; a peer that could not be ended fails the teardown after all the
  // others have been tried.
  peers.stop = () => {
    peers.stopping = peers.stopping || (async () => {
      const browser = peers.launching ? peers.launching.catch(() => null) : Promise.resolve(null);
      const ends = await Promise.allSettled([
        peers.bridge && peers.bridge.stop(),
        peers.standin && peers.standin.stop(),
        browser.then(b => b && b.close()),
      ]);
      if (peers.home) fs.rmSync(peers.home, { recursive: true, force: true });
      const failed = ends.filter(e => e.status === 'rejected').map(e => String(e.reason && e.reason.message || e.reason));
      if (failed.length) throw new Error('teardown: ' + failed.join('; '));
    })();
    return peers.stopping;
  };
  after(() => peers.stop());
  peers.open = (opts = {}) => openPage(peers.browser, {
    ...opts, http: true, url: peers.bridge.url + '/', allow: [peers.standin.url, peers.bridge.url],
  });
  const call = async (method, p, body) => {
    const r = await fetch(peers.bridge.url + p, {
      method, headers: { 'content-type': 'application/json', 'x-bridge-token': peers.bridge.token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (r.status !== 200 || 'err' in j) throw new Error(r.status + ' ' + (j.err || JSON.stringify(j)));
    return j;
  };
  peers.invoke = async (name, args) => (await call('POST', '/_bridge/invoke', { name, args })).ok;
  peers.queueDialog = async (...answers) => { await call('POST', '/_bridge/dialogs', { answers }); };
  peers.dialogCalls = async () => (await call('GET', '/_bridge/dialogs')).calls;
  peers.alerts = async () => (await call('GET', '/_bridge/alerts')).alerts;
  return peers;
}

// Makes a new account on the sign-in gate; resolves once the shell shows.
async function signUp(page, email) {
  await page.click('#auth-mode [data-mode="signup"]');
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', 'password-123');
  await page.click('#auth-submit');
  await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
}

module.exports = {
  ROOT, DIST, ORIGIN, HOSTILE, SESSION, LIMITS, launch, browserGroups, openPage, signedIn, shot, startStandin, startBridge,
  endProcess, freePort, until, realPeers, signUp,
};
