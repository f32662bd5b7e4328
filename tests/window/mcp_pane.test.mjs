// A pane of a multi-agent tab, started through the real window's page API, gets its own MCP
// server: the launch writes the manifest, `tasven-cli mcp-status` lists the server while
// the program runs, and the server answers an MCP client.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { binary, privateEnv, startDriver, openSession, invoke, waitFor } from './harness.mjs';

test('a multi-agent pane started from the window gets an MCP server that mcp-status lists', async () => {
  // PATH without any agent tool: the pane shows "command not found"; the wiring happens anyway.
  const env = privateEnv();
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
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
