// The menus as the plug-in built them, read from the emulated viewer each
// time a menu opens, with their roles, dividers and enabled states.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { forbidChanges, textDocument } from './fixtures.mjs';
import { openBrowser, openMenus, shownPage, startViewer, workFolder } from './harness.mjs';

const VORN_ITEMS = [
  'Auto-Crop Current Page', '-',
  'Bump Page to the Left (1 pt)', 'Bump Page to the Right (1 pt)', '-',
  'Trim Page Left Edge (9 pts)', 'Trim Page Right Edge (9 pts)', '-',
  'Extend Page Left Edge (9 pts)', 'Extend Page Right Edge (9 pts)',
];

// A menu's entries as a screen reader meets them: titles, '-' for a
// separator, and which are disabled.
async function entries(menu) {
  return menu.evaluate((list) => [...list.children].map((li) => ({
    title: li.getAttribute('role') === 'separator' ? '-' : li.querySelector('.title').textContent,
    role: li.getAttribute('role'),
    disabled: li.getAttribute('aria-disabled') === 'true',
    submenu: li.getAttribute('aria-haspopup') === 'menu',
  })));
}

test('the menu tree as the plug-in built it, by mouse and by keyboard', async (t) => {
  const folder = workFolder(t);
  const file = textDocument(join(folder, 'report.pdf'), 2);
  const viewer = await startViewer(t, file);
  const { context, page, problems } = await openBrowser(t, viewer, 'menus-tree');

  const bar = page.getByRole('menubar');
  assert.deepEqual(await bar.getByRole('menuitem').allTextContents(), ['File', 'Edit', 'View', 'Extensions']);

  const extensions = await openMenus(page, ['Extensions']);
  assert.deepEqual((await entries(extensions)).map((e) => [e.title, e.submenu]), [['Quorvelta', true]]);
  const maker = await openMenus(page, ['Extensions', 'Quorvelta']);
  assert.deepEqual((await entries(maker)).map((e) => [e.title, e.submenu]),
    [['Visit Us On-Line for More Tools ...', false], ['VORN', true]]);
  const vorn = await openMenus(page, ['Extensions', 'Quorvelta', 'VORN']);
  const items = await entries(vorn);
  assert.deepEqual(items.map((e) => e.title), VORN_ITEMS);
  assert.deepEqual(items.filter((e) => e.title === '-').map((e) => e.role), ['separator', 'separator', 'separator']);
  assert.ok(items.filter((e) => e.title !== '-').every((e) => e.role === 'menuitem' && !e.disabled));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('menu').count(), 0);

  // The same by keyboard: F10 to the bar, Left wraps to Extensions, Down
  // opens it, Right opens the submenus, Escape goes back one level. The
  // mouse is out of the way, or the menus would follow it.
  await page.mouse.move(700, 600);
  await page.keyboard.press('F10');
  await page.keyboard.press('ArrowLeft');
  const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
  assert.equal(await focused(), 'Extensions');
  await page.keyboard.press('ArrowDown');
  await page.getByRole('menu', { name: 'Extensions' }).waitFor();
  assert.equal(await focused(), 'Quorvelta');
  await page.keyboard.press('ArrowRight');
  await page.getByRole('menu', { name: 'Quorvelta' }).waitFor();
  assert.equal(await focused(), 'Visit Us On-Line for More Tools ...');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByRole('menu', { name: 'VORN' }).waitFor();
  assert.equal(await focused(), 'Auto-Crop Current Page');
  await page.keyboard.press('ArrowDown'); // over the separator
  assert.equal(await focused(), 'Bump Page to the Left (1 pt)');
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Extend Page Right Edge (9 pts)');
  await page.keyboard.press('ArrowDown'); // wraps
  assert.equal(await focused(), 'Auto-Crop Current Page');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('menu', { name: 'VORN' }).count(), 0);
  assert.equal(await focused(), 'VORN');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(), 'Quorvelta');

  // The web-site item opens the maker's address in a new tab.
  await context.route(/^https:\/\/www\.quorvelta\.example\//, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<title>maker</title>' }));
  await page.keyboard.press('ArrowRight');
  await page.getByRole('menu', { name: 'Quorvelta' }).waitFor();
  const opened = context.waitForEvent('page');
  await page.keyboard.press('Enter');
  const tab = await opened;
  await tab.waitForLoadState();
  assert.equal(tab.url(), 'https://www.quorvelta.example/');
  await tab.close();
  assert.equal(await page.getByRole('menu').count(), 0);
  assert.equal(await page.getByRole('alertdialog').count(), 0);

  // The viewer's own View menu: the zoom in use and the media box marked.
  const viewMenu = await openMenus(page, ['View']);
  const checked = () => viewMenu.locator('[aria-checked="true"]').allTextContents();
  assert.deepEqual(await checked(), ['Fit Width']);
  await viewMenu.getByRole('menuitemradio', { name: '200%' }).click();
  await page.waitForFunction(() => document.getElementById('page-image').dataset.scale === String(Math.round(2 * 96 / 72 * 10000) / 10000));
  await openMenus(page, ['View']);
  assert.deepEqual(await checked(), ['200%']);
  await viewMenu.getByRole('menuitemcheckbox', { name: 'Show Media Box' }).click();
  await page.waitForFunction(() => document.getElementById('page-image').dataset.showMedia === 'true');
  await openMenus(page, ['View']);
  assert.deepEqual(await checked(), ['200%', 'Show Media Box']);
  assert.equal(await page.getByLabel('Zoom', { exact: true }).inputValue(), '200');
  assert.ok(await page.getByLabel('Show media box').isChecked());
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
});

test('the page items are disabled for a file whose security forbids changes', async (t) => {
  const folder = workFolder(t);
  const file = forbidChanges(textDocument(join(folder, 'plain.pdf'), 1), join(folder, 'locked.pdf'));
  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'menus-forbidden');
  const before = await shownPage(page);

  const vorn = await openMenus(page, ['Extensions', 'Quorvelta', 'VORN']);
  const items = (await entries(vorn)).filter((e) => e.title !== '-');
  assert.equal(items.length, 7);
  assert.ok(items.every((e) => e.disabled), JSON.stringify(items));
  // A disabled item can be reached, and picking it does nothing.
  const crop = vorn.getByRole('menuitem', { name: 'Auto-Crop Current Page' });
  assert.equal(await crop.getAttribute('aria-disabled'), 'true');
  await crop.click({ force: true });
  await crop.press('Enter');
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  assert.equal(await page.title(), 'locked.pdf \u2013 VORN viewer');
  assert.deepEqual((await shownPage(page)).crop, before.crop);
  await page.keyboard.press('Escape');
  // The web-site item is the maker's, and stays enabled.
  const maker = await openMenus(page, ['Extensions', 'Quorvelta']);
  const visit = (await entries(maker))[0];
  assert.equal(visit.disabled, false);
  const edit = await openMenus(page, ['Edit']);
  assert.ok((await entries(edit)).filter((e) => e.title !== '-').every((e) => e.disabled));
  assert.deepEqual(problems, []);
});
