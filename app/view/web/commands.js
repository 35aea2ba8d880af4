// What the menus do: a plug-in item picked, and the viewer's own commands
// (Save, Save As, Close, Undo, Redo, the commands over every page, the
// zoom and the media box), each sent to the server and its answer shown.
import { get, post } from './api.js';
import { alertRunning, ask, modal, restoreFocus, showAlerts } from './dialogs.js';
import { cropWords, drawPage, goTo, setShowMedia, setZoom } from './page.js';
import { $, view, boxText } from './state.js';
import { announce, showStatus, takeChanges, takeState } from './status.js';

export async function pick(item, started) {
  let answer;
  try {
    answer = await post('/api/pick', { item, page: view.page });
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  await showChange(answer, started);
}

// An answer that changed crop boxes (a pick, a command over the pages, a
// box drawn): taken in, the page drawn again if it is among them, links
// opened and alerts shown.
export async function showChange(answer, started) {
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
  // A step over many pages stays on the page on screen when it is among them.
  const changed = answer.changed || [];
  const first = changed[0];
  if (first && !changed.some((c) => c.page === view.page)) {
    goTo(first.page, started);
  } else {
    await drawPage(started, 'picks');
  }
  const done = which === 'undo' ? 'Undone' : 'Redone';
  const page = first ? first.page : view.page;
  announce(`${step ? `${done}: ${step}` : done}. ${await cropWords(page)}`);
}

// A command over every page of the document, one step of Undo; on a long
// document the status bar says it is under way, for it takes a while.
const LONG_DOCUMENT = 20;

async function overAllPages(path, body, note) {
  const started = performance.now();
  const long = view.pageCount > LONG_DOCUMENT;
  if (long) {
    $('status-line').textContent = `${note} \u2013 ${view.pageCount} pages\u2026`;
    announce(note);
    document.body.dataset.busy = 'true';
    document.body.style.cursor = 'progress';
  }
  let answer;
  try {
    answer = await post(path, { ...body, page: view.page });
  } catch (error) {
    showStatus();
    await showAlerts([error.message]);
    return;
  } finally {
    delete document.body.dataset.busy;
    document.body.style.cursor = '';
  }
  await showChange(answer, started);
  announce(`${answer.changed.length} ${answer.changed.length === 1 ? 'page' : 'pages'} changed`);
}

// A crop box drawn on the page, in user space: [left, bottom, right, top].
export async function drawCropBox(box) {
  const started = performance.now();
  let answer;
  try {
    answer = await post('/api/cropbox', { page: view.page, box });
  } catch (error) {
    await showAlerts([error.message]);
    return;
  }
  await showChange(answer, started);
}

// Edit > Set Crop Box: the box drawn with the mouse, typed, sides in
// points as the status bar gives them; set as the server sets a box drawn.
let cropDialog = null;
function cropBoxDialog() {
  if (cropDialog) return cropDialog;
  const dialog = document.createElement('dialog');
  dialog.id = 'crop-box';
  dialog.className = 'alert';
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', 'crop-box-title');
  dialog.setAttribute('aria-describedby', 'crop-box-help');
  const title = document.createElement('h2');
  title.id = 'crop-box-title';
  title.textContent = 'Set Crop Box';
  const help = document.createElement('p');
  help.id = 'crop-box-help';
  const fields = ['Left', 'Bottom', 'Right', 'Top'].map((name) => {
    const label = document.createElement('label');
    label.className = 'name-field';
    const input = document.createElement('input');
    input.type = 'text';
    input.inputMode = 'decimal';
    input.autocomplete = 'off';
    input.id = `crop-box-${name.toLowerCase()}`;
    label.append(`${name} (pt)`, input);
    return label;
  });
  const problem = document.createElement('p');
  problem.className = 'problem';
  problem.id = 'crop-box-problem';
  problem.setAttribute('role', 'alert');
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.id = 'crop-box-cancel';
  cancel.textContent = 'Cancel';
  const set = document.createElement('button');
  set.type = 'button';
  set.id = 'crop-box-set';
  set.className = 'default';
  set.textContent = 'Set';
  buttons.append(cancel, set);
  dialog.append(title, help, ...fields, problem, buttons);
  document.body.append(dialog);
  cropDialog = dialog;
  return dialog;
}

export async function setCropBox() {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const dialog = cropBoxDialog();
  const page = view.pages[view.page - 1];
  if (!page) return;
  const inputs = ['left', 'bottom', 'right', 'top'].map((side) => $(`crop-box-${side}`));
  $('crop-box-help').textContent = `Page ${view.page}: in points, from the page's own origin; the media box is ` +
    `${boxText(page.media)}. The box is set to whole points, within the media box.`;
  const answer = await modal(dialog, () => {
    page.crop.forEach((side, k) => { inputs[k].value = String(side); });
    $('crop-box-problem').textContent = '';
    inputs[0].focus();
    inputs[0].select();
  }, (done) => {
    const attempt = async () => {
      const box = inputs.map((input) => Number(input.value.trim().replace(',', '.')));
      if (inputs.some((input) => input.value.trim() === '') || !box.every(Number.isFinite)) {
        $('crop-box-problem').textContent = 'Give each side as a number of points.';
        return;
      }
      try {
        done(await post('/api/cropbox', { page: view.page, box, typed: true }));
      } catch (error) {
        $('crop-box-problem').textContent = error.message;
      }
    };
    $('crop-box-set').onclick = attempt;
    $('crop-box-cancel').onclick = () => done(undefined);
    for (const input of inputs) {
      input.oninput = () => { $('crop-box-problem').textContent = ''; };
      input.onkeydown = (event) => {
        if (event.key === 'Enter') { event.preventDefault(); attempt(); }
      };
    }
  });
  restoreFocus(back);
  if (answer) await showChange(answer, performance.now());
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
    case 'applyall': return overAllPages('/api/applyall', {}, 'Applying the last pick to every page');
    case 'samebox': return overAllPages('/api/samebox', { oddEven: false }, 'Giving every page the same box');
    case 'sameboxoddeven':
      return overAllPages('/api/samebox', { oddEven: true }, 'Giving the odd and the even pages a box each');
    case 'setcropbox': return setCropBox();
    case 'zoom': return setZoom(item.value);
    case 'media': return setShowMedia(!view.showMedia);
    default: return undefined;
  }
}
