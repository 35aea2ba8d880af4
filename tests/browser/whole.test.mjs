// The viewer's commands over the whole document and the crop box drawn
// with the mouse: Edit > Apply to All Pages, Same Box for Odd and Even
// Pages, a box dragged on an upright and on a sideways page; each one step
// of Undo, the status bar naming the pages not saved, and what Save writes
// read back by poppler against what the command writes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { textPage, writePdf } from './fixtures.mjs';
import {
  openBrowser, openMenus, pdfinfoBoxes, pickItem, runVorn, screenshotPath, shownPage, startViewer, waitForNewCrop,
  workFolder,
} from './harness.mjs';

const VORN = ['Extensions', 'Quorvelta', 'VORN'];
const PX_PER_PT = 96 / 72;

async function waitForStatus(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status-line').textContent),
    pattern.source);
}

async function saveAndWait(page) {
  await page.keyboard.press('Control+S');
  await page.waitForFunction(() => document.body.dataset.modified === 'false');
}

async function editItem(page, name) {
  const edit = await openMenus(page, ['Edit']);
  return edit.getByRole('menuitem', { name, exact: true });
}

test('Apply to All Pages repeats the last pick on every page, and one Undo takes it back', async (t) => {
  const folder = workFolder(t);
  // Pages of text set in from different margins.
  const file = writePdf(join(folder, 'chapters.pdf'), [1, 2, 3, 4].map((n) => {
    const page = textPage(n);
    page.lines = page.lines.map(([x, y, size, text]) => [x + 12 * n, y, size, text]);
    return page;
  }));
  const expected = JSON.parse(runVorn([file, '--pick', 'CropPage', '--json', '-o', join(folder, 'command.pdf')])).pages;
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'whole-apply-to-all');

  assert.equal(await (await editItem(page, 'Apply to All Pages')).getAttribute('aria-disabled'), 'true');
  await page.keyboard.press('Escape');
  const before = await shownPage(page);
  await pickItem(page, [...VORN, 'Auto-Crop Current Page']);
  await waitForNewCrop(page, before.crop);
  await waitForStatus(page, /unsaved changes on page 1$/);

  await (await editItem(page, 'Apply to All Pages')).click();
  await waitForStatus(page, /unsaved changes on pages 1\u20134$/);
  const edit = await openMenus(page, ['Edit']);
  await edit.getByRole('menuitem', { name: 'Undo Apply \u201cAuto-Crop Current Page\u201d to All Pages' }).waitFor();
  await page.screenshot({ path: screenshotPath('whole-applied-edit-menu') });
  await page.keyboard.press('Escape');

  // What Save writes is what the command writes for every page.
  await saveAndWait(page);
  for (const [k, entry] of expected.entries())
    assert.deepEqual(pdfinfoBoxes(join(folder, 'chapters-cropped.pdf'), k + 1).CropBox, entry.cropBoxAfter);
  await waitForStatus(page, /\(\d+ \u00d7 \d+ pt\) \u00b7 media box 0 0 612 792$/);

  // One Undo: the pages the repeat changed are back, the first keeps its pick.
  await page.keyboard.press('Control+Z');
  await waitForStatus(page, /unsaved changes on pages 2\u20134$/);
  await page.keyboard.press('Control+Z');
  await waitForStatus(page, /unsaved changes on pages 1\u20134$/);
  assert.deepEqual(problems, []);
});

test('Same Box for Odd and Even Pages gives what vorn --uniform odd-even writes', async (t) => {
  const folder = workFolder(t);
  const crops = [[90, 60, 540, 720], [72, 72, 520, 720], [100, 50, 550, 700], [60, 80, 500, 710], [95, 70, 545, 715]];
  const file = writePdf(join(folder, 'book.pdf'), crops.map((crop, k) => ({ ...textPage(k + 1), crop })));
  runVorn([file, '--uniform', 'odd-even', '-o', join(folder, 'command.pdf')]);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'whole-same-box-odd-even');

  const before = await shownPage(page);
  await (await editItem(page, 'Same Box for Odd and Even Pages')).click();
  await waitForNewCrop(page, before.crop);
  await waitForStatus(page, /unsaved changes on pages 1\u20135$/);
  await saveAndWait(page);
  for (let n = 1; n <= crops.length; ++n)
    assert.deepEqual(pdfinfoBoxes(join(folder, 'book-cropped.pdf'), n).CropBox,
      pdfinfoBoxes(join(folder, 'command.pdf'), n).CropBox);
  await page.keyboard.press('Control+Z');
  await page.waitForFunction((text) => document.getElementById('page-image').dataset.crop === text, crops[0].join(' '));
  assert.deepEqual(problems, []);
});

// On a long document the status bar says the command is under way; the
// status line and the screen reader's region are there again after it.
test('Same Box for All Pages on a long document says it is under way, then the state', async (t) => {
  const folder = workFolder(t);
  const pages = Array.from({ length: 24 }, (_, k) => ({ ...textPage(k + 1), crop: [60 + k, 60, 540, 720] }));
  const file = writePdf(join(folder, 'long.pdf'), pages);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'whole-same-box-long');
  await (await editItem(page, 'Same Box for All Pages')).click();
  await waitForStatus(page, /unsaved changes on pages 2\u201324$/);
  assert.equal(await page.locator('#announce').count(), 1);
  assert.equal(await page.locator('#status-line').count(), 1);
  assert.equal(await page.locator('body').getAttribute('data-busy'), null);
  assert.deepEqual(problems, []);
});

// Dragged from one corner to the other on the whole media box shown at
// 100%: the box between them, in whole points, also on a page stored
// sideways and shown upright.
test('a crop box drawn with the mouse on the page, upright and turned', async (t) => {
  const folder = workFolder(t);
  const file = writePdf(join(folder, 'drawn.pdf'), [
    textPage(1),
    { media: [0, 0, 792, 612], rotate: 90, lines: [[72, 500, 18, 'A wide table, turned']] },
  ]);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'whole-drawn-crop-box');
  await page.getByLabel('Zoom', { exact: true }).selectOption('100');
  await page.getByLabel('Show media box').check();
  await page.waitForFunction(() => document.getElementById('page-image').dataset.showMedia === 'true' &&
    document.getElementById('page-image').dataset.scale === String(Math.round(96 / 72 * 10000) / 10000));

  // Screen points of the picture: from its top left corner, in points as shown.
  const drag = async ([x0, y0], [x1, y1], shot) => {
    const rect = await page.locator('#page-image').boundingBox();
    const at = (x, y) => [rect.x + x * PX_PER_PT, rect.y + y * PX_PER_PT];
    await page.mouse.move(...at(x0, y0));
    await page.mouse.down();
    await page.mouse.move(...at((x0 + x1) / 2, (y0 + y1) / 2), { steps: 4 });
    await page.mouse.move(...at(x1, y1), { steps: 4 });
    if (shot) {
      assert.match(await page.locator('#crop-drawn').textContent(), /^\d+ \u00d7 \d+ pt$/);
      await page.screenshot({ path: screenshotPath(shot) });
    }
    await page.mouse.up();
  };

  const before = await shownPage(page);
  // From 72 pt in on the left and 72 pt down from the top of the page, to
  // 540 pt across and 720 pt down, starting a little off the whole points.
  await drag([72.3, 72.4], [540.2, 719.6], 'whole-drawing');
  const upright = await waitForNewCrop(page, before.crop);
  assert.deepEqual(upright.crop, [72, 72, 540, 720]);
  await waitForStatus(page, /unsaved changes on page 1$/);
  const undo = await editItem(page, 'Undo Draw Crop Box');
  assert.equal(await undo.getAttribute('aria-disabled'), null);
  await page.keyboard.press('Escape');

  // The sideways page: what is on the left of the screen is its bottom.
  await page.getByRole('button', { name: 'Next page' }).click();
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  const sideways = await shownPage(page);
  await drag([72, 72], [540, 720]);
  const turned = await waitForNewCrop(page, sideways.crop);
  assert.deepEqual(turned.crop, [72, 72, 720, 540]);
  await waitForStatus(page, /unsaved changes on pages 1 and 2$/);

  // A click is no box, and Escape drops one being drawn.
  await drag([100, 100], [101, 101]);
  const rect = await page.locator('#page-image').boundingBox();
  await page.mouse.move(rect.x + 20, rect.y + 20);
  await page.mouse.down();
  await page.mouse.move(rect.x + 300, rect.y + 300, { steps: 3 });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal(await page.locator('#crop-drawn').count(), 0);
  assert.deepEqual((await shownPage(page)).crop, [72, 72, 720, 540]);

  await page.keyboard.press('Control+Z');
  await waitForStatus(page, /unsaved changes on page 1$/);

  // The keyboard's way: Edit > Set Crop Box, the sides typed.
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Edit', exact: true }).focus();
  await page.keyboard.press('Enter');
  const item = page.getByRole('menuitem', { name: 'Set Crop Box\u2026' });
  await item.waitFor();
  await item.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Set Crop Box' });
  await dialog.waitFor();
  await page.keyboard.type('800');
  await page.keyboard.press('Enter');
  await dialog.getByRole('alert').filter({ hasText: 'holds no part of the page' }).waitFor();
  await dialog.getByLabel('Left (pt)').fill('36.4');
  await dialog.getByLabel('Top (pt)').fill('600');
  await page.screenshot({ path: screenshotPath('whole-set-crop-box') });
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  const typed = await waitForNewCrop(page, sideways.crop);
  assert.deepEqual(typed.crop, [36, 0, 792, 600]);
  assert.equal(await (await editItem(page, 'Undo Set Crop Box')).getAttribute('aria-disabled'), null);
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
});
