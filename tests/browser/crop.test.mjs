// Picking the plug-in's items on the page on screen: the page redrawn at
// its new crop box, Undo and Redo by the viewer, the plug-in's notes as
// modal alerts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { writePdf } from './fixtures.mjs';
import {
  openBrowser, openMenus, pickItem, runVorn, screenshotPath, shownPage, startViewer, waitForNewCrop, workFolder,
} from './harness.mjs';

const VORN = ['Extensions', 'Quorvelta', 'VORN'];
const PX_PER_PT = 96 / 72; // at 100%, with one device pixel to a CSS pixel
const sampleScript = new URL('../../scripts/make-sample-pdf', import.meta.url).pathname;

// The sample document in a viewer, and what the command's auto-crop of its
// first page gives.
async function sampleInViewer(t) {
  const file = join(workFolder(t), 'sample.pdf');
  execFileSync('python3', [sampleScript, file]);
  const expected = JSON.parse(runVorn([file, '-p', '1', '--pick', 'CropPage', '--json'])).pages[0];
  return { file, expected, viewer: await startViewer(t, file) };
}

test('Auto-Crop redraws the page at the new crop box; Undo and Redo', async (t) => {
  const { expected, viewer } = await sampleInViewer(t);
  const { page, problems } = await openBrowser(t, viewer, 'crop-auto-crop');

  await page.getByLabel('Zoom', { exact: true }).selectOption('100');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.scale === String(Math.round(96 / 72 * 10000) / 10000));
  const before = await shownPage(page);
  assert.deepEqual(before.crop, expected.cropBoxBefore);
  assert.equal(before.width, Math.ceil((before.crop[2] - before.crop[0]) * PX_PER_PT - 0.01));
  assert.equal(await page.title(), 'sample.pdf \u2013 VORN viewer');

  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  const after = await waitForNewCrop(page, before.crop);
  // The box the command gives, and a picture of just that box.
  assert.deepEqual(after.crop, expected.cropBoxAfter);
  assert.equal(after.width, Math.ceil((after.crop[2] - after.crop[0]) * PX_PER_PT - 0.01));
  assert.equal(after.height, Math.ceil((after.crop[3] - after.crop[1]) * PX_PER_PT - 0.01));
  assert.match(await page.getByRole('contentinfo').textContent(), new RegExp(`crop box ${after.crop.join(' ')} `));
  assert.equal(await page.title(), '\u2022 sample.pdf \u2013 VORN viewer');
  const thumbnail = page.getByRole('button', { name: 'Page 1', exact: true }).locator('img');
  await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await thumbnail.elementHandle());
  const ratio = await thumbnail.evaluate((img) => img.naturalWidth / img.naturalHeight);
  const cropRatio = (after.crop[2] - after.crop[0]) / (after.crop[3] - after.crop[1]);
  assert.ok(Math.abs(ratio - cropRatio) < 0.02, `thumbnail ${ratio} against crop box ${cropRatio}`);

  // Undo from the Edit menu, which names what it undoes.
  const edit = await openMenus(page, ['Edit']);
  const undo = edit.getByRole('menuitem', { name: 'Undo Auto-Crop Current Page' });
  assert.equal(await undo.getAttribute('aria-disabled'), null);
  await undo.click();
  assert.deepEqual((await waitForNewCrop(page, after.crop)).crop, before.crop);
  assert.equal(await page.title(), 'sample.pdf \u2013 VORN viewer');

  // Redo with the keyboard.
  await page.keyboard.press('Control+Shift+Z');
  const redone = await waitForNewCrop(page, before.crop);
  assert.deepEqual(redone.crop, expected.cropBoxAfter);
  assert.equal(redone.width, after.width);
  assert.equal(await page.title(), '\u2022 sample.pdf \u2013 VORN viewer');
  await page.keyboard.press('Control+Z');
  await waitForNewCrop(page, after.crop);
  await page.keyboard.press('Control+Shift+Z');
  await waitForNewCrop(page, before.crop);

  // What the user sees: the cropped page, with the menu it came from open
  // and its whole media box around it.
  await page.getByLabel('Show media box').check();
  await page.waitForFunction(() => document.getElementById('page-image').dataset.showMedia === 'true');
  const withMedia = await shownPage(page);
  assert.equal(withMedia.width, Math.ceil((withMedia.media[2] - withMedia.media[0]) * PX_PER_PT - 0.01));
  await page.getByLabel('Zoom', { exact: true }).selectOption('fit-page');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.scale !== String(Math.round(96 / 72 * 10000) / 10000));
  await openMenus(page, VORN);
  await page.getByRole('menuitem', { name: 'Trim Page Left Edge (9 pts)' }).hover();
  if (process.env.VORN_DOCS_SCREENSHOT) await page.screenshot({ path: process.env.VORN_DOCS_SCREENSHOT });
  assert.deepEqual(problems, []);
});

test('trimming until there is no more room: the note as a modal alert, and nothing else changed', async (t) => {
  const folder = workFolder(t);
  // A crop box 30 pt wide: three trims of 9 pt fit, the fourth does not.
  const file = writePdf(join(folder, 'narrow.pdf'), [{
    media: [0, 0, 612, 792],
    crop: [100, 100, 130, 700],
    lines: [[102, 400, 10, 'narrow']],
  }]);
  const original = join(folder, 'original.pdf');
  copyFileSync(file, original);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'crop-no-more-room');
  await page.getByLabel('Zoom', { exact: true }).selectOption('100');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.scale === String(Math.round(96 / 72 * 10000) / 10000));

  const dialog = page.getByRole('alertdialog');
  let shown = await shownPage(page);
  let trims = 0;
  for (; trims < 10; ++trims) {
    await pickItem(page, [...VORN, 'Trim Page Left Edge (9 pts)']);
    const outcome = await Promise.race([
      dialog.waitFor().then(() => 'alert'),
      waitForNewCrop(page, shown.crop).then(() => 'trimmed'),
    ]);
    if (outcome === 'alert') break;
    shown = await shownPage(page);
  }
  assert.equal(trims, 3);
  assert.deepEqual(shown.crop, [127, 100, 130, 700]);
  // A modal alert with the note and an OK button that has the focus.
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.equal(await dialog.getByRole('paragraph').textContent(), 'No more room on page to trim left.');
  const ok = dialog.getByRole('button', { name: 'OK' });
  assert.ok(await ok.evaluate((button) => document.activeElement === button));
  // The page behind it cannot be used while it is open.
  assert.ok(await dialog.evaluate((d) => d.matches(':modal')));
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  // The focus is back on the page; the box and the history are as they were.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
  assert.deepEqual((await shownPage(page)).crop, [127, 100, 130, 700]);
  const edit = await openMenus(page, ['Edit']);
  assert.deepEqual(await edit.getByRole('menuitem').allTextContents(),
    ['Undo Trim Page Left Edge (9 pts)Ctrl+Z', 'RedoCtrl+Shift+Z', 'Apply to All Pages', 'Same Box for All Pages',
      'Same Box for Odd and Even Pages', 'Set Crop Box\u2026']);
  await page.keyboard.press('Escape');
  // The input is untouched.
  assert.ok(execFileSync('cmp', [file, original]).length === 0);
  assert.deepEqual(problems, []);
});

test('a second tab on the same viewer shows what the first changed when it comes to the front', async (t) => {
  const { expected, viewer } = await sampleInViewer(t);
  const { context, page: first, problems } = await openBrowser(t, viewer, 'crop-two-tabs');
  const second = await context.newPage();
  await second.goto(viewer.url);
  await second.waitForSelector('body[data-ready="true"]');
  const before = await shownPage(second);
  assert.deepEqual(before.crop, expected.cropBoxBefore);

  await first.bringToFront();
  await pickItem(first, [...VORN, 'Auto-Crop Current Page']);
  assert.deepEqual((await waitForNewCrop(first, before.crop)).crop, expected.cropBoxAfter);
  await second.bringToFront();
  assert.deepEqual((await waitForNewCrop(second, before.crop)).crop, expected.cropBoxAfter);
  assert.equal(await second.title(), '\u2022 sample.pdf \u2013 VORN viewer');
  await second.screenshot({ path: screenshotPath('crop-two-tabs-second') });
  // Closed in the first, without saving: the second says the viewer has stopped.
  await first.bringToFront();
  await (await openMenus(first, ['File'])).getByRole('menuitem', { name: 'Close' }).click();
  await first.getByRole('alertdialog').getByRole('button', { name: 'Don\u2019t Save' }).click();
  await first.getByRole('heading', { name: 'The document is closed' }).waitFor();
  await second.bringToFront();
  await second.getByRole('heading', { name: 'The document is closed' }).waitFor();
  assert.equal(await second.title(), 'sample.pdf (closed) \u2013 VORN viewer');
  assert.deepEqual(problems, []);
});
