// Saving from the viewer: the command's own save, read back by poppler;
// Save As with plain names beside the input; a save refused when the
// input changed on disk, what the page says of it then and what it still
// shows and writes; a repaired input said when it opens; unsaved changes
// kept from being lost unawares, also by a tab that has not seen them yet.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  appendFileSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, statSync,
  utimesSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { writePdf } from './fixtures.mjs';
import {
  openBrowser, openMenus, pdfinfoBoxes, pickItem, runVorn, screenshotPath, shownPage, startViewer, waitForNewCrop,
  workFolder,
} from './harness.mjs';

const VORN = ['Extensions', 'Quorvelta', 'VORN'];
const sampleScript = new URL('../../scripts/make-sample-pdf', import.meta.url).pathname;

function sample(folder, name = 'sample.pdf') {
  const file = join(folder, name);
  execFileSync('python3', [sampleScript, file]);
  return file;
}

async function waitForTitle(page, title) {
  await page.waitForFunction((t) => document.title === t, title);
}

test('Save writes the file the command writes; pdfinfo reads the boxes back', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const original = readFileSync(file);
  // What the command writes for the same pick, elsewhere.
  const elsewhere = join(folder, 'command');
  mkdirSync(elsewhere);
  const commandInput = join(elsewhere, 'sample.pdf');
  copyFileSync(file, commandInput);
  runVorn([commandInput, '-p', '1', '--pick', 'CropPage']);
  const expected = readFileSync(join(elsewhere, 'sample-cropped.pdf'));

  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'save-save');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);
  await waitForTitle(page, '\u2022 sample.pdf \u2013 VORN viewer');
  await page.keyboard.press('Control+S');
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  const output = join(folder, 'sample-cropped.pdf');
  assert.ok(readFileSync(output).equals(expected), 'the viewer saved other bytes than the command');
  assert.deepEqual(pdfinfoBoxes(output, 1).CropBox, [90, 162, 522, 720]);
  assert.ok(readFileSync(file).equals(original), 'the input was written');

  // A change on page 2, saved from the File menu.
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  const second = await shownPage(page);
  await pickItem(page, [...VORN, 'Trim Page Right Edge (9 pts)']);
  await waitForNewCrop(page, second.crop);
  await waitForTitle(page, '\u2022 sample.pdf \u2013 VORN viewer');
  const fileMenu = await openMenus(page, ['File']);
  await fileMenu.getByRole('menuitem', { name: 'Save', exact: true }).click();
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  assert.deepEqual(pdfinfoBoxes(output, 1).CropBox, [90, 162, 522, 720]);
  assert.deepEqual(pdfinfoBoxes(output, 2).CropBox, [0, 0, 603, 792]);
  // Saved, Save is disabled until the next change; Undo makes one, and
  // Redo brings back the document as saved.
  const again = await openMenus(page, ['File']);
  assert.equal(await again.getByRole('menuitem', { name: 'Save', exact: true }).getAttribute('aria-disabled'), 'true');
  await page.keyboard.press('Escape');
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('Control+Z');
  await waitForTitle(page, '\u2022 sample.pdf \u2013 VORN viewer');
  await page.keyboard.press('Control+Shift+Z');
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  execFileSync('qpdf', ['--check', output]);
  assert.deepEqual(readdirSync(folder).sort(), ['command', 'sample-cropped.pdf', 'sample.pdf']);
  assert.deepEqual(problems, []);
});

// Ctrl+S is File > Save: while that item is disabled it writes nothing,
// and says why; a change made in another tab, not yet seen here, is one.
test('Ctrl+S writes nothing while Save is disabled, and says why', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const output = join(folder, 'sample-cropped.pdf');
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'save-shortcut-disabled');
  const said = () => page.waitForFunction(() => /^Nothing to save/.test(document.getElementById('announce').textContent));
  const unsaid = () => page.evaluate(() => { document.getElementById('announce').textContent = ''; });

  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('Control+S');
  await said();
  assert.deepEqual(readdirSync(folder), ['sample.pdf']);

  // Saved once, Save is disabled again: the file stays as saved.
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);
  await waitForTitle(page, '\u2022 sample.pdf \u2013 VORN viewer');
  await page.keyboard.press('Control+S');
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  const saved = readFileSync(output);
  const when = statSync(output).mtimeMs;
  await unsaid();
  await page.keyboard.press('Control+S');
  await said();
  assert.ok(readFileSync(output).equals(saved));
  assert.equal(statSync(output).mtimeMs, when);

  // A change from another tab, which this one has not seen: Save is
  // enabled in the File menu, and Ctrl+S saves it.
  const picked = await fetch(`${viewer.origin}/api/pick`, {
    method: 'POST',
    headers: { ...viewer.tokenHeader, Origin: viewer.origin, 'Content-Type': 'application/json' },
    body: JSON.stringify({ item: 'x.0.1.6', page: 1 }), // Trim Page Right Edge (9 pts)
  });
  assert.equal(picked.status, 200);
  await page.keyboard.press('Control+S');
  await page.waitForFunction(() => /^Saved sample-cropped\.pdf/.test(document.getElementById('announce').textContent));
  assert.deepEqual(pdfinfoBoxes(output, 1).CropBox, [90, 162, 513, 720]);
  assert.deepEqual(readdirSync(folder).sort(), ['sample-cropped.pdf', 'sample.pdf']);
  assert.deepEqual(problems, []);
});

test('Save As takes a plain .pdf name beside the input and refuses others; Close', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'save-save-as');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);

  await page.keyboard.press('Control+Shift+S');
  const dialog = page.getByRole('dialog', { name: 'Save As' });
  await dialog.waitFor();
  const name = dialog.getByLabel('File name');
  assert.ok(await name.evaluate((input) => document.activeElement === input));
  assert.equal(await name.inputValue(), 'sample-cropped.pdf');
  const problem = dialog.getByRole('alert');
  for (const [bad, why] of [
    ['../elsewhere.pdf', /without a folder/],
    ['sub/copy.pdf', /without a folder/],
    ['sample.pdf', /is the input/],
    ['notes.txt', /must end in \.pdf/],
    ['.pdf', /must end in \.pdf/],
  ]) {
    await name.fill(bad);
    await name.press('Enter');
    await page.waitForFunction((el) => el.textContent !== '', await problem.elementHandle());
    assert.match(await problem.textContent(), why, bad);
    assert.ok(await dialog.isVisible());
  }
  assert.deepEqual(readdirSync(folder), ['sample.pdf']);
  await name.fill('copy.pdf');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  assert.deepEqual(pdfinfoBoxes(join(folder, 'copy.pdf'), 1).CropBox, [90, 162, 522, 720]);

  // A name that is there already is replaced only when asked again.
  await page.keyboard.press('Control+Shift+S');
  await dialog.waitFor();
  assert.equal(await name.inputValue(), 'copy.pdf');
  await name.press('Enter');
  await page.waitForFunction((el) => /already exists/.test(el.textContent), await problem.elementHandle());
  await name.press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(readdirSync(folder).sort(), ['copy.pdf', 'sample.pdf']);

  // Close: nothing left to save, so the viewer ends.
  const fileMenu = await openMenus(page, ['File']);
  await fileMenu.getByRole('menuitem', { name: 'Close' }).click();
  await page.getByRole('heading', { name: 'The document is closed' }).waitFor();
  assert.deepEqual(await viewer.waitForExit(), { code: 0, signal: null });
  assert.doesNotMatch(viewer.stderr, /dropped/);
  assert.deepEqual(problems, []);
});

test('with --in-place Save writes over the input, again and again; -o names another file', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const viewer = await startViewer(t, file, ['--in-place']);
  const { page, problems } = await openBrowser(t, viewer, 'save-in-place');
  assert.match(await page.getByRole('contentinfo').textContent(), /^Page 1 of 2/);
  for (const [item, crop] of [['Auto-Crop Current Page', [90, 162, 522, 720]], ['Trim Page Left Edge (9 pts)', [99, 162, 522, 720]]]) {
    const before = await shownPage(page);
    await pickItem(page, [...VORN, item]);
    await waitForNewCrop(page, before.crop);
    await page.getByLabel('Page on screen').focus();
    await page.keyboard.press('Control+S');
    await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
    assert.deepEqual(pdfinfoBoxes(file, 1).CropBox, crop);
  }
  execFileSync('qpdf', ['--check', file]);
  assert.deepEqual(readdirSync(folder), ['sample.pdf']);
  await viewer.stop();
  assert.doesNotMatch(viewer.stderr, /dropped/);

  const other = join(folder, 'other.pdf');
  const second = await startViewer(t, file, ['-o', other]);
  const post = (path) => fetch(`${second.origin}${path}`, {
    method: 'POST', headers: { ...second.tokenHeader, Origin: second.origin, 'Content-Type': 'application/json' },
    body: JSON.stringify({ item: 'x.0.1.6', page: 1 }), // Trim Page Right Edge (9 pts)
  }).then((r) => r.json());
  assert.deepEqual((await post('/api/pick')).changed[0].crop, [99, 162, 513, 720]);
  assert.equal((await post('/api/save')).saved, 'other.pdf');
  assert.deepEqual(pdfinfoBoxes(other, 1).CropBox, [99, 162, 513, 720]);
  assert.deepEqual(pdfinfoBoxes(file, 1).CropBox, [99, 162, 522, 720]);
  assert.deepEqual(problems, []);
});

test('a save is refused when the input changed on disk; unsaved changes are not lost unawares', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const viewer = await startViewer(t, file);
  const { page } = await openBrowser(t, viewer, 'save-changed-on-disk');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);

  appendFileSync(file, '% changed by another program\n');
  const changed = readFileSync(file);
  await page.keyboard.press('Control+S');
  const alert = page.getByRole('alertdialog');
  await alert.waitFor();
  assert.match(await alert.textContent(), /sample\.pdf has changed on disk since it was opened/);
  await alert.getByRole('button', { name: 'OK' }).click();
  assert.ok(!existsSync(join(folder, 'sample-cropped.pdf')));
  assert.ok(readFileSync(file).equals(changed));
  assert.equal(await page.title(), '\u2022 sample.pdf \u2013 VORN viewer');

  // Leaving the page asks first: the browser's own prompt.
  let asked = null;
  page.once('dialog', async (question) => {
    asked = question.type();
    await question.dismiss();
  });
  await page.goto('about:blank').catch(() => {});
  assert.equal(asked, 'beforeunload');
  assert.equal(await page.title(), '\u2022 sample.pdf \u2013 VORN viewer');

  // Stopped with Ctrl-C, vorn says what was dropped.
  assert.deepEqual(await viewer.stop(), { code: 0, signal: null });
  assert.match(viewer.stderr, /the changes not saved were dropped; .*sample\.pdf is untouched/);
  assert.deepEqual(readdirSync(folder), ['sample.pdf']);
});

// The share of the page on screen's pixels that are the green of the
// sample's second page (its block of 0.2 0.6 0.2).
async function greenShare(page) {
  return page.evaluate(() => {
    let green = 0, all = 0;
    for (const image of document.querySelectorAll('#view img')) {
      if (!image.naturalWidth) continue;
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let k = 0; k < data.length; k += 4) {
        if (data[k] < 90 && data[k + 1] > 120 && data[k + 2] < 90) green += 1;
      }
      all += data.length / 4;
    }
    return all ? green / all : 0;
  });
}

test('the input changed on disk: the page says so, still shows the document opened, and Save As writes it', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const original = readFileSync(file);
  // Another document altogether, of one small page.
  const elsewhere = join(folder, 'elsewhere.pdf');
  writePdf(elsewhere, [{ media: [0, 0, 300, 300], lines: [[20, 150, 24, 'Another document']] }]);
  const other = readFileSync(elsewhere);
  rmSync(elsewhere);

  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'save-input-changed');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);

  // Touched, the input holds the same bytes: Save writes.
  const later = new Date(Date.now() + 60000);
  utimesSync(file, later, later);
  await page.keyboard.press('Control+S');
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  assert.deepEqual(pdfinfoBoxes(join(folder, 'sample-cropped.pdf'), 1).CropBox, [90, 162, 522, 720]);
  const notice = page.getByRole('alert').filter({ hasText: 'on disk' });
  assert.equal(await notice.count(), 0);

  // Written over in place by another program: the page says so within
  // its next look at the server.
  const inode = statSync(file).ino;
  writeFileSync(file, other);
  assert.equal(statSync(file).ino, inode);
  await notice.waitFor();
  assert.equal(await notice.textContent(),
    'sample.pdf has changed on disk since it was opened. This window still shows the document as it was ' +
    'opened; Save As writes that, with the changes made here, to a new file.');

  // The pages are drawn from the document opened: its second page (the
  // other document has one), with its green block.
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  const second = await shownPage(page);
  assert.deepEqual(second.media, [0, 0, 612, 792]);
  assert.ok(await greenShare(page) > 0.03, 'page 2 is not the page opened');
  await pickItem(page, [...VORN, 'Trim Page Right Edge (9 pts)']);
  await waitForNewCrop(page, second.crop);
  assert.match(await page.getByRole('contentinfo').textContent(),
    /not saved \(sample\.pdf changed on disk: Save As writes the document as opened\)/);

  // Save refuses, and offers Save As, which writes the document opened
  // with both changes.
  await page.keyboard.press('Control+S');
  const question = page.getByRole('alertdialog');
  await question.waitFor();
  assert.match(await question.locator('p').textContent(),
    /^sample\.pdf has changed on disk since it was opened, so Save does not write sample-cropped\.pdf/);
  await page.screenshot({ path: screenshotPath('save-input-changed-question') });
  await question.getByRole('button', { name: 'Save As\u2026' }).click();
  const dialog = page.getByRole('dialog', { name: 'Save As' });
  await dialog.waitFor();
  assert.equal(await dialog.locator('#save-as-help').textContent(),
    `The file is saved in ${realpathSync(folder)}, beside sample.pdf. ` +
    'It holds the document as it was opened, with the changes made here.');
  const name = dialog.getByLabel('File name');
  await name.fill('kept.pdf');
  await name.press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  await waitForTitle(page, 'sample.pdf \u2013 VORN viewer');
  const kept = join(folder, 'kept.pdf');
  assert.ok(readFileSync(kept).subarray(0, original.length).equals(original), 'kept.pdf is not the input opened');
  assert.deepEqual(pdfinfoBoxes(kept, 1).CropBox, [90, 162, 522, 720]);
  assert.deepEqual(pdfinfoBoxes(kept, 2).CropBox, [0, 0, 603, 792]);
  execFileSync('qpdf', ['--check', kept]);
  assert.ok(readFileSync(file).equals(other), 'the other program\u2019s file was written');
  assert.ok(await notice.isVisible());
  assert.deepEqual(readdirSync(folder).sort(), ['kept.pdf', 'sample-cropped.pdf', 'sample.pdf']);
  assert.deepEqual(problems, []);
});

test('Close from a tab that has not seen another tab\u2019s change asks whether to save it', async (t) => {
  const folder = workFolder(t);
  const file = sample(folder);
  const viewer = await startViewer(t, file);
  const { context, page: first, problems } = await openBrowser(t, viewer, 'save-close-unseen-change');
  const second = await context.newPage();
  await second.goto(viewer.url);
  await second.waitForSelector('body[data-ready="true"]');
  // The second tab's looks at the server find the document as it was
  // until it closes: it has not seen the change then.
  const unchanged = await second.evaluate(
    (token) => fetch('/api/state', { headers: { 'X-Vorn-Token': token } }).then((r) => r.text()), viewer.token);
  let closing = false;
  await second.route('**/api/state', (route) => (closing ? route.continue()
    : route.fulfill({ status: 200, contentType: 'application/json', body: unchanged })));
  const before = await shownPage(first);
  await first.bringToFront();
  await pickItem(first, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(first, before.crop);

  await second.bringToFront();
  assert.equal(await second.title(), 'sample.pdf \u2013 VORN viewer');
  const close = (await openMenus(second, ['File'])).getByRole('menuitem', { name: 'Close' });
  closing = true;
  await close.click();
  const question = second.getByRole('alertdialog');
  await question.waitFor();
  assert.equal(await question.locator('p').textContent(), 'Save the changes to sample.pdf before closing?');
  assert.deepEqual(await question.getByRole('button').allTextContents(), ['Don\u2019t Save', 'Cancel', 'Save']);
  await question.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await second.title(), '\u2022 sample.pdf \u2013 VORN viewer');
  assert.equal(viewer.exited, null);
  await (await openMenus(second, ['File'])).getByRole('menuitem', { name: 'Close' }).click();
  await question.getByRole('button', { name: 'Don\u2019t Save' }).click();
  await second.getByRole('heading', { name: 'The document is closed' }).waitFor();
  assert.deepEqual(await viewer.waitForExit(), { code: 0, signal: null });
  assert.match(viewer.stderr, /the changes not saved were dropped/);
  assert.deepEqual(problems, []);
});

test('a repaired input is said when it opens, by its name; its save is a full rewrite, said no more', async (t) => {
  const folder = workFolder(t);
  const file = join(folder, 'broken.pdf');
  writePdf(file, [{ media: [0, 0, 612, 792], lines: [[72, 700, 14, 'A page whose file is damaged']] }]);
  // Its cross-reference table is not where the file says.
  writeFileSync(file, readFileSync(file, 'latin1').replace(/startxref\n\d+/, 'startxref\n99999'), 'latin1');
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'save-repaired');
  const notice = page.getByRole('alert').filter({ hasText: 'repaired' });
  assert.equal(await notice.textContent(), 'broken.pdf was damaged, and has been repaired to open it: a save ' +
    'writes it in full, not as an update of its original bytes.');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  const after = await waitForNewCrop(page, before.crop);
  await page.keyboard.press('Control+S');
  await waitForTitle(page, 'broken.pdf \u2013 VORN viewer');
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  assert.deepEqual(pdfinfoBoxes(join(folder, 'broken-cropped.pdf'), 1).CropBox, after.crop);
  execFileSync('qpdf', ['--check', join(folder, 'broken-cropped.pdf')]);
  assert.deepEqual(problems, []);
});
