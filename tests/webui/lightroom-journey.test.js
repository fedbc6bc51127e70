// A shoot delivered through the stand-in Lightroom Classic from the page: the
// real command layer (moravend-uibridge) finds Classic at the standard program
// path under a temporary ProgramFiles and installs the plug-in; Classic,
// running with it, gets the client's choice through the xdg-open stand-in and
// sets the stars; then the delivery is planned from the catalogue, exported by
// the plug-in and uploaded to the stand-in service. A second Classic, closed
// when the delivery tab asks for the plan, is started by the native side; its
// slow export is stopped from the page.
// Classic's own session (inbox, state.json, log.jsonl, pid) is read back as
// the C++ Lightroom journeys read it, and ended by the pid it wrote. In the
// first journey Classic is started by the test, not by the hand-over: whether
// Classic runs is a machine-wide fact, and a running one always gets its work
// as a URL.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { ROOT, endProcess, realPeers, shot, signUp, until } = require('./harness');

const FAKE_LIGHTROOM = process.env.MORAVEND_FAKE_LIGHTROOM || path.join(ROOT, 'build', 'tests', 'lightroom', 'fake-lightroom');
const STANDIN_BIN = path.join(ROOT, 'tests', 'lightroom', 'bin');
const NAMES = ['IMG_3000.jpg', 'IMG_3001.jpg', 'IMG_3002.jpg', 'IMG_3003.jpg'];
const SHOT = Date.UTC(2024, 4, 1, 10, 20, 30) / 1000;  // the catalogue's capture times, on the shoot's date
const LR_EPOCH = 978307200;  // Lightroom times count from 2001-01-01 UTC

// Lightroom Classic's side of the journey: the program at the standard path,
// its session folder, its temp folder and a catalogue of real JPEG files that
// stand in for the RAW originals of the shoot. renderDelay (Lightroom seconds,
// a hundredth of that in real time) slows each render; renderError makes the
// third photo fail to render.
function standInClassic({ renderDelay, renderError }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravend-lr-'));
  const lr = {
    dir,
    session: path.join(dir, 'session'),
    temp: path.join(dir, 'tmp'),
    catalog: path.join(dir, 'catalog.json'),
    program: path.join(dir, 'programs', 'Adobe', 'Adobe Lightroom Classic', 'Lightroom.exe'),
  };
  fs.mkdirSync(lr.session, { recursive: true });
  fs.mkdirSync(lr.temp, { recursive: true });
  fs.mkdirSync(path.dirname(lr.program), { recursive: true });
  fs.copyFileSync(FAKE_LIGHTROOM, lr.program);
  fs.chmodSync(lr.program, 0o755);
  // The name the kernel gives the running program (/proc/<pid>/exe).
  lr.exe = fs.realpathSync(lr.program);
  fs.mkdirSync(path.join(dir, 'originals'));
  const photos = NAMES.map((name, i) => {
    const source = path.join(dir, 'originals', 'u' + (i + 1) + '.jpg');
    execFileSync('convert', ['-size', '96x64', 'xc:' + ['#e86c96', '#7fb8e0', '#9fd6b4', '#f2c46d'][i], source]);
    const captured = SHOT + i * 60;
    return {
      uuid: 'u' + (i + 1), fileName: name.replace('.jpg', '.CR2'), path: source, fileFormat: 'RAW', isVirtualCopy: false,
      dateTimeOriginal: captured - LR_EPOCH, dateTimeOriginalISO8601: new Date(captured * 1000).toISOString().slice(0, 19),
      developSettings: { Exposure2012: 0.5 },
      renderDelay,
    };
  });
  if (renderError) photos[2].renderError = renderError;
  fs.writeFileSync(lr.catalog, JSON.stringify({ photos }));
  lr.env = {
    ProgramFiles: path.join(dir, 'programs'),
    PATH: STANDIN_BIN + ':' + process.env.PATH,
    TMPDIR: lr.temp,
    TZ: 'UTC',
    MORAVEND_FAKE_LR_HOME: lr.session,
    MORAVEND_FAKE_LR_CATALOG: lr.catalog,
    MORAVEND_FAKE_LR_TIME_SCALE: '0.01',
  };
  lr.state = () => JSON.parse(fs.readFileSync(path.join(lr.session, 'state.json'), 'utf8'));
  lr.photo = uuid => lr.state().photos.find(p => p.uuid === uuid);
  lr.collections = () => (lr.state().collectionSets || []).filter(s => s.name === 'moravend').flatMap(s => s.collections.map(c => c.name));
  lr.log = kind => {
    const file = path.join(lr.session, 'log.jsonl');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(l => JSON.parse(l)).filter(e => e.kind === kind);
  };
  // Starts Classic as the user would, with the plug-in folder of the bridge's
  // home; resolves once its session wrote its pid and catalogue.
  lr.start = async configHome => {
    lr.proc = spawn(lr.program, [], { env: { ...process.env, ...lr.env, XDG_CONFIG_HOME: configHome }, stdio: 'ignore' });
    await eventually('the stand-in Classic to start', () => fs.existsSync(path.join(lr.session, 'pid')) && fs.existsSync(path.join(lr.session, 'state.json')));
  };
  // Ends the session by the pid it wrote; the program ends with it.
  lr.stop = () => {
    const pidFile = path.join(lr.session, 'pid');
    if (fs.existsSync(pidFile)) {
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      if (pid > 1) try { process.kill(pid, 'SIGTERM'); } catch (e) { /* already gone */ }
    }
    // A program whose session never started is ended directly (it forwards the signal).
    if (lr.proc && lr.proc.exitCode === null && lr.proc.signalCode === null) lr.proc.kill('SIGTERM');
  };
  // Ends the session and waits until no process runs this stand-in's program,
  // so that the next journey finds Classic closed. One that does not end is
  // killed, session and program alike, so that nothing of it outlives the test.
  lr.end = async () => {
    const ours = () => classicProcesses().filter(p => p.exe === lr.exe);
    // The session's interpreter, while it still runs under the pid it wrote.
    const session = () => {
      try {
        const pid = Number(fs.readFileSync(path.join(lr.session, 'pid'), 'utf8'));
        return pid > 1 && fs.readFileSync(path.join('/proc', String(pid), 'cmdline'), 'utf8').includes('lua') ? [pid] : [];
      } catch (e) {
        return [];
      }
    };
    lr.stop();
    try {
      await eventually('the stand-in Classic to end', () => !ours().length);
    } catch (e) {
      for (const pid of [...session(), ...ours().map(p => p.pid)]) try { process.kill(pid, 'SIGKILL'); } catch (err) { /* gone */ }
      throw e;
    } finally {
      if (lr.proc) await endProcess(lr.proc, 'the stand-in Classic', 0);
    }
  };
  return lr;
}

// Waits for a condition on files outside the page (Classic's state, the service).
async function eventually(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    let ok = false;
    try { ok = await fn(); } catch (e) { ok = false; }
    if (ok) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

// The processes that count as a running Classic machine-wide (the rule of
// the native side: a Lightroom program in a "Lightroom Classic" folder).
function classicProcesses() {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let exe;
    try { exe = fs.readlinkSync(path.join('/proc', name, 'exe')); } catch (e) { continue; }
    if (/\/Lightroom(\.exe)?$/i.test(exe) && /Lightroom Classic/i.test(exe)) found.push({ pid: Number(name), exe });
  }
  return found;
}

// A shoot of the four NAMES, made through the bridge for a new account on the
// page, chosen by Aoi and with agreed terms, opened on the page; resolves its id.
async function chosenShoot(peers, page, email) {
  const { home, standin, invoke } = peers;
  const originals = path.join(home, 'Pictures', 'ライト');
  fs.mkdirSync(originals, { recursive: true });
  NAMES.forEach(n => execFileSync('convert', ['-size', '320x240', 'xc:#a0a0a0', '-quality', '85', path.join(originals, n)]));
  await signUp(page, email);
  const token = await page.evaluate(() => session.token);
  const made = await invoke('process_project', { opts: { folder: originals, title: 'ライト', photographer: 'Mika', event_title: null, shot_on: '2024-05-01', api_base: standin.url, token, max_edge: 800, quality: 80 } });
  const pid = made.project_id;
  await standin.control('POST', `/_control/projects/${pid}/choose`, {
    selector: 'Aoi', handle: 'aoi_photo',
    photos: [{ original_filename: NAMES[0], rating: 5, status: 'keep', comment: 'これが一番' }, { original_filename: NAMES[1], rating: 3, status: 'keep' },
      { original_filename: NAMES[2], status: 'keep' }, { original_filename: NAMES[3], rating: 2, status: 'reject' }],
  });
  await standin.control('POST', `/_control/projects/${pid}/terms`, { terms: { sns_post: 'ok', tagging: 'ok', edit: 'ok' } });
  await invoke('agree_project_terms', { apiBase: standin.url, token, projectId: pid });
  await page.evaluate(() => loadProjects());
  await until(page, p => projects.some(x => x.project_id === p), pid, 10000);
  await page.evaluate(p => openDetail(projects.find(x => x.project_id === p)), pid);
  return pid;
}

// Records every text an element shows from now on (one entry per change), so
// that a short-lived text is seen however quickly it passes.
async function recordTexts(page, id) {
  await page.evaluate(id => {
    const el = $(id);
    const seen = [];
    (window.__texts ||= {})[id] = seen;
    new MutationObserver(() => { if (seen.at(-1) !== el.textContent) seen.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true });
  }, id);
  return () => page.evaluate(id => window.__texts[id].slice(), id);
}

// Presses the delivery tab's Lightroom button and waits for the plan; resolves
// the texts the button showed meanwhile.
async function askPlan(page) {
  const texts = await recordTexts(page, 'dlv-lr');
  await until(page, () => termsAgreed && !$('dlv-lr').classList.contains('hidden') && !$('dlv-lr').disabled, undefined, 10000);
  await page.click('#dlv-lr');
  await until(page, () => !$('lr-plan').classList.contains('hidden'), undefined, 20000);
  return texts();
}

// The export folders Classic made in its temp folder.
const exportFolders = lr => fs.readdirSync(lr.temp).filter(n => n.startsWith('moravend-deliver-'));

const LR_BUTTON = 'Adobe Lightroom Classic から納品';

describe('Lightroom Classic journey', () => {
  // Half a second per render, so that the export's progress shows.
  const lr = standInClassic({ renderDelay: 50, renderError: 'ディスクがいっぱいです' });
  const peers = realPeers('moravend-lrjourney-', { env: lr.env });
  after(async () => {
    await lr.end();
    fs.rmSync(lr.dir, { recursive: true, force: true });
  });

  it('hands the choice to Classic as stars, then plans, exports and delivers from its catalogue', async () => {
    const { home, standin } = peers;
    // The page's start-up installs the plug-in; Classic started after that loads it.
    const page = await peers.open();
    await until(page, () => lrAvailable, undefined, 10000);
    await lr.start(path.join(home, 'config'));
    const pid = await chosenShoot(peers, page, 'classic@example.com');

    // With Classic available, handing the choice to it is the main action.
    await until(page, () => !$('sel-lr').classList.contains('hidden'), undefined, 10000);
    assert.equal(await page.evaluate(() => $('sel-gather').classList.contains('btn-secondary')), true);
    await page.click('#sel-lr');
    await until(page, () => !$('sel-lr-result').classList.contains('hidden'), undefined, 20000);
    assert.equal(await page.textContent('#sel-lr-result'),
      'Adobe Lightroom Classic に確認が出ます。「反映する」を押すと、選ばれた写真が「moravend」の中のコレクション「ライト - Aoi」に並びます。');
    assert.equal(await page.textContent('#sel-lr'), '★ Adobe Lightroom Classic に反映');

    // The running Classic got the URL through xdg-open, asked, and applied the
    // choice: stars, the comment as caption, the collection.
    await eventually('the stars in the catalogue', () => lr.photo('u1').rating === 5 && lr.photo('u2').rating === 3);
    assert.equal(lr.photo('u1').caption, 'これが一番');
    assert.equal(lr.photo('u4').rating, undefined, 'a rejected photo gets no stars');
    assert.deepEqual(lr.collections(), ['ライト - Aoi']);
    assert.deepEqual(lr.log('url').map(u => u.url + ' ' + u.handled), ['lightroom://jp.moravend.lightroom/apply true']);
    assert.deepEqual(lr.log('confirm').map(c => c.message + ' ' + c.answer), ['「ライト」の選定を反映します ok']);
    await shot(page, 'journey-lightroom-sent');

    // The delivery tab plans from the catalogue of the running Classic, which
    // needs no starting.
    await page.click('[data-tab="deliver"]');
    assert.deepEqual(await askPlan(page), ['確かめています…', LR_BUTTON]);
    assert.equal(await page.textContent('#lr-plan-head'), 'Aoiさんに 3枚を納品します');
    assert.equal(await page.evaluate(() => $('lr-plan-sub').classList.contains('hidden')), true);
    assert.equal(await page.textContent('#lr-plan-lines'), '相手が選んだ写真はすべて入っています');
    assert.deepEqual(await page.evaluate(() => lrPlan.send), ['u1', 'u2', 'u3']);
    assert.equal(await page.isVisible('#dlv-lr'), false);
    assert.equal(await page.textContent('#dlv-lr'), LR_BUTTON);
    await shot(page, 'journey-lightroom-plan');

    // Classic exports (one render fails), the rest is uploaded.
    await page.click('#lr-plan-go');
    await until(page, () => $('dlv-text').textContent.startsWith('書き出し中 ') && !$('dlv-cancel').classList.contains('hidden'), undefined, 20000);
    await until(page, () => !dlvRun && $('dlv-head').textContent === '2枚を納品しました', undefined, 30000);
    assert.equal(await page.textContent('#dlv-result'), '1枚を書き出せませんでした: IMG_3002.CR2');
    assert.equal(await page.evaluate(() => $('dlv-progress').classList.contains('hidden')), true);
    await until(page, () => document.querySelectorAll('#dlv-list .ph-cell img[src]').length === 2, undefined, 10000);
    assert.deepEqual((await page.$$eval('#dlv-list .ph-cell', els => els.map(e => e.dataset.name))).sort(), [NAMES[0], NAMES[1]]);
    await shot(page, 'journey-lightroom-delivered');

    const stored = (await standin.control('GET', `/_control/projects/${pid}`)).body;
    assert.deepEqual(stored.deliveries.map(d => d.original_filename).sort(), [NAMES[0], NAMES[1]]);
    assert.ok(stored.deliveries.every(d => d.photo_bytes > 0 && d.thumb_bytes > 0));
    assert.deepEqual(fs.readdirSync(path.join(home, 'Pictures', 'moravend', 'ライト')).sort(), [NAMES[0], NAMES[1]], 'kept copies');
    assert.equal(lr.log('exportSession').length, 1);
    assert.deepEqual(lr.log('render').map(r => r.uuid + ':' + r.ok).sort(), ['u1:true', 'u2:true', 'u3:false']);
    assert.deepEqual(exportFolders(lr), [], 'the export folder is removed');

    // Asked again, Classic offers only the photo it could not export.
    await askPlan(page);
    assert.equal(await page.textContent('#lr-plan-head'), 'Aoiさんに 1枚を納品します');
    assert.equal(await page.textContent('#lr-plan-sub'), '新しい写真 1枚');
    assert.deepEqual(await page.evaluate(() => lrPlan.send), ['u3']);
    await page.click('#lr-plan-cancel');
    assert.equal(await page.isVisible('#dlv-lr'), true);
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('Lightroom Classic started by the delivery tab', () => {
  // Two seconds per render: the export can be stopped before it ends.
  const lr = standInClassic({ renderDelay: 200 });
  const peers = realPeers('moravend-lrstart-', { env: lr.env });
  const shoot = {};
  before(async () => {
    shoot.page = await peers.open();
    await until(shoot.page, () => lrAvailable, undefined, 10000);
    shoot.pid = await chosenShoot(peers, shoot.page, 'closed@example.com');
    await shoot.page.click('[data-tab="deliver"]');
  });
  after(async () => {
    await lr.end();
    fs.rmSync(lr.dir, { recursive: true, force: true });
  });

  it('starts the closed Classic for the plan and shows the plan', async () => {
    const { page } = shoot;
    // Any Classic on this machine counts as running, and a running one is never
    // started: the case needs none at the standard path.
    const closed = async () => !(await peers.invoke('lightroom_classic_running'));
    try {
      await eventually('Classic to be closed', closed, 10000);
    } catch (e) {
      throw new Error('another program runs as Lightroom Classic on this machine, so this journey cannot start its own: '
        + classicProcesses().map(p => p.pid + ' ' + p.exe).join(', '));
    }
    assert.equal(fs.existsSync(path.join(lr.session, 'pid')), false);

    assert.deepEqual(await askPlan(page), ['確かめています…', 'Adobe Lightroom Classic を開いています…', LR_BUTTON]);
    assert.equal(await page.textContent('#lr-plan-head'), 'Aoiさんに 3枚を納品します');
    assert.equal(await page.textContent('#lr-plan-lines'), '相手が選んだ写真はすべて入っています');
    assert.deepEqual(await page.evaluate(() => lrPlan.send), ['u1', 'u2', 'u3']);
    assert.equal(await page.isVisible('#lr-plan-go'), true);
    assert.equal(await page.isVisible('#dlv-result'), false);

    // The native side started the program at the standard path, with the
    // plug-in it had installed; the plug-in found the request on its own, so
    // no URL was handed over.
    assert.ok(classicProcesses().some(p => p.exe === lr.exe), 'the stand-in Classic runs');
    assert.ok(fs.existsSync(path.join(lr.session, 'pid')));
    assert.deepEqual(lr.log('start').map(s => s.plugin), [true]);
    assert.deepEqual(lr.log('url'), []);
    await shot(page, 'journey-lightroom-started');
    await page.click('#lr-plan-cancel');
    assert.deepEqual(page.pageErrors, []);
  });

  it('stops the export from the page: nothing delivered, the export folder removed', async () => {
    const { page, pid } = shoot;
    // Whatever plan the case before left on screen is closed first.
    if (await page.isVisible('#lr-plan-cancel')) await page.click('#lr-plan-cancel');
    await askPlan(page);
    assert.equal(await page.textContent('#lr-plan-head'), 'Aoiさんに 3枚を納品します');
    const progress = await recordTexts(page, 'dlv-text');
    await page.click('#lr-plan-go');
    await until(page, () => $('dlv-text').textContent.startsWith('書き出し中 ') && !$('dlv-cancel').classList.contains('hidden'), undefined, 20000);
    await eventually('the export folder', () => exportFolders(lr).length === 1);
    await shot(page, 'journey-lightroom-exporting');
    await page.click('#dlv-cancel');
    assert.equal(await page.isVisible('#dlv-cancel'), false, 'the stop link is gone once pressed');

    // Classic stops at the next photo and the delivery ends without a word.
    await until(page, () => !dlvRun, undefined, 15000);
    assert.ok((await progress()).includes('やめています…'));
    assert.equal(await page.isVisible('#dlv-progress'), false);
    assert.equal(await page.isVisible('#dlv-cancel'), false);
    assert.equal(await page.isVisible('#dlv-result'), false);
    assert.equal(await page.textContent('#dlv-head'), '仕上がりの写真を納品');
    assert.equal(await page.isVisible('#dlv-lr'), true);
    assert.equal(await page.evaluate(() => $('dlv-lr').disabled), false);

    assert.equal(lr.log('progressCancel').length, 1);
    assert.ok(lr.log('render').length < 3, 'the export stopped before the last photo');
    assert.deepEqual(exportFolders(lr), [], 'the export folder is removed');
    const stored = (await peers.standin.control('GET', `/_control/projects/${pid}`)).body;
    assert.deepEqual(stored.deliveries, []);
    assert.equal(fs.existsSync(path.join(peers.home, 'Pictures', 'moravend', 'ライト')), false, 'no kept copies');

    // Nothing went out, so the next plan offers the same three photos.
    await askPlan(page);
    assert.deepEqual(await page.evaluate(() => lrPlan.send), ['u1', 'u2', 'u3']);
    assert.equal(await page.isVisible('#lr-plan-sub'), false);
    await page.click('#lr-plan-cancel');
    assert.deepEqual(page.pageErrors, []);
  });
});
