// A crop box drawn on the page with the mouse, as cropping programs offer:
// pressed on the page and dragged, a frame follows the pointer with its
// size in points; let go, the box goes to the server, which snaps it to
// whole points, clips it to the media box and makes it one step of Undo.
// Escape while dragging drops it. The picture shows the crop box (or the
// media box, with Show Media Box: draw there to make a box larger than the
// one the page has), turned by the page's rotation: a point of it maps back
// to the page's user space through both.
import { drawCropBox } from './commands.js';
import { $, view, points } from './state.js';

const MIN_DRAG = 4; // CSS pixels each way; less is a click
let drag = null; // {image, region, rotation, x0, y0, x1, y1, frame}

// The sides of the region the picture shows, [l, b, r, t] in points.
function regionOf(image) {
  const sides = (image.dataset.showMedia === 'true' ? image.dataset.media : image.dataset.crop).split(' ').map(Number);
  return sides.length === 4 && sides.every(Number.isFinite) ? sides : null;
}

// A point of the picture, as fractions of its width and height from its
// top left corner, in user space.
function userPoint(region, rotation, fx, fy) {
  const [l, b, r, t] = region;
  const w = r - l, h = t - b;
  // Shown, from the lower left corner of the region as shown.
  const shownW = rotation === 90 || rotation === 270 ? h : w;
  const shownH = rotation === 90 || rotation === 270 ? w : h;
  const sx = fx * shownW, sy = (1 - fy) * shownH;
  switch (rotation) {
    case 90: return [l + (w - sy), b + sx];
    case 180: return [l + (w - sx), b + (h - sy)];
    case 270: return [l + sy, b + (h - sx)];
    default: return [l + sx, b + sy];
  }
}

function userBox(d) {
  const rect = d.image.getBoundingClientRect();
  const fraction = (x, y) => [
    Math.min(1, Math.max(0, (x - rect.left) / rect.width)),
    Math.min(1, Math.max(0, (y - rect.top) / rect.height)),
  ];
  const [ax, ay] = userPoint(d.region, d.rotation, ...fraction(d.x0, d.y0));
  const [bx, by] = userPoint(d.region, d.rotation, ...fraction(d.x1, d.y1));
  return [Math.min(ax, bx), Math.min(ay, by), Math.max(ax, bx), Math.max(ay, by)];
}

function showFrame(d) {
  const rect = d.image.getBoundingClientRect();
  const left = Math.max(rect.left, Math.min(d.x0, d.x1)), right = Math.min(rect.right, Math.max(d.x0, d.x1));
  const top = Math.max(rect.top, Math.min(d.y0, d.y1)), bottom = Math.min(rect.bottom, Math.max(d.y0, d.y1));
  Object.assign(d.frame.style, {
    left: `${left}px`, top: `${top}px`, width: `${Math.max(0, right - left)}px`, height: `${Math.max(0, bottom - top)}px`,
  });
  const [l, b, r, t] = userBox(d).map(Math.round);
  d.frame.firstChild.textContent = `${points(r - l)} \u00d7 ${points(t - b)} pt`;
}

function stop() {
  if (!drag) return;
  drag.frame.remove();
  drag = null;
  document.body.removeAttribute('data-drawing');
}

export function wireCropDrawing() {
  const frame = $('page-frame');
  frame.addEventListener('pointerdown', (event) => {
    const image = $('page-image');
    if (event.button !== 0 || view.closed || !image.src) return;
    // On the picture, or on the tiles drawn over it.
    const rect = image.getBoundingClientRect();
    if (event.clientX < rect.left || event.clientX > rect.right || event.clientY < rect.top || event.clientY > rect.bottom) return;
    if (view.state && !view.state.changesAllowed) return;
    const region = regionOf(image);
    const page = view.pages[view.page - 1];
    if (!region || !page || image.dataset.page !== String(view.page)) return;
    event.preventDefault();
    const box = document.createElement('div');
    box.id = 'crop-drawn';
    box.setAttribute('aria-hidden', 'true');
    Object.assign(box.style, {
      position: 'fixed', border: '2px dashed #0a64d2', background: 'rgba(10, 100, 210, .12)', pointerEvents: 'none',
      boxSizing: 'border-box', zIndex: '5',
    });
    const size = document.createElement('span');
    Object.assign(size.style, {
      position: 'absolute', left: '2px', top: '2px', padding: '1px 5px', borderRadius: '3px',
      background: 'rgba(10, 100, 210, .85)', color: '#fff', font: '12px system-ui, sans-serif', whiteSpace: 'nowrap',
    });
    box.append(size);
    document.body.append(box);
    drag = { image, region, rotation: page.rotation || 0, x0: event.clientX, y0: event.clientY,
      x1: event.clientX, y1: event.clientY, frame: box };
    document.body.dataset.drawing = 'true';
    frame.setPointerCapture(event.pointerId);
    showFrame(drag);
  });
  frame.addEventListener('pointermove', (event) => {
    if (!drag) return;
    drag.x1 = event.clientX;
    drag.y1 = event.clientY;
    showFrame(drag);
  });
  frame.addEventListener('pointerup', (event) => {
    if (!drag) return;
    drag.x1 = event.clientX;
    drag.y1 = event.clientY;
    const d = drag;
    stop();
    if (Math.abs(d.x1 - d.x0) < MIN_DRAG || Math.abs(d.y1 - d.y0) < MIN_DRAG) return;
    drawCropBox(userBox(d));
  });
  frame.addEventListener('pointercancel', stop);
  document.addEventListener('keydown', (event) => {
    if (drag && event.key === 'Escape') {
      event.stopPropagation();
      stop();
    }
  }, true);
}
