// Delivering finished photos through the real command layer (moravend-uibridge)
// against the stand-in service: JPEGs exported into the watched shoot folder are
// planned and delivered, an edited one is sent again as a replacement, and a
// delivered photo missing on this computer is saved back from the service.
// The page's clock stands still, so every look at the folder is a tick the test
// makes; file times are set in the past so the native side sees settled files.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { realPeers, shot, signUp, until } = require('./harness');

const NAMES = ['IMG_2000.jpg', 'IMG_2001.jpg', 'IMG_2002.jpg'];

// Writes a solid-colour JPEG whose modification time lies secondsAgo in the past.
function writeJpeg(file, colour, secondsAgo) {
  execFileSync('convert', ['-size', '480x320', 'xc:' + colour, '-quality', '90', file]);
  const t = Date.now() / 1000 - secondsAgo;
  fs.utimesSync(file, t, t);
}

// The colour at the centre of a delivered photo's thumbnail in the grid.
const cellColour = (page, name) => page.evaluate(n => {
  const img = document.querySelector('#dlv-list .ph-cell[data-name="' + n + '"] img');
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3));
}, name);
const near = (rgb, want) => rgb.every((v, i) => Math.abs(v - want[i]) <= 12);

describe('delivery journey', () => {
  const peers = realPeers('moravend-deliver-');

  it('finished photos in the shoot folder are delivered, an edited one replaces its earlier copy, and a lost copy is saved back', async () => {
    const { home, standin, invoke } = peers;
    const originals = path.join(home, 'Pictures', '撮影');
    fs.mkdirSync(originals, { recursive: true });
    NAMES.forEach(n => execFileSync('convert', ['-size', '320x240', 'xc:#a0a0a0', '-quality', '85', path.join(originals, n)]));

    const page = await peers.open({ clock: true });
    await signUp(page, 'deliver@example.com');
    const token = await page.evaluate(() => session.token);
    const made = await invoke('process_project', { opts: { folder: originals, title: '納品', photographer: 'Mika', event_title: null, shot_on: '2026-08-17', api_base: standin.url, token, max_edge: 800, quality: 80 } });
    const pid = made.project_id;
    await standin.control('POST', `/_control/projects/${pid}/choose`, {
      selector: 'Aoi', photos: [{ original_filename: NAMES[0], status: 'keep' }, { original_filename: NAMES[1], rating: 4, status: 'keep' }, { original_filename: NAMES[2], status: 'reject' }],
    });
    await standin.control('POST', `/_control/projects/${pid}/terms`, { terms: { sns_post: 'ok', tagging: 'ok', edit: 'ok' } });

    await page.evaluate(() => loadProjects());
    await until(page, p => projects.some(x => x.project_id === p), pid, 10000);
    await page.evaluate(p => openDetail(projects.find(x => x.project_id === p)), pid);
    await page.click('[data-tab="terms"]');
    await until(page, () => $('terms-head').textContent === '掲載条件を確認してください', undefined, 10000);
    await page.click('#terms-agree');
    await until(page, () => $('terms-head').textContent === '掲載条件に同意済みです', undefined, 10000);

    // The delivery tab looks at the shoot folder, which nothing has made yet.
    await page.click('[data-tab="deliver"]');
    await until(page, () => folderPlan && folderPlan.is_shoot_folder, undefined, 10000);
    assert.equal(await page.textContent('#kept-label'), '書き出し先');
    assert.equal(await page.evaluate(() => $('dlv-box').classList.contains('empty')), true);
    assert.equal(await page.evaluate(() => $('dlv-plan').classList.contains('hidden')), true);
    const shootDir = await page.evaluate(() => folderPlan.folder);
    assert.ok(shootDir.startsWith(path.join(home, 'Pictures')), shootDir);

    // An editing program exports the two chosen photos; the next look plans them.
    fs.mkdirSync(shootDir, { recursive: true });
    writeJpeg(path.join(shootDir, NAMES[0]), '#e86c96', 60);
    writeJpeg(path.join(shootDir, NAMES[1]), '#7fb8e0', 60);
    await page.clock.runFor(2000);
    await until(page, () => $('dlv-plan-head').textContent === 'Aoiさんに 2枚を納品します', undefined, 10000);
    assert.equal(await page.evaluate(() => $('dlv-box').classList.contains('empty')), false);
    assert.equal(await page.evaluate(() => $('dlv-plan-sub').classList.contains('hidden')), true);
    assert.equal(await page.textContent('#dlv-plan-lines'), '相手が選んだ写真はすべて入っています');
    assert.equal(await page.isEnabled('#dlv-start'), true);
    await shot(page, 'journey-deliver-plan');

    await page.click('#dlv-start');
    await until(page, () => $('dlv-head').textContent === '2枚を納品しました' && !dlvRun, undefined, 20000);
    await until(page, () => document.querySelectorAll('#dlv-list .ph-cell img[src]').length === 2, undefined, 10000);
    assert.deepEqual((await page.$$eval('#dlv-list .ph-cell', els => els.map(e => e.dataset.name))).sort(), [NAMES[0], NAMES[1]]);
    assert.ok(near(await cellColour(page, NAMES[0]), [0xe8, 0x6c, 0x96]));
    assert.equal(await page.evaluate(() => $('dlv-progress').classList.contains('hidden')), true);
    assert.equal(await page.evaluate(() => $('dlv-result').classList.contains('hidden')), true);
    // Everything in the folder is delivered: nothing left to plan or to save.
    await until(page, () => $('dlv-plan').classList.contains('hidden') && $('dlv-start').classList.contains('hidden'), undefined, 10000);
    assert.equal(await page.evaluate(() => $('kept-save').classList.contains('hidden')), true);
    await until(page, () => document.querySelector('[data-tab="deliver"]').classList.contains('done'), undefined, 10000);
    await shot(page, 'journey-delivered');

    // One photo is exported again after editing. The first look sees it change
    // (still being written); the next finds it settled and plans it as edited.
    writeJpeg(path.join(shootDir, NAMES[0]), '#2e8b57', 30);
    await page.clock.runFor(2000);
    await until(page, () => $('dlv-plan-head').textContent === '書き出しを待っています(2枚)', undefined, 10000);
    assert.equal(await page.isDisabled('#dlv-start'), true);
    await page.clock.runFor(2000);
    await until(page, () => $('dlv-plan-head').textContent === 'Aoiさんに 1枚を納品します', undefined, 10000);
    assert.equal(await page.textContent('#dlv-plan-sub'), '直した写真 1枚');
    assert.deepEqual(await page.evaluate(() => folderPlan.send), [NAMES[0]]);

    await page.click('#dlv-start');
    await until(page, () => !$('dlv-result').classList.contains('hidden') && !dlvRun, undefined, 20000);
    assert.equal(await page.textContent('#dlv-result'), '1枚を差し替えました');
    assert.equal(await page.textContent('#dlv-result b'), '1枚');
    assert.equal(await page.textContent('#dlv-head'), '2枚を納品しました');
    // The grid shows the replacement, not the cached earlier picture.
    await until(page, () => document.querySelectorAll('#dlv-list .ph-cell img[src]').length === 2, undefined, 10000);
    assert.ok(near(await cellColour(page, NAMES[0]), [0x2e, 0x8b, 0x57]));
    assert.ok(near(await cellColour(page, NAMES[1]), [0x7f, 0xb8, 0xe0]));
    await until(page, () => $('dlv-plan').classList.contains('hidden'), undefined, 10000);
    await shot(page, 'journey-redelivered');

    // A delivered photo disappears from this computer: the tab offers to save
    // the rest, and saving brings back the delivered picture from the service.
    fs.rmSync(path.join(shootDir, NAMES[1]));
    await page.clock.runFor(2000);
    await until(page, () => !$('kept-save').classList.contains('hidden') && $('kept-save').textContent === '残りの1枚を保存', undefined, 10000);
    await page.click('#kept-save');
    await until(page, () => !keptRun && $('kept-save').classList.contains('hidden'), undefined, 20000);
    assert.equal(await page.evaluate(() => $('kept-note').classList.contains('hidden')), true);
    const saved = path.join(shootDir, NAMES[1]);
    assert.ok(fs.existsSync(saved));
    const px = execFileSync('convert', [saved, '-gravity', 'center', '-crop', '1x1+0+0', '-depth', '8', 'txt:-']).toString();
    const hex = /#([0-9A-F]{6})/i.exec(px)[1];
    assert.ok(near([0, 2, 4].map(i => parseInt(hex.slice(i, i + 2), 16)), [0x7f, 0xb8, 0xe0]), px);
    assert.deepEqual(fs.readdirSync(shootDir).filter(n => n.endsWith('.jpg')).sort(), [NAMES[0], NAMES[1]]);
    assert.deepEqual(page.pageErrors, []);
  });
});
