// The page's one script. It runs once, after the markup has been parsed (it is
// loaded deferred as the body's last element), looks up the elements it needs
// and registers the handlers of every screen. Native code is reached only
// through window.__moravend: commands, events, the two dialogs and the version.
//
// Markup rule: every text that comes from outside the page (service replies,
// command errors, file names, paths, what was typed) is set with textContent or
// as an attribute value, or passes esc() inside markup whose attributes are in
// double quotes.
'use strict';

// ---------------------------------------------------------------------------
// Bridge and page-wide state

const bridge = window.__moravend || {
  invoke: () => Promise.reject('このページはアプリの外では動きません'),
  listen: () => Promise.resolve(() => {}),
  dialog: { open: () => Promise.resolve(null), save: () => Promise.resolve(null) },
  version: () => Promise.reject('no version'),
  settings: {},
};
const SETTINGS = Object.assign(
  { api_base: 'http://127.0.0.1:8787', web_base: 'http://127.0.0.1:8787', terms_url: '', privacy_url: '', support: '' },
  bridge.settings || {});
const invoke = (name, args) => bridge.invoke(name, args || {});
const listen = (event, handler) => bridge.listen(event, handler);

let session = null;
let projects = [];
let current = null;
let listSelected = null;
let folder = null;
let scanned = null;
let processing = false;
const preset = [1800, 85];
let selFolder = null;
let dlvFolder = null;
let dlvItems = [];
let keptRun = null;
let dlvRun = null;

// ---------------------------------------------------------------------------
// Shared helpers

function $(id) { return document.getElementById(id); }

function API_BASE() { return session ? session.api_base : $('auth-api').value.trim(); }
function TOKEN() { return session ? session.token : ''; }

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function showAlert(id, text) {
  const el = $(id);
  el.classList.remove('notice-ok');
  el.classList.add('alert');
  el.textContent = text;
  el.classList.remove('hidden');
}

function hideAlert(id) { $(id).classList.add('hidden'); }

// A short confirmation on a label, which then shows its own text again. The
// own text is taken when no confirmation is showing, so a second one within
// the pause neither keeps the first for good nor is cut short by its timer.
const flashing = new Map();
function flashLabel(el, text, ms) {
  const was = flashing.get(el);
  if (was) clearTimeout(was.timer);
  const own = was ? was.own : el.textContent;
  el.textContent = text;
  flashing.set(el, {
    own,
    timer: setTimeout(() => {
      flashing.delete(el);
      el.textContent = own;
    }, ms),
  });
}

// The failure text of a rejected command: commands reject with one string, but
// anything else that reaches a catch is turned into text as well.
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function fmtSize(bytes) {
  if (bytes >= 1e9) return { num: (bytes / 1e9).toFixed(1), unit: 'GB' };
  return { num: Math.round(bytes / 1e6).toLocaleString(), unit: 'MB' };
}

function fmtDate(text) {
  if (!text) return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (m) return Number(m[2]) + '/' + Number(m[3]);
  const d = new Date(text);
  if (isNaN(d.getTime())) return '';
  return (d.getMonth() + 1) + '/' + d.getDate();
}

function moveThumbTo(thumb, button) {
  thumb.style.width = button.offsetWidth + 'px';
  const left = button.getBoundingClientRect().left - button.parentElement.getBoundingClientRect().left - 3;
  thumb.style.transform = 'translateX(' + left + 'px)';
}

function initSegmented(rootId, thumbId, onPick) {
  const root = $(rootId);
  const thumb = $(thumbId);
  const buttons = Array.from(root.querySelectorAll('.seg-btn'));
  const pick = (button, quiet) => {
    buttons.forEach(b => b.classList.toggle('on', b === button));
    moveThumbTo(thumb, button);
    if (!quiet) onPick(button);
  };
  buttons.forEach(b => b.addEventListener('click', () => pick(b, false)));
  requestAnimationFrame(() => {
    const on = buttons.find(b => b.classList.contains('on')) || buttons[0];
    if (on) pick(on, true);
  });
  return pick;
}

// Local storage (the photographer's name, the cover and source entries): a
// browser that refuses storage reads as an absent entry and a failed write is
// dropped, so signing in and saving never depend on it.
function storeGet(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
function storeSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* dropped */ }
}
function storeDel(key) {
  try { localStorage.removeItem(key); } catch (e) { /* dropped */ }
}

const PANES = ['home', 'detail', 'upload', 'guide', 'settings'];

function showPane(name) {
  for (const p of PANES) $('pane-' + p).classList.toggle('hidden', p !== name);
  $('content').scrollTop = 0;
  document.querySelectorAll('.nav-item').forEach(el => el.classList.toggle('on', el.dataset.pane === name));
  if (name !== 'detail') listSelected = null;
  if (name === 'home') loadProjects();
  else renderProjects();
}

// ---------------------------------------------------------------------------
// Shoots list and home pane: state and drawing

const NO_COVER = 'none';
const COVER_KEY = 'moravend.cover.';
const SRC_KEY = 'moravend.src.';
const drawn = {};
const coverShown = new Map();
const coverNone = new Set();
const coverWanted = new Set();
const coverQueue = [];
let coverRunning = 0;
let lastFocusRefresh = 0;

const count = v => Number(v) || 0;

function stageOf(p) {
  if (p.has_selection) {
    if (!(count(p.delivered_count) > 0)) {
      if (p.terms_set && !p.terms_agreed) return { key: 'selected', text: '掲載条件を確認' };
      if (count(p.selection_count) > 1) return { key: 'selected', text: '現像して納品（' + count(p.selection_count) + '人分）' };
      return { key: 'selected', text: '現像して納品' };
    }
    if (!(count(p.publish_requested) > 0)) return { key: 'delivered', text: '掲載確認を送る' };
    const unasked = count(p.delivered_count) - count(p.publish_requested);
    if (unasked > 0) return { key: 'delivered', text: '掲載確認を送る（' + unasked.toLocaleString() + '枚）' };
    const waiting = count(p.publish_requested) - count(p.publish_approved) - count(p.publish_declined);
    if (waiting > 0) return { key: 'waiting', text: '掲載の返事待ち ' + waiting + '枚' };
    return { key: 'done', text: '掲載OK ' + count(p.publish_approved) + '枚' };
  }
  if (count(p.claimed_count) > 0) return { key: 'selecting', text: 'セレクト中' };
  if (p.status === 'ready') return { key: 'unclaimed', text: '受け取り待ち' };
  return { key: 'preparing', text: 'アップロード中' };
}

function groupOf(stage) {
  if (stage.key === 'selected' || stage.key === 'delivered') return 'task';
  if (stage.key === 'done') return 'done';
  return 'wait';
}

function drawOnce(id, markup) {
  if (drawn[id] === markup) return;
  drawn[id] = markup;
  $(id).innerHTML = markup;
}

function photosLeft(detail) {
  const photos = detail && Array.isArray(detail.photos) ? detail.photos : [];
  return photos.filter(ph => ph && !ph.preview_purged_at);
}

function photosExpired(detail) {
  if (photosLeft(detail).length) return false;
  const at = detail && detail.retention ? detail.retention.selection_expires_at : null;
  if (!at) return false;
  const t = new Date(at).getTime();
  return !isNaN(t) && t <= Date.now();
}

async function loadProjects() {
  try {
    const list = await invoke('list_projects', { apiBase: API_BASE(), token: TOKEN() });
    const own = (Array.isArray(list) ? list : []).filter(p => p && p.is_owner === true);
    const sortKey = p => (p.shot_on || String(p.created_at || '').slice(0, 10)) + ' ' + (p.created_at || '');
    own.sort((a, b) => { const x = sortKey(a), y = sortKey(b); return x < y ? 1 : x > y ? -1 : 0; });
    projects = own;
    if (current) current = projects.find(p => p.project_id === current.project_id) || current;
  } catch (e) { /* the list stays as it was, silently */ }
  renderProjects();
}

function coverClass(id) {
  return coverNone.has(id) || storeGet(COVER_KEY + id) === NO_COVER ? ' none' : '';
}

// The date tag of a shoot, left out when the title already holds it.
function dateTag(p) {
  const d = fmtDate(p.shot_on || p.created_at);
  return d && !String(p.title || '').includes(d) ? d : '';
}

function sideRow(p, task) {
  const id = esc(p.project_id);
  const date = dateTag(p);
  return '<button type="button" class="s-row' + (task ? ' task' : '') + (p.project_id === listSelected ? ' on' : '') +
    '" data-pid="' + id + '"><img class="s-cover' + coverClass(p.project_id) + '" data-cover="' + id + '" alt="">' +
    '<span class="ellipsis"><span class="s-title ellipsis">' + esc(p.title) + '</span><span class="s-state ellipsis">' +
    esc(stageOf(p).text) + '</span></span>' + (date ? '<span class="s-date">' + esc(date) + '</span>' : '') + '</button>';
}

function taskCard(p) {
  const id = esc(p.project_id);
  return '<button type="button" class="task-card" data-pid="' + id + '"><img class="task-cover' + coverClass(p.project_id) +
    '" data-cover="' + id + '" alt=""><span class="task-body"><span class="task-title ellipsis">' + esc(p.title) +
    '</span><span class="task-state">' + esc(stageOf(p).text) + '</span></span></button>';
}

function renderProjects() {
  const groups = { task: [], wait: [], done: [] };
  for (const p of projects) groups[groupOf(stageOf(p))].push(p);
  let html = '';
  if (groups.task.length)
    html += '<div class="g-task">タスク<span class="g-badge">' + groups.task.length + '</span></div><div class="g-tasks">' +
      groups.task.map(p => sideRow(p, true)).join('') + '</div>';
  if (groups.wait.length)
    html += '<div class="g-head">相手待ち<span class="g-count">' + groups.wait.length + '</span></div>' + groups.wait.map(p => sideRow(p, false)).join('');
  if (groups.done.length)
    html += '<div class="g-head">完了<span class="g-count">' + groups.done.length + '</span></div>' + groups.done.map(p => sideRow(p, false)).join('');
  drawOnce('side-list', html);
  const title = !projects.length ? '撮影はまだありません'
    : groups.task.length ? 'タスク ' + groups.task.length + '件' : 'タスクはありません';
  if ($('home-title').textContent !== title) $('home-title').textContent = title;
  $('home-cards').classList.toggle('hidden', !groups.task.length);
  drawOnce('home-cards', groups.task.map(taskCard).join(''));
  fillCovers();
}

function coverImages(id) {
  return document.querySelectorAll('img[data-cover="' + CSS.escape(id) + '"]');
}

function fillCovers() {
  document.querySelectorAll('img[data-cover]').forEach(img => {
    if (img.getAttribute('src') || img.classList.contains('none')) return;
    const id = img.dataset.cover;
    if (coverShown.has(id)) { img.src = coverShown.get(id); return; }
    if (!coverWanted.has(id)) {
      coverWanted.add(id);
      coverQueue.push(id);
    }
  });
  pumpCovers();
}

function pumpCovers() {
  while (coverRunning < 4 && coverQueue.length) {
    const id = coverQueue.shift();
    coverRunning += 1;
    coverLookup(id).catch(() => {}).finally(() => {
      coverRunning -= 1;
      coverWanted.delete(id);
      pumpCovers();
    });
  }
}

async function coverKeyOf(id) {
  const stored = storeGet(COVER_KEY + id);
  if (stored) return stored === NO_COVER ? null : stored;
  const detail = await invoke('get_project_detail', { apiBase: API_BASE(), token: TOKEN(), projectId: id });
  const first = photosLeft(detail)[0];
  const key = first && typeof first.thumb_key === 'string' && first.thumb_key ? first.thumb_key : null;
  if (key) storeSet(COVER_KEY + id, key);
  else if (photosExpired(detail)) {
    storeSet(COVER_KEY + id, NO_COVER);
    showNoCover(id);
  }
  return key;
}

async function coverLookup(id) {
  const key = await coverKeyOf(id);
  if (!key) return;
  const url = await photoURL(id, key);
  if (!url) {
    storeDel(COVER_KEY + id);
    showNoCover(id);
    return;
  }
  coverShown.set(id, url);
  coverImages(id).forEach(img => { img.src = url; });
}

function showNoCover(id) {
  coverNone.add(id);
  coverImages(id).forEach(img => img.classList.add('none'));
}

function refreshAll() {
  loadProjects();
  if (current && !$('pane-detail').classList.contains('hidden')) updateStages();
}

// ---------------------------------------------------------------------------
// Shoot detail: state, tabs, share link, photo loader, viewer and QR

let detail = { sel: null, terms: null, dlv: [], pub: [] };
const stepBtns = Array.from(document.querySelectorAll('#d-tabs .step'));
const photoCache = new Map();
const bigCache = new Map();
const viewer = { items: [], i: 0, seq: 0, zoom: false, from: null };
let viewerDrag = null;
const viewerWheel = { sum: 0, last: 0, until: 0 };
const lastQr = new Map();
let qrShown = null;

// ---------------------------------------------------------------------------
// Shoot stages: selection, terms, delivery (folder and Lightroom Classic), publication

const arr = v => (Array.isArray(v) ? v : []);
const num = v => count(v).toLocaleString();
const isOpen = pid => !!current && current.project_id === pid;
const projectArgs = pid => ({ apiBase: API_BASE(), token: TOKEN(), projectId: pid });
const BUBBLE = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 5h14a1.5 1.5 0 0 1 1.5 1.5v9A1.5 1.5 0 0 1 19 17h-8l-4.5 3.5V17H5a1.5 1.5 0 0 1-1.5-1.5v-9A1.5 1.5 0 0 1 5 5z"/></svg>';

function setShownText(id, text) {
  $(id).textContent = text;
  $(id).classList.toggle('hidden', !text);
}

// The deliveries list: newer services answer `deliveries`, older ones `items`.
function deliveryList(reply) {
  if (reply && Array.isArray(reply.deliveries)) return reply.deliveries.filter(Boolean);
  if (reply && Array.isArray(reply.items)) return reply.items.filter(Boolean);
  return [];
}

// Selection tab state
let selFor = null;
let selSeq = 0;
let selId = null;
let selPeople = [];
let selFilter = 'keep';
let selectionRows = [];
let selNoPhotos = false;
let selActionsOn = false;
let lrAvailable = false;
let gatherKind = 'selection';
let gatherBusy = false;
let okFolder = null;
let okLabel = '';
let okPicked = { pid: null, dir: null };

// Terms and delivery state
let termsAgreed = false;
let folderPlan = null;
let folderSeq = 0;
let lrPlan = null;
let lrAsking = false;
const DLV_STAGES = { exporting: '書き出し中', compressing: '圧縮中', uploading: 'アップロード中' };
const LR_BUTTON = 'Adobe Lightroom Classic から納品';

function personName(p) {
  return p && typeof p.name === 'string' && p.name ? p.name : '退会した人';
}

function currentPerson() {
  return selPeople.find(p => p && p.selection_id === selId) || null;
}

function showSelActions(on) {
  selActionsOn = on;
  $('sel-lr').classList.toggle('hidden', !(on && lrAvailable));
  $('sel-lr-note').classList.toggle('hidden', !(on && lrAvailable));
  const gather = $('sel-gather');
  gather.classList.toggle('hidden', !on);
  gather.classList.toggle('btn-primary', !lrAvailable);
  gather.classList.toggle('btn-secondary', lrAvailable);
}

async function loadSelection() {
  if (!current) return;
  const p = current;
  const pid = p.project_id;
  // Only the latest load draws: an earlier one (another shoot, or another
  // person of this shoot) that answers late would show what is no longer chosen.
  const seq = ++selSeq;
  const live = () => isOpen(pid) && seq === selSeq;
  if (selFor !== pid) {
    selFor = pid;
    selId = null;
    selPeople = [];
    selectionRows = [];
    selFilter = 'keep';
  }
  $('sel-head').textContent = '読み込み中…';
  showSelActions(false);
  ['sel-error', 'sel-people', 'sel-note', 'sel-expired', 'sel-grid-card'].forEach(hideAlert);
  let st;
  try {
    st = await invoke('fetch_selection_status', { ...projectArgs(pid), selectionId: selId });
  } catch (e) {
    if (!live()) return;
    $('sel-head').textContent = '読み込めませんでした';
    showAlert('sel-error', errText(e));
    return;
  }
  if (!live()) return;
  if (!st) {
    $('sel-head').textContent = count(p.claimed_count) > 0 ? 'セレクト中です' : 'まだ受け取られていません';
    return;
  }
  selPeople = arr(st.selections).filter(Boolean);
  if (selId === null) selId = typeof st.selection_id === 'number' ? st.selection_id : null;
  drawPeople();
  $('sel-head').textContent = num(st.keep) + '枚が選ばれました';
  showSelActions(true);
  const note = typeof st.note === 'string' ? st.note.trim() : '';
  $('sel-note-who').textContent = personName(st.selector) + 'さんからのメッセージ';
  $('sel-note-body').textContent = note;
  $('sel-note').classList.toggle('hidden', !note);
  await renderSelectionGrid(pid, st, live);
}

function drawPeople() {
  const box = $('sel-people');
  if (selPeople.length < 2) {
    box.innerHTML = '';
    box.classList.add('hidden');
    return;
  }
  box.innerHTML = selPeople.map(p => {
    const date = typeof p.submitted_at === 'string' ? p.submitted_at.slice(5, 10).replace('-', '/') : '';
    const who = personName(p) + 'さん' + (p.handle ? ' @' + p.handle : '');
    const line = count(p.keep) + '枚 ・ ★5 ' + count(p.five_star) + '枚 ・ ' + date;
    return '<button type="button" class="person' + (p.selection_id === selId ? ' on' : '') + '" data-id="' + esc(p.selection_id) +
      '"><b>' + esc(who) + '</b><span>' + esc(line) + '</span></button>';
  }).join('');
  box.classList.remove('hidden');
}

async function renderSelectionGrid(pid, st, live) {
  let manifest;
  let det;
  try {
    [manifest, det] = await Promise.all([
      invoke('fetch_selection_manifest', { ...projectArgs(pid), selectionId: selId }),
      invoke('get_project_detail', projectArgs(pid)),
    ]);
  } catch (e) {
    if (live()) showAlert('sel-error', '写真を読み込めませんでした（' + errText(e) + '）');
    return;
  }
  if (!live()) return;
  const left = photosLeft(det);
  const byName = new Map(left.map(ph => [ph.original_filename, ph]));
  let rows = arr(manifest && manifest.photos).filter(Boolean).map(ph => ({
    original_filename: typeof ph.original_filename === 'string' ? ph.original_filename : '',
    rating: Number(ph.rating) > 0 ? Math.floor(Number(ph.rating)) : 0,
    status: ph.status,
    comment: typeof ph.comment === 'string' ? ph.comment.trim() : '',
    photo: byName.get(ph.original_filename) || null,
  }));
  if (left.length) rows = rows.filter(r => r.photo);
  if (!rows.length) return;
  selectionRows = rows;
  selNoPhotos = left.length === 0;
  const end = fmtDate(det && det.retention ? det.retention.selection_expires_at : '');
  $('sel-expired').textContent = end ? '写真の保存期間は ' + end + ' で終わりました' : '写真の保存期間が終わりました';
  $('sel-expired').classList.toggle('hidden', !selNoPhotos);
  const stars = rows.filter(r => r.rating > 0).length;
  const cmts = rows.filter(r => r.comment).length;
  $('sel-filters').innerHTML =
    '<button type="button" class="f-btn" data-f="keep">選ばれた ' + num(st.keep) + '</button>' +
    '<button type="button" class="f-btn" data-f="reject">選ばれなかった ' + num(st.reject) + '</button>' +
    '<button type="button" class="f-btn" data-f="star">★付き ' + num(stars) + '</button>' +
    '<button type="button" class="f-btn' + (cmts ? '' : ' hidden') + '" data-f="cmt">コメント付き ' + num(cmts) + '</button>';
  if (selFilter === 'cmt' && !cmts) selFilter = 'keep';
  $('sel-grid-card').classList.remove('hidden');
  drawSelectionGrid();
}

function selectionBadges(r) {
  let b = '';
  if (r.rating > 0) b += '<span class="ph-stars">★' + r.rating + '</span>';
  if (r.status === 'reject' && selFilter !== 'reject') b += '<span class="ph-x">✕</span>';
  if (r.comment) b += '<span class="ph-cmt" title="' + esc(r.comment) + '">' + BUBBLE + '</span>';
  return b;
}

function openAttrs(r) {
  return ' data-open="' + esc(r.photo.thumb_key) + '" data-name="' + esc(r.original_filename) + '" data-rating="' + r.rating + '"';
}

function drawSelectionGrid() {
  const pid = selFor;
  $('sel-filters').querySelectorAll('.f-btn').forEach(b => b.classList.toggle('on', b.dataset.f === selFilter));
  const grid = $('sel-grid');
  if (selFilter === 'cmt') {
    grid.classList.add('hidden');
    drawComments();
    return;
  }
  $('sel-comments').classList.add('hidden');
  grid.className = selNoPhotos ? 'name-list' : 'photo-grid';
  const rows = selectionRows.filter(r => (selFilter === 'keep' ? r.status === 'keep' : selFilter === 'reject' ? r.status === 'reject' : r.rating > 0));
  const html = rows.map(r => {
    const name = esc(r.original_filename);
    if (!selNoPhotos) {
      return '<button type="button" class="ph-cell"' + openAttrs(r) + '>' + photoCell(pid, r.photo.thumb_key, r.original_filename, selectionBadges(r)) +
        '<span class="ph-name">' + name + '</span></button>';
    }
    return '<div class="name-row"><span class="name-text">' + name + '</span>' +
      (r.rating > 0 ? '<span class="name-star">★' + r.rating + '</span>' : '') +
      (r.status === 'reject' && selFilter !== 'reject' ? '<span class="name-mark">✕</span>' : '') +
      (r.comment ? '<span title="' + esc(r.comment) + '">' + BUBBLE + '</span>' : '') + '</div>';
  }).join('');
  grid.innerHTML = html || '<p class="note">当てはまる写真はありません</p>';
  fillPhotos(grid);
}

function drawComments() {
  const pid = selFor;
  const list = $('sel-comments');
  list.innerHTML = selectionRows.filter(r => r.comment).map(r => {
    const text = '<span><span class="cmt-text">' + esc(r.comment) + '</span><span class="cmt-name">' + esc(r.original_filename) +
      (r.rating > 0 ? ' ・ ★' + r.rating : '') + (r.status === 'reject' ? ' ・ 選ばれなかった' : '') + '</span></span>';
    if (r.photo) return '<button type="button" class="cmt-row"' + openAttrs(r) + '>' + photoCell(pid, r.photo.thumb_key, r.original_filename) + text + '</button>';
    return '<div class="cmt-row no-photo">' + text + '</div>';
  }).join('');
  list.classList.remove('hidden');
  fillPhotos(list);
}

function selectionViewItem(cell) {
  const rating = Number(cell.dataset.rating) || 0;
  const row = selectionRows.find(r => r.original_filename === cell.dataset.name);
  const sub = [rating > 0 ? '★' + rating : '', row && row.comment ? '「' + row.comment + '」' : ''].filter(Boolean).join(' ・ ');
  return { pid: selFor, key: cell.dataset.open.replace(/^t\//, 'p/'), thumb: cell.dataset.open, name: cell.dataset.name, sub };
}

// Gather dialog
function gatherDir() { return gatherKind === 'publish' ? okFolder : selFolder; }

function drawGatherFolder() {
  const dir = gatherDir();
  $('gather-folder').textContent = gatherKind === 'publish' && okLabel ? okLabel : dir || '未選択';
  $('gather-pick').textContent = dir ? '別のフォルダ' : 'フォルダを選ぶ';
  $('gather-go').disabled = !dir || gatherBusy;
}

async function openGather(kind) {
  if (!current) return;
  const from = document.activeElement;
  const pub = kind === 'publish';
  gatherKind = kind;
  $('gather-title').textContent = pub ? 'OK の写真をフォルダにまとめる' : 'フォルダにまとめる';
  $('gather-folder-label').textContent = pub ? '仕上がりの写真のフォルダ' : '元の写真のフォルダ';
  $('gather-raw-row').classList.toggle('hidden', pub);
  $('gather-result').classList.add('hidden');
  if (pub) {
    const p = current;
    okFolder = okPicked.pid === p.project_id ? okPicked.dir : null;
    okLabel = '';
    if (!okFolder) {
      try {
        const k = await invoke('kept_status', { projectId: p.project_id, title: p.title, names: [] });
        if (k && typeof k.folder === 'string' && k.folder && isOpen(p.project_id)) {
          okFolder = k.folder;
          okLabel = typeof k.label === 'string' ? k.label : '';
        }
      } catch (e) { /* no folder: the photographer picks one */ }
    }
  }
  drawGatherFolder();
  openDialog($('gather-modal'), from);
}

function closeGather() { closeDialog($('gather-modal')); }

async function gatherSelection(pid) {
  const person = selPeople.length >= 2 ? currentPerson() : null;
  const raw = $('gather-raw').checked;
  const r = await invoke('import_selection', {
    ...projectArgs(pid), manifestJson: null, selectionId: selId,
    opts: { originals_folder: selFolder, dest_folder: null, prefer_raw: raw, dest_suffix: person ? personName(person) : null },
  }) || {};
  const missing = arr(r.missing);
  let h = '';
  if (count(r.copied) > 0 && count(r.raw_copied) === 0 && raw)
    h += '<div class="alert">RAW が見つからず、JPEG をまとめました。RAW が別のフォルダにあるときは、フォルダを選び直してください。</div>';
  h += '<b>' + count(r.copied) + '枚</b>をまとめました' + (person ? '（' + esc(personName(person)) + 'さんの分）' : '') +
    '<br><span class="mono">' + esc(r.dest) + '</span>';
  h += '<p class="fine">★も書き出しました。Adobe Lightroom Classic、Bridge、Capture One で読み込むと、★が付いて並びます。読み込み済みの写真は「ファイルからメタデータを読み込む」で反映できます。</p>';
  if (count(r.comments) > 0)
    h += '<p class="fine">コメント（' + count(r.comments) + '枚）は、写真の説明欄と <span class="mono">comments.txt</span>、<span class="mono">selection.csv</span> に入れました。</p>';
  if (missing.length) h += '<div class="alert">元のフォルダに見つからない写真 ' + missing.length + '枚: ' + esc(missing.join(', ')) + '</div>';
  return h;
}

async function gatherApproved(pid) {
  const r = await invoke('export_approved', { ...projectArgs(pid), originalsFolder: okFolder, destFolder: null }) || {};
  const missing = arr(r.missing);
  let h = '<b>' + count(r.copied) + '枚</b>をまとめました<br><span class="mono">' + esc(r.dest) + '</span>';
  if (missing.length) h += '<div class="alert">フォルダに見つからない写真 ' + missing.length + '枚: ' + esc(missing.join(', ')) + '</div>';
  return h;
}

// Terms tab
const TERM_LABELS = {
  tagging: { label: 'タグ付け・メンション', values: { ok: 'してOK', no: 'しないで' } },
  edit: { label: '加工', values: { ok: 'おまかせ', consult: '大きな加工は相談' } },
};

function termText(key, value) {
  if (value === undefined || value === null || value === '') return '—';
  const values = TERM_LABELS[key].values;
  return Object.prototype.hasOwnProperty.call(values, value) ? values[value] : String(value);
}

async function loadTerms() {
  if (!current) return;
  const pid = current.project_id;
  const head = $('terms-head');
  const list = $('terms-list');
  head.textContent = '読み込み中…';
  list.innerHTML = '';
  $('terms-agree').classList.add('hidden');
  let r;
  try {
    r = await invoke('get_project_terms', projectArgs(pid));
  } catch (e) {
    if (!isOpen(pid)) return;
    termsAgreed = false;
    const text = errText(e);
    if (text.includes('404')) head.textContent = 'まだ受け取られていません';
    else {
      head.textContent = '読み込めませんでした';
      list.innerHTML = '<dd class="ng">' + esc(text) + '</dd>';
    }
    return;
  }
  if (!isOpen(pid)) return;
  const agreed = !!(r && r.agreed === true);
  termsAgreed = agreed;
  if (!r || !r.set || !r.terms || typeof r.terms !== 'object') head.textContent = '条件はありません';
  else {
    let h = '';
    for (const key of ['tagging', 'edit']) h += '<dt>' + TERM_LABELS[key].label + '</dt><dd>' + esc(termText(key, r.terms[key])) + '</dd>';
    if (typeof r.terms.note === 'string' && r.terms.note !== '') h += '<dt>そのほか</dt><dd>' + esc(r.terms.note) + '</dd>';
    list.innerHTML = h;
    head.textContent = agreed ? '掲載条件に同意済みです' : '掲載条件を確認してください';
  }
  $('terms-agree').classList.toggle('hidden', agreed);
  $('deliver-gate').classList.toggle('hidden', agreed);
  drawDlvButtons();
}

// Delivery tab
const DLV_HEAD = '仕上がりの写真を納品';

// The heading and grid of a tab whose delivered photos are not known (yet).
function clearDeliveries() {
  $('dlv-head').textContent = DLV_HEAD;
  $('dlv-list').innerHTML = '';
  dlvItems = [];
}

function resetDeliverTab() {
  ['dlv-result', 'dlv-plan', 'kept-save', 'kept-note', 'dlv-back'].forEach(hideAlert);
  clearDeliveries();
  dlvFolder = null;
  folderPlan = null;
  $('kept-where').textContent = '';
  $('kept-label').textContent = '書き出し先';
  $('dlv-start').disabled = true;
  hideLrPlan();
  drawDlvButtons();
}

async function loadDeliveries() {
  if (!current) return undefined;
  const pid = current.project_id;
  await loadTerms();
  if (!isOpen(pid)) return undefined;
  let items;
  try {
    items = deliveryList(await invoke('list_deliveries', projectArgs(pid)));
  } catch (e) {
    if (!isOpen(pid)) return undefined;
    clearDeliveries();
    $('dlv-list').innerHTML = '<p class="note">' + esc(errText(e)) + '</p>';
    drawKept();
    return undefined;
  }
  if (!isOpen(pid)) return undefined;
  $('dlv-head').textContent = items.length ? num(items.length) + '枚を納品しました' : DLV_HEAD;
  $('dlv-list').innerHTML = items.map(d => '<button type="button" class="ph-cell" data-open="' + esc(d.key) + '" data-name="' + esc(d.original_filename) + '">' +
    photoCell(pid, thumbOfDelivery(d.key), d.original_filename) + '<span class="ph-name">' + esc(d.original_filename) + '</span></button>').join('');
  fillPhotos($('dlv-list'));
  dlvItems = items;
  detail.dlv = items;
  drawKept();
  loadFolderPlan(true);
  return items.length;
}

async function loadFolderPlan(refresh) {
  if (!current) return;
  const p = current;
  const seq = ++folderSeq;
  let plan;
  try {
    plan = await invoke('folder_plan', { ...projectArgs(p.project_id), title: p.title, folder: dlvFolder, refresh: !!refresh });
  } catch (e) {
    return;
  }
  if (seq !== folderSeq || !isOpen(p.project_id) || !plan) return;
  drawFolder(plan);
}

function drawFolder(plan) {
  if (JSON.stringify(plan) === JSON.stringify(folderPlan)) return;
  folderPlan = plan;
  $('kept-label').textContent = plan.is_shoot_folder ? '書き出し先' : '選んだフォルダ';
  $('kept-where').textContent = plan.label || '';
  $('dlv-box').classList.toggle('empty', !plan.exists);
  $('dlv-back').classList.toggle('hidden', !!plan.is_shoot_folder);
  drawKept();
  renderFolder();
}

// Who made the selection, as the detail header and the delivery plans name
// them: the number of people when several chose, else the one chooser.
function selectorWho(sel) {
  const people = sel ? arr(sel.selections).length : 0;
  if (people > 1) return num(people) + '人';
  if (sel && sel.selector && typeof sel.selector.name === 'string' && sel.selector.name) return sel.selector.name + 'さん';
  return '';
}

function planWho() {
  const who = selectorWho(detail.sel);
  return who ? who + 'に ' : '';
}

function shortList(names) {
  const list = arr(names).map(n => String(n));
  return list.slice(0, 8).join(', ') + (list.length > 8 ? ' ほか ' + num(list.length - 8) + '枚' : '');
}

function planAlert(text, names) {
  return '<div class="alert">' + esc(text) + (names ? '<span class="mono">' + esc(shortList(names)) + '</span>' : '') + '</div>';
}

// "新しい写真 n枚 ・ 直した写真 m枚" once something was delivered before; null otherwise.
function changeLine(plan) {
  if (!count(plan.delivered_count) && !count(plan.edited_count)) return null;
  return [count(plan.new_count) ? '新しい写真 ' + num(plan.new_count) + '枚' : '',
    count(plan.edited_count) ? '直した写真 ' + num(plan.edited_count) + '枚' : ''].filter(Boolean).join(' ・ ');
}

const ALL_IN = '<div class="lr-plan-ok">相手が選んだ写真はすべて入っています</div>';
const missingAlert = missing => planAlert('相手が選んだ写真のうち ' + num(missing.length) + '枚が入っていません', missing);

function renderFolder() {
  const plan = folderPlan;
  if (!plan) {
    $('dlv-plan').classList.add('hidden');
    drawDlvButtons();
    return;
  }
  const n = arr(plan.send).length;
  const writing = count(plan.writing);
  const extra = arr(plan.extra);
  const missing = arr(plan.missing);
  const lines = [];
  let head = '';
  let sub = '';
  if (writing) head = '書き出しを待っています(' + num(plan.photos) + '枚)';
  else if (n > 0) {
    head = planWho() + num(n) + '枚を納品します';
    sub = changeLine(plan) || '';
    if (extra.length) lines.push(planAlert('相手が選んでいない写真が ' + num(extra.length) + '枚入っています', extra));
  }
  if (count(plan.photos) && missing.length) lines.push(missingAlert(missing));
  if (n > 0 && !writing && plan.has_selection && !extra.length && !missing.length) lines.push(ALL_IN);
  setShownText('dlv-plan-head', head);
  setShownText('dlv-plan-sub', sub);
  $('dlv-plan-lines').innerHTML = lines.join('');
  $('dlv-start').classList.toggle('hidden', n === 0 && !writing);
  $('dlv-plan').classList.toggle('hidden', (!head && !lines.length) || !!lrPlan);
  drawDlvButtons();
}

async function drawKept() {
  const btn = $('kept-save');
  const mine = () => !!keptRun && isOpen(keptRun.pid);
  if (!current || !dlvItems.length || dlvFolder) {
    if (!mine()) btn.classList.add('hidden');
    return;
  }
  const p = current;
  let st;
  try {
    st = await invoke('kept_status', { projectId: p.project_id, title: p.title, names: dlvItems.map(d => d.original_filename).filter(n => typeof n === 'string') });
  } catch (e) {
    if (isOpen(p.project_id) && !mine()) btn.classList.add('hidden');
    return;
  }
  if (!isOpen(p.project_id) || dlvFolder || !st) return;
  btn.classList.toggle('hidden', count(st.missing) === 0 && !mine());
  btn.disabled = !!keptRun;
  if (!mine()) btn.textContent = st.folder ? '残りの' + num(st.missing) + '枚を保存' : 'パソコンに保存';
}

function useDlvFolder(dir) {
  dlvFolder = dir || null;
  folderPlan = null;
  $('dlv-result').classList.add('hidden');
  $('kept-where').textContent = '';
  $('kept-label').textContent = dlvFolder ? '選んだフォルダ' : '書き出し先';
  $('dlv-back').classList.toggle('hidden', !dlvFolder);
  renderFolder();
  drawKept();
  loadFolderPlan(false);
}

function deliverShown() {
  return !!current && !$('pane-detail').classList.contains('hidden') && !$('tab-deliver').classList.contains('hidden');
}

function watchFolder() {
  if (deliverShown() && !document.hidden && !dlvRun) loadFolderPlan(false);
}

function startDelivering(pid, title) {
  dlvRun = { pid, title };
  drawDlvButtons();
  $('dlv-bar').style.width = '0%';
  $('dlv-text').textContent = '始めています…';
  $('dlv-progress').classList.remove('hidden');
  $('dlv-result').classList.add('hidden');
}

function stopDelivering() {
  dlvRun = null;
  drawDlvButtons();
  $('dlv-progress').classList.add('hidden');
  $('dlv-cancel').classList.add('hidden');
}

function showDlvError(text) {
  $('dlv-result').innerHTML = '<span class="ng">' + esc(text) + '</span>';
  $('dlv-result').classList.remove('hidden');
}

async function afterDelivery(pid, out, before, notes) {
  // A replaced photo keeps its key, so a cached picture would show the old one.
  for (const cache of [photoCache, bigCache])
    for (const k of Array.from(cache.keys())) if (k.startsWith(pid + '|d')) cache.delete(k);
  const after = await loadDeliveries();
  updateStages();
  loadProjects();
  const lines = [];
  const delivered = count(out && out.delivered);
  if (isOpen(pid) && delivered > 0 && after === before) lines.push('<b>' + num(delivered) + '枚</b>を差し替えました');
  const failed = arr(out && out.failed);
  if (failed.length) lines.push('<span class="ng">' + num(failed.length) + '枚を処理できませんでした</span>');
  const notKept = arr(out && out.kept && out.kept.failed);
  if (notKept.length) lines.push('<span class="ng">' + num(notKept.length) + '枚をパソコンに残せませんでした</span>');
  lines.push(...notes);
  $('dlv-result').innerHTML = lines.join('<br>');
  $('dlv-result').classList.toggle('hidden', !lines.length);
}

function drawDlvButtons() {
  const running = !!dlvRun;
  const plan = folderPlan;
  const n = plan ? arr(plan.send).length : 0;
  const writing = plan ? count(plan.writing) : 0;
  const ready = n > 0 && writing === 0;
  const inUse = !!plan && (n > 0 || writing > 0);
  $('dlv-pick').disabled = running;
  $('dlv-back').disabled = running;
  const lr = $('dlv-lr');
  lr.classList.toggle('hidden', !lrAvailable || !!lrPlan);
  lr.classList.toggle('btn-primary', !inUse);
  lr.classList.toggle('btn-secondary', inUse);
  lr.disabled = running || lrAsking || !termsAgreed;
  $('dlv-start').disabled = running || !termsAgreed || !ready;
}

// Lightroom Classic delivery
function hideLrPlan() {
  lrPlan = null;
  $('lr-plan').classList.add('hidden');
  renderFolder();
}

function showLrPlan(plan) {
  lrPlan = plan || {};
  const n = arr(lrPlan.send).length;
  const extra = arr(lrPlan.extra);
  const missing = arr(lrPlan.missing);
  const unavailable = arr(lrPlan.unavailable);
  const lines = [];
  let head = '';
  let sub = '';
  if (n > 0) {
    head = planWho() + num(n) + '枚を納品します';
    const change = changeLine(lrPlan);
    sub = change !== null ? change : lrPlan.source === 'selected' ? 'Adobe Lightroom Classic で選んでいる写真です' : '';
    if (extra.length) lines.push(planAlert('相手が選んでいない写真が ' + num(extra.length) + '枚入っています', extra));
    if (missing.length) lines.push(missingAlert(missing));
    if (unavailable.length) lines.push(planAlert('元の写真が見つからない ' + num(unavailable.length) + '枚は届きません', unavailable));
    if (lrPlan.has_selection && !extra.length && !missing.length) lines.push(ALL_IN);
  } else if (unavailable.length) {
    lines.push(planAlert('元の写真が見つかりません。ディスクをつないでから、もう一度押してください'));
  } else if (count(lrPlan.delivered_count)) {
    head = '納品済みの写真と同じです';
    if (missing.length) lines.push(missingAlert(missing));
  } else {
    lines.push(planAlert('Adobe Lightroom Classic で写真を選んでから、もう一度押してください'));
  }
  setShownText('lr-plan-head', head);
  setShownText('lr-plan-sub', sub);
  $('lr-plan-lines').innerHTML = lines.join('');
  $('lr-plan-go').classList.toggle('hidden', n === 0);
  $('lr-plan-cancel').textContent = n > 0 ? 'やめる' : '閉じる';
  $('lr-plan').classList.remove('hidden');
  renderFolder();
}

// Publication tab. The status is the service's text, so it is looked up in a
// Map: a status such as "constructor" must not find a member of every object.
const PUB_TAGS = new Map([
  ['approved', ['tag ok', 'OK', () => '掲載OK']],
  ['declined', ['tag ng', 'NG', why => '掲載NG' + (why ? ' ・ 理由: ' + why : '')]],
  ['unasked', ['tag todo', '未送信', () => '掲載確認は未送信']],
]);
const PUB_WAITING = ['tag', '返事待ち', () => '返事待ち'];

function pubReason(item) {
  if (typeof item.reasons === 'string' && item.reasons) return item.reasons;
  return typeof item.reason === 'string' ? item.reason : '';
}

async function loadPublish() {
  if (!current) return;
  const p = current;
  const pid = p.project_id;
  const head = $('pub-head');
  const list = $('pub-list');
  const req = $('pub-request');
  const gather = $('pub-gather');
  head.textContent = '読み込み中…';
  list.innerHTML = '';
  ['pub-summary', 'pub-request', 'pub-gather', 'pub-refresh', 'pub-request-result'].forEach(hideAlert);
  let items;
  try {
    const r = await invoke('publish_status', projectArgs(pid));
    items = arr(r && r.items).filter(Boolean);
  } catch (e) {
    if (!isOpen(pid)) return;
    head.textContent = '読み込めませんでした';
    list.innerHTML = '<p class="note">' + esc(errText(e)) + '</p>';
    return;
  }
  if (!isOpen(pid)) return;
  if (!items.length) {
    const delivered = count(p.delivered_count) > 0 || arr(detail.dlv).length > 0;
    head.textContent = delivered ? '掲載確認はまだ送っていません' : '納品のあとに送れます';
    req.textContent = '掲載確認を送る';
    req.classList.toggle('hidden', !delivered);
    return;
  }
  const ok = items.filter(i => i.status === 'approved').length;
  const ng = items.filter(i => i.status === 'declined').length;
  const wait = items.length - ok - ng;
  head.textContent = wait > 0 ? '返事待ち ' + num(wait) + '枚' : '掲載OK ' + num(ok) + '枚 ・ NG ' + num(ng) + '枚';
  $('pub-refresh').classList.remove('hidden');
  gather.classList.toggle('hidden', ok === 0);
  $('pub-ok').textContent = num(ok);
  $('pub-ng').textContent = num(ng);
  $('pub-summary').classList.toggle('hidden', wait === 0);
  let dels = [];
  try { dels = deliveryList(await invoke('list_deliveries', projectArgs(pid))); } catch (e) { dels = []; }
  if (!isOpen(pid)) return;
  const keyById = new Map(dels.map(d => [d.id, d.key]));
  const asked = new Set(items.map(i => i.delivery_id));
  const unasked = dels.filter(d => !asked.has(d.id));
  req.textContent = num(unasked.length) + '枚の掲載確認を送る';
  req.classList.toggle('hidden', unasked.length === 0);
  gather.classList.toggle('btn-primary', unasked.length === 0);
  gather.classList.toggle('btn-secondary', unasked.length > 0);
  const rows = unasked.map(d => ({ delivery_id: d.id, original_filename: d.original_filename, status: 'unasked' })).concat(items);
  list.innerHTML = rows.map(row => {
    const why = pubReason(row);
    const [cls, tag, subOf] = PUB_TAGS.get(row.status) || PUB_WAITING;
    const key = keyById.get(row.delivery_id);
    const name = typeof row.original_filename === 'string' ? row.original_filename : '';
    return '<button type="button" class="pub-row" data-name="' + esc(name) + '" data-sub="' + esc(subOf(why)) + '"' +
      (key ? ' data-open="' + esc(key) + '">' + photoCell(pid, thumbOfDelivery(key), name) : '><span class="ph"></span>') +
      '<span class="name">' + esc(name) + '</span><span class="' + cls + '">' + tag + '</span>' +
      (row.status === 'declined' && why ? '<span class="reason">理由: ' + esc(why) + '</span>' : '') + '</button>';
  }).join('');
  fillPhotos(list);
}

const deliveryViewItem = pid => cell => ({
  pid, key: cell.dataset.open, thumb: thumbOfDelivery(cell.dataset.open), name: cell.dataset.name, sub: cell.dataset.sub || '',
});

function openDetail(p) {
  current = p;
  listSelected = p.project_id;
  detail = { sel: null, terms: null, dlv: [], pub: [] };
  stepBtns.forEach(b => b.classList.remove('done'));
  $('d-title').textContent = p.title;
  $('d-sub').textContent = detailSub(p, '');
  ['sel-lr-result', 'pub-request-result'].forEach(hideAlert);
  closeViewer();
  selFolder = recallSource(p.project_id);
  resetDeliverTab();
  showPane('detail');
  updateStages();
  pickTab(stepBtns.find(b => b.dataset.tab === defaultTab(p)));
}

function defaultTab(p) {
  const key = stageOf(p).key;
  if (key === 'selected') return p.terms_set && !p.terms_agreed ? 'terms' : 'selection';
  if (key === 'delivered' || key === 'waiting' || key === 'done') return 'publish';
  return 'selection';
}

function pickTab(button) {
  stepBtns.forEach(b => b.classList.toggle('on', b === button));
  showTab(button.dataset.tab);
}

const TAB_LOADERS = { selection: () => loadSelection(), terms: () => loadTerms(), deliver: () => loadDeliveries(), publish: () => loadPublish() };

function showTab(name) {
  for (const t of Object.keys(TAB_LOADERS)) $('tab-' + t).classList.toggle('hidden', t !== name);
  TAB_LOADERS[name]();
}

function setStage(name, done) {
  const b = stepBtns.find(x => x.dataset.tab === name);
  if (b) b.classList.toggle('done', !!done);
}

async function refreshDetail() {
  const args = { apiBase: API_BASE(), token: TOKEN(), projectId: current.project_id };
  const out = { sel: null, terms: null, dlv: [], pub: [] };
  try { out.sel = (await invoke('fetch_selection_status', args)) || null; } catch (e) { /* left empty */ }
  try { out.terms = (await invoke('get_project_terms', args)) || null; } catch (e) { /* left empty */ }
  try {
    const r = await invoke('list_deliveries', args);
    out.dlv = deliveryList(r);
  } catch (e) { /* left empty */ }
  try {
    const r = await invoke('publish_status', args);
    out.pub = (r && Array.isArray(r.items) ? r.items : []);
  } catch (e) { /* left empty */ }
  return out;
}

async function updateStages() {
  if (!current) return;
  const pid = current.project_id;
  const d = await refreshDetail();
  if (!current || current.project_id !== pid) return;
  detail = d;
  setStage('selection', d.sel !== null);
  setStage('terms', d.terms && d.terms.set ? d.terms.agreed === true : d.sel !== null);
  setStage('deliver', d.dlv.length > 0);
  const asked = new Set(d.pub.map(x => x && x.delivery_id));
  setStage('publish', d.pub.length > 0 && !d.pub.some(x => x && x.status === 'requested') && d.dlv.every(x => x && asked.has(x.id)));
  $('d-sub').textContent = detailSub(current, selectorWho(d.sel));
}

function detailSub(p, who) {
  const parts = [count(p.photo_count).toLocaleString() + '枚', dateTag(p), who];
  return parts.filter(Boolean).join(' ・ ');
}

const trimSlashes = t => String(t || '').replace(/\/+$/, '');

function shareUrl(p) {
  const base = trimSlashes(API_BASE());
  return (base === trimSlashes(SETTINGS.api_base) ? trimSlashes(SETTINGS.web_base) : base) + '/e/' + p.code;
}

function rememberSource(pid, dir) {
  if (pid && dir) storeSet(SRC_KEY + pid, dir);
}

function recallSource(pid) {
  return storeGet(SRC_KEY + pid) || null;
}

// One picture of a shoot as a data URL, or null when the service does not
// give it: every caller shows its placeholder then instead of a failure.
function fetchImage(pid, key) {
  return invoke('fetch_image', { apiBase: API_BASE(), token: TOKEN(), projectId: pid, key })
    .then(u => (typeof u === 'string' && u ? u : null), () => null);
}

function photoURL(pid, key) {
  const k = pid + '|' + key;
  if (!photoCache.has(k)) photoCache.set(k, fetchImage(pid, key));
  return photoCache.get(k);
}

function photoCell(pid, key, name, badge) {
  return '<span class="ph"><img data-photo="' + esc(pid + '|' + key) + '" alt="' + esc(name) + '">' + (badge || '') + '</span>';
}

function fillPhotos(container) {
  const imgs = Array.from((container || document).querySelectorAll('img[data-photo]:not([data-filled])'));
  let next = 0;
  const worker = async () => {
    while (next < imgs.length) {
      const img = imgs[next++];
      if (!img.isConnected) continue;
      img.dataset.filled = '1';
      const tag = img.dataset.photo;
      const bar = tag.indexOf('|');
      const url = await photoURL(tag.slice(0, bar), tag.slice(bar + 1));
      if (url) img.src = url;
      else {
        const cell = img.closest('.ph');
        if (cell) cell.classList.add('ph-fail');
      }
    }
  };
  return Promise.all([worker(), worker(), worker(), worker()]);
}

function thumbOfDelivery(key) {
  return key ? String(key).replace(/^d\//, 'dt/') : '';
}

// Dialogs and the keyboard: an opened dialog takes the focus, Tab and
// Shift+Tab go round inside the topmost one (the viewer covers the others),
// and closing gives the focus back to what had it before.
const MODALS = ['qr-modal', 'gather-modal', 'reset-modal'];
const dialogFrom = new Map();

function focusables(root) {
  return Array.from(root.querySelectorAll('button, [href], input, select, textarea, [tabindex]'))
    .filter(el => !el.disabled && el.tabIndex >= 0 && el.type !== 'hidden' && el.getClientRects().length > 0);
}

function openDialog(el, from, first) {
  dialogFrom.set(el, from || document.activeElement);
  el.classList.remove('hidden');
  const target = first || focusables(el)[0];
  if (target) target.focus({ preventScroll: true });
}

function closeDialog(el) {
  if (el.classList.contains('hidden')) return;
  el.classList.add('hidden');
  const from = dialogFrom.get(el);
  dialogFrom.delete(el);
  if (from && from !== document.body && from.isConnected && from.getClientRects().length) from.focus({ preventScroll: true });
}

function topDialog() {
  if (viewerShown()) return $('photo-modal');
  return MODALS.map($).find(m => !m.classList.contains('hidden')) || null;
}

// WebKitGTK names Shift+Tab's key "Unidentified" (X's ISO_Left_Tab); its key code is still Tab's.
const isTab = e => e.key === 'Tab' || e.keyCode === 9;

document.addEventListener('keydown', e => {
  if (!isTab(e) || e.altKey || e.ctrlKey || e.metaKey) return;
  const box = topDialog();
  if (!box) return;
  const items = focusables(box);
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (!items.length) next = box;
  else if (at < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (!e.shiftKey && at === items.length - 1) next = items[0];
  else if (e.shiftKey && at === 0) next = items[items.length - 1];
  if (!next) return;
  e.preventDefault();
  next.focus({ preventScroll: true });
});

// Photo viewer
function viewerShown() { return !$('photo-modal').classList.contains('hidden'); }

function openViewer(items, index, from) {
  if (!items || !items.length) return;
  viewer.items = items;
  viewer.i = Math.min(Math.max(index, 0), items.length - 1);
  viewer.from = from || null;
  $('photo-modal').classList.remove('hidden');
  $('photo-modal').focus({ preventScroll: true });
  showViewer();
}

function bigPhoto(pid, key) {
  const k = pid + '|' + key;
  let entry = bigCache.get(k);
  if (entry) bigCache.delete(k);
  else {
    entry = {};
    entry.ready = fetchImage(pid, key).then(u => { entry.url = u; return u; });
  }
  bigCache.set(k, entry);
  while (bigCache.size > 16) bigCache.delete(bigCache.keys().next().value);
  return entry;
}

function showViewer() {
  const seq = ++viewer.seq;
  setZoom(false);
  const n = viewer.items.length;
  const item = viewer.items[viewer.i];
  $('photo-title').textContent = item.name || '';
  $('photo-count').textContent = n > 1 ? (viewer.i + 1).toLocaleString() + ' / ' + n.toLocaleString() : '';
  $('photo-sub').textContent = item.sub || '';
  $('photo-sub').classList.toggle('hidden', !item.sub);
  $('photo-note').classList.add('hidden');
  $('photo-prev').classList.toggle('hidden', viewer.i === 0);
  $('photo-next').classList.toggle('hidden', viewer.i === n - 1);
  const img = $('photo-img');
  const big = bigPhoto(item.pid, item.key);
  if (typeof big.url === 'string') img.src = big.url;
  else {
    img.removeAttribute('src');
    let bigSettled = false;
    if (item.thumb) {
      photoURL(item.pid, item.thumb).then(u => {
        if (u && !bigSettled && seq === viewer.seq) img.src = u;
      });
    }
    big.ready.then(u => {
      bigSettled = true;
      if (seq !== viewer.seq) return;
      if (u) img.src = u;
      else {
        $('photo-note').textContent = '大きい写真を読み込めませんでした';
        $('photo-note').classList.remove('hidden');
      }
    });
  }
  for (const j of [viewer.i + 1, viewer.i - 1, viewer.i + 2])
    if (j >= 0 && j < n) bigPhoto(viewer.items[j].pid, viewer.items[j].key);
}

function goViewer(i) {
  if (i < 0 || i >= viewer.items.length || i === viewer.i) return;
  viewer.i = i;
  showViewer();
}

function setZoom(on, at) {
  const img = $('photo-img');
  const stage = $('photo-stage');
  if (!on) {
    viewer.zoom = false;
    $('photo-modal').classList.remove('zoomed');
    stage.classList.remove('zoomed');
    img.style.width = '';
    img.style.height = '';
    return;
  }
  if (!img.naturalWidth) return;
  const r = img.getBoundingClientRect();
  const s = stage.getBoundingClientRect();
  const scale = Math.max(img.naturalWidth / (window.devicePixelRatio || 1) / r.width, 2);
  const w = r.width * scale;
  const h = r.height * scale;
  const fx = at ? (at.clientX - r.left) / r.width : 0.5;
  const fy = at ? (at.clientY - r.top) / r.height : 0.5;
  const px = at ? at.clientX - s.left : s.width / 2;
  const py = at ? at.clientY - s.top : s.height / 2;
  img.style.width = w + 'px';
  img.style.height = h + 'px';
  viewer.zoom = true;
  $('photo-modal').classList.add('zoomed');
  stage.classList.add('zoomed');
  stage.scrollLeft = fx * w - px;
  stage.scrollTop = fy * h - py;
}

function closeViewer() {
  if (!viewerShown()) return;
  viewer.seq += 1;
  setZoom(false);
  $('photo-modal').classList.add('hidden');
  $('photo-img').removeAttribute('src');
  if (viewer.from && viewer.from.isConnected) viewer.from.focus({ preventScroll: true });
}

function viewFromList(list, cell, toItem) {
  const cells = Array.from(list.querySelectorAll('[data-open]'));
  openViewer(cells.map(toItem), cells.indexOf(cell), cell);
}

// QR codes
function qrImg(url) {
  if (lastQr.has(url)) return Promise.resolve(lastQr.get(url));
  return invoke('qr_png', { url }).then(d => { lastQr.set(url, d); return d; });
}

function qrTag(dataUrl) {
  return '<img class="qr-img" src="' + esc(dataUrl) + '" alt="リンクの QR コード">';
}

function showQr(url, name) {
  qrShown = { url, name };
  $('qr-modal-url').textContent = url;
  $('qr-modal-body').innerHTML = '';
  openDialog($('qr-modal'));
  qrImg(url).then(d => {
    if (qrShown && qrShown.url === url) $('qr-modal-body').innerHTML = qrTag(d);
  }, () => {});
}

function qrBaseName(name) {
  return String(name || '').replace(/[\\/:*?"<>|]/g, '-').trim() || 'moravend';
}

async function saveQr(url, name, button) {
  const path = await bridge.dialog.save({ defaultPath: qrBaseName(name) + '_QR.png', filters: [{ name: 'PNG 画像', extensions: ['png'] }] });
  if (!path) return;
  let outcome = '保存しました';
  try {
    await invoke('save_qr_png', { url, path });
  } catch (e) {
    outcome = '保存できませんでした';
  }
  flashLabel(button, outcome, 1600);
}

function copyLabel(label, url) {
  navigator.clipboard.writeText(url).then(() => flashLabel(label, 'コピーしました', 1400), () => {});
}

// ---------------------------------------------------------------------------
// New shoot pane and its calendar

const PREVIEW_BYTES = 195000;
const SELECTION_DAYS = 30;
const STRIP_COUNT = 16;
let scanToken = 0;
let doneSeen = true;
let lastOutcome = null;
let lastTitle = '';

function pad2(n) { return String(n).padStart(2, '0'); }
function localDateText(d) { return String(d.getFullYear()).padStart(4, '0') + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()); }

function showView(name) {
  for (const v of ['idle', 'run', 'done']) $('view-' + v).classList.toggle('hidden', v !== name);
}

function isCameraFolder(path, name) {
  return /^\d{3}[A-Za-z0-9_]{5}$/.test(name) || /^dcim$/i.test(name) || /^[A-Za-z]:$/.test(name) ||
    /^\/Volumes\/[^/]+\/?$/.test(path);
}

async function setFolder(path) {
  if (processing) return;
  hideAlert('upload-error');
  let list;
  try {
    list = await invoke('scan_folder', { folder: path });
  } catch (e) {
    showAlert('upload-error', errText(e));
    return;
  }
  if (!Array.isArray(list) || !list.length) {
    clearFolder();
    showAlert('upload-error', '対応する画像がありません（JPG / PNG / WebP / HEIC / HEIF / AVIF）');
    return;
  }
  folder = path;
  scanned = { count: list.length, bytes: list.reduce((sum, f) => sum + count(f.bytes), 0) };
  $('scan-count').textContent = scanned.count.toLocaleString();
  const size = fmtSize(scanned.bytes);
  $('scan-size').textContent = size.num;
  $('scan-unit').textContent = size.unit;
  const est = fmtSize(scanned.count * PREVIEW_BYTES);
  $('scan-to').textContent = '相手に届くのは約' + est.num + est.unit + ' ・ 期限は' + SELECTION_DAYS + '日';
  const parts = String(path).split(/[\\/]/).filter(Boolean);
  const name = parts.length ? parts[parts.length - 1] : '';
  if (!$('title').value.trim() && name && !isCameraFolder(path, name)) $('title').value = name;
  $('scan').classList.remove('hidden');
  $('dropzone').classList.add('filled');
  syncStartButton();
  if (!$('title').value.trim()) $('title').focus();
  drawScanStrip(list);
  try {
    const guessed = await invoke('guess_shot_on', { folder: path });
    if (guessed) $('shot-on').value = guessed;
    else if (!$('shot-on').value) $('shot-on').value = localDateText(new Date());
  } catch (e) { /* the date stays as it was */ }
}

function drawScanStrip(files) {
  const token = ++scanToken;
  const picks = files.length <= STRIP_COUNT ? files.slice()
    : Array.from({ length: STRIP_COUNT }, (_, i) => files[Math.floor(i * files.length / STRIP_COUNT)]);
  const strip = $('scan-strip');
  strip.innerHTML = picks.map(() => '<img alt="">').join('');
  const imgs = Array.from(strip.children);
  let next = 0;
  const worker = async () => {
    while (next < picks.length && token === scanToken) {
      const j = next++;
      try {
        const url = await invoke('local_thumb', { path: picks[j].path });
        if (token === scanToken && typeof url === 'string') imgs[j].src = url;
      } catch (e) { /* that picture stays empty */ }
    }
  };
  return Promise.all([worker(), worker(), worker()]);
}

function clearFolder() {
  folder = null;
  scanned = null;
  scanToken += 1;
  $('scan-strip').innerHTML = '';
  $('dropzone').classList.remove('filled', 'armed');
  $('scan').classList.add('hidden');
  syncStartButton();
}

function syncStartButton() {
  $('start').disabled = !($('title').value.trim() && folder);
}

function setProgress(pct) {
  const p = Math.min(100, Math.max(0, Number(pct) || 0));
  const shown = Math.round(p);
  $('run-bar').style.width = p + '%';
  $('run-pct').textContent = String(shown);
  $('nav-upload-label').textContent = 'アップロード中 ' + shown + '%';
}

function showDone(result, title) {
  lastOutcome = result;
  lastTitle = title;
  showView('done');
  doneSeen = !$('pane-upload').classList.contains('hidden');
  $('done-title').textContent = title + ' ・ ' + count(result.photo_count).toLocaleString() + '枚';
  $('done-url').textContent = result.share_url;
  $('done-qr').innerHTML = '';
  qrImg(result.share_url).then(d => { if (lastOutcome === result) $('done-qr').innerHTML = qrTag(d); }, () => {});
  const failed = Array.isArray(result.failed) ? result.failed : [];
  if (failed.length) showAlert('done-fail', failed.length + '枚を処理できませんでした: ' + failed.map(f => (Array.isArray(f) ? f[0] : f)).join(', '));
  else hideAlert('done-fail');
  if (doneSeen) listSelected = result.project_id;
  loadProjects();
}

function resetUpload() {
  clearFolder();
  $('title').value = '';
  $('shot-on').value = '';
  hideAlert('upload-error');
  showView('idle');
  syncStartButton();
}

function openNewShoot() {
  if (!processing && !$('view-done').classList.contains('hidden')) {
    if (doneSeen) resetUpload();
    doneSeen = true;
  }
  showPane('upload');
}

function pickFolder() {
  return bridge.dialog.open({ directory: true, title: '撮影フォルダを選択' });
}

// Drops count only while nothing is uploading and the home or new-shoot pane shows.
function dropReady() {
  return !processing && (!$('pane-home').classList.contains('hidden') || !$('pane-upload').classList.contains('hidden'));
}

function armDrops(on) {
  for (const id of ['dropzone', 'home-drop']) $(id).classList.toggle('armed', on);
}

// ---------------------------------------------------------------------------
// Frame: navigation, context menu, Mac room

if (navigator.userAgent.includes('Mac')) document.documentElement.classList.add('mac');

$('nav-guide').addEventListener('click', () => showPane('guide'));
$('nav-settings').addEventListener('click', () => showPane('settings'));
$('nav-upload').addEventListener('click', () => openNewShoot());

document.addEventListener('click', e => {
  const el = e.target instanceof Element ? e.target.closest('[data-goto]') : null;
  if (!el) return;
  if (el.dataset.goto === 'upload') openNewShoot();
  else showPane(el.dataset.goto);
});

document.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : null;
  if (t && (t.closest('input, textarea, img, [contenteditable=""], [contenteditable="true"]') || t.isContentEditable)) return;
  const sel = window.getSelection ? String(window.getSelection()) : '';
  if (sel.trim() !== '') return;
  e.preventDefault();
});

// ---------------------------------------------------------------------------
// Sign-in gate

const DEVICE_CLIENT = 'moravend-desktop';
let authMode = 'signin';
let brandTaps = 0;
let devicePoll = null;
// Raised whenever a device sign-in starts or ends; a poll reply or an adopted
// session that belongs to an older value is dropped, so one approval on the
// phone can never enter twice or sign in over a session entered meanwhile.
let deviceRun = 0;

$('auth-api').value = SETTINGS.api_base;
for (const id of ['gate-terms', 'settings-terms']) $(id).href = SETTINGS.terms_url || '#';
for (const id of ['gate-privacy', 'settings-privacy']) $(id).href = SETTINGS.privacy_url || '#';
$('support-address').textContent = SETTINGS.support || '';

function submitLabel() { return authMode === 'signup' ? '登録する' : 'ログイン'; }

initSegmented('auth-mode', 'gate-thumb', button => {
  authMode = button.dataset.mode;
  $('f-name').style.display = authMode === 'signup' ? '' : 'none';
  $('auth-submit-label').textContent = submitLabel();
  hideAlert('auth-error');
});

$('brand').addEventListener('click', () => {
  brandTaps += 1;
  if (brandTaps >= 5) {
    $('f-api').classList.remove('hidden');
    brandTaps = 0;
  }
});

function signInFailureText(text, mode) {
  if (text.includes('Email not verified'))
    return 'メールアドレスの確認がまだです。届いている確認メールのリンクを開いてから、もう一度ログインしてください。';
  if (text.includes('Invalid email or password')) return 'メールアドレスかパスワードが違います';
  if (text.includes('already exists')) return 'このメールアドレスは登録済みです';
  if (text.includes('token') && mode === 'signup')
    return '確認メールを送りました。届いたメールのリンクを開いてから、ログインしてください。';
  return text;
}

$('auth-submit').addEventListener('click', async () => {
  const email = $('auth-email').value.trim();
  const password = $('auth-password').value;
  const apiBase = API_BASE();
  const at = email.indexOf('@');
  const name = $('auth-name').value.trim() || (at >= 0 ? email.slice(0, at) : email);
  hideAlert('auth-error');
  if (!email || !password) {
    showAlert('auth-error', 'メールアドレスとパスワードを入力してください');
    return;
  }
  const mode = authMode;
  const button = $('auth-submit');
  button.disabled = true;
  $('auth-submit-label').textContent = 'しばらくお待ちください…';
  try {
    const s = mode === 'signup'
      ? await invoke('auth_sign_up', { apiBase, email, password, name })
      : await invoke('auth_sign_in', { apiBase, email, password });
    enterApp(s);
  } catch (e) {
    showAlert('auth-error', signInFailureText(errText(e), mode));
  } finally {
    button.disabled = false;
    $('auth-submit-label').textContent = submitLabel();
  }
});

for (const id of ['auth-email', 'auth-password', 'auth-name']) {
  $(id).addEventListener('keydown', e => {
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); $('auth-submit').click(); }
  });
}

// The page's own requests to the service: JSON both ways.
function postJSON(base, path, body) {
  return fetch(base + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
}

// Password reset
const RESET_FAILED = '送信できませんでした。しばらくしてからお試しください。';

function closeReset() {
  closeDialog($('reset-modal'));
  hideAlert('reset-msg');
}

$('auth-forgot').addEventListener('click', () => {
  hideAlert('auth-error');
  hideAlert('reset-msg');
  $('reset-email').value = $('auth-email').value.trim();
  openDialog($('reset-modal'), null, $('reset-email'));
});
$('reset-cancel').addEventListener('click', closeReset);
$('reset-modal').addEventListener('click', e => { if (e.target === $('reset-modal')) closeReset(); });
document.addEventListener('keydown', e => {
  if (e.key === 'Escape' && !$('reset-modal').classList.contains('hidden')) closeReset();
});
$('reset-email').addEventListener('keydown', e => {
  if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); $('reset-send').click(); }
});

$('reset-send').addEventListener('click', async () => {
  const email = $('reset-email').value.trim();
  if (!email.includes('@')) {
    showAlert('reset-msg', 'メールアドレスを入れてください');
    return;
  }
  const button = $('reset-send');
  button.disabled = true;
  $('reset-send-spin').classList.remove('hidden');
  $('reset-send-label').textContent = '送信中…';
  try {
    const r = await postJSON(API_BASE(), '/api/auth/request-password-reset', { email, redirectTo: '/reset' });
    if (r.ok) {
      showAlert('reset-msg', email + ' 宛に再設定用のリンクを送りました。届いたリンクから新しいパスワードを設定してください。');
      $('reset-msg').classList.replace('alert', 'notice-ok');
    } else {
      let message = '';
      try {
        const j = await r.json();
        if (j && typeof j.message === 'string') message = j.message;
      } catch (e) { /* an unreadable body counts as none */ }
      showAlert('reset-msg', message || RESET_FAILED);
    }
  } catch (e) {
    showAlert('reset-msg', RESET_FAILED);
  } finally {
    button.disabled = false;
    $('reset-send-spin').classList.add('hidden');
    $('reset-send-label').textContent = 'リンクを送る';
  }
});

// Device sign-in
function groupedCode(code) {
  return code.length >= 8 ? code.slice(0, 4) + ' ' + code.slice(4) : code;
}

function stopDevicePoll() {
  if (devicePoll !== null) clearInterval(devicePoll);
  devicePoll = null;
  deviceRun += 1;
}

function endDevice(status) {
  stopDevicePoll();
  $('device-status').textContent = status;
  $('auth-device').disabled = false;
}

const DEVICE_EXPIRED = 'コードの期限が切れました。もう一度押してください。';

$('auth-device').addEventListener('click', async () => {
  hideAlert('auth-error');
  const base = API_BASE();
  let reply;
  try {
    const r = await postJSON(base, '/api/auth/device/code', { client_id: DEVICE_CLIENT });
    reply = await r.json();
    if (!reply || typeof reply.device_code !== 'string' || !reply.device_code)
      throw new Error((reply && reply.error_description) || 'コードを発行できませんでした');
  } catch (e) {
    showAlert('auth-error', errText(e));
    return;
  }
  const deviceCode = reply.device_code;
  $('device-code').textContent = groupedCode(String(reply.user_code || ''));
  $('device-status').textContent = 'iPhone での許可を待っています…';
  $('device-panel').classList.remove('hidden');
  $('auth-device').disabled = true;
  let interval = Math.max(Number(reply.interval) || 3, 3);
  const deadline = Date.now() + (Number(reply.expires_in) || 600) * 1000;

  stopDevicePoll();
  const run = deviceRun;
  const live = () => run === deviceRun;
  const tick = async () => {
    if (Date.now() > deadline) { endDevice(DEVICE_EXPIRED); return; }
    let j;
    try {
      const r = await postJSON(base, '/api/auth/device/token',
        { grant_type: 'urn:ietf:params:oauth:grant-type:device_code', device_code: deviceCode, client_id: DEVICE_CLIENT });
      j = await r.json();
    } catch (e) {
      return; // a poll that fails changes nothing; the next tick asks again
    }
    if (!live() || !j) return;
    if (typeof j.access_token === 'string' && j.access_token) {
      stopDevicePoll();
      const adopting = deviceRun;
      $('device-status').textContent = 'ログインしました';
      try {
        const s = await invoke('auth_adopt_token', { apiBase: base, token: j.access_token });
        if (adopting !== deviceRun) return;
        $('auth-device').disabled = false;
        enterApp(s);
      } catch (e) {
        if (adopting !== deviceRun) return;
        $('device-status').textContent = errText(e);
        $('auth-device').disabled = false;
      }
      return;
    }
    if (j.error === 'access_denied') endDevice('iPhone で許可されませんでした。');
    else if (j.error === 'expired_token') endDevice(DEVICE_EXPIRED);
    else if (j.error === 'slow_down') {
      interval += 5;
      clearInterval(devicePoll);
      devicePoll = setInterval(tick, interval * 1000);
    }
  };
  devicePoll = setInterval(tick, interval * 1000);
});

$('device-cancel').addEventListener('click', () => {
  stopDevicePoll();
  $('device-panel').classList.add('hidden');
  $('auth-device').disabled = false;
});

function enterApp(s) {
  session = s;
  $('gate').classList.add('hidden');
  $('shell').classList.remove('hidden');
  $('account-mail').textContent = s.email || '';
  const stored = storeGet('photographer');
  $('photographer').value = stored ? stored : (s.name ? s.name : '');
  // A device sign-in still waiting would otherwise sign a second account in
  // over this one when the phone approves later.
  stopDevicePoll();
  $('device-panel').classList.add('hidden');
  $('auth-device').disabled = false;
  showPane('home');
}

// ---------------------------------------------------------------------------
// Settings pane

let savedTimer = null;
$('settings-save').addEventListener('click', () => {
  storeSet('photographer', $('photographer').value.trim());
  $('settings-saved').classList.remove('hidden');
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => $('settings-saved').classList.add('hidden'), 1600);
});

$('sign-out').addEventListener('click', async () => {
  try { await invoke('auth_sign_out'); } catch (e) { /* the sign-out goes on */ }
  session = null;
  current = null;
  projects = [];
  $('shell').classList.add('hidden');
  $('gate').classList.remove('hidden');
});

// ---------------------------------------------------------------------------
// Start-up: version first, then the stored session

(async () => {
  try {
    $('app-version').textContent = 'v' + await bridge.version();
  } catch (e) { /* "—" stays */ }
  let s = null;
  try { s = await invoke('auth_restore'); } catch (e) { s = null; }
  if (s && !session) enterApp(s);
})();

// ---------------------------------------------------------------------------
// Update banner

let updateReady = null;

function showUpdate(info) {
  updateReady = info;
  let text = '新しいバージョン v' + info.version + ' の準備ができました';
  if (info.notes) text += ' ・ ' + info.notes;
  $('update-text').textContent = text;
  $('update-go').disabled = false;
  $('update-banner').classList.remove('hidden');
}

listen('update://ready', e => { if (e && e.payload) showUpdate(e.payload); });

$('update-later').addEventListener('click', () => $('update-banner').classList.add('hidden'));

$('update-go').addEventListener('click', async () => {
  if (processing || dlvRun || keptRun) {
    $('update-text').textContent = '送っている写真があります。終わってから押してください';
    setTimeout(() => { if (updateReady) showUpdate(updateReady); }, 4000);
    return;
  }
  $('update-go').disabled = true;
  $('update-text').textContent = '入れ替えています…';
  try {
    await invoke('update_restart');
  } catch (e) {
    $('update-text').textContent = '更新できませんでした: ' + errText(e).slice(0, 80);
    $('update-go').disabled = false;
  }
});

$('update-check').addEventListener('click', async () => {
  const result = $('update-check-result');
  result.textContent = '確認しています…';
  try {
    const info = await invoke('update_prepare');
    if (!info) { result.textContent = '最新です'; return; }
    showUpdate(info);
    result.textContent = 'v' + info.version + (info.on_quit ? ' は終了したときに入ります' : ' の準備ができました');
  } catch (e) {
    result.textContent = '確認できませんでした(' + errText(e).slice(0, 60) + ')';
  }
});

// ---------------------------------------------------------------------------
// Shoots list: opening, refreshes, home drop target

for (const id of ['side-list', 'home-cards']) {
  $(id).addEventListener('click', e => {
    const el = e.target instanceof Element ? e.target.closest('[data-pid]') : null;
    if (!el || !$(id).contains(el)) return;
    const p = projects.find(x => x.project_id === el.dataset.pid);
    if (p) openDetail(p);
  });
}
$('home-refresh').addEventListener('click', () => refreshAll());
window.addEventListener('moravend:reload', () => { if (session) refreshAll(); });
window.addEventListener('focus', () => {
  if (!session) return;
  const now = Date.now();
  if (now - lastFocusRefresh < 8000) return;
  lastFocusRefresh = now;
  refreshAll();
});
// The drop areas are buttons to the keyboard too: Enter and Space press them.
function pressWithKeys(el) {
  el.addEventListener('keydown', e => {
    if (e.target !== el || e.repeat || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    el.click();
  });
}
pressWithKeys($('home-drop'));
$('home-drop').addEventListener('click', async () => {
  const path = await pickFolder();
  if (!path || processing) return;
  openNewShoot();
  setFolder(path);
});

// ---------------------------------------------------------------------------
// Shoot detail and viewer

stepBtns.forEach(b => b.addEventListener('click', () => pickTab(b)));
$('d-copy').addEventListener('click', () => { if (current) copyLabel($('d-copy-label'), shareUrl(current)); });
$('d-qr').addEventListener('click', () => { if (current) showQr(shareUrl(current), current.title); });
$('qr-close').addEventListener('click', () => closeDialog($('qr-modal')));
$('qr-save').addEventListener('click', () => { if (qrShown) saveQr(qrShown.url, qrShown.name, $('qr-save')); });

$('photo-close').addEventListener('click', () => closeViewer());
$('photo-prev').addEventListener('click', () => goViewer(viewer.i - 1));
$('photo-next').addEventListener('click', () => goViewer(viewer.i + 1));
$('photo-img').addEventListener('dblclick', e => setZoom(!viewer.zoom, e));
$('photo-stage').addEventListener('mousedown', e => {
  if (!viewer.zoom || e.button !== 0) return;
  const stage = $('photo-stage');
  viewerDrag = { x: e.clientX, y: e.clientY, l: stage.scrollLeft, t: stage.scrollTop, moved: false };
  stage.classList.add('dragging');
  e.preventDefault();
});
window.addEventListener('mousemove', e => {
  if (!viewerDrag) return;
  const dx = e.clientX - viewerDrag.x;
  const dy = e.clientY - viewerDrag.y;
  $('photo-stage').scrollLeft = viewerDrag.l - dx;
  $('photo-stage').scrollTop = viewerDrag.t - dy;
  if (Math.abs(dx) + Math.abs(dy) > 3) viewerDrag.moved = true;
});
window.addEventListener('mouseup', () => {
  if (!viewerDrag) return;
  $('photo-stage').classList.remove('dragging');
  const ended = viewerDrag;
  // The click that follows the release still sees whether the drag moved.
  setTimeout(() => { if (viewerDrag === ended) viewerDrag = null; }, 0);
});
$('photo-stage').addEventListener('click', e => {
  if (e.target !== $('photo-stage') || viewer.zoom || (viewerDrag && viewerDrag.moved)) return;
  closeViewer();
});
$('photo-modal').addEventListener('wheel', e => {
  if (viewer.zoom) return;
  e.preventDefault();
  const now = Date.now();
  if (now - viewerWheel.last > 200) viewerWheel.sum = 0;
  viewerWheel.last = now;
  if (now < viewerWheel.until) {
    viewerWheel.until = now + 200;
    return;
  }
  if (Math.abs(e.deltaY) >= Math.abs(e.deltaX)) return;
  viewerWheel.sum += e.deltaX;
  if (Math.abs(viewerWheel.sum) >= 30) {
    goViewer(viewer.i + (viewerWheel.sum > 0 ? 1 : -1));
    viewerWheel.sum = 0;
    viewerWheel.until = now + 200;
  }
}, { passive: false });
document.addEventListener('keydown', e => {
  if (!viewerShown() || e.metaKey || e.ctrlKey || e.altKey) return;
  const last = viewer.items.length - 1;
  switch (e.key) {
    case 'Escape': if (viewer.zoom) setZoom(false); else closeViewer(); break;
    case 'ArrowRight': case 'ArrowDown': case 'PageDown': goViewer(viewer.i + 1); break;
    case 'ArrowLeft': case 'ArrowUp': case 'PageUp': goViewer(viewer.i - 1); break;
    case 'Home': goViewer(0); break;
    case 'End': goViewer(last); break;
    case ' ': case 'z': case 'Z': setZoom(!viewer.zoom); break;
    default: return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);

// ---------------------------------------------------------------------------
// Lightroom Classic: the plug-in is installed or refreshed once per start.

invoke('lightroom_classic_prepare').then(r => {
  lrAvailable = !!(r && r.available === true);
  showSelActions(selActionsOn);
  if (!lrAvailable) return;
  $('dlv-lr-note').textContent = 'Adobe Lightroom Classic を開き直すと、ここから納品できます';
  $('dlv-lr-note').classList.toggle('hidden', !(r && r.restart_needed === true));
  drawDlvButtons();
}, () => {});

// ---------------------------------------------------------------------------
// New shoot pane

$('title').addEventListener('input', () => syncStartButton());
pressWithKeys($('dropzone'));
$('dropzone').addEventListener('click', async () => {
  if (processing || folder) return;
  const path = await pickFolder();
  if (path) setFolder(path);
});
$('scan-clear').addEventListener('click', async e => {
  e.stopPropagation();
  clearFolder();
  const path = await pickFolder();
  if (path) setFolder(path);
});

$('start').addEventListener('click', async () => {
  const title = $('title').value.trim();
  const photographer = $('photographer').value.trim();
  if (!title) {
    showAlert('upload-error', '撮影の名前を入力してください');
    $('title').focus();
    return;
  }
  if (!photographer) {
    showAlert('upload-error', '「設定」で撮影者名を入力してください');
    showPane('settings');
    $('photographer').focus();
    return;
  }
  if (!folder) return;
  const source = folder;
  processing = true;
  hideAlert('upload-error');
  showView('run');
  setProgress(0);
  $('run-file').textContent = '—';
  try {
    const result = await invoke('process_project', {
      opts: {
        folder: source, title, photographer, event_title: null, shot_on: $('shot-on').value || null,
        api_base: API_BASE(), token: TOKEN(), max_edge: preset[0], quality: preset[1],
      },
    });
    rememberSource(result.project_id, source);
    showDone(result, title);
  } catch (e) {
    showView('idle');
    showAlert('upload-error', errText(e));
  } finally {
    processing = false;
    $('nav-upload-label').textContent = '新しい撮影';
  }
});

listen('compress://progress', e => {
  const p = (e && e.payload) || {};
  const part = p.total > 0 ? p.done / p.total : 0;
  if (p.stage === 'compressing') {
    $('run-file').textContent = p.current || '—';
    setProgress(part * 62);
  } else if (p.stage === 'uploading') {
    $('run-file').textContent = p.current || '—';
    setProgress(62 + part * 38);
  }
});

$('done-copy').addEventListener('click', () => { if (lastOutcome) copyLabel($('done-copy'), lastOutcome.share_url); });
$('done-save-qr').addEventListener('click', () => { if (lastOutcome) saveQr(lastOutcome.share_url, lastTitle, $('done-save-qr')); });
$('done-open').addEventListener('click', async () => {
  const outcome = lastOutcome;
  await loadProjects();
  const p = outcome && projects.find(x => x.project_id === outcome.project_id);
  if (p) openDetail(p);
  else showPane('home');
  resetUpload();
});

listen('drag://enter', () => { if (dropReady()) armDrops(true); });
listen('drag://leave', () => armDrops(false));
listen('drag://drop', e => {
  armDrops(false);
  const paths = e && e.payload && Array.isArray(e.payload.paths) ? e.payload.paths : [];
  if (!dropReady() || !paths.length) return;
  openNewShoot();
  setFolder(paths[0]);
});

// Shot-date calendar: the hidden input holds "YYYY-MM-DD" or ""; writing its
// value from any code redraws the button label.
(() => {
  const input = $('shot-on');
  const trigger = $('shot-on-trigger');
  const pop = $('cal-pop');
  if (!input || !trigger || !pop) return;
  const WD = ['日', '月', '火', '水', '木', '金', '土'];
  const today = () => { const d = new Date(); return new Date(d.getFullYear(), d.getMonth(), d.getDate()); };
  let view = today();
  const parse = text => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
    if (!m) return null;
    const d = new Date(2000, 0, 1);
    d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    // A day the month does not have (2024-02-30) is no date, not a later one.
    return localDateText(d) === text ? d : null;
  };
  const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  function renderTrigger() {
    const d = parse(native.get.call(input));
    $('shot-on-label').textContent = d
      ? d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日（' + WD[d.getDay()] + '）'
      : '日付を選ぶ';
    trigger.classList.toggle('empty', !d);
  }
  Object.defineProperty(input, 'value', {
    configurable: true,
    get() { return native.get.call(this); },
    set(v) { native.set.call(this, v); renderTrigger(); },
  });
  const chevron = d => '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="' + d + '"/></svg>';
  function render() {
    const selected = parse(input.value);
    const now = today();
    const first = new Date(view.getFullYear(), view.getMonth(), 1);
    const start = new Date(first.getFullYear(), first.getMonth(), 1 - first.getDay());
    let html = '<div class="cal-head"><button type="button" class="cal-nav" data-mv="-1" aria-label="前の月">' + chevron('m15 5-7 7 7 7') +
      '</button><span class="cal-title">' + first.getFullYear() + '年 ' + (first.getMonth() + 1) + '月</span>' +
      '<button type="button" class="cal-nav" data-mv="1" aria-label="次の月">' + chevron('m9 5 7 7-7 7') + '</button></div><div class="cal-grid">';
    WD.forEach((w, i) => { html += '<span class="cal-wd' + (i === 0 ? ' sun' : i === 6 ? ' sat' : '') + '">' + w + '</span>'; });
    for (let k = 0; k < 42; k++) {
      const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + k);
      const text = localDateText(d);
      let cls = 'cal-day';
      if (d.getDay() === 0) cls += ' sun';
      if (d.getDay() === 6) cls += ' sat';
      if (d.getMonth() !== first.getMonth()) cls += ' out';
      if (d.getTime() === now.getTime()) cls += ' today';
      if (selected && d.getTime() === selected.getTime()) cls += ' on';
      html += '<button type="button" class="' + cls + '" data-d="' + text + '">' + d.getDate() + '</button>';
    }
    html += '</div><div class="cal-foot"><button type="button" class="btn btn-secondary" data-today>今日</button>' +
      '<button type="button" class="btn btn-secondary" data-clear>消す</button></div>';
    pop.innerHTML = html;
  }
  const isOpen = () => !pop.classList.contains('hidden');
  function open() {
    view = parse(input.value) || today();
    render();
    pop.classList.remove('hidden');
  }
  // Closing from inside gives the focus back to the date button, which would
  // otherwise stay on a button no longer shown.
  function close() {
    const inside = pop.contains(document.activeElement);
    pop.classList.add('hidden');
    if (inside) trigger.focus({ preventScroll: true });
  }
  trigger.addEventListener('click', e => {
    e.stopPropagation();
    if (isOpen()) close(); else open();
  });
  pop.addEventListener('click', e => {
    e.stopPropagation();
    const b = e.target instanceof Element ? e.target.closest('button') : null;
    if (!b) return;
    if (b.dataset.mv) {
      const focused = document.activeElement === b;
      view = new Date(view.getFullYear(), view.getMonth() + Number(b.dataset.mv), 1);
      render();
      // The month is drawn anew; the same month button keeps the focus.
      if (focused) pop.querySelector('[data-mv="' + b.dataset.mv + '"]').focus({ preventScroll: true });
    } else if (b.hasAttribute('data-today')) {
      input.value = localDateText(today());
      close();
    } else if (b.hasAttribute('data-clear')) {
      input.value = '';
      close();
    } else if (b.dataset.d) {
      input.value = b.dataset.d;
      close();
    }
  });
  document.addEventListener('click', () => { if (isOpen()) close(); });
  document.addEventListener('keydown', e => { if (e.key === 'Escape' && isOpen()) close(); });
  renderTrigger();
})();

// ---------------------------------------------------------------------------
// Shoot stages: handlers

const clickedIn = (e, selector, root) => {
  const el = e.target instanceof Element ? e.target.closest(selector) : null;
  return el && root.contains(el) ? el : null;
};

$('sel-people').addEventListener('click', e => {
  const b = clickedIn(e, '.person', $('sel-people'));
  if (!b) return;
  const id = Number(b.dataset.id);
  if (id === selId) return;
  selId = id;
  $('sel-lr-result').classList.add('hidden');
  loadSelection();
});
$('sel-filters').addEventListener('click', e => {
  const b = clickedIn(e, '.f-btn', $('sel-filters'));
  if (!b) return;
  selFilter = b.dataset.f;
  drawSelectionGrid();
});
for (const id of ['sel-grid', 'sel-comments']) {
  $(id).addEventListener('click', e => {
    const cell = clickedIn(e, '[data-open]', $(id));
    if (cell) viewFromList($(id), cell, selectionViewItem);
  });
}

$('sel-lr').addEventListener('click', async () => {
  if (!current) return;
  const p = current;
  const b = $('sel-lr');
  const box = $('sel-lr-result');
  b.disabled = true;
  b.textContent = '送っています…';
  try {
    const r = await invoke('lightroom_classic_send', {
      ...projectArgs(p.project_id), selectionId: selId, shotOn: p.shot_on || null, sourceFolder: recallSource(p.project_id),
    }) || {};
    box.innerHTML = r.restart_needed
      ? '<b>Adobe Lightroom Classic を一度閉じて開き直してください。</b>初めてのときだけ必要です。開くと確認が出ます。'
      : 'Adobe Lightroom Classic に確認が出ます。「反映する」を押すと、選ばれた写真が「moravend」の中のコレクション「' + esc(r.collection) + '」に並びます。';
  } catch (e) {
    box.innerHTML = '<span class="ng">' + esc(errText(e)) + '</span>';
  }
  box.classList.remove('hidden');
  b.disabled = false;
  b.textContent = '★ Adobe Lightroom Classic に反映';
});

$('sel-gather').addEventListener('click', () => openGather('selection'));
$('pub-gather').addEventListener('click', () => openGather('publish'));
$('gather-close').addEventListener('click', closeGather);
$('gather-modal').addEventListener('click', e => { if (e.target === $('gather-modal')) closeGather(); });
document.addEventListener('keydown', e => {
  if (e.key === 'Escape' && !$('gather-modal').classList.contains('hidden')) closeGather();
});
$('gather-pick').addEventListener('click', async () => {
  const pub = gatherKind === 'publish';
  const dir = await bridge.dialog.open({ directory: true, title: pub ? '仕上がりの写真が入っているフォルダ' : '元の写真が入っているフォルダ' });
  if (!dir || !current) return;
  if (pub) {
    okFolder = dir;
    okLabel = '';
    okPicked = { pid: current.project_id, dir };
  } else {
    selFolder = dir;
    rememberSource(current.project_id, dir);
  }
  drawGatherFolder();
});
$('gather-go').addEventListener('click', async () => {
  if (!current || !gatherDir() || gatherBusy) return;
  const pid = current.project_id;
  const go = $('gather-go');
  const result = $('gather-result');
  gatherBusy = true;
  go.disabled = true;
  go.textContent = 'まとめています…';
  result.classList.add('hidden');
  try {
    result.innerHTML = gatherKind === 'publish' ? await gatherApproved(pid) : await gatherSelection(pid);
  } catch (e) {
    result.innerHTML = '<span class="ng">' + esc(errText(e)) + '</span>';
  }
  result.classList.remove('hidden');
  gatherBusy = false;
  go.textContent = 'まとめる';
  go.disabled = !gatherDir();
});

$('terms-agree').addEventListener('click', async () => {
  if (!current) return;
  const b = $('terms-agree');
  b.disabled = true;
  try {
    await invoke('agree_project_terms', projectArgs(current.project_id));
    await loadTerms();
    updateStages();
    loadProjects();
  } catch (e) {
    alert(errText(e));
  }
  b.disabled = false;
});

if (!navigator.userAgent.includes('Mac')) $('kept-open').textContent = 'エクスプローラーで表示';

$('dlv-list').addEventListener('click', e => {
  const cell = clickedIn(e, '[data-open]', $('dlv-list'));
  if (cell && current) viewFromList($('dlv-list'), cell, deliveryViewItem(current.project_id));
});
$('pub-list').addEventListener('click', e => {
  const cell = clickedIn(e, '[data-open]', $('pub-list'));
  if (cell && current) viewFromList($('pub-list'), cell, deliveryViewItem(current.project_id));
});

$('kept-save').addEventListener('click', async () => {
  if (!current || keptRun) return;
  const p = current;
  const pid = p.project_id;
  const btn = $('kept-save');
  keptRun = { pid };
  btn.disabled = true;
  btn.textContent = '保存しています…';
  $('kept-note').classList.add('hidden');
  let note;
  try {
    const r = await invoke('kept_fetch', { ...projectArgs(pid), title: p.title }) || {};
    note = [count(r.locked) ? '期間を過ぎた' + num(r.locked) + '枚は保存できませんでした' : '',
      arr(r.failed).length ? num(arr(r.failed).length) + '枚を保存できませんでした' : ''].filter(Boolean).join(' ・ ');
  } catch (e) {
    note = errText(e);
  }
  keptRun = null;
  if (isOpen(pid)) setShownText('kept-note', note);
  drawKept();
  loadFolderPlan(false);
});
listen('keep://progress', e => {
  const p = (e && e.payload) || {};
  if (keptRun && isOpen(keptRun.pid)) $('kept-save').textContent = '保存しています… ' + count(p.done) + ' / ' + count(p.total);
});

$('kept-open').addEventListener('click', async () => {
  if (!current) return;
  const p = current;
  $('kept-note').classList.add('hidden');
  try {
    await invoke('folder_open', { projectId: p.project_id, title: p.title, folder: dlvFolder });
    loadFolderPlan(false);
  } catch (e) {
    if (isOpen(p.project_id)) setShownText('kept-note', errText(e));
  }
});

$('dlv-pick').addEventListener('click', async () => {
  const dir = await bridge.dialog.open({ directory: true, title: '仕上がりの写真が入っているフォルダ' });
  if (!dir || dlvRun || !current) return;
  hideLrPlan();
  useDlvFolder(dir);
});
$('dlv-back').addEventListener('click', () => { if (!dlvRun) useDlvFolder(null); });

$('dlv-start').addEventListener('click', async () => {
  const plan = folderPlan;
  if (!current || !plan || !arr(plan.send).length || count(plan.writing) || dlvRun || !termsAgreed) return;
  const p = current;
  const pid = p.project_id;
  const picked = dlvFolder;
  const before = arr(detail.dlv).length;
  startDelivering(pid, p.title);
  try {
    const out = await invoke('deliver_project', { ...projectArgs(pid), folder: plan.folder, title: p.title, only: arr(plan.send) }) || {};
    if (picked && !arr(out.failed).length && isOpen(pid) && dlvFolder === picked) useDlvFolder(null);
    await afterDelivery(pid, out, before, []);
  } catch (e) {
    showDlvError(errText(e));
  }
  stopDelivering();
});

listen('deliver://progress', e => {
  const p = (e && e.payload) || {};
  if (!Object.prototype.hasOwnProperty.call(DLV_STAGES, p.stage) || !count(p.total)) return;
  $('dlv-bar').style.width = Math.round(count(p.done) / count(p.total) * 100) + '%';
  const prefix = dlvRun && !isOpen(dlvRun.pid) ? dlvRun.title + ' ・ ' : '';
  $('dlv-text').textContent = prefix + DLV_STAGES[p.stage] + ' ' + count(p.done) + ' / ' + count(p.total) + (p.current ? ' ・ ' + p.current : '');
  if (p.stage !== 'exporting') $('dlv-cancel').classList.add('hidden');
});

setInterval(watchFolder, 2000);
document.addEventListener('visibilitychange', () => { if (!document.hidden) watchFolder(); });

$('dlv-lr').addEventListener('click', async () => {
  if (!current || dlvRun || lrAsking || !termsAgreed) return;
  const p = current;
  const pid = p.project_id;
  const b = $('dlv-lr');
  hideLrPlan();
  $('dlv-result').classList.add('hidden');
  lrAsking = true;
  drawDlvButtons();
  b.textContent = '確かめています…';
  try {
    let running = null;
    try { running = await invoke('lightroom_classic_running'); } catch (e) { running = null; }
    if (running === false) b.textContent = 'Adobe Lightroom Classic を開いています…';
    const plan = await invoke('lightroom_classic_plan', {
      ...projectArgs(pid), title: p.title, shotOn: p.shot_on || null, sourceFolder: recallSource(pid),
    });
    $('dlv-lr-note').classList.add('hidden');
    if (isOpen(pid)) showLrPlan(plan);
  } catch (e) {
    $('dlv-lr-note').classList.add('hidden');
    if (isOpen(pid)) showDlvError(errText(e));
  }
  lrAsking = false;
  b.textContent = LR_BUTTON;
  drawDlvButtons();
});
$('lr-plan-cancel').addEventListener('click', () => hideLrPlan());
$('lr-plan-go').addEventListener('click', async () => {
  const plan = lrPlan;
  if (!plan || !current || dlvRun) return;
  const p = current;
  const pid = p.project_id;
  const before = arr(detail.dlv).length;
  hideLrPlan();
  startDelivering(pid, p.title);
  $('dlv-cancel').classList.remove('hidden');
  try {
    const out = await invoke('lightroom_classic_deliver', { ...projectArgs(pid), uuids: arr(plan.send), title: p.title }) || {};
    if (!out.canceled) {
      const failed = arr(out.export_failed);
      const notes = failed.length
        ? ['<span class="ng">' + num(failed.length) + '枚を書き出せませんでした: ' + esc(shortList(failed.map(x => (x && x.name) || ''))) + '</span>'] : [];
      await afterDelivery(pid, out, before, notes);
    }
  } catch (e) {
    showDlvError(errText(e));
  }
  stopDelivering();
});
$('dlv-cancel').addEventListener('click', () => {
  $('dlv-cancel').classList.add('hidden');
  $('dlv-text').textContent = 'やめています…';
  invoke('lightroom_classic_cancel').catch(() => {});
});

$('pub-refresh').addEventListener('click', () => loadPublish());
$('pub-request').addEventListener('click', async () => {
  if (!current) return;
  const pid = current.project_id;
  const b = $('pub-request');
  const res = $('pub-request-result');
  const label = b.textContent;
  b.disabled = true;
  b.textContent = '送っています…';
  res.classList.add('hidden');
  try {
    const r = await invoke('request_publish', { ...projectArgs(pid), deliveryIds: [] }) || {};
    await loadPublish();
    if (isOpen(pid)) {
      res.textContent = num(r.created) + '枚の掲載確認を送りました';
      res.classList.remove('hidden');
    }
    updateStages();
    loadProjects();
  } catch (e) {
    if (isOpen(pid)) b.textContent = label;
    const text = errText(e);
    res.innerHTML = '<span class="ng">' + esc(text.includes('409') ? '先に掲載条件に同意し、納品を済ませてください。' : text) + '</span>';
    res.classList.remove('hidden');
  }
  b.disabled = false;
});
