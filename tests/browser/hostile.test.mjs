// A page built to break the viewer's renderer: its resources nest 60,000
// forms deep, past what MuPDF's loading of a page can walk without running
// off the stack. The command refuses it; the viewer answers its pictures
// with the error, shows it in the page's place, and goes on with the
// other pages.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { writeNestedForms } from './fixtures.mjs';
import { openBrowser, screenshotPath, startViewer, workFolder } from './harness.mjs';

const FORMS = 60000;

const shownPage = (page) => page.evaluate(() => document.getElementById('page-image').dataset.page);

test('a page of forms nested too deep to draw says so in its place, and the viewer goes on', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, writeNestedForms(join(folder, 'nested.pdf'), FORMS));
  const { page, problems } = await openBrowser(t, viewer, 'hostile-nested-forms');
  const error = page.locator('#page-error');
  const thumbnail = (n) => page.locator(`#thumbnail-list [data-page="${n}"]`);

  // Page 1 is drawn, and page 2 with it, ahead, and as a thumbnail: the
  // thumbnail says it cannot be shown.
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '1');
  await page.waitForFunction(() => document.querySelector('#thumbnail-list [data-page="2"]').classList.contains('failed'));
  assert.equal(await thumbnail(2).getAttribute('title'), 'Page 2 cannot be shown');

  // The picture request gets the error as its answer.
  const answer = await page.evaluate(async (headers) => {
    const response = await fetch('/page/2.png?scale=1&media=0', { headers });
    return { status: response.status, body: await response.json() };
  }, viewer.tokenHeader);
  assert.deepEqual(answer, {
    status: 422,
    body: { error: 'cannot draw page 2: resources nested deeper than 4000 levels', page: 2 },
  });

  // Turned to, the page shows the error in its place.
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await error.waitFor();
  assert.equal(await error.textContent(),
    'Page 2 cannot be shown: cannot draw page 2: resources nested deeper than 4000 levels');
  assert.equal(await error.getAttribute('role'), 'alert');
  await page.screenshot({ path: screenshotPath('hostile-nested-forms-error') });

  // The viewer goes on: the page after it is drawn, its thumbnails too, and
  // the viewer answers.
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '3');
  assert.ok(await error.isHidden());
  await page.waitForFunction(() => document.querySelector('#thumbnail-list [data-page="3"] img').naturalWidth > 0);
  const state = await page.evaluate(async (headers) => (await fetch('/api/state', { headers })).json(), viewer.tokenHeader);
  assert.equal(state.pageCount, 3);

  // And back to the page: the same error again, the viewer still up.
  await page.keyboard.press('PageUp');
  await page.waitForFunction(() => document.body.dataset.shownPage === '2');
  await error.waitFor();
  assert.match(await error.textContent(), /resources nested deeper than 4000 levels/);
  assert.equal(await shownPage(page), undefined);
  assert.equal(viewer.exited, null, viewer.stderr);
  assert.deepEqual(problems, []);
  assert.deepEqual(await viewer.stop(), { code: 0, signal: null });
  assert.doesNotMatch(viewer.stderr, /AddressSanitizer|runtime error/);
});
