// The page's dialogs: the plug-in's alerts, one after another, questions
// with buttons, and the modal frame every dialog opens in (Save As among
// them). Where the focus goes back to when one closes.
import { $ } from './state.js';

// Alerts are shown one at a time, in the order given, as the viewer's
// alerts are; the focus goes back where it was when the last one closes.
// alertRunning: while alerts are shown, the promise of their end; another
// dialog waits for it.
const alertQueue = [];
export let alertRunning = null;

export function showAlerts(messages) {
  alertQueue.push(...messages);
  if (!alertRunning) alertRunning = runAlerts().finally(() => { alertRunning = null; });
  return alertRunning;
}

async function runAlerts() {
  const back = document.activeElement;
  while (alertQueue.length > 0) {
    const message = alertQueue.shift();
    await modal($('alert'), () => { $('alert-message').textContent = message; $('alert-ok').focus(); }, (done) => {
      $('alert-ok').onclick = () => done();
    });
  }
  restoreFocus(back);
}

export function restoreFocus(element) {
  if (element && element.isConnected && typeof element.focus === 'function') element.focus();
  else $('view').focus();
}

// Opens a dialog modally; wire(done) sets up what closes it. Escape
// closes it with no value.
export function modal(dialog, prepare, wire) {
  return new Promise((resolve) => {
    let finished = false;
    const done = (value) => {
      if (finished) return;
      finished = true;
      dialog.removeEventListener('cancel', onCancel);
      dialog.close();
      resolve(value);
    };
    const onCancel = (event) => { event.preventDefault(); done(undefined); };
    dialog.addEventListener('cancel', onCancel);
    wire(done);
    dialog.showModal();
    prepare();
  });
}

// A question with buttons [{label, value, default}]; gives the value of
// the button pressed, or undefined for Escape.
export async function ask(message, buttons) {
  if (alertRunning) await alertRunning;
  const back = document.activeElement;
  const row = $('ask-buttons');
  const value = await modal($('ask'), () => {
    $('ask-message').textContent = message;
    (row.querySelector('.default') || row.querySelector('button')).focus();
  }, (done) => {
    row.replaceChildren(...buttons.map((b) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = b.label;
      if (b.default) button.className = 'default';
      button.onclick = () => done(b.value);
      return button;
    }));
  });
  restoreFocus(back);
  return value;
}

export function anyDialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}
