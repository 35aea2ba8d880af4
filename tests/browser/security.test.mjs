// The server beside the user's browser: requests without the token, with
// another Host, or changing something from another origin are refused
// before any work is done; the token is never where the browser would
// hand it to another program's server (a cookie of 127.0.0.1 goes to
// every port of it); bad requests get a JSON error and the viewer goes on.
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { textDocument } from './fixtures.mjs';
import { openBrowser, screenshotPath, startViewer, workFolder } from './harness.mjs';

const CROP_ITEM = 'x.0.1.0'; // Extensions > Quorvelta > VORN > Auto-Crop Current Page

// One request, as raw as a test needs: any Host, any headers.
function send(viewer, { method = 'GET', path = '/api/state', headers = {}, body, token = true }) {
  return new Promise((resolve, reject) => {
    const all = { Host: `127.0.0.1:${viewer.port}`, ...(token ? viewer.tokenHeader : {}), ...headers };
    if (body !== undefined) all['Content-Length'] = Buffer.byteLength(body);
    const req = request({ host: '127.0.0.1', port: viewer.port, method, path, headers: all }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json = null;
        try { json = JSON.parse(text); } catch (error) { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, json, text });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const pick = (viewer, extra = {}) => send(viewer, {
  method: 'POST',
  path: '/api/pick',
  headers: { Origin: `http://127.0.0.1:${viewer.port}`, 'Content-Type': 'application/json', ...extra.headers },
  body: JSON.stringify({ item: CROP_ITEM, page: 1 }),
  token: extra.token ?? true,
});

async function unchanged(viewer) {
  const state = await send(viewer, {});
  assert.equal(state.status, 200);
  assert.equal(state.json.modified, false);
  assert.equal(state.json.undo, null);
  const pages = await send(viewer, { path: '/api/pages' });
  assert.deepEqual(pages.json.pages[0].crop, [0, 0, 612, 792]);
}

test('no token, another Host, a change from another origin: refused, nothing changed', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));

  // The first visit hands the token to the page, and sets no cookie.
  const first = await send(viewer, { path: `/?token=${viewer.token}`, token: false });
  assert.equal(first.status, 200);
  assert.equal(first.headers['set-cookie'], undefined);
  assert.match(first.text, new RegExp(`<meta name="vorn-token" content="${viewer.token}">`));
  const home = await send(viewer, { path: '/', token: false });
  assert.equal(home.status, 200);
  assert.doesNotMatch(home.text, /vorn-token/);
  assert.match(home.headers['content-security-policy'], /default-src 'none'; script-src 'self';/);
  assert.doesNotMatch(home.text, /<script>| on[a-z]+=/); // nothing inline for the policy to allow

  const refusals = [
    ['no token', await pick(viewer, { token: false }), 403, /token/],
    ['a wrong token', await pick(viewer, { token: false, headers: { 'X-Vorn-Token': '0'.repeat(64) } }), 403, /token/],
    ['no token, reading', await send(viewer, { token: false }), 403, /token/],
    ['a picture without a token', await send(viewer, { path: '/page/1.png', token: false }), 403, /token/],
    ['another Host (DNS rebinding)', await pick(viewer, { headers: { Host: `attacker.example:${viewer.port}` } }), 403, /answers only/],
    ['another port in Host', await send(viewer, { headers: { Host: '127.0.0.1:1' } }), 403, /answers only/],
    ['a change from another origin', await pick(viewer, { headers: { Origin: 'http://attacker.example' } }), 403, /viewer's own page/],
    ['a change with no origin', await pick(viewer, { headers: { Origin: '' } }), 403, /viewer's own page/],
    ['a change that is not JSON', await pick(viewer, { headers: { 'Content-Type': 'text/plain' } }), 415, /JSON/],
    ['a change by GET', await send(viewer, { path: `/api/pick?item=${CROP_ITEM}&page=1` }), 404, /no such/],
  ];
  for (const [what, answer, status, message] of refusals) {
    assert.equal(answer.status, status, what);
    assert.match(answer.json?.error ?? '', message, what);
    assert.match(answer.headers['content-type'], /^application\/json/, what);
  }
  await unchanged(viewer);
  // The two names of the loopback host, with the port, are the viewer's own.
  for (const host of [`127.0.0.1:${viewer.port}`, `localhost:${viewer.port}`]) {
    const answer = await send(viewer, { headers: { Host: host } });
    assert.equal(answer.status, 200, host);
    assert.equal(answer.json.modified, false, host);
  }

  // The same attack from a real browser: a page of another site posting to
  // the viewer. It has no token to send, and cannot read the answer.
  const { context, page } = await openBrowser(t, viewer, 'security-cross-origin');
  await context.route('http://attacker.example/', (route) => route.fulfill({
    contentType: 'text/html',
    body: `<title>attacker</title><script>
      fetch('http://127.0.0.1:${viewer.port}/api/pick', { method: 'POST', mode: 'no-cors', credentials: 'include',
        headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ item: '${CROP_ITEM}', page: 1 }) })
        .then(() => { document.title = 'sent'; }, () => { document.title = 'failed'; });
    </script>`,
  }));
  const attacker = await context.newPage();
  await attacker.goto('http://attacker.example/');
  await attacker.waitForFunction(() => document.title !== 'attacker');
  await attacker.close();
  await unchanged(viewer);
  // The viewer's own page still works.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.title(), 'report.pdf \u2013 VORN viewer');
  // Its strip too: both thumbnails come, none fails.
  await page.waitForFunction(() => {
    const pictures = [...document.querySelectorAll('#thumbnail-list img')];
    return pictures.length === 2 && pictures.every((p) => p.dataset.shown && p.dataset.shown === p.dataset.source &&
      p.complete && p.naturalWidth > 0);
  });
  assert.equal(await page.locator('#thumbnail-list .failed').count(), 0);
});

test('bad requests get a 4xx JSON error and the viewer goes on', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));
  const post = (path, body, headers = {}) => send(viewer, {
    method: 'POST', path, body,
    headers: { Origin: `http://127.0.0.1:${viewer.port}`, 'Content-Type': 'application/json', ...headers },
  });
  const cases = [
    ['an unknown route', await send(viewer, { path: '/api/nothing' }), 404],
    ['a page 0', await send(viewer, { path: '/page/0.png' }), 404],
    ['a page past the end', await send(viewer, { path: '/page/3.png' }), 404],
    ['a bad scale', await send(viewer, { path: '/page/1.png?scale=lots' }), 400],
    ['a menu that is not there', await send(viewer, { path: '/api/menus/x.7?page=1' }), 404],
    ['a menu on a page past the end', await send(viewer, { path: '/api/menus/x?page=99' }), 404],
    ['bad JSON', await post('/api/pick', '{"item": '), 400],
    ['JSON that is not an object', await post('/api/pick', '[1]'), 400],
    ['a pick of an item that is not there', await post('/api/pick', JSON.stringify({ item: 'x.0.1.99', page: 1 })), 404],
    ['a pick of a separator', await post('/api/pick', JSON.stringify({ item: 'x.0.1.1', page: 1 })), 404],
    ['a pick on a page that is not a number', await post('/api/pick', JSON.stringify({ item: CROP_ITEM, page: 'one' })), 400],
    ['a pick past the last page', await post('/api/pick', JSON.stringify({ item: CROP_ITEM, page: 3 })), 404],
    ['a body too large', await post('/api/pick', JSON.stringify({ item: CROP_ITEM, page: 1, pad: 'x'.repeat(20000) })), 413],
    ['nothing to undo', await post('/api/undo', '{}'), 409],
    ['a Save As name with a folder', await post('/api/saveas', JSON.stringify({ name: '/tmp/x.pdf' })), 400],
    ['a method the viewer does not take', await send(viewer, { method: 'DELETE', path: '/api/state' }), 405],
  ];
  for (const [what, answer, status] of cases) {
    assert.equal(answer.status, status, `${what}: ${answer.text}`);
    assert.equal(typeof answer.json?.error, 'string', what);
  }
  await unchanged(viewer);
  const picked = await pick(viewer);
  assert.equal(picked.status, 200);
  assert.deepEqual(picked.json.changed[0].crop.length, 4);
  assert.ok(viewer.exited === null);
});

// A page number is decimal digits, as many as the client writes, leading
// zeros and all: one past the last page, however large, is said as it was
// written; a name with a NUL in it is refused for that.
test('page numbers of any length, and a NUL in a Save As name, get the answer that says what is wrong', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));
  const post = (path, body) => send(viewer, {
    method: 'POST', path, body,
    headers: { Origin: viewer.origin, 'Content-Type': 'application/json' },
  });
  // The bodies are written out: JavaScript's numbers cannot hold these.
  const pickOn = (page) => post('/api/pick', `{"item": "${CROP_ITEM}", "page": ${page}}`);
  const none = (n) => new RegExp(`^there is no page ${n}: the document has 2 pages$`);
  const cases = [
    ['a page past 64 bits', await send(viewer, { path: '/page/18446744073709551616.png' }), 404, none('18446744073709551616')],
    ['the largest 64-bit number', await send(viewer, { path: '/page/18446744073709551615.png' }), 404, none('18446744073709551615')],
    ['one past the largest signed 64-bit number', await send(viewer, { path: '/thumbnail/9223372036854775808.png' }), 404,
      none('9223372036854775808')],
    ['a page 0', await send(viewer, { path: '/page/0.png' }), 404, none('0')],
    ['a menu on the largest 64-bit page', await send(viewer, { path: '/api/menus/x?page=18446744073709551615' }), 404,
      none('18446744073709551615')],
    ['a pick on the largest 64-bit page', await pickOn('18446744073709551615'), 404, none('18446744073709551615')],
    ['a pick on one past the largest signed 64-bit page', await pickOn('9223372036854775808'), 404, none('9223372036854775808')],
    ['a pick on page -1', await pickOn('-1'), 404, none('-1')],
    ['a page in leading zeros', await send(viewer, { path: '/page/00000000001.png' }), 200, null],
    ['a thumbnail in many leading zeros', await send(viewer, { path: `/thumbnail/${'0'.repeat(40)}2.png` }), 200, null],
    ['a menu on a page in leading zeros', await send(viewer, { path: '/api/menus/x?page=00000000001' }), 200, null],
    ['a page past the end in leading zeros', await send(viewer, { path: '/page/0000000000003.png' }), 404, none('3')],
    ['a page that is not a number', await send(viewer, { path: '/api/menus/x?page=3x' }), 400, /whole number/],
    ['a Save As name with a NUL', await post('/api/saveas', JSON.stringify({ name: 'thesis\u0000.pdf' })), 400,
      /^a file name cannot contain a NUL character/],
  ];
  for (const [what, answer, status, message] of cases) {
    assert.equal(answer.status, status, `${what}: ${answer.text.slice(0, 200)}`);
    if (message) assert.match(answer.json?.error ?? '', message, what);
  }
  await unchanged(viewer);
  assert.equal(readdirSync(folder).join(' '), 'report.pdf');
});

// The attack that a cookie allowed: another program on this machine (a
// page it serves on another port gets the browser's cookies of 127.0.0.1)
// saves the document over a file beside it.
test('the token only in a header: a cookie, an address or a Referer with it is refused, and nothing is written', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));
  const thesis = join(folder, 'thesis.pdf');
  writeFileSync(thesis, '%PDF-1.4 the thesis\n');
  const saveAs = (headers, path = '/api/saveas') => send(viewer, {
    method: 'POST', path, token: false,
    headers: { Origin: viewer.origin, 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify({ name: 'thesis.pdf', replace: true }),
  });
  const { port, token } = viewer;
  const attempts = [
    ['the cookie vorn view set before', await saveAs({ Cookie: `vorn_token_${port}=${token}` })],
    ['a cookie of any name', await saveAs({ Cookie: `token=${token}; vorn_token=${token}` })],
    ['the token in the address', await saveAs({}, `/api/saveas?token=${token}`)],
    ['the token in the Referer', await saveAs({ Referer: `${viewer.origin}/?token=${token}` })],
    ['the token as a bearer', await saveAs({ Authorization: `Bearer ${token}` })],
  ];
  for (const [what, answer] of attempts) {
    assert.equal(answer.status, 403, what);
    assert.match(answer.json?.error ?? '', /token/, what);
    assert.equal(answer.headers.connection, 'close', what);
  }
  assert.equal(readFileSync(thesis, 'utf8'), '%PDF-1.4 the thesis\n');
  // Reading, too, needs the header: the token in an address reads nothing.
  assert.equal((await send(viewer, { token: false, path: `/api/state?token=${token}` })).status, 403);
  assert.equal((await send(viewer, { token: false, path: `/page/1.png?token=${token}` })).status, 403);
  assert.equal((await send(viewer, { token: false, path: `/thumbnail/1.png?scale=0.2&token=${token}` })).status, 403);

  // With the header, as the viewer's page sends it, the same request works.
  const saved = await saveAs(viewer.tokenHeader);
  assert.equal(saved.status, 200, saved.text);
  assert.equal(saved.json.saved, 'thesis.pdf');
  assert.match(readFileSync(thesis, 'latin1'), /^%PDF-/);
  assert.notEqual(readFileSync(thesis, 'latin1'), '%PDF-1.4 the thesis\n');
});

test('a page of another program on another port gets no token from the browser and can change nothing', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));
  const thesis = join(folder, 'thesis.pdf');
  writeFileSync(thesis, '%PDF-1.4 the thesis\n');
  const { context, page } = await openBrowser(t, viewer, 'security-other-port');
  // The first visit's address is gone from the address bar; a reload keeps the token in the tab.
  assert.equal(page.url(), `${viewer.origin}/`);
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');

  // Another local server, as another user's or a sandboxed app's would be:
  // what the browser sends it is kept, and its page tries what it can.
  const seen = [];
  const other = createServer((req, res) => {
    seen.push({ url: req.url, cookie: req.headers.cookie ?? '', referer: req.headers.referer ?? '' });
    res.setHeader('Content-Type', 'text/html');
    res.end(`<title>other</title>
<img src="${viewer.origin}/page/1.png">
<form id="f" method="post" action="${viewer.origin}/api/saveas" enctype="text/plain" target="sink">
<input name='{"name":"thesis.pdf","replace":true,"x":"' value='"}'></form><iframe name="sink"></iframe>
<script>
  fetch('${viewer.origin}/api/saveas', { method: 'POST', mode: 'no-cors', credentials: 'include',
    headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ name: 'thesis.pdf', replace: true }) })
    .finally(() => { document.getElementById('f').submit(); setTimeout(() => { document.title = 'tried'; }, 500); });
</script>`);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  t.after(() => other.close());
  const attacker = await context.newPage();
  await attacker.goto(`http://127.0.0.1:${other.address().port}/`);
  await attacker.waitForFunction(() => document.title === 'tried');
  await attacker.screenshot({ path: screenshotPath('security-other-port-attacker') });
  await attacker.close();

  assert.ok(seen.length > 0);
  for (const request of seen) {
    assert.doesNotMatch(request.cookie, new RegExp(viewer.token), request.url);
    assert.doesNotMatch(request.referer, new RegExp(viewer.token), request.url);
  }
  assert.equal(readFileSync(thesis, 'utf8'), '%PDF-1.4 the thesis\n');
  await unchanged(viewer);
  // The viewer's own page goes on.
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.body.dataset.shownPage === '2');
});

test('without the token a browser is told how to open the viewer; a script gets JSON', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 2));
  const navigation = { Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8' };
  const cases = [
    ['a navigation to a route', { path: '/api/state', headers: navigation }, 'html'],
    ['a navigation to a picture', { path: '/page/1.png', headers: navigation }, 'html'],
    ['the first visit with a wrong token', { path: `/?token=${'0'.repeat(64)}`, headers: navigation }, 'html'],
    ['a form posting a wrong token', {
      method: 'POST', path: '/', body: `token=${'0'.repeat(64)}`,
      headers: { ...navigation, 'Content-Type': 'application/x-www-form-urlencoded', Origin: 'null' },
    }, 'html'],
    ['a script', { path: '/api/state', headers: { Accept: '*/*' } }, 'json'],
    ['a picture', { path: '/page/1.png', headers: { Accept: 'image/avif,image/webp,*/*' } }, 'json'],
  ];
  for (const [what, options, kind] of cases) {
    const answer = await send(viewer, { token: false, ...options });
    assert.equal(answer.status, 403, what);
    if (kind === 'html') {
      assert.match(answer.headers['content-type'], /^text\/html/, what);
      assert.match(answer.text, /<h1>Open the viewer from its address<\/h1>/, what);
      assert.match(answer.text, new RegExp(`http://127\\.0\\.0\\.1:${viewer.port}/\\?token=`), what);
      assert.doesNotMatch(answer.text, new RegExp(viewer.token), what);
    } else {
      assert.match(answer.headers['content-type'], /^application\/json/, what);
      assert.equal(answer.json.needsToken, true, what);
    }
  }
  // The first visit by a form, as the page of --open makes it: the page
  // with its token, from an origin of null (a file).
  const opened = await send(viewer, {
    method: 'POST', path: '/', token: false, body: `token=${viewer.token}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', Origin: 'null' },
  });
  assert.equal(opened.status, 200);
  assert.match(opened.text, new RegExp(`<meta name="vorn-token" content="${viewer.token}">`));

  // In a browser: a tab on the viewer's address without the token, and one
  // on a route.
  const { context } = await openBrowser(t, viewer, 'security-no-token-viewer');
  const bare = await context.newPage();
  await bare.goto(`${viewer.origin}/`);
  const notice = bare.getByRole('alert').filter({ hasText: 'Open the viewer from its address' });
  await notice.waitFor();
  assert.match(await notice.textContent(), /The access token is missing or wrong: open the address that vorn view printed/);
  await bare.screenshot({ path: screenshotPath('security-no-token-page') });
  await bare.goto(`${viewer.origin}/api/state`);
  assert.equal(await bare.locator('h1').textContent(), 'Open the viewer from its address');
  await bare.screenshot({ path: screenshotPath('security-no-token-route') });
  await bare.close();
});
