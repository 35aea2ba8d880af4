// The page on screen drawn in tiles, when its picture at the screen's
// resolution is too large to draw whole (a high zoom on a screen of many
// pixels, a poster-sized page): page.js shows a picture of the whole page
// at a lower resolution, and over it the part in sight is drawn here, in
// tiles at full resolution, as they come into sight. A tile that goes out
// of sight before it comes is given up, and the server drops it.
import { getPicture } from './api.js';
import { $ } from './state.js';

const TILE = 1024; // device pixels a side
const BEYOND = 256; // device pixels beyond the sight drawn too
const KEPT = 24; // tiles drawn kept, the nearest to the sight

// What is drawn: {number, scale, showMedia, width, height, dpr,
// tiles: Map key -> {image, controller, done}}; null: the page is whole.
let shown = null;
let updateTimer = 0;

function layer() {
  let element = $('page-tiles');
  if (!element) {
    element = document.createElement('div');
    element.id = 'page-tiles';
    element.setAttribute('aria-hidden', 'true');
    Object.assign(element.style, { position: 'absolute', overflow: 'hidden', pointerEvents: 'none' });
    $('page-frame').style.position = 'relative';
    $('page-frame').append(element);
  }
  return element;
}

// Tiles over the page image now on screen: page number at scale
// (device pixels a point), a picture of width x height device pixels.
export function showTiles(number, scale, showMedia, width, height, dpr) {
  clearTiles();
  shown = { number, scale, showMedia, width, height, dpr, tiles: new Map() };
  const element = layer();
  element.dataset.page = String(number);
  update();
}

export function clearTiles() {
  if (shown) {
    for (const tile of shown.tiles.values()) drop(tile);
    shown = null;
  }
  $('page-tiles')?.remove();
}

function drop(tile) {
  if (!tile.done) tile.controller.abort();
  if (tile.image.src.startsWith('blob:')) URL.revokeObjectURL(tile.image.src);
  tile.image.remove();
}

// Once the view has stopped moving for a moment.
export function tilesMoved() {
  if (!shown) return;
  clearTimeout(updateTimer);
  updateTimer = setTimeout(update, 40);
}

function update() {
  if (!shown) return;
  const image = $('page-image');
  const element = layer();
  // Over the page's picture, wherever the frame has put it.
  Object.assign(element.style, {
    left: `${image.offsetLeft}px`, top: `${image.offsetTop}px`,
    width: `${image.offsetWidth}px`, height: `${image.offsetHeight}px`,
  });
  const { width, height, dpr } = shown;
  const sight = $('view').getBoundingClientRect();
  const page = image.getBoundingClientRect();
  const x0 = Math.max(0, (sight.left - page.left) * dpr - BEYOND);
  const y0 = Math.max(0, (sight.top - page.top) * dpr - BEYOND);
  const x1 = Math.min(width, (sight.right - page.left) * dpr + BEYOND);
  const y1 = Math.min(height, (sight.bottom - page.top) * dpr + BEYOND);
  const wanted = new Set();
  for (let y = Math.floor(y0 / TILE) * TILE; y < y1; y += TILE) {
    for (let x = Math.floor(x0 / TILE) * TILE; x < x1; x += TILE) {
      const key = `${x} ${y}`;
      wanted.add(key);
      if (!shown.tiles.has(key)) shown.tiles.set(key, load(x, y));
    }
  }
  // Those out of sight: given up if on their way; of those drawn, the
  // nearest kept.
  const centre = [(x0 + x1) / 2, (y0 + y1) / 2];
  const away = [];
  for (const [key, tile] of shown.tiles) {
    if (wanted.has(key)) continue;
    if (!tile.done) {
      drop(tile);
      shown.tiles.delete(key);
    } else {
      away.push([Math.hypot(tile.x - centre[0], tile.y - centre[1]), key]);
    }
  }
  away.sort((a, b) => a[0] - b[0]);
  for (const [, key] of away.slice(Math.max(0, KEPT - wanted.size))) {
    drop(shown.tiles.get(key));
    shown.tiles.delete(key);
  }
}

function load(x, y) {
  const { number, scale, showMedia, width, height, dpr } = shown;
  const w = Math.min(TILE, width - x), h = Math.min(TILE, height - y);
  const image = document.createElement('img');
  image.alt = '';
  image.className = 'tile';
  Object.assign(image.dataset, { x: String(x), y: String(y), w: String(w), h: String(h) });
  // Not framed as the page's picture is: the tiles join without a seam.
  Object.assign(image.style, {
    position: 'absolute', left: `${x / dpr}px`, top: `${y / dpr}px`, width: `${w / dpr}px`, height: `${h / dpr}px`,
    boxShadow: 'none', background: 'none',
  });
  const tile = { image, x, y, controller: new AbortController(), done: false };
  const owner = shown;
  const url = `/page/${number}.png?scale=${scale}&media=${showMedia ? 1 : 0}&x=${x}&y=${y}&w=${w}&h=${h}`;
  getPicture(url, tile.controller.signal)
    .then((response) => response.blob())
    .then((blob) => {
      if (shown !== owner || owner.tiles.get(`${x} ${y}`) !== tile) return;
      image.src = URL.createObjectURL(blob);
      layer().append(image);
    })
    // A tile that does not come leaves the picture below it showing.
    .catch(() => {})
    .finally(() => { tile.done = true; });
  return tile;
}
