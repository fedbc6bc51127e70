// The shoot detail frame, the photo loader and viewer, and the QR dialog, with
// the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, HOSTILE, signedIn } = require('./harness');

// A tiny real JPEG (one grey pixel scaled by the viewer), so zoom has a natural size.
const PIXEL = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==';

function shoot(fields) {
  return {
    project_id: 'p1', code: 'ABC123', title: '撮影', photographer: 'Mika', status: 'ready', photo_count: 1234,
    created_at: '2026-08-01T09:00:00Z', has_selection: false, is_owner: true, shot_on: '2026-08-17', claimed_count: 0,
    delivered_count: 0, publish_requested: 0, publish_approved: 0, publish_declined: 0, terms_set: false,
    terms_agreed: false, selection_count: 0, ...fields,
  };
}
const marks = page => page.evaluate(() => stepBtns.map(b => b.dataset.tab + (b.classList.contains('done') ? '+' : '') + (b.classList.contains('on') ? '*' : '')));

describe('shoot detail', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('opens on the tab that the stage asks for', async () => {
    const page = await openPage(browser);
    const table = [
      [{ has_selection: true, terms_set: true, terms_agreed: false }, 'terms'],
      [{ has_selection: true, terms_set: true, terms_agreed: true }, 'selection'],
      [{ has_selection: true }, 'selection'],
      [{ has_selection: true, delivered_count: 2 }, 'publish'],
      [{ has_selection: true, delivered_count: 2, publish_requested: 2 }, 'publish'],
      [{ has_selection: true, delivered_count: 2, publish_requested: 2, publish_approved: 2 }, 'publish'],
      [{ claimed_count: 1 }, 'selection'],
      [{ status: 'uploading' }, 'selection'],
    ];
    for (const [fields, tab] of table) assert.equal(await page.evaluate(p => defaultTab(p), shoot(fields)), tab, JSON.stringify(fields));
  });

  it('marks the finished stages from the four reads', async () => {
    const sel = { keep: 1, reject: 0, five_star: 0, comments: 0, total: 1, note: null, selection_id: 1, selector: { name: 'Aoi' }, selections: [{ selection_id: 1 }] };
    const two = { ...sel, selections: [{ selection_id: 1 }, { selection_id: 2 }] };
    const crowd = { ...sel, selections: Array.from({ length: 1200 }, (_, i) => ({ selection_id: i + 1 })) };
    const table = [
      // sel, terms, deliveries reply, publish items -> marks, sub line's who
      [null, { set: false, agreed: false, terms: null }, { deliveries: [] }, { items: [] }, ['selection', 'terms', 'deliver', 'publish'], ''],
      [sel, { set: false, agreed: false, terms: null }, { deliveries: [] }, { items: [] }, ['selection+', 'terms+', 'deliver', 'publish'], 'Aoiさん'],
      [sel, { set: true, agreed: false, terms: {} }, { deliveries: [] }, { items: [] }, ['selection+', 'terms', 'deliver', 'publish'], 'Aoiさん'],
      [null, { set: true, agreed: true, terms: {} }, { items: [{ id: 'd1' }] }, { items: [] }, ['selection', 'terms+', 'deliver+', 'publish'], ''],
      [two, { set: true, agreed: true, terms: {} }, { deliveries: [{ id: 'd1' }, { id: 'd2' }] },
        { items: [{ delivery_id: 'd1', status: 'approved' }, { delivery_id: 'd2', status: 'requested' }] }, ['selection+', 'terms+', 'deliver+', 'publish'], '2人'],
      [two, { set: true, agreed: true, terms: {} }, { deliveries: [{ id: 'd1' }, { id: 'd2' }] },
        { items: [{ delivery_id: 'd1', status: 'approved' }] }, ['selection+', 'terms+', 'deliver+', 'publish'], '2人'],
      [two, { set: true, agreed: true, terms: {} }, { deliveries: [{ id: 'd1' }, { id: 'd2' }] },
        { items: [{ delivery_id: 'd1', status: 'approved' }, { delivery_id: 'd2', status: 'declined' }] }, ['selection+', 'terms+', 'deliver+', 'publish+'], '2人'],
      [crowd, { set: true, agreed: true, terms: {} }, { deliveries: [] }, { items: [] }, ['selection+', 'terms+', 'deliver', 'publish'], '1,200人'],
      ['fail', 'fail', 'fail', 'fail', ['selection', 'terms', 'deliver', 'publish'], ''],
    ];
    const page = await signedIn(browser);
    for (const [s, t, d, p, want, who] of table) {
      await page.evaluate(([s, t, d, p]) => {
        const set = (name, v) => (v === 'fail' ? __fake.reject(name, '撮影の詳細に失敗: HTTP 500') : __fake.answer(name, v));
        set('fetch_selection_status', s); set('get_project_terms', t); set('list_deliveries', d); set('publish_status', p);
        __fake.calls.length = 0;
      }, [s, t, d, p]);
      await page.evaluate(p => openDetail(p), shoot({ title: '8/17 ロケ' }));
      await until(page, () => __fake.callsOf('publish_status').length === 1);
      await page.waitForTimeout(20);
      assert.deepEqual((await marks(page)).map(m => m.replace('*', '')), want, JSON.stringify([s, t, d, p]));
      assert.equal(await page.textContent('#d-sub'), ['1,234枚', who].filter(Boolean).join(' ・ '));
    }
    await shot(page, 'detail');
  });

  it('writes the sub line and the share link', async () => {
    const page = await signedIn(browser, { bridge: { settings: { api_base: 'https://api.moravend.example/', web_base: 'https://moravend.example' } } });
    const subs = [
      [shoot({ photo_count: 1234, shot_on: '2026-08-17', title: '撮影' }), '', '1,234枚 ・ 8/17'],
      [shoot({ photo_count: 5, shot_on: '2026-08-17', title: '8/17 明治村' }), 'Aoiさん', '5枚 ・ Aoiさん'],
      [shoot({ photo_count: 0, shot_on: null, created_at: '2026-03-09T10:00:00Z', title: 'x' }), '3人', '0枚 ・ 3/9 ・ 3人'],
    ];
    for (const [p, who, want] of subs) assert.equal(await page.evaluate(([p, w]) => detailSub(p, w), [p, who]), want);
    const links = [
      ['https://api.moravend.example', 'https://moravend.example/e/ABC123'],
      ['https://api.moravend.example//', 'https://moravend.example/e/ABC123'],
      ['http://127.0.0.1:8787/', 'http://127.0.0.1:8787/e/ABC123'],
    ];
    for (const [base, url] of links)
      assert.equal(await page.evaluate(([b, p]) => { session.api_base = b; return shareUrl(p); }, [base, shoot({})]), url);
  });

  it('shows a hostile title literally and copies the link with its label back after 1400 ms', async () => {
    const page = await signedIn(browser, { clock: true });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    for (const t of HOSTILE) {
      await page.evaluate(p => openDetail(p), shoot({ title: t }));
      assert.equal(await page.textContent('#d-title'), t);
      assert.equal(await page.evaluate(() => $('d-title').children.length), 0);
    }
    await page.click('#d-copy');
    await until(page, () => $('d-copy-label').textContent === 'コピーしました');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://moravend.example/e/ABC123');
    await page.clock.runFor(1399);
    assert.equal(await page.textContent('#d-copy-label'), 'コピーしました');
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#d-copy-label'), 'リンクをコピー');
    assert.deepEqual(await page.evaluate(() => __fake.alerts), []);
  });

  it('drops the stage reads of a shoot no longer open', async () => {
    const page = await signedIn(browser, { bridge: { answers: { fetch_selection_status: { kind: 'hold' } } } });
    await page.evaluate(() => { __fake.answer('get_project_terms', { set: true, agreed: true }); __fake.answer('list_deliveries', { deliveries: [{ id: 'd' }] }); __fake.answer('publish_status', { items: [] }); });
    await page.evaluate(p => openDetail(p), shoot({ project_id: 'first', title: 'first' }));
    // Each opening reads the selection twice: the stage marks first, then the selection tab.
    await until(page, () => __fake.heldCount('fetch_selection_status') === 2);
    await page.evaluate(p => openDetail(p), shoot({ project_id: 'second', title: 'second' }));
    await until(page, () => __fake.heldCount('fetch_selection_status') === 4);
    await page.evaluate(() => __fake.settle('fetch_selection_status', { value: { selector: { name: 'Late' }, selections: [] } }));
    await until(page, () => __fake.callsOf('publish_status').length === 1);
    await page.waitForTimeout(30);
    assert.deepEqual((await marks(page)).map(m => m.replace('*', '')), ['selection', 'terms', 'deliver', 'publish']);
    assert.equal(await page.textContent('#d-sub'), '1,234枚 ・ 8/17');
    assert.equal(await page.evaluate(() => current.project_id), 'second');
  });
});

describe('photo loader and viewer', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  async function grid(page, n, opts = {}) {
    await page.evaluate(([n, o]) => {
      showPane('detail');
      const box = $('tab-selection');
      box.classList.remove('hidden');
      box.innerHTML = '<div id="g1" class="photo-grid">' + Array.from({ length: n }, (_, i) =>
        '<button type="button" class="ph-cell" data-open="' + i + '">' + photoCell('p1', 't/' + String(i + 1).padStart(4, '0') + '.jpg', 'IMG_' + i + '.jpg') + '</button>').join('') + '</div>';
      window.__opened = [];
      box.querySelector('#g1').addEventListener('click', e => {
        const cell = e.target.closest('[data-open]');
        if (cell) viewFromList($('g1'), cell, c => ({ pid: 'p1', key: 'p/' + String(Number(c.dataset.open) + 1).padStart(4, '0') + '.jpg', thumb: 't/' + String(Number(c.dataset.open) + 1).padStart(4, '0') + '.jpg', name: 'IMG_' + c.dataset.open + '.jpg', sub: o.sub || '' }));
      });
    }, [n, opts]);
  }

  it('fetches each key once across grids and marks failures with "?"', async () => {
    const page = await signedIn(browser);
    await page.evaluate(px => __fake.handle('fetch_image', a => { if (a.key === 't/0003.jpg') throw 'delivery_locked'; return px; }), PIXEL);
    await grid(page, 6);
    await page.evaluate(() => fillPhotos($('g1')));
    await page.evaluate(() => { const g = $('g1').cloneNode(true); g.id = 'g2'; g.querySelectorAll('img').forEach(i => { i.removeAttribute('src'); i.removeAttribute('data-filled'); }); $('tab-selection').appendChild(g); return fillPhotos($('g2')); });
    const got = await page.evaluate(() => ({
      keys: __fake.callsOf('fetch_image').map(a => a.key).sort(),
      failed: Array.from(document.querySelectorAll('.ph.ph-fail img')).map(i => i.dataset.photo),
      alts: Array.from(document.querySelectorAll('#g1 img')).map(i => i.alt),
    }));
    assert.deepEqual(got.keys, ['t/0001.jpg', 't/0002.jpg', 't/0003.jpg', 't/0004.jpg', 't/0005.jpg', 't/0006.jpg']);
    assert.deepEqual(got.failed, ['p1|t/0003.jpg', 'p1|t/0003.jpg']);
    assert.deepEqual(got.alts, ['IMG_0.jpg', 'IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_5.jpg']);
    // Images of a grid replaced before their turn are never asked for: four
    // workers take the first four, the other two find their grid gone.
    await page.evaluate(() => {
      __fake.hold('fetch_image');
      $('tab-selection').innerHTML = '<div id="g3">' + [0, 1, 2, 3, 4, 5].map(i => photoCell('p9', 't/010' + i + '.jpg', 'x')).join('') + '</div>';
      window.__run = fillPhotos($('g3'));
      $('tab-selection').innerHTML = '';
    });
    await until(page, () => __fake.heldCount('fetch_image') === 4);
    await page.evaluate(() => { for (let i = 0; i < 4; i++) __fake.settle('fetch_image', { value: null }); return window.__run; });
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('fetch_image').filter(a => a.projectId === 'p9').map(a => a.key)),
      ['t/0100.jpg', 't/0101.jpg', 't/0102.jpg', 't/0103.jpg']);
  });

  it('moves with its keys, which reach no other listener', async () => {
    const page = await signedIn(browser);
    await page.evaluate(px => __fake.handle('fetch_image', () => px), PIXEL);
    await grid(page, 5);
    await page.evaluate(() => { window.__seen = 0; document.addEventListener('keydown', () => { window.__seen += 1; }); });
    await page.click('#g1 [data-open="0"]');
    await until(page, () => $('photo-img').naturalWidth > 0);
    const state = () => page.evaluate(() => ({
      i: viewer.i, count: $('photo-count').textContent, title: $('photo-title').textContent, prev: !$('photo-prev').classList.contains('hidden'),
      next: !$('photo-next').classList.contains('hidden'), zoom: $('photo-modal').classList.contains('zoomed'), open: viewerShown(),
    }));
    assert.deepEqual(await state(), { i: 0, count: '1 / 5', title: 'IMG_0.jpg', prev: false, next: true, zoom: false, open: true });
    const table = [
      ['ArrowRight', 1], ['ArrowDown', 2], ['PageDown', 3], ['ArrowLeft', 2], ['ArrowUp', 1], ['PageUp', 0], ['End', 4], ['Home', 0],
    ];
    for (const [key, i] of table) {
      await page.keyboard.press(key);
      assert.equal((await state()).i, i, key);
    }
    await page.keyboard.press('End');
    assert.deepEqual(await state(), { i: 4, count: '5 / 5', title: 'IMG_4.jpg', prev: true, next: false, zoom: false, open: true });
    await until(page, () => $('photo-img').naturalWidth > 0);
    for (const key of [' ', 'z', 'Z']) {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      assert.equal((await state()).zoom, true, key);
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      assert.equal((await state()).zoom, false, key);
    }
    await page.keyboard.press('z');
    await page.keyboard.press('Escape');
    assert.deepEqual([(await state()).zoom, (await state()).open], [false, true], 'Escape first leaves zoom');
    await page.keyboard.press('Escape');
    assert.equal((await state()).open, false);
    assert.equal(await page.evaluate(() => window.__seen), 0, 'no handled key reached another listener');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.open), '0', 'focus goes back to the cell');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__seen), 1, 'with the viewer closed keys pass on');
  });

  it('shows no position for one photo and re-fetches what the 16-entry cache let go', async () => {
    const page = await signedIn(browser);
    await page.evaluate(px => __fake.handle('fetch_image', () => px), PIXEL);
    await page.evaluate(() => openViewer([{ pid: 'p1', key: 'p/0001.jpg', thumb: '', name: 'one', sub: '' }], 0, null));
    assert.equal(await page.textContent('#photo-count'), '');
    assert.equal(await page.isVisible('#photo-prev'), false);
    assert.equal(await page.isVisible('#photo-next'), false);
    assert.equal(await page.isVisible('#photo-sub'), false);
    await page.evaluate(() => closeViewer());
    await grid(page, 20, { sub: '★★★' });
    await page.click('#g1 [data-open="0"]');
    assert.equal(await page.textContent('#photo-sub'), '★★★');
    for (let i = 0; i < 19; i++) await page.keyboard.press('ArrowRight');
    for (let i = 0; i < 19; i++) await page.keyboard.press('ArrowLeft');
    const big = await page.evaluate(() => {
      const n = {};
      for (const a of __fake.callsOf('fetch_image')) if (a.key.startsWith('p/')) n[a.key] = (n[a.key] || 0) + 1;
      return n;
    });
    assert.equal(await page.evaluate(() => bigCache.size), 16, JSON.stringify(big));
    assert.equal(big['p/0020.jpg'], 1, 'the far end was fetched once');
    assert.equal(big['p/0001.jpg'], 2, 'the first photo had left the cache and came again');
    assert.equal(big['p/0003.jpg'], 2);
    assert.equal(big['p/0018.jpg'], 1, 'still cached on the way back');
  });

  it('turns once per long horizontal swipe, never on vertical scrolls, and a moved drag keeps it open', async () => {
    const page = await signedIn(browser, { clock: true });
    await page.evaluate(px => __fake.handle('fetch_image', () => px), PIXEL);
    await grid(page, 5);
    await page.click('#g1 [data-open="1"]');
    const at = () => page.evaluate(() => viewer.i);
    await page.mouse.move(600, 400);
    for (let k = 0; k < 10; k++) { await page.mouse.wheel(0, 120); await page.clock.runFor(16); }
    assert.equal(await at(), 1, 'vertical scrolling never turns');
    for (let k = 0; k < 20; k++) { await page.mouse.wheel(25, 2); await page.clock.runFor(16); }
    assert.equal(await at(), 2, 'one swipe, one photo');
    await page.clock.runFor(400);
    for (let k = 0; k < 3; k++) { await page.mouse.wheel(-20, 0); await page.clock.runFor(16); }
    assert.equal(await at(), 1, 'a new swipe backwards');
    await until(page, () => $('photo-img').naturalWidth > 0);
    await page.dblclick('#photo-img');
    assert.equal(await page.evaluate(() => viewer.zoom), true);
    const corner = await page.evaluate(() => { const r = $('photo-stage').getBoundingClientRect(); return [r.left + r.width / 2, r.top + 5]; });
    // Zoom ends while the button is held, then the release over the empty
    // stage: the click that follows belongs to the drag and closes nothing.
    await page.mouse.move(600, 400);
    await page.mouse.down();
    await page.mouse.move(400, 300, { steps: 4 });
    await page.evaluate(() => setZoom(false));
    await page.mouse.move(corner[0], corner[1]);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => viewerShown()), true, 'releasing a moved drag does not close');
    await page.clock.runFor(1);
    await page.mouse.click(corner[0], corner[1]);
    assert.equal(await page.evaluate(() => viewerShown()), false, 'a plain click on the empty stage closes');
    await page.click('#g1 [data-open="1"]');
    await until(page, () => $('photo-img').naturalWidth > 0);
    await page.dblclick('#photo-img');
    assert.equal(await page.evaluate(() => $('photo-stage').classList.contains('zoomed') && $('photo-modal').classList.contains('zoomed')), true);
    await shot(page, 'viewer-zoomed');
  });
});

describe('QR dialog', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('proposes a clean base name and turns the label back after 1600 ms', async () => {
    const page = await signedIn(browser, { clock: true });
    const names = [['a/b:c', 'a-b-c'], ['\\/:', '---'], ['   ', 'moravend'], ['', 'moravend'], [null, 'moravend'],
      ['x*y?z"w<v>u|t', 'x-y-z-w-v-u-t'], [' 8/17 ロケ ', '8-17 ロケ'], [HOSTILE[0], '-img src=x onerror=alert(1)-']];
    for (const [name, base] of names) assert.equal(await page.evaluate(n => qrBaseName(n), name), base, String(name));
    await page.evaluate(() => { __fake.answer('qr_png', 'data:image/png;base64,iVBORw0KGgo='); __fake.answer('save_qr_png', null); __fake.dialogs.push('/tmp/x_QR.png', null); });
    await page.evaluate(p => openDetail(p), shoot({ title: 'a/b:c' }));
    await page.click('#d-qr');
    await until(page, () => $('qr-modal-body').querySelector('img.qr-img'));
    assert.equal(await page.textContent('#qr-modal-url'), 'https://moravend.example/e/ABC123');
    await page.click('#qr-save');
    await until(page, () => $('qr-save').textContent === '保存しました');
    const dlg = await page.evaluate(() => __fake.dialogCalls[0]);
    assert.deepEqual(dlg, { kind: 'save', opts: { defaultPath: 'a-b-c_QR.png', filters: [{ name: 'PNG 画像', extensions: ['png'] }] } });
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('save_qr_png')), [{ url: 'https://moravend.example/e/ABC123', path: '/tmp/x_QR.png' }]);
    await page.clock.runFor(1599);
    assert.equal(await page.textContent('#qr-save'), '保存しました');
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#qr-save'), 'QR コードを保存');
    await page.click('#qr-save');
    await page.waitForTimeout(30);
    assert.equal(await page.evaluate(() => __fake.callsOf('save_qr_png').length), 1, 'a cancelled dialog saves nothing');
    await page.click('#qr-close');
    assert.equal(await page.isVisible('#qr-modal'), false);
  });

  it('leaves the picture out when the code cannot be made, and reports a failed save', async () => {
    const page = await signedIn(browser, { clock: true });
    await page.evaluate(() => { __fake.reject('qr_png', 'QR失敗'); __fake.reject('save_qr_png', 'EACCES'); __fake.dialogs.push('/x.png'); });
    await page.evaluate(p => openDetail(p), shoot({}));
    await page.click('#d-qr');
    await page.waitForTimeout(30);
    assert.equal(await page.evaluate(() => $('qr-modal-body').innerHTML), '');
    assert.equal(await page.textContent('#qr-modal-url'), 'https://moravend.example/e/ABC123');
    await page.click('#qr-save');
    await until(page, () => $('qr-save').textContent === '保存できませんでした');
  });
});
