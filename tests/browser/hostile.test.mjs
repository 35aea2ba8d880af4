// A page built to break the viewer's renderer: its resources nest 60,000
// forms deep, past what MuPDF's loading of a page can walk without running
// off the stack. The command refuses it; the viewer answers its pictures
// with the error, shows it in the page's place, and goes on with the
// other pages.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { openBrowser, screenshotPath, startViewer, workFolder } from './harness.mjs';

const FORMS = 60000;

// Three Letter pages: text, the nested forms, text.
function writeNestedForms(path) {
  const objects = [];
  const add = (text) => { objects.push(text); return objects.length; };
  const stream = (dict, data) => `<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;
  const catalog = add('');
  const tree = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const text = (words) => add(stream('', `BT /F1 24 Tf 72 700 Td (${words}) Tj ET`));
  const page = (contents, resources) => add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] ` +
    `/Resources ${resources} /Contents ${contents} 0 R >>`);
  const fonts = `<< /Font << /F1 ${font} 0 R >> >>`;
  const first = page(text('Before the forms'), fonts);
  const drawForms = add(stream('', '0 g /X0 Do'));
  const nested = page(drawForms, `<< /XObject << /X0 ${objects.length + 2} 0 R >> >>`);
  for (let k = 0; k < FORMS; ++k) {
    const last = k + 1 === FORMS;
    const next = last ? '' : `/X0 ${objects.length + 2} 0 R`;
    add(stream(`/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << ${next} >> >>`,
      last ? '0 0 10 10 re f' : '0 0 10 10 re f /X0 Do'));
  }
  const third = page(text('After the forms'), fonts);
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${first} 0 R ${nested} 0 R ${third} 0 R] /Count 3 >>`;
  const parts = ['%PDF-1.7\n'];
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, k) => {
    offsets.push(length);
    parts.push(`${k + 1} 0 obj\n${object}\nendobj\n`);
    length += parts[parts.length - 1].length;
  });
  parts.push(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) parts.push(`${String(offset).padStart(10, '0')} 00000 n \n`);
  parts.push(`trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  writeFileSync(path, parts.join(''), 'latin1');
  return path;
}

const shownPage = (page) => page.evaluate(() => document.getElementById('page-image').dataset.page);

test('a page of forms nested too deep to draw says so in its place, and the viewer goes on', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, writeNestedForms(join(folder, 'nested.pdf')));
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
