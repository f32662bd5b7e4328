// A pane of a multi-agent tab, started through the real window's page API, gets its own MCP
// server: the launch writes the manifest, `tasven-cli mcp-status` lists the server while
// the pane runs, and the server answers an MCP client. Once the pane is closed, its port
// refuses connections and the report lists it no more.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { binary, privateEnv, putOnPath, startDriver, openSession, invoke, waitFor } from './harness.mjs';

// A codex that runs until its pane is closed.
const STAND_IN_CODEX = `#!/bin/sh
printf 'stand-in codex\\n'
while :; do sleep 1; done
`;

// Whether a connection to 127.0.0.1:port is refused.
function refused(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
}

test('a multi-agent pane started from the window gets an MCP server that ends with the pane', async () => {
  const env = privateEnv();
  putOnPath(env, 'codex', STAND_IN_CODEX);
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
    const started = await invoke(session, 'vado_terminal_start', {
      sessionId: 'tab-m::pane-2', tool: 'codex', toolData: null, cols: 80, rows: 24, themeMode: 'dark', locale: 'en', cwd: null,
    });
    assert.deepEqual(started, { ok: null });

    const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
    console.log(report);
    assert.match(report, /pane-2/, report);
    const url = report.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/)?.[0];
    assert.ok(url, report);

    const client = new Client({ name: 'window-test', version: '1.0.0' });
    const errors = [];
    client.onerror = (e) => errors.push(e);
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    const who = await client.callTool({ name: 'whoami', arguments: {} });
    assert.match(who.content[0].text, /pane-2/);
    const tools = await client.listTools();
    assert.deepEqual(tools.tools.map((t) => t.name).sort(), ['list_panes', 'read_pane', 'send_to_pane', 'whoami']);
    await client.close();
    assert.deepEqual(errors, []);

    // Fault: a closed pane's server still listened 20 minutes later, and mcp-status listed it.
    const port = Number(new URL(url).port);
    const closedAt = Date.now();
    assert.deepEqual(await invoke(session, 'vado_terminal_kill', { sessionId: 'tab-m::pane-2' }), { ok: null });
    const after = await waitFor('the closed pane\'s server to end', async () => {
      const text = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
      return (await refused(port)) && !/pane-2/.test(text) && text;
    }, 5000, 100);
    console.log(`the closed pane's port refused connections and left mcp-status after ${Date.now() - closedAt} ms`);
    assert.match(after, /Per-pane servers: \(none\)/, after);
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
