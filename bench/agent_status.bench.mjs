// How soon each agent of a multi-agent tab is listed waiting after it has answered: a three-agent tab with Claude
// Code, Codex and Gemini CLI (against the fake model of tests/agents), each given "say hello N" as a user types it,
// turn after turn. For each turn: the seconds from the answer's first showing in the pane (looked for every 50 ms)
// until list_panes lists the pane idle (asked every 25 ms), and whether read_pane then says it is idle. Each agent
// reports the end of its turn itself (Claude Code's Stop hook, Codex's notify program, Gemini CLI's AfterAgent hook),
// and the pane is listed waiting as soon as the report arrives; the rest of the time is the agent's own, from drawing
// its answer to running the report. With --load the whole run (this process with the fake model and the driver, the
// program, its web process and the agents, which inherit it) shares one core with --busy busy loops. Prints figures
// only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/agent_status.bench.mjs [--load [--core 3] [--busy 2]] [--turns 4]
import { execFileSync, spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { invoke, sleep, waitFor, screenText, withWindow, prepareLaunchpad, openGridFromCard, startAgentIn } from '../tests/window/harness.mjs';
import { startFakeModel, GREETING } from '../tests/agents/fake_model.mjs';
import { agentEnv, paneServerUrls, READY } from '../tests/agents/agent_env.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const load = process.argv.includes('--load');
const core = Number(arg('--core', 3));
const busyLoops = Number(arg('--busy', 2));
const turns = Number(arg('--turns', 4));

const squeeze = (text) => text.replace(/\s+/g, '');
const listed = async (client, n) => {
  const rows = JSON.parse((await client.callTool({ name: 'list_panes', arguments: {} })).content[0].text);
  return rows.find((r) => r.id === `pane-${n}`)?.state;
};

let busy = [];
if (load) {
  // Before anything starts: the driver, the program and the agents inherit the core.
  execFileSync('taskset', ['-a', '-p', '-c', String(core), String(process.pid)], { stdio: 'ignore' });
  busy = Array.from({ length: busyLoops }, () =>
    spawn('taskset', ['-c', String(core), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  console.log(`everything on core ${core} with ${busyLoops} busy loop(s)`);
} else {
  console.log('no added load');
}

const model = await startFakeModel();
const { env, work } = agentEnv(model.url);
const figures = {};
try {
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session, { pins: ['agent:three-agent', 'agent:multi-agent'], lastCwd: { 'three-agent': work } });
    const tab = await openGridFromCard(session, 'three-agent');
    const panes = { claude: 1, codex: 2, gemini: 3 };
    const show = (n) => screenText(session, `${tab}::pane-${n}`);
    for (const [tool, n] of Object.entries(panes)) {
      await startAgentIn(session, n, tool, { timeoutMs: 20000 });
      await waitFor(`${tool}'s prompt`, async () => READY[tool].test(await show(n)), 240000, 250);
    }
    const client = new Client({ name: 'agent-status-bench', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(paneServerUrls(env)['pane-1'])));
    let tag = 0;
    for (const [tool, n] of Object.entries(panes)) {
      figures[tool] = [];
      for (let i = 0; i < turns; i++) {
        tag += 1;
        const id = `${tab}::pane-${n}`;
        const text = `say hello ${tag}`;
        await sleep(1000);
        await invoke(session, 'vado_terminal_input', { sessionId: id, data: text });
        await waitFor('the typed text', async () => squeeze(await show(n)).includes(squeeze(text)), 60000, 100);
        await sleep(500);
        await invoke(session, 'vado_terminal_input', { sessionId: id, data: '\r' });
        await waitFor('the answer', async () => squeeze(await show(n)).includes(squeeze(`${GREETING} ${tag}`)), 240000, 50);
        const answered = Date.now();
        const seconds = await waitFor('the pane listed idle', async () => (await listed(client, n)) === 'idle', 150000, 25)
          .then(() => (Date.now() - answered) / 1000, () => Infinity);
        const read = JSON.parse((await client.callTool({ name: 'read_pane', arguments: { id: `pane-${n}` } })).content[0].text);
        figures[tool].push(seconds);
        console.log(`${tool} #${tag}: listed idle ${seconds.toFixed(2)} s after its answer showed, read_pane is_idle ${read.is_idle}`);
      }
    }
    await client.close();
    for (const n of Object.values(panes)) await invoke(session, 'vado_terminal_kill', { sessionId: `${tab}::pane-${n}` });
  });
} finally {
  for (const loop of busy) loop.kill('SIGKILL');
  await model.close();
}
for (const [tool, seconds] of Object.entries(figures)) {
  const sorted = [...seconds].sort((a, b) => a - b);
  console.log(`${tool}: median ${sorted[sorted.length >> 1].toFixed(2)} s, worst ${sorted.at(-1).toFixed(2)} s over ${sorted.length} turns`);
}
