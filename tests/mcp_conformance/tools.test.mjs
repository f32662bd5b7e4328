// The pane tools as the official MCP client sees them: the real handler behind the real
// transport, serving pane-1 of a tab whose panes are real pseudo-terminals (see
// tests/fixtures_src/mcp_fixture.cpp, --panes). Lists and calls every tool, waits on a
// send_to_pane across keep-alive comments, and checks how errors reach the client.
//
// Run from the repository root after building the fixture:
//   TASVEN_MCP_FIXTURE=build/tests/mcp_fixture node --test tests/mcp_conformance/
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

import { countingFetch, startFixture } from './harness.mjs';

let fixture;
let url;

// A connected client whose transport errors are collected.
async function connect(options = {}) {
  const transport = new StreamableHTTPClientTransport(url, options);
  const client = new Client({ name: 'conformance', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  return { client, transport, errors };
}

// Closing aborts the client's open GET stream, which it reports as an error of its own.
async function finish({ client, transport, errors }) {
  assert.deepEqual(errors.map(String), []);
  client.onerror = undefined;
  if (transport.sessionId) await transport.terminateSession();
  await client.close();
}

function textOf(result) {
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

before(async () => {
  fixture = await startFixture(['--panes'], 'tasven-mcp-tools-');
  url = fixture.url;
});

after(() => fixture?.stop());

test('tools/list offers exactly the four pane tools with their argument schemas', async () => {
  const session = await connect();
  const { tools } = await session.client.listTools();
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(Object.keys(byName).sort(), ['list_panes', 'read_pane', 'send_to_pane', 'whoami']);

  for (const name of ['whoami', 'list_panes']) {
    assert.equal(byName[name].inputSchema.type, 'object', name);
    assert.deepEqual(byName[name].inputSchema.properties, {}, name);
  }
  const send = byName.send_to_pane.inputSchema;
  assert.equal(send.type, 'object');
  assert.deepEqual(send.required, ['id', 'text']);
  assert.deepEqual(Object.keys(send.properties).sort(), ['id', 'submit', 'text', 'timeout_sec', 'wait']);
  assert.equal(send.properties.timeout_sec.type, 'integer');
  assert.equal(send.properties.timeout_sec.minimum, 0);
  assert.equal(send.properties.wait.type, 'boolean');
  const read = byName.read_pane.inputSchema;
  assert.deepEqual(read.required, ['id']);
  assert.deepEqual(Object.keys(read.properties).sort(), ['id', 'last_n_lines']);
  assert.equal(read.properties.last_n_lines.type, 'integer');
  await finish(session);
});

test('whoami, list_panes and read_pane describe the tab as the pane server sees it', async () => {
  const session = await connect();
  const { client } = session;

  assert.deepEqual(JSON.parse(textOf(await client.callTool({ name: 'whoami', arguments: {} }))), { pane_id: 'pane-1' });

  const rows = JSON.parse(textOf(await client.callTool({ name: 'list_panes', arguments: {} })));
  assert.deepEqual(
    rows.map((r) => [r.id, r.is_self ?? false]),
    [
      ['pane-1', true],
      ['pane-2', false],
      ['pane-3', false],
    ],
  );
  for (const row of rows) {
    assert.equal(row.cli, 'shell');
    assert.ok(['idle', 'busy', 'empty'].includes(row.state), row.state);
  }

  // pane-3 printed its prompt when it started; a reader may still be on its way there.
  let tail;
  for (let i = 0; i < 50; i += 1) {
    tail = JSON.parse(textOf(await client.callTool({ name: 'read_pane', arguments: { id: 'pane-3', last_n_lines: 5 } })));
    if (tail.is_idle) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(tail.is_idle, true);
  assert.match(tail.output, /ready/);
  assert.doesNotMatch(tail.output, /\x1b/);
  await finish(session);
});

test('send_to_pane waits for the target across keep-alive comments and returns only its new output', async () => {
  const counter = { keepAlives: 0 };
  const session = await connect({ fetch: countingFetch(counter) });
  const before = counter.keepAlives;
  const result = await session.client.callTool(
    { name: 'send_to_pane', arguments: { id: 'pane-2', text: 'hello there', timeout_sec: 30 } },
    undefined,
    { timeout: 60_000 },
  );
  const answer = JSON.parse(textOf(result));
  assert.equal(answer.status, 'completed', JSON.stringify(answer));
  assert.equal(answer.pane_id, 'pane-2');
  assert.equal(answer.bytes_written, '[From pane-1] hello there'.length + 1);
  assert.match(answer.output, /working on: \[From pane-1\] hello there/);
  assert.match(answer.output, /done: \[From pane-1\] hello there/);
  assert.doesNotMatch(answer.output, /ready/, 'output from before the call is left out');
  // The call takes seconds; the comments kept its stream alive meanwhile.
  assert.ok(counter.keepAlives - before >= 2, `saw ${counter.keepAlives - before} keep-alive comments`);

  // Self-dispatch is refused as a tool answer, not a protocol error.
  const self = JSON.parse(textOf(await session.client.callTool({ name: 'send_to_pane', arguments: { id: 'pane-1', text: 'x' } })));
  assert.equal(self.status, 'failed');
  assert.equal(self.error, 'cannot send_to_pane to self');
  await finish(session);
});

test('protocol errors reach the client as McpError with code -32602', async () => {
  const session = await connect();
  const { client } = session;

  await assert.rejects(
    client.callTool({ name: 'no_such_tool', arguments: {} }),
    (error) => error instanceof McpError && error.code === ErrorCode.InvalidParams && /tool not found/.test(error.message),
  );

  const cases = [
    [{ id: 'pane-2', text: 'x', timeout_sec: -1 }, 'invalid value: integer `-1`, expected u64 (field `timeout_sec`)'],
    [{ id: 'pane-2', text: 'x', timeout_sec: '5' }, 'invalid type: string "5", expected u64 (field `timeout_sec`)'],
    [{ id: 'pane-2', text: 'x', timeout_sec: 5.5 }, 'invalid type: floating point `5.5`, expected u64 (field `timeout_sec`)'],
    [{ text: 'x' }, 'missing field `id`'],
  ];
  for (const [args, detail] of cases) {
    await assert.rejects(
      client.callTool({ name: 'send_to_pane', arguments: args }),
      (error) => {
        assert.ok(error instanceof McpError, String(error));
        assert.equal(error.code, ErrorCode.InvalidParams);
        assert.equal(error.message, `MCP error -32602: failed to deserialize parameters: ${detail}`);
        return true;
      },
      JSON.stringify(args),
    );
  }

  // The session survives its errors.
  assert.deepEqual(JSON.parse(textOf(await client.callTool({ name: 'whoami', arguments: {} }))), { pane_id: 'pane-1' });
  await finish(session);
});

test('a terminated session is answered 404 afterwards', async () => {
  const session = await connect();
  const sessionId = session.transport.sessionId;
  assert.match(sessionId ?? '', /^[0-9a-f]{32}$/);
  await session.transport.terminateSession();
  assert.equal(session.transport.sessionId, undefined);

  const stale = new StreamableHTTPClientTransport(url, { sessionId });
  await stale.start();
  await assert.rejects(
    stale.send({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'whoami', arguments: {} } }),
    (error) => error instanceof StreamableHTTPError && error.code === 404,
  );
  await stale.close();
  // The client opens its GET stream in the background once connected: when the DELETE gets there first, that GET is
  // rightly answered 404 and the client reports it. Only that report is forgiven.
  const sseRefused = (error) => /Failed to open SSE stream: Not Found/.test(String(error));
  session.errors.splice(0, session.errors.length, ...session.errors.filter((error) => !sseRefused(error)));
  await finish(session);
});
