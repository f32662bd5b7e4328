// The built interface in headless Chromium, served from src-ui/dist by a small local
// server, with a fake page API in place of the native shell: commands answer from a table
// the test gives, events can be sent into the page.
import http from 'node:http';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const dist = join(repoRoot, 'src-ui', 'dist');
export const artifacts = join(repoRoot, 'test-artifacts');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
};

export async function serveDist() {
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist)) { res.writeHead(403).end(); return; }
    if (!existsSync(file) || path.endsWith('/')) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// The fake page API: `answers` maps a command name to a value (or {error: text}); every call
// is recorded in window.__calls; window.__emit(event, payload) delivers an event.
function fakeApiScript(answers) {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    const handlers = new Map();
    window.__calls = [];
    window.__emit = (event, payload) => {
      for (const h of handlers.get(event) ?? []) h({ event, payload });
    };
    window.__tasven = Object.freeze({
      invoke(command, args) {
        window.__calls.push([command, args ?? {}]);
        if (command === 'plugin:event|listen' || command === 'plugin:event|unlisten') return Promise.resolve(null);
        const a = answers[command];
        if (a && typeof a === 'object' && 'error' in a) return Promise.reject(a.error);
        return Promise.resolve(a === undefined ? null : a);
      },
      listen(event, handler) {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event).add(handler);
        return Promise.resolve(() => { handlers.get(event)?.delete(handler); return Promise.resolve(); });
      },
      convertFileSrc(path) { return 'asset://localhost/' + encodeURIComponent(path); },
    });
  })();`;
}

export async function openPage({ answers = {}, storage = {} } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tasven-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1600, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const { server, url } = await serveDist();
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(fakeApiScript(answers));
  if (Object.keys(storage).length > 0) {
    await page.addInitScript((items) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }, storage);
  }
  await page.goto(url);
  return {
    page,
    errors,
    async close() {
      await context.close();
      server.close();
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), await page.screenshot());
}
