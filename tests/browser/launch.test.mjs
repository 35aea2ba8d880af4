// How vorn view starts: the port it listens on is its own, and --open
// hands the browser a page in a file only the user can read, so that the
// token is on no command line and in no address the browser keeps.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { textDocument } from './fixtures.mjs';
import { VORN, openBrowser, screenshotPath, startViewer, workFolder } from './harness.mjs';

// Runs vorn with args to its end (or kills it after `seconds`).
function runToEnd(args, seconds = 20) {
  const all = [...args];
  if (process.env.VORN_PLUG_INS) all.push('--plug-ins', process.env.VORN_PLUG_INS);
  return new Promise((resolve) => {
    const child = spawn(VORN, all, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

test('a port that another vorn view listens on is refused, not shared', async (t) => {
  const folder = workFolder(t);
  const file = textDocument(join(folder, 'report.pdf'), 1);
  const first = await startViewer(t, file);
  const { page } = await openBrowser(t, first, 'launch-port-next-run');
  const second = await runToEnd(['view', file, '--port', String(first.port)]);
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 2, signal: null }, second.stderr);
  assert.equal(second.stdout, '');
  assert.match(second.stderr, new RegExp(`^vorn: cannot listen on 127\\.0\\.0\\.1:${first.port}: the port is in use$`, 'm'));
  // The first goes on answering alone.
  const answer = await fetch(`${first.origin}/api/state`, { headers: first.tokenHeader });
  assert.equal(answer.status, 200);
  assert.equal((await answer.json()).file, 'report.pdf');
  assert.deepEqual(await first.stop(), { code: 0, signal: null });
  // Once it has stopped, the port is free again. A tab of the first run,
  // reloaded, has a token of no use now, and says how to open the viewer.
  const third = await startViewer(t, file, ['--port', String(first.port)]);
  assert.equal(third.port, first.port);
  await page.reload();
  const notice = page.getByRole('alert').filter({ hasText: 'Open the viewer from its address' });
  await notice.waitFor();
  assert.match(await notice.textContent(), /the address that vorn view printed/);
});

// The processes' command lines that hold text, as anyone can read them.
function commandLinesWith(text) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let line = '';
    try { line = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch (error) { continue; }
    if (line.includes(text)) found.push(`${pid}: ${line.replaceAll('\0', ' ')}`);
  }
  return found;
}

// Every file under folder whose bytes hold text.
function filesWith(folder, text) {
  const found = [];
  for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    try { if (readFileSync(path).includes(text)) found.push(path); } catch (error) { /* gone meanwhile */ }
  }
  return found;
}

test('--open gives xdg-open a private file that opens the viewer, and no token anywhere it would show', async (t) => {
  const folder = workFolder(t);
  const file = textDocument(join(folder, 'report.pdf'), 2);
  // An xdg-open of the test's, first on PATH: it keeps what it was given
  // and what it found there.
  const bin = join(folder, 'bin');
  const seen = join(folder, 'seen');
  mkdirSync(bin);
  mkdirSync(seen);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh
printf '%s\\n' "$@" > "${seen}/argv.tmp"
stat -c '%a %u' "$1" > "${seen}/file"
stat -c '%a %u' "$(dirname "$1")" > "${seen}/folder"
cat "$1" > "${seen}/page.html"
mv "${seen}/argv.tmp" "${seen}/argv"
`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const viewer = await startViewer(t, file, ['--open'], { env: { PATH: `${bin}:${process.env.PATH}` } });
  const argv = join(seen, 'argv');
  for (let k = 0; k < 100 && !existsSync(argv); ++k) await new Promise((resolve) => { setTimeout(resolve, 100); });

  const [opened, ...more] = readFileSync(argv, 'utf8').trimEnd().split('\n');
  assert.deepEqual(more, []);
  assert.match(opened, /^\/.*\/open\.html$/);
  assert.doesNotMatch(opened, new RegExp(viewer.token));
  const uid = String(process.getuid());
  assert.equal(readFileSync(join(seen, 'file'), 'utf8').trim(), `600 ${uid}`);
  assert.equal(readFileSync(join(seen, 'folder'), 'utf8').trim(), `700 ${uid}`);
  assert.ok(readFileSync(join(seen, 'page.html'), 'utf8').includes(viewer.token));
  assert.deepEqual(commandLinesWith(viewer.token), []);

  // The browser opens the file, as the desktop's would: the viewer comes
  // up at its plain address, and stays up across a reload.
  const { context, page, profile, problems } = await openBrowser(t, viewer, 'launch-open', { address: `file://${opened}` });
  assert.equal(page.url(), `${viewer.origin}/`);
  assert.equal(await page.title(), 'report.pdf \u2013 VORN viewer');
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(page.url(), `${viewer.origin}/`);
  assert.deepEqual(problems, []);
  await page.screenshot({ path: screenshotPath('launch-open-reloaded') });
  // The browser keeps the token nowhere in its profile: not in its
  // history, not in its sessions.
  await context.close();
  assert.deepEqual(filesWith(profile, viewer.token), []);

  assert.deepEqual(await viewer.stop(), { code: 0, signal: null });
  assert.ok(!existsSync(opened), 'the page that opens the viewer is removed');
  assert.ok(!existsSync(dirname(opened)), 'and its folder');
});
