// Journeys through the real command layer (moravend-uibridge, which also
// serves the page) against the stand-in service: sign-up, restore, sign-out,
// device sign-in and a new shoot from a picked folder.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { realPeers, shot, until } = require('./harness');

describe('sign-in journeys', () => {
  const peers = realPeers('moravend-webui-');
  const sessionFile = () => path.join(peers.home, 'data', 'moravend', 'desktop', 'data', 'session.json');
  const open = () => peers.open();

  it('signs up into the home pane, is restored after a reload, and signs out to the gate', async () => {
    const page = await open();
    await page.click('#auth-mode [data-mode="signup"]');
    await page.fill('#auth-email', 'journey@example.com');
    await page.fill('#auth-password', 'password-123');
    await page.click('#auth-submit');
    await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
    await until(page, () => $('home-title').textContent === '撮影はまだありません');
    assert.equal(await page.textContent('#account-mail'), 'journey@example.com');
    assert.equal(await page.inputValue('#photographer'), 'journey');
    const stored = JSON.parse(fs.readFileSync(sessionFile(), 'utf8'));
    assert.equal(stored.email, 'journey@example.com');
    assert.equal(stored.api_base, peers.standin.url);
    await shot(page, 'journey-home');

    await page.reload();
    await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
    assert.equal(await page.textContent('#app-version'), 'v1.0.0');
    assert.equal(await page.textContent('#account-mail'), 'journey@example.com');

    await page.click('#nav-settings');
    await page.click('#sign-out');
    await until(page, () => !$('gate').classList.contains('hidden'));
    assert.equal(fs.existsSync(sessionFile()), false);
    const restored = page.waitForResponse(r => r.url() === peers.bridge.url + '/_bridge/invoke' &&
      JSON.parse(r.request().postData()).name === 'auth_restore');
    await page.reload();
    assert.deepEqual(await (await restored).json(), { ok: null });
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#gate'), true, 'nothing to restore');
  });

  it('signs in with a code approved on the phone', async () => {
    const { standin } = peers;
    await standin.control('POST', '/_control/device', { interval: 1, expires_in: 600 });
    const page = await open();
    await page.click('#auth-device');
    await until(page, () => !$('device-panel').classList.contains('hidden'), undefined, 10000);
    const code = (await page.textContent('#device-code')).replace(' ', '');
    await shot(page, 'journey-device-code');
    const approved = await standin.control('POST', '/_control/device', { user_code: code, email: 'phone@example.com' });
    assert.equal(approved.status, 200);
    await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
    assert.equal(await page.textContent('#account-mail'), 'phone@example.com');
    assert.equal(JSON.parse(fs.readFileSync(sessionFile(), 'utf8')).email, 'phone@example.com');
  });

  it('turns a picked folder into a shoot whose QR code reads back as its link, then follows the client', async () => {
    const { standin, home } = peers;
    const shootDir = path.join(home, 'Pictures', '夏祭り 2026');
    fs.mkdirSync(shootDir, { recursive: true });
    const colours = ['#e86c96', '#7fb8e0', '#9fd6b4', '#f2c46d', '#b49fe0'];
    colours.forEach((c, i) => execFileSync('convert', ['-size', i % 2 ? '640x480' : '480x640', 'xc:' + c,
      '-fill', 'white', '-draw', 'circle 200,200 260,260', '-quality', '90', path.join(shootDir, `IMG_${1000 + i}.jpg`)]));
    fs.rmSync(sessionFile(), { force: true });
    const page = await open();
    await page.fill('#auth-email', 'journey@example.com');
    await page.fill('#auth-password', 'password-123');
    await page.click('#auth-submit');
    await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
    await peers.queueDialog(shootDir);
    await page.click('#home-drop');
    await until(page, () => folder !== null && document.querySelectorAll('#scan-strip img[src]').length === 5, undefined, 15000);
    assert.equal(await page.textContent('#scan-count'), '5');
    assert.equal(await page.inputValue('#title'), '夏祭り 2026');
    await shot(page, 'journey-new-shoot');
    await page.click('#start');
    await until(page, () => !$('view-done').classList.contains('hidden'), undefined, 60000);
    const url = await page.textContent('#done-url');
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/e\//);
    await until(page, () => $('done-qr').querySelector('img.qr-img'), undefined, 10000);
    const qrFile = path.join(home, 'qr.png');
    const png = await page.evaluate(() => $('done-qr').querySelector('img').src);
    fs.writeFileSync(qrFile, Buffer.from(png.split(',')[1], 'base64'));
    assert.equal(execFileSync('zbarimg', ['--quiet', '--raw', qrFile], { encoding: 'utf8' }).trim(), url);
    assert.deepEqual(await peers.dialogCalls(), [{ kind: 'open', opts: { directory: true, title: '撮影フォルダを選択' } }]);
    await shot(page, 'journey-done');
    await page.click('#done-open');
    await until(page, () => !$('pane-detail').classList.contains('hidden'), undefined, 10000);
    assert.equal(await page.textContent('#d-title'), '夏祭り 2026');
    const pid = await page.evaluate(() => current.project_id);
    assert.equal(await page.evaluate(p => localStorage.getItem('moravend.src.' + p), pid), shootDir);
    const row = () => page.evaluate(p => document.querySelector('.s-row[data-pid="' + p + '"] .s-state').textContent, pid);
    assert.equal(await row(), '受け取り待ち');
    await standin.control('POST', `/_control/projects/${pid}/claim`, {});
    await page.evaluate(() => { lastFocusRefresh = 0; window.dispatchEvent(new Event('focus')); });
    await until(page, p => document.querySelector('.s-row[data-pid="' + p + '"] .s-state').textContent === 'セレクト中', pid, 10000);
    await until(page, () => document.querySelector('img[data-cover][src]'), undefined, 10000);
    await shot(page, 'journey-claimed');

    // Shared with another account: listed there, not as its own.
    const other = (await standin.control('POST', '/_control/accounts', { email: 'other@example.com' })).body.token;
    await standin.control('POST', `/_control/projects/${pid}/share`, { email: 'other@example.com' });
    const listed = await (await fetch(standin.url + '/api/projects', { headers: { authorization: 'Bearer ' + other } })).json();
    assert.deepEqual(listed.projects.map(p => [p.project_id, p.is_owner]), [[pid, false]]);
    // Expired: every photo purged and the time to choose over, so a fresh page shows no cover.
    await standin.control('POST', `/_control/projects/${pid}/expire`, {});
    const fresh = await open();
    await fresh.evaluate(() => localStorage.clear());
    await fresh.reload();
    await until(fresh, p => document.querySelector('img.s-cover.none[data-cover="' + p + '"]'), pid, 15000);
  });
});