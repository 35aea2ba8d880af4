// What the menus do: a plug-in item picked, and the viewer's own commands
// (Save, Save As, Close, Undo, Redo, the zoom and the media box), each
// sent to the server and its answer shown.
import { get, post } from './api.js';
import { alertRunning, ask, modal, restoreFocus, showAlerts } from './dialogs.js';
import { cropWords, drawPage, goTo, setShowMedia, setZoom } from './page.js';
import { $, view } from './state.js';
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
    announce(await cropWords(view.page));
  } else {
    window.vornTimings.picks.push(performance.now() - started);
  }
  if (answer.alerts && answer.alerts.length > 0) await showAlerts(answer.alerts);
}

export async function undoOrRedo(which) {
  const started = performance.now();
  // What is undone or redone, by its name in the Edit menu.
  const step = view.state ? view.state[which] : null;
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
  const done = which === 'undo' ? 'Undone' : 'Redone';
  const page = first ? first.page : view.page;
  announce(`${step ? `${done}: ${step}` : done}. ${await cropWords(page)}`);
}

// What a save answered: said to a screen reader. A full rewrite of a
// repaired input is no surprise: the page said so when it opened.
function saved(answer) {
  takeState(answer.state);
  announce(answer.note ? `Saved ${answer.saved}, in full` : `Saved ${answer.saved}`);
}

export async function save() {
  try {
    saved(await post('/api/save', {}));
  } catch (error) {
    // The input changed on disk: Save As still writes the document as opened.
    if (error.status === 409 && error.body.inputChanged) {
      if (error.body.state) takeState(error.body.state);
      const choice = await ask(error.message, [
        { label: 'Save As\u2026', value: 'saveas' },
        { label: 'OK', value: 'ok', default: true },
      ]);
      if (choice === 'saveas') await saveAs();
      return;
    }
    await showAlerts([`The document was not saved: ${error.message}`]);
  }
}

export async function saveAs() {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const input = $('save-as-name');
  const problem = $('save-as-problem');
  // The folder by its name in full; the input is the file beside.
  const state = view.state || {};
  const changed = state.input === 'changed' || state.input === 'gone';
  $('save-as-help').textContent = `The file is saved in ${state.folder || 'the folder'}, beside ${view.file}.` +
    (changed ? ' It holds the document as it was opened, with the changes made here.' : '');
  const suggested = view.state ? view.state.target : view.file;
  // A problem with the name is the field's: said with it, and marked on it.
  const tell = (text) => {
    problem.textContent = text;
    if (text) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  };
  const answer = await modal($('save-as'), () => {
    input.value = suggested;
    tell('');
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
          tell(`${name} already exists. Press Save again to replace it.`);
          $('save-as-save').onclick = () => attempt(true);
          input.oninput = () => { tell(''); $('save-as-save').onclick = () => attempt(false); };
          return;
        }
        tell(error.message);
        input.focus();
      }
    };
    $('save-as-save').onclick = () => attempt(false);
    $('save-as-cancel').onclick = () => done(undefined);
    input.oninput = () => { tell(''); $('save-as-save').onclick = () => attempt(false); };
    input.onkeydown = (event) => {
      if (event.key === 'Enter') { event.preventDefault(); $('save-as-save').click(); }
    };
  });
  restoreFocus(back);
  if (answer) saved(answer);
}

async function closeDocument(again = false) {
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
    // Changes this tab has not seen yet (made in another): the question
    // it asks of its own.
    if (error.status === 409 && error.body.modified && !again) {
      try {
        takeState(await get('/api/state'));
      } catch (failure) {
        await showAlerts([failure.message]);
        return;
      }
      await closeDocument(true);
      return;
    }
    await showAlerts([error.message]);
    return;
  }
  showClosed();
}

// The document is closed, here or elsewhere: the page says so, and is
// nothing else: the viewer's bars, strip and page are taken away (out of
// sight, out of reach of Tab and of a screen reader), and the focus goes
// to the notice, whose heading a screen reader reads.
export function showClosed() {
  view.closed = true;
  for (const part of document.body.children) {
    if (part.id === 'closed' || part.id === 'no-access' || part.tagName === 'SCRIPT') continue;
    if (part instanceof HTMLDialogElement && part.open) part.close();
    part.inert = true;
    part.hidden = true;
  }
  $('closed').hidden = false;
  document.title = `${view.file} (closed) \u2013 VORN viewer`;
  $('closed-title').focus();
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
