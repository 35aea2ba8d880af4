// Pages that are slow to draw: the page on screen comes first, pictures
// nobody waits for any more are not drawn, and a page being drawn shows
// that it is. What the server drew, and in what order, is read from the
// trace vorn view writes on stderr with VORN_VIEW_TRACE set.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { textPage, writePdf } from './fixtures.mjs';
import { openBrowser, openMenus, screenshotPath, startViewer, workFolder } from './harness.mjs';
import { slowDocument, slowPage } from './slow_pages.mjs';

process.env.VORN_VIEW_TRACE = '1';

// The trace so far: [{what, use, page}], what: asked, drew, failed,
// dropped, stopped or gave way; use: on-screen, ahead or thumbnail.
function trace(viewer) {
  return [...viewer.stderr.matchAll(/^vorn view: (asked|drew|failed|dropped|stopped|gave way) (on-screen|ahead|thumbnail) page (\d+)/gm)]
    .map((m) => ({ what: m[1], use: m[2], page: Number(m[3]) }));
}

async function waitForTrace(viewer, found, what) {
  for (let k = 0; k < 600; ++k) {
    if (trace(viewer).some(found)) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`vorn view never traced ${what}:\n${viewer.stderr}`);
}

async function waitForPage(page, number) {
  await page.waitForFunction((n) => document.body.dataset.shownPage === String(n) &&
    document.getElementById('page-image').dataset.page === String(n), number, { timeout: 60000 });
}

async function atZoom100(page) {
  await page.getByLabel('Zoom', { exact: true }).selectOption('100');
  await page.waitForFunction(() => document.getElementById('page-image').dataset.scale === String(Math.round(96 / 72 * 10000) / 10000));
  await page.getByLabel('Page on screen').focus();
}

test('ten quick PageDowns on slow pages: the last page is drawn next, the pages passed are not drawn', async (t) => {
  const folder = workFolder(t);
  const file = slowDocument(join(folder, 'slow.pdf'), 14);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'slow-page-downs');
  await atZoom100(page);
  await waitForPage(page, 1);
  // Page 2, drawn ahead, has come.
  await page.waitForFunction(() => performance.getEntriesByType('resource')
    .some((r) => r.name.includes('/page/2.png') && r.responseStatus === 200), null, { timeout: 60000 });

  const before = trace(viewer).length;
  for (let k = 0; k < 10; ++k) {
    await page.keyboard.press('PageDown');
    await new Promise((ok) => setTimeout(ok, 40));
  }
  await waitForPage(page, 11);
  // The pages beside it, drawn ahead after it.
  await waitForTrace(viewer, (e) => e.what === 'drew' && e.use === 'ahead' && e.page === 12, 'page 12 drawn ahead');
  const events = trace(viewer).slice(before).filter((e) => e.use !== 'thumbnail');
  const drew = events.filter((e) => e.what === 'drew').map((e) => e.page);
  // Page 11 is the first drawn once it is asked for, and none of the
  // pages turned past (4 to 9) is drawn at all.
  const asked = events.findIndex((e) => e.what === 'asked' && e.page === 11);
  assert.ok(asked >= 0, JSON.stringify(events));
  assert.deepEqual(events.slice(asked).find((e) => e.what === 'drew'), { what: 'drew', use: 'on-screen', page: 11 });
  assert.deepEqual(drew.filter((n) => n >= 4 && n <= 9), [], `drawn: ${drew}`);
  // Each page turned past was asked for and then given up: not begun, or
  // stopped under way.
  for (let n = 4; n <= 9; ++n) {
    const last = events.filter((e) => e.page === n).pop();
    assert.ok(last && ['dropped', 'stopped'].includes(last.what), `page ${n}: ${JSON.stringify(events.filter((e) => e.page === n))}`);
  }
  assert.deepEqual(problems, []);
});

test('a light page is not held up by a heavy one drawn ahead that the browser turned past', async (t) => {
  const folder = workFolder(t);
  // Page 2 takes seconds; pages 1 and 3 are quick.
  const file = writePdf(join(folder, 'heavy.pdf'), [textPage(1), slowPage(2, { shapes: 400 }), textPage(3)]);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'slow-heavy-passed');
  const asked = [];
  page.on('request', (request) => asked.push(request.url()));
  await atZoom100(page);
  await waitForPage(page, 1);
  // Page 2 is being drawn ahead when the user turns to it and on.
  const scale = `scale=${Math.round(96 / 72 * 10000) / 10000}&`;
  for (let k = 0; k < 600 && !asked.some((u) => u.includes('/page/2.png') && u.includes(scale)); ++k)
    await new Promise((ok) => setTimeout(ok, 20));
  await page.keyboard.press('PageDown');
  await page.keyboard.press('PageDown');
  await waitForPage(page, 3);
  const shownAt = await page.evaluate(() => performance.now());
  // No picture of page 2 had come by then: page 3 did not wait for it.
  const pictures = (number) => page.evaluate((n) => performance.getEntriesByType('resource')
    .filter((r) => r.name.includes(`/page/${n}.png`) && r.responseStatus === 200).map((r) => r.responseEnd), number);
  await page.screenshot({ path: screenshotPath('slow-heavy-passed-page-3') });
  const earlier = (await pictures(2)).filter((end) => end < shownAt);
  assert.deepEqual(earlier, [], 'a picture of page 2 came before page 3 was shown');
  // Its drawing gave way, and is done after, for the page drawn ahead.
  await waitForTrace(viewer, (e) => e.what === 'drew' && e.page === 2, 'page 2 drawn');
  const events = trace(viewer).filter((e) => e.use !== 'thumbnail');
  const gaveWay = events.findIndex((e) => e.what === 'gave way' && e.page === 2);
  const drewThree = events.findIndex((e) => e.what === 'drew' && e.page === 3 && e.use === 'on-screen');
  assert.ok(gaveWay >= 0 && gaveWay < drewThree, JSON.stringify(events));
  assert.deepEqual(problems, []);
});

test('after a fast scroll of the strip the thumbnails in sight are drawn first, those passed not at all', async (t) => {
  const folder = workFolder(t);
  const count = 160;
  const file = slowDocument(join(folder, 'long.pdf'), count);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'slow-strip-scrolled');
  const strip = page.locator('#thumbnails');
  // The thumbnails in sight: their page numbers, and whether all are drawn.
  const inSight = () => strip.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const pages = [];
    let drawn = true;
    for (const button of element.querySelectorAll('button')) {
      const r = button.getBoundingClientRect();
      if (r.bottom <= box.top || r.top >= box.bottom) continue;
      pages.push(Number(button.dataset.page));
      const image = button.querySelector('img');
      drawn &&= image.complete && image.naturalWidth > 0;
    }
    return { pages, drawn };
  });
  for (let k = 0; k < 600 && !(await inSight()).drawn; ++k) await new Promise((ok) => setTimeout(ok, 50));
  const first = await inSight();

  const before = trace(viewer).length;
  // To the end in half a second, a step each frame, as a fling does.
  const ended = await strip.evaluate((element) => new Promise((resolve) => {
    const end = element.scrollHeight - element.clientHeight;
    const started = performance.now();
    const step = () => {
      const t = Math.min(1, (performance.now() - started) / 500);
      element.scrollTop = end * t;
      if (t < 1) requestAnimationFrame(step);
      else resolve(performance.now());
    };
    requestAnimationFrame(step);
  }));
  const scrolled = trace(viewer).length;
  const last = await inSight();
  assert.ok(last.pages.includes(count), `in sight: ${last.pages}`);
  for (let k = 0; k < 1200 && !(await inSight()).drawn; ++k) await new Promise((ok) => setTimeout(ok, 50));
  assert.ok((await inSight()).drawn, 'the thumbnails in sight are drawn');
  const allDrawn = await page.evaluate(() => performance.now());
  await page.screenshot({ path: screenshotPath('slow-strip-at-end') });

  const near = (n) => n >= Math.min(...last.pages) - 3;
  // Once the scroll ended, the pictures that came to the strip until all
  // in sight had theirs are of those in sight, or just beside them.
  const came = await page.evaluate(([from, to]) => performance.getEntriesByType('resource')
    .filter((r) => r.name.includes('/thumbnail/') && r.responseStatus === 200 && r.responseEnd > from && r.responseEnd <= to)
    .map((r) => Number(r.name.match(/\/thumbnail\/(\d+)\.png/)[1])), [ended, allDrawn]);
  assert.deepEqual(came.filter((n) => !near(n)), [], `pictures that came after the scroll: ${came}`);
  // And so the server drew them.
  const drawn = (events) => events.filter((e) => e.what === 'drew' && e.use === 'thumbnail').map((e) => e.page);
  const after = drawn(trace(viewer).slice(scrolled));
  const until = Math.max(...last.pages.map((n) => after.indexOf(n)));
  assert.deepEqual(after.slice(0, until + 1).filter((n) => !near(n)), [], `drawn after the scroll: ${after}`);
  // Of the many thumbnails passed on the way, few if any were drawn while
  // they went by.
  const passed = drawn(trace(viewer).slice(before, scrolled)).filter((n) => n > first.pages.at(-1) && !near(n));
  assert.ok(passed.length <= 10, `drawn on the way: ${passed}`);
  assert.deepEqual(problems, []);
});

test('a page slow to draw shows that it is being drawn, over its thumbnail', async (t) => {
  const folder = workFolder(t);
  const pages = [textPage(1), textPage(2), textPage(3), textPage(4), slowPage(5, { shapes: 400 }), textPage(6)];
  const file = writePdf(join(folder, 'one-slow.pdf'), pages);
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'slow-being-drawn');
  await atZoom100(page);
  await waitForPage(page, 1);
  const field = page.getByLabel('Page', { exact: true });
  await field.fill('5');
  await field.press('Enter');
  const sign = page.getByRole('img', { name: 'Page 5 of 6, being drawn' });
  await sign.waitFor();
  assert.equal(await sign.textContent(), 'Drawing page 5\u2026');
  assert.equal(await page.locator('#view').getAttribute('aria-busy'), 'true');
  // Over the page's own thumbnail, blown up to the page's size, once the
  // strip has it; the page it replaces is hidden.
  await page.waitForFunction(() => {
    const picture = document.querySelector('#page-drawing img');
    return picture && picture.style.visibility === 'visible' && picture.complete && picture.naturalWidth > 0;
  });
  const size = await sign.evaluate((element) => [element.offsetWidth, element.offsetHeight]);
  assert.deepEqual(size, [Math.round(612 * 96 / 72), Math.round(792 * 96 / 72)]);
  assert.ok(await page.locator('#page-image').isHidden());
  await page.screenshot({ path: screenshotPath('slow-being-drawn-sign') });
  await waitForPage(page, 5);
  assert.ok(await sign.isHidden());
  assert.equal(await page.locator('#view').getAttribute('aria-busy'), null);
  assert.ok(await page.locator('#page-image').isVisible());
  // A quick page shows no sign at all.
  await page.evaluate(() => {
    window.signShown = false;
    new MutationObserver(() => { window.signShown ||= document.getElementById('page-drawing') !== null; })
      .observe(document.getElementById('page-frame'), { childList: true });
  });
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('Home');
  await waitForPage(page, 1);
  assert.equal(await page.evaluate(() => window.signShown), false);
  assert.deepEqual(problems, []);
});

// Ends when vorn view does, or fails once `seconds` have passed: the page
// it draws would take far longer.
async function ended(viewer, seconds) {
  let timer;
  const late = new Promise((ok) => { timer = setTimeout(ok, seconds * 1000, null); });
  const exit = await Promise.race([viewer.waitForExit(), late]);
  clearTimeout(timer);
  assert.ok(exit, `vorn view still runs ${seconds} s after it was told to stop:\n${viewer.stderr}`);
  return exit;
}

// A page that takes far longer to draw than a stop may wait: its shapes at
// eight pixels a point, or at 400%.
const heavy = (folder) => writePdf(join(folder, 'heavy.pdf'), [slowPage(1, { shapes: 400 }), textPage(2)]);

test('Ctrl-C or SIGTERM while a page is drawn stops its drawing and ends vorn view, leaving nothing behind', async (t) => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const folder = workFolder(t);
    const file = heavy(folder);
    const viewer = await startViewer(t, file);
    // The page asked for as the page on screen, as the browser asks.
    const answer = new Promise((resolve) => {
      const req = request({
        host: '127.0.0.1', port: viewer.port, path: '/page/1.png?scale=8',
        headers: { Host: `127.0.0.1:${viewer.port}`, ...viewer.tokenHeader },
      }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
      req.on('error', () => resolve('closed'));
      req.end();
    });
    await waitForTrace(viewer, (e) => e.what === 'asked' && e.use === 'on-screen' && e.page === 1, 'page 1 asked for');
    await new Promise((ok) => setTimeout(ok, 300)); // well into its drawing
    viewer.child.kill(signal);
    assert.deepEqual(await ended(viewer, 8), { code: 0, signal: null }, signal);
    await viewer.waitForClose();
    assert.match(viewer.stderr, /^vorn: stopped$/m, signal);
    const page1 = trace(viewer).filter((e) => e.page === 1 && e.use === 'on-screen').map((e) => e.what);
    assert.deepEqual(page1, ['asked', 'stopped'], signal);
    assert.ok([503, 'closed'].includes(await answer), `${signal}: ${await answer}`);
    assert.deepEqual(readdirSync(folder), ['heavy.pdf'], signal);
  }
});

test('File > Close while a page is drawn stops its drawing and ends vorn view at once', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, heavy(folder));
  const { page, problems } = await openBrowser(t, viewer, 'slow-close-while-drawing');
  await waitForPage(page, 1);
  const before = trace(viewer).length;
  await page.getByLabel('Zoom', { exact: true }).selectOption('400');
  await page.getByRole('img', { name: 'Page 1 of 2, being drawn' }).waitFor();
  const fileMenu = await openMenus(page, ['File']);
  await fileMenu.getByRole('menuitem', { name: 'Close' }).click();
  await page.getByRole('heading', { name: 'The document is closed' }).waitFor();
  assert.deepEqual(await ended(viewer, 8), { code: 0, signal: null });
  await viewer.waitForClose();
  const page1 = trace(viewer).slice(before).filter((e) => e.page === 1 && e.use === 'on-screen').map((e) => e.what);
  assert.deepEqual(page1, ['asked', 'stopped']);
  assert.deepEqual(readdirSync(folder), ['heavy.pdf']);
  // The picture's request is answered that the viewer has stopped (503),
  // which the browser logs and the harness does not count.
  assert.deepEqual(problems, []);
});
