// The task pane in Debian's Chromium against a real Lumbrevane: messages pass both ways between the page
// and a plain HTTP client, and the page finds the relay again after the application restarts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

const HOST = '127.0.0.1';
const PORT = 3990;
const BASE = `http://${HOST}:${PORT}`;
const WAIT_MS = 30000;  // for anything the page should do soon; a long poll answers within 20 s

const exe = process.env.LUMBREVANE_EXE;
const isRoot = process.getuid?.() === 0;

function findChromium() {
  const dirs = (process.env.PATH ?? '').split(delimiter).filter(Boolean);
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of dirs) {
      const file = join(dir, name);
      try {
        accessSync(file, constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  return '/usr/bin/chromium';
}

// One request with node's own client, on a connection of its own, like any local program would.
function request(method, path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: HOST, port: PORT, method, path, agent: false, timeout: WAIT_MS,
      headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {},
    }, (res) => {
      const parts = [];
      res.on('data', (c) => parts.push(c));
      res.on('end', () => {
        const text = Buffer.concat(parts).toString('utf8');
        try {
          resolve({ status: res.statusCode, json: JSON.parse(text) });
        } catch {
          reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        }
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer`)));
    req.on('error', reject);
    req.end(data);
  });
}

const send = async (from, msg) => (await request('POST', '/relay/send', { from, msg })).json.rev;
const currentRev = async () => (await request('GET', '/relay/poll?since=-1')).json.rev;

function portAnswers() {
  return new Promise((resolve) => {
    const s = net.connect({ host: HOST, port: PORT });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Lumbrevane in a home and XDG folders of its own, with no display.
class App {
  constructor(root) {
    this.env = { PATH: process.env.PATH ?? '/usr/bin:/bin', LANG: 'C.UTF-8', QT_QPA_PLATFORM: 'offscreen' };
    // Sanitizer builds report through these.
    for (const key of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS']) {
      if (process.env[key] !== undefined) this.env[key] = process.env[key];
    }
    for (const [key, dir] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
      ['XDG_CACHE_HOME', 'cache'], ['XDG_STATE_HOME', 'state'], ['XDG_RUNTIME_DIR', 'runtime']]) {
      this.env[key] = join(root, dir);
      mkdirSync(this.env[key], { mode: 0o700 });
    }
    this.child = null;
  }

  async start() {
    const child = spawn(exe, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    this.output = '';
    child.stdout.on('data', (c) => { this.output += c; });
    child.stderr.on('data', (c) => { this.output += c; });
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const spawned = await new Promise((resolve) => {
      child.once('spawn', () => resolve(null));
      child.once('error', (err) => resolve(err));
    });
    if (spawned) throw new Error(`cannot start ${exe}: ${spawned.message}`);
    let gone = null;
    this.exited.then((how) => { gone = how; });
    for (let i = 0; i < 200; i++) {
      if (gone) throw new Error(`Lumbrevane ended (${JSON.stringify(gone)}) before it listened:\n${this.output}`);
      if (await portAnswers()) return;
      await sleep(50);
    }
    throw new Error(`Lumbrevane did not listen on port ${PORT} within 10 s:\n${this.output}`);
  }

  // Ends the application with SIGTERM (SIGKILL if it hangs), and fails unless it ended cleanly: with
  // status 0 or by SIGTERM itself. A sanitizer finding, for one, ends it otherwise.
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const late = setTimeout(() => child.kill('SIGKILL'), 10000);
    const { code, signal } = await this.exited;
    clearTimeout(late);
    if (!(code === 0 || signal === 'SIGTERM')) {
      throw new Error(`Lumbrevane ended with ${signal ?? `status ${code}`}:\n${this.output}`);
    }
  }
}

let root;
let app;
let context;
let page;
const pageErrors = [];
let pollsOpen = 0;
let mostPollsOpen = 0;

before(async () => {
  assert.ok(exe, 'LUMBREVANE_EXE must name the Lumbrevane executable');
  if (await portAnswers()) {
    throw new Error(`port ${PORT} on ${HOST} is already taken; stop whatever listens there (another Lumbrevane?)`);
  }
  root = mkdtempSync(join(tmpdir(), 'lumbrevane-e2e-'));
  app = new App(root);
  await app.start();

  const profile = join(root, 'chromium-profile');
  mkdirSync(profile);
  // Playwright adds --headless itself, and --no-sandbox whenever the sandbox is off: keep it on unless root,
  // where Chromium will not start with it.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !isRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 360, height: 640 },
  });
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const isPoll = (r) => new URL(r.url()).pathname === '/relay/poll';
  page.on('request', (r) => { if (isPoll(r)) mostPollsOpen = Math.max(mostPollsOpen, ++pollsOpen); });
  for (const ev of ['requestfinished', 'requestfailed']) page.on(ev, (r) => { if (isPoll(r)) pollsOpen--; });
});

after(async () => {
  await context?.close().catch(() => {});
  await app?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const status = () => page.locator('#status');
const item = (rev) => page.locator(`#messages li[data-rev="${rev}"]`);

test('the task pane loads, reaches the relay and shows what it already holds', async () => {
  const earlier = await send('before the pane', 'sent before the pane opened');
  const res = await page.goto(`${BASE}/`);
  assert.equal(res.status(), 200);
  assert.equal(await page.title(), 'Ruzuv');
  await status().and(page.locator('[data-state="live"]')).waitFor({ timeout: WAIT_MS });
  assert.equal(await page.locator('#status-text').textContent(), 'Connected');
  await item(earlier).waitFor({ timeout: WAIT_MS });
  assert.equal(await item(earlier).locator('.text').textContent(), 'sent before the pane opened');
});

test('a message sent by a plain HTTP client shows in the pane as text', async () => {
  const text = '<img src=x onerror="document.title=1"> & <b>bold</b>\nsecond line';
  const rev = await send('curl side', text);
  await item(rev).waitFor({ timeout: WAIT_MS });
  assert.equal(await item(rev).locator('.from').textContent(), 'curl side');
  assert.equal(await item(rev).locator('.text').textContent(), text);
  assert.equal(await item(rev).locator('img, b').count(), 0);
  assert.equal(await page.title(), 'Ruzuv');

  const json = await send(null, { slide: 3, tags: ['a'] });
  await item(json).waitFor({ timeout: WAIT_MS });
  assert.equal(await item(json).locator('.text').textContent(), '{"slide":3,"tags":["a"]}');
  assert.equal(await item(json).locator('.from').textContent(), 'Anonymous');
  assert.equal(await page.locator('#empty').isHidden(), true);
});

test('a message written in the pane reaches a plain HTTP poll', async () => {
  const since = await currentRev();
  const poll = request('GET', `/relay/poll?since=${since}`);
  await page.fill('#from', 'Pane tester');
  await page.fill('#msg', 'hello from the pane');
  await page.click('#send-button');
  const { status: code, json } = await poll;
  assert.equal(code, 200);
  assert.deepEqual(json, { rev: since + 1, msgs: [{ rev: since + 1, from: 'Pane tester', msg: 'hello from the pane' }] });

  await item(since + 1).waitFor({ timeout: WAIT_MS });
  assert.equal(await item(since + 1).getAttribute('class'), 'msg mine');
  assert.equal(await page.inputValue('#msg'), '');
  assert.equal(await page.locator('#send-error').isHidden(), true);
});

test('an empty message is not sent', async () => {
  const since = await currentRev();
  await page.fill('#msg', '   ');
  await page.press('#msg', 'Enter');
  await page.locator('#send-error').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.locator('#send-error').textContent(), 'Write a message first.');
  assert.equal(await currentRev(), since);
});

test('after Lumbrevane restarts the pane reconnects and follows the new relay', async () => {
  const seen = await currentRev();
  assert.ok(seen >= 4);
  await app.stop();
  await status().and(page.locator('[data-state="offline"]')).waitFor({ timeout: WAIT_MS });

  await app.start();
  await status().and(page.locator('[data-state="live"]')).waitFor({ timeout: WAIT_MS });
  // The new relay counts from 1 again, below what the pane has seen: it must still show the message.
  const rev = await send('after restart', 'still here');
  assert.equal(rev, 1);
  await page.locator('#messages li', { hasText: 'still here' }).waitFor({ timeout: WAIT_MS });
  assert.equal(await item(1).count(), 2);

  await page.fill('#msg', 'and back');
  await page.press('#msg', 'Enter');
  const { json } = await request('GET', '/relay/poll?since=1');
  assert.deepEqual(json.msgs, [{ rev: 2, from: 'Pane tester', msg: 'and back' }]);
});

test('the pane never had two polls open at once and raised no script error', () => {
  assert.equal(mostPollsOpen, 1);
  assert.deepEqual(pageErrors, []);
});
