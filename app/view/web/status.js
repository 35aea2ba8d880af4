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
  $('heading').textContent = `${state.file} \u2013 VORN viewer`;
  document.body.dataset.modified = state.modified ? 'true' : 'false';
  document.body.dataset.unsavedPages = (state.unsavedPages || []).join(',');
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

// Said to a screen reader: set anew, so that the same words are read
// again, and taken away a while after, so that a reader going through the
// page later does not find them as if they were news.
const ANNOUNCED_FOR = 8000; // ms
let announceTimer = 0;
export function announce(text) {
  const region = $('announce');
  region.textContent = '';
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => {
    region.textContent = text;
    announceTimer = setTimeout(() => { region.textContent = ''; }, ANNOUNCED_FOR);
  }, 30);
}

// Pages as a person lists them: "page 3", "pages 1, 3\u20135 and 9", "pages 1 and 2".
export function pageList(pages) {
  const runs = [];
  for (const page of pages) {
    const last = runs[runs.length - 1];
    if (last && page === last[1] + 1) last[1] = page;
    else runs.push([page, page]);
  }
  // Two pages in a row are two pages, three or more a range.
  const said = runs.flatMap(([a, b]) => (a === b ? [`${a}`] : b === a + 1 ? [`${a}`, `${b}`] : [`${a}\u2013${b}`]));
  const words = said.length > 1 ? `${said.slice(0, -1).join(', ')} and ${said[said.length - 1]}` : said[0];
  return `${pages.length === 1 ? 'page' : 'pages'} ${words}`;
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
    const unsaved = view.state.unsavedPages || [];
    if (unsaved.length > 0) text += ` \u00b7 unsaved changes on ${pageList(unsaved)}`;
    if (!view.state.changesAllowed) text += ' \u00b7 the document\u2019s security does not allow changes';
  }
  $('status-line').textContent = text;
}
