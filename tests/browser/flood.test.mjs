// A flood of connections without the token, as another local user could
// make one: headers trickled a byte at a time (slowloris), bodies of a
// gigabyte announced, connections that send nothing, kept-alive ones left
// idle, and complete requests by the hundred. The viewer's own page is
// still answered at once, and every connection of the flood is ended by
// the server in its time, none left holding a thread.
import assert from 'node:assert/strict';
import { Agent, request } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import { textDocument } from './fixtures.mjs';
import { openBrowser, startViewer, workFolder } from './harness.mjs';

const BOUND = 2000; // ms: an answer to the page, at most, under the flood; it takes a few ms alone
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// A raw connection of the flood: what it sends at once, then a byte every
// `every` ms of `trickle`. Resolves `ended` with the time the server ended it.
function floodConnection(port, { first = '', trickle = '', every = 1000 }) {
  const socket = connect(port, '127.0.0.1');
  const c = { socket, answer: '', opened: Date.now(), endedAt: null };
  socket.setEncoding('latin1');
  socket.on('error', () => {});
  socket.on('data', (d) => { c.answer += d; });
  let at = 0;
  const timer = setInterval(() => { if (at < trickle.length) socket.write(trickle[at++]); }, every);
  c.ended = new Promise((resolve) => socket.on('close', () => {
    clearInterval(timer);
    c.endedAt = Date.now();
    resolve();
  }));
  socket.on('connect', () => { if (first) socket.write(first); });
  c.destroy = () => { clearInterval(timer); socket.destroy(); };
  return c;
}

// A request as the viewer's page makes it, on a connection of its own;
// gives its status and how long it took (status 'no answer' past 3 BOUNDs).
function own(viewer, method, path, body) {
  return new Promise((resolve) => {
    const started = Date.now();
    const headers = { Host: `127.0.0.1:${viewer.port}`, ...viewer.tokenHeader };
    if (body !== undefined) {
      Object.assign(headers, { Origin: viewer.origin, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    }
    const req = request({ host: '127.0.0.1', port: viewer.port, method, path, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ path, status: res.statusCode, ms: Date.now() - started }));
    });
    req.setTimeout(3 * BOUND, () => {
      req.destroy();
      resolve({ path, status: 'no answer', ms: Date.now() - started });
    });
    req.on('error', (error) => resolve({ path, status: error.code, ms: Date.now() - started }));
    req.end(body);
  });
}

test('a flood without the token: the page is answered at once, and the flood is let go', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'report.pdf'), 3));
  const { page, problems } = await openBrowser(t, viewer, 'flood-page-turns');
  const host = `Host: 127.0.0.1:${viewer.port}\r\n`;

  const slow = Array.from({ length: 40 }, () => floodConnection(viewer.port, {
    trickle: `GET /api/state HTTP/1.1\r\n${host}X-Filler: ${'z'.repeat(100)}\r\n\r\n`,
  }));
  const oversized = Array.from({ length: 4 }, () => floodConnection(viewer.port, {
    first: `POST /api/saveas HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n`,
    trickle: '{'.repeat(100),
  }));
  const silent = Array.from({ length: 20 }, () => floodConnection(viewer.port, {}));
  // Kept alive after an answer, with the token, and left idle: a browser's
  // spare connections, or a script's.
  const agent = new Agent({ keepAlive: true, maxSockets: 20 });
  t.after(() => agent.destroy());
  await Promise.all(Array.from({ length: 20 }, () => new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: viewer.port, path: '/api/state', agent,
      headers: { Host: `127.0.0.1:${viewer.port}`, ...viewer.tokenHeader } }, (res) => { res.resume(); res.on('end', resolve); });
    req.on('error', reject);
    req.end();
  })));
  const flood = [...slow, ...oversized, ...silent];
  t.after(() => { for (const c of flood) c.destroy(); });
  // Complete requests without the token, a hundred at once.
  const many = Array.from({ length: 100 }, () => floodConnection(viewer.port, {
    first: `GET /api/state HTTP/1.1\r\n${host}\r\n`,
  }));
  await sleep(1000);

  // The page's own requests while the flood lasts: each answered within
  // the bound. A page turn in the browser too.
  const answers = [];
  for (let k = 0; k < 12; ++k) {
    const [method, path, body] = [
      ['GET', '/api/state'], ['GET', '/page/1.png?scale=1'], ['GET', '/api/menus/x?page=1'],
      ['GET', '/thumbnail/2.png?scale=0.2'], ['POST', '/api/undo', '{}'],
    ][k % 5];
    answers.push(await own(viewer, method, path, body));
    await sleep(150);
  }
  const turned = Date.now();
  await page.getByLabel('Page on screen').focus();
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.body.dataset.shownPage === '2', null, { timeout: 3 * BOUND });
  const turn = Date.now() - turned;
  t.diagnostic(`answers under the flood, ms: ${answers.map((a) => a.ms).join(' ')}; a page turn: ${turn} ms`);
  for (const answer of answers) {
    assert.ok([200, 409].includes(answer.status), JSON.stringify(answer));
    assert.ok(answer.ms < BOUND, JSON.stringify(answer));
  }
  assert.ok(turn < BOUND, `a page turn took ${turn} ms`);

  // The flood is let go: the complete requests and the oversized bodies
  // answered at once and ended; the trickled headers and the silent
  // connections ended once their time ran out (2 s for a whole request,
  // 5 s between requests), whatever they still send.
  await Promise.all([...many, ...oversized].map((c) => c.ended));
  for (const c of [...many, ...oversized]) {
    assert.match(c.answer, /^HTTP\/1\.1 403 /);
    assert.ok(c.endedAt - c.opened < BOUND + 1000, `ended after ${c.endedAt - c.opened} ms`);
  }
  await Promise.all([...slow, ...silent].map((c) => c.ended));
  for (const c of slow) {
    assert.equal(c.answer, '');
    // Its first byte a second after it opened.
    assert.ok(c.endedAt - c.opened < 1000 + 2000 + BOUND, `a trickle ended after ${c.endedAt - c.opened} ms`);
  }
  for (const c of silent) assert.ok(c.endedAt - c.opened < 5000 + BOUND, `ended after ${c.endedAt - c.opened} ms`);
  assert.deepEqual(problems, []);
  assert.equal(viewer.exited, null, viewer.stderr);
});
