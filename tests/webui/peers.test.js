// The test peers themselves, as the other browser tests rely on them: the
// stand-in service answers as the service does (an agreement to a shoot
// without terms, share links), the test bridge hands the page addresses that
// follow its --api, two peers never share a port, and the harness ends every
// peer and the browser within its limits, however stuck they are, so that a
// loaded machine gives a clear failure or a pass and never a test file that
// hangs after its last case.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const {
  LIMITS, launch, browserGroups, endProcess, freePort, realPeers, shot, signUp, startBridge, startStandin, until,
} = require('./harness');

const NAMES = ['IMG_4000.jpg', 'IMG_4001.jpg'];

function writeJpeg(file, colour, secondsAgo = 0) {
  execFileSync('convert', ['-size', '320x240', 'xc:' + colour, '-quality', '85', file]);
  const t = Date.now() / 1000 - secondsAgo;
  fs.utimesSync(file, t, t);
}

// What a promise came to within ms: 'done', 'failed: ...', or 'hung'.
function outcomeWithin(promise, ms) {
  let timer;
  const hung = new Promise(resolve => { timer = setTimeout(resolve, ms, 'hung'); });
  return Promise.race([promise.then(() => 'done', e => 'failed: ' + e.message), hung]).finally(() => clearTimeout(timer));
}

const exited = proc => proc.exitCode !== null || proc.signalCode !== null;

// Resolves once the process is stopped (SIGSTOP has taken hold).
async function stopped(pid) {
  const state = () => { const s = fs.readFileSync('/proc/' + pid + '/stat', 'utf8'); return s.slice(s.lastIndexOf(')') + 2, s.lastIndexOf(')') + 3); };
  for (let i = 0; state() !== 'T'; ++i) {
    if (i > 500) throw new Error('process ' + pid + ' did not stop');
    await new Promise(r => setTimeout(r, 10));
  }
}

// A page signed up on the bridge with one shoot made from NAMES in a folder
// under its Pictures; resolves {page, pid, token}.
async function shootOnPage(peers, email) {
  const { home, standin, invoke } = peers;
  const originals = path.join(home, 'Pictures', email);
  fs.mkdirSync(originals, { recursive: true });
  NAMES.forEach(n => writeJpeg(path.join(originals, n), '#a0a0a0'));
  const page = await peers.open();
  await signUp(page, email);
  const token = await page.evaluate(() => session.token);
  const made = await invoke('process_project', { opts: { folder: originals, title: '条件なし', photographer: 'Mika', event_title: null, shot_on: '2026-08-17', api_base: standin.url, token, max_edge: 800, quality: 80 } });
  return { page, pid: made.project_id, token };
}

describe('the stand-in service: a shoot whose client set no terms', () => {
  const peers = realPeers('moravend-noterms-');

  it('shows 同意する and gates delivery until it is pressed; pressing lifts the gate', async () => {
    const { standin } = peers;
    const { page, pid, token } = await shootOnPage(peers, 'noterms@example.com');
    await standin.control('POST', `/_control/projects/${pid}/choose`, {
      selector: 'Aoi', photos: NAMES.map(n => ({ original_filename: n, status: 'keep' })),
    });
    await page.evaluate(() => loadProjects());
    await page.click(`.s-row[data-pid="${pid}"]`);
    await until(page, p => current && current.project_id === p, pid, 10000);

    await page.click('[data-tab="terms"]');
    await until(page, () => $('terms-head').textContent === '条件はありません', undefined, 10000);
    assert.equal(await page.isVisible('#terms-agree'), true);

    // Finished photos wait in the shoot folder, but delivery is gated.
    await page.click('[data-tab="deliver"]');
    await until(page, () => folderPlan && folderPlan.is_shoot_folder, undefined, 10000);
    const shootDir = await page.evaluate(() => folderPlan.folder);
    fs.mkdirSync(shootDir, { recursive: true });
    NAMES.forEach(n => writeJpeg(path.join(shootDir, n), '#7fb8e0', 60));
    await until(page, () => $('dlv-plan-head').textContent === 'Aoiさんに 2枚を納品します', undefined, 15000);
    assert.equal(await page.isVisible('#deliver-gate'), true);
    assert.equal(await page.isDisabled('#dlv-start'), true);
    await shot(page, 'peers-no-terms-gated');

    await page.click('[data-tab="terms"]');
    await until(page, () => !$('terms-agree').classList.contains('hidden') && !$('terms-agree').disabled, undefined, 10000);
    await page.click('#terms-agree');
    // The agreement ends once the button is usable again; the tab is drawn afresh by then.
    await until(page, () => !$('terms-agree').disabled, undefined, 10000);
    assert.deepEqual(await peers.alerts(), []);
    assert.equal(await page.textContent('#terms-head'), '条件はありません');
    assert.equal(await page.isVisible('#terms-agree'), false);
    const terms = await (await fetch(`${standin.url}/api/projects/${pid}/terms`, { headers: { authorization: 'Bearer ' + token } })).json();
    assert.deepEqual(terms, { set: false, agreed: true, terms: null });

    await page.click('[data-tab="deliver"]');
    await until(page, () => $('deliver-gate').classList.contains('hidden') && !$('dlv-start').disabled, undefined, 10000);
    await page.click('#dlv-start');
    await until(page, () => $('dlv-head').textContent === '2枚を納品しました' && !dlvRun, undefined, 30000);

    // Terms the client sets afterwards ask for the agreement again.
    await standin.control('POST', `/_control/projects/${pid}/terms`, { terms: { tagging: 'ok', edit: 'ok' } });
    await page.click('[data-tab="terms"]');
    await until(page, () => $('terms-head').textContent === '掲載条件を確認してください', undefined, 10000);
    assert.equal(await page.isVisible('#terms-agree'), true);
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('the test bridge: addresses that follow --api', () => {
  const peers = realPeers('moravend-addresses-');

  it('hands the page a web base, terms and privacy pages on the stand-in, and one share link everywhere', async () => {
    const { standin, home } = peers;
    const page = await peers.open();
    // Neither peer is on the build's default port.
    assert.notEqual(new URL(standin.url).port, '8787');
    assert.notEqual(new URL(peers.bridge.url).port, '8787');
    assert.deepEqual(await page.evaluate(() => {
      const s = window.__moravend.settings;
      return [s.api_base, s.web_base, s.terms_url, s.privacy_url];
    }), [standin.url, standin.url, standin.url + '/terms', standin.url + '/privacy']);
    assert.equal(await page.getAttribute('#gate-terms', 'href'), standin.url + '/terms');
    assert.equal(await page.getAttribute('#gate-privacy', 'href'), standin.url + '/privacy');

    await signUp(page, 'links@example.com');
    const shootDir = path.join(home, 'Pictures', 'リンク');
    fs.mkdirSync(shootDir, { recursive: true });
    NAMES.forEach(n => writeJpeg(path.join(shootDir, n), '#9fd6b4'));
    await peers.queueDialog(shootDir);
    await page.click('#home-drop');
    await until(page, () => folder !== null && document.querySelectorAll('#scan-strip img[src]').length === 2, undefined, 15000);
    await page.click('#start');
    await until(page, () => !$('view-done').classList.contains('hidden'), undefined, 60000);
    const done = await page.textContent('#done-url');

    await page.click('#done-open');
    await until(page, () => !$('pane-detail').classList.contains('hidden'), undefined, 10000);
    const code = await page.evaluate(() => current.code);
    await page.click('#d-qr');
    await until(page, () => !$('qr-modal').classList.contains('hidden'), undefined, 10000);
    const detail = await page.textContent('#qr-modal-url');
    await shot(page, 'peers-share-link');
    assert.deepEqual([done, detail], [standin.url + '/e/' + code, standin.url + '/e/' + code]);
  });
});

describe('ports of the peers', () => {
  it('a port another peer listens on is refused, never shared', async () => {
    const home = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'moravend-ports-'));
    const kinds = {
      'stand-in': port => startStandin(['--port', String(port)]),
      bridge: port => startBridge(home, { port }),
    };
    try {
      for (const [first, second] of [['stand-in', 'bridge'], ['bridge', 'stand-in'], ['stand-in', 'stand-in'], ['bridge', 'bridge']]) {
        const occupant = await kinds[first](await freePort());
        const port = Number(new URL(occupant.url).port);
        const newcomer = await kinds[second](port).then(p => p, e => e);
        const shared = !(newcomer instanceof Error);
        await Promise.allSettled([occupant.stop(), shared && newcomer.stop()]);
        assert.equal(shared, false, `a ${second} took the port of a ${first}`);
        assert.match(newcomer.message, /exited with 1: .*cannot listen on 127\.0\.0\.1:\d+/s);
      }
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('teardown on a loaded machine', () => {
  // Long enough for any teardown step to have hit its limit and been cut off.
  const hangAfter = LIMITS.grace + LIMITS.kill + 20000;

  it('ends a peer that will not end by itself within the limits', async () => {
    const cases = [
      ['a peer that ignores SIGTERM', async () => {
        const proc = spawn(process.execPath, ['-e', "process.on('SIGTERM', () => {}); console.log('ready'); setInterval(() => {}, 1000)"],
          { stdio: ['ignore', 'pipe', 'inherit'] });
        await new Promise((resolve, reject) => { proc.stdout.once('data', resolve); proc.once('exit', reject); });
        return { proc, stop: () => endProcess(proc, 'the peer that ignores SIGTERM') };
      }],
      ['a stand-in stopped as a starved process is', async () => {
        const standin = await startStandin();
        process.kill(standin.proc.pid, 'SIGSTOP');
        await stopped(standin.proc.pid);
        return standin;
      }],
    ];
    for (const [name, start] of cases) {
      const peer = await start();
      const outcome = await outcomeWithin(Promise.resolve(peer.stop()), hangAfter);
      if (!exited(peer.proc)) peer.proc.kill('SIGKILL');
      assert.equal(outcome, 'done', name);
      assert.equal(peer.proc.signalCode, 'SIGKILL', name);
    }
  });

  it('cuts off a browser close that never answers', async () => {
    const browser = await launch({ closeLimit: 1000 });
    await (await browser.newContext()).newPage();
    const groups = browserGroups(browser);
    assert.notDeepEqual(groups, []);
    for (const g of groups) process.kill(-g, 'SIGSTOP');
    const outcome = await outcomeWithin(browser.close(), 1000 + LIMITS.kill + 5000);
    for (const g of browserGroups(browser)) try { process.kill(-g, 'SIGKILL'); } catch (e) { /* gone */ }
    assert.equal(outcome, 'done');
    assert.deepEqual(browserGroups(browser), []);
  });

  describe('every peer stuck at once', () => {
    const peers = realPeers('moravend-stuck-', { closeLimit: 1000 });

    it('the teardown still returns, with every peer gone and the home removed', async () => {
      const page = await peers.open();
      await until(page, () => $('app-version').textContent === 'v1.0.0');
      const procs = [peers.standin.proc, peers.bridge.proc];
      for (const proc of procs) process.kill(proc.pid, 'SIGSTOP');
      for (const g of browserGroups(peers.browser)) process.kill(-g, 'SIGSTOP');
      const outcome = await outcomeWithin(peers.stop(), hangAfter);
      for (const proc of procs) if (!exited(proc)) proc.kill('SIGKILL');
      for (const g of browserGroups(peers.browser)) try { process.kill(-g, 'SIGKILL'); } catch (e) { /* gone */ }
      assert.equal(outcome, 'done');
      assert.deepEqual(procs.map(exited), [true, true]);
      assert.deepEqual(browserGroups(peers.browser), []);
      assert.equal(fs.existsSync(peers.home), false);
    });
  });
});
