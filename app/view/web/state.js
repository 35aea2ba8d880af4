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
