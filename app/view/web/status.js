// What the server says of the document, taken in and shown: its state in
// the title and the status bar, its changed boxes in the page strip, and
// what a screen reader is told of a change.
import { $, view, boxText, points } from './state.js';
import { refreshThumbnail } from './thumbnails.js';

export function takeState(state) {
  view.state = state;
  view.file = state.file;
  view.modified = state.modified;
  document.title = `${state.modified ? '\u2022 ' : ''}${state.file} \u2013 VORN viewer`;
  document.body.dataset.modified = state.modified ? 'true' : 'false';
  showStatus();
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
  let text = `Page ${view.page} of ${view.pageCount} \u00b7 crop box ${boxText(page.crop)} (${points(w)} \u00d7 ${points(h)} pt)` +
    ` \u00b7 media box ${boxText(page.media)}`;
  if (view.state) {
    text += view.state.modified ? ` \u00b7 not saved (Save writes ${view.state.target})` : '';
    if (!view.state.changesAllowed) text += ' \u00b7 the document\u2019s security does not allow changes';
  }
  $('status').textContent = text;
}
