// Shared fixtures of the stage-tab tests: a ProjectSummary, answer shorthands
// for the scripted bridge, and a signed-in page with one shoot open on a tab.
'use strict';
const { signedIn, until } = require('./harness');

// A tiny real JPEG, so every photo cell gets a picture.
const PIXEL = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==';

const value = v => ({ kind: 'value', value: v });
const fail = text => ({ kind: 'error', error: text });
const hold = () => ({ kind: 'hold' });

function shoot(fields) {
  return {
    project_id: 'p1', code: 'ABC123', title: '撮影A', photographer: 'Mika', status: 'ready', photo_count: 10,
    created_at: '2026-08-01T09:00:00Z', has_selection: true, is_owner: true, shot_on: '2026-08-17', claimed_count: 1,
    delivered_count: 0, publish_requested: 0, publish_approved: 0, publish_declined: 0, terms_set: true,
    terms_agreed: true, selection_count: 1, ...fields,
  };
}

// What an open shoot reads when a test scripts nothing else.
const QUIET = {
  fetch_selection_status: value(null),
  fetch_selection_manifest: value(null),
  get_project_detail: value({ photos: [], retention: {} }),
  get_project_terms: value({ set: true, agreed: true, terms: { tagging: 'ok', edit: 'ok', note: '' } }),
  list_deliveries: value({ deliveries: [] }),
  publish_status: value({ items: [] }),
  folder_plan: value({ folder: '/pics/moravend/a', label: 'ピクチャ/moravend/a', is_shoot_folder: true, exists: true, photos: 0, writing: 0,
    send: [], new_count: 0, edited_count: 0, delivered_count: 0, missing: [], extra: [], has_selection: false }),
  kept_status: value({ folder: null, label: 'ピクチャ/moravend/a', missing: 0 }),
  fetch_image: value(PIXEL),
};

// A signed-in page with the shoot open on tab (the shoot's default tab when
// omitted). opts: answers, fields (of the shoot), tab, and the harness's
// openPage options (clock, userAgent).
async function openShoot(browser, opts = {}) {
  const page = await signedIn(browser, { ...opts, bridge: { answers: { ...QUIET, ...(opts.answers || {}) } } });
  await page.evaluate(([p, tab]) => {
    openDetail(p);
    if (tab) pickTab(stepBtns.find(b => b.dataset.tab === tab));
  }, [shoot(opts.fields || {}), opts.tab || null]);
  return page;
}

// Text of an element, "" when it is hidden (or inside a hidden part).
const shown = (page, sel) => page.evaluate(s => {
  const el = document.querySelector(s);
  return el && el.closest('.hidden') === null ? el.textContent : '';
}, sel);

// Elements that the hostile texts would add if they were read as markup.
const foreign = (page, root) => page.evaluate(r => document.querySelectorAll(r + ' img[src="x"]').length +
  Array.from(document.querySelectorAll(r + ' b')).filter(b => b.textContent === 'x').length, root);

module.exports = { PIXEL, value, fail, hold, shoot, QUIET, openShoot, shown, foreign, until };
