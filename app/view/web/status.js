// What the server says of the document, taken in and shown: its state in
// the title and the status bar, what it says of the input file on disk (a
// notice above the page), its changed boxes in the page strip, and what a
// screen reader is told of a change.
import { $, view, boxText, points } from './state.js';
import { refreshThumbnail } from './thumbnails.js';

export function takeState(state) {
  view.state = state;
  view.file = state.file;
  view.modified = state.modified;
  document.title = `${state.modified ? '\u2022 ' : ''}${state.file} \u2013 VORN viewer`;
  document.body.dataset.modified = state.modified ? 'true' : 'false';
  showNotice(state);
  showStatus();
}

// What the page says of the input file itself, kept until it no longer
// holds: that it has changed on disk since it was opened (or is gone), for
// the page goes on showing the document as opened; that it was damaged and
// has been repaired.
function inputNotice(state) {
  const said = [];
  if (state.input === 'changed' || state.input === 'gone') {
    said.push(`${state.file} ${state.input === 'gone' ? 'is no longer on disk where it was opened'
      : 'has changed on disk since it was opened'}. This window still shows the document as it was opened; ` +
      'Save As writes that, with the changes made here, to a new file.');
  }
  if (state.repaired) {
    said.push(`${state.file} was damaged, and has been repaired to open it: a save writes it in full, ` +
      'not as an update of its original bytes.');
  }
  return said;
}

function showNotice(state) {
  const said = inputNotice(state);
  let notice = $('input-notice');
  if (!notice) {
    if (said.length === 0) return;
    notice = document.createElement('div');
    notice.id = 'input-notice';
    notice.setAttribute('role', 'alert');
    Object.assign(notice.style, {
      padding: '6px 12px', borderTop: '1px solid #d9b24c', background: '#fff4cc', color: '#3d2f00',
    });
    document.querySelector('header.top').append(notice);
  }
  // Set only when it changes, so that a screen reader hears it once.
  if (notice.textContent !== said.join('')) {
    notice.replaceChildren(...said.map((text) => {
      const line = document.createElement('p');
      line.style.margin = '0';
      line.textContent = text;
      return line;
    }));
  }
  notice.hidden = said.length === 0;
}

// changed: [{page, media, crop}], the pages whose boxes an answer changed.
export function takeChanges(changed) {
  view.changes += 1;
  for (const c of changed || []) {
    const page = view.pages[c.page - 1];
    if (!page) continue;
    page.media = c.media;
    page.crop = c.crop;
    refreshThumbnail(c.page);
  }
  showStatus();
}

export function announce(text) {
  const region = $('announce');
  region.textContent = '';
  // A new text node, so that the same words are read again.
  setTimeout(() => { region.textContent = text; }, 30);
}

export function showStatus() {
  const page = view.pages[view.page - 1];
  if (!page) return;
  const w = page.crop[2] - page.crop[0], h = page.crop[3] - page.crop[1];
  // Boxes the viewer cannot read are no boxes to show: why is said instead.
  let text = page.problem ? `Page ${view.page} of ${view.pageCount} \u00b7 ${page.problem}`
    : `Page ${view.page} of ${view.pageCount} \u00b7 crop box ${boxText(page.crop)} (${points(w)} \u00d7 ${points(h)} pt)` +
      ` \u00b7 media box ${boxText(page.media)}`;
  if (view.state) {
    const inputChanged = view.state.input === 'changed' || view.state.input === 'gone';
    if (view.state.modified) {
      const { file, target, targetLink } = view.state;
      if (inputChanged) text += ` \u00b7 not saved (${file} changed on disk: Save As writes the document as opened)`;
      else if (targetLink) text += ` \u00b7 not saved (${target} is a link to ${targetLink}, which Save refuses: use Save As)`;
      else text += ` \u00b7 not saved (Save writes ${target})`;
    }
    if (!view.state.changesAllowed) text += ' \u00b7 the document\u2019s security does not allow changes';
  }
  $('status').textContent = text;
}
