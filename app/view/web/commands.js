// What the menus do: a plug-in item picked, and the viewer's own commands
// (Save, Save As, Close, Undo, Redo, the zoom and the media box), each
// sent to the server and its answer shown.
import { post } from './api.js';
import { alertRunning, ask, modal, restoreFocus, showAlerts } from './dialogs.js';
import { drawPage, goTo, setShowMedia, setZoom } from './page.js';
import { $, view, boxText } from './state.js';
import { announce, takeChanges, takeState } from './status.js';

export async function pick(item, started) {
  let answer;
  try {
    answer = await post('/api/pick', { item, page: view.page });
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  takeState(answer.state);
  takeChanges(answer.changed);
  for (const address of answer.open || []) {
    if (/^https?:\/\//.test(address)) window.open(address, '_blank', 'noopener,noreferrer');
  }
  if ((answer.changed || []).some((c) => c.page === view.page)) {
    await drawPage(started, 'picks');
    announce(`Crop box of page ${view.page}: ${boxText(view.pages[view.page - 1].crop)}`);
  } else {
    window.vornTimings.picks.push(performance.now() - started);
  }
  if (answer.alerts && answer.alerts.length > 0) await showAlerts(answer.alerts);
}

export async function undoOrRedo(which) {
  const started = performance.now();
  let answer;
  try {
    answer = await post(`/api/${which}`, {});
  } catch (error) {
    if (error.status !== 409) await showAlerts([error.message]);
    return;
  }
  takeState(answer.state);
  takeChanges(answer.changed);
  const first = (answer.changed || [])[0];
  if (first && first.page !== view.page) {
    goTo(first.page, started);
  } else {
    await drawPage(started, 'picks');
  }
  announce(which === 'undo' ? 'Undone' : 'Redone');
}

export async function save() {
  try {
    const answer = await post('/api/save', {});
    takeState(answer.state);
    announce(`Saved ${answer.saved}`);
    if (answer.note) await showAlerts([answer.note]);
  } catch (error) {
    await showAlerts([`The document was not saved: ${error.message}`]);
  }
}

export async function saveAs() {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const input = $('save-as-name');
  const problem = $('save-as-problem');
  $('save-as-folder').textContent = view.file;
  const suggested = view.state ? view.state.target : view.file;
  const saved = await modal($('save-as'), () => {
    input.value = suggested;
    problem.textContent = '';
    input.focus();
    input.setSelectionRange(0, Math.max(0, suggested.toLowerCase().lastIndexOf('.pdf')));
  }, (done) => {
    const attempt = async (replace) => {
      const name = input.value.trim();
      try {
        const answer = await post('/api/saveas', { name, replace });
        done(answer);
      } catch (error) {
        if (error.status === 409 && error.body.exists && !replace) {
          problem.textContent = `${name} already exists. Press Save again to replace it.`;
          $('save-as-save').onclick = () => attempt(true);
          input.oninput = () => { problem.textContent = ''; $('save-as-save').onclick = () => attempt(false); };
          return;
        }
        problem.textContent = error.message;
        input.focus();
      }
    };
    $('save-as-save').onclick = () => attempt(false);
    $('save-as-cancel').onclick = () => done(undefined);
    input.oninput = () => { problem.textContent = ''; $('save-as-save').onclick = () => attempt(false); };
    input.onkeydown = (event) => {
      if (event.key === 'Enter') { event.preventDefault(); $('save-as-save').click(); }
    };
  });
  restoreFocus(back);
  if (saved) {
    takeState(saved.state);
    announce(`Saved ${saved.saved}`);
    if (saved.note) await showAlerts([saved.note]);
  }
}

async function closeDocument() {
  let discard = false;
  if (view.modified) {
    const choice = await ask(`Save the changes to ${view.file} before closing?`, [
      { label: 'Don\u2019t Save', value: 'discard' },
      { label: 'Cancel', value: 'cancel' },
      { label: 'Save', value: 'save', default: true },
    ]);
    if (choice === undefined || choice === 'cancel') return;
    if (choice === 'save') {
      await save();
      if (view.modified) return;
    }
    discard = choice === 'discard';
  }
  // Nothing more asks the server once it is told to close: it stops as
  // soon as it has answered.
  view.closed = true;
  try {
    await post('/api/close', { discard });
  } catch (error) {
    view.closed = false;
    await showAlerts([error.message]);
    return;
  }
  showClosed();
}

// The document is closed, here or elsewhere: the page says so.
export function showClosed() {
  view.closed = true;
  $('closed').hidden = false;
  document.title = `${view.file} (closed) \u2013 VORN viewer`;
}

// One of the viewer's own menu items: {command, value}.
export function runCommand(item, started) {
  switch (item.command) {
    case 'save': return save();
    case 'saveas': return saveAs();
    case 'close': return closeDocument();
    case 'undo': return undoOrRedo('undo');
    case 'redo': return undoOrRedo('redo');
    case 'zoom': return setZoom(item.value);
    case 'media': return setShowMedia(!view.showMedia);
    default: return undefined;
  }
}
