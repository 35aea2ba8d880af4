// The strip of pages beside the page on screen: a button for each page,
// its picture showing the box the page on screen shows, the page on
// screen marked, and in place of a picture that fails, a word.
import { addressWithToken } from './api.js';
import { $, view, boxText, roundScale, shownSize } from './state.js';

const THUMBNAIL_WIDTH = 112; // CSS pixels, at most
const THUMBNAIL_HEIGHT = 150;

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
  return addressWithToken(`/thumbnail/${number}.png?scale=${scale}&media=${view.showMedia ? 1 : 0}&v=${encodeURIComponent(which)}`);
}

function sizeThumbnail(image, number) {
  const page = view.pages[number - 1];
  const [w, h] = shownSize(page);
  const scale = thumbnailScale(page);
  image.style.width = `${Math.round(w * scale)}px`;
  image.style.height = `${Math.round(h * scale)}px`;
}

// A button for each page; choose(n, started) turns to page n.
export function buildThumbnails(choose) {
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
    button.addEventListener('click', () => { choose(n, performance.now()); });
    item.append(button);
    items.push(item);
  }
  list.replaceChildren(...items);
  markThumbnail();
}

export function refreshThumbnail(number) {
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

// Marks the page on screen, and scrolls the strip to it if it is out of sight.
export function markThumbnail() {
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
