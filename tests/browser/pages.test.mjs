// Moving through a document by keyboard, by the page number field and by
// the strip of thumbnails; a page that cannot be drawn.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { textPage, writePdf } from './fixtures.mjs';
import { openBrowser, screenshotPath, shownPage, startViewer, workFolder } from './harness.mjs';

// Waits until every tile of the page in sight is drawn; gives how many.
async function waitForTilesInSight(page) {
  const handle = await page.waitForFunction(() => {
    const image = document.getElementById('page-image');
    const layer = document.getElementById('page-tiles');
    if (!layer || layer.dataset.page !== image.dataset.page) return false;
    const dpr = window.devicePixelRatio;
    const sight = document.getElementById('view').getBoundingClientRect();
    const box = image.getBoundingClientRect();
    const x0 = Math.max(0, sight.left - box.left) * dpr, x1 = Math.min(box.width, sight.right - box.left) * dpr;
    const y0 = Math.max(0, sight.top - box.top) * dpr, y1 = Math.min(box.height, sight.bottom - box.top) * dpr;
    let count = 0;
    for (const tile of layer.querySelectorAll('img')) {
      const [x, y, w, h] = ['x', 'y', 'w', 'h'].map((k) => Number(tile.dataset[k]));
      if (x >= x1 || y >= y1 || x + w <= x0 || y + h <= y0) continue;
      if (!tile.complete || tile.naturalWidth !== w || tile.naturalHeight !== h) return false;
      count += (Math.min(x + w, x1) - Math.max(x, x0)) * (Math.min(y + h, y1) - Math.max(y, y0));
    }
    // The tiles drawn cover all in sight.
    return count >= (x1 - x0) * (y1 - y0) - 1 ? layer.querySelectorAll('img').length : false;
  }, null, { timeout: 60000 });
  return handle.jsonValue();
}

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

// The page number field takes a page of the document, in digits; what is
// not is refused, as desktop viewers refuse it: the page stays, and the
// field says why, beside it and to a screen reader.
test('the page number field refuses what is no page of the document, and says why beside it', async (t) => {
  const folder = workFolder(t);
  const file = writePdf(join(folder, 'chapters.pdf'), Array.from({ length: 6 }, (_, k) => textPage(k + 1)));
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'pages-field-refused');
  await waitForPage(page, 1);
  const field = page.getByLabel('Page', { exact: true });
  await field.fill('3');
  await field.press('Enter');
  await waitForPage(page, 3);
  // What the field is described by: its problem, if any, and "of 6".
  const described = () => field.evaluate((input) => ({
    invalid: input.getAttribute('aria-invalid'),
    said: (input.getAttribute('aria-describedby') || '').split(' ')
      .map((id) => document.getElementById(id)).filter((e) => e && !e.hidden).map((e) => e.textContent),
    value: input.value,
    selected: input.selectionStart === 0 && input.selectionEnd === input.value.length,
  }));
  for (const [typed, why] of [
    ['3x', '\u201c3x\u201d is not a page number: type a number from 1 to 6.'],
    ['99', 'There is no page 99: the document has 6 pages.'],
    ['0', 'There is no page 0: the document has 6 pages.'],
    ['18446744073709551617', 'There is no page 18446744073709551617: the document has 6 pages.'],
    ['-2', '\u201c-2\u201d is not a page number: type a number from 1 to 6.'],
    ['2.5', '\u201c2.5\u201d is not a page number: type a number from 1 to 6.'],
    ['', 'Type a page number, from 1 to 6.'],
  ]) {
    await field.fill(typed);
    await field.press('Enter');
    assert.deepEqual(await described(), { invalid: 'true', said: [why, 'of 6'], value: '3', selected: true }, typed);
    assert.equal(await page.getByRole('alert').filter({ hasText: why }).count(), 1, typed);
    if (typed === '99') await page.screenshot({ path: screenshotPath('pages-field-no-page-99') });
  }
  await waitForPage(page, 3);
  // Typing again takes the problem away; leading zeros are a number.
  await field.fill('0005');
  assert.deepEqual(await described(), { invalid: null, said: ['of 6'], value: '0005', selected: false });
  await field.press('Enter');
  await waitForPage(page, 5);
  // Leaving the field, or Escape, takes it away too.
  await field.fill('7');
  await field.press('Enter');
  assert.equal((await described()).invalid, 'true');
  await field.press('Escape');
  assert.deepEqual({ ...(await described()), selected: undefined }, { invalid: null, said: ['of 6'], value: '5', selected: undefined });
  await field.fill('x');
  await field.press('Enter');
  await page.getByLabel('Page on screen').focus();
  assert.deepEqual({ ...(await described()), selected: undefined }, { invalid: null, said: ['of 6'], value: '5', selected: undefined });
  await waitForPage(page, 5);
  assert.deepEqual(problems, []);
});

test('a page as large as a page can be is drawn at every zoom, and a thumbnail that does not come says so', async (t) => {
  const folder = workFolder(t);
  // Page 2 is the largest a PDF page can be: at 400% its picture is far
  // too large to draw whole, and it is drawn in tiles.
  const file = writePdf(join(folder, 'poster.pdf'), [textPage(1), { media: [0, 0, 14400, 14400], lines: [[72, 72, 400, 'poster']] }]);
  const viewer = await startViewer(t, file);
  const { page } = await openBrowser(t, viewer, 'pages-poster');

  await page.getByLabel('Zoom', { exact: true }).selectOption('400');
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '2');
  const error = page.locator('#page-error');
  assert.ok(await error.isHidden());
  assert.equal(await page.locator('#page-image').getAttribute('data-tiled'), 'true');
  await waitForTilesInSight(page);
  // Scrolled to its foot, where its word is, the tiles there are drawn.
  await page.locator('#view').evaluate((view) => view.scrollTo(0, view.scrollHeight));
  await waitForTilesInSight(page);
  assert.ok(await page.locator('#page-tiles img').count() <= 24);
  await page.screenshot({ path: screenshotPath('pages-poster-400-foot') });
  // Back to a page that can be drawn whole, and a zoom at which page 2 can.
  await page.keyboard.press('PageUp');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.page === '1');
  assert.ok(await error.isHidden());
  assert.equal(await page.locator('#page-tiles').count(), 0);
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

// A page with a black square 60 pt a side, 100 pt in from its top left
// corner, on US Letter, on A4, and on the largest page there is.
function squarePage(media) {
  const top = media[3];
  return { media, lines: [[72, top - 40, 12, 'a square below']], drawings: [`0 g 100 ${top - 160} 60 60 re f`] };
}

// The colour (0 to 255, grey) of the page on screen at the point x, y
// (points from its top left), read from the tile or picture that shows it.
async function shownColour(page, x, y) {
  return page.evaluate(async ([px, py]) => {
    const image = document.getElementById('page-image');
    const dpr = window.devicePixelRatio;
    const scale = Number(image.dataset.scale);
    const [dx, dy] = [Math.floor(px * scale), Math.floor(py * scale)];
    let source = image, at = [dx, dy];
    if (image.dataset.tiled === 'true') {
      source = [...document.querySelectorAll('#page-tiles img')].find((tile) => {
        const [tx, ty, w, h] = ['x', 'y', 'w', 'h'].map((k) => Number(tile.dataset[k]));
        return dx >= tx && dx < tx + w && dy >= ty && dy < ty + h;
      });
      if (!source) return null;
      at = [dx - Number(source.dataset.x), dy - Number(source.dataset.y)];
      // A tile is at the screen's resolution.
      if (Math.abs(source.naturalWidth - source.getBoundingClientRect().width * dpr) > 1) return 'not sharp';
    }
    const canvas = new OffscreenCanvas(1, 1);
    const context = canvas.getContext('2d');
    context.drawImage(source, at[0], at[1], 1, 1, 0, 0, 1, 1);
    return context.getImageData(0, 0, 1, 1).data[0];
  }, [x, y]);
}

test('every zoom offered shows every page on screens of 1, 2 and 3 pixels to a CSS pixel, in tiles where too large to draw whole', async (t) => {
  const folder = workFolder(t);
  const file = writePdf(join(folder, 'sizes.pdf'),
    [squarePage([0, 0, 612, 792]), squarePage([0, 0, 595, 842]), squarePage([0, 0, 14400, 14400])]);
  const viewer = await startViewer(t, file);
  const { page, context, problems } = await openBrowser(t, viewer, 'pages-zoom-screens');
  const screen = await context.newCDPSession(page);
  const zoom = page.getByLabel('Zoom', { exact: true });
  const field = page.getByLabel('Page', { exact: true });
  const zooms = await zoom.locator('option').evaluateAll((options) => options.map((o) => o.value));
  await page.evaluate(() => { window.drawn = 0; });
  // Waits for the next drawing of the page on screen after `change`.
  const drawnAfter = async (change) => {
    const before = await page.evaluate(() => {
      if (!window.counting) {
        window.counting = true;
        document.addEventListener('vorn:drawn', () => { window.drawn += 1; });
      }
      return window.drawn;
    });
    await change();
    await page.waitForFunction((n) => window.drawn > n, before, { timeout: 60000 });
  };
  // To a page and a zoom, unless there already.
  const toPage = async (number) => {
    if (await page.locator('#page-image').getAttribute('data-page') === String(number)) return;
    await drawnAfter(async () => { await field.fill(String(number)); await field.press('Enter'); });
  };
  const toZoom = async (value) => {
    if (await zoom.inputValue() === value) return;
    await drawnAfter(() => zoom.selectOption(value));
  };
  const shows = async (number) => {
    assert.ok(await page.locator('#page-error').isHidden(), await page.locator('#page-error').textContent());
    assert.equal(await page.locator('#page-image').getAttribute('data-page'), String(number));
    if (await page.locator('#page-image').getAttribute('data-tiled') === 'true') await waitForTilesInSight(page);
  };
  for (const [dpr, cases] of [
    [1, [[3, '50', true]]],
    [2, [[1, '400', true], [1, '100', false]]],
    [3, [[2, '300', true], [1, '200', true]]],
  ]) {
    await screen.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 860, deviceScaleFactor: dpr, mobile: false });
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.evaluate(() => window.devicePixelRatio), dpr);
    assert.equal(await zoom.inputValue(), 'fit-width');
    await page.evaluate(() => { window.drawn = 0; window.counting = false; });
    // Each page at each zoom: drawn, and whatever is in sight, sharp.
    for (let number = 1; number <= 3; ++number) {
      await toPage(number);
      for (const value of zooms) {
        await toZoom(value);
        await shows(number);
      }
    }
    // The square where it is, black, and the paper beside it white, at
    // the screen's resolution, in tiles when the picture is too large.
    for (const [number, value, tiled] of cases) {
      await toPage(number);
      await toZoom(value);
      await shows(number);
      const what = `page ${number} at ${value}%, ${dpr} pixels to a CSS pixel`;
      assert.equal(await page.locator('#page-image').getAttribute('data-tiled'), String(tiled), what);
      assert.equal(await shownColour(page, 130, 130), 0, what);
      assert.equal(await shownColour(page, 80, 130), 255, what);
      assert.equal(await shownColour(page, 130, 170), 255, what);
    }
    if (dpr === 3) await page.screenshot({ path: screenshotPath('pages-zoom-screens-3x') });
  }
  assert.deepEqual(problems, []);
});

test('the tiles of a page are its whole picture cut in parts, boxes and marks and all', async (t) => {
  const folder = workFolder(t);
  const square = squarePage([0, 0, 612, 792]);
  square.crop = [50, 60, 500, 700];
  const file = writePdf(join(folder, 'cut.pdf'), [square]);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'pages-tiles-cut');
  const differences = await page.evaluate(async (token) => {
    const pixels = async (url) => {
      const response = await fetch(url, { headers: { 'X-Vorn-Token': token } });
      if (!response.ok) throw new Error(`${url}: ${response.status}`);
      const bitmap = await createImageBitmap(await response.blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const found = [];
    for (const media of [0, 1]) {
      const base = `/page/1.png?scale=1.5&media=${media}`;
      const whole = await pixels(base);
      // Parts of an odd size, the last of each row and column cut short
      // by the picture's edge.
      for (let y = 0; y < whole.height; y += 200) {
        for (let x = 0; x < whole.width; x += 300) {
          const part = await pixels(`${base}&x=${x}&y=${y}&w=300&h=200`);
          const [w, h] = [Math.min(300, whole.width - x), Math.min(200, whole.height - y)];
          if (part.width !== w || part.height !== h) found.push(`${media} ${x} ${y}: ${part.width} x ${part.height}`);
          for (let j = 0; j < h && part.width === w; ++j)
            for (let i = 0; i < w; ++i)
              if (part.data[(j * w + i) * 4] !== whole.data[((y + j) * whole.width + x + i) * 4]) {
                found.push(`${media} ${x + i} ${y + j}`);
                j = h;
                break;
              }
        }
      }
    }
    return found;
  }, viewer.token);
  assert.deepEqual(differences, []);
  // A part outside the picture (675 x 960 pixels at 1.5 pixels a point),
  // or larger than a part may be where the picture is, is refused; one
  // beyond its edge is cut at it.
  for (const [query, status] of [['scale=1.5&x=675&y=0&w=10&h=10', 422], ['scale=1.5&x=0&y=0&w=20000&h=10', 200],
    ['scale=40&x=0&y=0&w=17000&h=10', 422], ['scale=1.5&x=0&y=0&w=0&h=10', 400], ['scale=1.5&x=0&w=10&h=10', 400]]) {
    const answer = await page.evaluate(
      async ([q, token]) => (await fetch(`/page/1.png?${q}`, { headers: { 'X-Vorn-Token': token } })).status,
      [query, viewer.token]);
    assert.equal(answer, status, query);
  }
  assert.deepEqual(problems, []);
});
