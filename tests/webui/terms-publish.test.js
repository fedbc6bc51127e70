// The terms tab and the publication tab with the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, shot, HOSTILE } = require('./harness');
const { value, fail, hold, shoot, openShoot, shown, foreign, until } = require('./stages-fixtures');

const BAD = HOSTILE.join(' ');
const terms = (t, agreed = false) => ({ set: true, agreed, terms: { sns_post: 'ok', ...t } });
const rows = page => page.$$eval('#terms-list > *', els => els.map(e => e.tagName + ':' + e.textContent));

describe('terms tab', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('shows the terms table, the note rule and the failures', async () => {
    const table = [
      [value(terms({ tagging: 'ok', edit: 'ok', note: 'メモ' })), '掲載条件を確認してください',
        ['DT:タグ付け・メンション', 'DD:してOK', 'DT:加工', 'DD:おまかせ', 'DT:そのほか', 'DD:メモ']],
      [value(terms({ tagging: 'no', edit: 'consult', note: '  ' }, true)), '掲載条件に同意済みです',
        ['DT:タグ付け・メンション', 'DD:しないで', 'DT:加工', 'DD:大きな加工は相談', 'DT:そのほか', 'DD:  ']],
      [value(terms({ tagging: BAD, note: '' })), '掲載条件を確認してください',
        ['DT:タグ付け・メンション', 'DD:' + BAD, 'DT:加工', 'DD:—']],
      [value({ set: false, agreed: false, terms: null }), '条件はありません', []],
      [value({ set: false, agreed: true, terms: null }), '条件はありません', []],
      [fail('セレクト結果に失敗: HTTP 404 Not Found'), 'まだ受け取られていません', []],
      [fail(BAD), '読み込めませんでした', ['DD:' + BAD]],
    ];
    for (const [answer, head, want] of table) {
      const page = await openShoot(browser, { tab: 'terms', answers: { get_project_terms: answer } });
      await until(page, () => $('terms-head').textContent !== '読み込み中…');
      assert.equal(await page.textContent('#terms-head'), head);
      assert.deepEqual(await rows(page), want, head);
      const agreed = answer.kind === 'value' && answer.value.agreed;
      assert.equal(await page.isVisible('#terms-agree'), answer.kind === 'value' && !agreed, head);
      assert.equal(await page.evaluate(() => termsAgreed), !!agreed);
      if (answer.kind === 'error') assert.equal(await page.evaluate(() => !!document.querySelector('#terms-list .ng')), !head.startsWith('まだ'));
      assert.equal(await foreign(page, 'body'), 0);
      await page.close();
    }
  });

  it('agreeing lifts the delivery gate and updates the steps and the sidebar', async () => {
    const page = await openShoot(browser, {
      tab: 'terms', fields: { terms_agreed: false },
      answers: { get_project_terms: value(terms({ tagging: 'ok', edit: 'ok' })), agree_project_terms: hold(),
        list_projects: value([shoot({ terms_agreed: false })]), fetch_selection_status: value({ keep: 1, selection_id: 1, selections: [] }) },
    });
    await until(page, () => !$('terms-agree').classList.contains('hidden'));
    assert.equal(await page.evaluate(() => $('deliver-gate').classList.contains('hidden')), false, 'the gate stands while not agreed');
    const stateBefore = await page.textContent('#side-list');
    await page.evaluate(() => { __fake.answer('get_project_terms', { set: true, agreed: true, terms: { tagging: 'ok', edit: 'ok' } });
      __fake.answer('list_projects', [Object.assign({}, current, { terms_agreed: true })]); __fake.calls.length = 0; });
    await page.click('#terms-agree');
    assert.equal(await page.isDisabled('#terms-agree'), true);
    await page.evaluate(() => __fake.settle('agree_project_terms', { value: null }));
    await until(page, () => $('terms-head').textContent === '掲載条件に同意済みです');
    await until(page, () => document.querySelector('[data-tab="terms"]').classList.contains('done'));
    await until(page, () => __fake.callsOf('list_projects').length === 1);
    await until(page, b => $('side-list').textContent !== b, stateBefore);
    assert.equal(await page.isVisible('#terms-agree'), false);
    assert.equal(await page.evaluate(() => $('deliver-gate').classList.contains('hidden')), true);
    await shot(page, 'terms-agreed');
  });

  it('a failed agreement shows the message box and leaves the button usable', async () => {
    const page = await openShoot(browser, {
      tab: 'terms', answers: { get_project_terms: value(terms({ tagging: 'ok' })), agree_project_terms: fail('掲載条件の同意に失敗: HTTP 500 Internal Server Error') },
    });
    await until(page, () => !$('terms-agree').classList.contains('hidden'));
    await page.click('#terms-agree');
    await until(page, () => __fake.alerts.length === 1);
    assert.deepEqual(await page.evaluate(() => __fake.alerts), ['掲載条件の同意に失敗: HTTP 500 Internal Server Error']);
    assert.equal(await page.isDisabled('#terms-agree'), false);
    assert.equal(await page.textContent('#terms-head'), '掲載条件を確認してください');
  });
});

const dlv = i => ({ id: 'd' + i, key: 'd/' + String(i).padStart(4, '0') + '.jpg', original_filename: 'P' + i + '.jpg' });
const item = (i, st, more) => ({ delivery_id: 'd' + i, original_filename: 'P' + i + '.jpg', status: st, ...more });
const pubRows = page => page.$$eval('#pub-list .pub-row', els => els.map(e => [e.dataset.name, e.querySelector('.tag').textContent, e.dataset.sub, e.hasAttribute('data-open')]));

describe('publication tab', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('lists ten deliveries of which six were asked, four approved and one declined', async () => {
    const items = [item(5, 'approved'), item(6, 'approved'), item(7, 'declined', { reason: '顔が' }), item(8, 'approved'), item(9, 'approved'), item(10, 'requested')];
    const page = await openShoot(browser, {
      tab: 'publish',
      answers: { list_deliveries: value({ deliveries: Array.from({ length: 10 }, (_, i) => dlv(i + 1)) }), publish_status: value({ items }) },
    });
    await until(page, () => document.querySelectorAll('#pub-list .pub-row').length === 10);
    assert.equal(await page.textContent('#pub-head'), '返事待ち 1枚');
    assert.equal(await shown(page, '#pub-summary'), 'OK 4NG 1');
    assert.equal(await shown(page, '#pub-request'), '4枚の掲載確認を送る');
    assert.equal(await page.getAttribute('#pub-gather', 'class'), 'btn btn-secondary');
    assert.equal(await page.isVisible('#pub-refresh'), true);
    const r = await pubRows(page);
    assert.deepEqual(r.slice(0, 4).map(x => x[1]), ['未送信', '未送信', '未送信', '未送信']);
    assert.deepEqual(r[0], ['P1.jpg', '未送信', '掲載確認は未送信', true]);
    assert.deepEqual(r[6], ['P7.jpg', 'NG', '掲載NG ・ 理由: 顔が', true]);
    assert.deepEqual(r[9], ['P10.jpg', '返事待ち', '返事待ち', true]);
    assert.equal(await page.textContent('#pub-list .pub-row:nth-child(7) .reason'), '理由: 顔が');
    await page.click('#pub-list .pub-row:nth-child(7)');
    await until(page, () => !$('photo-modal').classList.contains('hidden'));
    assert.equal(await page.textContent('#photo-sub'), '掲載NG ・ 理由: 顔が');
    assert.equal(await page.textContent('#photo-count'), '7 / 10');
    assert.ok((await page.evaluate(() => __fake.callsOf('fetch_image').map(a => a.key))).includes('d/0007.jpg'));
    await page.keyboard.press('Escape');
    await shot(page, 'publish-rows');
  });

  it('heads every stage of the tab', async () => {
    const table = [
      // fields, deliveries, items -> head, request text, gather class
      [{ delivered_count: 0 }, [], [], '納品のあとに送れます', '', ''],
      [{ delivered_count: 2 }, [dlv(1), dlv(2)], [], '掲載確認はまだ送っていません', '掲載確認を送る', ''],
      [{ delivered_count: 2 }, [dlv(1), dlv(2)], [item(1, 'approved'), item(2, 'declined')], '掲載OK 1枚 ・ NG 1枚', '', 'btn btn-primary'],
      [{ delivered_count: 1 }, [dlv(1)], [item(1, 'declined')], '掲載OK 0枚 ・ NG 1枚', '', ''],
    ];
    for (const [fields, deliveries, items, head, request, gather] of table) {
      const page = await openShoot(browser, { tab: 'publish', fields, answers: { list_deliveries: value({ items: deliveries }), publish_status: value({ items }) } });
      await until(page, h => $('pub-head').textContent === h, head);
      await page.waitForTimeout(30);
      assert.equal(await shown(page, '#pub-request'), request, head);
      assert.equal(await page.isVisible('#pub-summary'), false);
      assert.equal(await page.isVisible('#pub-gather') ? await page.getAttribute('#pub-gather', 'class') : '', gather, head);
      await page.close();
    }
  });

  it('prefers reasons, leaves unlisted deliveries unopened and shows every text literally', async () => {
    const items = [item(1, 'declined', { reasons: 'A: 暗い / B: ' + BAD, reason: 'old' }), { delivery_id: 'gone', original_filename: BAD, status: 'declined', reason: BAD }];
    const page = await openShoot(browser, { tab: 'publish', answers: { list_deliveries: value({ deliveries: [dlv(1)] }), publish_status: value({ items }) } });
    await until(page, () => document.querySelectorAll('#pub-list .pub-row').length === 2);
    const r = await pubRows(page);
    assert.deepEqual(r[0], ['P1.jpg', 'NG', '掲載NG ・ 理由: A: 暗い / B: ' + BAD, true]);
    assert.deepEqual(r[1], [BAD, 'NG', '掲載NG ・ 理由: ' + BAD, false]);
    assert.equal(await page.evaluate(() => document.querySelector('#pub-list .pub-row:nth-child(2) img')), null);
    await page.click('#pub-list .pub-row:nth-child(2)');
    assert.equal(await page.isVisible('#photo-modal'), false);
    assert.equal(await foreign(page, 'body'), 0);
    await page.evaluate(b => { __fake.reject('publish_status', b); loadPublish(); }, BAD);
    await until(page, () => $('pub-head').textContent === '読み込めませんでした');
    assert.equal(await page.textContent('#pub-list'), BAD);
    assert.equal(await foreign(page, 'body'), 0);
  });

  it('counts a status it does not know as waiting, whatever its name', async () => {
    const odd = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'later'];
    const items = odd.map((st, i) => item(i + 1, st)).concat([item(6, 'approved')]);
    const page = await openShoot(browser, {
      tab: 'publish', answers: { list_deliveries: value({ deliveries: Array.from({ length: 6 }, (_, i) => dlv(i + 1)) }), publish_status: value({ items }) },
    });
    await until(page, () => document.querySelectorAll('#pub-list .pub-row').length === 6);
    assert.equal(await page.textContent('#pub-head'), '返事待ち 5枚');
    const r = await pubRows(page);
    assert.deepEqual(r.map(x => x[1]), ['返事待ち', '返事待ち', '返事待ち', '返事待ち', '返事待ち', 'OK']);
    assert.deepEqual(r.map(x => x[2]), ['返事待ち', '返事待ち', '返事待ち', '返事待ち', '返事待ち', '掲載OK']);
    assert.deepEqual(page.pageErrors, []);
  });

  it('sends the question and reports the sum, the refusals and the texts', async () => {
    const page = await openShoot(browser, {
      tab: 'publish', fields: { delivered_count: 2 },
      answers: { list_deliveries: value({ deliveries: [dlv(1), dlv(2)] }), request_publish: hold() },
    });
    await until(page, () => !$('pub-request').classList.contains('hidden'));
    const table = [
      [{ value: { created: 120 } }, '120枚の掲載確認を送りました', false],
      [{ error: '掲載依頼に失敗: HTTP 409 Conflict' }, '先に掲載条件に同意し、納品を済ませてください。', true],
      [{ error: '送っていない写真はありません' }, '送っていない写真はありません', true],
      [{ error: BAD }, BAD, true],
    ];
    for (const [outcome, text, ng] of table) {
      await page.evaluate(() => { __fake.answer('publish_status', { items: [] }); $('pub-request').classList.remove('hidden'); });
      await page.click('#pub-request');
      assert.equal(await page.textContent('#pub-request'), '送っています…');
      assert.equal(await page.isDisabled('#pub-request'), true);
      await page.evaluate(o => __fake.settle('request_publish', o), outcome);
      await until(page, () => !$('pub-request-result').classList.contains('hidden'));
      assert.equal(await page.textContent('#pub-request-result'), text);
      assert.equal(await page.evaluate(() => !!$('pub-request-result').querySelector('.ng')), ng);
      assert.equal(await page.isDisabled('#pub-request'), false);
      if (ng) assert.equal(await page.textContent('#pub-request'), '掲載確認を送る');
    }
    assert.deepEqual((await page.evaluate(() => __fake.callsOf('request_publish')[0])).deliveryIds, []);
    assert.equal(await foreign(page, 'body'), 0);
  });
});
