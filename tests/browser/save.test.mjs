// Saving from the viewer: the command's own save, read back by poppler;
// Save As with plain names beside the input; a save refused when the
// input changed on disk; unsaved changes kept from being lost unawares.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  openBrowser, openMenus, pdfinfoBoxes, pickItem, runVorn, shownPage, startViewer, waitForNewCrop, workFolder,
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
