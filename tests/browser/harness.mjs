// Runs vorn view on a file and a real Chromium on its address, headless,
// for one test, and keeps a screenshot of what the test ends on.
//
// Settings (the CMake test registration sets the first three):
//   VORN             the vorn executable
//   VORN_PLUG_INS    the folder vorn.api is loaded from
//   VORN_BROWSER_OUT where the screenshots go (under the build folder)
//   VORN_CHROMIUM    the browser (default: chromium on PATH)
import { spawn, execFileSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  throw new Error('playwright-core is missing: run `npm ci` in tests/browser (scripts/install-deps does)');
}

export const VORN = process.env.VORN || 'vorn';
const OUT = process.env.VORN_BROWSER_OUT || join(process.cwd(), 'screenshots');

function findBrowser() {
  if (process.env.VORN_CHROMIUM) return process.env.VORN_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome']) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch (error) { /* not here */ }
    }
  }
  throw new Error('no Chromium found: install the chromium package or set VORN_CHROMIUM');
}

// A folder of its own for a test's files, removed when the run of the
// test file ends: after the test's own end, so that the screenshot it ends
// on shows the viewer with its files still there.
const folders = [];
process.on('exit', () => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});
export function workFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'vorn-browser-'));
  folders.push(folder);
  return folder;
}

// Starts vorn view; resolves once it has printed its address. env: more
// of its environment.
export function startViewer(t, file, extra = [], { env = {} } = {}) {
  const args = ['view', file, ...extra];
  if (process.env.VORN_PLUG_INS) args.push('--plug-ins', process.env.VORN_PLUG_INS);
  const child = spawn(VORN, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  // What is done before the viewer is stopped at the test's end: the
  // screenshot of each browser on it, of the page as the test left it,
  // with the viewer still answering the requests that page has out.
  const viewer = { child, stderr: '', stdout: '', exited: null, beforeStop: [] };
  child.stderr.on('data', (d) => { viewer.stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    viewer.exited = { code, signal };
    resolve(viewer.exited);
  }));
  viewer.waitForExit = () => exited;
  // Ends it as a user would, with Ctrl-C; gives its exit.
  viewer.stop = async () => {
    if (viewer.exited) return viewer.exited;
    child.kill('SIGINT');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const result = await exited;
    clearTimeout(timer);
    return result;
  };
  // A sanitizer's report ends vorn view (the tsan and debug presets make
  // it halt) and fails the test, whether or not the page noticed.
  const closed = new Promise((resolve) => child.on('close', resolve));
  // Once it has ended and all it wrote is in viewer.stderr.
  viewer.waitForClose = () => closed;
  t.after(async () => {
    for (const last of viewer.beforeStop) await last();
    await viewer.stop();
    await closed;
    const report = viewer.stderr.match(/^(WARNING: ThreadSanitizer|==\d+==ERROR: \w+Sanitizer|.*: runtime error:).*/m);
    if (report) throw new Error(`vorn view: a sanitizer report:\n${viewer.stderr.slice(report.index)}`);
  });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      viewer.stdout += d;
      const found = viewer.stdout.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/);
      if (found && !viewer.url) {
        viewer.url = found[0];
        viewer.port = Number(found[1]);
        viewer.token = found[2];
        viewer.origin = `http://127.0.0.1:${viewer.port}`;
        // What the viewer's page sends with each request.
        viewer.tokenHeader = { 'X-Vorn-Token': viewer.token };
        resolve(viewer);
      }
    });
    exited.then((e) => reject(new Error(`vorn view ended (${JSON.stringify(e)}) before printing its address:\n${viewer.stderr}`)));
  });
}

// Where a screenshot of a state along the way goes: OUT/<name>.png.
export function screenshotPath(name) {
  mkdirSync(OUT, { recursive: true });
  return join(OUT, `${name}.png`);
}

// Chromium on the viewer's address (or on `address`: the file --open
// made, say). The test's last state is kept as OUT/<name>.png, whether the
// test passed or not, taken while the viewer still runs. profile: the browser's folder, there until the test ends.
// viewport and deviceScaleFactor: the window's size in CSS pixels and its device pixels to one
// (a browser zoomed to 200% on 1280 x 860 is 640 x 430 at 2), and what the
// page is told of the user's settings (forcedColors, reducedMotion).
export async function openBrowser(t, viewer, name, {
  address = viewer.url, viewport = { width: 1280, height: 860 }, deviceScaleFactor = 1, forcedColors = 'none',
  reducedMotion = 'no-preference',
} = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vorn-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    // Nothing leaves the machine: every name but the viewer's resolves to nothing.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findBrowser(),
    headless: true,
    args,
    viewport,
    deviceScaleFactor,
    forcedColors,
    reducedMotion,
  });
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  // Refusals the page handles itself (4xx), and the answer of a viewer
  // that is stopping (503: closed, or stopped, with a picture or a look at
  // the state still on its way), are not problems: what the page makes of
  // them, each test checks; any other error is one.
  page.on('console', (message) => {
    if (message.type() !== 'error' || /status of (4\d\d|503) /.test(message.text())) return;
    problems.push(`console: ${message.text()}${message.location().url ? ` (${message.location().url})` : ''}`);
  });
  // Taken before the viewer stops (startViewer's hook runs first, and
  // calls this), so that the strip's pictures still on their way come.
  viewer.beforeStop.push(async () => {
    mkdirSync(OUT, { recursive: true });
    try {
      await page.screenshot({ path: join(OUT, `${name}.png`) });
    } catch (error) { /* the page may be gone */ }
  });
  t.after(async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  });
  await page.goto(address);
  await page.waitForSelector('body[data-ready="true"]');
  return { context, page, problems, profile };
}

// --- What a user sees ---------------------------------------------------------

// The box the page on screen shows, [l, b, r, t], and its picture's size.
export async function shownPage(page) {
  return page.evaluate(() => {
    const image = document.getElementById('page-image');
    return {
      page: Number(image.dataset.page),
      crop: image.dataset.crop.split(' ').map(Number),
      media: image.dataset.media.split(' ').map(Number),
      width: image.naturalWidth,
      height: image.naturalHeight,
    };
  });
}

// Waits until the page on screen is drawn with a crop box other than
// `before` (as shownPage gives it); gives what it shows then.
export async function waitForNewCrop(page, before) {
  await page.waitForFunction((text) => {
    const image = document.getElementById('page-image');
    return image && image.dataset.crop && image.dataset.crop.split(' ').map(Number).join(' ') !== text;
  }, before.join(' '));
  return shownPage(page);
}

// Opens the menus along a path of titles by clicking, as a user does:
// ['Extensions', 'Quorvelta', 'VORN'] opens the VORN submenu.
// Opens Extensions > Quorvelta > VORN by keys, from the page.
export async function openVornByKeys(page) {
  await page.keyboard.press('F10');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowDown');
  await page.getByRole('menu', { name: 'Extensions', exact: true }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.getByRole('menu', { name: 'Quorvelta', exact: true }).waitFor();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowRight');
  const vorn = page.getByRole('menu', { name: 'VORN', exact: true });
  await vorn.waitFor();
  return vorn;
}

export async function openMenus(page, titles) {
  // Menus already open along the path stay open; clicking their opener
  // again would close them.
  let menu = page.getByRole('menu', { name: titles[0], exact: true });
  if (!(await menu.isVisible())) {
    await page.getByRole('menubar').getByRole('menuitem', { name: titles[0], exact: true }).click();
    await menu.waitFor();
  }
  for (const title of titles.slice(1)) {
    const next = page.getByRole('menu', { name: title, exact: true });
    if (!(await next.isVisible())) {
      await menu.getByRole('menuitem', { name: title, exact: true }).click();
      await next.waitFor();
    }
    menu = next;
  }
  return menu;
}

// Picks an item by its path of titles.
export async function pickItem(page, titles) {
  const menu = await openMenus(page, titles.slice(0, -1));
  await menu.getByRole('menuitem', { name: titles[titles.length - 1], exact: true }).click();
}

// What the vorn command itself does with the same file.
export function runVorn(args) {
  const all = [...args];
  if (process.env.VORN_PLUG_INS) all.push('--plug-ins', process.env.VORN_PLUG_INS);
  return execFileSync(VORN, all, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// The boxes of a page as poppler's pdfinfo reads them: {MediaBox, CropBox}.
export function pdfinfoBoxes(file, number) {
  const text = execFileSync('pdfinfo', ['-box', '-f', String(number), '-l', String(number), file], { encoding: 'utf8' });
  const boxes = {};
  for (const m of text.matchAll(/Page\s+\d+\s+(MediaBox|CropBox):\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)/g))
    boxes[m[1]] = m.slice(2, 6).map(Number);
  return boxes;
}

// The open menus that reach past the window's edges, and whether the menu
// bar has moved from the window's top left: [] when all is where it should be.
export async function menusOutsideWindow(page) {
  return page.evaluate(() => {
    const out = [];
    const [w, h] = [document.documentElement.clientWidth, document.documentElement.clientHeight];
    for (const menu of document.querySelectorAll('[role="menu"]')) {
      const r = menu.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > w + 0.5 || r.bottom > h + 0.5)
        out.push(`${menu.getAttribute('aria-label')} at ${r.left},${r.top} to ${r.right},${r.bottom} in ${w} x ${h}`);
    }
    const bar = document.getElementById('menubar').getBoundingClientRect();
    if (bar.top !== 0 || bar.left !== 0 || window.scrollX !== 0 || window.scrollY !== 0) out.push('the menu bar moved');
    return out;
  });
}

// The colours [r, g, b] of the window's pixels in clip ({x, y, width,
// height}, CSS pixels), row by row, as a screenshot has them.
export async function pixels(page, clip) {
  const png = await page.screenshot({ clip, scale: 'css' });
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const { data: rgba } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    const out = [];
    for (let k = 0; k < rgba.length; k += 4) out.push([rgba[k], rgba[k + 1], rgba[k + 2]]);
    return out;
  }, png.toString('base64'));
}
