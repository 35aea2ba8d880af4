// vorn view under a load of concurrent requests, as many browser tabs and
// a script would make: picks, Undo and Redo, saves, the menus, the state
// and pages, and page pictures and thumbnails at several scales, for some
// seconds, from more clients than the server has threads: half of them
// keep their connection, half make a new one for each request, so that
// requests move between the server's threads. Every answer
// must be one the route gives (no 5xx, no dropped connection); afterwards,
// undoing every step gives back exactly the boxes the file was opened with,
// and vorn view stops cleanly. The tsan preset runs it under
// ThreadSanitizer, whose first report ends vorn view and fails the test.
//
//   VORN_LOAD_SECONDS  how long the load lasts (6)
//   VORN_LOAD_CLIENTS  clients at once (16)
import assert from 'node:assert/strict';
import { Agent, request } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { textDocument } from '../browser/fixtures.mjs';
import { startViewer, workFolder } from '../browser/harness.mjs';

const SECONDS = Number(process.env.VORN_LOAD_SECONDS || 6);
const CLIENTS = Number(process.env.VORN_LOAD_CLIENTS || 16);
const PAGES = 8;

function client(viewer) {
  const agent = new Agent({ keepAlive: true, maxSockets: CLIENTS });
  const send = (method, path, body, keep = true) => new Promise((resolve, reject) => {
    const headers = { Host: `127.0.0.1:${viewer.port}`, ...viewer.tokenHeader };
    if (!keep) headers.Connection = 'close';
    let text;
    if (method === 'POST') {
      text = JSON.stringify(body ?? {});
      Object.assign(headers, {
        Origin: `http://127.0.0.1:${viewer.port}`, 'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
      });
    }
    const req = request({ host: '127.0.0.1', port: viewer.port, method, path, headers, agent: keep ? agent : false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => {
        const data = Buffer.concat(chunks);
        let json = null;
        if ((res.headers['content-type'] || '').startsWith('application/json')) json = JSON.parse(data.toString('utf8'));
        resolve({ status: res.statusCode, headers: res.headers, json, data });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (text !== undefined) req.write(text);
    req.end();
  });
  return { send, close: () => agent.destroy() };
}

// The ids of the plug-in's page items: Extensions > Quorvelta > VORN.
async function pageItems(send) {
  let id = 'x';
  for (const title of ['Quorvelta', 'VORN']) {
    const menu = await send('GET', `/api/menus/${id}?page=1`);
    id = menu.json.items.find((item) => item.title === title).id;
  }
  const menu = await send('GET', `/api/menus/${id}?page=1`);
  return menu.json.items.filter((item) => item.kind === 'item').map((item) => item.id);
}

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const pick = (list) => list[Math.floor(Math.random() * list.length)];
const page = () => 1 + Math.floor(Math.random() * PAGES);

test('vorn view under concurrent requests answers each and keeps one history', async (t) => {
  const folder = workFolder(t);
  const viewer = await startViewer(t, textDocument(join(folder, 'load.pdf'), PAGES));
  const { send, close } = client(viewer);
  t.after(close);
  const opened = (await send('GET', '/api/pages')).json.pages.map((p) => p.crop);
  const items = await pageItems(send);
  assert.ok(items.length >= 5, `the plug-in's items: ${items}`);

  // What each kind of request may be answered with: 409 is Undo or Redo
  // with nothing to do.
  const kinds = {
    state: { weight: 8, ok: [200], go: (s) => s('GET', '/api/state') },
    pages: { weight: 8, ok: [200], go: (s) => s('GET', '/api/pages') },
    menubar: { weight: 2, ok: [200], go: (s) => s('GET', '/api/menubar') },
    menu: { weight: 8, ok: [200], go: (s) => s('GET', `/api/menus/${pick(['x', 'x.0', 'edit', 'file'])}?page=${page()}`) },
    pick: { weight: 20, ok: [200], go: (s) => s('POST', '/api/pick', { item: pick(items), page: page() }) },
    undo: { weight: 8, ok: [200, 409], go: (s) => s('POST', '/api/undo') },
    redo: { weight: 4, ok: [200, 409], go: (s) => s('POST', '/api/redo') },
    save: { weight: 1, ok: [200], go: (s) => s('POST', '/api/save') },
    picture: {
      weight: 14, ok: [200], png: true,
      go: (s) => s('GET', `/page/${page()}.png?scale=${pick([0.5, 1, 4 / 3])}&media=${pick([0, 1])}`),
    },
    thumbnail: { weight: 14, ok: [200], png: true, go: (s) => s('GET', `/thumbnail/${page()}.png?scale=0.2`) },
  };
  const draw = Object.entries(kinds).flatMap(([name, kind]) => Array(kind.weight).fill(name));
  const done = Object.fromEntries(Object.keys(kinds).map((name) => [name, 0]));
  const wrong = [];

  const started = Date.now();
  const end = started + SECONDS * 1000;
  await Promise.all(Array.from({ length: CLIENTS }, async (_, k) => {
    const keep = k % 2 === 0;
    const mine = (method, path, body) => send(method, path, body, keep);
    while (Date.now() < end && wrong.length < 5) {
      const name = pick(draw);
      const kind = kinds[name];
      let answer;
      try {
        answer = await kind.go(mine);
      } catch (error) {
        wrong.push(`${name}: ${error.message}`);
        continue;
      }
      ++done[name];
      if (!kind.ok.includes(answer.status)) {
        wrong.push(`${name}: ${answer.status} ${answer.data.toString('utf8', 0, 300)}`);
      } else if (kind.png && answer.status === 200 && !answer.data.subarray(0, 8).equals(PNG)) {
        wrong.push(`${name}: not a PNG picture`);
      }
    }
  }));
  const seconds = (Date.now() - started) / 1000;
  const total = Object.values(done).reduce((a, b) => a + b, 0);
  t.diagnostic(`${total} requests in ${seconds.toFixed(1)} s from ${CLIENTS} clients: ${JSON.stringify(done)}`);
  if (wrong.length > 0) {
    // vorn view may have ended: what it said is the cause.
    await viewer.stop();
    await viewer.waitForClose();
    assert.fail(`answers not expected:\n${wrong.join('\n')}\nvorn view's standard error:\n${viewer.stderr}`);
  }
  assert.ok(done.pick > 0 && done.picture > 0 && done.undo > 0, JSON.stringify(done));

  // One history came of all those picks: undone step by step, it ends at
  // the boxes the file was opened with, and the pictures are drawn so.
  let undone = 0;
  for (;;) {
    const answer = await send('POST', '/api/undo');
    if (answer.status === 409) break;
    assert.equal(answer.status, 200, answer.data.toString());
    ++undone;
  }
  t.diagnostic(`${undone} steps undone`);
  const state = (await send('GET', '/api/state')).json;
  assert.equal(state.undo, null);
  const pages = (await send('GET', '/api/pages')).json.pages.map((p) => p.crop);
  assert.deepEqual(pages, opened);
  for (let number = 1; number <= PAGES; ++number) {
    const picture = await send('GET', `/page/${number}.png?scale=0.5`);
    assert.equal(picture.status, 200);
    assert.deepEqual(picture.headers['x-vorn-crop-box'].split(' ').map(Number), opened[number - 1]);
  }

  close();
  const exit = await viewer.stop();
  assert.deepEqual(exit, { code: 0, signal: null }, viewer.stderr);
});
