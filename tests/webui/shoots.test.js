// The shoots list, the home pane and the cover pictures, with the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, HOSTILE, SESSION, signedIn } = require('./harness');

let serial = 0;
function shoot(fields) {
  serial += 1;
  return {
    project_id: 'p' + serial, code: 'c' + serial, title: 'Shoot ' + serial, photographer: 'Mika', status: 'ready',
    photo_count: 10, created_at: '2026-08-01T09:00:00Z', has_selection: false, is_owner: true, shot_on: null,
    claimed_count: 0, delivered_count: 0, publish_requested: 0, publish_approved: 0, publish_declined: 0,
    terms_set: false, terms_agreed: false, selection_count: 0, ...fields,
  };
}
async function withList(browser, list, extra = {}) {
  const page = await signedIn(browser, { ...extra, bridge: { answers: { list_projects: { kind: 'value', value: list }, ...(extra.answers || {}) } } });
  await until(page, () => __fake.callsOf('list_projects').length > 0);
  await page.waitForTimeout(30);
  return page;
}

describe('shoots list', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('places every shoot in its stage, text and group', async () => {
    const sel = { has_selection: true };
    const table = [
      [{ ...sel, terms_set: true, terms_agreed: false, selection_count: 3 }, 'selected', '掲載条件を確認', 'task'],
      [{ ...sel, selection_count: 2 }, 'selected', '現像して納品（2人分）', 'task'],
      [{ ...sel, selection_count: 1 }, 'selected', '現像して納品', 'task'],
      [{ ...sel, selection_count: 0, terms_set: true, terms_agreed: true }, 'selected', '現像して納品', 'task'],
      [{ ...sel, delivered_count: 5 }, 'delivered', '掲載確認を送る', 'task'],
      [{ ...sel, delivered_count: 1200, publish_requested: 200 }, 'delivered', '掲載確認を送る（1,000枚）', 'task'],
      [{ ...sel, delivered_count: 1000, publish_requested: 1000 }, 'waiting', '掲載の返事待ち 1000枚', 'wait'],
      [{ ...sel, delivered_count: 3, publish_requested: 3, publish_approved: 1, publish_declined: 1 }, 'waiting', '掲載の返事待ち 1枚', 'wait'],
      [{ ...sel, delivered_count: 3, publish_requested: 3, publish_declined: 3 }, 'done', '掲載OK 0枚', 'done'],
      [{ ...sel, delivered_count: 1500, publish_requested: 1500, publish_approved: 1500 }, 'done', '掲載OK 1500枚', 'done'],
      [{ claimed_count: 1, status: 'uploading' }, 'selecting', 'セレクト中', 'wait'],
      [{ status: 'ready' }, 'unclaimed', '受け取り待ち', 'wait'],
      [{ status: 'uploading' }, 'preparing', 'アップロード中', 'wait'],
      [{ claimed_count: undefined, status: 'x' }, 'preparing', 'アップロード中', 'wait'],
    ];
    const page = await openPage(browser);
    for (const [fields, key, text, group] of table) {
      const got = await page.evaluate(p => { const s = stageOf(p); return [s.key, s.text, groupOf(s)]; }, shoot(fields));
      assert.deepEqual(got, [key, text, group], JSON.stringify(fields));
    }
  });

  it('orders by date then creation, leaves out others\' shoots, groups and tags them', async () => {
    const list = [
      shoot({ project_id: 'old', title: '昔の撮影', shot_on: '2026-07-01' }),
      shoot({ project_id: 'same-early', title: '朝', shot_on: '2026-08-17', created_at: '2026-08-18T01:00:00Z' }),
      shoot({ project_id: 'same-late', title: '8/17 明治村ロケ', shot_on: '2026-08-17', created_at: '2026-08-18T05:00:00Z', has_selection: true }),
      shoot({ project_id: 'nodate', title: '日付なし', shot_on: null, created_at: '2026-08-10T12:00:00Z', status: 'uploading' }),
      shoot({ project_id: 'shared', title: '人の撮影', is_owner: false }),
      shoot({ project_id: 'fin', title: '完了した', shot_on: '2026-06-01', has_selection: true, delivered_count: 1, publish_requested: 1, publish_approved: 1 }),
    ];
    const page = await withList(browser, list);
    const drawn = await page.evaluate(() => ({
      order: projects.map(p => p.project_id),
      heads: Array.from(document.querySelectorAll('#side-list .g-task, #side-list .g-head')).map(e => e.textContent),
      rows: Array.from(document.querySelectorAll('#side-list .s-row')).map(r => [r.dataset.pid, r.classList.contains('task'),
        r.querySelector('.s-title').textContent, r.querySelector('.s-state').textContent, r.querySelector('.s-date') ? r.querySelector('.s-date').textContent : null]),
      title: $('home-title').textContent,
      cards: Array.from(document.querySelectorAll('#home-cards .task-card')).map(c => [c.dataset.pid, c.querySelector('.task-title').textContent, c.querySelector('.task-state').textContent]),
      cardsHidden: $('home-cards').classList.contains('hidden'),
    }));
    assert.deepEqual(drawn.order, ['same-late', 'same-early', 'nodate', 'old', 'fin']);
    assert.deepEqual(drawn.heads, ['タスク1', '相手待ち3', '完了1']);
    assert.deepEqual(drawn.rows, [
      ['same-late', true, '8/17 明治村ロケ', '現像して納品', null],
      ['same-early', false, '朝', '受け取り待ち', '8/17'],
      ['nodate', false, '日付なし', 'アップロード中', '8/10'],
      ['old', false, '昔の撮影', '受け取り待ち', '7/1'],
      ['fin', false, '完了した', '掲載OK 1枚', '6/1'],
    ]);
    assert.equal(drawn.title, 'タスク 1件');
    assert.deepEqual(drawn.cards, [['same-late', '8/17 明治村ロケ', '現像して納品']]);
    assert.equal(drawn.cardsHidden, false);
    await shot(page, 'home-tasks');
  });

  it('titles the home pane by what there is', async () => {
    const cases = [[[], '撮影はまだありません', true], [[shoot({ status: 'ready' })], 'タスクはありません', true]];
    for (const [list, title, hidden] of cases) {
      const page = await withList(browser, list);
      assert.equal(await page.textContent('#home-title'), title);
      assert.equal(await page.evaluate(() => $('home-cards').classList.contains('hidden')), hidden);
    }
  });

  it('shows hostile titles literally in the sidebar and the card, adding no element', async () => {
    const list = HOSTILE.map((t, i) => shoot({ project_id: 'h' + i + t, title: t, has_selection: true }));
    const page = await withList(browser, list);
    const got = await page.evaluate(() => ({
      titles: Array.from(document.querySelectorAll('.s-title')).map(e => e.textContent),
      cards: Array.from(document.querySelectorAll('.task-title')).map(e => e.textContent),
      pids: Array.from(document.querySelectorAll('.s-row')).map(e => e.dataset.pid),
      stray: document.querySelectorAll('#side-list b, #home-cards b, #side-list img:not([data-cover]), #home-cards img:not([data-cover])').length,
      alerts: __fake.alerts,
    }));
    assert.deepEqual(got.titles.sort(), HOSTILE.slice().sort());
    assert.deepEqual(got.cards.sort(), HOSTILE.slice().sort());
    assert.deepEqual(got.pids.sort(), list.map(p => p.project_id).sort());
    assert.equal(got.stray, 0);
    assert.deepEqual(got.alerts, []);
    await page.click('.s-row >> nth=0');
    assert.equal(await page.isVisible('#pane-detail'), true);
  });

  it('writes nothing when a refresh brings the same list, and refreshes on focus at most every 8 s', async () => {
    const list = [shoot({ has_selection: true }), shoot({})];
    const page = await withList(browser, list, { clock: true });
    await page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver(m => { window.__mutations += m.length; })
        .observe($('shell'), { subtree: true, childList: true, attributes: true, characterData: true, attributeFilter: ['class'] });
    });
    const loads = () => page.evaluate(() => __fake.callsOf('list_projects').length);
    const base = await loads();
    await page.click('#home-refresh');
    await until(page, n => __fake.callsOf('list_projects').length === n, base + 1);
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => window.__mutations), 0, 'an identical refresh changes nothing');
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await focus();
    assert.equal(await loads(), base + 2, 'the first focus refreshes');
    await page.clock.runFor(7999);
    await focus();
    assert.equal(await loads(), base + 2);
    await page.clock.runFor(1);
    await focus();
    assert.equal(await loads(), base + 3);
    await page.evaluate(() => window.dispatchEvent(new Event('moravend:reload')));
    await page.evaluate(() => window.dispatchEvent(new Event('moravend:reload')));
    assert.equal(await loads(), base + 5, 'the menu reload always refreshes');
    await page.click('#nav-settings');
    await page.click('#sign-out');
    await until(page, () => !$('gate').classList.contains('hidden'));
    await page.clock.runFor(60000);
    await focus();
    await page.evaluate(() => window.dispatchEvent(new Event('moravend:reload')));
    assert.equal(await loads(), base + 5, 'nothing while signed out');
  });

  it('keeps the list when a load fails', async () => {
    const list = [shoot({ title: '残る撮影' })];
    const page = await withList(browser, list);
    await page.evaluate(() => __fake.reject('list_projects', 'ログインが必要です(セッションが切れました)'));
    await page.click('#home-refresh');
    await until(page, () => __fake.callsOf('list_projects').length === 2);
    await page.waitForTimeout(30);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.s-title')).map(e => e.textContent)), ['残る撮影']);
    assert.equal(await page.isVisible('#auth-error'), false);
  });
});

describe('covers', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const past = '2020-01-01T00:00:00Z';
  const future = '2999-01-01T00:00:00Z';

  it('looks covers up at most four at a time and stores their keys', async () => {
    const list = Array.from({ length: 9 }, (_, i) => shoot({ project_id: 'c' + i, has_selection: i < 3 }));
    const page = await withList(browser, list, { answers: { get_project_detail: { kind: 'hold' } } });
    await page.evaluate(() => __fake.answer('fetch_image', 'data:image/jpeg;base64,AA=='));
    await until(page, () => __fake.heldCount('get_project_detail') === 4);
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => __fake.heldCount('get_project_detail')), 4);
    for (let done = 0; done < 9; done++) {
      await until(page, () => __fake.heldCount('get_project_detail') > 0);
      assert.ok(await page.evaluate(() => __fake.heldCount('get_project_detail')) <= 4);
      await page.evaluate(() => __fake.settle('get_project_detail', { value: { photos: [{ thumb_key: 't/0001.jpg', preview_purged_at: null }] } }));
    }
    await until(page, () => document.querySelectorAll('img[data-cover][src]').length === 12);
    const stored = await page.evaluate(() => Object.keys(localStorage).filter(k => k.startsWith('moravend.cover.')).map(k => localStorage.getItem(k)));
    assert.equal(stored.length, 9);
    assert.ok(stored.every(v => v === 't/0001.jpg'));
    const ids = await page.evaluate(() => __fake.callsOf('get_project_detail').map(a => a.projectId).sort());
    assert.deepEqual(ids, list.map(p => p.project_id).sort(), 'each shoot is asked once');
  });

  it('fetches a stored key directly, marks expired shoots and drops keys whose picture fails', async () => {
    const list = [
      shoot({ project_id: 'stored', has_selection: true }),
      shoot({ project_id: 'expired', has_selection: true }),
      shoot({ project_id: 'broken' }),
      shoot({ project_id: 'uploading' }),
      shoot({ project_id: 'purged-later' }),
    ];
    const page = await openPage(browser, {
      init: { fn: () => { localStorage.setItem('moravend.cover.stored', 't/0007.jpg'); localStorage.setItem('moravend.cover.broken', 't/0009.jpg'); }, arg: null },
      bridge: { answers: { auth_restore: { kind: 'hold' }, list_projects: { kind: 'value', value: list } } },
    });
    await page.evaluate(([past, future]) => {
      __fake.handle('get_project_detail', a => ({
        expired: { photos: [{ thumb_key: 't/0001.jpg', preview_purged_at: '2020-01-01' }], retention: { selection_expires_at: past } },
        uploading: { photos: [] },
        'purged-later': { photos: [{ thumb_key: 't/1.jpg', preview_purged_at: 'x' }], retention: { selection_expires_at: future } },
      })[a.projectId]);
      __fake.handle('fetch_image', a => { if (a.key === 't/0009.jpg') throw '写真の取得に失敗: HTTP 404 Not Found'; return 'data:image/jpeg;base64,' + btoa(a.projectId); });
    }, [past, future]);
    await until(page, () => __fake.heldCount('auth_restore') === 1);
    await page.evaluate(s => __fake.settle('auth_restore', { value: s }), SESSION);
    await until(page, () => !$('shell').classList.contains('hidden'));
    await until(page, () => document.querySelectorAll('img.none[data-cover]').length === 3 && document.querySelector('img[data-cover="stored"][src]'));
    const got = await page.evaluate(() => ({
      details: __fake.callsOf('get_project_detail').map(a => a.projectId).sort(),
      none: Array.from(document.querySelectorAll('#side-list img.none')).map(i => i.dataset.cover).sort(),
      cardsShown: Array.from(document.querySelectorAll('#home-cards .task-cover')).map(i => [i.dataset.cover, getComputedStyle(i).display]),
      store: { expired: localStorage.getItem('moravend.cover.expired'), broken: localStorage.getItem('moravend.cover.broken'), uploading: localStorage.getItem('moravend.cover.uploading') },
    }));
    assert.deepEqual(got.details, ['expired', 'purged-later', 'uploading']);
    assert.deepEqual(got.none, ['broken', 'expired']);
    assert.deepEqual(got.cardsShown, [['stored', 'block'], ['expired', 'none']]);
    assert.deepEqual(got.store, { expired: 'none', broken: null, uploading: null });
    await shot(page, 'covers');
    // The next drawing asks again for the shoot still uploading, never for the expired one.
    await page.click('#home-refresh');
    await until(page, () => __fake.callsOf('get_project_detail').length === 5);
    await page.waitForTimeout(30);
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('get_project_detail').map(a => a.projectId).sort()),
      ['expired', 'purged-later', 'purged-later', 'uploading', 'uploading']);
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('fetch_image').filter(a => a.key === 't/0009.jpg').length), 1);
  });
});
