// The strip of pages beside the page on screen: a button for each page,
// its picture showing the box the page on screen shows, the page on
// screen marked, and in place of a picture that fails, a word. The strip
// is one stop of Tab, on the page on screen: arrows, Page Up and Down,
// Home and End turn pages in it, and the focus goes with the page.
//
// Pictures are asked for only for the thumbnails in sight (and a little
// beyond), once the strip has stopped moving past them, nearest the sight
// first and a few at a time, so that the browser's other connections stay
// free for the page on screen; one that goes out of sight before its
// picture comes is given up, and the server drops it. After a fast scroll
// the thumbnails in sight are the ones drawn next.
import { getPicture } from './api.js';
import { $, view, boxText, roundScale, shownSize } from './state.js';

const THUMBNAIL_WIDTH = 112; // CSS pixels, at most
const THUMBNAIL_HEIGHT = 150;
const AT_ONCE = 2; // pictures on their way at a time
const NEAR = '200px 0px'; // asked for this far out of sight, before they come into it
const SETTLED = 50; // ms without a thumbnail coming into or going out of sight

const inSight = new Set(); // page numbers in or near sight
const loading = new Map(); // page number -> the AbortController of its picture
let observer = null;
let settleTimer = 0;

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

const buttonOf = (number) => $('thumbnail-list').children[number - 1]?.firstChild;
const imageOf = (number) => buttonOf(number)?.querySelector('img');

// A button for each page; choose(n, started) turns to page n.
export function buildThumbnails(choose) {
  const list = $('thumbnail-list');
  if (observer) observer.disconnect();
  for (const controller of loading.values()) controller.abort();
  loading.clear();
  inSight.clear();
  observer = new IntersectionObserver(seen, { root: $('thumbnails'), rootMargin: NEAR });
  const items = [];
  for (let n = 1; n <= view.pageCount; ++n) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.page = String(n);
    button.tabIndex = -1;
    button.setAttribute('aria-label', `Page ${n}`);
    const image = document.createElement('img');
    image.alt = '';
    image.decoding = 'async';
    sizeThumbnail(image, n);
    image.dataset.source = thumbnailSource(n);
    image.addEventListener('load', () => {
      showThumbnailFailed(button, false);
      document.dispatchEvent(new CustomEvent('vorn:thumbnail', { detail: { page: n } }));
    });
    image.addEventListener('error', () => {
      // In place of the browser's broken picture: the page's size, and a word.
      if (!image.getAttribute('src')) return;
      image.removeAttribute('src');
      showThumbnailFailed(button, true);
    });
    const note = document.createElement('span');
    note.className = 'failed-note';
    // A note beside the page's name, not a name of its own: speech input
    // and a reader's label checks take a parenthesis so.
    note.textContent = '(cannot be shown)';
    note.setAttribute('aria-hidden', 'true');
    const label = document.createElement('span');
    label.className = 'number';
    label.textContent = String(n);
    label.setAttribute('aria-hidden', 'true');
    button.append(image, note, label);
    button.addEventListener('click', () => { choose(n, performance.now()); });
    item.append(button);
    items.push(item);
  }
  list.replaceChildren(...items);
  for (const item of items) observer.observe(item.firstChild);
  list.onkeydown = (event) => stripKey(event, choose);
  markThumbnail();
}

function stripKey(event, choose) {
  if (event.altKey || event.ctrlKey || event.metaKey || !(event.target instanceof HTMLButtonElement)) return;
  const from = Number(event.target.dataset.page);
  const to = {
    ArrowUp: from - 1, ArrowLeft: from - 1, PageUp: from - 1,
    ArrowDown: from + 1, ArrowRight: from + 1, PageDown: from + 1,
    Home: 1, End: view.pageCount,
  }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  event.stopPropagation();
  const target = Math.min(Math.max(1, to), view.pageCount);
  if (target !== view.page) choose(target, performance.now());
  buttonOf(view.page)?.focus();
}

// Thumbnails coming into sight and going out of it.
function seen(entries) {
  for (const entry of entries) {
    const number = Number(entry.target.dataset.page);
    if (entry.isIntersecting) {
      inSight.add(number);
    } else {
      inSight.delete(number);
      loading.get(number)?.abort();
    }
  }
  clearTimeout(settleTimer);
  settleTimer = setTimeout(askForPictures, SETTLED);
}

// Whether the thumbnail shows, or has failed to show, the picture it should.
function upToDate(image) {
  const source = image.dataset.source;
  return image.dataset.shown === source || image.dataset.failed === source;
}

// Of the thumbnails in or near sight without their picture: those in
// sight first, from the top, then the nearest.
function nextToAskFor() {
  const box = $('thumbnails').getBoundingClientRect();
  let best, bestDistance = Infinity;
  for (const number of inSight) {
    const image = imageOf(number);
    if (!image || loading.has(number) || upToDate(image)) continue;
    const r = image.getBoundingClientRect();
    const distance = r.bottom < box.top ? box.top - r.bottom : r.top > box.bottom ? r.top - box.bottom : 0;
    if (distance < bestDistance || (distance === bestDistance && number < best)) {
      best = number;
      bestDistance = distance;
    }
  }
  return best;
}

function askForPictures() {
  while (loading.size < AT_ONCE) {
    const number = nextToAskFor();
    if (number === undefined) return;
    load(number);
  }
}

async function load(number) {
  const image = imageOf(number);
  const source = image.dataset.source;
  const controller = new AbortController();
  loading.set(number, controller);
  let address = null;
  let failed = false;
  try {
    const response = await getPicture(source, controller.signal);
    address = URL.createObjectURL(await response.blob());
  } catch (error) {
    failed = error.name !== 'AbortError';
  }
  if (loading.get(number) === controller) loading.delete(number);
  if (image.isConnected && image.dataset.source === source) {
    if (address) {
      const old = image.getAttribute('src');
      image.src = address;
      image.dataset.shown = source;
      if (old && old.startsWith('blob:')) URL.revokeObjectURL(old);
      address = null;
    } else if (failed) {
      const old = image.getAttribute('src');
      if (old && old.startsWith('blob:')) URL.revokeObjectURL(old);
      image.removeAttribute('src');
      image.dataset.failed = source;
      delete image.dataset.shown;
      showThumbnailFailed(buttonOf(number), true);
    }
  }
  if (address) URL.revokeObjectURL(address);
  askForPictures();
}

export function refreshThumbnail(number) {
  const image = imageOf(number);
  if (!image) return;
  sizeThumbnail(image, number);
  const source = thumbnailSource(number);
  if (image.dataset.source === source) return;
  // A new address tries again, also after a failure.
  image.dataset.source = source;
  loading.get(number)?.abort();
  clearTimeout(settleTimer);
  settleTimer = setTimeout(askForPictures, 0);
}

// The picture the strip has of the page, as it should be now, or null:
// for a page whose own picture is on its way.
export function thumbnailPicture(number) {
  const image = imageOf(number);
  return image && image.dataset.shown === image.dataset.source && image.complete && image.naturalWidth > 0
    ? image.src : null;
}

function showThumbnailFailed(button, failed) {
  button.classList.toggle('failed', failed);
  if (failed) button.title = `Page ${button.dataset.page} cannot be shown`;
  else button.removeAttribute('title');
}

// Marks the page on screen, and scrolls the strip to it if it is out of sight.
export function markThumbnail() {
  const list = $('thumbnail-list');
  for (const current of list.querySelectorAll('[aria-current]')) {
    current.removeAttribute('aria-current');
    current.tabIndex = -1;
  }
  const button = list.children[view.page - 1]?.firstChild;
  if (!button) return;
  button.setAttribute('aria-current', 'page');
  button.tabIndex = 0;
  const strip = $('thumbnails');
  const top = button.offsetTop, bottom = top + button.offsetHeight;
  if (top < strip.scrollTop || bottom > strip.scrollTop + strip.clientHeight) {
    strip.scrollTop = top - (strip.clientHeight - button.offsetHeight) / 2;
  }
}
