// Shared set-up of the journeys through moravend-uibridge against the stand-in:
// shoots made from real JPEG files by the real command layer, delivered photos
// put on the service through its own delivery route, a shoot opened from the
// sidebar, the stand-in's scripted faults, and the page's calls under way.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { until } = require('./harness');

const COLOURS = ['#e86c96', '#7fb8e0', '#9fd6b4', '#f2c46d', '#b49fe0'];

// A folder under the peers' Pictures holding one small JPEG per name.
function photoFolder(peers, title, names) {
  const dir = path.join(peers.home, 'Pictures', title);
  fs.mkdirSync(dir, { recursive: true });
  names.forEach((n, i) => execFileSync('convert', ['-size', '320x240', 'xc:' + COLOURS[i % COLOURS.length], '-quality', '85', path.join(dir, n)]));
  return dir;
}

// A new shoot of the signed-in page's account, made from those photos;
// resolves its project id.
async function makeShoot(peers, page, title, names) {
  const folder = photoFolder(peers, title, names);
  const token = await page.evaluate(() => session.token);
  const made = await peers.invoke('process_project', {
    opts: { folder, title, photographer: 'Mika', event_title: null, shot_on: '2026-08-17', api_base: peers.standin.url, token, max_edge: 640, quality: 80 },
  });
  return made.project_id;
}

// Finished photos of a shoot, as a delivery run puts them: the photo, then its thumbnail.
async function putDeliveries(peers, page, pid, names) {
  const token = await page.evaluate(() => session.token);
  for (const [i, n] of names.entries()) {
    const body = execFileSync('convert', ['-size', '600x400', 'xc:' + COLOURS[i % COLOURS.length], 'jpeg:-']);
    const key = String(i + 1).padStart(4, '0') + '.jpg';
    for (const variant of ['', 'thumb']) {
      const r = await fetch(`${peers.standin.url}/api/projects/${pid}/delivery/${key}`, {
        method: 'PUT', body,
        headers: { authorization: 'Bearer ' + token, 'content-type': 'image/jpeg', 'x-original-filename': n, 'x-width': '600', 'x-height': '400', ...(variant ? { 'x-variant': variant } : {}) },
      });
      if (r.status !== 200) throw new Error('delivery upload: ' + r.status + ' ' + await r.text());
    }
  }
}

// Opens a shoot by its sidebar row once the list holds it, then the tab (a
// data-tab name) when given.
async function openFromSidebar(page, pid, tab) {
  await page.evaluate(() => loadProjects());
  await until(page, p => !!document.querySelector('#side-list [data-pid="' + p + '"]'), pid, 10000);
  await page.click(`#side-list [data-pid="${pid}"]`);
  if (tab) await page.click(`#d-tabs [data-tab="${tab}"]`);
}

// Adds one scripted fault to the stand-in (see tools/standin/README.md).
async function fault(peers, spec) {
  const r = await peers.standin.control('POST', '/_control/faults', spec);
  if (r.status !== 200) throw new Error('fault: ' + r.status);
}
const clearFaults = peers => peers.standin.control('DELETE', '/_control/faults');

// Follows the page's calls to the bridge; the function it returns resolves
// once none is under way (within 15 s), so a late answer has reached the page.
function trackCalls(page) {
  const open = new Set();
  page.on('request', r => { if (r.url().endsWith('/_bridge/invoke')) open.add(r); });
  page.on('requestfinished', r => open.delete(r));
  page.on('requestfailed', r => open.delete(r));
  return async () => {
    const deadline = Date.now() + 15000;
    while (open.size) {
      if (Date.now() > deadline) throw new Error(open.size + ' bridge calls still open');
      await new Promise(r => setTimeout(r, 20));
    }
    // One more round trip: the page has read what came before it.
    await page.evaluate(() => fetch('/_bridge/config').then(r => r.text()));
  };
}

module.exports = { photoFolder, makeShoot, putDeliveries, openFromSidebar, fault, clearFaults, trackCalls };
