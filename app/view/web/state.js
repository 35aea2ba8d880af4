// What this page knows of the document, shared by the other modules: the
// view (the page on screen, the zoom, the boxes the server gave), the
// timings the benchmark reads, and the small helpers on top of them.

export const $ = (id) => document.getElementById(id);

export const view = {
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

// The region drawn, in points as shown (turned by the page's rotation). A
// page whose boxes the viewer cannot read (page.problem) has none: its
// place, in the strip and on screen, is a Letter page's.
export function shownSize(page) {
  if (page.problem) return [612, 792];
  const box = view.showMedia ? page.media : page.crop;
  let w = box[2] - box[0], h = box[3] - box[1];
  if (page.rotation === 90 || page.rotation === 270) [w, h] = [h, w];
  return [w, h];
}

// A scale as it goes into a picture's address.
export const roundScale = (s) => Math.round(s * 10000) / 10000;

export const points = (v) => (Math.round(v * 100) / 100).toString();
export const boxText = (b) => b.map(points).join(' ');

// A box as a screen reader says it: its sides by name, and its size.
export function boxWords(b) {
  return `left ${points(b[0])}, bottom ${points(b[1])}, right ${points(b[2])}, top ${points(b[3])}` +
    ` (${points(b[2] - b[0])} \u00d7 ${points(b[3] - b[1])} pt)`;
}

// How far a crop box is from the page's marks (ink: their box, null for a
// page without marks), side by side, in words: whether it cuts into them.
export function marksWords(crop, ink) {
  if (ink === null) return 'The page has no marks.';
  const sides = [['on the left', ink[0] - crop[0]], ['at the bottom', ink[1] - crop[1]],
    ['on the right', crop[2] - ink[2]], ['at the top', crop[3] - ink[3]]];
  const list = (part) => part.map(([side, d]) => `${points(Math.abs(d))} pt ${side}`).join(', ');
  const cut = sides.filter(([, d]) => d < -0.005), clear = sides.filter(([, d]) => d >= -0.005);
  if (cut.length === 0) return `The crop box clears the page's marks by ${list(clear)}.`;
  return `The crop box cuts into the page's marks by ${list(cut)}` +
    (clear.length > 0 ? `, and clears them by ${list(clear)}.` : '.');
}
