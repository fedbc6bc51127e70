// Journeys through the real command layer (moravend-bridge) against the
// stand-in service: sign-up, restore, sign-out and device sign-in.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, openPage, shot, startStandin, startBridge, until } = require('./harness');

describe('sign-in journeys', () => {
  let browser, standin, bridge, home;
  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'moravend-webui-'));
    [browser, standin, bridge] = await Promise.all([launch(), startStandin(), startBridge(home)]);
  });
  after(async () => {
    bridge.stop();
    standin.stop();
    await browser.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const sessionFile = () => path.join(home, 'data', 'moravend', 'desktop', 'data', 'session.json');
  const open = context => openPage(browser, {
    context, allow: [standin.url, bridge.url],
    http: { bridge: bridge.url, token: bridge.token, version: '1.0.0', settings: { api_base: standin.url, web_base: 'https://moravend.example', terms_url: 'https://moravend.example/terms', privacy_url: 'https://moravend.example/privacy', support: 'support@moravend.example' } },
  });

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
    assert.equal(stored.api_base, standin.url);
    await shot(page, 'journey-home');

    await page.reload();
    await until(page, () => !$('shell').classList.contains('hidden'), undefined, 15000);
    assert.equal(await page.textContent('#app-version'), 'v1.0.0');
    assert.equal(await page.textContent('#account-mail'), 'journey@example.com');

    await page.click('#nav-settings');
    await page.click('#sign-out');
    await until(page, () => !$('gate').classList.contains('hidden'));
    assert.equal(fs.existsSync(sessionFile()), false);
    await page.reload();
    await until(page, () => __http.calls.includes('auth_restore'));
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#gate'), true, 'nothing to restore');
  });

  it('signs in with a code approved on the phone', async () => {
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
});
