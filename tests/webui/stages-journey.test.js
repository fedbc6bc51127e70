// A shoot's stages through the real command layer (moravend-uibridge) against
// the stand-in service, whose control API plays the two clients: selection,
// gathering into a folder, terms, publication and gathering the approved
// originals, with real JPEG files in a temporary Pictures folder.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { realPeers, shot, signUp, until } = require('./harness');

const NAMES = ['IMG_1000.jpg', 'IMG_1001.jpg', 'IMG_1002.jpg', 'IMG_1003.jpg'];

describe('stage journeys', () => {
  const peers = realPeers('moravend-stages-');

  it('two clients choose, the photographer gathers, agrees, asks for publication and gathers the approved originals', async () => {
    const { home, standin, invoke } = peers;
    const shootDir = path.join(home, 'Pictures', 'ロケ');
    fs.mkdirSync(shootDir, { recursive: true });
    NAMES.forEach((n, i) => execFileSync('convert', ['-size', '320x240', 'xc:' + ['#e86c96', '#7fb8e0', '#9fd6b4', '#f2c46d'][i], '-quality', '85', path.join(shootDir, n)]));

    const page = await peers.open();
    await signUp(page, 'stages@example.com');
    const token = await page.evaluate(() => session.token);
    const made = await invoke('process_project', { opts: { folder: shootDir, title: 'ロケ', photographer: 'Mika', event_title: null, shot_on: '2026-08-17', api_base: standin.url, token, max_edge: 800, quality: 80 } });
    const pid = made.project_id;

    // Two people choose from the same link.
    await standin.control('POST', `/_control/projects/${pid}/choose`, {
      selector: 'Aoi', handle: 'aoi_photo', note: '  よろしくお願いします ',
      photos: [{ original_filename: NAMES[0], rating: 5, status: 'keep', comment: 'これが一番' }, { original_filename: NAMES[1], rating: 3, status: 'keep' },
        { original_filename: NAMES[2], rating: 2, status: 'reject' }, { original_filename: NAMES[3], status: 'reject' }],
    });
    await standin.control('POST', `/_control/projects/${pid}/choose`, {
      selector: 'Ren', photos: [{ original_filename: NAMES[2], rating: 4, status: 'keep' }, { original_filename: NAMES[3], status: 'keep', comment: '背景が好き' }],
    });

    await page.evaluate(() => loadProjects());
    await page.evaluate(p => openDetail(projects.find(x => x.project_id === p)), pid);
    await until(page, () => document.querySelectorAll('#sel-people .person').length === 2, undefined, 10000);
    await until(page, () => document.querySelectorAll('#sel-grid .ph-cell img[src]').length === 2, undefined, 10000);
    const chooser = await page.$$eval('#sel-people .person b', els => els.map(e => e.textContent));
    assert.deepEqual(chooser.slice().sort(), ['Aoiさん @aoi_photo', 'Renさん @client-' + chooser.find(t => t.startsWith('Ren')).split('@client-')[1]].sort());
    const who = await page.textContent('#sel-people .person.on b');
    const aoiFirst = who.startsWith('Aoi');
    if (!aoiFirst) {
      await page.click('#sel-people .person:not(.on)');
      await until(page, () => document.querySelector('#sel-people .person.on b').textContent.startsWith('Aoi'), undefined, 10000);
      await until(page, () => $('sel-note').classList.contains('hidden') === false, undefined, 10000);
    }
    await until(page, () => Array.from(document.querySelectorAll('#sel-filters .f-btn:not(.hidden)')).map(e => e.textContent).join('|') ===
      '選ばれた 2|選ばれなかった 2|★付き 3|コメント付き 1', undefined, 10000);
    await until(page, () => document.querySelectorAll('#sel-grid .ph-cell img[src]').length === 2, undefined, 10000);
    assert.equal(await page.textContent('#sel-head'), '2枚が選ばれました');
    assert.equal(await page.textContent('#sel-note-body'), 'よろしくお願いします');
    await page.click('#sel-filters [data-f="cmt"]');
    assert.equal(await page.textContent('#sel-comments .cmt-text'), 'これが一番');
    await shot(page, 'journey-selection');

    // Gather Aoi's choice next to the originals.
    await page.click('#sel-gather');
    await peers.queueDialog(shootDir);
    await page.click('#gather-pick');
    await until(page, d => $('gather-folder').textContent === d, shootDir);
    await page.click('#gather-go');
    await until(page, () => !$('gather-result').classList.contains('hidden'), undefined, 20000);
    const gathered = await page.textContent('#gather-result');
    assert.ok(gathered.includes('2枚をまとめました（Aoiさんの分）'), gathered);
    const dest = await page.textContent('#gather-result .mono');
    assert.ok(fs.existsSync(path.join(dest, 'five_star', NAMES[0])) || fs.existsSync(path.join(dest, 'keep', NAMES[0])), dest);
    assert.ok(fs.readdirSync(path.join(dest, 'keep')).includes(NAMES[1]));
    await shot(page, 'journey-gathered');
    await page.click('#gather-close');

    // The client's terms, then the photographer agrees.
    await standin.control('POST', `/_control/projects/${pid}/terms`, { terms: { sns_post: 'ok', tagging: 'ok', edit: 'consult', note: 'タグ付けしてね' } });
    await page.click('[data-tab="terms"]');
    await until(page, () => $('terms-head').textContent === '掲載条件を確認してください', undefined, 10000);
    assert.deepEqual(await page.$$eval('#terms-list dd', els => els.map(e => e.textContent)), ['してOK', '大きな加工は相談', 'タグ付けしてね']);
    await page.click('#terms-agree');
    await until(page, () => $('terms-head').textContent === '掲載条件に同意済みです', undefined, 10000);
    await until(page, () => document.querySelector('[data-tab="terms"]').classList.contains('done'), undefined, 10000);

    // Two finished photos reach the service through its delivery upload (the
    // delivery command's own route), then the publication question goes out.
    for (const [i, n] of [NAMES[0], NAMES[1]].entries()) {
      const body = execFileSync('convert', ['-size', '600x400', 'xc:#888888', 'jpeg:-']);
      const key = String(i + 1).padStart(4, '0') + '.jpg';
      for (const variant of ['', 'thumb']) {
        const r = await fetch(`${standin.url}/api/projects/${pid}/delivery/${key}`, {
          method: 'PUT', body,
          headers: { authorization: 'Bearer ' + token, 'content-type': 'image/jpeg', 'x-original-filename': n, 'x-width': '600', 'x-height': '400', ...(variant ? { 'x-variant': variant } : {}) },
        });
        assert.equal(r.status, 200, await r.text());
      }
    }
    await page.evaluate(() => loadProjects());
    await page.click('[data-tab="publish"]');
    await until(page, () => $('pub-head').textContent === '掲載確認はまだ送っていません', undefined, 10000);
    await page.click('#pub-request');
    await until(page, () => !$('pub-request-result').classList.contains('hidden'), undefined, 10000);
    assert.equal(await page.textContent('#pub-request-result'), '2枚の掲載確認を送りました');
    assert.equal(await page.textContent('#pub-head'), '返事待ち 2枚');

    const status = await (await fetch(`${standin.url}/api/projects/${pid}/publish-status`, { headers: { authorization: 'Bearer ' + token } })).json();
    const idOf = name => status.items.find(x => x.original_filename === name).delivery_id;
    await standin.control('POST', `/_control/projects/${pid}/publish`, { decision: 'approved', delivery_ids: [idOf(NAMES[0])] });
    await standin.control('POST', `/_control/projects/${pid}/publish`, { decision: 'declined', delivery_ids: [idOf(NAMES[1])], reasons: ['顔が写っている'] });
    await page.click('#pub-refresh');
    await until(page, () => $('pub-head').textContent === '掲載OK 1枚 ・ NG 1枚' && document.querySelectorAll('#pub-list .pub-row').length === 2, undefined, 10000);
    const rows = await page.$$eval('#pub-list .pub-row', els => els.map(e => e.dataset.name + ' ' + e.querySelector('.tag').textContent + ' ' + e.dataset.sub));
    assert.deepEqual(rows.slice().sort(), [NAMES[0] + ' OK 掲載OK', NAMES[1] + ' NG 掲載NG ・ 理由: 顔が写っている']);
    // Each answer row gets its delivered photo's thumbnail.
    await until(page, () => document.querySelectorAll('#pub-list img[src]').length === 2, undefined, 10000);
    await shot(page, 'journey-publish');

    // The approved original is gathered from the originals' folder.
    await page.click('#pub-gather');
    await until(page, () => !$('gather-modal').classList.contains('hidden'), undefined, 10000);
    await peers.queueDialog(shootDir);
    await page.click('#gather-pick');
    await until(page, d => $('gather-folder').textContent === d, shootDir);
    await page.click('#gather-go');
    await until(page, () => !$('gather-result').classList.contains('hidden'), undefined, 20000);
    assert.ok((await page.textContent('#gather-result')).startsWith('1枚をまとめました'), await page.textContent('#gather-result'));
    const okDir = await page.textContent('#gather-result .mono');
    assert.deepEqual(fs.readdirSync(okDir), [NAMES[0]]);
  });
});
