// Moving through a document by keyboard, by the page number field and by
// the strip of thumbnails; a page that cannot be drawn.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { textPage, writePdf } from './fixtures.mjs';
import { openBrowser, screenshotPath, shownPage, startViewer, workFolder } from './harness.mjs';

async function waitForPage(page, number) {
  await page.waitForFunction((n) => document.body.dataset.shownPage === String(n), number);
  const shown = await page.evaluate(() => ({
    field: document.getElementById('page-number').value,
    current: document.querySelector('#thumbnail-list [aria-current="page"]')?.dataset.page,
    alt: document.getElementById('page-image').alt,
  }));
  assert.deepEqual(shown, { field: String(number), current: String(number), alt: `Page ${number} of 6` });
}

test('moving through the pages by keyboard, page number and thumbnails', async (t) => {
  const folder = workFolder(t);
  const pages = Array.from({ length: 6 }, (_, k) => textPage(k + 1));
  pages[3].crop = [72, 300, 400, 730]; // page 4 is cropped already
  const file = writePdf(join(folder, 'chapters.pdf'), pages);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'pages-keyboard');

  assert.equal(await page.getByRole('navigation', { name: 'Pages' }).getByRole('button').count(), 6);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
  await waitForPage(page, 1);
  for (const [key, number] of [['PageDown', 2], ['ArrowRight', 3], ['End', 6], ['PageDown', 6], ['PageUp', 5],
    ['ArrowLeft', 4], ['Home', 1], ['PageUp', 1]]) {
    await page.keyboard.press(key);
    await waitForPage(page, number);
  }
  // Page 4 shows its crop box, in the strip too.
  await page.keyboard.press('End');
  await waitForPage(page, 6);
  const field = page.getByLabel('Page', { exact: true });
  await field.fill('4');
  await field.press('Enter');
  await waitForPage(page, 4);
  assert.deepEqual((await shownPage(page)).crop, [72, 300, 400, 730]);
  const thumbnail = page.getByRole('button', { name: 'Page 4', exact: true }).locator('img');
  const size = await thumbnail.evaluate((img) => [img.offsetWidth, img.offsetHeight]);
  assert.ok(Math.abs(size[0] / size[1] - 328 / 430) < 0.02, `thumbnail ${size}`);
  // A page that is not there leaves the page as it is.
  await field.fill('9');
  await field.press('Enter');
  assert.equal(await field.inputValue(), '4');
  await page.getByRole('button', { name: 'Page 2', exact: true }).click();
  await waitForPage(page, 2);
  assert.deepEqual(problems, []);
});

test('a page that cannot be drawn says so in its place, and the viewer goes on', async (t) => {
  const folder = workFolder(t);
  // Page 2 is the largest a PDF page can be: at 400% it is too large to draw.
  const file = writePdf(join(folder, 'poster.pdf'), [textPage(1), { media: [0, 0, 14400, 14400], lines: [[72, 72, 400, 'poster']] }]);
  const viewer = await startViewer(t, file);
  const { page } = await openBrowser(t, viewer, 'pages-cannot-draw');

  await page.getByLabel('Zoom', { exact: true }).selectOption('400');
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  const error = page.locator('#page-error');
  await error.waitFor();
  assert.match(await error.textContent(), /^Page 2 cannot be shown: page 2 is too large to draw at this zoom/);
  assert.equal(await error.getAttribute('role'), 'alert');
  // Back to a page that can be drawn, and a zoom at which page 2 can.
  await page.keyboard.press('PageUp');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '1');
  assert.ok(await error.isHidden());
  await page.getByLabel('Zoom', { exact: true }).selectOption('fit-page');
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  assert.ok(await error.isHidden());
  // Its thumbnail is drawn too, however small it has to be.
  const thumbnail = (n) => page.getByRole('button', { name: `Page ${n}`, exact: true });
  await page.waitForFunction(() => document.querySelector('#thumbnail-list [data-page="2"] img').naturalWidth > 0);
  // A thumbnail whose picture does not come says so in its place, and is
  // drawn again when the boxes shown change.
  await page.route('**/thumbnail/1.png?**', (route) => route.fulfill({ status: 500, body: 'no' }));
  await page.getByLabel('Show media box').check();
  await page.waitForFunction(() => document.querySelector('#thumbnail-list [data-page="1"]').classList.contains('failed'));
  assert.equal(await thumbnail(1).getAttribute('title'), 'Page 1 cannot be shown');
  assert.ok(await thumbnail(1).getByText('cannot be shown').isVisible());
  assert.equal(await thumbnail(1).locator('img').getAttribute('src'), null);
  await page.screenshot({ path: screenshotPath('pages-thumbnail-failed') });
  await page.unroute('**/thumbnail/1.png?**');
  await page.getByLabel('Show media box').uncheck();
  await page.waitForFunction(() => document.querySelector('#thumbnail-list [data-page="1"] img').naturalWidth > 0);
  assert.ok(!(await thumbnail(1).getAttribute('class'))?.includes('failed'));
  assert.ok(await thumbnail(1).getByText('cannot be shown').isHidden());
  assert.ok(viewer.exited === null);
});

test('a document with a password opens with --password-file, and its pages are drawn', async (t) => {
  const folder = workFolder(t);
  const plain = writePdf(join(folder, 'plain.pdf'), [textPage(1), textPage(2)]);
  const file = join(folder, 'secret.pdf');
  execFileSync('qpdf', ['--encrypt', 'open-sesame', 'owner-secret', '256', '--', plain, file]);
  const passwordFile = join(folder, 'password');
  writeFileSync(passwordFile, 'open-sesame\n');
  const viewer = await startViewer(t, file, ['--password-file', passwordFile]);
  const { page, problems } = await openBrowser(t, viewer, 'pages-password');
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  assert.ok((await shownPage(page)).width > 100);
  assert.ok(await page.locator('#page-error').isHidden());
  assert.deepEqual(problems, []);
});
