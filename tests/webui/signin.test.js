// The sign-in gate with the scripted bridge: sign-in and sign-up, their texts,
// the busy state, Enter keys and the developer switch.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, HOSTILE, SESSION } = require('./harness');


async function fill(page, { email = '', password = '', name = '' } = {}) {
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', password);
  if (name !== null) await page.evaluate(n => { $('auth-name').value = n; }, name);
}
const signup = page => page.click('#auth-mode [data-mode="signup"]');
const errorShown = page => page.evaluate(() => $('auth-error').classList.contains('hidden') ? null : $('auth-error').textContent);

describe('sign-in gate', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const rejections = [
    ['signin', 'Email not verified', 'メールアドレスの確認がまだです。届いている確認メールのリンクを開いてから、もう一度ログインしてください。'],
    ['signin', '認証に失敗: Invalid email or password', 'メールアドレスかパスワードが違います'],
    ['signup', 'User already exists', 'このメールアドレスは登録済みです'],
    ['signup', 'no token in reply', '確認メールを送りました。届いたメールのリンクを開いてから、ログインしてください。'],
    ['signin', 'no token in reply', 'no token in reply'],
    ['signin', 'APIサーバーに接続できません: timeout', 'APIサーバーに接続できません: timeout'],
    ['signup', 'メールアドレスかパスワードが違います', 'メールアドレスかパスワードが違います'],
    ...HOSTILE.map(t => ['signin', t, t]),
  ];
  for (const [mode, rejection, shown] of rejections) {
    it(`shows ${JSON.stringify(shown).slice(0, 40)} for a ${mode} rejected with ${JSON.stringify(rejection).slice(0, 40)}`, async () => {
      const command = mode === 'signup' ? 'auth_sign_up' : 'auth_sign_in';
      const page = await openPage(browser, { bridge: { answers: { [command]: { kind: 'error', error: rejection } } } });
      if (mode === 'signup') await signup(page);
      await fill(page, { email: 'mika@example.com', password: 'password-1' });
      await page.click('#auth-submit');
      await until(page, () => !$('auth-error').classList.contains('hidden'));
      assert.equal(await errorShown(page), shown);
      assert.equal(await page.evaluate(() => $('auth-error').children.length), 0);
      assert.deepEqual(await page.evaluate(() => __fake.alerts), []);
      assert.equal(await page.isEnabled('#auth-submit'), true);
      assert.equal(await page.textContent('#auth-submit-label'), mode === 'signup' ? '登録する' : 'ログイン');
    });
  }

  it('asks for both fields before sending anything', async () => {
    const page = await openPage(browser);
    for (const [email, password] of [['', ''], ['a@b', ''], ['', 'pw'], ['   ', 'pw']]) {
      await fill(page, { email, password });
      await page.click('#auth-submit');
      assert.equal(await errorShown(page), 'メールアドレスとパスワードを入力してください');
    }
    assert.deepEqual(await page.evaluate(() => __fake.calls.filter(c => c.name.startsWith('auth_sign')).length), 0);
  });

  it('sends what sign-up needs and never a name with a sign-in', async () => {
    const page = await openPage(browser, {
      bridge: { answers: { auth_sign_up: { kind: 'error', error: 'x' }, auth_sign_in: { kind: 'error', error: 'x' } } },
    });
    const table = [
      ['signup', { email: ' mika@example.com ', password: ' pw ', name: '' },
        { apiBase: 'http://127.0.0.1:8787', email: 'mika@example.com', password: ' pw ', name: 'mika' }],
      ['signup', { email: 'noat', password: 'pw', name: '  Studio M  ' },
        { apiBase: 'http://127.0.0.1:8787', email: 'noat', password: 'pw', name: 'Studio M' }],
      ['signup', { email: 'noat', password: 'pw', name: '' },
        { apiBase: 'http://127.0.0.1:8787', email: 'noat', password: 'pw', name: 'noat' }],
      ['signin', { email: 'mika@example.com', password: '   ', name: 'ignored' },
        { apiBase: 'http://127.0.0.1:8787', email: 'mika@example.com', password: '   ' }],
    ];
    for (const [mode, fields, sent] of table) {
      await page.click(`#auth-mode [data-mode="${mode}"]`);
      assert.equal(await page.evaluate(() => getComputedStyle($('f-name')).display !== 'none'), mode === 'signup');
      await fill(page, fields);
      await page.click('#auth-submit');
      const command = mode === 'signup' ? 'auth_sign_up' : 'auth_sign_in';
      await until(page, c => __fake.callsOf(c).length > 0, command);
      const args = await page.evaluate(c => { const a = __fake.callsOf(c); __fake.calls.length = 0; return a[0]; }, command);
      assert.deepEqual(args, sent);
    }
  });

  it('clicks the submit button on Enter in each field', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_sign_up: { kind: 'error', error: 'x' } } } });
    await signup(page);
    await fill(page, { email: 'a@b.c', password: 'pw', name: 'N' });
    for (const id of ['auth-email', 'auth-password', 'auth-name']) {
      await page.focus('#' + id);
      await page.keyboard.press('Enter');
    }
    await until(page, () => __fake.callsOf('auth_sign_up').length === 3);
  });

  it('is busy while the command runs and enters the app with its session', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_sign_in: { kind: 'hold' } } } });
    await fill(page, { email: 'mika@example.com', password: 'pw' });
    await page.click('#auth-submit');
    await until(page, () => __fake.heldCount('auth_sign_in') === 1);
    assert.equal(await page.isDisabled('#auth-submit'), true);
    assert.equal(await page.textContent('#auth-submit-label'), 'しばらくお待ちください…');
    await shot(page, 'gate-busy');
    await page.evaluate(s => __fake.settle('auth_sign_in', { value: s }), SESSION);
    await until(page, () => !$('shell').classList.contains('hidden'));
    assert.equal(await page.textContent('#account-mail'), SESSION.email);
    assert.equal(await page.isEnabled('#auth-submit'), true);
    assert.equal(await page.textContent('#auth-submit-label'), 'ログイン');
  });

  it('shows the API field at the fifth click on the wordmark and uses what is typed there', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_sign_in: { kind: 'error', error: 'x' } } } });
    for (let i = 1; i <= 4; i++) {
      await page.click('#brand');
      assert.equal(await page.isVisible('#f-api'), false, `after ${i} clicks`);
    }
    await page.click('#brand');
    assert.equal(await page.isVisible('#f-api'), true);
    for (let i = 0; i < 6; i++) await page.click('#brand');
    assert.equal(await page.isVisible('#f-api'), true);
    assert.equal(await page.inputValue('#auth-api'), 'http://127.0.0.1:8787');
    await page.fill('#auth-api', '  http://127.0.0.1:9999/  ');
    await fill(page, { email: 'a@b.c', password: 'pw' });
    await page.click('#auth-submit');
    await until(page, () => __fake.callsOf('auth_sign_in').length === 1);
    assert.equal((await page.evaluate(() => __fake.callsOf('auth_sign_in')[0])).apiBase, 'http://127.0.0.1:9999/');
    await shot(page, 'gate-developer');
  });

  it('takes the API base, terms, privacy and support from the bridge settings', async () => {
    const page = await openPage(browser, {
      bridge: { settings: { api_base: 'https://api.example.test', terms_url: 'https://x.test/t', privacy_url: 'https://x.test/p', support: 'help@x.test' } },
    });
    assert.equal(await page.inputValue('#auth-api'), 'https://api.example.test');
    assert.equal(await page.getAttribute('#gate-terms', 'href'), 'https://x.test/t');
    assert.equal(await page.getAttribute('#settings-privacy', 'href'), 'https://x.test/p');
    assert.equal(await page.textContent('#support-address'), 'help@x.test');
    for (const id of ['gate-terms', 'gate-privacy', 'settings-terms', 'settings-privacy'])
      assert.equal(await page.getAttribute('#' + id, 'target'), '_blank');
  });
});
