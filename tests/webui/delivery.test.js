// The delivery tab with the scripted bridge: the folder plan, the watch, the
// delivery with its progress and result, kept copies and the chosen folder.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, shot, HOSTILE } = require('./harness');
const { value, fail, hold, shoot, openShoot, shown, foreign, until } = require('./stages-fixtures');

const BAD = HOSTILE.join(' ');
const dlv = i => ({ id: 'd' + i, key: 'd/' + String(i).padStart(4, '0') + '.jpg', original_filename: 'P' + i + '.jpg' });
const PLAN = {
  folder: '/pics/moravend/撮影A', label: 'ピクチャ/moravend/撮影A', is_shoot_folder: true, exists: true, photos: 0, writing: 0,
  send: [], new_count: 0, edited_count: 0, delivered_count: 0, missing: [], extra: [], has_selection: false,
};
const plan = fields => ({ ...PLAN, ...fields });
const names = (n, p = 'n') => Array.from({ length: n }, (_, i) => p + (i + 1));
const SEL = { keep: 3, reject: 0, five_star: 0, comments: 0, total: 3, note: null, selection_id: 1, selector: { name: 'Aoi' }, selections: [] };

// Scripts the folder plan and draws it the way the watch does.
const usePlan = (page, p) => page.evaluate(p => { __fake.answer('folder_plan', p); return loadFolderPlan(false); }, p);
const planCalls = page => page.evaluate(() => __fake.callsOf('folder_plan').length);
const startState = page => page.evaluate(() => ($('dlv-start').closest('.hidden') ? 'hidden' : $('dlv-start').disabled ? 'disabled' : 'enabled'));
const lines = page => page.$$eval('#dlv-plan-lines > *', els => els.map(e => e.textContent));

describe('delivery tab', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const open = (opts = {}) => openShoot(browser, { clock: true, tab: 'deliver', ...opts, answers: { fetch_selection_status: value(SEL), ...(opts.answers || {}) } });

  it('draws the folder plan', async () => {
    const page = await open();
    await until(page, () => document.querySelector('[data-tab="selection"]').classList.contains('done'));
    const table = [
      // plan fields -> head, sub, lines, start button
      [{ photos: 10, writing: 2, send: ['a.jpg'], extra: ['x'] }, '書き出しを待っています(10枚)', '', [], 'disabled'],
      [{ photos: 5, send: names(5), new_count: 3, edited_count: 2, delivered_count: 1 }, 'Aoiさんに 5枚を納品します', '新しい写真 3枚 ・ 直した写真 2枚', [], 'enabled'],
      [{ photos: 4, send: names(4), new_count: 0, edited_count: 4, delivered_count: 4 }, 'Aoiさんに 4枚を納品します', '直した写真 4枚', [], 'enabled'],
      [{ photos: 3, send: names(3), new_count: 3 }, 'Aoiさんに 3枚を納品します', '', [], 'enabled'],
      [{ photos: 12, send: names(12), new_count: 12, extra: names(12), has_selection: true }, 'Aoiさんに 12枚を納品します', '',
        ['相手が選んでいない写真が 12枚入っていますn1, n2, n3, n4, n5, n6, n7, n8 ほか 4枚'], 'enabled'],
      [{ photos: 0, missing: ['img_1'], has_selection: true }, '', '', [], 'hidden'],
      [{ photos: 3, missing: ['img_1', 'img_2'], delivered_count: 3, has_selection: true }, '', '', ['相手が選んだ写真のうち 2枚が入っていませんimg_1, img_2'], 'hidden'],
      [{ photos: 2, send: names(2), new_count: 2, has_selection: true }, 'Aoiさんに 2枚を納品します', '', ['相手が選んだ写真はすべて入っています'], 'enabled'],
      [{ photos: 1200, send: names(1200), new_count: 1200 }, 'Aoiさんに 1,200枚を納品します', '', [], 'enabled'],
    ];
    for (const [fields, head, sub, want, start] of table) {
      await usePlan(page, plan(fields));
      const label = JSON.stringify(fields).slice(0, 60);
      assert.equal(await shown(page, '#dlv-plan-head'), head, label);
      assert.equal(await shown(page, '#dlv-plan-sub'), sub, label);
      assert.deepEqual(await lines(page), want, label);
      assert.equal(await page.isVisible('#dlv-plan'), !!(head || want.length), label);
      assert.equal(await startState(page), start, label);
    }
    await usePlan(page, plan({ photos: 2, send: names(2), extra: [BAD], missing: [BAD], label: BAD, has_selection: true }));
    assert.equal(await page.textContent('#kept-where'), BAD);
    assert.equal(await foreign(page, 'body'), 0);
    await shot(page, 'delivery-plan');
  });

  it('names whom the photos go to', async () => {
    const page = await open();
    const table = [
      [{ ...SEL, selections: [{ selection_id: 1 }, { selection_id: 2 }] }, '2人に '],
      [{ ...SEL, selections: Array.from({ length: 1200 }, (_, i) => ({ selection_id: i + 1 })) }, '1,200人に '],
      [SEL, 'Aoiさんに '],
      [{ ...SEL, selector: { name: '' } }, ''],
      [null, ''],
    ];
    for (const [sel, who] of table) assert.equal(await page.evaluate(s => { detail.sel = s; return planWho(); }, sel), who);
  });

  it('gates delivery until the terms are agreed', async () => {
    const page = await open({ answers: { get_project_terms: value({ set: true, agreed: false, terms: { tagging: 'ok' } }) } });
    await until(page, () => __fake.callsOf('folder_plan').length === 1);
    await usePlan(page, plan({ photos: 2, send: names(2) }));
    assert.equal(await page.isVisible('#deliver-gate'), true);
    assert.equal(await startState(page), 'disabled');
    await page.click('#dlv-start', { force: true });
    assert.equal(await page.evaluate(() => __fake.callsOf('deliver_project').length), 0);
  });

  it('looks at the folder every 2000 ms only while the tab shows, the page is visible and nothing is delivered', async () => {
    const page = await open();
    await until(page, () => __fake.callsOf('folder_plan').length === 1);
    assert.equal((await page.evaluate(() => __fake.callsOf('folder_plan')[0])).refresh, true);
    await page.clock.runFor(2000);
    assert.equal(await planCalls(page), 2);
    assert.equal((await page.evaluate(() => __fake.callsOf('folder_plan')[1])).refresh, false);
    await page.clock.runFor(2000);
    assert.equal(await planCalls(page), 3);

    await page.evaluate(() => pickTab(stepBtns[0]));
    await page.clock.runFor(6000);
    assert.equal(await planCalls(page), 3, 'another tab');
    await page.evaluate(() => pickTab(stepBtns[2]));
    await until(page, () => __fake.callsOf('folder_plan').length === 4);

    await page.evaluate(() => { Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }); document.dispatchEvent(new Event('visibilitychange')); });
    await page.clock.runFor(6000);
    assert.equal(await planCalls(page), 4, 'hidden page');
    await page.evaluate(() => { Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }); document.dispatchEvent(new Event('visibilitychange')); });
    assert.equal(await planCalls(page), 5, 'a look at once on return');

    await page.evaluate(() => { dlvRun = { pid: 'p1', title: 'x' }; });
    await page.clock.runFor(6000);
    assert.equal(await planCalls(page), 5, 'delivering');
    await page.evaluate(() => { dlvRun = null; });
    await page.evaluate(() => showPane('home'));
    await page.clock.runFor(4000);
    assert.equal(await planCalls(page), 5, 'another pane');
  });

  it('drops a plan answer that a newer request overtook, and one for a shoot no longer open', async () => {
    const page = await open();
    await until(page, () => __fake.callsOf('folder_plan').length === 1);
    await page.evaluate(() => __fake.hold('folder_plan'));
    await page.evaluate(() => { loadFolderPlan(false); loadFolderPlan(false); });
    await page.evaluate(p => __fake.settle('folder_plan', { value: p }), plan({ photos: 7, send: names(7) }));
    await page.clock.runFor(30);
    assert.equal(await shown(page, '#dlv-plan-head'), '');
    await page.evaluate(p => __fake.settle('folder_plan', { value: p }), plan({ photos: 2, send: names(2) }));
    await until(page, () => $('dlv-plan-head').textContent === 'Aoiさんに 2枚を納品します');

    await page.evaluate(() => { loadFolderPlan(false); });
    await page.evaluate(p => openDetail(p), shoot({ project_id: 'p2', delivered_count: 0, has_selection: false, claimed_count: 0 }));
    await page.evaluate(p => __fake.settle('folder_plan', { value: p }), plan({ photos: 9, send: names(9) }));
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => folderPlan), null);
  });

  it('delivers with progress, replaces photos and fetches their new pictures', async () => {
    const three = { deliveries: [dlv(1), dlv(2), dlv(3)] };
    const page = await open({ answers: { list_deliveries: value(three), deliver_project: hold() } });
    await until(page, () => document.querySelectorAll('#dlv-list .ph-cell').length === 3);
    assert.equal(await page.textContent('#dlv-head'), '3枚を納品しました');
    await until(page, () => __fake.callsOf('fetch_image').length === 3);
    await usePlan(page, plan({ photos: 3, send: ['P1.jpg', 'P2.jpg', 'sub/P3.jpg'], edited_count: 3, delivered_count: 3 }));
    await page.click('#dlv-start');
    assert.equal(await shown(page, '#dlv-text'), '始めています…');
    assert.equal(await page.isDisabled('#dlv-pick'), true);
    assert.equal(await startState(page), 'disabled');
    const call = await page.evaluate(() => __fake.callsOf('deliver_project')[0]);
    assert.deepEqual([call.folder, call.title, call.only], ['/pics/moravend/撮影A', '撮影A', ['P1.jpg', 'P2.jpg', 'sub/P3.jpg']]);

    const events = [
      [{ stage: 'scanning', done: 3, total: 3, current: '' }, '始めています…', '0%'],
      [{ stage: 'compressing', done: 1, total: 3, current: 'P1.jpg' }, '圧縮中 1 / 3 ・ P1.jpg', '33%'],
      [{ stage: 'uploading', done: 0, total: 0, current: '' }, '圧縮中 1 / 3 ・ P1.jpg', '33%'],
      [{ stage: 'uploading', done: 1, total: 2, current: '' }, 'アップロード中 1 / 2', '50%'],
    ];
    for (const [payload, text, width] of events) {
      await page.evaluate(p => __fake.emit('deliver://progress', p), payload);
      assert.equal(await page.textContent('#dlv-text'), text);
      assert.equal(await page.evaluate(() => $('dlv-bar').style.width), width);
    }
    // On another shoot the progress names the shoot being delivered, and nothing else can start.
    await page.evaluate(p => { openDetail(p); pickTab(stepBtns[2]); }, shoot({ project_id: 'p2', title: '撮影B' }));
    await page.evaluate(b => __fake.emit('deliver://progress', { stage: 'uploading', done: 2, total: 3, current: b }), BAD);
    assert.equal(await shown(page, '#dlv-text'), '撮影A ・ アップロード中 2 / 3 ・ ' + BAD);
    await usePlan(page, plan({ photos: 1, send: ['x.jpg'] }));
    assert.equal(await startState(page), 'disabled');
    await shot(page, 'delivery-progress-other');

    await page.evaluate(p => { openDetail(p); pickTab(stepBtns[2]); }, shoot({}));
    await until(page, () => document.querySelectorAll('#dlv-list .ph-cell').length === 3);
    await page.evaluate(() => __fake.settle('deliver_project', { value: { project_id: 'p1', delivered: 3, failed: [['P2.jpg (thumb)', 'x']], total_bytes: 1, avg_kb: 1, elapsed_secs: 1, kept: { failed: [['a', 'r'], ['b', 'r']] } } }));
    await until(page, () => !$('dlv-result').classList.contains('hidden'));
    assert.equal(await page.innerText('#dlv-result'), '3枚を差し替えました\n1枚を処理できませんでした\n2枚をパソコンに残せませんでした');
    assert.equal(await page.evaluate(() => $('dlv-result').querySelectorAll('.ng').length), 2);
    assert.equal(await page.isVisible('#dlv-progress'), false);
    // The replaced photos keep their keys; their pictures are fetched again.
    await until(page, () => __fake.callsOf('fetch_image').filter(a => a.projectId === 'p1' && a.key === 'dt/0001.jpg').length === 2);
    await shot(page, 'delivery-replaced');
  });

  it('returns from a chosen folder after a clean delivery and stays after a failure', async () => {
    for (const [failed, stays] of [[[], false], [[['b.jpg', 'bad']], true]]) {
      const page = await open();
      await until(page, () => __fake.callsOf('folder_plan').length === 1);
      // The plan follows the folder asked about, and the delivery adds to the list, as the native side's do.
      await page.evaluate(([shootPlan, chosen, out, after]) => {
        __fake.handle('folder_plan', a => (a.folder ? chosen : shootPlan));
        __fake.handle('deliver_project', () => { __fake.answer('list_deliveries', after); return out; });
        __fake.dialogs.push('/work/exports');
      }, [plan({}), plan({ folder: '/work/exports', label: '…/work/exports', is_shoot_folder: false, photos: 2, send: ['a.jpg', 'b.jpg'], new_count: 2 }),
        { project_id: 'p1', delivered: 2, failed, total_bytes: 1, avg_kb: 1, elapsed_secs: 1 }, { deliveries: [dlv(1), dlv(2)] }]);
      await page.click('#dlv-pick');
      await until(page, () => $('dlv-plan-head').textContent === 'Aoiさんに 2枚を納品します');
      assert.equal(await page.textContent('#kept-label'), '選んだフォルダ');
      assert.equal(await page.textContent('#kept-where'), '…/work/exports');
      assert.equal(await page.isVisible('#dlv-back'), true);
      await page.click('#dlv-start');
      await until(page, () => $('dlv-progress').classList.contains('hidden') && __fake.callsOf('deliver_project').length === 1);
      assert.equal(await page.evaluate(() => dlvFolder), stays ? '/work/exports' : null);
      assert.equal(await page.textContent('#kept-label'), stays ? '選んだフォルダ' : '書き出し先');
      assert.equal(await page.isVisible('#dlv-back'), stays);
      assert.equal(await shown(page, '#dlv-result'), stays ? '1枚を処理できませんでした' : '');
      await page.close();
    }
  });

  it('shows a failed delivery and a failed list in their places', async () => {
    const page = await open({ answers: { deliver_project: fail(BAD), list_deliveries: value({ deliveries: [dlv(1)] }), kept_status: value({ folder: null, label: '', missing: 1 }) } });
    await until(page, () => !$('kept-save').classList.contains('hidden'));
    await usePlan(page, plan({ photos: 1, send: ['a.jpg'] }));
    await page.click('#dlv-start');
    await until(page, () => !$('dlv-result').classList.contains('hidden'));
    assert.equal(await page.textContent('#dlv-result .ng'), BAD);
    assert.equal(await page.isVisible('#dlv-progress'), false);
    await page.evaluate(b => { __fake.reject('list_deliveries', b); return loadDeliveries(); }, BAD);
    assert.equal(await page.textContent('#dlv-list'), BAD);
    assert.equal(await page.isVisible('#kept-save'), false);
    assert.equal(await foreign(page, 'body'), 0);
  });

  it('saves kept copies with their count and note', async () => {
    const page = await open({
      answers: { list_deliveries: value({ deliveries: [dlv(1), dlv(2)] }), kept_status: value({ folder: '/pics/moravend/撮影A', label: 'x', missing: 1500 }), kept_fetch: hold() },
    });
    await until(page, () => !$('kept-save').classList.contains('hidden'));
    assert.equal(await page.textContent('#kept-save'), '残りの1,500枚を保存');
    assert.deepEqual((await page.evaluate(() => __fake.callsOf('kept_status').at(-1))).names, ['P1.jpg', 'P2.jpg']);
    const table = [
      [{ value: { folder: '/f', label: 'x', saved: 2, locked: 2, failed: [['a', 'r']] } }, '期間を過ぎた2枚は保存できませんでした ・ 1枚を保存できませんでした'],
      [{ value: { folder: '/f', label: 'x', saved: 2, locked: 0, failed: [] } }, ''],
      [{ error: BAD }, BAD],
    ];
    for (const [outcome, note] of table) {
      await page.click('#kept-save');
      assert.equal(await page.textContent('#kept-save'), '保存しています…');
      await page.evaluate(() => __fake.emit('keep://progress', { stage: 'keeping', done: 2, total: 5, current: '' }));
      assert.equal(await page.textContent('#kept-save'), '保存しています… 2 / 5');
      assert.equal(await page.isDisabled('#kept-save'), true);
      await page.evaluate(o => __fake.settle('kept_fetch', o), outcome);
      await until(page, () => keptRun === null && !$('kept-save').disabled);
      assert.equal(await shown(page, '#kept-note'), note);
      assert.equal(await page.textContent('#kept-save'), '残りの1,500枚を保存');
    }
    assert.equal(await foreign(page, 'body'), 0);
    await page.evaluate(() => __fake.answer('kept_status', { folder: null, label: '', missing: 2 }));
    await page.evaluate(() => drawKept());
    assert.equal(await page.textContent('#kept-save'), 'パソコンに保存');
    await page.evaluate(() => __fake.answer('kept_status', { folder: '/f', label: '', missing: 0 }));
    await page.evaluate(() => drawKept());
    assert.equal(await page.isVisible('#kept-save'), false);
    await page.evaluate(() => __fake.answer('kept_status', { folder: '/f', label: '', missing: 3 }));
    await page.evaluate(() => useDlvFolder('/work/exports'));
    await page.clock.runFor(30);
    assert.equal(await page.isVisible('#kept-save'), false, 'hidden for a chosen folder');
  });

  it('labels the folder button for the system and shows what opening it says', async () => {
    const table = [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36', 'エクスプローラーで表示'],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Finder で表示'],
    ];
    for (const [userAgent, label] of table) {
      const page = await open({ userAgent, answers: { folder_open: fail('フォルダを作れません: ' + BAD) } });
      assert.equal(await page.textContent('#kept-open'), label);
      await page.click('#kept-open');
      await until(page, () => !$('kept-note').classList.contains('hidden'));
      assert.equal(await page.textContent('#kept-note'), 'フォルダを作れません: ' + BAD);
      assert.deepEqual(await page.evaluate(() => __fake.callsOf('folder_open')[0]), { projectId: 'p1', title: '撮影A', folder: null });
      await page.close();
    }
  });
});
