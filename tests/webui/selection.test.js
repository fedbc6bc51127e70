// The selection tab and the gather dialog with the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, shot, HOSTILE } = require('./harness');
const { value, fail, hold, shoot, openShoot, shown, foreign, until } = require('./stages-fixtures');

const BAD = HOSTILE.join(' ');

function status(fields) {
  return { keep: 3, reject: 2, five_star: 1, comments: 1, total: 5, note: null, selection_id: 11, selector: { name: 'Aoi' }, selections: [], ...fields };
}
const photo = (name, i, purged) => ({ original_filename: name, thumb_key: 't/' + String(i).padStart(4, '0') + '.jpg', preview_purged_at: purged ? '2026-07-01T00:00:00Z' : null });
const pick = (name, rating, st, comment) => ({ original_filename: name, rating, status: st, comment });

// Four remaining photos; the manifest also names E.jpg, which no longer exists.
const MANIFEST = {
  photos: [pick('A.jpg', 5, 'keep', ' いいね '), pick('B.jpg', 3, 'reject', ''), pick('C.jpg', 0, 'keep', null),
    pick('D.jpg', 0, 'reject', '  '), pick('E.jpg', 2, 'keep', 'gone')],
};
const DETAIL = { photos: ['A.jpg', 'B.jpg', 'C.jpg', 'D.jpg', 'Z.jpg'].map((n, i) => photo(n, i + 1)), retention: {} };

const cellNames = (page, sel) => page.$$eval(sel, els => els.map(e => e.dataset.name + (e.querySelector('.ph-x') ? ' ✕' : '') + (e.querySelector('.ph-stars') ? ' ' + e.querySelector('.ph-stars').textContent : '')));
const filters = page => page.$$eval('#sel-filters .f-btn', els => els.map(e => e.textContent + (e.classList.contains('hidden') ? ' (hidden)' : '') + (e.classList.contains('on') ? ' *' : '')));

describe('selection tab', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('heads an unclaimed, a claimed, a chosen and an unreadable shoot', async () => {
    const table = [
      [{ claimed_count: 0 }, value(null), 'まだ受け取られていません', false],
      [{ claimed_count: 2 }, value(null), 'セレクト中です', false],
      [{}, value(status({ keep: 1234 })), '1,234枚が選ばれました', true],
      [{}, fail(BAD), '読み込めませんでした', false],
    ];
    for (const [fields, answer, head, actions] of table) {
      const page = await openShoot(browser, { fields, answers: { fetch_selection_status: answer }, tab: 'selection' });
      await until(page, h => $('sel-head').textContent === h, head);
      assert.equal(await page.isVisible('#sel-gather'), actions, head);
      assert.equal(await page.isVisible('#sel-lr'), false);
      if (answer.kind === 'error') {
        assert.equal(await shown(page, '#sel-error'), BAD);
        assert.equal(await foreign(page, '#tab-selection'), 0);
      }
      await page.close();
    }
  });

  it('chooses between two people, keeping the filter, and resets for another shoot', async () => {
    const people = [
      { selection_id: 11, name: 'Aoi', handle: 'aoi_h', keep: 3, five_star: 1, submitted_at: '2026-08-17T10:00:00Z' },
      { selection_id: 12, name: null, keep: 1200, five_star: 0 },
    ];
    const page = await openShoot(browser, {
      tab: 'selection',
      answers: { get_project_detail: value(DETAIL), fetch_selection_manifest: value(MANIFEST), fetch_selection_status: value(status({ selections: people })) },
    });
    await until(page, () => document.querySelectorAll('#sel-people .person').length === 2);
    const persons = await page.$$eval('#sel-people .person', els => els.map(e => [e.querySelector('b').textContent, e.querySelector('span').textContent, e.classList.contains('on')]));
    assert.deepEqual(persons, [['Aoiさん @aoi_h', '3枚 ・ ★5 1枚 ・ 08/17', true], ['退会した人さん', '1200枚 ・ ★5 0枚 ・ ', false]]);
    await until(page, () => document.querySelectorAll('#sel-grid .ph-cell').length > 0);
    await page.click('#sel-filters [data-f="star"]');
    await page.evaluate(() => { __fake.calls.length = 0; });
    await page.click('#sel-people [data-id="12"]');
    await until(page, () => __fake.callsOf('fetch_selection_manifest').length === 1);
    assert.equal((await page.evaluate(() => __fake.callsOf('fetch_selection_status')))[0].selectionId, 12);
    assert.equal((await page.evaluate(() => __fake.callsOf('fetch_selection_manifest')))[0].selectionId, 12);
    await until(page, () => document.querySelector('#sel-filters .on') && document.querySelector('#sel-filters .on').dataset.f === 'star');
    assert.equal(await page.evaluate(() => document.querySelector('#sel-people .on').dataset.id), '12');
    await shot(page, 'selection-people');

    await page.evaluate(() => { __fake.calls.length = 0; });
    await page.evaluate(p => openDetail(p), shoot({ project_id: 'p2' }));
    await until(page, () => __fake.callsOf('fetch_selection_manifest').length === 1);
    const reads = await page.evaluate(() => __fake.callsOf('fetch_selection_status').map(a => a.projectId + ':' + a.selectionId));
    assert.ok(reads.includes('p2:null'), reads.join());
    await until(page, () => document.querySelector('#sel-filters .on').dataset.f === 'keep');
  });

  it('counts the filters and draws the grid, stars, marks and comments', async () => {
    const page = await openShoot(browser, {
      tab: 'selection',
      answers: {
        get_project_detail: value(DETAIL), fetch_selection_manifest: value(MANIFEST),
        fetch_selection_status: value(status({ keep: 1200, reject: 3, note: '  ' })),
      },
    });
    await until(page, () => document.querySelectorAll('#sel-grid .ph-cell').length === 2);
    // The first two count the whole selection, the last two the rows still shown (E.jpg left out).
    assert.deepEqual(await filters(page), ['選ばれた 1,200 *', '選ばれなかった 3', '★付き 2', 'コメント付き 1']);
    assert.deepEqual(await cellNames(page, '#sel-grid .ph-cell'), ['A.jpg ★5', 'C.jpg']);
    assert.equal(await page.getAttribute('#sel-grid [data-name="A.jpg"] .ph-cmt', 'title'), 'いいね');
    assert.equal(await page.isVisible('#sel-note'), false, 'a note of blanks shows no message');
    const table = [
      ['star', ['A.jpg ★5', 'B.jpg ✕ ★3']],
      ['reject', ['B.jpg ★3', 'D.jpg']],
      ['keep', ['A.jpg ★5', 'C.jpg']],
    ];
    for (const [f, names] of table) {
      await page.click('#sel-filters [data-f="' + f + '"]');
      assert.deepEqual(await cellNames(page, '#sel-grid .ph-cell'), names, f);
    }
    await page.click('#sel-filters [data-f="cmt"]');
    assert.equal(await page.isVisible('#sel-grid'), false);
    assert.deepEqual(await page.$$eval('#sel-comments .cmt-row', els => els.map(e => e.querySelector('.cmt-text').textContent + ' | ' + e.querySelector('.cmt-name').textContent)),
      ['いいね | A.jpg ・ ★5']);
    // Every picture was fetched once, however often the filter changed.
    const keys = await page.evaluate(() => __fake.callsOf('fetch_image').map(a => a.key));
    assert.deepEqual(keys.slice().sort(), ['t/0001.jpg', 't/0002.jpg', 't/0003.jpg', 't/0004.jpg']);

    // The viewer shows the selection preview with stars and comment.
    await page.click('#sel-comments [data-name="A.jpg"]');
    await until(page, () => !$('photo-modal').classList.contains('hidden'));
    assert.equal(await page.textContent('#photo-sub'), '★5 ・ 「いいね」');
    assert.ok((await page.evaluate(() => __fake.callsOf('fetch_image').map(a => a.key))).includes('p/0001.jpg'));
    await page.keyboard.press('Escape');

    // Reloaded without any comment, the comment filter falls back to "keep".
    await page.evaluate(m => { __fake.answer('fetch_selection_manifest', m); loadSelection(); },
      { photos: MANIFEST.photos.map(p => ({ ...p, comment: '' })) });
    await until(page, () => document.querySelector('#sel-filters .on') && document.querySelector('#sel-filters .on').dataset.f === 'keep');
    assert.deepEqual(await filters(page), ['選ばれた 1,200 *', '選ばれなかった 3', '★付き 2', 'コメント付き 0 (hidden)']);
    await shot(page, 'selection-grid');
  });

  it('lists the names of an expired shoot with its expiry note, and opens nothing', async () => {
    const table = [
      ['2026-07-01', '写真の保存期間は 7/1 で終わりました'],
      ['junk', '写真の保存期間が終わりました'],
    ];
    for (const [end, note] of table) {
      const page = await openShoot(browser, {
        tab: 'selection',
        answers: {
          get_project_detail: value({ photos: DETAIL.photos.map((p, i) => photo(p.original_filename, i, true)), retention: { selection_expires_at: end } }),
          fetch_selection_manifest: value(MANIFEST), fetch_selection_status: value(status()),
        },
      });
      await until(page, () => document.querySelectorAll('#sel-grid .name-row').length > 0);
      assert.equal(await shown(page, '#sel-expired'), note);
      assert.equal(await page.getAttribute('#sel-grid', 'class'), 'name-list');
      await page.click('#sel-filters [data-f="star"]');
      assert.deepEqual(await page.$$eval('#sel-grid .name-row', els => els.map(e => e.textContent)), ['A.jpg★5', 'B.jpg★3✕', 'E.jpg★2']);
      await page.click('#sel-grid .name-row');
      assert.equal(await page.isVisible('#photo-modal'), false);
      await page.close();
    }
  });

  it('shows every outside text literally', async () => {
    const people = [{ selection_id: 1, name: BAD, handle: BAD, keep: 1, five_star: 0 }, { selection_id: 2, name: 'B', keep: 0, five_star: 0 }];
    const page = await openShoot(browser, {
      tab: 'selection',
      answers: {
        get_project_detail: value({ photos: [photo(BAD, 1)], retention: {} }),
        fetch_selection_manifest: value({ photos: [pick(BAD, 5, 'keep', BAD)] }),
        fetch_selection_status: value(status({ selection_id: 1, note: BAD, selector: { name: BAD }, selections: people })),
      },
    });
    await until(page, () => document.querySelectorAll('#sel-grid .ph-cell').length === 1);
    assert.equal(await page.textContent('#sel-note-who'), BAD + 'さんからのメッセージ');
    assert.equal(await page.textContent('#sel-note-body'), BAD.trim());
    assert.equal(await page.textContent('#sel-people b'), BAD + 'さん @' + BAD);
    assert.equal(await page.getAttribute('#sel-grid .ph-cell', 'data-name'), BAD);
    assert.equal(await page.getAttribute('#sel-grid .ph-cell img', 'alt'), BAD);
    assert.equal(await page.getAttribute('#sel-grid .ph-cmt', 'title'), BAD);
    assert.equal(await page.textContent('#sel-grid .ph-name'), BAD);
    await page.click('#sel-filters [data-f="cmt"]');
    assert.equal(await page.textContent('#sel-comments .cmt-text'), BAD);
    await page.click('#sel-comments .cmt-row');
    assert.equal(await page.textContent('#photo-sub'), '★5 ・ 「' + BAD + '」');
    await page.keyboard.press('Escape');
    await page.evaluate(() => { __fake.reject('fetch_selection_manifest', '<img src=x onerror=alert(1)>'); loadSelection(); });
    await until(page, () => !$('sel-error').classList.contains('hidden'));
    assert.equal(await page.textContent('#sel-error'), '写真を読み込めませんでした（<img src=x onerror=alert(1)>）');
    assert.equal(await foreign(page, 'body'), 0);
  });

  it('offers Lightroom Classic only where it is installed, and writes both send outcomes', async () => {
    const absent = await openShoot(browser, { tab: 'selection', answers: { fetch_selection_status: value(status()) } });
    await until(absent, () => !$('sel-gather').classList.contains('hidden'));
    assert.equal(await absent.isVisible('#sel-lr'), false);
    assert.equal(await absent.getAttribute('#sel-gather', 'class'), 'btn btn-primary');
    await absent.close();

    const page = await openShoot(browser, {
      tab: 'selection',
      fields: { shot_on: '' },
      answers: {
        lightroom_classic_prepare: value({ available: true, restart_needed: false }),
        fetch_selection_status: value(status()), lightroom_classic_send: hold(),
      },
    });
    await until(page, () => !$('sel-lr').classList.contains('hidden'));
    assert.equal(await page.getAttribute('#sel-gather', 'class'), 'btn btn-secondary');
    assert.equal(await page.getAttribute('#sel-lr', 'class'), 'btn btn-primary');
    assert.equal(await page.isVisible('#sel-lr-note'), true);
    const outcomes = [
      [{ value: { restart_needed: true, collection: 'x' } }, 'Adobe Lightroom Classic を一度閉じて開き直してください。初めてのときだけ必要です。開くと確認が出ます。', false],
      [{ value: { restart_needed: false, collection: BAD } }, 'Adobe Lightroom Classic に確認が出ます。「反映する」を押すと、選ばれた写真が「moravend」の中のコレクション「' + BAD + '」に並びます。', false],
      [{ error: BAD }, BAD, true],
    ];
    for (const [outcome, text, ng] of outcomes) {
      await page.click('#sel-lr');
      assert.equal(await page.textContent('#sel-lr'), '送っています…');
      assert.equal(await page.isDisabled('#sel-lr'), true);
      await page.evaluate(o => __fake.settle('lightroom_classic_send', o), outcome);
      await until(page, () => !$('sel-lr').disabled);
      assert.equal(await shown(page, '#sel-lr-result'), text);
      assert.equal(await page.evaluate(() => !!$('sel-lr-result').querySelector('.ng')), ng);
      assert.equal(await page.textContent('#sel-lr'), '★ Adobe Lightroom Classic に反映');
    }
    const sent = await page.evaluate(() => __fake.callsOf('lightroom_classic_send')[0]);
    assert.equal(sent.selectionId, 11);
    assert.equal(sent.shotOn, null);
    assert.equal(sent.sourceFolder, null);
    assert.equal(await foreign(page, 'body'), 0);
  });
});

describe('gather dialog', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const twoPeople = [{ selection_id: 11, name: 'Aoi', keep: 1, five_star: 0 }, { selection_id: 12, name: 'Ren', keep: 1, five_star: 0 }];

  it('gathers a selection: RAW warning, the person as suffix, comments and missing names', async () => {
    const table = [
      // people, import answer, raw box, suffix wanted, result text
      [[], { dest: '/p/moravend_selected_p1', keep_total: 3, copied: 3, five_star: 1, missing: [], csv_path: '', comments: 0, raw_copied: 0 }, true, null,
        'RAW が見つからず、JPEG をまとめました。RAW が別のフォルダにあるときは、フォルダを選び直してください。3枚をまとめました/p/moravend_selected_p1★も書き出しました。Adobe Lightroom Classic、Bridge、Capture One で読み込むと、★が付いて並びます。読み込み済みの写真は「ファイルからメタデータを読み込む」で反映できます。'],
      [twoPeople, { dest: '/p/d_Aoi', keep_total: 3, copied: 2, five_star: 0, missing: [BAD, 'x.jpg'], csv_path: '', comments: 2, raw_copied: 0 }, false, 'Aoi',
        '2枚をまとめました（Aoiさんの分）/p/d_Aoi★も書き出しました。Adobe Lightroom Classic、Bridge、Capture One で読み込むと、★が付いて並びます。読み込み済みの写真は「ファイルからメタデータを読み込む」で反映できます。' +
        'コメント（2枚）は、写真の説明欄と comments.txt、selection.csv に入れました。元のフォルダに見つからない写真 2枚: ' + BAD + ', x.jpg'],
    ];
    for (const [people, out, raw, suffix, text] of table) {
      const page = await openShoot(browser, {
        tab: 'selection',
        answers: { fetch_selection_status: value(status({ selections: people })), import_selection: value(out) },
      });
      await until(page, () => !$('sel-gather').classList.contains('hidden'));
      await page.click('#sel-gather');
      assert.equal(await page.textContent('#gather-title'), 'フォルダにまとめる');
      assert.equal(await page.textContent('#gather-folder'), '未選択');
      assert.equal(await page.isDisabled('#gather-go'), true);
      await page.evaluate(() => __fake.dialogs.push('/home/mika/DCIM/100CANON'));
      await page.click('#gather-pick');
      await until(page, () => $('gather-folder').textContent === '/home/mika/DCIM/100CANON');
      assert.equal(await page.textContent('#gather-pick'), '別のフォルダ');
      assert.equal(await page.evaluate(() => localStorage.getItem('moravend.src.p1')), '/home/mika/DCIM/100CANON');
      if (!raw) await page.uncheck('#gather-raw');
      await page.click('#gather-go');
      await until(page, () => !$('gather-result').classList.contains('hidden'));
      assert.equal(await page.textContent('#gather-result'), text);
      const call = await page.evaluate(() => __fake.callsOf('import_selection')[0]);
      assert.deepEqual(call.opts, { originals_folder: '/home/mika/DCIM/100CANON', dest_folder: null, prefer_raw: raw, dest_suffix: suffix });
      assert.equal(call.manifestJson, null);
      assert.equal(call.selectionId, 11);
      assert.equal(await foreign(page, 'body'), 0);
      await shot(page, 'gather-selection');
      await page.close();
    }
  });

  it('opens the publish flavour on the kept folder, reuses a picked folder for the same shoot', async () => {
    const page = await openShoot(browser, {
      tab: 'publish',
      answers: {
        publish_status: value({ items: [{ delivery_id: 'd1', original_filename: 'a.jpg', status: 'approved' }] }),
        kept_status: value({ folder: '/pics/moravend/撮影A', label: 'ピクチャ/moravend/撮影A', missing: 0 }),
        export_approved: value({ dest: '/pics/moravend_ok_p1', keep_total: 0, copied: 1, five_star: 0, missing: [BAD], csv_path: '', comments: 0, raw_copied: 0 }),
      },
    });
    await until(page, () => !$('pub-gather').classList.contains('hidden'));
    await page.click('#pub-gather');
    await until(page, () => !$('gather-modal').classList.contains('hidden'));
    assert.equal(await page.textContent('#gather-title'), 'OK の写真をフォルダにまとめる');
    assert.equal(await page.textContent('#gather-folder-label'), '仕上がりの写真のフォルダ');
    assert.equal(await page.textContent('#gather-folder'), 'ピクチャ/moravend/撮影A');
    assert.equal(await page.isVisible('#gather-raw-row'), false);
    await page.click('#gather-go');
    await until(page, () => !$('gather-result').classList.contains('hidden'));
    assert.equal(await page.textContent('#gather-result'), '1枚をまとめました/pics/moravend_ok_p1フォルダに見つからない写真 1枚: ' + BAD);
    assert.equal((await page.evaluate(() => __fake.callsOf('export_approved')[0])).originalsFolder, '/pics/moravend/撮影A');

    await page.evaluate(() => __fake.dialogs.push('/work/exports'));
    await page.click('#gather-pick');
    await until(page, () => $('gather-folder').textContent === '/work/exports');
    assert.equal((await page.evaluate(() => __fake.dialogCalls.at(-1).opts.title)), '仕上がりの写真が入っているフォルダ');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#gather-modal'), false);
    await page.click('#pub-gather');
    await until(page, () => !$('gather-modal').classList.contains('hidden'));
    assert.equal(await page.textContent('#gather-folder'), '/work/exports');
    assert.equal(await page.evaluate(() => __fake.callsOf('kept_status').filter(a => a.names.length === 0).length), 1);
    // A click on the backdrop closes; one inside the card does not.
    await page.click('#gather-title');
    assert.equal(await page.isVisible('#gather-modal'), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#gather-modal'), false);

    // Another shoot opens on its own kept folder again.
    await page.evaluate(p => { openDetail(p); pickTab(stepBtns[3]); }, shoot({ project_id: 'p2' }));
    await until(page, () => !$('pub-gather').classList.contains('hidden'));
    await page.click('#pub-gather');
    await until(page, () => !$('gather-modal').classList.contains('hidden'));
    assert.equal(await page.textContent('#gather-folder'), 'ピクチャ/moravend/撮影A');
  });

  it('keeps a long result within 44 % of the window', async () => {
    const missing = Array.from({ length: 400 }, (_, i) => 'IMG_' + String(i).padStart(4, '0') + '.CR3');
    const page = await openShoot(browser, {
      tab: 'selection',
      answers: {
        fetch_selection_status: value(status()),
        import_selection: value({ dest: '/p/d', keep_total: 400, copied: 0, five_star: 0, missing, csv_path: '', comments: 0, raw_copied: 0 }),
      },
    });
    await page.evaluate(() => localStorage.setItem('moravend.src.p1', '/src'));
    await page.evaluate(p => { openDetail(p); pickTab(stepBtns[0]); }, shoot({}));
    await until(page, () => !$('sel-gather').classList.contains('hidden'));
    await page.click('#sel-gather');
    assert.equal(await page.textContent('#gather-folder'), '/src');
    await page.click('#gather-go');
    await until(page, () => !$('gather-result').classList.contains('hidden'));
    const [h, win] = await page.evaluate(() => [$('gather-result').getBoundingClientRect().height, window.innerHeight]);
    assert.ok(h <= win * 0.44 + 0.5, h + ' of ' + win);
    await page.click('#gather-close');
    assert.equal(await page.isVisible('#gather-modal'), false);
  });
});
