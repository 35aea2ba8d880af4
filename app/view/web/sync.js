// Keeping this tab in step with the document. The server holds the
// document, and another tab or window on the same viewer may change it:
// while this one is shown it asks the server now and then (and at once
// when it comes to the front) whether the document has a new revision,
// and reads the boxes anew when it has, so that what it shows is what a
// save writes. The same look tells when the input file itself has changed
// on disk (or is back as opened), which the page then says.
import { Refused, get } from './api.js';
import { showClosed } from './commands.js';
import { drawPage } from './page.js';
import { view } from './state.js';
import { takeChanges, takeState } from './status.js';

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
    if (view.state === null || revised || state.modified !== view.state.modified ||
        state.input !== view.state.input) takeState(state);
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

// When this tab comes to the front, and every RESYNC_EVERY while it is shown.
export function keepInStep() {
  window.addEventListener('focus', resync);
  document.addEventListener('visibilitychange', resync);
  setInterval(resync, RESYNC_EVERY);
}
