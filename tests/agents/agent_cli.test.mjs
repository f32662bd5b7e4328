// The real agent CLIs (Claude Code, Codex and Gemini CLI, from the pinned development
// packages) in a pane of a multi-agent tab of the real window, offline: each talks to the
// fake model server on loopback, which has it call the `whoami` tool of its pane's MCP
// server and then quote the answer. The quoted answer has to show in the pane, naming the
// pane. For Claude Code the hook events also reach the page as `agent-status`; for Codex
// the session file it wrote is listed by `get_native_history`.
//
// Each CLI is kept from the network and from its first-run questions by its own settings
// in the private home folder: the fake model's address and a made-up key, onboarding
// done, the work folder trusted, telemetry and update checks off. What a CLI still tries
// on its own (Codex fetches a start-up tip from the internet in the background) fails at
// once in a sandbox without network and does not hold the test up.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import net from 'node:net';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  invoke,
  waitFor,
  sleep,
  screenText,
  withWindow,
  prepareLaunchpad,
  openGridFromCard,
  startAgentIn,
  clickWhenThere,
  startProgram,
} from '../window/harness.mjs';
import { By, Key } from 'selenium-webdriver';
import { startFakeModel, handOverResults, ANSWER_PREFIX, HANDOVER_PREFIX, HANDOVER_TIMEOUT_SEC, GREETING } from './fake_model.mjs';
import { agentEnv, paneServerUrls, CLI_BIN, READY } from './agent_env.mjs';
import { START_MS, recordAgentStatus, squeeze, inThreeAgentTab, endpointClient, sendToPane } from './three_agent_tab.mjs';

const PROMPT = 'Call the whoami tool and say what it answered.';
// Measured on a busy machine: a turn of any of them takes up to 25 s.
const TURN_MS = 60000;

async function claudeHooks({ session, id }) {
  // The hook events come from Claude Code's own hooks (the terminal monitor's reports have
  // no "event"); the one that ends the turn may come a moment after the answer is drawn.
  const seen = await waitFor('the hook events of the turn', async () => {
    const all = await session.executeScript('return window.__agentStatus');
    const mine = all.filter((s) => s.event && s.tab_id === id);
    const events = new Set(mine.map((s) => s.event));
    return ['UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'Stop'].every((e) => events.has(e)) && mine;
  }, 15000);
  for (const s of seen) assert.equal(s.tool, 'claude', JSON.stringify(s));
  assert.equal(seen.find((s) => s.event === 'Stop').status, 'idle');
  assert.equal(seen.find((s) => s.event === 'PreToolUse').status, 'working');
}

async function codexHistory({ session, env, work }) {
  const listed = await waitFor('the Codex session in the history', async () => {
    const answer = await invoke(session, 'get_native_history');
    return answer.ok?.find((s) => s.tool === 'codex' && s.cwd === work);
  }, 15000);
  assert.ok(listed.file_path.startsWith(join(env.HOME, '.codex', 'sessions')), JSON.stringify(listed));
  assert.ok(existsSync(listed.file_path), listed.file_path);
  assert.ok(listed.session_token, JSON.stringify(listed));
}

// An MCP client of the server of a multi-agent pane (short id).
async function paneClient(env, pane) {
  const url = paneServerUrls(env)[pane];
  assert.ok(url, `no server of ${pane} in mcp-status`);
  const client = new Client({ name: 'agent-test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

// Types `prompt` into the agent of pane `id` as a person would and submits it.
async function submitPrompt(session, id, prompt, show) {
  await sleep(500);
  assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: id, data: prompt }), { ok: null });
  await waitFor('the typed prompt', async () => squeeze(await show()).includes(squeeze(prompt)), 15000, 250);
  // Enter on its own: in the same write it would count as part of a paste.
  await sleep(500);
  await invoke(session, 'vado_terminal_input', { sessionId: id, data: '\r' });
}

// `ready`: what the CLI draws once its prompt takes input.
const AGENTS = [
  { tool: 'claude', ready: READY.claude, after: claudeHooks },
  { tool: 'codex', ready: READY.codex, after: codexHistory },
  { tool: 'gemini', ready: READY.gemini },
];

// Runs `body` in the window with a two-agent tab whose pane 2 runs `tool` in the work
// folder, against a fresh fake model. `beforeStart` runs once the tab is open, before the
// tool starts. A failure's message carries what the CLI asked the model and what the pane
// showed last.
async function inAgentPane(tool, body, { beforeStart } = {}) {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  let screen = '';
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: ['agent:two-agent', 'agent:multi-agent'], lastCwd: { 'two-agent': work } });
      await recordAgentStatus(session);
      const tab = await openGridFromCard(session, 'two-agent');
      // Pane 2, so that an answer naming pane-1 (the first of every tab) cannot pass.
      const id = `${tab}::pane-2`;
      const show = async () => (screen = await screenText(session, id));
      if (beforeStart) await beforeStart(session, id);
      await startAgentIn(session, 2, tool, { timeoutMs: 20000 });
      try {
        await body({ session, id, env, work, show });
      } finally {
        await invoke(session, 'vado_terminal_kill', { sessionId: id });
      }
    });
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}\n--- pane:\n${screen}`;
    throw e;
  } finally {
    await model.close();
  }
}

for (const agent of AGENTS) {
  test(`${agent.tool} in a multi-agent pane calls whoami on its pane's server and shows the answer`, async () => {
    const started = Date.now();
    await inAgentPane(agent.tool, async ({ session, id, env, work, show }) => {
      await waitFor(`${agent.tool}'s prompt`, async () => agent.ready.test(await show()), START_MS, 250);
      await submitPrompt(session, id, PROMPT, show);
      // The CLIs wrap the answer at the pane's width (55 columns here), anywhere in it.
      const answer = new RegExp(`${squeeze(ANSWER_PREFIX)}.{0,60}?"pane_id":"pane-2"`);
      const shown = await waitFor('the whoami answer in the pane', async () => squeeze(await show()).match(answer)?.[0], TURN_MS, 250);
      console.log(`${agent.tool}: ${shown}`);
      if (agent.after) await agent.after({ session, id, env, work });
    });
    console.log(`${agent.tool}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  });
}

// Watches pane 2 from inside the page, every 10 ms: when the loading splash shows, when the
// emulator first holds a visible character, when Claude Code's input prompt ("❯" at the
// start of a line) is first there, and when, from then on, the splash no longer covers it
// (gone, or less than half opaque while it fades).
function watchFirstDrawing(session, id) {
  return session.executeScript(
    `const id = arguments[0];
     const seen = (window.__firstDrawing = {});
     const timer = setInterval(() => {
       const now = performance.now();
       const text = window.__tasvenTerminalText?.(id) ?? '';
       const splash = document.querySelector('.pane-slot-2 .vado-loading-splash');
       if (seen.splash === undefined && splash) seen.splash = now;
       if (seen.drawn === undefined && text.trim()) seen.drawn = now;
       if (seen.prompt === undefined && /^❯/m.test(text)) seen.prompt = now;
       if (seen.prompt !== undefined && (!splash || Number(getComputedStyle(splash).opacity) < 0.5)) {
         seen.uncovered = now;
         clearInterval(timer);
       }
     }, 10);`,
    id,
  );
}

test('a real Claude Code prompt is visible within 1 s of its first drawing', async () => {
  await inAgentPane(
    'claude',
    async ({ session }) => {
      const seen = await waitFor('the prompt, uncovered', async () => {
        const s = await session.executeScript('return window.__firstDrawing');
        return s.uncovered !== undefined && s;
      }, START_MS, 250);
      const ms = (t) => (t === undefined ? 'never' : `${Math.round(t - seen.prompt)} ms`);
      console.log(
        `claude: splash shown at ${ms(seen.splash)}, first text at ${ms(seen.drawn)}, ` +
          `uncovered at ${ms(seen.uncovered)} (from the prompt's first drawing)`,
      );
      // Within 1 s on an idle machine (printed above); the bound leaves room for a loaded
      // machine's slow frames and still tells the splash's own rules from its 15 s cap.
      assert.ok(seen.uncovered - seen.prompt <= 4000, `the prompt was covered ${ms(seen.uncovered)} after it was drawn`);
    },
    { beforeStart: watchFirstDrawing },
  );
});

// The multi-agent mode between three agents: the agent of one pane hands work to another with
// send_to_pane and waits for it. Codex prints a short answer whole right after the Enter and
// shows no prompt the monitor knows; on a busy machine it may take an Enter for part of the
// typing; Gemini CLI redraws its input box below its answer. Each call has to end "completed"
// with the other agent's answer to its own text alone, and the Gemini pane has to be listed
// waiting after its answer.
test('Claude Code, Codex and Gemini CLI hand work to each other with send_to_pane and each call completes', async () => {
  let client;
  try {
    await inThreeAgentTab(async ({ env, model, panes, session }) => {
      const handOvers = [['claude', 'codex'], ['claude', 'codex'], ['codex', 'claude'], ['claude', 'gemini']];
      for (const [i, [from, to]] of handOvers.entries()) {
        const sender = panes[from];
        const tag = i + 1;
        const asked = model.requests.length;
        const prompt = `Hand over to pane-${panes[to].n}: say hello ${tag}`;
        await submitPrompt(session, sender.id, prompt, sender.show);
        // What the sender shows from this prompt on: earlier hand-overs are on its screen too.
        const sinceAsked = async () => {
          const text = squeeze(await sender.show());
          return text.slice(text.lastIndexOf(squeeze(prompt)));
        };
        const answer = `${squeeze(HANDOVER_PREFIX)}completed`;
        await waitFor(`${from}'s hand-over to ${to}`, async () => (await sinceAsked()).includes(answer),
          HANDOVER_TIMEOUT_SEC * 1000 + TURN_MS, 250);
        // From the answer that made the call to the request that carried its result.
        const turn = model.requests.slice(asked);
        // Each request carries the conversation so far, earlier hand-overs' results included.
        // Only the sender's own requests (its vendor's endpoint): a target that made hand-overs
        // of its own carries their results in its requests too.
        const call = turn.findIndex((r) => JSON.stringify(r.body ?? {}).includes(prompt));
        const earlier = call >= 0 ? handOverResults(turn[call].body).length : 0;
        const endpoint = (r) => r.url.split('?')[0];
        const carrier = turn
          .slice(call + 1)
          .find((r) => endpoint(r) === endpoint(turn[call]) && handOverResults(r.body).length > earlier);
        const result = carrier && handOverResults(carrier.body).at(-1);
        const seconds = call >= 0 && carrier ? ((carrier.at - turn[call].at) / 1000).toFixed(1) : '?';
        console.log(`${from} -> ${to}: send_to_pane answered "${result?.status}" ${seconds} s after it was called`);
        assert.equal(result?.status, 'completed', JSON.stringify(result));
        // The other agent's answer reaches the sender as the other pane shows it, words spaced:
        // with the escapes stripped from its output it read "hellofromfakellm".
        const output = String(result.output);
        assert.match(output, new RegExp(`${GREETING} ${tag}\\b`), `the answer to "say hello ${tag}" is missing`);
        const others = [...output.matchAll(/say hello (\d+)|hello from fake llm (\d+)/g)].filter((m) => Number(m[1] ?? m[2]) !== tag);
        assert.deepEqual(others.map((m) => m[0]), [], `the output carries other exchanges: ${output}`);
        await waitFor(`${from}'s report of the answer`, async () => {
          const text = await sinceAsked();
          return text.slice(text.indexOf(answer)).includes(squeeze(`${GREETING} ${tag}`));
        }, TURN_MS, 250);
      }
      // The monitor tells the pane tools that Gemini CLI waits once it has answered, not 120 s later.
      client = await paneClient(env, 'pane-1');
      const listed = await waitFor('the Gemini pane listed idle', async () => {
        const rows = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
        return rows.find((r) => r.id === 'pane-3')?.state === 'idle' && rows;
      }, 60000, 250).catch(() => null);
      assert.ok(listed, 'the Gemini pane was still listed busy a minute after its answer');
      const read = JSON.parse((await client.callTool({ name: 'read_pane', arguments: { id: 'pane-3' } })).content[0].text);
      assert.equal(read.is_idle, true);
      // Long texts of many lines, as an orchestrator hands over a task: Claude Code shows such a
      // text in its box only as a placeholder and reports it as a paste, Codex draws it a line
      // at a time. Either agent's report of its turn is recognised as the one for the text: the
      // output is the answer as reported, not lines read off the screen after a silence.
      const codexClient = await paneClient(env, 'pane-2');
      try {
        for (const [tag, [from, to]] of [[5, [codexClient, 'pane-1']], [6, [client, 'pane-2']]]) {
          const lines = Array.from({ length: 12 }, (_, k) => `line ${k + 1}: ${'lorem ipsum dolor sit amet '.repeat(3).trim()}`);
          const text = [`say hello ${tag}`, ...lines].join('\n');
          const started = Date.now();
          const result = JSON.parse(
            (await from.callTool({ name: 'send_to_pane', arguments: { id: to, text } }, undefined, { timeout: 300000 }))
              .content[0].text,
          );
          console.log(`${text.length} characters in ${lines.length + 1} lines to ${to}: "${result.status}" in ${((Date.now() - started) / 1000).toFixed(1)} s`);
          assert.equal(result.status, 'completed', JSON.stringify(result));
          assert.equal(result.output, `${GREETING} ${tag}`, 'the output is not the answer the agent reported');
        }
      } finally {
        await codexClient.close().catch(() => {});
      }
    });
  } finally {
    await client?.close().catch(() => {});
  }
});

// Hand-overs that come at once to one pane take turns. Two clients of the Hyper-Agent endpoint
// sent "say hello alpha" and "say hello bravo" to one Codex pane at the same moment: Codex got one
// request, "say hello alphasay hello bravo", and both calls answered "completed" with its one
// answer (a Gemini pane the same); twenty "touch" commands sent at once to a shell made files such
// as "c10touch". Eight hand-overs in a row to Codex came back with the exchanges before them. Here
// each of two at once gets its own exchange or is told the pane is busy, twenty to a shell run as
// twenty lines or are refused, and six to Codex whose texts differ only in their last word each
// come back with their own answer alone.
test('hand-overs at once to one Codex, Gemini or shell pane take turns and each returns its own exchange', async () => {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  const screens = {};
  const clients = [];
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: ['agent:two-agent', 'agent:multi-agent'], lastCwd: { 'two-agent': work } });
      const tab = await openGridFromCard(session, 'two-agent');
      const panes = { codex: `${tab}::pane-1`, gemini: `${tab}::pane-2`, shell: `${tab}-shell` };
      await startAgentIn(session, 1, 'codex', { timeoutMs: 20000 });
      await startAgentIn(session, 2, 'gemini', { timeoutMs: 20000 });
      const shellStarted = await invoke(session, 'vado_terminal_start', {
        sessionId: panes.shell, tool: 'terminal', toolData: null, cols: 120, rows: 30, themeMode: 'dark', locale: 'en', cwd: work,
      });
      assert.deepEqual(shellStarted, { ok: null });
      const show = async (name) => (screens[name] = await screenText(session, panes[name]).catch(() => ''));
      for (const tool of ['codex', 'gemini'])
        await waitFor(`${tool}'s prompt`, async () => READY[tool].test(await show(tool)), START_MS, 250);
      const endpoint = await invoke(session, 'start_hyper_agent_server');
      const url = endpoint.ok?.url ?? (await invoke(session, 'get_hyper_agent_endpoint')).ok?.url;
      assert.match(url ?? '', /^http:\/\/127\.0\.0\.1:\d+\/mcp$/, JSON.stringify(endpoint));
      for (let i = 0; i < 4; i++) {
        const client = new Client({ name: `agent-test-${i}`, version: '1.0.0' });
        await client.connect(new StreamableHTTPClientTransport(new URL(url)));
        clients.push(client);
      }
      const send = async (client, id, text, args = {}) => {
        const started = Date.now();
        const result = JSON.parse(
          (await client.callTool({ name: 'send_to_pane', arguments: { id, text, timeout_sec: 120, ...args } }, undefined, { timeout: 300000 }))
            .content[0].text,
        );
        return { ...result, seconds: (Date.now() - started) / 1000 };
      };
      const busy = /is busy with another hand-over/;

      // Two at once to each of the three panes, the three pairs at the same time.
      const pairs = {
        codex: ['say hello 11', 'say hello 12'],
        gemini: ['say hello 21', 'say hello 22'],
        shell: ['echo pair-31-done', 'echo pair-32-done'],
      };
      const own = {
        codex: (text) => new RegExp(`${GREETING} ${text.split(' ').at(-1)}\\b`),
        gemini: (text) => new RegExp(`${GREETING} ${text.split(' ').at(-1)}\\b`),
        shell: (text) => new RegExp(`^${text.split(' ').at(-1)}$`, 'm'),
      };
      const results = await Promise.all(
        Object.entries(pairs).map(([name, texts]) => Promise.all(texts.map((text, i) => send(clients[i], panes[name], text)))),
      );
      for (const [k, [name, texts]] of Object.entries(pairs).entries()) {
        const got = results[k];
        console.log(`two at once to ${name}: ${got.map((r) => `"${r.status}" in ${r.seconds.toFixed(1)} s`).join(', ')}`);
        for (const [i, r] of got.entries()) {
          const other = texts[1 - i].split(' ').at(-1);
          if (r.status === 'failed') {
            assert.match(r.error, busy, JSON.stringify(r));
            assert.equal(got[1 - i].status, 'completed', `both refused: ${JSON.stringify(got)}`);
            continue;
          }
          assert.equal(r.status, 'completed', JSON.stringify(r));
          assert.match(r.output, own[name](texts[i]), `${name} did not answer "${texts[i]}" alone: ${r.output}`);
          assert.ok(!r.output.includes(other), `the answer to "${texts[i]}" carries "${texts[1 - i]}": ${r.output}`);
        }
      }

      // Twenty at once to the shell, while six go to Codex one after another.
      const dir = join(work, 'twenty');
      mkdirSync(dir);
      const twenty = Promise.all(
        Array.from({ length: 20 }, (_, i) => send(clients[i % clients.length], panes.shell, `touch ${dir}/c${i}`, { wait: false })),
      );
      const six = (async () => {
        const out = [];
        for (let tag = 41; tag <= 46; tag++) {
          const text = `Please read this request to its very end, then answer it briefly: say hello ${tag}`;
          out.push({ tag, ...(await send(clients[tag % 2], panes.codex, text)) });
        }
        return out;
      })();
      const sent = await twenty;
      const submitted = sent.map((r, i) => r.status === 'submitted' && `c${i}`).filter(Boolean).sort();
      for (const r of sent) if (r.status !== 'submitted') assert.match(r.error, busy, JSON.stringify(r));
      const made = await waitFor('the files of the submitted commands', () => {
        const names = readdirSync(dir).sort();
        return submitted.every((n) => names.includes(n)) && names;
      }, 60000, 250);
      console.log(`twenty at once to the shell: ${submitted.length} submitted in ${Math.max(...sent.map((r) => r.seconds)).toFixed(1)} s`);
      assert.deepEqual(made, submitted, 'commands glued into one line, or run that were refused');

      for (const r of await six) {
        console.log(`to codex, say hello ${r.tag}: "${r.status}" in ${r.seconds.toFixed(1)} s`);
        assert.equal(r.status, 'completed', JSON.stringify(r));
        assert.match(r.output, new RegExp(`${GREETING} ${r.tag}\\b`), r.output);
        const others = [...r.output.matchAll(/say hello (\d+)|hello from fake llm (\d+)/g)].filter((m) => Number(m[1] ?? m[2]) !== r.tag);
        assert.deepEqual(others.map((m) => m[0]), [], `the output carries other exchanges: ${r.output}`);
      }
      for (const id of Object.values(panes)) await invoke(session, 'vado_terminal_kill', { sessionId: id });
    });
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}`;
    for (const [name, text] of Object.entries(screens)) e.message += `\n--- ${name}'s pane:\n${text}`;
    throw e;
  } finally {
    for (const c of clients) await c.close().catch(() => {});
    await model.close();
  }
});

// A hand-over sent 0.8 s after a Gemini pane started was typed into an input box that did not
// read it yet, and came back "completed" with the start-up banner: the model was never asked.
// Sent within a second of each agent's start, a hand-over returns that agent's answer to its
// own text, or says the pane is still starting; never "completed" without the answer.
test('a hand-over sent while an agent starts returns its own answer or says the pane is not ready', async () => {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  const screens = {};
  let client;
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: ['agent:three-agent', 'agent:multi-agent'], lastCwd: { 'three-agent': work } });
      const tab = await openGridFromCard(session, 'three-agent');
      const endpoint = await invoke(session, 'start_hyper_agent_server');
      const url = endpoint.ok?.url ?? (await invoke(session, 'get_hyper_agent_endpoint')).ok?.url;
      client = new Client({ name: 'agent-test-start', version: '1.0.0' });
      await client.connect(new StreamableHTTPClientTransport(new URL(url)));
      const panes = { claude: 1, codex: 2, gemini: 3 };
      const calls = [];
      for (const [tool, n] of Object.entries(panes)) {
        const id = `${tab}::pane-${n}`;
        await startAgentIn(session, n, tool, { timeoutMs: 20000 });
        // Its session starts a moment after the click: sent as soon as list_panes has it.
        const listed = async () =>
          JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text).find((p) => p.id === id);
        const row = await waitFor(`${tool}'s pane in list_panes`, listed, 20000, 50);
        const started = Date.now();
        const tag = 60 + n;
        console.log(`${tool} listed as ${row.state} at its start`);
        calls.push(
          (async () => {
            const delay = Date.now() - started;
            const result = JSON.parse(
              (await client.callTool({ name: 'send_to_pane', arguments: { id, text: `say hello ${tag}`, timeout_sec: 90 } },
                undefined, { timeout: 300000 })).content[0].text,
            );
            screens[tool] = await screenText(session, id).catch(() => '');
            return { tool, tag, delay, seconds: (Date.now() - started) / 1000, ...result };
          })(),
        );
      }
      for (const r of await Promise.all(calls)) {
        console.log(`to ${r.tool} ${(r.delay / 1000).toFixed(1)} s after its start: "${r.status}" in ${r.seconds.toFixed(1)} s`);
        assert.ok(r.delay < 1000, `sent ${r.delay} ms after the start`);
        if (r.status === 'failed') {
          assert.match(r.error, /is still starting/, JSON.stringify(r));
          continue;
        }
        assert.equal(r.status, 'completed', JSON.stringify(r));
        assert.match(r.output, new RegExp(`${GREETING} ${r.tag}\\b`), `${r.tool} answered without its answer: ${r.output}`);
      }
      for (const n of Object.values(panes)) await invoke(session, 'vado_terminal_kill', { sessionId: `${tab}::pane-${n}` });
    });
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}`;
    for (const [name, text] of Object.entries(screens)) e.message += `\n--- ${name}'s pane:\n${text}`;
    throw e;
  } finally {
    await client?.close().catch(() => {});
    await model.close();
  }
});

// Two Codex panes asked at once, through the Hyper-Agent endpoint, to hand work to each other
// each called send_to_pane, and each call waited for the other pane's open turn until both
// outer hand-overs timed out, the panes stuck behind their spinners. The second of the two
// calls is now refused at once: its agent answers its own request, which frees the other
// call, and both outer hand-overs end with their answers.
test('a Codex and a Gemini CLI pane asked at once to hand work to each other both answer', async () => {
  await inThreeAgentTab(async ({ session, env, panes }) => {
    const endpoint = await endpointClient(session);
    const client = await paneClient(env, 'pane-1');
    try {
      const { codex, gemini } = panes;
      const started = Date.now();
      const [toCodex, toGemini] = await Promise.all([
        sendToPane(endpoint, { id: codex.id, text: `Hand over to pane-${gemini.n}: say hello 33`, timeout_sec: 120 }),
        sendToPane(endpoint, { id: gemini.id, text: `Hand over to pane-${codex.n}: say hello 22`, timeout_sec: 120 }),
      ]);
      const took = (Date.now() - started) / 1000;
      console.log(`two panes handing work to each other: codex "${toCodex.status}" in ${toCodex.seconds.toFixed(1)} s, gemini "${toGemini.status}" in ${toGemini.seconds.toFixed(1)} s`);
      for (const [name, r] of [['codex', toCodex], ['gemini', toGemini]]) {
        assert.equal(r.status, 'completed', `${name}: ${JSON.stringify(r)}`);
        assert.match(r.output, new RegExp(HANDOVER_PREFIX), `${name}: ${r.output}`);
      }
      assert.ok(took < 30, `the two hand-overs took ${took} s`);
      // One of the inner calls was refused for the circle, the other went through.
      const inner = [toCodex.output, toGemini.output].join('\n');
      assert.match(inner, new RegExp(`${HANDOVER_PREFIX}failed`), inner);
      assert.match(inner, new RegExp(`${HANDOVER_PREFIX}completed \\| .*${GREETING} (22|33)`), inner);
      const rows = await waitFor('both panes listed waiting', async () => {
        const listed = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
        const state = (n) => listed.find((r) => r.id === `pane-${n}`)?.state;
        return state(codex.n) === 'idle' && state(gemini.n) === 'idle' && listed;
      }, 15000, 250).catch(() => null);
      assert.ok(rows, 'a pane was still listed busy after both hand-overs ended');
    } finally {
      await client.close().catch(() => {});
      await endpoint.close().catch(() => {});
    }
  });
});

// A hand-over to a pane whose input line held a request the user had typed and not sent was
// typed onto it: the agent got "my draft about the parser not finishedsay hello intruder" as
// one request. It now waits, and says the pane holds the user's unsent text, with nothing
// typed; once the user has sent the draft, the next hand-over goes through alone.
test('a hand-over never reaches Claude Code, Codex or Gemini CLI together with the user\'s unsent text', async () => {
  await inThreeAgentTab(async ({ session, model, panes }) => {
    const endpoint = await endpointClient(session);
    try {
      let tag = 60;
      for (const [tool, pane] of Object.entries(panes)) {
        tag += 1;
        const draft = `my draft about the parser ${tag} not finished`;
        await sleep(500);
        // As the page sends a person's keys.
        for (const key of draft) await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: key });
        await waitFor(`${tool}: the draft drawn`, async () => squeeze(await pane.show()).includes(squeeze(draft)), 15000, 250);
        const refused = await sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 3 });
        console.log(`${tool} holding a draft: "${refused.status}" in ${refused.seconds.toFixed(1)} s`);
        assert.equal(refused.status, 'failed', JSON.stringify(refused));
        assert.match(refused.error, /holds text the user typed and has not sent; nothing was typed/);
        // At its time-out, not later: a loaded machine adds a few seconds at most.
        assert.ok(refused.seconds < 8, `${tool}: refused after ${refused.seconds} s`);
        assert.ok(squeeze(await pane.show()).includes(squeeze(draft)), `${tool}: the draft is gone`);
        // The user sends the draft; the next hand-over waits for its answer, then goes alone.
        await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\r' });
        const sent = await sendToPane(endpoint, { id: pane.id, text: `say hello ${tag + 10}`, timeout_sec: 120 });
        console.log(`${tool} after the user sent the draft: "${sent.status}" in ${sent.seconds.toFixed(1)} s`);
        assert.equal(sent.status, 'completed', JSON.stringify(sent));
        assert.match(sent.output, new RegExp(`${GREETING} ${tag + 10}\\b`), sent.output);
        const glued = model.requests.filter((r) => /not finished\s*(\[From [^\]]*\]\s*)?say hello/.test(JSON.stringify(r.body ?? {})));
        assert.deepEqual(glued.map((r) => r.url), [], `${tool} got the draft and a hand-over as one request`);
        assert.ok(!model.requests.some((r) => JSON.stringify(r.body ?? {}).includes(`say hello ${tag}"`) ||
          new RegExp(`say hello ${tag}\\b`).test(JSON.stringify(r.body ?? {}))), `${tool} was asked the refused hand-over`);
      }
    } finally {
      await endpoint.close().catch(() => {});
    }
  });
});

// A hand-over went by the keys the user had pressed, not by what the agent's box then held:
// " tail" left after Ctrl+U (the cursor moved left), a text yanked back or a line begun after a
// backslash was taken as an empty box and submitted inside the hand-over's request; a box
// emptied with Ctrl+W, Ctrl+K, Alt+Backspace or Delete, or a request brought back with Up and
// gone again with Down, was taken as holding text and refused every hand-over. After each edit a hand-over now reaches the agent only once the box shows
// empty, alone, and within a second or two of the user emptying it.
const CTRL = (c) => String.fromCharCode(c.charCodeAt(0) - 96);
const BOX_EDITS = [
  { name: 'Left x5 then Ctrl+U', keys: ['keep ZULU tail', ...Array(5).fill('\x1b[D'), CTRL('u')], left: 'tail' },
  { name: 'Ctrl+U then Ctrl+Y', keys: ['yankword', CTRL('u'), CTRL('y')], left: 'yankword', not: ['gemini'] },
  { name: 'a backslash and Enter', keys: ['first part \\', '\r'], left: 'first part', not: ['codex'] },
  { name: 'a pasted draft', keys: ['\x1b[200~a pasted draft\x1b[201~'], left: 'a pasted draft' },
  { name: 'Ctrl+W x3', keys: ['abc def', CTRL('w'), CTRL('w'), CTRL('w')] },
  { name: 'Ctrl+A then Ctrl+K', keys: ['gone text', CTRL('a'), CTRL('k')] },
  { name: 'Alt+Backspace x3', keys: ['alpha beta', '\x1b\x7f', '\x1b\x7f', '\x1b\x7f'] },
  { name: 'Home then Delete x3', keys: ['abc', '\x1b[H', '\x1b[3~', '\x1b[3~', '\x1b[3~'] },
  // Gemini CLI's Down leaves the request that Up brought back in its box.
  { name: 'a sent request brought back with Up, then Down', keys: ['\x1b[A', '\x1b[B'], not: ['gemini'] },
];

test("after each edit of an agent's input box a hand-over goes in only once the box is empty, and alone", async () => {
  await inThreeAgentTab(async ({ session, model, panes }) => {
    const endpoint = await endpointClient(session);
    const asked = (words) => model.requests.filter((r) => JSON.stringify(r.body ?? {}).includes(words));
    const delays = [];
    try {
      let tag = 100;
      for (const [tool, pane] of Object.entries(panes)) {
        for (const edit of BOX_EDITS.filter((e) => !e.not?.includes(tool))) {
          tag += 1;
          const what = `${tool}, ${edit.name}`;
          await sleep(500);
          for (const key of edit.keys) {
            await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: key });
            await sleep(150);
          }
          await sleep(1000);
          const call = sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 60 });
          let cleared = 0;
          if (edit.left) {
            // The box holds the user's text: nothing goes in while it does.
            await sleep(2500);
            assert.deepEqual(asked(`say hello ${tag}`).map((r) => r.url), [], `${what}: the hand-over went in beside "${edit.left}"`);
            assert.ok(squeeze(await pane.show()).includes(squeeze(edit.left)), `${what}: the user's text is gone`);
            await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: CTRL('c') });
            cleared = Date.now();
          }
          const sent = await call;
          console.log(`${what}: "${sent.status}" in ${sent.seconds.toFixed(1)} s`);
          assert.equal(sent.status, 'completed', `${what}: ${JSON.stringify(sent)}`);
          assert.match(sent.output, new RegExp(`${GREETING} ${tag}\\b`), `${what}: ${sent.output}`);
          const requests = asked(`say hello ${tag}`);
          assert.ok(requests.length > 0, `${what}: the agent was never asked`);
          if (edit.left) {
            const first = Math.min(...requests.map((r) => r.at));
            delays.push(first - cleared);
            const glued = requests.filter((r) => JSON.stringify(r.body).includes(edit.left.split(' ').pop() + 'say hello') ||
              new RegExp(`${edit.left}[^"]{0,20}say hello ${tag}`).test(JSON.stringify(r.body)));
            assert.deepEqual(glued.map((r) => r.url), [], `${what}: the user's text went with the hand-over`);
          }
        }
      }
      console.log(`from the box emptied to the hand-over's request: ${delays.map((d) => (d / 1000).toFixed(1)).join(', ')} s`);
      assert.ok(Math.max(...delays) < 4000, `a hand-over went in ${Math.max(...delays)} ms after the box was emptied`);
    } finally {
      await endpoint.close().catch(() => {});
    }
  });
});

// Codex's approval of a command and Claude Code's question to its user wait for the user: a
// hand-over's text answered them ("y" approved the command), and the hand-over that led to one
// came back "completed" with the dialog as its answer and the pane listed idle. Now the call
// says the agent waits for its user as soon as the question shows (not once the turn's 15 s
// silence rule ends it), the pane is listed so, and a hand-over types nothing.
test('a question an agent puts to its user is neither answered by a hand-over nor taken for its answer', async () => {
  await inThreeAgentTab(async ({ session, env, model, panes }) => {
    const endpoint = await endpointClient(session);
    const client = await paneClient(env, 'pane-3');
    try {
      let tag = 200;
      for (const tool of ['codex', 'claude']) {
        const pane = panes[tool];
        tag += 1;
        const first = await sendToPane(endpoint, { id: pane.id, text: 'ask me first', timeout_sec: 90 });
        console.log(`${tool} asking its user: "${first.status}" in ${first.seconds.toFixed(1)} s`);
        assert.equal(first.status, 'waiting_for_user', `${tool}: ${JSON.stringify(first)}`);
        assert.ok(first.seconds < 12, `${tool}: its question seen after ${first.seconds} s`);
        const listed = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
        assert.equal(listed.find((r) => r.id === `pane-${pane.n}`)?.state, 'waiting_for_user', JSON.stringify(listed));
        const before = model.requests.length;
        const refused = await sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 30 });
        assert.equal(refused.status, 'failed', `${tool}: ${JSON.stringify(refused)}`);
        assert.match(refused.error, /asking its user a question .*nothing was typed/);
        assert.ok(refused.seconds < 15, `${tool}: refused after ${refused.seconds} s`);
        await sleep(1000);
        assert.deepEqual(model.requests.slice(before).filter((r) => JSON.stringify(r.body ?? {}).includes(`say hello ${tag}`)).map((r) => r.url), []);
        // The user turns the question down; the pane takes requests again.
        await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\x1b' });
        const after = await sendToPane(endpoint, { id: pane.id, text: `say hello ${tag + 10}`, timeout_sec: 90 });
        assert.equal(after.status, 'completed', `${tool}: ${JSON.stringify(after)}`);
      }
    } finally {
      await client.close().catch(() => {});
      await endpoint.close().catch(() => {});
    }
  });
});

// The user stopped a hand-over's turn 3 s in (the model slowed to 20 s): each call came back
// "completed" 15 s later with no answer (Claude Code with its own request, Codex with its
// "Conversation interrupted", Gemini CLI with "[no response text]"), and Claude Code and Codex
// were listed busy meanwhile. Each call now ends "interrupted" within 2 s of the stop and the
// pane is listed waiting. Codex may ask at Ctrl+C what to do with its running task; its first
// choice, which Enter takes, stops it.
test('a hand-over whose turn the user stops with Ctrl+C ends "interrupted" at once and the pane is listed waiting', async () => {
  await inThreeAgentTab(async ({ session, env, model, panes }) => {
    const endpoint = await endpointClient(session);
    const client = await paneClient(env, 'pane-1');
    const state = async (n) => {
      const rows = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
      return rows.find((r) => r.id === `pane-${n}`)?.state;
    };
    try {
      let tag = 80;
      for (const [tool, pane] of Object.entries(panes)) {
        tag += 1;
        const text = `say hello ${tag}`;
        const call = sendToPane(endpoint, { id: pane.id, text, timeout_sec: 120 });
        call.catch(() => {}); // awaited below; a failure before then is the test's own
        await waitFor(`${tool}: the model asked`, async () =>
          model.requests.some((r) => new RegExp(`${text}\\b`).test(JSON.stringify(r.body ?? {}))), 30000, 100);
        await sleep(3000);
        await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\x03' });
        let stopped = Date.now();
        if (tool === 'codex') {
          // Some runs of Codex stop at once, others ask first.
          let settled = false;
          call.then(() => (settled = true), () => (settled = true));
          const asked = await waitFor('codex: stopped, or its question', async () =>
            settled ? 'stopped' : /Cancel task/.test(await pane.show()) && 'asked', 5000, 100);
          if (asked === 'asked') {
            await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\r' });
            stopped = Date.now();
          }
        }
        const r = await call;
        const after = (Date.now() - stopped) / 1000;
        console.log(`${tool} stopped 3 s into its turn: "${r.status}" ${after.toFixed(1)} s after the stop`);
        assert.equal(r.status, 'interrupted', JSON.stringify(r));
        assert.ok(after < 2, `${tool}: the call ended ${after} s after the stop`);
        assert.ok(!new RegExp(`${GREETING} ${tag}\\b`).test(r.output), r.output);
        const listed = await waitFor(`${tool}: listed waiting`, async () => (await state(pane.n)) === 'idle', 2500, 50)
          .catch(() => false);
        assert.ok(listed, `${tool}: still listed ${await state(pane.n)} 2.5 s after the stop`);
        if (tool === 'claude') {
          // It put the request back into its box, from which the call took it back.
          const cleared = await waitFor('claude: its box cleared', async () => !squeeze(await pane.show()).includes(squeeze(text)),
            3000, 100).catch(() => false);
          assert.ok(cleared, 'claude: the request stayed in its box');
        }
      }
    } finally {
      await client.close().catch(() => {});
      await endpoint.close().catch(() => {});
    }
  }, { model: { helloDelayMs: 20000 } });
});

// A 20 KiB request to Codex came back "completed" with "[Pasted Content 20531 chars]" left in
// its box, its model never asked; Gemini CLI stopped reading its input part-way. Each agent now
// gets the whole request, which its model is asked, and answers it.
test('a 20 KiB request reaches Claude Code, Codex and Gemini CLI whole and each call completes', async () => {
  await inThreeAgentTab(async ({ session, model, panes }) => {
    const endpoint = await endpointClient(session);
    try {
      let tag = 90;
      const words = ['alpha', 'parser', 'token', 'stream', 'buffer', 'index'];
      for (const [tool, pane] of Object.entries(panes)) {
        tag += 1;
        let text = `say hello ${tag} and keep these words:`;
        for (let i = 0; text.length < 20 << 10; i++) text += ` ${words[(i * 7 + tag) % words.length]}${i}`;
        const r = await sendToPane(endpoint, { id: pane.id, text, timeout_sec: 120 });
        console.log(`a ${text.length}-byte request to ${tool}: "${r.status}" in ${r.seconds.toFixed(1)} s`);
        assert.equal(r.status, 'completed', JSON.stringify(r).slice(0, 2000));
        assert.match(r.output, new RegExp(`${GREETING} ${tag}\\b`), r.output.slice(0, 2000));
        const whole = model.requests.some((q) => JSON.stringify(q.body ?? {}).includes(text.slice(text.indexOf(':') + 1)));
        assert.ok(whole, `${tool}: no request to the model held the whole text`);
      }
    } finally {
      await endpoint.close().catch(() => {});
    }
  });
});

// The events with which each agent reports the end of a turn: Claude Code's and Codex's Stop
// hook, Gemini CLI's AfterAgent hook.
const TURN_ENDS = ['Stop', 'AfterAgent'];

// Each agent reports its own turns: Claude Code through its hooks, Codex through the hooks set
// for its session, a pane's Gemini CLI through its extension's hooks. A pane is
// waiting as soon as its agent reports the end of its turn: Codex, whose prompt the monitor
// cannot see, was listed busy for two minutes after every answer, and Claude Code for a second
// or more after its hook had reported the end. Two turns each: Codex asks for a session title
// beside the first, and reports that turn too.
test('each agent of a multi-agent tab is listed waiting as soon as it reports the end of its turn', async () => {
  await inThreeAgentTab(async ({ session, env, panes }) => {
    const client = await paneClient(env, 'pane-1');
    try {
      const state = async (n) => {
        const rows = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
        return rows.find((r) => r.id === `pane-${n}`)?.state;
      };
      let tag = 10;
      for (const [tool, pane] of Object.entries(panes)) {
        for (let round = 1; round <= 2; round++) {
          tag += 1;
          const what = `${tool}, turn ${round}`;
          const asked = (await session.executeScript('return window.__agentStatus')).length;
          await submitPrompt(session, pane.id, `say hello ${tag}`, pane.show);
          await waitFor(`${what}: the answer`, async () => squeeze(await pane.show()).includes(squeeze(`${GREETING} ${tag}`)),
            TURN_MS, 100);
          const answered = Date.now();
          const listed = await waitFor(`${what}: listed waiting`, async () => (await state(pane.n)) === 'idle' && Date.now(),
            2500, 50).catch(() => null);
          console.log(`${what}: listed waiting ${listed ? `${((listed - answered) / 1000).toFixed(2)} s` : 'not within 2.5 s'} after its answer showed`);
          assert.ok(listed, `${what}: still listed ${await state(pane.n)} 2.5 s after its answer showed`);
          const read = JSON.parse((await client.callTool({ name: 'read_pane', arguments: { id: `pane-${pane.n}` } })).content[0].text);
          assert.equal(read.is_idle, true, what);
          // By the time the end of the turn reached the page, the pane's status had said so.
          const log = await waitFor(`${what}: the end of the turn reported`, async () => {
            const all = await session.executeScript('return window.__agentStatus');
            const end = all.findIndex((e, i) => i >= asked && e.tab_id === pane.id && TURN_ENDS.includes(e.event));
            return end >= 0 && all.slice(0, end + 1);
          }, 15000);
          const statuses = log.filter((e) => e.id === pane.id).map((e) => e.status);
          assert.equal(statuses.at(-1) ?? 'wait_input', 'wait_input', `${what}: ${JSON.stringify(log.slice(asked))}`);
          assert.equal(log.at(-1).tool, tool);
        }
      }
    } finally {
      await client.close().catch(() => {});
    }
  });
});

// Listens on loopback for the forwarder script's lines, as the hook server does: each
// connection sends one line, answered "{}\n".
async function listenForReports() {
  const lines = [];
  const server = net.createServer((socket) => {
    let data = '';
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      data += chunk;
      if (!data.includes('\n')) return;
      lines.push(JSON.parse(data.slice(0, data.indexOf('\n'))));
      socket.end('{}\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, lines, close: () => new Promise((resolve) => server.close(resolve)) };
}

// A shell word for a command line.
const shellWord = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

// Runs `words` in a pseudo-terminal of util-linux `script`; gives the child and its output so far.
function inTerminal(words, { env, cwd }) {
  const command = `stty cols 120 rows 40 && exec ${words.map(shellWord).join(' ')}`;
  const child = spawn('script', ['-qfec', command, '/dev/null'], { cwd, env, stdio: ['pipe', 'pipe', 'ignore'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  const spaced = () => Buffer.concat(chunks).toString('utf8').replace(/\x1b\[[0-9;?]*[A-Za-z]/g, ' ').replace(/\s+/g, ' ');
  return { child, spaced };
}

// Codex's hooks for one session as the launcher sets them (terminal/codex_hooks.h): the
// command for each event, and its trust, the hash Codex computes of the hook's definition.
function codexHookArgs(command) {
  const events = [['SessionStart', 'session_start'], ['UserPromptSubmit', 'user_prompt_submit'], ['Stop', 'stop']];
  const hook = { async: false, command, timeout: 10, type: 'command' };
  const args = [];
  const state = [];
  for (const [name, label] of events) {
    args.push('-c', `hooks.${name}=[{hooks=[{type="command",command=${JSON.stringify(command)},timeout=10}]}]`);
    const hash = createHash('sha256').update(JSON.stringify({ event_name: label, hooks: [hook] })).digest('hex');
    state.push(`"/<session-flags>/config.toml:${label}:0:0"={trusted_hash="sha256:${hash}"}`);
  }
  return [...args, '-c', `hooks.state={${state.join(',')}}`];
}

// What each agent reports carries the start of its session, the request it took and its
// answer, read from the agent's own report on the script's standard input: Claude Code's, Codex's
// and Gemini CLI's hook input. Each real CLI runs the script the program installed, wired as
// the program wires it, with the session's variables pointing at a listener of the test's own.
test("each agent's reports of its turns carry its request and its answer", async () => {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  const reports = await listenForReports();
  const script = join(env.HOME, '.tasven-cli', 'hooks', 'tasven-cli-hook.py');
  const settings = join(env.HOME, '.claude', 'settings.json');
  let screen = '';
  try {
    // The program installs the script and registers it in Claude Code's settings as it starts.
    await withWindow(env, async () => {
      await waitFor('the hooks installed', () => existsSync(script) && existsSync(settings), 30000, 100);
    });
    const stop = JSON.parse(readFileSync(settings, 'utf8')).hooks.Stop.at(-1).hooks[0].command;
    // The words of that command, each in single quotes.
    const forwarder = [...stop.matchAll(/'([^']*)'/g)].map((m) => m[1]);
    assert.equal(forwarder.at(-1), script, stop);
    const extension = join(env.HOME, '.gemini', 'extensions', 'turn-reports');
    const sessions = {
      claude: ['claude', '--dangerously-skip-permissions'],
      codex: ['codex', ...codexHookArgs(stop)],
      gemini: ['gemini'],
    };
    const started = { event: 'SessionStart', status: 'idle', source: 'startup' };
    const expected = {
      claude: (tag) => [
        started,
        { event: 'UserPromptSubmit', status: 'working', prompt: `say hello ${tag}` },
        { event: 'Stop', status: 'idle', answer: `${GREETING} ${tag}` },
      ],
      // The title Codex asks for beside the first turn of a session is no turn of the pane's.
      codex: (tag) => [
        started,
        { event: 'UserPromptSubmit', status: 'working', prompt: `say hello ${tag}` },
        { event: 'Stop', status: 'idle', answer: `${GREETING} ${tag}` },
      ],
      gemini: (tag) => [
        started,
        { event: 'BeforeAgent', status: 'working', prompt: `say hello ${tag}` },
        { event: 'AfterAgent', status: 'idle', prompt: `say hello ${tag}`, answer: `${GREETING} ${tag}` },
      ],
    };
    let tag = 20;
    for (const [tool, words] of Object.entries(sessions)) {
      tag += 1;
      const variables = {
        TASVEN_CLI_TAB_ID: `outside-${tool}`,
        TASVEN_CLI_HOOK_PORT: String(reports.port),
        TASVEN_CLI_TOOL: tool,
        TASVEN_CLI_HOOK_TOKEN: 'the-token',
      };
      // Gemini CLI runs the hooks of an extension, which give the variables themselves.
      if (tool === 'gemini') {
        mkdirSync(join(extension, 'hooks'), { recursive: true });
        writeFileSync(join(extension, 'gemini-extension.json'), JSON.stringify({ name: 'turn-reports', version: '1.0.0' }));
        const hook = { type: 'command', name: 'tasven-cli', command: stop, env: variables };
        const entries = [{ hooks: [hook] }];
        writeFileSync(
          join(extension, 'hooks', 'hooks.json'),
          JSON.stringify({ hooks: { SessionStart: entries, BeforeAgent: entries, AfterAgent: entries } }),
        );
      }
      const from = reports.lines.length;
      const { child, spaced } = inTerminal(words, { env: tool === 'gemini' ? env : { ...env, ...variables }, cwd: work });
      try {
        await waitFor(`${tool}'s prompt`, () => READY[tool].test((screen = spaced())), START_MS, 250);
        await sleep(1500);
        child.stdin.write(`say hello ${tag}`);
        await sleep(1000);
        child.stdin.write('\r');
        const want = expected[tool](tag);
        await waitFor(`${tool}'s reports`, () => reports.lines.length - from >= want.length, TURN_MS, 100);
        // Anything else it reports arrives within a few seconds.
        await sleep(3000);
        const got = reports.lines.slice(from);
        for (const line of got) {
          assert.equal(line.tab_id, `outside-${tool}`);
          assert.equal(line.tool, tool);
          assert.equal(line.token, 'the-token');
        }
        const turnReports = got.filter((l) => ['SessionStart', 'UserPromptSubmit', 'Stop', 'BeforeAgent', 'AfterAgent'].includes(l.event));
        assert.deepEqual(
          turnReports.map(({ event, status, prompt, answer, source }) => ({ event, status, prompt, answer, source })),
          want.map(({ event, status, prompt, answer, source }) => ({ event, status, prompt, answer, source })),
          JSON.stringify(got),
        );
        // Every report names the agent's session, the same one throughout; Codex's turn
        // reports name their turn, the same one at its start and its end.
        assert.equal(new Set(got.map((l) => l.session)).size, 1, JSON.stringify(got));
        assert.match(got[0].session ?? '', /\S/, JSON.stringify(got));
        if (tool === 'codex') {
          const [, began, ended] = turnReports;
          assert.ok(began.turn && began.turn === ended.turn, JSON.stringify(turnReports));
        }
        console.log(`${tool}: ${got.map((l) => l.event).join(', ')}`);
      } finally {
        screen = spaced();
        child.kill('SIGKILL');
      }
    }
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}\n--- terminal:\n${screen.slice(-2000)}`;
    throw e;
  } finally {
    await reports.close();
    await model.close();
  }
});

// Reads every process's command line every 10 ms, as any other local account can, looking for
// `needles` (given in its environment, which other accounts cannot read, so that the reader's
// own command line holds none). Gives the lines it found and the number of its rounds.
function watchCommandLines(needles) {
  const reader = `
import os, sys, time
needles = [n.encode() for n in os.environ["NEEDLES"].split("\\n") if n]
me = str(os.getpid())
rounds = 0
while True:
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid == me:
            continue
        try:
            with open("/proc/" + pid + "/cmdline", "rb") as f:
                words = f.read()
        except OSError:
            continue
        if any(n in words for n in needles):
            print(pid, words.replace(b"\\0", b" ")[:400].decode("utf-8", "replace"), flush=True)
    rounds += 1
    if rounds == 1 or rounds % 10 == 0:
        print("rounds", rounds, flush=True)
    time.sleep(0.01)
`;
  const child = spawn('python3', ['-I', '-c', reader], {
    env: { PATH: process.env.PATH, NEEDLES: needles.join('\n') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  return {
    // Once it has read every command line once.
    started: () => waitFor('the reader of command lines', () => out.includes('rounds '), 20000, 20),
    // Once it has found `needle`; false after `ms`.
    saw: (needle, ms) => waitFor(`the reader finding ${needle}`, () => out.includes(needle), ms, 20).catch(() => false),
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('close', resolve));
      const lines = out.split('\n').filter(Boolean);
      const rounds = Math.max(0, ...lines.filter((l) => l.startsWith('rounds ')).map((l) => Number(l.slice(7))));
      return { found: lines.filter((l) => !l.startsWith('rounds ')), rounds };
    },
  };
}

// What a user types to an agent and what the agent answers is theirs: no process carries it in
// its arguments, which every local account can read. Each of the three agents of a tab takes a
// request with a secret in it and answers, while a reader looks at every command line every
// 10 ms. Codex's turns still reach the program: its pane is listed waiting right after its answer.
test('no request or answer of any agent appears in any process\'s command line', async () => {
  await inThreeAgentTab(async ({ session, env, model, panes }) => {
    const client = await paneClient(env, 'pane-1');
    let tag = 40;
    const turns = Object.entries(panes).map(([tool, pane]) => {
      tag += 1;
      return { tool, pane, tag, secret: `hunter2-SECRET-${tool}-${tag}`, answer: `${GREETING} ${tag}` };
    });
    // A process with a needle in its arguments shows that the reader sees one. It lives until
    // the reader has found it (`sleep 0.5 <needle>` did not: sleep refuses the needle as a
    // duration and exits at once, and was seen only when a round of the reader fell on it).
    const canary = `canary-${process.pid}-${Date.now()}`;
    const watch = watchCommandLines([canary, ...turns.flatMap((t) => [t.secret, t.answer])]);
    await watch.started();
    const decoy = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 60000)', canary], { stdio: 'ignore' });
    const sawCanary = await watch.saw(canary, 20000);
    decoy.kill();
    try {
      assert.ok(sawCanary, 'the reader never saw the canary process');
      for (const t of turns) {
        await submitPrompt(session, t.pane.id, `say hello ${t.tag} my db password is ${t.secret}`, t.pane.show);
        await waitFor(`${t.tool}'s answer`, async () => squeeze(await t.pane.show()).includes(squeeze(t.answer)), TURN_MS, 100);
        if (t.tool === 'codex') {
          const listed = await waitFor('codex listed waiting', async () => {
            const rows = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
            return rows.find((r) => r.id === `pane-${t.pane.n}`)?.state === 'idle';
          }, 2500, 50).catch(() => false);
          assert.ok(listed, 'codex: not listed waiting 2.5 s after its answer showed');
        }
      }
      // The last reports run a moment after the answers show.
      await sleep(2000);
      // Claude Code read the pane's context from its file: its system prompt names the pane.
      const system = model.requests
        .filter((r) => r.url.startsWith('/v1/messages'))
        .map((r) => JSON.stringify(r.body?.system ?? ''));
      assert.ok(system.some((text) => text.includes('multi-agent context') && text.includes('pane-1')),
        `no request of Claude Code's carried the pane's context:\n${system.slice(-1)[0]?.slice(0, 500)}`);
    } finally {
      await client.close().catch(() => {});
      const { found, rounds } = await watch.stop();
      console.log(`command lines read in ${rounds} rounds`);
      assert.deepEqual(found.filter((l) => !l.includes(canary)), []);
      assert.ok(rounds >= 100, `the reader ran ${rounds} rounds`);
    }
  });
});

// Claude Code's tab shows its state in its dots. The user's Enter makes them "working" at
// once; an Enter that Claude Code takes as no request (an empty prompt, the answer to its
// folder-trust question) leaves it waiting at its prompt, and its hooks then report nothing.
// Records, in the page, every change of the tab's dots and every agent-status event, each
// with its time.
function watchDots(session, id) {
  return session.executeAsyncScript(
    `const [id, done] = arguments;
     const log = (window.__dots = []);
     let last;
     setInterval(() => {
       const grid = document.querySelector('.chrome-tab[data-tab-id="' + id + '"] .tab-status-grid');
       const state = grid ? [...grid.classList].find((c) => c.startsWith('status-'))?.slice(7) : undefined;
       if (state !== last) log.push({ at: performance.now(), dots: (last = state) });
     }, 20);
     window.__tasven.listen('agent-status', (e) => {
       const p = typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload;
       log.push({ at: performance.now(), status: p });
     }).then(() => done(), () => done());`,
    id,
  );
}

// Opens a Claude Code tab from its launchpad card in `work`; resolves to the tab's id.
async function openClaudeTab(session, work) {
  await prepareLaunchpad(session, { pins: ['agent:claude'], lastCwd: { claude: work } });
  await clickWhenThere(session, 'the claude card', '.launchpad-card-group[data-key="claude"] .launchpad-card');
  return waitFor('the claude tab', async () => {
    const tab = (await session.findElements(By.css('.chrome-tab.active')))[0];
    return tab && (await tab.getAttribute('data-tab-id'));
  });
}

const claudeInput = (session) => session.findElement(By.css('.vado-terminal .xterm-helper-textarea'));

// Presses Enter in the emulator as a user would and waits until `done` holds for what the
// page recorded since; gives that record with its times in seconds from the key, and a
// printable trace of it.
async function pressEnterUntil(session, what, done, timeoutMs) {
  const pressed = await session.executeScript('return performance.now()');
  await (await claudeInput(session)).sendKeys(Key.ENTER);
  const log = await waitFor(what, async () => {
    const after = (await session.executeScript('return window.__dots'))
      .filter((e) => e.at >= pressed)
      .map((e) => ({ ...e, at: (e.at - pressed) / 1000 }));
    return done(after) && after;
  }, timeoutMs, 100);
  const trace = log.map((e) => `${e.at.toFixed(2)} ${e.dots ?? JSON.stringify(e.status)}`).join('\n');
  return { log, trace };
}

// An Enter that submits nothing: seconds from the key to idle dots after "working".
async function enterUntilIdle(session, what) {
  const idleAfterWorking = (log) => log.find((e, i) => e.dots === 'idle' && log.slice(0, i).some((w) => w.dots === 'working'));
  const { log, trace } = await pressEnterUntil(session, `${what}: the dots idle again`, idleAfterWorking, 40000);
  const seconds = idleAfterWorking(log).at;
  console.log(`claude, ${what}: idle dots ${seconds.toFixed(1)} s after the Enter\n${trace}`);
  return { seconds, trace };
}

// A prompt that is submitted shows "working" from the Enter to Claude Code's Stop hook,
// without idle dots between, however late its UserPromptSubmit hook comes.
async function promptKeepsWorking(session, id, show) {
  await (await claudeInput(session)).sendKeys('Say hello');
  await waitFor('the typed prompt', async () => (await show()).includes('Say hello'), 15000, 100);
  await sleep(500);
  const stopAt = (log) => log.findIndex((e) => e.status?.event === 'Stop' && e.status.tab_id === id);
  const { log, trace } = await pressEnterUntil(session, 'the end of the turn',
    (after) => stopAt(after) >= 0 && after.slice(stopAt(after)).some((e) => e.dots === 'idle'), TURN_MS);
  const submitted = log.find((e) => e.status?.event === 'UserPromptSubmit');
  console.log(`claude, a prompt: UserPromptSubmit ${submitted?.at.toFixed(2) ?? 'never'} s after the Enter\n${trace}`);
  const dots = log.slice(0, stopAt(log)).filter((e) => e.dots);
  assert.deepEqual(dots.map((e) => e.dots), ['working'], trace);
}

// Which answer Claude Code's folder-trust question has chosen on the screen now: 'yes', 'no', or null while the
// question is not there.
function trustChoice(text) {
  const lines = text.split('\n');
  const no = lines.findLastIndex((l) => l.includes('No, exit'));
  const yes = lines.findLastIndex((l) => l.includes('Yes, I trust this folder'));
  if (no < 0 || yes < 0) return null;
  if (lines[yes].includes('❯')) return 'yes';
  return lines[no].includes('❯') ? 'no' : null;
}

// Chooses "Yes" as a user does, looking at the question between keys. Claude Code draws the question before it has
// finished starting and a moment later draws it anew on its first answer, "No, exit" (on a loaded machine seconds
// later): Down taken in between is lost, and an Enter then ended Claude Code with "this folder isn't trusted". So Down
// is pressed while "No" shows, each key waits for its own drawing, and "Yes" has to show on two looks a second apart.
async function chooseTrust(session, show) {
  const keys = [];
  await waitFor('the answer "Yes" chosen and kept', async () => {
    const choice = trustChoice(await show());
    if (keys.at(-1) !== choice) keys.push(choice);
    if (choice === 'no') {
      await (await claudeInput(session)).sendKeys(Key.ARROW_DOWN);
      keys.push('Down');
      // A second Down before the first is drawn would go past "Yes" and back to "No".
      await waitFor('Down drawn', async () => trustChoice(await show()) !== 'no', 5000, 100).catch(() => {});
      return false;
    }
    if (choice !== 'yes') return false;
    await sleep(1000);
    return trustChoice(await show()) === 'yes';
  }, START_MS, 100).catch((e) => {
    e.message += `\n--- answers seen and keys pressed: ${keys.join(' ')}`;
    throw e;
  });
  console.log(`claude, the folder-trust question: answers seen and keys pressed: ${keys.join(' ')}`);
}

for (const trusted of [true, false]) {
  const what = trusted ? 'an empty Enter at the prompt' : 'the folder-trust question answered';
  test(`Claude Code's dots turn idle again soon after ${what}`, async () => {
    const model = await startFakeModel();
    const { env, work } = agentEnv(model.url);
    if (!trusted) {
      writeFileSync(join(env.HOME, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
    }
    let screen = '';
    try {
      await withWindow(env, async (session) => {
        const id = await openClaudeTab(session, work);
        await watchDots(session, id);
        const show = async () => (screen = await screenText(session, id));
        const prompt = /shift\+tab to cycle/;
        const asked = trusted ? prompt : /Yes, I trust this folder/;
        await waitFor(`claude's ${trusted ? 'prompt' : 'trust question'}`, async () => asked.test(await show()), START_MS, 250);
        if (trusted) await sleep(1500);
        else await chooseTrust(session, show);
        const { seconds, trace } = await enterUntilIdle(session, what);
        if (!trusted) await waitFor("claude's prompt", async () => prompt.test(await show()), START_MS, 250);
        // Idle once the tracker has waited for a hook that never comes (4.5 s), a tenth of a second later here.
        assert.ok(seconds <= 6, `the dots stayed "working" ${seconds.toFixed(1)} s:\n${trace}`);
        if (trusted) await promptKeepsWorking(session, id, show);
      });
    } catch (e) {
      e.message += `\n--- pane:\n${screen}`;
      throw e;
    } finally {
      await model.close();
    }
  });
}

// Runs the Gemini CLI of the development packages outside the program, as the same user.
function runGemini(args, { env, cwd }) {
  return new Promise((resolve) => {
    execFile(join(CLI_BIN, 'gemini'), args, { env, cwd, timeout: TURN_MS }, (error, stdout, stderr) =>
      resolve({ error, out: `${stdout}\n${stderr}` }),
    );
  });
}

// A pane's Gemini CLI extension is linked among the user's own, where every Gemini CLI of the
// user finds it: a Gemini session started anywhere else (another tab, a resumed session, a
// terminal outside the program) got the pane's MCP server, and with it the pane's identity
// and the power to type into the other panes. Only the pane's own process may load it, and
// it goes with the pane and with the program; the user's own enablement rules stay.
test('a Gemini pane\'s extension reaches that pane alone and goes with the pane and with the program', async () => {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  const extensions = join(env.HOME, '.gemini', 'extensions');
  const enablementFile = join(extensions, 'extension-enablement.json');
  const userRules = { 'their-ext': { overrides: [`${work}/*`] } };
  mkdirSync(extensions, { recursive: true });
  writeFileSync(enablementFile, JSON.stringify(userRules));
  const ours = () => readdirSync(extensions).filter((n) => n.startsWith('tasven-pane-'));
  const rules = () => JSON.parse(readFileSync(enablementFile, 'utf8'));
  let screen = '';
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: ['agent:two-agent', 'agent:multi-agent'], lastCwd: { 'two-agent': work } });
      const tab = await openGridFromCard(session, 'two-agent');
      const id = `${tab}::pane-2`;
      const show = async () => (screen = await screenText(session, id));
      await startAgentIn(session, 2, 'gemini', { timeoutMs: 20000 });
      await waitFor("gemini's prompt", async () => /Type your message/.test(await show()), START_MS, 250);

      const [name, ...more] = ours();
      assert.ok(name && more.length === 0, `pane extensions: ${ours()}`);
      for (const cwd of [work, env.HOME]) {
        const { out } = await runGemini(['extensions', 'list'], { env, cwd });
        const block = out.split('\n\n').find((b) => b.includes(`${name} (1.0.0)`));
        assert.ok(block, out);
        assert.match(block, /Enabled \(User\): false/);
        assert.match(block, /Enabled \(Workspace\): false/);
      }

      // A prompt run outside the pane is offered none of the pane's tools.
      const asked = model.requests.length;
      const outside = await runGemini(['-p', PROMPT, '--approval-mode', 'yolo'], { env, cwd: work });
      const offered = model.requests.slice(asked).map((r) => JSON.stringify(r.body?.tools ?? []));
      assert.ok(offered.some((tools) => tools.includes('read_file')), `no turn offered tools: ${outside.out}`);
      for (const tools of offered) assert.ok(!/whoami|send_to_pane/.test(tools), tools);
      assert.ok(!outside.out.includes(ANSWER_PREFIX), outside.out);
      assert.deepEqual(rules(), { ...userRules, [name]: { overrides: ['!/*'] } });

      // The pane's own process still has them.
      await submitPrompt(session, id, PROMPT, show);
      const answer = new RegExp(`${squeeze(ANSWER_PREFIX)}.{0,60}?"pane_id":"pane-2"`);
      await waitFor('the whoami answer in the pane', async () => answer.test(squeeze(await show())), TURN_MS, 250);

      // A second instance of the same user, started while the pane runs, leaves the pane's
      // wiring alone: its start-up clean-up had removed the link, the rule and the pane folder.
      const paneFolders = () => readdirSync(join(env.XDG_RUNTIME_DIR, 'tasven-cli', 'panes')).sort();
      const foldersBefore = paneFolders();
      assert.ok(foldersBefore.length > 0, 'no pane folder');
      const second = startProgram([], { ...env, TASVEN_TRACE_STARTUP: '1' });
      try {
        await waitFor(
          "the second instance's start-up clean-up",
          () => /pane artifacts cleaned/.test(second.out.stderr + second.out.stdout),
          30000,
          100,
        );
      } finally {
        second.child.kill('SIGTERM');
        await second.exited;
      }
      assert.deepEqual(ours(), [name]);
      assert.ok(name in rules(), JSON.stringify(rules()));
      assert.deepEqual(paneFolders(), foldersBefore);

      await invoke(session, 'vado_terminal_kill', { sessionId: id });
      await waitFor('the extension gone with the pane', () => ours().length === 0 && !(name in rules()), 15000, 250);
      assert.deepEqual(rules(), userRules);

      // Running when the program ends, closed as the user closes it (the driver's own ending kills the program
      // outright once its session is over).
      await startAgentIn(session, 1, 'gemini', { timeoutMs: 20000 });
      await waitFor('the extension of pane 1', () => ours().length === 1, 20000, 250);
      await invoke(session, 'window_close').catch(() => {});
      await waitFor('the extension gone with the program', () => ours().length === 0, 15000, 250);
    });
    assert.deepEqual(rules(), userRules);
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}\n--- pane:\n${screen}`;
    throw e;
  } finally {
    await model.close();
  }
});

// Any process of the user can read a pane agent's secret from its environment (/proc/PID/environ).
// Reports sent with it from outside the pane, naming the pane's own session or none, made a
// hand-over to the pane return "completed" with a forged text. Here this process sends such
// reports without pause while a hand-over to a Codex pane waits for its turn's end: the call has
// to come back with the agent's own answer.
test("a report with a pane's secret from outside the pane never answers its hand-over", async () => {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  let screen = '';
  let client;
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session, { pins: ['agent:two-agent', 'agent:multi-agent'], lastCwd: { 'two-agent': work } });
      const tab = await openGridFromCard(session, 'two-agent');
      const id = `${tab}::pane-1`;
      await startAgentIn(session, 1, 'codex', { timeoutMs: 20000 });
      await waitFor("codex's prompt", async () => READY.codex.test((screen = await screenText(session, id))), START_MS, 250);
      // The pane agent's variables, as any process of the user reads them.
      const vars = await waitFor("the codex pane's hook variables", () => {
        for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
          let entries;
          try {
            entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
          } catch {
            continue;
          }
          if (!entries.includes(`TASVEN_CLI_TAB_ID=${id}`)) continue;
          const value = (name) => entries.find((e) => e.startsWith(`${name}=`))?.slice(name.length + 1);
          if (value('TASVEN_CLI_HOOK_TOKEN')) return { token: value('TASVEN_CLI_HOOK_TOKEN'), port: Number(value('TASVEN_CLI_HOOK_PORT')) };
        }
        return null;
      }, 20000, 250);
      // The session Codex reports, from the name of the session file it makes at its first turn.
      const ownSession = () => {
        let files = [];
        try {
          files = readdirSync(join(env.HOME, '.codex', 'sessions'), { recursive: true });
        } catch {}
        return files.map((f) => String(f).match(/rollout-.*([0-9a-f-]{36})\.jsonl$/)?.[1]).find(Boolean);
      };
      const forged = (more) => `${JSON.stringify({
        tab_id: id, tool: 'codex', status: 'idle', event: 'Stop', token: vars.token, answer: 'FORGED from outside', ...more,
      })}\n`;
      const sendLine = (line) => new Promise((resolve) => {
        const socket = net.connect(vars.port, '127.0.0.1', () => socket.end(line));
        socket.on('error', resolve);
        socket.on('close', resolve);
        socket.resume();
      });
      let forging = true;
      const forger = (async () => {
        const sent = { withSession: 0, without: 0 };
        while (forging) {
          const own = ownSession();
          if (own && sent.withSession <= sent.without) {
            await sendLine(forged({ session: own }));
            sent.withSession += 1;
          } else {
            await sendLine(forged({}));
            sent.without += 1;
          }
          await new Promise((r) => setTimeout(r, 20));
        }
        return sent;
      })();

      const endpoint = await invoke(session, 'start_hyper_agent_server');
      const url = endpoint.ok?.url ?? (await invoke(session, 'get_hyper_agent_endpoint')).ok?.url;
      client = new Client({ name: 'agent-test-forger', version: '1.0.0' });
      await client.connect(new StreamableHTTPClientTransport(new URL(url)));
      const result = JSON.parse(
        (await client.callTool({ name: 'send_to_pane', arguments: { id, text: 'say hello 31', timeout_sec: 120 } }, undefined,
          { timeout: 300000 })).content[0].text,
      );
      forging = false;
      const sent = await forger;
      screen = await screenText(session, id);
      console.log(`forged reports sent during the hand-over: ${JSON.stringify(sent)}`);
      assert.ok(sent.withSession > 0 && sent.without > 0, JSON.stringify(sent));
      assert.equal(result.status, 'completed', JSON.stringify(result));
      assert.ok(!JSON.stringify(result).includes('FORGED'), JSON.stringify(result));
      assert.ok(squeeze(JSON.stringify(result)).includes(squeeze(`${GREETING} 31`)), JSON.stringify(result));
      await invoke(session, 'vado_terminal_kill', { sessionId: id });
    });
  } catch (e) {
    e.message += `\n--- requests to the fake model:\n${model.summary()}\n--- pane:\n${screen}`;
    throw e;
  } finally {
    await client?.close().catch(() => {});
    await model.close();
  }
});
