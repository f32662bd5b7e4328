// The agent's input box in the modes and colours the real CLIs draw, in the real window against
// the fake model. A hand-over was typed into a Gemini CLI box in its shell mode (the user had
// typed "!") and run there as a shell command; and under Gemini CLI's Ayu theme (typed text in
// a grey) a draft the user left read as an empty box and went with the hand-over as one
// request. The reader's table of recorded screens (tests/mcp_server/agent_screen_test.cpp) has
// every theme; here two that draw typed text in a grey run live (Solarized Dark under the shell
// modes, Ayu under the drafts).
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { invoke, waitFor, sleep } from '../window/harness.mjs';
import { GREETING } from './fake_model.mjs';
import { paneServerUrls } from './agent_env.mjs';
import { squeeze, inAgentTab, endpointClient } from './three_agent_tab.mjs';

const CTRL = (c) => String.fromCharCode(c.charCodeAt(0) - 96);

async function mcpClient(url, name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

async function callTool(client, name, args = {}) {
  const started = Date.now();
  const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 300000 });
  return { ...JSON.parse(answer.content[0].text), seconds: (Date.now() - started) / 1000 };
}

// A two-agent tab with Claude Code in pane 1 and Gemini CLI (under `geminiTheme`) in pane 2,
// against a fresh fake model: `body({session, model, work, endpoint, client, panes})`, where
// `client` is pane 1's own server (for list_panes and read_pane) and `endpoint` the
// program's, which hands over to either pane.
// `claudeSettings` go into Claude Code's settings file; `model` starts the fake model.
async function inClaudeAndGemini(geminiTheme, body, claudeSettings = {}, model = {}) {
  const addTo = (file, more) => writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), ...more }));
  const setTheme = (work, env) => {
    addTo(join(env.HOME, '.gemini', 'settings.json'), { ui: { theme: geminiTheme } });
    addTo(join(env.HOME, '.claude.json'), claudeSettings);
  };
  await inAgentTab(
    'two-agent',
    ['claude', 'gemini'],
    async ({ session, env, work, model, panes }) => {
      let endpoint;
      let client;
      try {
        endpoint = await endpointClient(session);
        client = await mcpClient(paneServerUrls(env)['pane-1'], 'box-modes-pane');
        await body({ session, model, work, endpoint, client, panes });
      } finally {
        await endpoint?.close().catch(() => {});
        await client?.close().catch(() => {});
      }
    },
    { prepare: setTheme, model },
  );
}

const asked = (model, words) => model.requests.filter((r) => JSON.stringify(r.body ?? {}).includes(words));

// Keys as the page sends a person's, one at a time.
async function press(session, pane, keys) {
  for (const key of keys) {
    await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: key });
    await sleep(100);
  }
}

test('a hand-over to a Gemini CLI or Claude Code box in its shell mode types nothing and runs nothing', async () => {
  await inClaudeAndGemini('Solarized Dark', async ({ session, model, work, endpoint, client, panes }) => {
    let tag = 300;
    // Gemini CLI leaves its shell mode with Esc, Claude Code with Backspace on the empty box.
    for (const [tool, leave] of [['gemini', '\x1b'], ['claude', '\x7f']]) {
      const pane = panes[tool];
      tag += 1;
      const made = join(work, `made-by-hand-over-${tag}`);
      await sleep(500);
      await press(session, pane, ['!']);
      await waitFor(`${tool}: its shell mode drawn`, async () => /shell mode/i.test(await pane.show()), 15000, 250);
      await sleep(1000);
      const refused = await callTool(endpoint, 'send_to_pane', { id: pane.id, text: `say hello ${tag}; touch ${made}`, timeout_sec: 4 });
      console.log(`${tool} in its shell mode: "${refused.status}" in ${refused.seconds.toFixed(1)} s`);
      assert.equal(refused.status, 'failed', `${tool}: ${JSON.stringify(refused)}`);
      assert.match(refused.error, new RegExp(`pane-${pane.n}'s input box is in its shell mode; nothing was typed`));
      const listed = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
      const row = listed.find((r) => r.id === `pane-${pane.n}`);
      assert.equal(row?.state, 'waiting_for_user', `${tool}: ${JSON.stringify(listed)}`);
      const read = await callTool(client, 'read_pane', { id: `pane-${pane.n}` });
      assert.equal(read.is_idle, false, `${tool}: read_pane called it idle`);
      await sleep(1500);
      assert.ok(!existsSync(made), `${tool}: the hand-over ran as a shell command`);
      assert.deepEqual(asked(model, `say hello ${tag}`).map((r) => r.url), [], `${tool} was asked the refused hand-over`);
      assert.ok(!squeeze(await pane.show()).includes(squeeze(`say hello ${tag}`)), `${tool}: the hand-over was typed`);
      // The user leaves the mode; the box takes the next hand-over.
      await press(session, pane, [leave]);
      const sent = await callTool(endpoint, 'send_to_pane', { id: pane.id, text: `say hello ${tag + 10}`, timeout_sec: 90 });
      assert.equal(sent.status, 'completed', `${tool}: ${JSON.stringify(sent)}`);
      assert.match(sent.output, new RegExp(`${GREETING} ${tag + 10}\\b`), sent.output);
      assert.ok(!existsSync(made));
    }
  });
});

// Typed as keys, a hand-over beginning with "!" turned the box to its shell mode and the rest
// ran as a shell command at the Enter, and Gemini CLI took a "?" as its help key and left it out
// of the request. Each reaches the model as written, and nothing runs.
test('a hand-over beginning with "!" or holding "?" reaches Claude Code and Gemini CLI as written', async () => {
  await inClaudeAndGemini('Default', async ({ model, work, endpoint, panes }) => {
    let tag = 600;
    for (const tool of ['claude', 'gemini']) {
      const pane = panes[tool];
      for (const text of [
        (n) => `!touch made-by-shell-${n}; say hello ${n}`,
        (n) => `?say hello ${n}`,
        (n) => `say hello ${n}, or what should we do instead?`,
      ]) {
        tag += 1;
        const request = text(tag);
        await sleep(500);
        const sent = await callTool(endpoint, 'send_to_pane', { id: pane.id, text: request, timeout_sec: 90 });
        console.log(`${tool}, "${request}": "${sent.status}" in ${sent.seconds.toFixed(1)} s`);
        assert.equal(sent.status, 'completed', `${tool}, "${request}": ${JSON.stringify(sent)}`);
        assert.match(sent.output, new RegExp(`${GREETING} ${tag}\\b`), sent.output);
        // Pasted after a blank (Claude Code keeps it in the request), a text beginning with "!".
        const whole = [request, ` ${request}`].flatMap((t) => asked(model, `:${JSON.stringify(t)}`));
        assert.ok(whole.length > 0, `${tool} was not asked "${request}": ${asked(model, `hello ${tag}`).map((r) => JSON.stringify(r.body).match(new RegExp(`"[^"]*hello ${tag}[^"]*"`))?.[0])}`);
        assert.ok(!existsSync(join(work, `made-by-shell-${tag};`)) && !existsSync(join(work, `made-by-shell-${tag}`)), `${tool}: "${request}" ran as a shell command`);
      }
    }
  });
});

test('under a Gemini CLI theme that draws typed text in a grey a draft is never sent with a hand-over', async () => {
  await inClaudeAndGemini('Ayu', async ({ session, model, endpoint, panes }) => {
    const pane = panes.gemini;
    const delays = [];
    let tag = 400;
    // A draft with the cursor after it, and the leftover of a Ctrl+U mid-line (the cursor at its start).
    for (const { name, keys, left } of [
      { name: 'a draft', keys: ['my draft about the parser not finished'], left: 'my draft about the parser not finished' },
      { name: 'a Ctrl+U leftover', keys: ['keep ZULU tail', ...Array(5).fill('\x1b[D'), CTRL('u')], left: 'tail' },
    ]) {
      tag += 1;
      await sleep(500);
      await press(session, pane, keys);
      await waitFor(`${name} drawn`, async () => squeeze(await pane.show()).includes(squeeze(left)), 15000, 250);
      await sleep(1000);
      const call = callTool(endpoint, 'send_to_pane', { id: pane.id, text: `say hello ${tag}`, timeout_sec: 60 });
      await sleep(2500);
      assert.deepEqual(asked(model, `say hello ${tag}`).map((r) => r.url), [], `${name}: the hand-over went in beside it`);
      assert.ok(squeeze(await pane.show()).includes(squeeze(left)), `${name}: the user's text is gone`);
      // The user empties the box (Ctrl+C clears Gemini CLI's box): the hand-over goes in, alone.
      await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: CTRL('c') });
      const cleared = Date.now();
      const sent = await call;
      assert.equal(sent.status, 'completed', `${name}: ${JSON.stringify(sent)}`);
      assert.match(sent.output, new RegExp(`${GREETING} ${tag}\\b`), sent.output);
      const requests = asked(model, `say hello ${tag}`);
      assert.ok(requests.length > 0);
      delays.push(Math.min(...requests.map((r) => r.at)) - cleared);
      const glued = requests.filter((r) => new RegExp(`${left.split(' ').pop()}\\s*say hello`).test(JSON.stringify(r.body)));
      assert.deepEqual(glued.map((r) => r.url), [], `${name}: the user's text went with the hand-over`);
    }
    console.log(`Gemini CLI under Ayu, from the box emptied to the hand-over's request: ${delays.map((d) => (d / 1000).toFixed(1)).join(', ')} s`);
    assert.ok(Math.max(...delays) < 2000, `a hand-over went in ${Math.max(...delays)} ms after the box was emptied`);
  });
});

// Claude Code with its vim editing mode on, left by the user in normal mode over an empty box,
// took a hand-over as vim commands: "s" of "say hello" substituted, the rest went in as text and
// was asked of the model, and the user's normal mode was left as insert mode. Its insert mode
// shows "-- INSERT --" under the box; without it the box is the user's.
test('a hand-over to Claude Code in its vim normal mode types nothing; in insert mode it goes in', async () => {
  const INSERT = /-- INSERT --/;
  await inClaudeAndGemini(
    'Default',
    async ({ session, model, endpoint, client, panes }) => {
      const pane = panes.claude;
      await waitFor('vim insert mode drawn', async () => INSERT.test(await pane.show()), 15000, 250);
      await sleep(500);
      await press(session, pane, ['\x1b']);
      await waitFor('vim normal mode drawn', async () => !INSERT.test(await pane.show()), 15000, 250);
      await sleep(1000);
      const refused = await callTool(endpoint, 'send_to_pane', { id: pane.id, text: 'say hello 501', timeout_sec: 4 });
      console.log(`Claude Code in its vim normal mode: "${refused.status}" in ${refused.seconds.toFixed(1)} s`);
      assert.equal(refused.status, 'failed', JSON.stringify(refused));
      assert.match(refused.error, new RegExp(`pane-${pane.n}'s input box is in its vim normal mode; nothing was typed`));
      const listed = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
      assert.equal(listed.find((r) => r.id === `pane-${pane.n}`)?.state, 'waiting_for_user', JSON.stringify(listed));
      await sleep(1500);
      assert.deepEqual(asked(model, 'hello 501').map((r) => r.url), [], 'the model was asked the refused hand-over');
      const shown = await pane.show();
      assert.ok(!squeeze(shown).includes('hello501'), `the hand-over was typed:\n${shown}`);
      assert.ok(!INSERT.test(shown), `the user's normal mode was left:\n${shown}`);
      // The user goes back to insert mode; the box takes the next hand-over.
      await press(session, pane, ['i']);
      await waitFor('vim insert mode drawn again', async () => INSERT.test(await pane.show()), 15000, 250);
      const sent = await callTool(endpoint, 'send_to_pane', { id: pane.id, text: 'say hello 511', timeout_sec: 90 });
      assert.equal(sent.status, 'completed', JSON.stringify(sent));
      assert.match(sent.output, new RegExp(`${GREETING} 511\\b`), sent.output);
      // An Esc in insert mode while the agent works only goes to normal mode: the turn goes on.
      const call = callTool(endpoint, 'send_to_pane', { id: pane.id, text: 'say hello 521', timeout_sec: 90 });
      call.catch(() => {}); // awaited below
      await waitFor('the model asked', async () => asked(model, 'hello 521').length > 0, 30000, 100);
      await sleep(1500);
      await press(session, pane, ['\x1b']);
      const went = await call;
      assert.equal(went.status, 'completed', JSON.stringify(went));
      assert.match(went.output, new RegExp(`${GREETING} 521\\b`), went.output);
    },
    { editorMode: 'vim' },
    { helloDelayMs: 5000 },
  );
});
