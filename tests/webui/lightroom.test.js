// Delivering from Lightroom Classic with the scripted bridge: asking for the
// plan, the plan block, the delivery with its stop link, and the result lines.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, shot, HOSTILE } = require('./harness');
const { value, fail, hold, openShoot, shown, foreign, until } = require('./stages-fixtures');

const BAD = HOSTILE.join(' ');
const SEL = { keep: 3, reject: 0, five_star: 0, comments: 0, total: 3, note: null, selection_id: 1, selector: { name: 'Aoi' }, selections: [] };
const LR_PLAN = { source: 'collection', send: [], new_count: 0, edited_count: 0, delivered_count: 0, missing: [], extra: [], unavailable: [], has_selection: false };
const lrPlan = fields => ({ ...LR_PLAN, ...fields });
const ids = n => Array.from({ length: n }, (_, i) => 'uuid-' + i);
const lines = page => page.$$eval('#lr-plan-lines > *', els => els.map(e => e.textContent));

describe('Lightroom Classic delivery', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const open = (answers = {}) => openShoot(browser, {
    clock: true, tab: 'deliver',
    answers: { lightroom_classic_prepare: value({ available: true, restart_needed: true }), fetch_selection_status: value(SEL),
      lightroom_classic_running: value(true), ...answers },
  });

  it('shows the restart hint, asks whether it runs, and names what it waits for', async () => {
    const table = [[true, '確かめています…'], [false, 'Adobe Lightroom Classic を開いています…']];
    for (const [running, label] of table) {
      const page = await open({ lightroom_classic_running: value(running), lightroom_classic_plan: hold() });
      await until(page, () => !$('dlv-lr').classList.contains('hidden') && !$('dlv-lr').disabled);
      assert.equal(await shown(page, '#dlv-lr-note'), 'Adobe Lightroom Classic を開き直すと、ここから納品できます');
      assert.equal(await page.getAttribute('#dlv-lr', 'class'), 'btn btn-primary');
      await page.click('#dlv-lr');
      await until(page, () => __fake.heldCount('lightroom_classic_plan') === 1);
      assert.equal(await page.textContent('#dlv-lr'), label);
      assert.equal(await page.isDisabled('#dlv-lr'), true);
      const args = await page.evaluate(() => __fake.callsOf('lightroom_classic_plan')[0]);
      assert.deepEqual([args.projectId, args.title, args.shotOn, args.sourceFolder], ['p1', '撮影A', '2026-08-17', null]);
      await page.evaluate(p => __fake.settle('lightroom_classic_plan', { value: p }), lrPlan({ send: ids(2), new_count: 2 }));
      await until(page, () => !$('lr-plan').classList.contains('hidden'));
      assert.equal(await page.textContent('#dlv-lr'), 'Adobe Lightroom Classic から納品');
      assert.equal(await page.isVisible('#dlv-lr'), false, 'hidden while its plan shows');
      assert.equal(await page.isVisible('#dlv-lr-note'), false);
      await page.close();
    }
  });

  it('draws each kind of plan', async () => {
    const page = await open({ lightroom_classic_plan: hold() });
    const table = [
      // plan -> head, sub, lines, go shown, cancel text
      [lrPlan({ send: ids(5), new_count: 3, edited_count: 2, delivered_count: 4, extra: ['x1', 'x2'], missing: ['m1'], unavailable: ['u1'], has_selection: true }),
        'Aoiさんに 5枚を納品します', '新しい写真 3枚 ・ 直した写真 2枚',
        ['相手が選んでいない写真が 2枚入っていますx1, x2', '相手が選んだ写真のうち 1枚が入っていませんm1', '元の写真が見つからない 1枚は届きませんu1'], true, 'やめる'],
      [lrPlan({ source: 'selected', send: ids(3), new_count: 3 }), 'Aoiさんに 3枚を納品します', 'Adobe Lightroom Classic で選んでいる写真です', [], true, 'やめる'],
      [lrPlan({ source: 'selection', send: ids(3), new_count: 3, has_selection: true }), 'Aoiさんに 3枚を納品します', '', ['相手が選んだ写真はすべて入っています'], true, 'やめる'],
      [lrPlan({ unavailable: ['a', 'b'] }), '', '', ['元の写真が見つかりません。ディスクをつないでから、もう一度押してください'], false, '閉じる'],
      [lrPlan({ delivered_count: 4 }), '納品済みの写真と同じです', '', [], false, '閉じる'],
      [lrPlan({ delivered_count: 4, missing: ['m1'] }), '納品済みの写真と同じです', '', ['相手が選んだ写真のうち 1枚が入っていませんm1'], false, '閉じる'],
      [lrPlan({}), '', '', ['Adobe Lightroom Classic で写真を選んでから、もう一度押してください'], false, '閉じる'],
    ];
    await until(page, () => !$('dlv-lr').disabled);
    for (const [p, head, sub, want, go, cancel] of table) {
      await page.click('#dlv-lr');
      await page.evaluate(p => __fake.settle('lightroom_classic_plan', { value: p }), p);
      await until(page, () => !$('lr-plan').classList.contains('hidden'));
      assert.equal(await shown(page, '#lr-plan-head'), head);
      assert.equal(await shown(page, '#lr-plan-sub'), sub, head);
      assert.deepEqual(await lines(page), want, head);
      assert.equal(await page.isVisible('#lr-plan-go'), go);
      assert.equal(await page.textContent('#lr-plan-cancel'), cancel);
      assert.equal(await page.isVisible('#dlv-plan'), false);
      await page.click('#lr-plan-cancel');
      assert.equal(await page.isVisible('#lr-plan'), false);
      assert.equal(await page.isVisible('#dlv-lr'), true);
    }
    // Choosing another folder closes the plan.
    await page.click('#dlv-lr');
    await page.evaluate(p => __fake.settle('lightroom_classic_plan', { value: p }), lrPlan({ send: ids(1), extra: [BAD] }));
    await until(page, () => !$('lr-plan').classList.contains('hidden'));
    assert.equal(await foreign(page, 'body'), 0);
    await shot(page, 'lightroom-plan');
    await page.evaluate(() => __fake.dialogs.push('/work/exports'));
    await page.click('#dlv-pick');
    await until(page, () => $('lr-plan').classList.contains('hidden') && dlvFolder === '/work/exports');
  });

  it('shows a plan failure and drops a plan for a shoot no longer open', async () => {
    const page = await open({ lightroom_classic_plan: hold() });
    await until(page, () => !$('dlv-lr').disabled);
    await page.click('#dlv-lr');
    await page.evaluate(b => __fake.settle('lightroom_classic_plan', { error: b }), BAD);
    await until(page, () => !$('dlv-result').classList.contains('hidden'));
    assert.equal(await page.textContent('#dlv-result'), BAD);
    assert.equal(await page.isVisible('#dlv-lr-note'), false);
    assert.equal(await foreign(page, 'body'), 0);
    await page.click('#dlv-lr');
    await page.evaluate(() => openDetail(Object.assign({}, current, { project_id: 'p2' })));
    await page.evaluate(p => __fake.settle('lightroom_classic_plan', { value: p }), lrPlan({ send: ids(2) }));
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => lrPlan), null);
    assert.equal(await page.isVisible('#lr-plan'), false);
  });

  it('stops during the export, and loses the stop link once photos go out', async () => {
    const page = await open({ lightroom_classic_plan: value(lrPlan({ send: ids(3), new_count: 3 })), lightroom_classic_deliver: hold(), lightroom_classic_cancel: value(null) });
    await until(page, () => !$('dlv-lr').disabled);
    await page.click('#dlv-lr');
    await until(page, () => !$('lr-plan').classList.contains('hidden'));
    await page.click('#lr-plan-go');
    assert.deepEqual((await page.evaluate(() => __fake.callsOf('lightroom_classic_deliver')[0])).uuids, ids(3));
    assert.equal(await page.isVisible('#dlv-cancel'), true);
    await page.evaluate(() => __fake.emit('deliver://progress', { stage: 'exporting', done: 0, total: 3, current: '' }));
    assert.equal(await page.textContent('#dlv-text'), '書き出し中 0 / 3');
    await page.click('#dlv-cancel');
    assert.equal(await page.textContent('#dlv-text'), 'やめています…');
    assert.equal(await page.isVisible('#dlv-cancel'), false);
    assert.equal(await page.evaluate(() => __fake.callsOf('lightroom_classic_cancel').length), 1);
    await page.evaluate(() => __fake.settle('lightroom_classic_deliver', { value: { canceled: true, delivered: 0, failed: [], export_failed: [] } }));
    await until(page, () => $('dlv-progress').classList.contains('hidden'));
    assert.equal(await page.isVisible('#dlv-result'), false);
    assert.equal(await page.evaluate(() => dlvRun), null);

    await page.click('#dlv-lr');
    await until(page, () => !$('lr-plan').classList.contains('hidden'));
    await page.click('#lr-plan-go');
    await page.evaluate(() => __fake.emit('deliver://progress', { stage: 'exporting', done: 1, total: 3, current: '' }));
    assert.equal(await page.isVisible('#dlv-cancel'), true);
    await page.evaluate(() => __fake.emit('deliver://progress', { stage: 'compressing', done: 1, total: 3, current: 'a.jpg' }));
    assert.equal(await page.isVisible('#dlv-cancel'), false);
    assert.equal(await page.textContent('#dlv-text'), '圧縮中 1 / 3 ・ a.jpg');
    await page.evaluate(() => __fake.settle('lightroom_classic_deliver', { error: 'Adobe Lightroom Classic が閉じました。開いてから、もう一度押してください' }));
    await until(page, () => !$('dlv-result').classList.contains('hidden'));
    assert.equal(await page.textContent('#dlv-result'), 'Adobe Lightroom Classic が閉じました。開いてから、もう一度押してください');
  });

  it('writes the export failures after the other result lines', async () => {
    const exportFailed = Array.from({ length: 10 }, (_, i) => ({ name: i ? 'IMG_' + i + '.dng' : BAD, reason: 'x' }));
    const page = await open({
      list_deliveries: value({ deliveries: [{ id: 'd1', key: 'd/0001.jpg', original_filename: 'a.jpg' }] }),
      lightroom_classic_plan: value(lrPlan({ send: ids(3), edited_count: 1, delivered_count: 1 })),
      lightroom_classic_deliver: value({ canceled: false, delivered: 1, failed: [['b.jpg', 'x']], export_failed: exportFailed }),
    });
    await until(page, () => !$('dlv-lr').disabled && document.querySelectorAll('#dlv-list .ph-cell').length === 1);
    await page.click('#dlv-lr');
    await until(page, () => !$('lr-plan').classList.contains('hidden'));
    await page.click('#lr-plan-go');
    await until(page, () => !$('dlv-result').classList.contains('hidden'));
    const resultLines = await page.evaluate(() => Array.from($('dlv-result').childNodes).reduce((acc, n) => {
      if (n.nodeName === 'BR') acc.push(''); else acc[acc.length - 1] += n.textContent;
      return acc;
    }, ['']));
    assert.deepEqual(resultLines, ['1枚を差し替えました', '1枚を処理できませんでした', '10枚を書き出せませんでした: ' + BAD +
      ', IMG_1.dng, IMG_2.dng, IMG_3.dng, IMG_4.dng, IMG_5.dng, IMG_6.dng, IMG_7.dng ほか 2枚']);
    assert.equal(await foreign(page, 'body'), 0);
    await shot(page, 'lightroom-result');
  });
});
