// Shared set-up of the web UI tests: Debian's Chromium driven by playwright-core
// (never a downloaded browser), the page served from dist/ through page.route at
// a loopback origin so that no request leaves it unnoticed, the scripted bridge,
// the stand-in service, and screenshots of the states reached.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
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

async function launch() {
  return chromium.launch({
    executablePath: process.env.MORAVEND_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A fresh page at the app's origin. Options: bridge (fake-bridge configuration,
// or false for none), userAgent, reducedMotion, allow (origins the page may also
// reach, such as the stand-in's), init (another init script after the bridge's).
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
    await page.addInitScript(cfg => window.__httpBridge(cfg), opts.http);
  } else if (opts.bridge !== false) {
    await page.addInitScript(FAKE_BRIDGE);
    if (opts.bridge) await page.addInitScript(cfg => window.__fake.configure(cfg), opts.bridge);
  }
  if (opts.init) await page.addInitScript(opts.init.fn, opts.init.arg);
  if (opts.goto !== false) await page.goto(ORIGIN + '/', { waitUntil: 'load' });
  return page;
}

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

// Starts the stand-in service on a free loopback port, allowing the page's
// origin; resolves {url, proc, control(method, path, body), stop()}.
function startStandin(extraArgs = []) {
  const bin = process.env.MORAVEND_STANDIN || path.join(ROOT, 'build', 'tools', 'standin', 'moravend-standin');
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, ['--port', '0', '--allow-origin', ORIGIN, ...extraArgs], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.on('error', reject);
    proc.stdout.on('data', chunk => {
      out += chunk;
      const m = /listening on ([\d.]+):(\d+)/.exec(out);
      if (!m) return;
      const url = 'http://' + m[1] + ':' + m[2];
      const control = async (method, p, body) => {
        const r = await fetch(url + p, {
          method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
        });
        const text = await r.text();
        return { status: r.status, body: text ? JSON.parse(text) : null };
      };
      resolve({ url, proc, control, stop: () => proc.kill('SIGTERM') });
    });
    proc.on('exit', code => reject(new Error('stand-in exited with ' + code + ': ' + out)));
  });
}

// Starts the test bridge (the real command layer) with its own data folders
// under home, and extra environment on top; resolves {url, token, proc, stop()}.
function startBridge(home, extraEnv = {}) {
  const bin = process.env.MORAVEND_BRIDGE || path.join(ROOT, 'build', 'tools', 'bridge', 'moravend-bridge');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_PICTURES_DIR: path.join(home, 'Pictures'), ...extraEnv };
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, ['--port', '0', '--allow-origin', ORIGIN], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.on('error', reject);
    proc.stdout.on('data', chunk => {
      out += chunk;
      const m = /listening on ([\d.]+):(\d+)\ntoken (\w+)/.exec(out);
      if (m) resolve({ url: 'http://' + m[1] + ':' + m[2], token: m[3], proc, stop: () => proc.kill('SIGTERM') });
    });
    proc.on('exit', code => reject(new Error('bridge exited with ' + code + ': ' + out)));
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
// Chromium, the stand-in and the test bridge (with a temporary home) before the
// enclosing describe block's tests and stop them after. The returned object is
// filled in by then: {browser, standin, bridge, home, open(), invoke(name, args)}.
// opts.env: extra environment for the bridge process.
function realPeers(prefix, opts = {}) {
  const peers = {};
  before(async () => {
    peers.home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    [peers.browser, peers.standin, peers.bridge] = await Promise.all([launch(), startStandin(), startBridge(peers.home, opts.env)]);
  });
  after(async () => {
    peers.bridge.stop();
    peers.standin.stop();
    await peers.browser.close();
    fs.rmSync(peers.home, { recursive: true, force: true });
  });
  peers.open = (opts = {}) => openPage(peers.browser, {
    ...opts,
    allow: [peers.standin.url, peers.bridge.url],
    http: { bridge: peers.bridge.url, token: peers.bridge.token, version: '1.0.0', settings: { api_base: peers.standin.url, web_base: 'https://moravend.example', terms_url: '', privacy_url: '', support: '' } },
  });
  // A command answered by the bridge directly, as the page would call it.
  peers.invoke = async (name, args) => {
    const r = await fetch(peers.bridge.url + '/invoke/' + name, { method: 'POST', headers: { 'x-bridge-token': peers.bridge.token }, body: JSON.stringify(args) });
    const j = await r.json();
    if ('err' in j) throw new Error(j.err);
    return j.ok;
  };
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

module.exports = { ROOT, DIST, ORIGIN, HOSTILE, SESSION, launch, openPage, signedIn, shot, startStandin, startBridge, until, realPeers, signUp };
