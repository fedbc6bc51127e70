// The update banner and the settings pane with the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, HOSTILE, SESSION, signedIn } = require('./harness');

const READY = 'ready';

const bannerText = page => page.textContent('#update-text');
const bannerShown = page => page.isVisible('#update-banner');

describe('update banner', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('shows the ready text with and without notes, and again after あとで', async () => {
    const page = await signedIn(browser);
    await until(page, () => __fake.listening('update://ready') === 1);
    const table = [
      [{ version: '1.4.0', notes: null, on_quit: false }, '新しいバージョン v1.4.0 の準備ができました'],
      [{ version: '1.4.0', notes: '', on_quit: false }, '新しいバージョン v1.4.0 の準備ができました'],
      [{ version: '1.4.1', notes: '写真の並びを直しました', on_quit: false }, '新しいバージョン v1.4.1 の準備ができました ・ 写真の並びを直しました'],
      ...HOSTILE.map(t => [{ version: '2.0.0', notes: t, on_quit: false }, '新しいバージョン v2.0.0 の準備ができました ・ ' + t]),
    ];
    for (const [info, text] of table) {
      await page.evaluate(p => __fake.emit('update://ready', p), info);
      assert.equal(await bannerShown(page), true);
      assert.equal(await bannerText(page), text);
      assert.equal(await page.evaluate(() => $('update-text').children.length), 0);
      await page.click('#update-later');
      assert.equal(await bannerShown(page), false);
    }
    assert.deepEqual(await page.evaluate(() => __fake.alerts), []);
  });

  it('hears the event on the gate and shows it with the shell', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_sign_in: { kind: 'value', value: SESSION } } } });
    await until(page, () => __fake.listening('update://ready') === 1);
    await page.evaluate(() => __fake.emit('update://ready', { version: '1.5.0', notes: null, on_quit: false }));
    await page.fill('#auth-email', 'a@b.c');
    await page.fill('#auth-password', 'pw');
    await page.click('#auth-submit');
    await until(page, () => !$('shell').classList.contains('hidden'));
    assert.equal(await bannerShown(page), true);
    await shot(page, 'banner-ready');
  });

  for (const [label, setRun] of [
    ['an upload', () => { processing = true; }],
    ['a delivery', () => { dlvRun = { pid: 'p1', title: 't' }; }],
    ['a kept-copies run', () => { keptRun = { pid: 'p1' }; }],
  ]) {
    it(`refuses the restart during ${label} and shows the ready text again after 4000 ms`, async () => {
      const page = await signedIn(browser, { clock: true });
      await page.evaluate(() => __fake.emit('update://ready', { version: '1.4.0', notes: null, on_quit: false }));
      await page.evaluate(setRun);
      await page.click('#update-go');
      assert.equal(await bannerText(page), '送っている写真があります。終わってから押してください');
      await page.click('#update-later');
      await page.clock.runFor(3999);
      assert.equal(await bannerShown(page), false);
      await page.clock.runFor(1);
      assert.equal(await bannerShown(page), true);
      assert.equal(await bannerText(page), '新しいバージョン v1.4.0 の準備ができました');
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('update_restart')), []);
    });
  }

  it('restarts, or shows the first 80 units of the refusal and enables the button', async () => {
    const long = 'あ'.repeat(79) + '😀' + 'い'.repeat(30);
    const page = await signedIn(browser, { bridge: { answers: { update_restart: { kind: 'hold' } } } });
    await page.evaluate(() => __fake.emit('update://ready', { version: '1.4.0', notes: null, on_quit: false }));
    await page.click('#update-go');
    assert.equal(await bannerText(page), '入れ替えています…');
    assert.equal(await page.isDisabled('#update-go'), true);
    await page.evaluate(t => __fake.settle('update_restart', { error: t }), long);
    await until(page, () => !$('update-go').disabled);
    assert.equal(await bannerText(page), '更新できませんでした: ' + long.slice(0, 80));
    await page.evaluate(() => __fake.reject('update_restart', '新しいバージョンはまだダウンロードしていません'));
    await page.click('#update-go');
    await until(page, () => $('update-text').textContent.includes('ダウンロード'));
    assert.equal(await bannerText(page), '更新できませんでした: 新しいバージョンはまだダウンロードしていません');
  });
});

describe('settings pane', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('checks for an update with each outcome', async () => {
    const page = await signedIn(browser);
    await page.click('#nav-settings');
    const long = 'x'.repeat(59) + '😀' + 'y'.repeat(40);
    const table = [
      [{ kind: 'value', value: null }, '最新です', false],
      [{ kind: 'value', value: { version: '1.6.0', notes: null, on_quit: false } }, 'v1.6.0 の準備ができました', true],
      [{ kind: 'value', value: { version: '1.7.0', notes: 'n', on_quit: true } }, 'v1.7.0 は終了したときに入ります', true],
      [{ kind: 'error', error: long }, '確認できませんでした(' + long.slice(0, 60) + ')', false],
    ];
    for (const [answer, text, banner] of table) {
      await page.evaluate(() => { $('update-banner').classList.add('hidden'); __fake.hold('update_prepare'); });
      await page.click('#update-check');
      assert.equal(await page.textContent('#update-check-result'), '確認しています…');
      await page.evaluate(a => { __fake.settle('update_prepare', a.kind === 'value' ? { value: a.value } : { error: a.error }); }, answer);
      await until(page, () => $('update-check-result').textContent !== '確認しています…');
      assert.equal(await page.textContent('#update-check-result'), text);
      assert.equal(await bannerShown(page), banner);
    }
    await shot(page, 'settings');
  });

  it('saves the display name trimmed and keeps what was typed', async () => {
    const page = await signedIn(browser, { clock: true });
    await page.click('#nav-settings');
    await page.fill('#photographer', '  Studio M  ');
    await page.click('#settings-save');
    assert.equal(await page.evaluate(() => localStorage.getItem('photographer')), 'Studio M');
    assert.equal(await page.inputValue('#photographer'), '  Studio M  ');
    assert.equal(await page.isVisible('#settings-saved'), true);
    await page.clock.runFor(1599);
    assert.equal(await page.isVisible('#settings-saved'), true);
    await page.clock.runFor(1);
    assert.equal(await page.isVisible('#settings-saved'), false);
  });

  it('fills the name from storage, else from the account', async () => {
    const cases = [['Stored', 'Mika', 'Stored'], ['', 'Mika', 'Mika'], [null, '', '']];
    for (const [stored, name, shown] of cases) {
      const page = await openPage(browser, {
        init: { fn: v => { if (v !== null) localStorage.setItem('photographer', v); else localStorage.removeItem('photographer'); }, arg: stored },
        bridge: { answers: { auth_restore: { kind: 'value', value: { ...SESSION, name } } } },
      });
      await until(page, () => !$('shell').classList.contains('hidden'));
      assert.equal(await page.inputValue('#photographer'), shown);
    }
  });

  it('signs in and saves the name when the browser refuses storage', async () => {
    const page = await openPage(browser, {
      init: { fn: () => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }), arg: null },
      bridge: { answers: { auth_sign_in: { kind: 'value', value: SESSION } } },
    });
    await page.fill('#auth-email', 'mika@example.com');
    await page.fill('#auth-password', 'pw');
    await page.click('#auth-submit');
    await until(page, () => !$('shell').classList.contains('hidden'));
    await until(page, () => __fake.callsOf('list_projects').length === 1);
    assert.equal(await page.isVisible('#pane-home'), true);
    assert.equal(await page.inputValue('#photographer'), 'Mika');
    await page.click('#nav-settings');
    await page.fill('#photographer', 'Studio M');
    await page.click('#settings-save');
    assert.equal(await page.isVisible('#settings-saved'), true);
    assert.equal(await page.inputValue('#photographer'), 'Studio M');
    assert.deepEqual(page.pageErrors, []);
  });

  it('signs out to the gate even when the command rejects, keeping the gate fields', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_sign_in: { kind: 'value', value: SESSION }, auth_sign_out: { kind: 'error', error: 'EACCES' } } } });
    await page.fill('#auth-email', 'mika@example.com');
    await page.fill('#auth-password', 'pw');
    await page.click('#auth-submit');
    await until(page, () => !$('shell').classList.contains('hidden'));
    await page.click('#nav-settings');
    await page.click('#sign-out');
    await until(page, () => !$('gate').classList.contains('hidden'));
    assert.equal(await page.isVisible('#shell'), false);
    assert.deepEqual(await page.evaluate(() => [session, current, projects.length]), [null, null, 0]);
    assert.equal(await page.inputValue('#auth-email'), 'mika@example.com');
    assert.equal(await page.evaluate(() => __fake.callsOf('auth_sign_out').length), 1);
  });
});
