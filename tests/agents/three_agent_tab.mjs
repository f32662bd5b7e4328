// A three-agent tab of the real window whose panes run Claude Code, Codex and Gemini CLI against
// one fake model, and the Hyper-Agent endpoint's send_to_pane, for the agent test files.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { invoke, waitFor, screenText, withWindow, prepareLaunchpad, openGridFromCard, startAgentIn } from '../window/harness.mjs';
import { startFakeModel } from './fake_model.mjs';
import { agentEnv, READY } from './agent_env.mjs';

// Measured on a busy machine: Gemini CLI takes up to 20 s to draw its prompt.
export const START_MS = 60000;

export async function recordAgentStatus(session) {
  await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__agentStatus = [];
     window.__tasven.listen('agent-status', (e) => {
       window.__agentStatus.push(typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload);
     }).then(() => done(), () => done());`,
  );
}

// A screen's text without its blanks: the CLIs wrap and pad what they draw.
export const squeeze = (text) => text.replace(/\s+/g, '');

// Runs `body({session, env, work, model, panes})` in the window with the launchpad card `card`'s
// multi-agent tab whose panes run `tools` in order (panes 1 on, each {n, id, show}) against a
// fresh fake model (started with `model`), once each shows its prompt; `prepare(work, env)` runs
// first on the panes' work folder and environment. A failure's message carries what the CLIs
// asked the model and what each pane showed last.
export async function inAgentTab(card, tools, body, { model: modelOptions, prepare } = {}) {
  const model = await startFakeModel(modelOptions);
  const { env, work } = agentEnv(model.url);
  if (prepare) prepare(work, env);
  const screens = {};
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: [`agent:${card}`, 'agent:multi-agent'], lastCwd: { [card]: work } });
      await recordAgentStatus(session);
      const tab = await openGridFromCard(session, card);
      const panes = Object.fromEntries(tools.map((tool, i) => [tool, { n: i + 1 }]));
      for (const [tool, pane] of Object.entries(panes)) {
        pane.id = `${tab}::pane-${pane.n}`;
        pane.show = async () => (screens[tool] = await screenText(session, pane.id));
        await startAgentIn(session, pane.n, tool, { timeoutMs: 20000 });
      }
      try {
        for (const [tool, pane] of Object.entries(panes))
          await waitFor(`${tool}'s prompt`, async () => READY[tool].test(await pane.show()), START_MS, 250);
        await body({ session, env, work, model, panes });
      } finally {
        for (const pane of Object.values(panes)) await invoke(session, 'vado_terminal_kill', { sessionId: pane.id });
      }
    });
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}`;
    for (const [tool, text] of Object.entries(screens)) e.message += `\n--- ${tool}'s pane:\n${text}`;
    throw e;
  } finally {
    await model.close();
  }
}

// inAgentTab with Claude Code, Codex and Gemini CLI in panes 1 to 3.
export function inThreeAgentTab(body, options) {
  return inAgentTab('three-agent', ['claude', 'codex', 'gemini'], body, options);
}

// A client of the program's Hyper-Agent endpoint, which every pane can be sent to.
export async function endpointClient(session) {
  const endpoint = await invoke(session, 'start_hyper_agent_server');
  const url = endpoint.ok?.url ?? (await invoke(session, 'get_hyper_agent_endpoint')).ok?.url;
  assert.match(url ?? '', /^http:\/\/127\.0\.0\.1:\d+\/mcp$/, JSON.stringify(endpoint));
  const client = new Client({ name: 'agent-test-endpoint', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

// send_to_pane through `client`; its parsed answer and how long it took.
export async function sendToPane(client, args) {
  const started = Date.now();
  const result = JSON.parse(
    (await client.callTool({ name: 'send_to_pane', arguments: args }, undefined, { timeout: 300000 })).content[0].text,
  );
  return { ...result, seconds: (Date.now() - started) / 1000 };
}
