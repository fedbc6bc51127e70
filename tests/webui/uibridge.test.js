// The test bridge from the page's side: the embedded page gets its
// window.__moravend from http-bridge.js alone, events reach its listeners,
// dialogs are answered from the test's queue and alerts are logged.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { realPeers, until, HOSTILE } = require('./harness');

describe('test bridge', () => {
  const peers = realPeers('moravend-uibridge-');

  it('gives the embedded page its settings and version and keeps it on its own origin', async () => {
    const page = await peers.open();
    await until(page, () => $('app-version').textContent === 'v1.0.0');
    const settings = await page.evaluate(() => window.__moravend.settings);
    assert.equal(settings.api_base, peers.standin.url);
    for (const key of ['web_base', 'terms_url', 'privacy_url', 'support']) assert.equal(typeof settings[key], 'string', key);
    assert.deepEqual(page.requests.filter(u => !u.startsWith(peers.bridge.url + '/')), []);
    assert.deepEqual(page.pageErrors, []);
  });

  it('answers the page\'s dialogs from the queue in order, then cancels', async () => {
    const page = await peers.open();
    await peers.queueDialog('/photos/夏', '/out/qr.png');
    const answers = await page.evaluate(async () => [
      await __moravend.dialog.open({ directory: true }),
      await __moravend.dialog.save({ defaultPath: 'a_QR.png' }),
      await __moravend.dialog.open({ directory: true, title: 't' }),
    ]);
    assert.deepEqual(answers, ['/photos/夏', '/out/qr.png', null]);
    assert.deepEqual(await peers.dialogCalls(), [
      { kind: 'open', opts: { directory: true } },
      { kind: 'save', opts: { defaultPath: 'a_QR.png' } },
      { kind: 'open', opts: { directory: true, title: 't' } },
    ]);
  });

  it('logs the page\'s alerts literally, one line each', async () => {
    const page = await peers.open();
    const texts = [...HOSTILE, '一行目\n二行目'];
    await page.evaluate(t => t.forEach(x => alert(x)), texts);
    let logged = [];
    for (let i = 0; i < 100 && logged.length < texts.length; ++i) {
      logged = await peers.alerts();
      await new Promise(r => setTimeout(r, 20));
    }
    assert.deepEqual([...logged].sort(), [...texts].sort());
    const lines = peers.bridge.stderr().split('\n').filter(l => l.startsWith('alert: '));
    assert.ok(lines.includes('alert: 一行目\\n二行目'), lines.join('\n'));
    assert.ok(lines.includes('alert: <img src=x onerror=alert(1)>'), lines.join('\n'));
  });

  it('rejects unknown commands as the desktop window does, and streams events to the page', async () => {
    const page = await peers.open();
    assert.equal(await page.evaluate(() => __moravend.invoke('nope').catch(e => 'rejected: ' + e)), 'rejected: Command nope not found');

    const token = (await peers.standin.control('POST', '/_control/accounts', { email: 'events@example.com' })).body.token;
    const folder = path.join(peers.home, 'Pictures', 'events');
    fs.mkdirSync(folder, { recursive: true });
    execFileSync('convert', ['-size', '64x48', 'xc:#9fd6b4', '-quality', '85', path.join(folder, 'IMG_1.jpg')]);
    await page.evaluate(() => __moravend.listen('compress://progress', e => (window.seen = window.seen || []).push(e.payload.stage)));
    const made = await page.evaluate(opts => __moravend.invoke('process_project', { opts }),
      { folder, title: 'events', photographer: 'Mika', event_title: null, shot_on: '2026-08-17', api_base: peers.standin.url, token, max_edge: 800, quality: 80 });
    assert.match(made.project_id, /\w/);
    const stages = await until(page, () => window.seen && window.seen.includes('done') && window.seen, undefined, 15000);
    assert.equal(stages[0], 'scanning');
  });
});
