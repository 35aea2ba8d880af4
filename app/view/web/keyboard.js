// The page's keyboard shortcuts, wherever the focus is: Ctrl+Z and
// Ctrl+Shift+Z or Ctrl+Y (Undo, Redo), Ctrl+S and Ctrl+Shift+S (Save,
// Save As), F10 (the menu bar), and the page keys that turn pages or
// scroll the page on screen. The menus and dialogs have their own keys.
import { get } from './api.js';
import { save, saveAs, undoOrRedo } from './commands.js';
import { anyDialogOpen, showAlerts } from './dialogs.js';
import { focusMenuBar } from './menus.js';
import { goTo } from './page.js';
import { $, view } from './state.js';
import { announce } from './status.js';

function inField(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
}

// Ctrl+S is File > Save: it saves only when that item is enabled, as the
// server's File menu says now (a change made in another tab this one has
// not seen yet counts), and otherwise does nothing but say why.
async function saveShortcut() {
  let menu;
  try {
    menu = await get(`/api/menus/file?page=${view.page}`);
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  const item = menu.items.find((entry) => entry.command === 'save');
  if (item && item.enabled) await save();
  else announce('Nothing to save: there are no changes since the document was opened or last saved');
}

// The document's keydown listener.
export function onKeyDown(event) {
  if (view.closed || anyDialogOpen()) return;
  const control = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (control && !event.altKey) {
    // In a text field, Undo and Redo are the field's.
    const field = event.target instanceof HTMLInputElement && event.target.type === 'text';
    if (key === 'z' && !event.shiftKey && !field) { event.preventDefault(); undoOrRedo('undo'); return; }
    if (((key === 'z' && event.shiftKey) || key === 'y') && !field) {
      event.preventDefault();
      undoOrRedo('redo');
      return;
    }
    if (key === 's' && event.shiftKey) { event.preventDefault(); saveAs(); return; }
    if (key === 's') { event.preventDefault(); saveShortcut(); return; }
    return;
  }
  if (event.key === 'F10') {
    event.preventDefault();
    focusMenuBar();
    return;
  }
  if (event.altKey || inField(event.target) || $('menubar').contains(event.target)) return;
  const started = performance.now();
  const area = $('view');
  const atBottom = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
  const atTop = area.scrollTop <= 0;
  switch (event.key) {
    case 'PageDown':
    case 'ArrowRight':
      goTo(view.page + 1, started);
      break;
    case 'PageUp':
    case 'ArrowLeft':
      goTo(view.page - 1, started);
      break;
    case 'Home':
      goTo(1, started);
      break;
    case 'End':
      goTo(view.pageCount, started);
      break;
    case 'ArrowDown':
      if (atBottom) goTo(view.page + 1, started);
      else area.scrollBy(0, 40);
      break;
    case 'ArrowUp':
      if (atTop) goTo(view.page - 1, started);
      else area.scrollBy(0, -40);
      break;
    default:
      return;
  }
  event.preventDefault();
}
