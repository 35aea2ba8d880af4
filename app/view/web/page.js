// The page on screen: its picture at the zoom chosen, the pages next to it
// drawn ahead, turning pages, the zoom and "Show media box", and the
// toolbar that does them. A page whose picture is slow to come shows that
// it is being drawn, over its thumbnail blown up when the strip has it. A
// page too large to draw whole at the screen's resolution is shown at a
// lower one, and the part in sight drawn over it in tiles (tiles.js).
import { getPicture } from './api.js';
import { $, view, roundScale, shownSize } from './state.js';
import { announce, showStatus } from './status.js';
import { markThumbnail, refreshThumbnail, thumbnailPicture } from './thumbnails.js';
import { clearTiles, showTiles, tilesMoved } from './tiles.js';

const CSS_PX_PER_POINT = 96 / 72;
const FIT_LIMIT = 8 * CSS_PX_PER_POINT; // fitting a sliver of a page stops at 800%

// The room a page has in the view, in CSS pixels: measured once for a
// drawing and the pages drawn ahead with it, as measuring after the page
// has changed would lay it out again at once.
function roomInView() {
  const area = $('view');
  const padding = 32; // the frame's
  return { width: Math.max(50, area.clientWidth - padding), height: Math.max(50, area.clientHeight - padding) };
}

// CSS pixels for a point at the zoom chosen.
function cssScale(page, { width, height }) {
  const [w, h] = shownSize(page);
  if (view.zoom === 'fit-width') return Math.min(FIT_LIMIT, width / w);
  if (view.zoom === 'fit-page') return Math.min(FIT_LIMIT, width / w, height / h);
  return (Number(view.zoom) / 100) * CSS_PX_PER_POINT;
}

// Largest picture of a page drawn whole, in device pixels: a side, the
// area. Beyond, the page is drawn in tiles over a picture of it
// OVERVIEW_SIDE pixels on its longer side.
const WHOLE_SIDE = 8192;
const WHOLE_PIXELS = 16 << 20;
const OVERVIEW_SIDE = 2048;

// How page `number` is drawn at the zoom chosen, on this screen: scale,
// device pixels a point; width and height, of its picture at that scale,
// in whole pixels as the server counts them; whether it is tiled; and
// picture, the scale of the picture of the whole page shown (below the
// tiles when tiled).
function lookOf(number, room) {
  const page = view.pages[number - 1];
  const dpr = window.devicePixelRatio || 1;
  const scale = roundScale(cssScale(page, room) * dpr);
  const [w, h] = shownSize(page);
  const width = Math.max(1, Math.ceil(w * scale - 0.01));
  const height = Math.max(1, Math.ceil(h * scale - 0.01));
  const tiled = width > WHOLE_SIDE || height > WHOLE_SIDE || width * height > WHOLE_PIXELS;
  const picture = tiled ? roundScale(scale * OVERVIEW_SIDE / Math.max(width, height)) : scale;
  return { dpr, scale, width, height, tiled, picture };
}

let drawing = 0;
let drawAbort = null;

// A picture of a page, fetched and decoded: {image, crop, media} or
// {error}. Never throws. A page drawn ahead says so in its address: the
// server draws the page on screen first.
async function loadPicture(number, scale, showMedia, signal, drawnAhead = false) {
  const url = `/page/${number}.png?scale=${scale}&media=${showMedia ? 1 : 0}${drawnAhead ? '&ahead=1' : ''}`;
  let response;
  try {
    response = await getPicture(url, signal);
  } catch (error) {
    if (error.name === 'AbortError') return { aborted: true };
    return { error: error.message };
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
// One given up before it came is aborted, and the server drops it.
const ahead = new Map(); // key -> {picture: promise of a picture, settled, value, controller}
const AHEAD_KEPT = 4;
// A page turned to while its picture drawn ahead is on its way waits
// this long for it before it asks for it as the page on screen (ms).
const AHEAD_AWAITED = 40;

function pictureKey(number, scale, showMedia) {
  const page = view.pages[number - 1];
  return `${number} ${scale} ${showMedia ? 1 : 0} ${page.crop.join(',')} ${page.media.join(',')}`;
}

function forget(picture) {
  if (picture && picture.image) URL.revokeObjectURL(picture.image.src);
}

// Lets go of a picture drawn ahead: aborted if it has not come.
function giveUp(entry) {
  if (!entry.settled) entry.controller.abort();
  entry.picture.then(forget);
}

function drawAhead(number, showMedia, room) {
  // The next page first: it is the one most often turned to.
  for (const next of [number + 1, number - 1]) {
    if (next < 1 || next > view.pageCount) continue;
    const scale = lookOf(next, room).picture;
    const key = pictureKey(next, scale, showMedia);
    if (ahead.has(key)) continue;
    const controller = new AbortController();
    const entry = { settled: false, controller };
    entry.picture = loadPicture(next, scale, showMedia, controller.signal, true).then((picture) => {
      entry.settled = true;
      entry.value = picture;
      return picture;
    });
    ahead.set(key, entry);
  }
  while (ahead.size > AHEAD_KEPT) {
    const [oldest] = ahead.keys();
    giveUp(ahead.get(oldest));
    ahead.delete(oldest);
  }
}

// The sign that the page on screen is being drawn: shown only when its
// picture is slow to come, so that a quick turn shows none.
const DRAWING_SHOWN_AFTER = 120; // ms
let drawingTimer = 0;
let drawingPage = 0;

function showDrawing(number, width, height) {
  const frame = $('page-frame');
  let sign = $('page-drawing');
  if (!sign) {
    sign = document.createElement('div');
    sign.id = 'page-drawing';
    sign.setAttribute('role', 'img');
    Object.assign(sign.style, {
      position: 'relative', background: '#fff', boxShadow: '0 2px 8px rgba(0, 0, 0, .45)', overflow: 'hidden',
    });
    const picture = document.createElement('img');
    picture.alt = '';
    Object.assign(picture.style, { display: 'block', width: '100%', height: '100%', opacity: '0.6', filter: 'blur(1px)' });
    const note = document.createElement('div');
    Object.assign(note.style, {
      position: 'absolute', top: '24px', left: '50%', transform: 'translateX(-50%)', display: 'flex', gap: '10px',
      alignItems: 'center', padding: '8px 14px', borderRadius: '16px', background: 'rgba(40, 40, 40, .82)',
      color: '#fff', font: '13px system-ui, sans-serif', whiteSpace: 'nowrap',
    });
    const wheel = document.createElement('span');
    Object.assign(wheel.style, {
      width: '14px', height: '14px', borderRadius: '50%', border: '2px solid rgba(255, 255, 255, .35)',
      borderTopColor: '#fff', display: 'inline-block',
    });
    wheel.animate([{ transform: 'rotate(0turn)' }, { transform: 'rotate(1turn)' }], { duration: 900, iterations: Infinity });
    const words = document.createElement('span');
    note.append(wheel, words);
    sign.append(picture, note);
    frame.append(sign);
  }
  drawingPage = number;
  sign.style.width = `${Math.round(width)}px`;
  sign.style.height = `${Math.round(height)}px`;
  sign.setAttribute('aria-label', `Page ${number} of ${view.pageCount}, being drawn`);
  sign.lastChild.lastChild.textContent = `Drawing page ${number}\u2026`;
  showThumbnailWhileDrawing();
  // In place of the page shown before, and of its tiles.
  $('page-image').style.display = 'none';
  clearTiles();
}

// The page's thumbnail under the sign, once the strip has it.
function showThumbnailWhileDrawing() {
  const sign = $('page-drawing');
  if (!sign) return;
  const picture = sign.firstChild;
  const source = thumbnailPicture(drawingPage);
  if (source) picture.src = source;
  else picture.removeAttribute('src');
  picture.style.visibility = source ? 'visible' : 'hidden';
}

document.addEventListener('vorn:thumbnail', (event) => {
  if (event.detail.page === drawingPage) showThumbnailWhileDrawing();
});

function startDrawing(number, width, height) {
  clearTimeout(drawingTimer);
  $('view').setAttribute('aria-busy', 'true');
  if ($('page-drawing')) showDrawing(number, width, height);
  else drawingTimer = setTimeout(() => showDrawing(number, width, height), DRAWING_SHOWN_AFTER);
}

function endDrawing() {
  clearTimeout(drawingTimer);
  drawingPage = 0;
  $('page-drawing')?.remove();
  $('view').removeAttribute('aria-busy');
}

// Draws the page on screen. started: when the user asked for it, for the
// timings; kind: 'turns' or 'picks'.
export async function drawPage(started, kind) {
  const number = view.page;
  const page = view.pages[number - 1];
  if (!page) return;
  const ticket = ++drawing;
  if (drawAbort) drawAbort.abort();
  // This drawing's own, whichever drawing is the latest when it is used.
  const controller = new AbortController();
  drawAbort = controller;
  const room = roomInView();
  const look = lookOf(number, room);
  const { dpr, scale } = look;
  const showMedia = view.showMedia;
  const key = pictureKey(number, look.picture, showMedia);
  const drawnAhead = ahead.get(key);
  ahead.delete(key);
  let picture = null;
  if (drawnAhead) {
    // Drawn ahead: come, or most often coming at once.
    picture = drawnAhead.settled ? await drawnAhead.picture
      : await Promise.race([drawnAhead.picture, new Promise((ok) => setTimeout(ok, AHEAD_AWAITED, null))]);
    if (picture && !picture.image) picture = null;
    if (ticket !== drawing) {
      if (!picture) giveUp(drawnAhead);
      forget(picture);
      return;
    }
  }
  if (!picture) {
    // Asked for as the page on screen: the server takes it before the
    // pages drawn ahead, this one's drawing among them if it is under
    // way. Whichever of the two comes first is shown.
    startDrawing(number, look.width / dpr, look.height / dpr);
    const own = loadPicture(number, look.picture, showMedia, controller.signal);
    picture = drawnAhead ? await Promise.race([own, drawnAhead.picture.then((p) => (p.image ? p : own))]) : await own;
    if (drawnAhead && picture === drawnAhead.value) {
      controller.abort();
      own.then(forget);
    } else if (drawnAhead) {
      giveUp(drawnAhead);
    }
  }
  if (ticket !== drawing || picture.aborted) {
    forget(picture);
    return;
  }
  endDrawing();
  if (picture.error) {
    showPageError(number, picture.error);
    return;
  }
  const { image } = picture;
  const old = $('page-image');
  image.id = 'page-image';
  image.alt = `Page ${number} of ${view.pageCount}`;
  // Tiled, the picture below the tiles is as large as theirs.
  image.style.width = `${(look.tiled ? look.width : image.naturalWidth) / dpr}px`;
  image.style.height = `${(look.tiled ? look.height : image.naturalHeight) / dpr}px`;
  image.dataset.page = String(number);
  image.dataset.crop = picture.crop;
  image.dataset.media = picture.media;
  image.dataset.showMedia = showMedia ? 'true' : 'false';
  image.dataset.scale = String(scale);
  image.dataset.tiled = look.tiled ? 'true' : 'false';
  old.replaceWith(image);
  if (look.tiled) showTiles(number, scale, showMedia, look.width, look.height, dpr);
  else clearTiles();
  if (old.src && old.src.startsWith('blob:')) URL.revokeObjectURL(old.src);
  $('page-error').hidden = true;
  document.body.dataset.shownPage = String(number);
  if (started !== undefined) {
    const list = window.vornTimings[kind || 'turns'];
    list.push(performance.now() - started);
    if (list.length > 5000) list.splice(0, list.length - 5000);
  }
  document.dispatchEvent(new CustomEvent('vorn:drawn', { detail: { page: number } }));
  drawAhead(number, showMedia, room);
}

export function showPageError(number, message) {
  endDrawing();
  clearTiles();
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

export function goTo(number, started) {
  const target = Math.min(Math.max(1, number), view.pageCount);
  if (target === view.page && started !== undefined && $('page-image').dataset.page === String(target)) return;
  view.page = target;
  $('page-number').value = String(target);
  markThumbnail();
  showStatus();
  $('view').scrollTo(0, 0);
  drawPage(started ?? performance.now(), 'turns');
}

export function setZoom(zoom) {
  view.zoom = zoom;
  $('zoom').value = zoom;
  drawPage();
  announce(`Zoom ${$('zoom').selectedOptions[0].textContent}`);
}

export function setShowMedia(on) {
  view.showMedia = on;
  $('show-media').checked = on;
  drawPage();
  for (let n = 1; n <= view.pageCount; ++n) refreshThumbnail(n);
}

// Why the page number field's text is no page to go to: it takes decimal
// digits (leading zeros too) from 1 to the last page. As desktop viewers
// do, a page that is not there is refused and the page stays; this says so.
function pageNumberProblem(text) {
  const last = view.pageCount;
  const pages = `${last} ${last === 1 ? 'page' : 'pages'}`;
  if (!/^[0-9]+$/.test(text)) {
    return text === '' ? `Type a page number, from 1 to ${last}.`
      : `\u201c${text}\u201d is not a page number: type a number from 1 to ${last}.`;
  }
  const number = text.replace(/^0+(?=.)/, '');
  const n = Number(number);
  if (n < 1 || n > last) return `There is no page ${number}: the document has ${pages}.`;
  return null;
}

// A page number refused: the field goes back to the page on screen, its
// text selected to type again, and says why beside it, for the eye and,
// tied to the field, for a screen reader, until it is typed in or left.
function refusePageNumber(field, message) {
  let said = $('page-number-problem');
  if (!said) {
    said = document.createElement('div');
    said.id = 'page-number-problem';
    said.setAttribute('role', 'alert');
    Object.assign(said.style, {
      position: 'fixed', zIndex: '20', padding: '5px 10px', borderRadius: '4px', border: '1px solid #b3261e',
      background: '#fdecea', color: '#5f1410', font: '13px system-ui, sans-serif', whiteSpace: 'nowrap',
      boxShadow: '0 2px 6px rgba(0, 0, 0, .25)',
    });
    document.body.append(said);
  }
  const place = field.getBoundingClientRect();
  said.style.left = `${Math.round(place.left)}px`;
  said.style.top = `${Math.round(place.bottom + 4)}px`;
  said.textContent = message;
  said.hidden = false;
  field.value = String(view.page);
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', 'page-number-problem page-count');
  field.select();
}

function clearPageNumberProblem(field) {
  const said = $('page-number-problem');
  if (!said || said.hidden) return;
  said.hidden = true;
  said.textContent = '';
  field.removeAttribute('aria-invalid');
  field.setAttribute('aria-describedby', 'page-count');
}

// The toolbar's buttons, page number field, zoom and media box; and a
// page fitted to the window drawn anew when the window's size changes.
export function wireNavigation() {
  $('previous').addEventListener('click', () => goTo(view.page - 1, performance.now()));
  $('next').addEventListener('click', () => goTo(view.page + 1, performance.now()));
  const field = $('page-number');
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const text = field.value.trim();
      const problem = pageNumberProblem(text);
      if (problem) {
        refusePageNumber(field, problem);
        return;
      }
      clearPageNumberProblem(field);
      goTo(Number(text), performance.now());
    } else if (event.key === 'Escape') {
      field.value = String(view.page);
      clearPageNumberProblem(field);
    }
  });
  field.addEventListener('input', () => clearPageNumberProblem(field));
  field.addEventListener('blur', () => {
    field.value = String(view.page);
    clearPageNumberProblem(field);
  });
  $('zoom').addEventListener('change', () => setZoom($('zoom').value));
  $('show-media').addEventListener('change', () => setShowMedia($('show-media').checked));

  $('view').addEventListener('scroll', tilesMoved, { passive: true });
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    tilesMoved();
    if (view.zoom !== 'fit-width' && view.zoom !== 'fit-page') return;
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => drawPage(), 150);
  });
}
