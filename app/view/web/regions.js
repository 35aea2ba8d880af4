// The page's regions and the keys between them, as desktop viewers have
// them: F6 goes on to the next region (Shift+F6 back): the menu bar, the
// toolbar, the strip of pages, the page on screen; Alt alone goes to the
// menu bar and back, Alt and a menu's letter opens that menu. Each region
// is one stop of Tab, so this is the short way, not the only one.
import { anyDialogOpen } from './dialogs.js';
import { focusMenuBar, inMenuBar, leaveMenuBar, openMenuByLetter } from './menus.js';
import { $, view } from './state.js';

// Each region: whether the focus is in it, and where it goes in it.
const regions = [
  { has: (e) => inMenuBar(e), enter: () => focusMenuBar() },
  { has: (e) => $('toolbar').contains(e), enter: () => $('page-number').focus() },
  {
    has: (e) => $('thumbnails').contains(e),
    enter: () => ($('thumbnail-list').querySelector('[aria-current="page"]') || $('thumbnails')).focus(),
  },
  { has: (e) => $('view').contains(e), enter: () => $('view').focus() },
];

function nextRegion(backwards) {
  const here = regions.findIndex((r) => r.has(document.activeElement));
  // From outside every region (the page's body), the first.
  const at = here < 0 ? (backwards ? 0 : regions.length - 1) : here;
  regions[(at + (backwards ? regions.length - 1 : 1)) % regions.length].enter();
}

let altAlone = false; // Alt is down, and no other key or click since

function onKeyDown(event) {
  altAlone = event.key === 'Alt' && !event.ctrlKey && !event.shiftKey && !event.metaKey;
  if (view.closed || anyDialogOpen()) return;
  if (event.key === 'F6' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    nextRegion(event.shiftKey);
    return;
  }
  if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && /^[a-z]$/i.test(event.key)) {
    if (openMenuByLetter(event.key)) event.preventDefault();
  }
}

function onKeyUp(event) {
  if (event.key !== 'Alt' || !altAlone) return;
  altAlone = false;
  if (view.closed || anyDialogOpen()) return;
  event.preventDefault();
  if (inMenuBar(document.activeElement)) leaveMenuBar();
  else focusMenuBar();
}

export function wireRegions() {
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', onKeyUp);
  document.addEventListener('pointerdown', () => { altAlone = false; });
  window.addEventListener('blur', () => { altAlone = false; });
}
