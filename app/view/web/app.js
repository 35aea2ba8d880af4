// The viewer in the browser. The server is the emulated viewer: this page
// shows what it has (the page, its boxes, the menus as the plug-in built
// them) and sends it what the user does. This module starts the page and
// wires the others together: api.js talks to the server, state.js holds
// what the page knows, status.js shows the document's state, page.js the
// page on screen, thumbnails.js the page strip, menus.js the menu bar,
// commands.js what the menus do, dialogs.js the alerts and dialogs,
// keyboard.js the shortcuts, regions.js the keys between the page's
// regions, sync.js keeps other tabs in step, cropdraw.js the crop box
// drawn with the mouse.
import { get } from './api.js';
import { wireCropDrawing } from './cropdraw.js';
import { onKeyDown } from './keyboard.js';
import { buildMenuBar, closeMenusOutside } from './menus.js';
import { drawPage, goTo, showPageError, wireNavigation } from './page.js';
import { wireRegions } from './regions.js';
import { $, view } from './state.js';
import { takeState } from './status.js';
import { keepInStep } from './sync.js';
import { buildThumbnails } from './thumbnails.js';

document.addEventListener('pointerdown', closeMenusOutside);
document.addEventListener('keydown', onKeyDown);
wireRegions();

window.addEventListener('beforeunload', (event) => {
  if (view.modified && !view.closed) {
    event.preventDefault();
    event.returnValue = '';
  }
});

async function start() {
  wireNavigation();
  wireCropDrawing();
  // Enter in an alert is its OK button's, and goes no further.
  $('alert').addEventListener('keydown', (event) => { if (event.key === 'Enter') event.stopPropagation(); });
  keepInStep();

  try {
    const [state, pages] = await Promise.all([get('/api/state'), get('/api/pages'), buildMenuBar()]);
    view.pages = pages.pages;
    view.pageCount = state.pageCount;
    view.page = Math.min(Math.max(1, state.page), state.pageCount);
    takeState(state);
    $('page-count').textContent = `of ${view.pageCount}`;
    $('page-number').value = String(view.page);
    buildThumbnails(goTo);
    await drawPage();
    $('view').focus();
    document.body.dataset.ready = 'true';
  } catch (error) {
    showPageError(view.page, error.message);
  }
}

start();
