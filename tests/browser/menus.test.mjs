// The menus as the plug-in built them, read from the emulated viewer each
// time a menu opens, with their roles, dividers and enabled states.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { forbidChanges, textDocument, textPage, writePdf } from './fixtures.mjs';
import { openBrowser, openMenus, runVorn, screenshotPath, shownPage, startViewer, workFolder } from './harness.mjs';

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

// A page larger than the viewer's numbers can hold (40,000 pt wide): the
// page says so, in the words of the command's refusal of it (status 15),
// and the page items, which could only fail there, are disabled.
test('a page beyond the viewer\u2019s numbers says so, and its page items are disabled', async (t) => {
  const folder = workFolder(t);
  const file = writePdf(join(folder, 'banner.pdf'), [textPage(1), textPage(2, [0, 0, 40000, 800])]);
  // What the command says of it, and its status.
  let refusal;
  try {
    runVorn([file, '-p', '2']);
  } catch (error) {
    refusal = error;
  }
  assert.equal(refusal?.status, 15);
  // "vorn: FILE: page 2: MESSAGE (select other pages with -p)"
  const said = refusal.stderr.match(/^vorn: .*: page 2: (.*) \(select other pages with -p\)$/m)?.[1];
  assert.equal(said, 'the media box of page 2 is too large for the viewer, whose numbers end at 32767 pt');

  const viewer = await startViewer(t, file);
  const { page, problems } = await openBrowser(t, viewer, 'menus-beyond-numbers');
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.body.dataset.shownPage === '2');
  assert.equal(await page.locator('#status-line').textContent(), `Page 2 of 2 \u00b7 ${said}`);
  assert.equal(await page.getByRole('alert').filter({ hasText: 'Page 2 cannot be shown' }).textContent(),
    `Page 2 cannot be shown: ${said}`);
  const vorn = await openMenus(page, ['Extensions', 'Quorvelta', 'VORN']);
  const items = (await entries(vorn)).filter((e) => e.title !== '-');
  assert.deepEqual(items.map((e) => e.title), VORN_ITEMS.filter((title) => title !== '-'));
  assert.ok(items.every((e) => e.disabled), JSON.stringify(items));
  // Picked all the same, it does nothing: no alert, nothing changed.
  const crop = vorn.getByRole('menuitem', { name: 'Auto-Crop Current Page' });
  await crop.click({ force: true });
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  assert.equal(await page.title(), 'banner.pdf \u2013 VORN viewer');
  await page.keyboard.press('Escape');
  const maker = await openMenus(page, ['Extensions', 'Quorvelta']);
  assert.equal((await entries(maker))[0].disabled, false);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.screenshot({ path: screenshotPath('menus-beyond-numbers-page-2') });
  // Page 1 is a page like any other.
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageUp');
  await page.waitForFunction(() => document.body.dataset.shownPage === '1');
  assert.match(await page.locator('#status-line').textContent(), /^Page 1 of 2 \u00b7 crop box 0 0 612 792 /);
  const first = await openMenus(page, ['Extensions', 'Quorvelta', 'VORN']);
  assert.ok((await entries(first)).filter((e) => e.title !== '-').every((e) => !e.disabled));
  assert.deepEqual(problems.filter((p) => !/status of 422 /.test(p)), []);
});
