// The viewer by keyboard alone, as its users go about it: a zoomed page
// panned sideways, F6 and Alt between the regions, the strip one stop of
// Tab, Close, menus that stay in a small window, the focus seen in forced
// colours, and a narrow crop at Fit width on a zoomed screen.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { textDocument, textPage, writePdf } from './fixtures.mjs';
import {
  menusOutsideWindow, openBrowser, openVornByKeys, pixels, screenshotPath, startViewer, workFolder,
} from './harness.mjs';

const shownNumber = (page) => page.evaluate(() => document.body.dataset.shownPage);
const waitForPage = (page, n) => page.waitForFunction((k) => document.body.dataset.shownPage === String(k) &&
  document.getElementById('page-image').dataset.page === String(k), n);
// What has the focus: its id, else its role and name.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e.id || `${e.getAttribute('role') || e.tagName.toLowerCase()} ${e.getAttribute('aria-label') || e.textContent.trim()}`;
});

test('a page zoomed wider than the view pans sideways by Left and Right, which turn pages only when it fits', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'wide.pdf'), 3));
  const { page, problems } = await openBrowser(t, viewer, 'keys-pan-sideways');
  const area = page.locator('#view');
  await page.getByLabel('Zoom', { exact: true }).selectOption('400');
  await page.waitForFunction((scale) => document.getElementById('page-image').dataset.scale === String(scale) &&
    !document.getElementById('page-drawing'), Math.round(4 * 96 / 72 * 10000) / 10000);
  assert.ok(await area.evaluate((v) => v.scrollWidth > 2 * v.clientWidth));
  await area.focus();
  const scrolled = () => area.evaluate((v) => [v.scrollLeft, v.scrollWidth - v.clientWidth]);
  for (let k = 0; k < 5; ++k) await page.keyboard.press('ArrowRight');
  assert.ok((await scrolled())[0] >= 200, `${await scrolled()}`);
  assert.equal(await shownNumber(page), '1');
  await page.screenshot({ path: screenshotPath('keys-pan-sideways-400') });
  // To the right edge and past it: the page stays.
  const most = await area.evaluate((v) => { v.scrollLeft = v.scrollWidth; return v.scrollLeft; });
  assert.ok(most > 1000);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal((await scrolled())[0], most);
  assert.equal(await shownNumber(page), '1');
  for (let k = 0; k < 3; ++k) await page.keyboard.press('ArrowLeft');
  assert.ok((await scrolled())[0] < most);
  assert.equal(await shownNumber(page), '1');
  // Page Down still turns; at Fit width, Right and Left turn too.
  await page.keyboard.press('PageDown');
  await waitForPage(page, 2);
  await page.getByLabel('Zoom', { exact: true }).selectOption('fit-width');
  await area.focus();
  await page.waitForFunction(() => document.getElementById('view').scrollWidth <= document.getElementById('view').clientWidth + 1);
  await page.keyboard.press('ArrowRight');
  await waitForPage(page, 3);
  await page.keyboard.press('ArrowLeft');
  await waitForPage(page, 2);
  assert.deepEqual(problems, []);
});

test('F6 goes round the regions, Escape and Alt go back from the menu bar, and the strip is one stop of Tab with arrows inside', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'manual.pdf'), 40));
  const { page, problems } = await openBrowser(t, viewer, 'keys-regions');
  await page.mouse.move(700, 600);
  assert.equal(await focused(page), 'view');
  const round = [];
  for (let k = 0; k < 4; ++k) {
    await page.keyboard.press('F6');
    round.push(await focused(page));
  }
  assert.deepEqual(round, ['menubar-file', 'page-number', 'button Page 1', 'view']);
  await page.keyboard.press('Shift+F6');
  assert.equal(await focused(page), 'button Page 1');

  // In the strip, arrows and Home and End turn pages, and the focus goes along.
  await page.keyboard.press('ArrowDown');
  await waitForPage(page, 2);
  assert.equal(await focused(page), 'button Page 2');
  assert.equal(await page.getByRole('button', { name: 'Page 2', exact: true }).getAttribute('aria-current'), 'page');
  await page.keyboard.press('End');
  await waitForPage(page, 40);
  assert.equal(await focused(page), 'button Page 40');
  await page.keyboard.press('Home');
  await waitForPage(page, 1);
  await page.keyboard.press('ArrowRight');
  await waitForPage(page, 2);
  await page.screenshot({ path: screenshotPath('keys-regions-strip') });

  // Every stop of Tab, once round: one of them in the strip.
  const stops = [];
  for (let k = 0; k < 60; ++k) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    if (stops.includes(now)) break;
    stops.push(now);
  }
  assert.deepEqual(stops.filter((s) => s.startsWith('button Page')), ['button Page 2'], stops.join(' | '));
  assert.ok(stops.includes('view') && stops.includes('menubar-file'), stops.join(' | '));

  // From the menu bar back to the page: Escape, Alt; Alt+V opens View.
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('F10');
  assert.equal(await focused(page), 'menubar-file');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'view');
  await page.keyboard.press('Alt');
  assert.equal(await focused(page), 'menubar-file');
  await page.keyboard.press('Alt');
  assert.equal(await focused(page), 'view');
  await page.keyboard.press('Alt+V');
  await page.getByRole('menu', { name: 'View', exact: true }).waitFor();
  assert.equal(await focused(page), 'menuitemradio Fit Width');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'menubar-view');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'view');
  // Back from the menus to where the focus came from: the strip.
  await page.keyboard.press('Shift+F6');
  await page.keyboard.press('F10');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'button Page 2');
  assert.deepEqual(problems, []);
});

test('Close leaves its notice alone: the focus on it, nothing else to reach or to read, no menu', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'short.pdf'), 2));
  const { page, problems } = await openBrowser(t, viewer, 'keys-closed');
  await page.keyboard.press('F10');
  await page.keyboard.press('ArrowDown');
  await page.getByRole('menu', { name: 'File', exact: true }).waitFor();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'The document is closed' }).waitFor();
  assert.equal(await focused(page), 'closed-title');
  await viewer.waitForExit();
  // What a screen reader finds: the notice, and nothing of the viewer.
  assert.equal(await page.locator('body').ariaSnapshot(),
    '- main "The document is closed":\n  - heading "The document is closed" [level=1]\n' +
    '  - paragraph: vorn view has stopped. You can close this tab.');
  for (let k = 0; k < 3; ++k) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => [document.body, document.getElementById('closed-title')].includes(document.activeElement)),
      await focused(page));
  }
  // F10 and Down ask nothing of the stopped viewer.
  await page.keyboard.press('F10');
  await page.keyboard.press('ArrowDown');
  await page.waitForTimeout(500);
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  assert.equal(await page.getByRole('menu').count(), 0);
  assert.match(await page.title(), /\(closed\)/);
  assert.deepEqual(problems, []);
});

test('menus stay in the window: a submenu flips left at 800 x 600, opens over its parent at 320 px, and the menu bar stays put', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'small.pdf'), 2));
  const { page, problems } = await openBrowser(t, viewer, 'keys-menus-small-window');
  for (const [width, height, side] of [[1280, 860, 'right'], [800, 600, 'left'], [640, 480, 'over'], [320, 480, 'over']]) {
    await page.setViewportSize({ width, height });
    await page.getByLabel('Page on screen').focus();
    const vorn = await openVornByKeys(page);
    assert.equal(await vorn.getAttribute('data-side'), side, `${width} x ${height}: ` + await page.evaluate(() =>
      [...document.querySelectorAll('[role="menu"]')].map((m) => JSON.stringify(m.getBoundingClientRect())).join(' ')));
    assert.deepEqual(await menusOutsideWindow(page), [], `${width} x ${height}`);
    // The focused item is in sight, all of it, on down to the last.
    for (let k = 0; k < 7; ++k) {
      const r = await page.evaluate(() => {
        const box = document.activeElement.getBoundingClientRect();
        return [box.left, box.top, box.right, box.bottom, document.activeElement.getAttribute('role')];
      });
      assert.ok(r[0] >= 0 && r[1] >= 0 && r[2] <= width && r[3] <= height && r[4] === 'menuitem', `${width}: ${r}`);
      await page.keyboard.press('ArrowDown');
    }
    await page.screenshot({ path: screenshotPath(`keys-menus-${width}x${height}`) });
    for (let k = 0; k < 4; ++k) await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);
  }
  // Hovering a submenu's opener, then Down: on to the next item, not into
  // the submenu's list.
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Extensions' }).click();
  await page.getByRole('menu', { name: 'Extensions', exact: true }).getByRole('menuitem', { name: 'Quorvelta' }).click();
  const vornItem = page.getByRole('menu', { name: 'Quorvelta', exact: true }).getByRole('menuitem', { name: 'VORN' });
  await vornItem.hover();
  await page.getByRole('menu', { name: 'VORN', exact: true }).waitFor();
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'menuitem Visit Us On-Line for More Tools ...');
  assert.deepEqual(problems, []);
});

test('with forced colours, the focus, an open menu\'s opener, disabled items, separators and the page in the strip are seen', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'contrast.pdf'), 3));
  const { page, problems } = await openBrowser(t, viewer, 'keys-forced-colours', { forcedColors: 'active' });
  await page.mouse.move(700, 600);
  const box = (locator) => locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  // The page region: a ring along its edge when it has the focus.
  const view = page.locator('#view');
  const viewBox = await box(view);
  const edge = { x: viewBox.x + 1, y: viewBox.y + viewBox.height / 2, width: 1, height: 1 };
  const ringed = await pixels(page, edge);
  await page.getByLabel('Show media box').focus();
  assert.ok(!same(ringed, await pixels(page, edge)), 'the page region\'s focus');

  // A button of the bar, focused and not; an item of a menu, focused and not.
  await view.focus();
  const file = page.locator('#menubar-file');
  await page.keyboard.press('F10');
  const fileFocused = await pixels(page, await box(file));
  await page.keyboard.press('ArrowRight');
  assert.ok(!same(fileFocused, await pixels(page, await box(file))), 'the menu bar\'s focus');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowDown');
  const fileMenu = page.getByRole('menu', { name: 'File', exact: true });
  await fileMenu.waitFor();
  const first = fileMenu.getByRole('menuitem').first();
  const itemFocused = await pixels(page, await box(first));
  await page.keyboard.press('ArrowDown');
  assert.ok(!same(itemFocused, await pixels(page, await box(first))), 'a menu item\'s focus');
  // The open menu's button stands out from a button of a closed menu.
  const outline = async (locator) => {
    const b = await box(locator);
    return pixels(page, { x: b.x + 1, y: b.y + b.height / 2, width: 1, height: 1 });
  };
  assert.ok(!same(await outline(file), await outline(page.locator('#menubar-view'))), 'the open menu\'s button');
  await page.keyboard.press('Escape');

  // Edit: Undo and Redo are disabled; their text is not the colour of
  // an enabled item's.
  await page.keyboard.press('ArrowRight');
  const edit = page.getByRole('menu', { name: 'Edit', exact: true });
  await page.keyboard.press('ArrowDown');
  await edit.waitFor();
  const ink = (locator) => locator.evaluate((e) => getComputedStyle(e).color);
  const undo = edit.getByRole('menuitem').first();
  assert.equal(await undo.getAttribute('aria-disabled'), 'true');
  await page.keyboard.press('ArrowDown'); // the focus off Undo
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowDown');
  await fileMenu.waitFor();
  const enabledInk = await ink(fileMenu.getByRole('menuitem').nth(1));
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  await edit.waitFor();
  await page.keyboard.press('ArrowDown');
  assert.notEqual(await ink(edit.getByRole('menuitem').first()), enabledInk, 'a disabled item');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');

  // A separator in the VORN menu, and an open submenu's opener.
  const vorn = await openVornByKeys(page);
  const separator = vorn.getByRole('separator').first();
  const line = await box(separator);
  const row = await pixels(page, { x: line.x + 10, y: line.y, width: line.width - 20, height: Math.max(1, line.height) });
  const above = await pixels(page, { x: line.x + 10, y: line.y - 3, width: line.width - 20, height: Math.max(1, line.height) });
  assert.ok(!same(row, above), 'a separator');
  const quorvelta = page.getByRole('menu', { name: 'Quorvelta', exact: true });
  const opener = quorvelta.getByRole('menuitem', { name: 'VORN' });
  const plain = quorvelta.getByRole('menuitem').first();
  assert.ok(!same(await outline(opener), await outline(plain)), 'an open submenu\'s opener');
  await page.screenshot({ path: screenshotPath('keys-forced-colours-vorn') });
  for (let k = 0; k < 4; ++k) await page.keyboard.press('Escape');

  // The page on screen in the strip: its frame, against another's.
  const frame = async (n) => {
    const b = await box(page.getByRole('button', { name: `Page ${n}`, exact: true }));
    return pixels(page, { x: b.x + 1, y: b.y + b.height / 2, width: 1, height: 1 });
  };
  assert.ok(!same(await frame(1), await frame(2)), 'the page on screen in the strip');
  assert.deepEqual(problems, []);
});

test('the page region\'s ring is seen on the desk and over the page, and the page does not paint over it', async (t) => {
  const viewer = await startViewer(t, textDocument(join(workFolder(t), 'ring.pdf'), 1));
  const { page, problems } = await openBrowser(t, viewer, 'keys-focus-ring');
  await page.getByLabel('Zoom', { exact: true }).selectOption('200');
  await page.waitForFunction(() => document.getElementById('view').scrollHeight > 2000);
  const view = page.locator('#view');
  await view.focus();
  await page.keyboard.press('ArrowDown'); // by keyboard: the ring is shown
  await view.evaluate((v) => { v.scrollTop = 400; });
  const b = await view.evaluate((v) => { const r = v.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
  const at = async (x, y) => (await pixels(page, { x, y, width: 1, height: 1 }))[0];
  // On the desk at the left, and over the page (white) at the top: white
  // outside, a dark line inside.
  const contrast = ([r, g, b2]) => r + g + b2;
  assert.deepEqual(await at(b[0] + 1, b[1] + b[3] / 2), [255, 255, 255]);
  assert.ok(contrast(await at(b[0] + 4, b[1] + b[3] / 2)) < 150);
  assert.deepEqual(await at(b[0] + b[2] / 2, b[1] + 1), [255, 255, 255]);
  assert.ok(contrast(await at(b[0] + b[2] / 2, b[1] + 4)) < 150, 'over the page');
  assert.ok(contrast(await at(b[0] + b[2] / 2, b[1] + b[3] - 5)) < 150, 'at the foot, over the page');
  await page.screenshot({ path: screenshotPath('keys-focus-ring') });
  assert.deepEqual(problems, []);
});

test('a narrow crop at Fit width is drawn on a browser zoomed to 200% and 400%, and scrolls by keys', async (t) => {
  const sliver = textPage(1, [0, 0, 595.28, 841.89]);
  sliver.crop = [60, 0, 110, 841.89];
  const file = writePdf(join(workFolder(t), 'sliver.pdf'), [sliver, textPage(2)]);
  const viewer = await startViewer(t, file);
  for (const [zoom, viewport, deviceScaleFactor] of [['200', { width: 640, height: 430 }, 2], ['400', { width: 320, height: 215 }, 4]]) {
    const { page, problems } = await openBrowser(t, viewer, `keys-sliver-fit-width-${zoom}`, { viewport, deviceScaleFactor });
    assert.equal(await page.getByLabel('Zoom', { exact: true }).inputValue(), 'fit-width');
    assert.ok(await page.locator('#page-error').isHidden(), await page.locator('#page-error').textContent());
    assert.equal(await page.locator('#page-image').getAttribute('data-tiled'), 'true');
    await page.waitForFunction(() => [...document.querySelectorAll('#page-tiles img')].some((i) => i.complete && i.naturalWidth > 0));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.ok(await page.locator('#view').evaluate((v) => v.scrollTop) > 0);
    assert.equal(await shownNumber(page), '1');
    assert.ok(await page.locator('#page-error').isHidden());
    assert.deepEqual(problems, []);
  }
});
