// The program's streamable-HTTP transport as the official MCP client sees it: the client
// connects, lists and calls tools, survives keep-alive comments during a slow call, ends
// its session, and reports no transport error along the way.
//
// Run from the repository root after building the fixture:
//   TASVEN_MCP_FIXTURE=build/tests/mcp_fixture node --test tests/mcp_conformance/
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { countingFetch, keepAliveMs, startFixture } from './harness.mjs';

let fixture;
let url;

before(async () => {
  fixture = await startFixture([], 'tasven-mcp-conformance-');
  url = fixture.url;
});

after(() => fixture?.stop());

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
