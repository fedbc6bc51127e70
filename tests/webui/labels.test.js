// Labels that confirm a copy or a save, pressed twice within their pause,
// through moravend-uibridge against the stand-in: each shows its confirmation
// for its whole pause after the last press, then its own text again for good.
// The page's clock stands still; only the test moves it.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { realPeers, signUp, until } = require('./harness');
const { makeShoot, photoFolder, openFromSidebar, trackCalls } = require('./peer-fixtures');

describe('confirmation labels', () => {
  const peers = realPeers('moravend-labels-');

  it('return to their own text after the pause of the last press', async () => {
    const page = await peers.open({ clock: true });
    const settled = trackCalls(page);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await signUp(page, 'labels@example.com');
    const pid = await makeShoot(peers, page, '撮影L', ['L_0001.jpg']);
    const saved = [];
    // Presses the button; resolves once the press has done its work.
    const saveQr = button => async () => {
      const file = path.join(peers.home, 'qr-' + saved.length + '.png');
      saved.push(file);
      await peers.queueDialog(file);
      await page.click(button);
      // The file is written while the save command runs; its answer follows.
      for (const deadline = Date.now() + 10000; !fs.existsSync(file);) {
        assert.ok(Date.now() < deadline, 'no ' + file);
        await new Promise(r => setTimeout(r, 20));
      }
      await settled();
      assert.equal(fs.readFileSync(file).subarray(1, 4).toString(), 'PNG', file);
    };
    const copy = (button, link) => async () => {
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await page.click(button);
      await until(page, l => navigator.clipboard.readText().then(t => t === l), await link());
    };
    const doneLink = () => page.textContent('#done-url');
    const detailLink = () => page.evaluate(() => shareUrl(current));
    const rows = [
      // where, the label that confirms, its own text, the confirmation, pause in ms, a press
      ['new shoot', '#done-save-qr', 'QR コードを保存', '保存しました', 1600, saveQr('#done-save-qr')],
      ['new shoot', '#done-copy', 'リンクをコピー', 'コピーしました', 1400, copy('#done-copy', doneLink)],
      ['QR dialog', '#qr-save', 'QR コードを保存', '保存しました', 1600, saveQr('#qr-save')],
      ['detail', '#d-copy-label', 'リンクをコピー', 'コピーしました', 1400, copy('#d-copy', detailLink)],
    ];
    const reach = {
      'new shoot': async () => {
        await peers.queueDialog(photoFolder(peers, '撮影N', ['N_0001.jpg']));
        await page.click('.side-home');
        await page.click('#home-drop');
        await until(page, () => !$('start').disabled, undefined, 10000);
        await page.click('#start');
        await until(page, () => !$('view-done').classList.contains('hidden'), undefined, 20000);
      },
      'QR dialog': async () => {
        await openFromSidebar(page, pid);
        await page.click('#d-qr');
        await until(page, () => !$('qr-modal').classList.contains('hidden'));
      },
      detail: async () => page.click('#qr-close'),
    };
    const label = sel => page.textContent(sel);
    let at = null;
    for (const [where, shows, own, flash, pause, press] of rows) {
      if (where !== at) await reach[where]();
      at = where;
      const name = where + ' ' + shows;
      assert.equal(await label(shows), own, name);
      await press();
      assert.equal(await label(shows), flash, name);
      await page.clock.runFor(pause - 600);
      await press();
      await page.clock.runFor(pause - 1);
      assert.equal(await label(shows), flash, name + ': cut short by the first press');
      await page.clock.runFor(1);
      assert.equal(await label(shows), own, name);
      await page.clock.runFor(pause * 2);
      assert.equal(await label(shows), own, name + ': for good');
    }
    assert.deepEqual(page.pageErrors, []);
  });
});
