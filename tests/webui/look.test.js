// The style sheet's rules that screens rely on, the faces, and the guide pane.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, shot, until, ORIGIN, SESSION } = require('./harness');


describe('look', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('lets hidden win over every display rule', async () => {
    const page = await openPage(browser);
    const shown = await page.evaluate(() => {
      const out = {};
      for (const cls of ['row', 'row gap', 'modal', 'viewer', 'drop', 'drop filled', 'shell', 'gate', 'update', 'btn', 'segmented']) {
        const el = document.createElement('div');
        el.className = cls + ' hidden';
        document.body.appendChild(el);
        out[cls] = getComputedStyle(el).display;
      }
      return out;
    });
    for (const [cls, display] of Object.entries(shown)) assert.equal(display, 'none', cls);
  });

  it('draws a disabled primary and a disabled secondary button alike, hovered or not', async () => {
    const page = await openPage(browser);
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;top:0;left:0;z-index:99;display:flex;gap:8px;padding:8px;background:#fff';
      box.innerHTML = '<button id="b1" class="btn btn-primary" disabled><span class="spinner"></span>A</button>' +
        '<button id="b2" class="btn btn-secondary" disabled><span class="spinner"></span>A</button>' +
        '<button id="b3" class="btn btn-primary">A</button>';
      document.body.appendChild(box);
    });
    const look = id => page.evaluate(i => {
      const s = getComputedStyle(document.getElementById(i));
      const sp = getComputedStyle(document.querySelector('#' + i + ' .spinner'));
      return [s.backgroundColor, s.color, s.boxShadow, sp.borderLeftColor];
    }, id);
    const rest = [await look('b1'), await look('b2')];
    assert.deepEqual(rest[0], rest[1]);
    assert.equal(rest[0][0], 'rgb(239, 234, 235)');
    assert.equal(rest[0][1], 'rgb(101, 91, 94)');
    assert.equal(rest[0][3], 'rgb(101, 91, 94)', 'the spinner takes the muted text colour');
    await page.hover('#b1', { force: true });
    await page.waitForTimeout(250);
    assert.deepEqual(await look('b1'), rest[0]);
    await page.hover('#b2', { force: true });
    await page.waitForTimeout(250);
    assert.deepEqual(await look('b2'), rest[1]);
    await page.hover('#b3');
    await page.waitForTimeout(250); // past the ground's .12 s transition
    assert.equal(await page.evaluate(() => getComputedStyle($('b3')).backgroundColor), 'rgb(212, 80, 126)', 'an enabled primary darkens');
  });

  it('keeps the spinner turning under reduced motion, only slower', async () => {
    for (const [motion, duration, modalAnimation] of [['no-preference', '0.7s', 'modal-in'], ['reduce', '2.4s', 'none']]) {
      const page = await openPage(browser, { reducedMotion: motion });
      const got = await page.evaluate(() => {
        $('reset-modal').classList.remove('hidden');
        const s = getComputedStyle($('reset-send-spin'));
        return [s.animationName, s.animationDuration, s.animationIterationCount, getComputedStyle(document.querySelector('#reset-modal .modal-card')).animationName];
      });
      assert.deepEqual(got, ['spin', duration, 'infinite', modalAnimation], motion);
    }
  });

  it('loads the three faces and the wordmark without leaving the page origin', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    const faces = await page.evaluate(async () => {
      await Promise.all(['400 14px ZenMaru', '500 14px ZenMaru', '700 14px ZenMaru', '600 34px Fredoka']
        .map(f => document.fonts.load(f, 'moravend 写真')));
      return Array.from(document.fonts).map(f => [f.family.replace(/"/g, ''), f.weight, f.status]).sort();
    });
    assert.deepEqual(faces, [['Fredoka', '600', 'loaded'], ['ZenMaru', '400', 'loaded'], ['ZenMaru', '500', 'loaded'], ['ZenMaru', '700', 'loaded']]);
    assert.equal(await page.evaluate(() => getComputedStyle($('brand')).fontFamily.split(',')[0].replace(/"/g, '')), 'Fredoka');
    await page.click('#nav-guide');
    await page.waitForLoadState('networkidle');
    const outside = page.requests.filter(u => !u.startsWith(ORIGIN + '/') && !u.startsWith('data:'));
    assert.deepEqual(outside, []);
    assert.ok(page.requests.includes(ORIGIN + '/fonts/ZenMaruGothic-Bold.ttf'));
  });

  it('shows the guide texts, its pictures at their sizes, and opens the new shoot pane', async () => {
    const page = await openPage(browser, { bridge: { answers: { auth_restore: { kind: 'value', value: SESSION } } } });
    await until(page, () => !$('shell').classList.contains('hidden'));
    await page.click('#nav-guide');
    await page.waitForLoadState('networkidle');
    const guide = await page.evaluate(() => ({
      title: document.querySelector('#pane-guide h1').textContent,
      phases: Array.from(document.querySelectorAll('.guide-phase')).map(e => e.textContent),
      steps: Array.from(document.querySelectorAll('.guide-step')).map(li => ({
        n: li.querySelector('.guide-step-head b').textContent,
        who: Array.from(li.querySelectorAll('.guide-who')).map(w => w.textContent + '/' + (w.classList.contains('me') ? 'me' : 'them')),
        title: li.querySelector('h2').textContent,
        text: li.querySelector('p').textContent,
        where: li.querySelector('.guide-where').textContent,
        bold: Array.from(li.querySelectorAll('.guide-where b')).map(b => b.textContent),
        pic: [li.querySelector('img').getAttribute('src'), li.querySelector('img').naturalWidth, li.querySelector('img').naturalHeight, li.querySelector('img').alt],
      })),
      hero: [document.querySelector('.guide-hero').getAttribute('src'), document.querySelector('.guide-hero').naturalWidth, document.querySelector('.guide-hero').naturalHeight],
      markers: getComputedStyle(document.querySelector('.guide-steps')).listStyleType,
    }));
    assert.equal(guide.title, '使い方');
    assert.deepEqual(guide.phases, ['まず、選んでもらう', 'つぎに、納品する']);
    assert.deepEqual(guide.hero, ['guide/hero.webp', 1344, 576]);
    assert.equal(guide.markers, 'none');
    const want = [
      ['1', ['あなた/me'], '新しい撮影を作る', 'フォルダをドロップしてアップロードすると、相手に送るリンクができます。', '左上の「新しい撮影」開く', []],
      ['2', ['あなた/me'], 'リンクを相手に送る', 'リンクか QR コードを、LINE や DM で送ります。', 'アップロードのあとの画面、または撮影を開いて「リンクをコピー」', []],
      ['3', ['相手/them'], 'スマホで選んでもらう', '相手は iPhone の moravend で写真を選び、好きな写真に★を付けて送り返します。', '終わるとメールが届き、左の「タスク」に出ます', []],
      ['4', ['あなた/me'], '選ばれた写真を現像する', 'Adobe Lightroom Classic なら「Adobe Lightroom Classic に反映」で、元の写真に★が付きます。ほかのソフトなら「フォルダにまとめる」を使います。', '撮影を開く →セレクト結果', ['セレクト結果']],
      ['5', ['あなた/me'], '納品する', 'どのソフトからでも、納品のタブの「書き出し先」に書き出すと、相手が選んだ写真と照らし合わせて「納品する」が出ます。相手は60日間保存できます。Adobe Lightroom Classic なら「Adobe Lightroom Classic から納品」を押すだけです。', '撮影を開く →納品（先に掲載条件に同意）', ['納品', '掲載条件']],
      ['6', ['あなた/me', '相手/them'], 'SNS に載せていいか確認する', '掲載確認を送ると、相手は載せてほしくない写真だけを選んで答えます。答えは写真ごとに届き、OK の写真だけをフォルダにまとめられます。', '撮影を開く →掲載確認', ['掲載確認']],
    ];
    assert.equal(guide.steps.length, 6);
    guide.steps.forEach((s, i) => {
      const [n, who, title, text, where, bold] = want[i];
      assert.deepEqual([s.n, s.who, s.title, s.text, s.where, s.bold], [n, who, title, text, where, bold]);
      assert.deepEqual(s.pic, [`guide/step${i + 1}.webp`, 900, 605, '']);
    });
    await shot(page, 'guide');
    await page.evaluate(() => { processing = true; });
    await page.click('.guide-where [data-goto="upload"]');
    assert.equal(await page.isVisible('#pane-upload'), true);
    assert.equal(await page.isVisible('#pane-guide'), false);
    assert.deepEqual(await page.evaluate(() => __fake.callsOf('process_project')), [], 'opening the pane starts nothing');
  });
});
