// The page's shared helpers, evaluated inside the real page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, HOSTILE } = require('./harness');

describe('shared helpers', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('fmtSize switches to GB at 10^9 bytes and groups MB', async () => {
    const page = await openPage(browser);
    const cases = [
      [0, '0', 'MB'],
      [499_999, '0', 'MB'],
      [1_500_000, '2', 'MB'],
      [999_999_999, '1,000', 'MB'],
      [1e9, '1.0', 'GB'],
      [12_345_678_901, '12.3', 'GB'],
    ];
    for (const [bytes, num, unit] of cases) {
      const got = await page.evaluate(b => fmtSize(b), bytes);
      assert.deepEqual(got, { num, unit }, `fmtSize(${bytes})`);
    }
  });

  for (const tz of ['America/Los_Angeles', 'Asia/Tokyo']) {
    it(`fmtDate reads plain dates without a zone shift (${tz})`, async () => {
      const page = await openPage(browser, { timezoneId: tz });
      const cases = [
        ['2026-08-03', '8/3'],
        ['2026-12-31', '12/31'],
        ['', ''],
        [null, ''],
        [undefined, ''],
        ['junk', ''],
        ['2026-13-45T99:00:00Z', ''],
      ];
      for (const [text, want] of cases) assert.equal(await page.evaluate(t => fmtDate(t), text), want, `fmtDate(${text})`);
      // A date-time is shown in the local zone: noon UTC is the same day in
      // both zones, 2026-08-03T23:30Z is already the 4th in Tokyo.
      assert.equal(await page.evaluate(() => fmtDate('2026-08-03T12:00:00Z')), '8/3');
      const late = await page.evaluate(() => fmtDate('2026-08-03T23:30:00Z'));
      assert.equal(late, tz === 'Asia/Tokyo' ? '8/4' : '8/3');
    });
  }

  it('esc makes every hostile text inert inside double-quoted markup', async () => {
    const page = await openPage(browser);
    assert.equal(await page.evaluate(() => esc(null)), '');
    assert.equal(await page.evaluate(() => esc(undefined)), '');
    assert.equal(await page.evaluate(() => esc(0)), '0');
    assert.equal(await page.evaluate(() => esc(`a&b<c>d"e'f`)), 'a&amp;b&lt;c&gt;d&quot;e\'f');
    for (const text of HOSTILE) {
      const shown = await page.evaluate(t => {
        const box = document.createElement('div');
        box.innerHTML = '<span title="' + esc(t) + '">' + esc(t) + '</span>';
        const span = box.firstChild;
        return { count: box.querySelectorAll('*').length, text: span.textContent, title: span.getAttribute('title') };
      }, text);
      assert.deepEqual(shown, { count: 1, text, title: text });
    }
    assert.deepEqual(await page.evaluate(() => __fake.alerts), []);
  });

  it('showAlert always restores the warning look', async () => {
    const page = await openPage(browser);
    const cls = await page.evaluate(() => {
      const box = $('auth-error');
      box.classList.replace('alert', 'notice-ok');
      showAlert('auth-error', '<b>x</b>');
      return [box.className, box.textContent, box.children.length];
    });
    assert.deepEqual(cls, ['alert', '<b>x</b>', 0]);
  });
});
