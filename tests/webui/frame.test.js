// The page frame: start-up order, pane switching, navigation and the page-wide
// context-menu rule.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, SESSION } = require('./harness');

const visible = (page, id) => page.evaluate(i => !document.getElementById(i).classList.contains('hidden'), id);

describe('frame', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('reads the version before the restore, and asks for the plug-in before the restore answers', async () => {
    const page = await openPage(browser, { bridge: { version: { hold: true }, answers: { auth_restore: { kind: 'hold' } } } });
    await until(page, () => __fake.calls.length >= 2);
    let names = await page.evaluate(() => __fake.calls.map(c => c.name));
    assert.deepEqual(names, ['plugin:app|version', 'lightroom_classic_prepare']);
    await page.evaluate(() => __fake.settle('plugin:app|version', { value: '1.2.3' }));
    await until(page, () => __fake.callsOf('auth_restore').length === 1);
    assert.equal(await page.textContent('#app-version'), 'v1.2.3');
    assert.ok(await visible(page, 'gate'), 'the gate stays until the restore answers');
    await page.evaluate(s => __fake.settle('auth_restore', { value: s }), SESSION);
    await until(page, () => !$('shell').classList.contains('hidden'));
    assert.ok(!(await visible(page, 'gate')));
    assert.ok(await visible(page, 'pane-home'));
    assert.equal(await page.textContent('#account-mail'), SESSION.email);
    assert.equal(await page.inputValue('#photographer'), 'Mika');
    names = await page.evaluate(() => __fake.calls.map(c => c.name));
    assert.deepEqual(names, ['plugin:app|version', 'lightroom_classic_prepare', 'auth_restore', 'list_projects']);
    await shot(page, 'frame-home-empty');
  });

  const restoreCases = [
    ['null', { kind: 'value', value: null }, { value: '0.3.0' }, 'v0.3.0'],
    ['rejected', { kind: 'error', error: 'boom' }, { value: '0.3.0' }, 'v0.3.0'],
    ['null after the version failed', { kind: 'value', value: null }, { error: 'no version' }, '—'],
  ];
  for (const [label, restore, version, shown] of restoreCases) {
    it(`leaves the gate in place without a message when the restore is ${label}`, async () => {
      const page = await openPage(browser, { bridge: { version, answers: { auth_restore: restore } } });
      await until(page, () => __fake.callsOf('auth_restore').length === 1);
      await page.waitForTimeout(50);
      assert.ok(await visible(page, 'gate'));
      assert.ok(!(await visible(page, 'shell')));
      assert.ok(!(await visible(page, 'auth-error')));
      assert.equal(await page.textContent('#app-version'), shown);
    });
  }

  it('marks the pane button, clears the sidebar mark and scrolls to the top', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    const marks = () => page.evaluate(() => ({
      on: Array.from(document.querySelectorAll('.nav-item.on')).map(e => e.id),
      shown: Array.from(document.querySelectorAll('section.pane')).filter(e => !e.classList.contains('hidden')).map(e => e.id),
      listSelected,
      top: $('content').scrollTop,
    }));
    const table = [
      ['guide', ['nav-guide'], 'pane-guide', null],
      ['settings', ['nav-settings'], 'pane-settings', null],
      ['upload', ['nav-upload'], 'pane-upload', null],
      ['detail', [], 'pane-detail', 'p1'],
      ['home', [], 'pane-home', null],
    ];
    for (const [name, on, shown, selected] of table) {
      await page.evaluate(n => {
        listSelected = 'p1';
        $('content').scrollTop = 500;
        showPane(n);
      }, name);
      assert.deepEqual(await marks(), { on, shown: [shown], listSelected: selected, top: 0 }, name);
    }
    const before = await page.evaluate(() => __fake.callsOf('list_projects').length);
    await page.evaluate(() => showPane('guide'));
    assert.equal(await page.evaluate(() => __fake.callsOf('list_projects').length), before, 'only home asks for the list');
    await page.evaluate(() => showPane('home'));
    assert.equal(await page.evaluate(() => __fake.callsOf('list_projects').length), before + 1);
  });

  it('follows data-goto from the sidebar wordmark and the guide link', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    await page.click('#nav-guide');
    assert.ok(await visible(page, 'pane-guide'));
    await page.click('#pane-guide [data-goto="upload"]');
    assert.ok(await visible(page, 'pane-upload'));
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.nav-item.on')).map(e => e.id)), ['nav-upload']);
    await page.click('.side-home');
    assert.ok(await visible(page, 'pane-home'));
    await page.click('#nav-settings');
    assert.ok(await visible(page, 'pane-settings'));
  });

  it('suppresses the context menu except on fields, pictures and selected text', async () => {
    const page = await openPage(browser);
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'probe';
      box.innerHTML = '<h3 id="p-head">見出し</h3><textarea id="p-area"></textarea><div id="p-edit" contenteditable="true">e</div>' +
        '<img id="p-img" alt=""><p id="p-text" class="result">選べる 文字</p><p id="p-blank" class="result">   </p>';
      document.body.appendChild(box);
    });
    const menuShown = (id, select) => page.evaluate(([i, sel]) => {
      window.getSelection().removeAllRanges();
      if (sel) {
        const r = document.createRange();
        r.selectNodeContents(document.getElementById(sel));
        window.getSelection().addRange(r);
      }
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      return document.getElementById(i).dispatchEvent(ev);
    }, [id, select]);
    const table = [
      ['p-head', null, false],
      ['brand', null, false],
      ['auth-email', null, true],
      ['p-area', null, true],
      ['p-edit', null, true],
      ['p-img', null, true],
      ['p-head', 'p-text', true],
      ['p-head', 'p-blank', false],
    ];
    for (const [id, select, shown] of table) assert.equal(await menuShown(id, select), shown, `${id} with selection ${select}`);
  });

  it('makes room for the window buttons only under a Mac user agent', async () => {
    const uas = [
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true, '84px'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', false, '14px'],
    ];
    for (const [ua, mac, pad] of uas) {
      const page = await openPage(browser, { userAgent: ua, bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
      await until(page, () => !$('shell').classList.contains('hidden'));
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mac')), mac);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.side-top')).paddingLeft), pad);
      await page.evaluate(() => $('photo-modal').classList.remove('hidden'));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.viewer-top')).paddingLeft), mac ? '84px' : '56px');
    }
  });

  it('puts the drag-region attribute on every strip and page head', async () => {
    const page = await openPage(browser);
    const missing = await page.evaluate(() =>
      Array.from(document.querySelectorAll('.page-head, .side-top, .gate-drag, .titlebar-drag, .viewer-top'))
        .filter(e => !e.hasAttribute('data-drag-region')).map(e => e.outerHTML.slice(0, 60)));
    assert.deepEqual(missing, []);
  });
});
