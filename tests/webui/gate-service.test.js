// The page's own requests to the service: password reset and the device-code
// sign-in, against the stand-in service, with the page's clock under the test's
// control for the polling timer.
'use strict';
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, startStandin, until, SESSION } = require('./harness');

const RESET_FAILED = '送信できませんでした。しばらくしてからお試しください。';

describe('gate requests to the service', () => {
  let browser, standin;
  before(async () => { [browser, standin] = await Promise.all([launch(), startStandin()]); });
  after(async () => { standin.stop(); await browser.close(); });
  beforeEach(async () => {
    await standin.control('DELETE', '/_control/faults');
    await standin.control('DELETE', '/_control/requests');
    await standin.control('POST', '/_control/device', { interval: 5, expires_in: 600 });
  });

  const requestsTo = async path => (await standin.control('GET', '/_control/requests')).body.filter(r => r.path === path);
  const open = (extra = {}) => openPage(browser, {
    allow: [standin.url], ...extra,
    bridge: { settings: { api_base: standin.url }, ...(extra.bridge || {}) },
  });

  describe('password reset', () => {
    const resetMsg = page => page.evaluate(() => ({
      shown: !$('reset-msg').classList.contains('hidden'), cls: $('reset-msg').className, text: $('reset-msg').textContent,
    }));

    it('sends the address and shows the success look, then a warning again for a bad address', async () => {
      const page = await open();
      await page.fill('#auth-email', '  mika@example.com ');
      await page.click('#auth-forgot');
      assert.equal(await page.inputValue('#reset-email'), 'mika@example.com');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'reset-email');
      await page.click('#reset-send');
      await until(page, () => !$('reset-msg').classList.contains('hidden'));
      assert.deepEqual(await resetMsg(page), {
        shown: true, cls: 'notice-ok',
        text: 'mika@example.com 宛に再設定用のリンクを送りました。届いたリンクから新しいパスワードを設定してください。',
      });
      assert.equal(await page.isEnabled('#reset-send'), true);
      assert.equal(await page.textContent('#reset-send-label'), 'リンクを送る');
      assert.equal(await page.isVisible('#reset-send-spin'), false);
      const sent = await requestsTo('/api/auth/request-password-reset');
      assert.equal(sent.length, 1);
      assert.deepEqual(JSON.parse(sent[0].body), { email: 'mika@example.com', redirectTo: '/reset' });
      assert.equal(sent[0].headers['content-type'], 'application/json');
      await shot(page, 'reset-sent');
      await page.fill('#reset-email', 'nobody');
      await page.click('#reset-send');
      assert.deepEqual(await resetMsg(page), { shown: true, cls: 'alert', text: 'メールアドレスを入れてください' });
      assert.equal((await requestsTo('/api/auth/request-password-reset')).length, 1, 'no "@": nothing sent');
    });

    it('shows the service message of a refusal', async () => {
      await standin.control('POST', '/_control/apple', { email: 'apple@example.com' });
      const page = await open();
      await page.click('#auth-forgot');
      await page.fill('#reset-email', 'apple@example.com');
      await page.press('#reset-email', 'Enter');
      await until(page, () => !$('reset-msg').classList.contains('hidden'));
      assert.deepEqual(await resetMsg(page), {
        shown: true, cls: 'alert', text: 'このメールアドレスは Apple で登録されています。iPhone の moravend でログインしてください。',
      });
    });

    const generic = [
      ['a refusal without a message', { status: 500, body: { error: 'x' } }],
      ['a refusal that is not JSON', { status: 503, body: '<html>down</html>', content_type: 'text/html' }],
      ['a refusal with an empty message', { status: 400, body: { message: '' } }],
    ];
    for (const [label, fault] of generic) {
      it(`shows the generic text for ${label}`, async () => {
        await standin.control('POST', '/_control/faults', { path: '/api/auth/request-password-reset', ...fault });
        const page = await open();
        await page.click('#auth-forgot');
        await page.fill('#reset-email', 'mika@example.com');
        await page.click('#reset-send');
        await until(page, () => !$('reset-msg').classList.contains('hidden'));
        assert.deepEqual(await resetMsg(page), { shown: true, cls: 'alert', text: RESET_FAILED });
      });
    }

    it('shows the generic text when the service cannot be reached', async () => {
      const page = await openPage(browser, { bridge: { settings: { api_base: 'http://127.0.0.1:9' } } });
      await page.click('#auth-forgot');
      await page.fill('#reset-email', 'mika@example.com');
      await page.click('#reset-send');
      await until(page, () => !$('reset-msg').classList.contains('hidden'));
      assert.deepEqual(await resetMsg(page), { shown: true, cls: 'alert', text: RESET_FAILED });
    });

    it('closes by cancel, backdrop and Escape, and hides its message', async () => {
      const page = await open();
      for (const close of [p => p.click('#reset-cancel'), p => p.mouse.click(5, 5), p => p.keyboard.press('Escape')]) {
        await page.click('#auth-forgot');
        await page.fill('#reset-email', 'bad');
        await page.click('#reset-send');
        await close(page);
        assert.equal(await page.isVisible('#reset-modal'), false);
        assert.equal(await page.evaluate(() => $('reset-msg').classList.contains('hidden')), true);
      }
    });
  });

  describe('device sign-in', () => {
    const status = page => page.textContent('#device-status');
    const tokenPolls = async () => (await requestsTo('/api/auth/device/token')).length;
    // Waits until the stand-in has seen n polls and the page has handled their replies.
    async function polled(page, n) {
      // A loaded machine may take seconds to carry a poll; only its count is checked.
      for (let i = 0; i < 1000 && (await tokenPolls()) < n; i++) await new Promise(r => setTimeout(r, 10));
      assert.equal(await tokenPolls(), n);
      await page.waitForTimeout(250);
    }
    // Clicks for a code and waits until the page has its reply and set its poll
    // timer: the button is disabled in the same step. (After an ending the panel
    // stays shown, so it alone would not tell.)
    async function start(page) {
      await page.click('#auth-device');
      await until(page, () => !$('device-panel').classList.contains('hidden') && $('auth-device').disabled);
      return page.evaluate(() => $('device-code').textContent.replace(' ', ''));
    }

    it('shows the code in two groups and polls every 3 s for an interval of 1', async () => {
      await standin.control('POST', '/_control/device', { interval: 1 });
      const page = await open({ clock: true });
      const code = await start(page);
      assert.match(await page.textContent('#device-code'), /^[A-Z]{4} [A-Z]{4}$/);
      assert.equal(await status(page), 'iPhone での許可を待っています…');
      assert.equal(await page.isDisabled('#auth-device'), true);
      const sent = await requestsTo('/api/auth/device/code');
      assert.deepEqual(JSON.parse(sent[0].body), { client_id: 'moravend-desktop' });
      await page.clock.runFor(2999);
      await polled(page, 0);
      await page.clock.runFor(1);
      await polled(page, 1);
      const poll = JSON.parse((await requestsTo('/api/auth/device/token'))[0].body);
      assert.equal(poll.grant_type, 'urn:ietf:params:oauth:grant-type:device_code');
      assert.equal(poll.client_id, 'moravend-desktop');
      await page.clock.runFor(3000);
      await polled(page, 2);
      assert.equal(await status(page), 'iPhone での許可を待っています…', 'authorization_pending changes nothing');
      await shot(page, 'device-waiting');
      assert.equal(code.length, 8);
    });

    it('signs in with the approved account through auth_adopt_token', async () => {
      const page = await open({ clock: true, bridge: { answers: { auth_adopt_token: { kind: 'value', value: SESSION } } } });
      const code = await start(page);
      await standin.control('POST', '/_control/device', { user_code: code, email: 'phone@example.com' });
      await page.clock.runFor(5000);
      await until(page, () => !$('shell').classList.contains('hidden'));
      const adopt = await page.evaluate(() => __fake.callsOf('auth_adopt_token'));
      assert.equal(adopt.length, 1);
      assert.equal(adopt[0].apiBase, standin.url);
      const me = await fetch(standin.url + '/api/me', { headers: { authorization: 'Bearer ' + adopt[0].token } });
      assert.equal((await me.json()).user.email, 'phone@example.com');
      assert.equal(await page.isVisible('#device-panel'), false);
    });

    it('ends on a denial and on expiry', async () => {
      const page = await open({ clock: true });
      const code = await start(page);
      await standin.control('POST', '/_control/device', { user_code: code, deny: true });
      await page.clock.runFor(5000);
      await polled(page, 1);
      await until(page, t => $('device-status').textContent === t, 'iPhone で許可されませんでした。');
      assert.equal(await status(page), 'iPhone で許可されませんでした。');
      assert.equal(await page.isEnabled('#auth-device'), true);
      await page.clock.runFor(20000);
      await polled(page, 1);

      // The page's own deadline: the first tick after it sends nothing.
      await standin.control('POST', '/_control/device', { expires_in: 4 });
      await standin.control('DELETE', '/_control/requests');
      await start(page);
      // Long enough for the first tick even when the page set its timer a moment
      // after the panel showed.
      await page.clock.runFor(10000);
      await polled(page, 0);
      await until(page, t => $('device-status').textContent === t, 'コードの期限が切れました。もう一度押してください。');
      assert.equal(await status(page), 'コードの期限が切れました。もう一度押してください。');
      assert.equal(await page.isEnabled('#auth-device'), true);

      // The service's own verdict.
      await standin.control('POST', '/_control/device', { expires_in: 600 });
      await standin.control('POST', '/_control/faults', { path: '/api/auth/device/token', status: 400, body: { error: 'expired_token' } });
      await start(page);
      await page.clock.runFor(5000);
      await polled(page, 1);
      await until(page, t => $('device-status').textContent === t, 'コードの期限が切れました。もう一度押してください。');
      assert.equal(await status(page), 'コードの期限が切れました。もう一度押してください。');
      assert.equal(await page.isEnabled('#auth-device'), true);
    });

    it('gives up after 600 s when the code reply names no expiry, sending nothing after it', async () => {
      await standin.control('POST', '/_control/faults', {
        path: '/api/auth/device/code', status: 200, body: { device_code: 'dc-1', user_code: 'ABCDEFGHIJ', interval: 3 },
      });
      await standin.control('POST', '/_control/faults', {
        path: '/api/auth/device/token', status: 400, body: { error: 'authorization_pending' }, times: 0,
      });
      const page = await open({ clock: true });
      await start(page);
      assert.equal(await page.textContent('#device-code'), 'ABCD EFGHIJ');
      await page.clock.runFor(600000);
      await polled(page, 200);
      assert.equal(await status(page), 'iPhone での許可を待っています…');
      await page.clock.runFor(3000);
      await polled(page, 200);
      await until(page, t => $('device-status').textContent === t, 'コードの期限が切れました。もう一度押してください。');
      assert.equal(await status(page), 'コードの期限が切れました。もう一度押してください。');
    });

    it('shows why no code was issued', async () => {
      const cases = [
        [{ status: 400, body: { error: 'invalid_client', error_description: 'Unknown client' } }, 'Unknown client'],
        [{ status: 200, body: { user_code: 'X' } }, 'コードを発行できませんでした'],
      ];
      for (const [fault, shown] of cases) {
        await standin.control('POST', '/_control/faults', { path: '/api/auth/device/code', ...fault });
        const page = await open();
        await page.click('#auth-device');
        await until(page, () => !$('auth-error').classList.contains('hidden'));
        assert.equal(await page.textContent('#auth-error'), shown);
        assert.equal(await page.isVisible('#device-panel'), false);
        assert.equal(await page.isEnabled('#auth-device'), true);
      }
    });

    it('stops on cancel and asks for a new code on the next click', async () => {
      const page = await open({ clock: true });
      const first = await start(page);
      await page.click('#device-cancel');
      assert.equal(await page.isVisible('#device-panel'), false);
      assert.equal(await page.isEnabled('#auth-device'), true);
      await page.clock.runFor(30000);
      await polled(page, 0);
      const second = await start(page);
      assert.notEqual(second, first);
      await page.clock.runFor(5000);
      await polled(page, 1);
    });

    it('lengthens the interval by 5 s after slow_down', async () => {
      await standin.control('POST', '/_control/device', { interval: 3 });
      await standin.control('POST', '/_control/faults', { path: '/api/auth/device/token', status: 400, body: { error: 'slow_down' } });
      const page = await open({ clock: true });
      await start(page);
      await page.clock.runFor(3000);
      await polled(page, 1);
      await page.clock.runFor(7999);
      await polled(page, 1);
      await page.clock.runFor(1);
      await polled(page, 2);
      await page.clock.runFor(8000);
      await polled(page, 3);
    });

    it('shows the adoption failure and enables the button again', async () => {
      const page = await open({ clock: true, bridge: { answers: { auth_adopt_token: { kind: 'error', error: 'ログインを確認できませんでした (HTTP 500 Internal Server Error)' } } } });
      const code = await start(page);
      await standin.control('POST', '/_control/device', { user_code: code, email: 'phone@example.com' });
      await page.clock.runFor(5000);
      await until(page, () => __fake.callsOf('auth_adopt_token').length === 1);
      await until(page, () => !$('auth-device').disabled);
      await until(page, t => $('device-status').textContent === t, 'ログインを確認できませんでした (HTTP 500 Internal Server Error)');
      assert.equal(await status(page), 'ログインを確認できませんでした (HTTP 500 Internal Server Error)');
      assert.equal(await page.isVisible('#gate'), true);
    });

    it('stops polling when a password sign-in enters first', async () => {
      const page = await open({ clock: true, bridge: { answers: { auth_sign_in: { kind: 'value', value: SESSION } } } });
      const code = await start(page);
      await page.fill('#auth-email', 'mika@example.com');
      await page.fill('#auth-password', 'pw');
      await page.click('#auth-submit');
      await until(page, () => !$('shell').classList.contains('hidden'));
      await standin.control('POST', '/_control/device', { user_code: code, email: 'phone@example.com' });
      await page.clock.runFor(60000);
      await polled(page, 0);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('auth_adopt_token')), []);
      assert.equal(await page.evaluate(() => session.email), SESSION.email);
    });

    it('drops an approval that arrives after the sign-in was cancelled', async () => {
      const page = await open({ clock: true, bridge: { answers: { auth_adopt_token: { kind: 'value', value: SESSION } } } });
      const code = await start(page);
      await standin.control('POST', '/_control/device', { user_code: code, email: 'phone@example.com' });
      await standin.control('POST', '/_control/faults', { path: '/api/auth/device/token', headers_delay_ms: 600 });
      await page.clock.runFor(5000);
      for (let i = 0; i < 1000 && (await tokenPolls()) < 1; i++) await new Promise(r => setTimeout(r, 10));
      await page.click('#device-cancel');
      await page.waitForTimeout(900);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('auth_adopt_token')), []);
      assert.equal(await page.isVisible('#gate'), true);
    });
  });
});
