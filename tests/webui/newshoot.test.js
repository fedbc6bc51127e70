// The new shoot pane and its calendar, with the scripted bridge.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, HOSTILE, SESSION, signedIn } = require('./harness');

const files = (n, dir = '/photos') => Array.from({ length: n }, (_, i) => ({ path: dir + '/IMG_' + String(i).padStart(4, '0') + '.jpg', file_name: 'IMG_' + String(i).padStart(4, '0') + '.jpg', bytes: 5_000_000 }));

// Signed in with a saved photographer name, no date guess and blank thumbnails.
function withName(browser, extra = {}) {
  return signedIn(browser, {
    ...extra,
    init: { fn: () => localStorage.setItem('photographer', 'Mika Studio'), arg: null },
    bridge: { ...(extra.bridge || {}), answers: {
      guess_shot_on: { kind: 'value', value: null }, local_thumb: { kind: 'value', value: 'data:image/jpeg;base64,AA==' },
      ...((extra.bridge || {}).answers || {}),
    } },
  });
}
const todayText = () => { const d = new Date(); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); };

describe('new shoot pane', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('scans a folder, fills the figures and a strip of 16 spread pictures', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(40, '/photos/8月17日 ロケ') } } } });
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/photos/8月17日 ロケ'));
    await until(page, () => __fake.callsOf('local_thumb').length === 16);
    const got = await page.evaluate(() => ({
      picks: __fake.callsOf('local_thumb').map(a => Number(a.path.match(/IMG_(\d+)/)[1])),
      count: $('scan-count').textContent, size: $('scan-size').textContent + $('scan-unit').textContent, to: $('scan-to').textContent,
      title: $('title').value, filled: $('dropzone').classList.contains('filled'), start: $('start').disabled, strip: $('scan-strip').children.length,
      date: $('shot-on').value,
    }));
    assert.deepEqual(got.picks.sort((a, b) => a - b), [0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 37]);
    assert.deepEqual([got.count, got.size, got.to], ['40', '200MB', '相手に届くのは約8MB ・ 期限は30日']);
    assert.deepEqual([got.title, got.filled, got.start, got.strip], ['8月17日 ロケ', true, false, 16]);
    assert.equal(got.date, todayText(), 'no guess fills today');
    await shot(page, 'new-shoot-scanned');
  });

  it('keeps camera folder names out of the title and never replaces a typed one', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(2) } } } });
    await page.click('#nav-upload');
    const table = [
      ['/media/card/DCIM/100CANON', ''], ['/m/100_FUJI', ''], ['/m/10051205', ''], ['/m/100MSDCF', ''], ['/media/card/DCIM', ''],
      ['/m/dcim', ''], ['E:\\', ''], ['E:', ''], ['/Volumes/X', ''], ['/Volumes/X/', ''],
      ['/Volumes/X/Shoot', 'Shoot'], ['C:\\Users\\mika\\Pictures\\結婚式', '結婚式'], ['/m/1000CANON', '1000CANON'], ['/m/100CANO', '100CANO'],
    ];
    for (const [path, title] of table) {
      await page.evaluate(() => { $('title').value = ''; });
      await page.evaluate(p => setFolder(p), path);
      assert.equal(await page.inputValue('#title'), title, path);
      if (!title) assert.equal(await page.evaluate(() => document.activeElement.id), 'title', 'an empty title is focused');
    }
    await page.fill('#title', '手で付けた名前');
    await page.evaluate(() => setFolder('/m/Other'));
    assert.equal(await page.inputValue('#title'), '手で付けた名前');
    assert.equal(await page.isEnabled('#start'), true);
  });

  it('takes a guessed date over any, fills today for none and keeps the date when the guess fails', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(1) } } } });
    const cases = [
      [{ kind: 'value', value: '2024-03-09' }, '2025-01-01', '2024-03-09'],
      [{ kind: 'value', value: null }, '2025-01-01', '2025-01-01'],
      [{ kind: 'value', value: null }, '', todayText()],
      [{ kind: 'error', error: 'フォルダが見つかりません: /x' }, '2025-01-01', '2025-01-01'],
      [{ kind: 'error', error: 'x' }, '', ''],
    ];
    for (const [guess, before, after] of cases) {
      await page.evaluate(([g, b]) => { if (g.kind === 'value') __fake.answer('guess_shot_on', g.value); else __fake.reject('guess_shot_on', g.error); $('shot-on').value = b; }, [guess, before]);
      const n = await page.evaluate(() => __fake.callsOf('guess_shot_on').length);
      await page.evaluate(() => setFolder('/m/x'));
      await until(page, k => __fake.callsOf('guess_shot_on').length === k + 1, n);
      await page.waitForTimeout(20);
      assert.equal(await page.inputValue('#shot-on'), after, JSON.stringify(guess));
    }
  });

  it('shows why a folder was not taken', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: [] } } } });
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/empty'));
    assert.equal(await page.textContent('#upload-error'), '対応する画像がありません（JPG / PNG / WebP / HEIC / HEIF / AVIF）');
    assert.equal(await page.evaluate(() => folder), null);
    await page.evaluate(() => __fake.reject('scan_folder', 'フォルダが見つかりません: /x.jpg'));
    await page.evaluate(() => setFolder('/x.jpg'));
    assert.equal(await page.textContent('#upload-error'), 'フォルダが見つかりません: /x.jpg');
  });

  it('asks for a title and a photographer before starting', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: { ...SESSION, name: '' } }, scan_folder: { kind: 'value', value: files(3) }, guess_shot_on: { kind: 'value', value: null }, local_thumb: { kind: 'value', value: '' } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/m/100CANON'));
    assert.equal(await page.isDisabled('#start'), true);
    await page.evaluate(() => { $('start').disabled = false; $('start').click(); });
    assert.equal(await page.textContent('#upload-error'), '撮影の名前を入力してください');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'title');
    await page.fill('#title', '  展示会  ');
    await page.click('#start');
    assert.equal(await page.textContent('#upload-error'), '「設定」で撮影者名を入力してください');
    assert.equal(await page.isVisible('#pane-settings'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'photographer');
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('process_project')), []);
  });

  it('runs one upload with its progress, then the done view and the detail', async () => {
    const list = [{ project_id: 'new1', code: 'X1', title: '展示会', is_owner: true, status: 'ready', created_at: '2026-08-01T00:00:00Z', shot_on: '2024-03-09', photo_count: 3 }];
    const page = await withName(browser, { clock: true, bridge: { answers: { scan_folder: { kind: 'value', value: files(3) }, process_project: { kind: 'hold' }, qr_png: { kind: 'value', value: 'data:image/png;base64,iVBORw0KGgo=' } } } });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/photos/展示会'));
    await page.evaluate(() => { $('shot-on').value = '2024-03-09'; });
    await page.click('#start');
    const opts = await page.evaluate(() => __fake.callsOf('process_project')[0].opts);
    assert.deepEqual(opts, { folder: '/photos/展示会', title: '展示会', photographer: 'Mika Studio', event_title: null, shot_on: '2024-03-09', api_base: SESSION.api_base, token: 'tok', max_edge: 1800, quality: 85 });
    assert.equal(await page.isVisible('#view-run'), true);
    assert.equal(await page.textContent('#nav-upload-label'), 'アップロード中 0%');
    const progress = [
      [{ stage: 'scanning', done: 0, total: 0, current: '' }, '0', '—'],
      [{ stage: 'compressing', done: 3, total: 3, current: 'IMG_0002.jpg' }, '62', 'IMG_0002.jpg'],
      [{ stage: 'uploading', done: 1, total: 2, current: 'p0001.pack' }, '81', 'p0001.pack'],
      [{ stage: 'uploading', done: 2, total: 2, current: '' }, '100', '—'],
      [{ stage: 'done', done: 3, total: 3, current: '' }, '100', '—'],
    ];
    for (const [payload, pct, file] of progress) {
      await page.evaluate(p => __fake.emit('compress://progress', p), payload);
      assert.deepEqual(await page.evaluate(() => [$('run-pct').textContent, $('run-file').textContent, $('run-bar').style.width]), [pct, file, pct + '%']);
    }
    await page.click('#nav-guide');
    assert.equal(await page.textContent('#nav-upload-label'), 'アップロード中 100%');
    await page.evaluate(() => processing && $('update-go').click());
    assert.equal(await page.textContent('#update-text'), '送っている写真があります。終わってから押してください');
    await page.click('#nav-upload');
    await page.evaluate(l => __fake.answer('list_projects', l), list);
    await page.evaluate(() => __fake.settle('process_project', { value: { project_id: 'new1', code: 'X1', share_url: 'https://moravend.example/e/X1', photo_count: 1234, failed: [['bad.jpg', 'decode'], ['<b>x</b>.jpg', 'x']], total_source_bytes: 1, total_preview_bytes: 1, avg_preview_kb: 1, elapsed_secs: 1 } }));
    await until(page, () => !$('view-done').classList.contains('hidden'));
    await until(page, () => $('done-qr').querySelector('img.qr-img'));
    const done = await page.evaluate(() => ({
      title: $('done-title').textContent, url: $('done-url').textContent, fail: $('done-fail').textContent, label: $('nav-upload-label').textContent,
      src: localStorage.getItem('moravend.src.new1'), selected: listSelected, processing,
    }));
    assert.deepEqual(done, { title: '展示会 ・ 1,234枚', url: 'https://moravend.example/e/X1', fail: '2枚を処理できませんでした: bad.jpg, <b>x</b>.jpg', label: '新しい撮影', src: '/photos/展示会', selected: 'new1', processing: false });
    await shot(page, 'new-shoot-done');
    await page.click('#done-copy');
    await until(page, () => $('done-copy').textContent === 'コピーしました');
    await page.clock.runFor(1400);
    assert.equal(await page.textContent('#done-copy'), 'リンクをコピー');
    await page.click('#done-open');
    await until(page, () => !$('pane-detail').classList.contains('hidden'));
    assert.equal(await page.textContent('#d-title'), '展示会');
    await page.click('#nav-upload');
    assert.deepEqual(await page.evaluate(() => [$('view-idle').classList.contains('hidden'), $('title').value, $('shot-on').value, folder]), [false, '', '', null]);
  });

  it('returns to the form with the failure text', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(3) }, process_project: { kind: 'error', error: '全 3 枚の圧縮に失敗しました(先頭: a.jpg)' } } } });
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/photos/shoot'));
    await page.click('#start');
    await until(page, () => !$('upload-error').classList.contains('hidden'));
    assert.equal(await page.textContent('#upload-error'), '全 3 枚の圧縮に失敗しました(先頭: a.jpg)');
    assert.deepEqual(await page.evaluate(() => [$('view-idle').classList.contains('hidden'), $('title').value, folder, processing, $('nav-upload-label').textContent]),
      [false, 'shoot', '/photos/shoot', false, '新しい撮影']);
  });

  it('shows a link finished elsewhere once, then an empty form', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(2) }, process_project: { kind: 'hold' }, qr_png: { kind: 'error', error: 'x' } } } });
    await page.click('#nav-upload');
    await page.evaluate(() => setFolder('/photos/a'));
    await page.click('#start');
    await page.evaluate(() => openDetail({ project_id: 'other', code: 'o', title: 'other', photo_count: 1, created_at: '2026-01-01T00:00:00Z' }));
    await page.evaluate(() => __fake.settle('process_project', { value: { project_id: 'n2', code: 'c', share_url: 'u', photo_count: 2, failed: [] } }));
    await until(page, () => !processing);
    assert.equal(await page.evaluate(() => listSelected), 'other', 'the row of the open detail stays marked');
    assert.equal(await page.evaluate(() => $('done-qr').innerHTML), '');
    assert.equal(await page.isVisible('#done-fail'), false);
    await page.click('#nav-upload');
    assert.equal(await page.isVisible('#view-done'), true, 'shown once');
    await page.click('#nav-guide');
    await page.click('#nav-upload');
    assert.equal(await page.isVisible('#view-idle'), true, 'then an empty form');
  });

  it('takes the first dropped path on the home and new shoot panes only, and none while uploading', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(2) }, process_project: { kind: 'hold' } } } });
    const armed = () => page.evaluate(() => [$('home-drop').classList.contains('armed'), $('dropzone').classList.contains('armed')]);
    const drop = paths => page.evaluate(p => __fake.emit('drag://drop', { paths: p, position: { x: 1, y: 1 } }), paths);
    await until(page, () => __fake.listening('drag://drop') === 1);
    await page.evaluate(() => __fake.emit('drag://enter', { paths: ['/a'], position: { x: 1, y: 1 } }));
    assert.deepEqual(await armed(), [true, true]);
    await page.evaluate(() => __fake.emit('drag://leave', null));
    assert.deepEqual(await armed(), [false, false]);
    await page.evaluate(() => __fake.emit('drag://enter', {}));
    await drop(['/photos/one', '/photos/two', '/photos/three']);
    assert.deepEqual(await armed(), [false, false]);
    await until(page, () => __fake.callsOf('scan_folder').length === 1);
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('scan_folder')), [{ folder: '/photos/one' }]);
    assert.equal(await page.isVisible('#pane-upload'), true);
    await drop(['/photos/four']);
    await until(page, () => folder === '/photos/four');
    for (const pane of ['guide', 'settings']) {
      await page.click('#nav-' + pane);
      await page.evaluate(() => __fake.emit('drag://enter', {}));
      assert.deepEqual(await armed(), [false, false], pane);
      await drop(['/photos/' + pane]);
    }
    await page.evaluate(() => openDetail({ project_id: 'd', code: 'd', title: 'd', photo_count: 1, created_at: '2026-01-01T00:00:00Z' }));
    await drop(['/photos/detail']);
    await page.evaluate(() => { showPane('upload'); $('start').click(); });
    await page.evaluate(() => __fake.emit('drag://enter', {}));
    assert.deepEqual(await armed(), [false, false]);
    await drop(['/photos/while']);
    await page.waitForTimeout(30);
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('scan_folder').map(a => a.folder)), ['/photos/one', '/photos/four']);
    assert.equal(await page.evaluate(() => folder), '/photos/four');
  });

  it('opens the folder dialog from both drop areas and from "別のフォルダ"', async () => {
    const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(2) } } } });
    await page.evaluate(() => __fake.dialogs.push('/picked/home', '/picked/other', null));
    await page.click('#home-drop');
    await until(page, () => folder === '/picked/home');
    assert.equal(await page.isVisible('#pane-upload'), true);
    await page.click('#dropzone');
    assert.equal(await page.evaluate(() => __fake.dialogCalls.length), 1, 'a chosen folder ignores presses on the area');
    await page.click('#scan-clear');
    await until(page, () => folder === '/picked/other');
    await page.click('#scan-clear');
    await until(page, () => __fake.dialogCalls.length === 3);
    await page.waitForTimeout(20);
    assert.equal(await page.evaluate(() => folder), null, 'cancelling leaves no folder');
    assert.deepEqual(await page.evaluate(() => __fake.dialogCalls.map(c => c.opts)), Array(3).fill({ directory: true, title: '撮影フォルダを選択' }));
  });
});

describe('shot-date calendar', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  const grid = page => page.evaluate(() => ({
    title: document.querySelector('.cal-title').textContent,
    days: Array.from(document.querySelectorAll('.cal-day')).map(b => b.textContent + (b.classList.contains('out') ? '-' : '') + (b.classList.contains('on') ? '*' : '')),
    sun: Array.from(document.querySelectorAll('.cal-day.sun')).map(b => b.dataset.d).slice(0, 2),
    sat: document.querySelectorAll('.cal-day.sat').length,
    wd: Array.from(document.querySelectorAll('.cal-wd')).map(w => w.textContent + (w.classList.contains('sun') ? 's' : '') + (w.classList.contains('sat') ? 'a' : '')).join(''),
  }));

  it('draws months, labels and choices', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    await page.click('#nav-upload');
    const labels = [['2024-03-09', '2024年3月9日（土）', false], ['2024-3-9', '日付を選ぶ', true], ['', '日付を選ぶ', true], ['2024-02-30', '日付を選ぶ', true], ['2026-08-03', '2026年8月3日（月）', false]];
    for (const [value, label, empty] of labels) {
      await page.evaluate(v => { $('shot-on').value = v; }, value);
      assert.deepEqual(await page.evaluate(() => [$('shot-on-label').textContent, $('shot-on-trigger').classList.contains('empty')]), [label, empty], value);
    }
    await page.evaluate(() => { $('shot-on').value = '2024-02-29'; });
    await page.click('#shot-on-trigger');
    const feb = await grid(page);
    assert.equal(feb.title, '2024年 2月');
    assert.equal(feb.wd, '日s月火水木金土a');
    assert.equal(feb.days.length, 42);
    assert.deepEqual(feb.days.slice(0, 5), ['28-', '29-', '30-', '31-', '1']);
    assert.equal(feb.days.filter(d => !d.endsWith('-') && !d.endsWith('-*')).length, 29);
    assert.ok(feb.days.includes('29*'));
    assert.equal(feb.days[33], '1-');
    assert.equal(feb.sat, 6);
    await shot(page, 'calendar');
    // September 2024 begins on a Sunday, June 2024 on a Saturday.
    await page.evaluate(() => { $('shot-on').value = '2024-09-10'; });
    await page.click('#shot-on-trigger');
    await page.click('#shot-on-trigger');
    assert.deepEqual((await grid(page)).days.slice(0, 2), ['1', '2']);
    await page.evaluate(() => { $('shot-on').value = '2024-06-10'; });
    await page.click('#shot-on-trigger');
    await page.click('#shot-on-trigger');
    assert.deepEqual((await grid(page)).days.slice(0, 7), ['26-', '27-', '28-', '29-', '30-', '31-', '1']);
    await page.evaluate(() => { $('shot-on').value = '2024-01-15'; });
    await page.click('#shot-on-trigger');
    await page.click('#shot-on-trigger');
    await page.click('.cal-nav[data-mv="-1"]');
    assert.equal((await grid(page)).title, '2023年 12月');
    await page.click('.cal-nav[data-mv="1"]');
    await page.click('.cal-nav[data-mv="1"]');
    assert.equal((await grid(page)).title, '2024年 2月');
    await page.click('.cal-day[data-d="2024-03-02"]');
    assert.equal(await page.inputValue('#shot-on'), '2024-03-02');
    assert.equal(await page.isVisible('#cal-pop'), false);
    await page.click('#shot-on-trigger');
    assert.equal((await grid(page)).title, '2024年 3月');
    await page.click('[data-clear]');
    assert.deepEqual([await page.inputValue('#shot-on'), await page.textContent('#shot-on-label')], ['', '日付を選ぶ']);
    await page.click('#shot-on-trigger');
    await page.click('[data-today]');
    assert.equal(await page.inputValue('#shot-on'), todayText());
    assert.equal(await page.evaluate(() => document.querySelectorAll('.cal-day.today').length), 1);
    await page.click('#shot-on-trigger');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cal-pop'), false);
    await page.click('#shot-on-trigger');
    await page.click('#pane-upload h1');
    assert.equal(await page.isVisible('#cal-pop'), false, 'a press outside closes');
  });
});

describe('hostile texts in the new shoot pane', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('shows titles, names and errors literally', async () => {
    for (const t of HOSTILE) {
      const page = await withName(browser, { bridge: { answers: { scan_folder: { kind: 'value', value: files(1) } } } });
      await page.click('#nav-upload');
      await page.evaluate(p => setFolder(p), '/photos/' + t);
      await page.evaluate(t => { __fake.answer('process_project', { project_id: 'h', code: 'h', share_url: 'https://x/e/' + t, photo_count: 1, failed: [[t, 'x']] }); }, t);
      await page.click('#start');
      await until(page, () => !$('view-done').classList.contains('hidden'));
      const got = await page.evaluate(() => [$('done-title').textContent, $('done-url').textContent, $('done-fail').textContent,
        document.querySelectorAll('#view-done b, #view-done img:not(.qr-img)').length, __fake.alerts.length]);
      assert.deepEqual(got, [t + ' ・ 1枚', 'https://x/e/' + t, '1枚を処理できませんでした: ' + t, 0, 0]);
      await page.evaluate(() => __fake.dialogs.push(null));
      await page.click('#done-save-qr');
      await until(page, () => __fake.dialogCalls.length === 1);
      assert.equal((await page.evaluate(() => __fake.dialogCalls[0].opts.defaultPath)), t.replace(/[\\/:*?"<>|]/g, '-').trim() + '_QR.png');
      await page.close();
    }
  });
});
