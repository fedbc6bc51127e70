// The page from the keyboard alone, through moravend-uibridge against the
// stand-in: the drop areas open the folder dialog from Enter and Space, every
// dialog takes the focus, keeps Tab inside and gives the focus back when it
// closes, and the calendar hands the focus back to its button.
'use strict';
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { realPeers, shot, signUp, until } = require('./harness');
const { makeShoot, openFromSidebar, photoFolder } = require('./peer-fixtures');

const NAMES = ['K_0001.jpg', 'K_0002.jpg', 'K_0003.jpg'];

// The focused element (its id or tag) and whether it lies inside root.
const focus = (page, root) => page.evaluate(r => {
  const el = document.activeElement;
  return { name: el.id ? '#' + el.id : el.tagName.toLowerCase(), inside: !!r && document.querySelector(r).contains(el) };
}, root);
const focused = (page, sel) => page.evaluate(s => document.activeElement === document.querySelector(s), sel);

// Polls fn in the test until it gives a truthy value (within 10 s).
async function eventually(fn, what) {
  for (const deadline = Date.now() + 10000; ;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 20));
  }
}

describe('keyboard', () => {
  const peers = realPeers('moravend-keys-');
  let gate;
  let page;
  let pid;

  before(async () => {
    // Opened before anyone signed in, this page stays on the sign-in gate.
    gate = await peers.open();
    page = await peers.open();
    await signUp(page, 'keys@example.com');
    pid = await makeShoot(peers, page, '撮影K', NAMES);
    await peers.standin.control('POST', `/_control/projects/${pid}/choose`, {
      selector: 'Aoi', photos: NAMES.map(n => ({ original_filename: n, status: 'keep' })),
    });
  });

  it('Enter and Space on a drop area open the folder dialog', async () => {
    const folder = photoFolder(peers, '夏祭り', ['F_0001.jpg', 'F_0002.jpg']);
    const rows = [
      // pane opened first, drop area, key, the folder the dialog answers (null: cancelled)
      ['#nav-upload', '#dropzone', 'Enter', null],
      ['#nav-upload', '#dropzone', 'Space', null],
      ['.side-home', '#home-drop', 'Enter', null],
      ['.side-home', '#home-drop', 'Space', folder],
    ];
    for (const [pane, area, key, answer] of rows) {
      await page.click(pane);
      const before = (await peers.dialogCalls()).length;
      await peers.queueDialog(answer);
      await page.focus(area);
      await page.keyboard.press(key);
      const calls = await eventually(async () => { const c = await peers.dialogCalls(); return c.length > before && c; }, 'the dialog of ' + area + ' ' + key);
      assert.deepEqual(calls.slice(before), [{ kind: 'open', opts: { directory: true, title: '撮影フォルダを選択' } }], area + ' ' + key);
    }
    // The last answer was a folder: the new shoot pane took it.
    await until(page, () => !$('pane-upload').classList.contains('hidden') && $('scan-count').textContent === '2', undefined, 10000);
    assert.equal(await page.inputValue('#title'), '夏祭り');
  });

  it('a dialog takes the focus, keeps Tab inside and gives the focus back', async () => {
    const rows = [
      // page, reach the opener, opener, dialog, its accessible name, whether Escape closes it
      [gate, async () => {}, '#auth-forgot', '#reset-modal', 'パスワードの再設定', true],
      [page, () => openFromSidebar(page, pid, 'selection'), '#d-qr', '#qr-modal', 'QR コード', false],
      [page, () => until(page, () => !$('sel-gather').classList.contains('hidden'), undefined, 10000), '#sel-gather', '#gather-modal', 'フォルダにまとめる', true],
      [page, () => until(page, () => !!document.querySelector('#sel-grid .ph-cell img[src]'), undefined, 10000), '#sel-grid .ph-cell', '#photo-modal', NAMES[0], true],
    ];
    for (const [p, reach, opener, dialog, name, escapes] of rows) {
      await reach();
      await p.focus(opener);
      await p.keyboard.press('Enter');
      await until(p, d => !document.querySelector(d).classList.contains('hidden'), dialog, 10000);
      assert.equal((await focus(p, dialog)).inside, true, dialog + ' takes the focus');
      assert.equal(await p.getByRole('dialog', { name, exact: true }).count(), 1, dialog + ' is named');
      // Round the dialog's controls and past them, both ways: never outside.
      for (const key of ['Tab', 'Shift+Tab']) {
        const seen = new Set();
        for (let k = 0; k < 8; k++) {
          await p.keyboard.press(key);
          const f = await focus(p, dialog);
          assert.equal(f.inside, true, dialog + ' ' + key + ' reached ' + f.name);
          seen.add(f.name);
        }
        assert.ok(seen.size >= 2, dialog + ' ' + [...seen]);
      }
      await p.keyboard.press('Escape');
      if (!escapes) {
        assert.equal(await p.isVisible(dialog), true, dialog + ' stays open on Escape');
        await p.focus(dialog + ' .btn-primary');
        await p.keyboard.press('Enter');
      }
      await until(p, d => document.querySelector(d).classList.contains('hidden'), dialog);
      assert.equal(await focused(p, opener), true, dialog + ' gives the focus back, not to ' + (await focus(p, null)).name);
    }
    await shot(page, 'keys-dialog-closed');
  });

  it('the calendar gives the focus back to its button', async () => {
    await page.click('#nav-upload');
    const rows = [
      // control focused in the calendar, key, where the focus is then, whether the calendar stays open
      ['.cal-day:not(.out)', 'Escape', '#shot-on-trigger', false],
      ['.cal-day:not(.out)', 'Enter', '#shot-on-trigger', false],
      ['[data-today]', 'Space', '#shot-on-trigger', false],
      ['[data-mv="1"]', 'Enter', '#cal-pop [data-mv="1"]', true],
      ['[data-mv="-1"]', 'Space', '#cal-pop [data-mv="-1"]', true],
    ];
    for (const [control, key, then, open] of rows) {
      await page.focus('#shot-on-trigger');
      if (await page.evaluate(() => $('cal-pop').classList.contains('hidden'))) await page.keyboard.press('Enter');
      await until(page, () => !$('cal-pop').classList.contains('hidden'));
      await page.focus('#cal-pop ' + control);
      await page.keyboard.press(key);
      const name = control + ' ' + key;
      assert.equal(await page.evaluate(() => !$('cal-pop').classList.contains('hidden')), open, name);
      assert.equal(await focused(page, then), true, name + ' left the focus on ' + (await focus(page, null)).name);
    }
    assert.notEqual(await page.inputValue('#shot-on'), '');
  });
});
