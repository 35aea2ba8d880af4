// The viewer as a keyboard or screen-reader user meets it: axe-core (from
// the lock file) checks each state the viewer can be in, at the window
// sizes and zooms people use, with forced colours (High Contrast) and
// reduced motion, and any violation fails.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

import { writeNestedForms } from './fixtures.mjs';
import {
  menusOutsideWindow, openBrowser, openVornByKeys, screenshotPath, shownPage, startViewer, waitForNewCrop, workFolder,
} from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// What axe-core finds wrong in the page as it is: a line per violation,
// the rule and the elements.
async function violations(page) {
  // Through the browser's own debugging protocol, which the page's
  // script policy does not stop.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// Three pages: a line of text whose end the crop box cuts off, forms
// nested too deep to draw (a page that cannot be drawn), and a page of
// text whose crop box is its media box (Extend has no room: an alert).
export const accessDocument = (folder) => writeNestedForms(join(folder, 'notes.pdf'), 4100, [50, 60, 200, 760]);

const SCREENS = [
  ['1280x860', {}],
  ['1280x720', { viewport: { width: 1280, height: 720 } }],
  ['800x600', { viewport: { width: 800, height: 600 } }],
  ['200%', { viewport: { width: 640, height: 430 }, deviceScaleFactor: 2 }],
  ['400%', { viewport: { width: 320, height: 215 }, deviceScaleFactor: 4 }],
  ['forced colours, reduced motion', { forcedColors: 'active', reducedMotion: 'reduce' }],
  ['400%, forced colours, reduced motion',
    { viewport: { width: 320, height: 215 }, deviceScaleFactor: 4, forcedColors: 'active', reducedMotion: 'reduce' }],
];

const focusedName = (page) => page.evaluate(() => document.activeElement.textContent.trim());

for (const [name, screen] of SCREENS) {
  test(`no violation in any state at ${name}`, async (t) => {
    const folder = workFolder(t);
    const viewer = await startViewer(t, accessDocument(folder));
    const tag = name.replace(/[^a-z0-9]+/gi, '-');
    const { page, problems } = await openBrowser(t, viewer, `access-${tag}-closed`, screen);
    const found = {};
    const check = async (state) => {
      found[state] = await violations(page);
      if (found[state].length === 0) delete found[state];
    };
    const shot = (state) => page.screenshot({ path: screenshotPath(`access-${tag}-${state}`) });
    await page.mouse.move(0, screen.viewport ? screen.viewport.height - 1 : 859);
    await check('loaded');
    // The picture's description: its crop box by its sides, and that it
    // cuts the line of text short on the right.
    await page.waitForFunction(() => document.getElementById('page-description').textContent.includes('marks'));
    assert.match(await page.locator('#page-description').textContent(),
      /^Crop box of page 1: left 50, bottom 60, right 200, top 760 \(150 × 700 pt\)\. The crop box cuts into the page's marks by [\d.]+ pt on the right, and clears them by [\d.]+ pt on the left, /);

    // Each menu open, by keyboard: the bar's four, then the submenus.
    await page.keyboard.press('F10');
    await page.keyboard.press('ArrowDown');
    for (const title of ['File', 'Edit', 'View', 'Extensions']) {
      await page.getByRole('menu', { name: title, exact: true }).waitFor();
      await check(`${title} open`);
      assert.deepEqual(await menusOutsideWindow(page), [], title);
      if (title !== 'Extensions') await page.keyboard.press('ArrowRight');
    }
    await page.keyboard.press('ArrowRight');
    await page.getByRole('menu', { name: 'Quorvelta', exact: true }).waitFor();
    await check('Quorvelta open');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('menu', { name: 'VORN', exact: true }).waitFor();
    await check('VORN open');
    assert.deepEqual(await menusOutsideWindow(page), [], 'VORN');
    await shot('vorn-open');

    // A pick: Bump Page to the Left.
    const before = await shownPage(page);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedName(page), 'Bump Page to the Left (1 pt)');
    await page.keyboard.press('Enter');
    await waitForNewCrop(page, before.crop);
    await page.waitForFunction(() => document.getElementById('announce').textContent.startsWith('Crop box'));
    assert.match(await page.locator('#announce').textContent(), /^Crop box of page 1: left 51, bottom 60, right 201, top 760 \(150 × 700 pt\)\. The crop box cuts into/);
    await check('after a pick');
    // Undo and Redo say what they undid and redid, and the box it left.
    const said = (start) => page.waitForFunction((s) => document.getElementById('announce').textContent.startsWith(s), start);
    await page.keyboard.press('Control+Z');
    await said('Undone: Bump Page to the Left (1 pt). Crop box of page 1: left 50, bottom 60, right 200, top 760');
    await page.keyboard.press('Control+Shift+Z');
    await said('Redone: Bump Page to the Left (1 pt). Crop box of page 1: left 51,');

    // Save As, and a name it refuses.
    await page.keyboard.press('Control+Shift+S');
    const saveAs = page.getByRole('dialog', { name: 'Save As' });
    await saveAs.waitFor();
    await check('Save As');
    await page.keyboard.type('../elsewhere');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('save-as-problem').textContent !== '');
    await check('Save As refused');
    assert.equal(await page.getByLabel('File name').getAttribute('aria-invalid'), 'true');
    await page.keyboard.press('Escape');
    await saveAs.waitFor({ state: 'hidden' });

    // Edit > Set Crop Box, the crop box typed, and sides it refuses.
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Edit', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Set Crop Box\u2026' }).press('Enter');
    const setBox = page.getByRole('dialog', { name: 'Set Crop Box' });
    await setBox.waitFor();
    await check('Set Crop Box');
    await setBox.getByLabel('Left (pt)').fill('');
    await page.keyboard.press('Enter');
    await setBox.getByRole('alert').filter({ hasText: 'number of points' }).waitFor();
    await check('Set Crop Box refused');
    await page.keyboard.press('Escape');
    await setBox.waitFor({ state: 'hidden' });

    // A page that cannot be drawn; a page turned to is said in a word.
    await page.keyboard.press('PageDown');
    await page.locator('#page-error').waitFor();
    await said('Page 2 of 3');
    await check('a page that cannot be drawn');
    await shot('cannot-be-drawn');

    // An alert: no room to extend page 3.
    await page.keyboard.press('PageDown');
    await page.waitForFunction(() => document.body.dataset.shownPage === '3' && document.getElementById('page-error').hidden);
    await openVornByKeys(page);
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedName(page), 'Extend Page Left Edge (9 pts)');
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog').waitFor();
    await check('alert');
    // The status line's note of what is not saved, whole at every size.
    assert.match(await page.locator('#status-line').textContent(), /not saved \(Save writes notes-cropped\.pdf\) · unsaved changes on page 1$/);
    assert.ok(await page.locator('#status-line').evaluate((p) => p.scrollWidth <= p.clientWidth + 1 &&
      p.getBoundingClientRect().bottom <= document.documentElement.clientHeight + 0.5));
    await shot('alert');
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog').waitFor({ state: 'hidden' });

    // Close, with changes: the question, then closed.
    await page.keyboard.press('F10');
    await page.keyboard.press('ArrowDown');
    await page.getByRole('menu', { name: 'File', exact: true }).waitFor();
    await page.keyboard.press('End');
    assert.equal(await focusedName(page), 'Close');
    await page.keyboard.press('Enter');
    const question = page.getByRole('alertdialog');
    await question.waitFor();
    await check('asked to save before closing');
    await question.getByRole('button', { name: 'Don\u2019t Save' }).press('Enter');
    await page.getByRole('heading', { name: 'The document is closed' }).waitFor();
    await check('closed');

    assert.deepEqual(found, {});
    assert.deepEqual(problems, []);
  });
}
