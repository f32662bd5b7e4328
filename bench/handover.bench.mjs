// Hand-overs with send_to_pane to the real agent CLIs, as the agent of another pane makes them: a three-agent tab with
// Claude Code in pane 1, Codex in pane 2 and Gemini CLI in pane 3 (all against the fake model of tests/agents), then,
// through the panes' own MCP servers, hand-overs in a row to Codex, to Gemini CLI and to Claude Code ("say hello N",
// which the model answers with "hello from fake llm N"). For each: the status, the seconds the call took, whether its
// output holds its own answer and no other exchange, the seconds from the call's end until list_panes lists the pane
// idle and whether read_pane says it is idle. Targets: every call "completed" with its own answer alone, within 8 s,
// and the pane listed idle within a few seconds. With --load the program and every process of the panes share one
// core with a busy loop (--busy loops), as on a machine that is also building. With --full-buffer each agent first
// prints 8 MiB (what a pane keeps at most), so that every reading of its screen has a full buffer to play. Prints
// figures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/handover.bench.mjs [--load [--web] [--busy 1] [--core 3]] [--freeze-ms 0] [--full-buffer] [--codex 8] [--gemini 4] [--claude 4]
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { sleep, waitFor, screenText, withWindow, prepareLaunchpad, openGridFromCard, startAgentIn } from '../tests/window/harness.mjs';
import { startFakeModel, GREETING } from '../tests/agents/fake_model.mjs';
import { agentEnv, paneServerUrls, CLI_BIN, READY } from '../tests/agents/agent_env.mjs';
import { children, comm } from './proc.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const load = process.argv.includes('--load');
const core = Number(arg('--core', 3));
const busyLoops = Number(arg('--busy', 1));
// The web process too: output waits for the page, and an agent whose output waits reads its input late.
const withWeb = process.argv.includes('--web');
// Stops the target's processes for this long as each call begins, as the worst moment of a busy machine: the text
// and its Enter wait for the agent together.
const freezeMs = Number(arg('--freeze-ms', 0));
const rounds = { codex: Number(arg('--codex', 8)), gemini: Number(arg('--gemini', 4)), claude: Number(arg('--claude', 4)) };
const fullBuffer = process.argv.includes('--full-buffer');

// Puts a folder first on the agents' PATH whose codex and gemini print `bytes` of coloured
// listing lines before they start the real ones.
function printFirst(env, bytes) {
  const dir = join(env.HOME, 'print-first');
  mkdirSync(dir, { recursive: true });
  const lines = [];
  for (let size = 0, n = 0; size < bytes; n++) {
    const line = `-rw-r--r-- 1 user user ${String(n * 7919 % 100000).padStart(8)} Jan  1 00:00 \x1b[01;32mfile${n}.txt\x1b[0m\r\n`;
    lines.push(line);
    size += line.length;
  }
  writeFileSync(join(dir, 'output.txt'), lines.join(''));
  for (const tool of ['claude', 'codex', 'gemini']) {
    const script = join(dir, tool);
    writeFileSync(script, `#!/bin/sh\ncat '${join(dir, 'output.txt')}'\nexec '${join(CLI_BIN, tool)}' "$@"\n`);
    chmodSync(script, 0o755);
  }
  env.PATH = `${dir}:${env.PATH}`;
}

// The program started by the driver and every process below it (with --web, the web process and its helpers too).
function programTree() {
  const programs = [];
  const walk = (pid) => {
    for (const c of children(pid)) {
      if (comm(c) === 'tasven-cli') programs.push(c);
      walk(c);
    }
  };
  walk(process.pid);
  const tree = [];
  const below = (pid) => {
    tree.push(pid);
    for (const c of children(pid)) if (withWeb || !comm(c).startsWith('WebKit')) below(c);
  };
  for (const p of programs) below(p);
  return tree;
}

// Puts the program and the panes' processes (every thread) on `core`, next to busy loops.
function loadOneCore() {
  const loops = Array.from({ length: busyLoops }, () =>
    spawn('taskset', ['-c', String(core), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  const tree = programTree();
  console.log(`on core ${core} with ${busyLoops} busy loop(s): ${tree.map((pid) => comm(pid)).join(', ')}`);
  for (const pid of tree) {
    try {
      execFileSync('taskset', ['-a', '-p', '-c', String(core), String(pid)], { stdio: 'ignore' });
    } catch {
      // A process that ended meanwhile.
    }
  }
  return loops;
}

async function connect(url) {
  const client = new Client({ name: 'handover-bench', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

const call = async (client, name, args) =>
  JSON.parse((await client.callTool({ name, arguments: args }, undefined, { timeout: 300000 })).content[0].text);

const model = await startFakeModel();
const { env, work } = agentEnv(model.url);
if (fullBuffer) printFirst(env, 8 << 20);
let busy = [];
try {
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session, { pins: ['agent:three-agent', 'agent:multi-agent'], lastCwd: { 'three-agent': work } });
    // From before the agents start, as for a program started under taskset: they inherit the core.
    if (load) busy = loadOneCore();
    const tab = await openGridFromCard(session, 'three-agent');
    const panes = { claude: 1, codex: 2, gemini: 3 };
    for (const [tool, n] of Object.entries(panes)) {
      await startAgentIn(session, n, tool, { timeoutMs: 20000 });
      await waitFor(`${tool}'s prompt`, async () => READY[tool].test(await screenText(session, `${tab}::pane-${n}`)), 240000, 250);
    }
    const servers = await waitFor('the pane servers', () => {
      const s = paneServerUrls(env);
      return s['pane-1'] && s['pane-2'] && s['pane-3'] && s;
    }, 20000, 250);
    // Each target from another pane's server.
    const from = { codex: await connect(servers['pane-1']), gemini: await connect(servers['pane-1']), claude: await connect(servers['pane-2']) };
    if (!load) console.log('no added load');

    let n = 0;
    for (const [tool, count] of Object.entries(rounds)) {
      const target = `pane-${panes[tool]}`;
      for (let i = 0; i < count; i++) {
        const tag = ++n;
        const started = Date.now();
        const asked = call(from[tool], 'send_to_pane', { id: target, text: `say hello ${tag}`, wait: true, timeout_sec: 120 });
        if (freezeMs) {
          const frozen = programTree().filter((pid) => comm(pid) === tool || (tool === 'gemini' && comm(pid) === 'node'));
          for (const pid of frozen) process.kill(pid, 'SIGSTOP');
          await sleep(freezeMs);
          for (const pid of frozen) process.kill(pid, 'SIGCONT');
        }
        const answer = await asked;
        const took = (Date.now() - started) / 1000;
        const output = String(answer.output ?? '');
        const own = new RegExp(`${GREETING} ${tag}\\b`).test(output);
        const others = [...output.matchAll(/say hello (\d+)|hello from fake llm (\d+)/g)].map((m) => Number(m[1] ?? m[2])).filter((k) => k !== tag);
        let line = `${tool} #${tag}: ${answer.status} in ${took.toFixed(1)} s, own answer ${own ? 'yes' : 'NO'}, ` +
          `other exchanges ${others.length ? [...new Set(others)].join(',') : 'none'}`;
        if (answer.status === 'failed') line += ` (${answer.error})`;
        const ended = Date.now();
        const idle = await waitFor('the pane listed idle', async () => {
          const rows = await call(from[tool], 'list_panes', {});
          return rows.find((r) => r.id === target)?.state === 'idle';
        }, 150000, 100).then(() => ((Date.now() - ended) / 1000).toFixed(1), () => 'never');
        const read = await call(from[tool], 'read_pane', { id: target, last_n_lines: 5 });
        line += `, listed idle ${idle} s after, read_pane is_idle ${read.is_idle}`;
        console.log(line);
        if (!own || others.length) console.log(`  output: ${JSON.stringify(output)}`);
      }
    }
    for (const c of new Set(Object.values(from))) await c.close();
  });
} finally {
  for (const loop of busy) loop.kill('SIGKILL');
  await model.close();
}
