// What the detail's tabs show while another shoot, or another client's choice,
// is being opened: through moravend-uibridge against the stand-in, whose
// scripted faults hold back or refuse one shoot's replies. Nothing of the shoot
// or person shown before may stay on screen, and a late answer draws nothing.
'use strict';
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { realPeers, shot, signUp, until } = require('./harness');
const { makeShoot, putDeliveries, openFromSidebar, fault, clearFaults, trackCalls } = require('./peer-fixtures');

const A_NAMES = ['A_0001.jpg', 'A_0002.jpg', 'A_0003.jpg'];
const B_NAMES = ['B_0001.jpg', 'B_0002.jpg'];
const S_NAMES = ['S_0001.jpg', 'S_0002.jpg', 'S_0003.jpg'];
const LOGIN = 'ログインが必要です(セッションが切れました)';

const dlvState = page => page.evaluate(() => ({
  head: $('dlv-head').textContent,
  names: Array.from(document.querySelectorAll('#dlv-list .ph-cell')).map(c => c.dataset.name),
  note: (document.querySelector('#dlv-list > .note') || {}).textContent || null,
}));

describe('tabs of a shoot opened after another', () => {
  const peers = realPeers('moravend-switch-');
  const ids = {};
  let page;
  let settled;

  before(async () => {
    page = await peers.open({ clock: true });
    settled = trackCalls(page);
    await signUp(page, 'switch@example.com');
    ids.a = await makeShoot(peers, page, '撮影A', A_NAMES);
    ids.b = await makeShoot(peers, page, '撮影B', B_NAMES);
    ids.s = await makeShoot(peers, page, '撮影S', S_NAMES);
    await putDeliveries(peers, page, ids.a, A_NAMES);
    await putDeliveries(peers, page, ids.b, B_NAMES.slice(0, 1));
    const choose = (selector, keep) => peers.standin.control('POST', `/_control/projects/${ids.s}/choose`, {
      selector, photos: S_NAMES.map(n => ({ original_filename: n, status: keep.includes(n) ? 'keep' : 'reject' })),
    });
    await choose('Aoi', S_NAMES.slice(0, 2));
    await choose('Ren', S_NAMES.slice(2));
  });

  it('the delivery tab never shows the photos or count of the shoot before', async () => {
    const rows = [
      // name, faults on the deliveries lists (shoot -> fault), shoots opened on the tab in turn, what B's tab shows in the end
      ['B answers late', { b: { headers_delay_ms: 1500 } }, ['b'], { head: '1枚を納品しました', names: ['B_0001.jpg'], note: null }],
      ['B is refused', { b: { status: 401, body: { message: 'expired' } } }, ['b'], { head: '仕上がりの写真を納品', names: [], note: LOGIN }],
      ['A answers after B opened', { a: { headers_delay_ms: 1500 } }, ['a', 'b'], { head: '1枚を納品しました', names: ['B_0001.jpg'], note: null }],
    ];
    for (const [name, faults, opens, want] of rows) {
      await openFromSidebar(page, ids.a, 'deliver');
      await until(page, () => $('dlv-head').textContent === '3枚を納品しました' && document.querySelectorAll('#dlv-list .ph-cell').length === 3, undefined, 10000);
      await settled();
      await clearFaults(peers);
      for (const [which, f] of Object.entries(faults)) await fault(peers, { method: 'GET', path: `/api/projects/${ids[which]}/deliveries`, times: 0, ...f });
      for (const which of opens) await openFromSidebar(page, ids[which], 'deliver');
      // At once, while B's list may still be on its way: nothing of A.
      const early = await dlvState(page);
      assert.notEqual(early.head, '3枚を納品しました', name);
      assert.deepEqual(early.names.filter(n => !B_NAMES.includes(n)), [], name);
      // A leftover cell would open B's photo under A's file name.
      if (early.names.length) {
        await page.click('#dlv-list .ph-cell');
        assert.ok(B_NAMES.includes(await page.textContent('#photo-title')), name);
        await page.keyboard.press('Escape');
      }
      await until(page, () => !!document.querySelector('#dlv-list > .note') || document.querySelectorAll('#dlv-list .ph-cell').length > 0, undefined, 10000);
      await settled();
      assert.deepEqual(await dlvState(page), want, name);
      assert.equal(await page.textContent('#d-title'), '撮影B', name);
      await clearFaults(peers);
    }
    await shot(page, 'switch-delivery-refused');
  });

  it('the selection tab shows the person chosen last when the person before answers late', async () => {
    await openFromSidebar(page, ids.s, 'selection');
    await until(page, () => document.querySelectorAll('#sel-people .person').length === 2 && !$('sel-grid-card').classList.contains('hidden'), undefined, 10000);
    await settled();
    const keeps = { Aoi: S_NAMES.slice(0, 2), Ren: S_NAMES.slice(2) };
    const first = (await page.textContent('#sel-people .person.on b')).replace(/さん.*/, '');
    const other = first === 'Aoi' ? 'Ren' : 'Aoi';
    // Loading the tab again, the first person's grid waits for the shoot's
    // details; meanwhile the other person is chosen and drawn.
    await clearFaults(peers);
    await fault(peers, { method: 'GET', path: `/api/projects/${ids.s}`, headers_delay_ms: 1500, times: 1 });
    await page.click('#d-tabs [data-tab="selection"]');
    await until(page, () => !$('sel-people').classList.contains('hidden'), undefined, 10000);
    await page.click('#sel-people .person:not(.on)');
    await until(page, n => !$('sel-grid-card').classList.contains('hidden') && $('sel-head').textContent === n + '枚が選ばれました', keeps[other].length, 10000);
    await settled();
    const got = await page.evaluate(() => ({
      on: document.querySelector('#sel-people .person.on b').textContent.replace(/さん.*/, ''),
      head: $('sel-head').textContent,
      grid: Array.from(document.querySelectorAll('#sel-grid .ph-cell')).map(c => c.dataset.name).sort(),
      filter: document.querySelector('#sel-filters [data-f="keep"]').textContent,
    }));
    assert.deepEqual(got, { on: other, head: keeps[other].length + '枚が選ばれました', grid: keeps[other], filter: '選ばれた ' + keeps[other].length });
    await clearFaults(peers);
  });

  it('a note in place of the photos spans the whole row', async () => {
    const rows = [
      ['#dlv-list', async () => {
        await fault(peers, { method: 'GET', path: `/api/projects/${ids.b}/deliveries`, times: 0, status: 401, body: { message: 'expired' } });
        await openFromSidebar(page, ids.b, 'deliver');
      }, LOGIN],
      ['#sel-grid', async () => {
        await openFromSidebar(page, ids.s, 'selection');
        await until(page, () => !$('sel-grid-card').classList.contains('hidden'), undefined, 10000);
        await page.click('#sel-filters [data-f="star"]');
      }, '当てはまる写真はありません'],
    ];
    for (const [grid, reach, text] of rows) {
      await clearFaults(peers);
      await reach();
      await until(page, g => !!document.querySelector(g + ' > .note'), grid, 10000);
      const box = await page.evaluate(g => {
        const list = document.querySelector(g);
        const note = list.querySelector('.note');
        const style = getComputedStyle(note);
        return { text: note.textContent, width: note.getBoundingClientRect().width, full: list.clientWidth, lines: Math.round(note.clientHeight / parseFloat(style.lineHeight)) };
      }, grid);
      assert.equal(box.text, text, grid);
      assert.ok(Math.abs(box.width - box.full) < 1, grid + ': ' + JSON.stringify(box));
      assert.equal(box.lines, 1, grid);
      await clearFaults(peers);
    }
    await shot(page, 'switch-empty-filter-note');
    assert.deepEqual(page.pageErrors, []);
  });
});
