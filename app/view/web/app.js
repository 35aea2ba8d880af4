// The viewer in the browser. The server is the emulated viewer: this page
// shows what it has (the page, its boxes, the menus as the plug-in built
// them) and sends it what the user does. Nothing of the menus is kept
// here: each menu is read from the server when it opens.
'use strict';

const CSS_PX_PER_POINT = 96 / 72;
const THUMBNAIL_WIDTH = 112; // CSS pixels, at most
const THUMBNAIL_HEIGHT = 150;
const FIT_LIMIT = 8 * CSS_PX_PER_POINT; // fitting a sliver of a page stops at 800%
const $ = (id) => document.getElementById(id);

const view = {
  file: '',
  pageCount: 0,
  page: 1,
  zoom: 'fit-width', // 'fit-width', 'fit-page' or a percentage
  showMedia: false,
  modified: false,
  closed: false,
  state: null,
  pages: [], // {media, crop, rotation} from the server, boxes [l, b, r, t] in points
  changes: 0, // answers with changes taken, to tell a newer answer from an older one
};

// Times of the last page turns and menu picks, in milliseconds from the
// user's action to the new page on screen (read by the benchmark).
window.vornTimings = { turns: [], picks: [] };

// --- Talking to the server ---------------------------------------------------

class Refused extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error : `the viewer answered ${status}`);
    this.status = status;
    this.body = body || {};
  }
}

async function call(method, path, body) {
  let response;
  try {
    response = await fetch(path, method === 'POST'
      ? { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) }
      : { method });
  } catch (error) {
    throw new Refused(0, { error: 'The viewer is not answering: vorn view may have been stopped.' });
  }
  let answer = null;
  try { answer = await response.json(); } catch (error) { answer = null; }
  if (!response.ok) throw new Refused(response.status, answer);
  return answer;
}
const get = (path) => call('GET', path);
const post = (path, body) => call('POST', path, body);

// --- Dialogs -----------------------------------------------------------------

// Alerts are shown one at a time, in the order given, as the viewer's
// alerts are; the focus goes back where it was when the last one closes.
const alertQueue = [];
let alertRunning = null;

function showAlerts(messages) {
  alertQueue.push(...messages);
  if (!alertRunning) alertRunning = runAlerts().finally(() => { alertRunning = null; });
  return alertRunning;
}

async function runAlerts() {
  const back = document.activeElement;
  while (alertQueue.length > 0) {
    const message = alertQueue.shift();
    await modal($('alert'), () => { $('alert-message').textContent = message; $('alert-ok').focus(); }, (done) => {
      $('alert-ok').onclick = () => done();
    });
  }
  restoreFocus(back);
}

function restoreFocus(element) {
  if (element && element.isConnected && typeof element.focus === 'function') element.focus();
  else $('view').focus();
}

// Opens a dialog modally; wire(done) sets up what closes it. Escape
// closes it with no value.
function modal(dialog, prepare, wire) {
  return new Promise((resolve) => {
    let finished = false;
    const done = (value) => {
      if (finished) return;
      finished = true;
      dialog.removeEventListener('cancel', onCancel);
      dialog.close();
      resolve(value);
    };
    const onCancel = (event) => { event.preventDefault(); done(undefined); };
    dialog.addEventListener('cancel', onCancel);
    wire(done);
    dialog.showModal();
    prepare();
  });
}

// A question with buttons [{label, value, default}]; gives the value of
// the button pressed, or undefined for Escape.
async function ask(message, buttons) {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const row = $('ask-buttons');
  const value = await modal($('ask'), () => {
    $('ask-message').textContent = message;
    (row.querySelector('.default') || row.querySelector('button')).focus();
  }, (done) => {
    row.replaceChildren(...buttons.map((b) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = b.label;
      if (b.default) button.className = 'default';
      button.onclick = () => done(b.value);
      return button;
    }));
  });
  restoreFocus(back);
  return value;
}

function anyDialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}

// --- State -------------------------------------------------------------------

function takeState(state) {
  view.state = state;
  view.file = state.file;
  view.modified = state.modified;
  document.title = `${state.modified ? '\u2022 ' : ''}${state.file} \u2013 VORN viewer`;
  document.body.dataset.modified = state.modified ? 'true' : 'false';
  showStatus();
}

function takeChanges(changed) {
  view.changes += 1;
  for (const c of changed || []) {
    const page = view.pages[c.page - 1];
    if (!page) continue;
    page.media = c.media;
    page.crop = c.crop;
    refreshThumbnail(c.page);
  }
  showStatus();
}

function announce(text) {
  const region = $('announce');
  region.textContent = '';
  // A new text node, so that the same words are read again.
  setTimeout(() => { region.textContent = text; }, 30);
}

const points = (v) => (Math.round(v * 100) / 100).toString();
const boxText = (b) => b.map(points).join(' ');

function showStatus() {
  const page = view.pages[view.page - 1];
  if (!page) return;
  const w = page.crop[2] - page.crop[0], h = page.crop[3] - page.crop[1];
  let text = `Page ${view.page} of ${view.pageCount} \u00b7 crop box ${boxText(page.crop)} (${points(w)} \u00d7 ${points(h)} pt)` +
    ` \u00b7 media box ${boxText(page.media)}`;
  if (view.state) {
    text += view.state.modified ? ` \u00b7 not saved (Save writes ${view.state.target})` : '';
    if (!view.state.changesAllowed) text += ' \u00b7 the document\u2019s security does not allow changes';
  }
  $('status').textContent = text;
}

// --- The page on screen ------------------------------------------------------

// The region drawn, in points as shown (turned by the page's rotation).
function shownSize(page) {
  const box = view.showMedia ? page.media : page.crop;
  let w = box[2] - box[0], h = box[3] - box[1];
  if (page.rotation === 90 || page.rotation === 270) [w, h] = [h, w];
  return [w, h];
}

// CSS pixels for a point at the zoom chosen.
function cssScale(page) {
  const [w, h] = shownSize(page);
  const area = $('view');
  const room = 32; // the frame's padding
  const width = Math.max(50, area.clientWidth - room), height = Math.max(50, area.clientHeight - room);
  if (view.zoom === 'fit-width') return Math.min(FIT_LIMIT, width / w);
  if (view.zoom === 'fit-page') return Math.min(FIT_LIMIT, width / w, height / h);
  return (Number(view.zoom) / 100) * CSS_PX_PER_POINT;
}

const roundScale = (s) => Math.round(s * 10000) / 10000;

let drawing = 0;
let drawAbort = null;

// A picture of a page, fetched and decoded: {image, crop, media} or
// {error}. Never throws.
async function loadPicture(number, scale, showMedia, signal) {
  const url = `/page/${number}.png?scale=${scale}&media=${showMedia ? 1 : 0}`;
  let response;
  try {
    response = await fetch(url, { signal });
  } catch (error) {
    if (error.name === 'AbortError') return { aborted: true };
    return { error: 'The viewer is not answering: vorn view may have been stopped.' };
  }
  if (!response.ok) {
    let message = `the viewer answered ${response.status}`;
    try { message = (await response.json()).error || message; } catch (error) { /* not JSON */ }
    return { error: message };
  }
  let blob;
  try { blob = await response.blob(); } catch (error) { return { aborted: true }; }
  const image = new Image();
  image.src = URL.createObjectURL(blob);
  try {
    await image.decode();
  } catch (error) {
    URL.revokeObjectURL(image.src);
    return { error: 'the picture of the page cannot be shown' };
  }
  return {
    image,
    crop: response.headers.get('X-Vorn-Crop-Box') || '',
    media: response.headers.get('X-Vorn-Media-Box') || '',
  };
}

// The pages next to the one on screen, fetched and decoded ahead, so that
// turning to them only has to show them. Keyed by all that makes the
// picture, the page's boxes among them: a changed box is a new picture.
const ahead = new Map(); // key -> promise of a picture
const AHEAD_KEPT = 4;

function pictureKey(number, scale, showMedia) {
  const page = view.pages[number - 1];
  return `${number} ${scale} ${showMedia ? 1 : 0} ${page.crop.join(',')} ${page.media.join(',')}`;
}

function forget(picture) {
  if (picture && picture.image) URL.revokeObjectURL(picture.image.src);
}

function drawAhead(number, scale, showMedia) {
  for (const next of [number + 1, number - 1]) {
    if (next < 1 || next > view.pageCount) continue;
    const key = pictureKey(next, scale, showMedia);
    if (ahead.has(key)) continue;
    ahead.set(key, loadPicture(next, scale, showMedia));
  }
  while (ahead.size > AHEAD_KEPT) {
    const [oldest] = ahead.keys();
    ahead.get(oldest).then(forget);
    ahead.delete(oldest);
  }
}

// Draws the page on screen. started: when the user asked for it, for the
// timings; kind: 'turns' or 'picks'.
async function drawPage(started, kind) {
  const number = view.page;
  const page = view.pages[number - 1];
  if (!page) return;
  const ticket = ++drawing;
  if (drawAbort) drawAbort.abort();
  drawAbort = new AbortController();
  const dpr = window.devicePixelRatio || 1;
  const scale = roundScale(cssScale(page) * dpr);
  const showMedia = view.showMedia;
  const key = pictureKey(number, scale, showMedia);
  let picture;
  if (ahead.has(key)) {
    picture = await ahead.get(key);
    ahead.delete(key);
  } else {
    picture = await loadPicture(number, scale, showMedia, drawAbort.signal);
  }
  if (ticket !== drawing || picture.aborted) {
    forget(picture);
    return;
  }
  if (picture.error) {
    showPageError(number, picture.error);
    return;
  }
  const { image } = picture;
  const old = $('page-image');
  image.id = 'page-image';
  image.alt = `Page ${number} of ${view.pageCount}`;
  image.style.width = `${image.naturalWidth / dpr}px`;
  image.style.height = `${image.naturalHeight / dpr}px`;
  image.dataset.page = String(number);
  image.dataset.crop = picture.crop;
  image.dataset.media = picture.media;
  image.dataset.showMedia = showMedia ? 'true' : 'false';
  image.dataset.scale = String(scale);
  old.replaceWith(image);
  if (old.src && old.src.startsWith('blob:')) URL.revokeObjectURL(old.src);
  $('page-error').hidden = true;
  document.body.dataset.shownPage = String(number);
  if (started !== undefined) {
    const list = window.vornTimings[kind || 'turns'];
    list.push(performance.now() - started);
    if (list.length > 5000) list.splice(0, list.length - 5000);
  }
  document.dispatchEvent(new CustomEvent('vorn:drawn', { detail: { page: number } }));
  drawAhead(number, scale, showMedia);
}

function showPageError(number, message) {
  const old = $('page-image');
  if (old.src && old.src.startsWith('blob:')) URL.revokeObjectURL(old.src);
  const blank = document.createElement('img');
  blank.id = 'page-image';
  blank.alt = '';
  old.replaceWith(blank);
  const box = $('page-error');
  box.textContent = `Page ${number} cannot be shown: ${message}`;
  box.hidden = false;
  document.body.dataset.shownPage = String(number);
  document.dispatchEvent(new CustomEvent('vorn:drawn', { detail: { page: number, error: message } }));
}

function goTo(number, started) {
  const target = Math.min(Math.max(1, number), view.pageCount);
  if (target === view.page && started !== undefined && $('page-image').dataset.page === String(target)) return;
  view.page = target;
  $('page-number').value = String(target);
  markThumbnail();
  showStatus();
  $('view').scrollTo(0, 0);
  drawPage(started ?? performance.now(), 'turns');
}

function setZoom(zoom) {
  view.zoom = zoom;
  $('zoom').value = zoom;
  drawPage();
  announce(`Zoom ${$('zoom').selectedOptions[0].textContent}`);
}

function setShowMedia(on) {
  view.showMedia = on;
  $('show-media').checked = on;
  drawPage();
  for (let n = 1; n <= view.pageCount; ++n) refreshThumbnail(n);
}

// --- Thumbnails --------------------------------------------------------------

// CSS pixels for a point in the strip.
function thumbnailScale(page) {
  const [w, h] = shownSize(page);
  return Math.min(THUMBNAIL_WIDTH / w, THUMBNAIL_HEIGHT / h);
}

function thumbnailSource(number) {
  const page = view.pages[number - 1];
  const dpr = window.devicePixelRatio || 1;
  const scale = roundScale(thumbnailScale(page) * dpr);
  // The boxes in the address: a new picture when they change.
  const which = `${boxText(view.showMedia ? page.media : page.crop)}|${view.showMedia ? boxText(page.crop) : ''}`;
  return `/thumbnail/${number}.png?scale=${scale}&media=${view.showMedia ? 1 : 0}&v=${encodeURIComponent(which)}`;
}

function sizeThumbnail(image, number) {
  const page = view.pages[number - 1];
  const [w, h] = shownSize(page);
  const scale = thumbnailScale(page);
  image.style.width = `${Math.round(w * scale)}px`;
  image.style.height = `${Math.round(h * scale)}px`;
}

function buildThumbnails() {
  const list = $('thumbnail-list');
  const items = [];
  for (let n = 1; n <= view.pageCount; ++n) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.page = String(n);
    button.setAttribute('aria-label', `Page ${n}`);
    const image = document.createElement('img');
    image.alt = '';
    image.loading = 'lazy';
    image.decoding = 'async';
    sizeThumbnail(image, n);
    image.addEventListener('load', () => { showThumbnailFailed(button, false); });
    image.addEventListener('error', () => {
      // In place of the browser's broken picture: the page's size, and a word.
      if (!image.getAttribute('src')) return;
      image.removeAttribute('src');
      showThumbnailFailed(button, true);
    });
    setThumbnailSource(image, thumbnailSource(n));
    const note = document.createElement('span');
    note.className = 'failed-note';
    note.textContent = 'cannot be shown';
    note.setAttribute('aria-hidden', 'true');
    const label = document.createElement('span');
    label.className = 'number';
    label.textContent = String(n);
    label.setAttribute('aria-hidden', 'true');
    button.append(image, note, label);
    button.addEventListener('click', () => { goTo(n, performance.now()); });
    item.append(button);
    items.push(item);
  }
  list.replaceChildren(...items);
  markThumbnail();
}

function refreshThumbnail(number) {
  const button = $('thumbnail-list').children[number - 1]?.firstChild;
  if (!button) return;
  const image = button.querySelector('img');
  sizeThumbnail(image, number);
  const source = thumbnailSource(number);
  if (image.dataset.source !== source) setThumbnailSource(image, source);
}

// The address a thumbnail shows, kept apart from its src, which a failed
// picture loses: a new address tries again.
function setThumbnailSource(image, source) {
  image.dataset.source = source;
  image.src = source;
}

function showThumbnailFailed(button, failed) {
  button.classList.toggle('failed', failed);
  if (failed) button.title = `Page ${button.dataset.page} cannot be shown`;
  else button.removeAttribute('title');
}

function markThumbnail() {
  const list = $('thumbnail-list');
  for (const current of list.querySelectorAll('[aria-current]')) current.removeAttribute('aria-current');
  const button = list.children[view.page - 1]?.firstChild;
  if (!button) return;
  button.setAttribute('aria-current', 'page');
  const strip = $('thumbnails');
  const top = button.offsetTop, bottom = top + button.offsetHeight;
  if (top < strip.scrollTop || bottom > strip.scrollTop + strip.clientHeight) {
    strip.scrollTop = top - (strip.clientHeight - button.offsetHeight) / 2;
  }
}

// --- What the menus do -------------------------------------------------------

async function pick(item, started) {
  let answer;
  try {
    answer = await post('/api/pick', { item, page: view.page });
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  takeState(answer.state);
  takeChanges(answer.changed);
  for (const address of answer.open || []) {
    if (/^https?:\/\//.test(address)) window.open(address, '_blank', 'noopener,noreferrer');
  }
  if ((answer.changed || []).some((c) => c.page === view.page)) {
    await drawPage(started, 'picks');
    announce(`Crop box of page ${view.page}: ${boxText(view.pages[view.page - 1].crop)}`);
  } else {
    window.vornTimings.picks.push(performance.now() - started);
  }
  if (answer.alerts && answer.alerts.length > 0) await showAlerts(answer.alerts);
}

async function undoOrRedo(which) {
  const started = performance.now();
  let answer;
  try {
    answer = await post(`/api/${which}`, {});
  } catch (error) {
    if (error.status !== 409) await showAlerts([error.message]);
    return;
  }
  takeState(answer.state);
  takeChanges(answer.changed);
  const first = (answer.changed || [])[0];
  if (first && first.page !== view.page) {
    goTo(first.page, started);
  } else {
    await drawPage(started, 'picks');
  }
  announce(which === 'undo' ? 'Undone' : 'Redone');
}

async function save() {
  try {
    const answer = await post('/api/save', {});
    takeState(answer.state);
    announce(`Saved ${answer.saved}`);
    if (answer.note) await showAlerts([answer.note]);
  } catch (error) {
    await showAlerts([`The document was not saved: ${error.message}`]);
  }
}

async function saveAs() {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const input = $('save-as-name');
  const problem = $('save-as-problem');
  $('save-as-folder').textContent = view.file;
  const suggested = view.state ? view.state.target : view.file;
  const saved = await modal($('save-as'), () => {
    input.value = suggested;
    problem.textContent = '';
    input.focus();
    input.setSelectionRange(0, Math.max(0, suggested.toLowerCase().lastIndexOf('.pdf')));
  }, (done) => {
    const attempt = async (replace) => {
      const name = input.value.trim();
      try {
        const answer = await post('/api/saveas', { name, replace });
        done(answer);
      } catch (error) {
        if (error.status === 409 && error.body.exists && !replace) {
          problem.textContent = `${name} already exists. Press Save again to replace it.`;
          $('save-as-save').onclick = () => attempt(true);
          input.oninput = () => { problem.textContent = ''; $('save-as-save').onclick = () => attempt(false); };
          return;
        }
        problem.textContent = error.message;
        input.focus();
      }
    };
    $('save-as-save').onclick = () => attempt(false);
    $('save-as-cancel').onclick = () => done(undefined);
    input.oninput = () => { problem.textContent = ''; $('save-as-save').onclick = () => attempt(false); };
    input.onkeydown = (event) => {
      if (event.key === 'Enter') { event.preventDefault(); $('save-as-save').click(); }
    };
  });
  restoreFocus(back);
  if (saved) {
    takeState(saved.state);
    announce(`Saved ${saved.saved}`);
    if (saved.note) await showAlerts([saved.note]);
  }
}

async function closeDocument() {
  let discard = false;
  if (view.modified) {
    const choice = await ask(`Save the changes to ${view.file} before closing?`, [
      { label: 'Don\u2019t Save', value: 'discard' },
      { label: 'Cancel', value: 'cancel' },
      { label: 'Save', value: 'save', default: true },
    ]);
    if (choice === undefined || choice === 'cancel') return;
    if (choice === 'save') {
      await save();
      if (view.modified) return;
    }
    discard = choice === 'discard';
  }
  try {
    await post('/api/close', { discard });
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  showClosed();
}

function showClosed() {
  view.closed = true;
  $('closed').hidden = false;
  document.title = `${view.file} (closed) \u2013 VORN viewer`;
}

function runCommand(item, started) {
  switch (item.command) {
    case 'save': return save();
    case 'saveas': return saveAs();
    case 'close': return closeDocument();
    case 'undo': return undoOrRedo('undo');
    case 'redo': return undoOrRedo('redo');
    case 'zoom': return setZoom(item.value);
    case 'media': return setShowMedia(!view.showMedia);
    default: return undefined;
  }
}

// --- The menu bar ------------------------------------------------------------
//
// A menubar as WAI-ARIA describes it: Left and Right move along the bar,
// Down, Enter or Space open a menu, Up and Down move in it, Right and
// Left open and close submenus, Escape closes, Home and End go to the
// ends. Disabled items can be reached and are announced as such, but do
// nothing.

const menus = {
  bar: [], // the buttons of the menu bar
  open: [], // the menus open, outermost first: {list, opener, id}
  loading: 0,
};

async function buildMenuBar() {
  const answer = await get('/api/menubar');
  const bar = $('menubar');
  menus.bar = answer.menus.map((m, index) => {
    const item = document.createElement('li');
    item.setAttribute('role', 'none');
    const button = document.createElement('button');
    button.type = 'button';
    button.id = `menubar-${m.id}`;
    button.setAttribute('role', 'menuitem');
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    button.tabIndex = index === 0 ? 0 : -1;
    button.textContent = m.title;
    button.dataset.menu = m.id;
    item.append(button);
    bar.append(item);
    button.addEventListener('click', () => {
      if (menus.open.length > 0 && menus.open[0].opener === button) closeMenus(button);
      else openMenu(button, m.id, 0, 'first');
    });
    button.addEventListener('mouseenter', () => {
      if (menus.open.length > 0 && menus.open[0].opener !== button) openMenu(button, m.id, 0, 'none');
    });
    button.addEventListener('keydown', (event) => menuBarKey(event, button, m.id));
    return button;
  });
}

function focusBar(button) {
  for (const b of menus.bar) b.tabIndex = b === button ? 0 : -1;
  button.focus();
}

function menuBarKey(event, button, id) {
  const index = menus.bar.indexOf(button);
  const n = menus.bar.length;
  const wasOpen = menus.open.length > 0;
  switch (event.key) {
    case 'ArrowRight':
    case 'ArrowLeft': {
      const next = menus.bar[(index + (event.key === 'ArrowRight' ? 1 : n - 1)) % n];
      closeMenus();
      focusBar(next);
      if (wasOpen) openMenu(next, next.dataset.menu, 0, 'first');
      break;
    }
    case 'ArrowDown':
    case 'Enter':
    case ' ':
      openMenu(button, id, 0, 'first');
      break;
    case 'ArrowUp':
      openMenu(button, id, 0, 'last');
      break;
    case 'Home':
      focusBar(menus.bar[0]);
      break;
    case 'End':
      focusBar(menus.bar[n - 1]);
      break;
    case 'Escape':
      closeMenus(button);
      break;
    default:
      return;
  }
  event.preventDefault();
  event.stopPropagation();
}

// Closes the menus from depth on (all by default); focus goes to `focus`.
function closeMenus(focus, depth = 0) {
  while (menus.open.length > depth) {
    const { list, opener } = menus.open.pop();
    opener.setAttribute('aria-expanded', 'false');
    list.remove();
  }
  ++menus.loading;
  if (focus) focus.focus();
}

// Opens the menu `id` from its opener at depth; the items are read from
// the server now, each asked whether it is enabled. where: which item
// gets the focus ('first', 'last' or 'none').
async function openMenu(opener, id, depth, where) {
  closeMenus(undefined, depth);
  const ticket = ++menus.loading;
  opener.setAttribute('aria-expanded', 'true');
  if (depth === 0) focusBar(opener);
  let answer;
  try {
    answer = await get(`/api/menus/${id}?page=${view.page}`);
  } catch (error) {
    opener.setAttribute('aria-expanded', 'false');
    await showAlerts([error.message]);
    return;
  }
  if (ticket !== menus.loading) return; // closed or another opened meanwhile
  const list = document.createElement('ul');
  list.setAttribute('role', 'menu');
  list.id = `menu-${id}`;
  list.setAttribute('aria-label', answer.title);
  list.dataset.menu = id;
  for (const entry of answer.items) list.append(menuEntry(entry, depth));
  opener.parentElement.append(list);
  menus.open.push({ list, opener, id });
  const items = menuItems(list);
  if (where === 'first' && items.length > 0) focusItem(items[0]);
  if (where === 'last' && items.length > 0) focusItem(items[items.length - 1]);
  if (where === 'none' && depth === 0) opener.focus();
}

function menuEntry(entry, depth) {
  const item = document.createElement('li');
  if (entry.kind === 'separator') {
    item.setAttribute('role', 'separator');
    return item;
  }
  item.tabIndex = -1;
  item.dataset.kind = entry.kind;
  let role = 'menuitem';
  if (entry.kind === 'command' && entry.command === 'zoom') {
    role = 'menuitemradio';
    item.setAttribute('aria-checked', String(view.zoom === entry.value));
  } else if (entry.kind === 'command' && entry.command === 'media') {
    role = 'menuitemcheckbox';
    item.setAttribute('aria-checked', String(view.showMedia));
  }
  item.setAttribute('role', role);
  const title = document.createElement('span');
  title.className = 'title';
  title.textContent = entry.title;
  item.append(title);
  if (entry.shortcut) {
    const shortcut = document.createElement('span');
    shortcut.className = 'shortcut';
    shortcut.textContent = entry.shortcut;
    shortcut.setAttribute('aria-hidden', 'true');
    item.append(shortcut);
    item.setAttribute('aria-keyshortcuts', entry.shortcut.replace('Ctrl', 'Control'));
  }
  if (entry.kind === 'submenu') {
    item.setAttribute('aria-haspopup', 'menu');
    item.setAttribute('aria-expanded', 'false');
    item.dataset.submenu = entry.id;
  } else if (entry.enabled === false) {
    item.setAttribute('aria-disabled', 'true');
  }
  item.addEventListener('click', (event) => {
    event.stopPropagation();
    activate(item, entry, depth);
  });
  item.addEventListener('mouseenter', () => {
    focusItem(item);
    if (entry.kind === 'submenu') {
      if (item.getAttribute('aria-expanded') !== 'true') openMenu(item, entry.id, depth + 1, 'none');
    } else {
      closeMenus(undefined, depth + 1);
    }
  });
  item.addEventListener('keydown', (event) => menuKey(event, item, entry, depth));
  return item;
}

function menuItems(list) {
  return [...list.children].filter((li) => li.getAttribute('role') !== 'separator');
}

function focusItem(item) {
  item.focus();
}

function activate(item, entry, depth) {
  const started = performance.now();
  if (entry.kind === 'submenu') {
    openMenu(item, entry.id, depth + 1, 'first');
    return;
  }
  if (item.getAttribute('aria-disabled') === 'true') return;
  const top = menus.open.length > 0 ? menus.open[0].opener : null;
  closeMenus();
  restoreFocus($('view'));
  if (top) for (const b of menus.bar) b.tabIndex = b === top ? 0 : -1;
  if (entry.kind === 'item') pick(entry.id, started);
  else runCommand(entry, started);
}

function menuKey(event, item, entry, depth) {
  const list = item.parentElement;
  const items = menuItems(list);
  const index = items.indexOf(item);
  const top = menus.open[0].opener;
  const barIndex = menus.bar.indexOf(top);
  const n = menus.bar.length;
  switch (event.key) {
    case 'ArrowDown':
      focusItem(items[(index + 1) % items.length]);
      break;
    case 'ArrowUp':
      focusItem(items[(index + items.length - 1) % items.length]);
      break;
    case 'Home':
      focusItem(items[0]);
      break;
    case 'End':
      focusItem(items[items.length - 1]);
      break;
    case 'Enter':
    case ' ':
      activate(item, entry, depth);
      break;
    case 'ArrowRight':
      if (entry.kind === 'submenu') {
        openMenu(item, entry.id, depth + 1, 'first');
      } else {
        const next = menus.bar[(barIndex + 1) % n];
        closeMenus();
        focusBar(next);
        openMenu(next, next.dataset.menu, 0, 'first');
      }
      break;
    case 'ArrowLeft':
      if (depth > 0) {
        closeMenus(menus.open[depth].opener, depth);
      } else {
        const previous = menus.bar[(barIndex + n - 1) % n];
        closeMenus();
        focusBar(previous);
        openMenu(previous, previous.dataset.menu, 0, 'first');
      }
      break;
    case 'Escape':
      closeMenus(menus.open[depth].opener, depth);
      break;
    case 'Tab':
      closeMenus();
      focusBar(top);
      return; // the focus moves on as Tab moves it
    default: {
      // The first item whose title starts with the letter typed.
      if (event.key.length !== 1 || event.ctrlKey || event.altKey || event.metaKey) return;
      const letter = event.key.toLowerCase();
      const order = [...items.slice(index + 1), ...items.slice(0, index + 1)];
      const found = order.find((i) => i.textContent.trim().toLowerCase().startsWith(letter));
      if (found) focusItem(found);
      break;
    }
  }
  event.preventDefault();
  event.stopPropagation();
}

document.addEventListener('pointerdown', (event) => {
  if (menus.open.length > 0 && !$('menubar').contains(event.target)) closeMenus();
});

// --- Keyboard ----------------------------------------------------------------

function inField(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
}

document.addEventListener('keydown', (event) => {
  if (view.closed || anyDialogOpen()) return;
  const control = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (control && !event.altKey) {
    // In a text field, Undo and Redo are the field's.
    const field = event.target instanceof HTMLInputElement && event.target.type === 'text';
    if (key === 'z' && !event.shiftKey && !field) { event.preventDefault(); undoOrRedo('undo'); return; }
    if (((key === 'z' && event.shiftKey) || key === 'y') && !field) {
      event.preventDefault();
      undoOrRedo('redo');
      return;
    }
    if (key === 's' && event.shiftKey) { event.preventDefault(); saveAs(); return; }
    if (key === 's') { event.preventDefault(); save(); return; }
    return;
  }
  if (event.key === 'F10') {
    event.preventDefault();
    focusBar(menus.bar[0]);
    return;
  }
  if (event.altKey || inField(event.target) || $('menubar').contains(event.target)) return;
  const started = performance.now();
  const area = $('view');
  const atBottom = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
  const atTop = area.scrollTop <= 0;
  switch (event.key) {
    case 'PageDown':
    case 'ArrowRight':
      goTo(view.page + 1, started);
      break;
    case 'PageUp':
    case 'ArrowLeft':
      goTo(view.page - 1, started);
      break;
    case 'Home':
      goTo(1, started);
      break;
    case 'End':
      goTo(view.pageCount, started);
      break;
    case 'ArrowDown':
      if (atBottom) goTo(view.page + 1, started);
      else area.scrollBy(0, 40);
      break;
    case 'ArrowUp':
      if (atTop) goTo(view.page - 1, started);
      else area.scrollBy(0, -40);
      break;
    default:
      return;
  }
  event.preventDefault();
});

window.addEventListener('beforeunload', (event) => {
  if (view.modified && !view.closed) {
    event.preventDefault();
    event.returnValue = '';
  }
});

let resizeTimer = 0;
window.addEventListener('resize', () => {
  if (view.zoom !== 'fit-width' && view.zoom !== 'fit-page') return;
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => drawPage(), 150);
});

// --- Start -------------------------------------------------------------------

// The server holds the document, and another tab or window on the same
// viewer may change it: while this one is shown it asks the server now and
// then (and at once when it comes to the front) whether the document has a
// new revision, and reads the boxes anew when it has, so that what it shows
// is what a save writes.
const RESYNC_EVERY = 2000; // milliseconds
let resyncing = false;
async function resync() {
  if (resyncing || view.closed || view.pages.length === 0 || document.visibilityState !== 'visible') return;
  resyncing = true;
  try {
    const seen = view.changes;
    const state = await get('/api/state');
    // An answer to this page that came meanwhile is newer than this one.
    if (seen !== view.changes || view.closed) return;
    const revised = view.state !== null && state.revision !== view.state.revision;
    if (view.state === null || revised || state.modified !== view.state.modified) takeState(state);
    if (!revised) return;
    const pages = await get('/api/pages');
    if (seen !== view.changes || view.closed) return;
    const same = (a, b) => a.length === b.length && a.every((v, k) => v === b[k]);
    const changed = [];
    pages.pages.forEach((p, k) => {
      const old = view.pages[k];
      if (old && (!same(old.crop, p.crop) || !same(old.media, p.media))) {
        changed.push({ page: k + 1, media: p.media, crop: p.crop });
      }
    });
    if (changed.length === 0) return;
    takeChanges(changed);
    if (changed.some((c) => c.page === view.page)) await drawPage();
  } catch (error) {
    // No answer at all: the viewer has stopped (closed in another tab, or
    // Ctrl-C). A refusal leaves this page as it is.
    if (error instanceof Refused && error.status === 0) showClosed();
  } finally {
    resyncing = false;
  }
}

async function start() {
  $('previous').addEventListener('click', () => goTo(view.page - 1, performance.now()));
  $('next').addEventListener('click', () => goTo(view.page + 1, performance.now()));
  const field = $('page-number');
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const n = Number.parseInt(field.value, 10);
      if (Number.isInteger(n) && n >= 1 && n <= view.pageCount) goTo(n, performance.now());
      else {
        announce(`There is no page ${field.value}; the document has ${view.pageCount} pages`);
        field.value = String(view.page);
      }
    } else if (event.key === 'Escape') {
      field.value = String(view.page);
    }
  });
  field.addEventListener('blur', () => { field.value = String(view.page); });
  $('zoom').addEventListener('change', () => setZoom($('zoom').value));
  $('show-media').addEventListener('change', () => setShowMedia($('show-media').checked));
  $('alert').addEventListener('keydown', (event) => { if (event.key === 'Enter') event.stopPropagation(); });
  window.addEventListener('focus', resync);
  document.addEventListener('visibilitychange', resync);
  setInterval(resync, RESYNC_EVERY);

  try {
    const [state, pages] = await Promise.all([get('/api/state'), get('/api/pages'), buildMenuBar()]);
    view.pages = pages.pages;
    view.pageCount = state.pageCount;
    view.page = Math.min(Math.max(1, state.page), state.pageCount);
    takeState(state);
    $('page-count').textContent = `of ${view.pageCount}`;
    $('page-number').value = String(view.page);
    buildThumbnails();
    await drawPage();
    $('view').focus();
    document.body.dataset.ready = 'true';
  } catch (error) {
    showPageError(view.page, error.message);
  }
}

start();
