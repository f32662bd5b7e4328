// The program's streamable-HTTP transport as the official MCP client sees it: the client
// connects, lists and calls tools, survives keep-alive comments during a slow call, ends
// its session, and reports no transport error along the way.
//
// Run from the repository root after building the fixture:
//   TASVEN_MCP_FIXTURE=build/tests/mcp_fixture node --test tests/mcp_conformance/
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixture = path.resolve(repo, process.env.TASVEN_MCP_FIXTURE ?? 'build/tests/mcp_fixture');
const keepAliveMs = 200;
const deadlineMs = 10_000;

let sandbox;
let server;
let url;

// Starts the fixture with its own HOME, TMPDIR and XDG folders and waits for its URL line.
async function startFixture() {
  sandbox = mkdtempSync(path.join(tmpdir(), 'tasven-mcp-conformance-'));
  const env = { ...process.env };
  for (const [name, dir] of [
    ['HOME', 'home'],
    ['TMPDIR', 'tmp'],
    ['XDG_RUNTIME_DIR', 'runtime'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    const full = path.join(sandbox, dir);
    mkdirSync(full, { mode: 0o700 });
    env[name] = full;
  }
  server = spawn(fixture, ['--keep-alive-ms', String(keepAliveMs)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  const first = new Promise((resolve, reject) => {
    lines.once('line', resolve);
    server.once('exit', (code) => reject(new Error(`fixture exited with ${code} before printing its URL`)));
    server.once('error', reject);
    setTimeout(() => reject(new Error(`no URL from ${fixture} within ${deadlineMs} ms`)), deadlineMs).unref();
  });
  return new URL((await first).trim());
}

// fetch that also counts the keep-alive comments of every event stream it receives; the
// client hides comments, so this is how the test knows they were there.
function countingFetch(counter) {
  return async (input, init) => {
    const response = await fetch(input, init);
    if (!response.body || !(response.headers.get('content-type') ?? '').startsWith('text/event-stream')) {
      return response;
    }
    const [forClient, forCount] = response.body.tee();
    (async () => {
      const decoder = new TextDecoder();
      let text = '';
      try {
        for await (const bytes of forCount) {
          text += decoder.decode(bytes, { stream: true });
          let at;
          while ((at = text.indexOf(': keep-alive\n\n')) >= 0) {
            counter.keepAlives += 1;
            text = text.slice(at + 1);
          }
        }
      } catch {
        // The client aborted the stream; nothing left to count.
      }
    })();
    return new Response(forClient, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
}

before(async () => {
  url = await startFixture();
});

after(() => {
  server?.stdin.end();
  if (sandbox) rmSync(sandbox, { recursive: true, force: true });
});

test('the official client works a session from start to end', async () => {
  const counter = { keepAlives: 0 };
  const transportErrors = [];
  const transport = new StreamableHTTPClientTransport(url, { fetch: countingFetch(counter) });
  const client = new Client({ name: 'conformance', version: '1.0.0' });
  client.onerror = (error) => transportErrors.push(error);

  await client.connect(transport);
  assert.match(transport.sessionId ?? '', /^[0-9a-f]{32}$/);
  assert.equal(transport.protocolVersion, '2024-11-05');

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), ['echo', 'slow']);

  const echoed = await client.callTool({ name: 'echo', arguments: { word: 'hi', n: 2 } });
  assert.deepEqual(JSON.parse(echoed.content[0].text), { word: 'hi', n: 2 });

  // Longer than two keep-alive intervals, so comments arrive before the answer.
  const before = counter.keepAlives;
  const slow = await client.callTool({ name: 'slow', arguments: { ms: keepAliveMs * 4 } });
  assert.equal(slow.content[0].text, `waited ${keepAliveMs * 4} ms`);
  assert.ok(counter.keepAlives - before >= 2, `saw ${counter.keepAlives - before} keep-alive comments`);

  const sessionId = transport.sessionId;
  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);

  // The ended session is gone for good: a request naming it is answered 404.
  const stale = new StreamableHTTPClientTransport(url, { sessionId });
  await stale.start();
  await assert.rejects(
    stale.send({ jsonrpc: '2.0', id: 99, method: 'tools/list', params: {} }),
    (error) => error instanceof StreamableHTTPError && error.code === 404,
  );
  await stale.close();

  assert.deepEqual(transportErrors.map(String), []);
  // Closing aborts the client's open GET stream, which it reports as an error of its own.
  client.onerror = undefined;
  await client.close();
});

test('a cancelled call is dropped by the server and the session goes on', async () => {
  const transportErrors = [];
  const transport = new StreamableHTTPClientTransport(url);
  const client = new Client({ name: 'conformance', version: '1.0.0' });
  client.onerror = (error) => transportErrors.push(error);
  await client.connect(transport);

  const abort = new AbortController();
  const call = client.callTool({ name: 'slow', arguments: { ms: 60_000 } }, undefined, { signal: abort.signal });
  setTimeout(() => abort.abort('enough'), keepAliveMs);
  await assert.rejects(call);

  const echoed = await client.callTool({ name: 'echo', arguments: { after: true } });
  assert.deepEqual(JSON.parse(echoed.content[0].text), { after: true });

  assert.deepEqual(transportErrors.map(String), []);
  client.onerror = undefined;
  await transport.terminateSession();
  await client.close();
});
