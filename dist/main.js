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

// Local storage of the cover and source entries: a failing storage reads as
// an absent entry and a failed write is dropped.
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
// Shoots list (drawn from `projects`)

async function loadProjects() {
  try {
    const list = await invoke('list_projects', { apiBase: API_BASE(), token: TOKEN() });
    const own = (Array.isArray(list) ? list : []).filter(p => p && p.is_owner);
    const sortKey = p => (p.shot_on || String(p.created_at || '').slice(0, 10)) + ' ' + (p.created_at || '');
    own.sort((a, b) => { const x = sortKey(a), y = sortKey(b); return x < y ? 1 : x > y ? -1 : 0; });
    projects = own;
    if (current) current = projects.find(p => p.project_id === current.project_id) || current;
  } catch (e) { /* the list stays as it was */ }
  renderProjects();
}

function renderProjects() {
  $('home-title').textContent = projects.length ? 'タスク' : '撮影はまだありません';
  $('side-list').innerHTML = projects.map(p =>
    '<button type="button" class="s-row' + (p.project_id === listSelected ? ' on' : '') + '" data-pid="' + esc(p.project_id) + '">' +
    '<img class="s-cover" alt="" data-cover="' + esc(p.project_id) + '">' +
    '<span class="ellipsis"><span class="s-title ellipsis">' + esc(p.title) + '</span></span></button>').join('');
}

// ---------------------------------------------------------------------------
// New shoot pane

function openNewShoot() {
  showPane('upload');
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
    headers: { 'content-type': 'application/json', origin: base },
    body: JSON.stringify(body),
  });
}

// Password reset
const RESET_FAILED = '送信できませんでした。しばらくしてからお試しください。';

function closeReset() {
  $('reset-modal').classList.add('hidden');
  hideAlert('reset-msg');
}

$('auth-forgot').addEventListener('click', () => {
  hideAlert('auth-error');
  hideAlert('reset-msg');
  $('reset-email').value = $('auth-email').value.trim();
  $('reset-modal').classList.remove('hidden');
  $('reset-email').focus();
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
  const stored = localStorage.getItem('photographer');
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
  localStorage.setItem('photographer', $('photographer').value.trim());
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
// Shoots list refreshes

$('home-refresh').addEventListener('click', () => loadProjects());
window.addEventListener('moravend:reload', () => { if (session) loadProjects(); });

// ---------------------------------------------------------------------------
// Lightroom Classic: the plug-in is installed or refreshed once per start.

invoke('lightroom_classic_prepare').catch(() => {});
