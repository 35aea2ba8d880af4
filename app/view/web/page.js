// The page on screen: its picture at the zoom chosen, the pages next to it
// drawn ahead, turning pages, the zoom and "Show media box", and the
// toolbar that does them.
import { getPicture } from './api.js';
import { $, view, roundScale, shownSize } from './state.js';
import { announce, showStatus } from './status.js';
import { markThumbnail, refreshThumbnail } from './thumbnails.js';

const CSS_PX_PER_POINT = 96 / 72;
const FIT_LIMIT = 8 * CSS_PX_PER_POINT; // fitting a sliver of a page stops at 800%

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

let drawing = 0;
let drawAbort = null;

// A picture of a page, fetched and decoded: {image, crop, media} or
// {error}. Never throws.
async function loadPicture(number, scale, showMedia, signal) {
  const url = `/page/${number}.png?scale=${scale}&media=${showMedia ? 1 : 0}`;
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
export async function drawPage(started, kind) {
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

export function showPageError(number, message) {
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

// The toolbar's buttons, page number field, zoom and media box; and a
// page fitted to the window drawn anew when the window's size changes.
export function wireNavigation() {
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

  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    if (view.zoom !== 'fit-width' && view.zoom !== 'fit-page') return;
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => drawPage(), 150);
  });
}
