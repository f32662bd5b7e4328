// Memory of the program and its web process over long mixed use in the real window. The mix: two shell tabs
// printing several megabytes a second, a four-pane multi-agent grid of shells (a stand-in `claude` that is a shell)
// whose panes are read through their MCP servers every few seconds, a shell tab opened, used and closed every 17 s,
// and every minute a folder of 5,000 entries opened in the Explorer's tree, scrolled to its end and closed. Every few
// minutes a row gives both processes' resident size (RSS) and proportional size (PSS); after the run the output
// stops and a last row follows a quiet while. Target: the web process after the quiet while at most 150 MB above its
// level at 10 minutes.
//
// With --tabs N only the tab cycle runs: one shell tab stays open, N tabs are opened, used and closed one after the
// other, with a row every 20 and one after a quiet minute. Target: at most 50 MB above the level with one tab.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/soak.bench.mjs [--minutes 60] [--every 5] [--quiet 2]
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/soak.bench.mjs --tabs 60
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import { By, Key } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { binary, waitFor, sleep, reloadWithStorage, screenText } from '../tests/window/harness.mjs';
import { pssMiB, rssMiB, shellEnv, withBenchWindow } from './proc.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const minutes = arg('--minutes', 60);
const everyMinutes = arg('--every', 5);
const quietMinutes = arg('--quiet', 2);
const tabCycles = arg('--tabs', 0);
const CYCLE_MS = 17000;
const EXPLORER_MS = 60000;
const READ_PANE_MS = 4300;
const FOLDER_ENTRIES = 5000;

// A `claude` that is a plain shell: the grid wires each pane to an MCP server as it would an agent.
const SHELL_AGENT = '#!/bin/sh\nexec /bin/sh -i\n';
// About 7 MB a second of base64 lines, as a busy build or test run prints; stops at Ctrl+C.
const FLOOD = "while :; do head -c 500000 /dev/urandom | base64 -w 150; sleep 0.05; done";

const env = shellEnv();
const bin = join(env.HOME, 'bin');
mkdirSync(bin, { recursive: true });
writeFileSync(join(bin, 'claude'), SHELL_AGENT);
chmodSync(join(bin, 'claude'), 0o755);
env.PATH = `${bin}:${env.PATH}`;
const project = join(env.HOME, 'project');
const big = join(project, 'big');
mkdirSync(big, { recursive: true });
for (let i = 0; i < FOLDER_ENTRIES; i++) writeFileSync(join(big, `file-${String(i).padStart(5, '0')}.txt`), 'x');

const started = Date.now();
const clock = () => {
  const s = Math.round((Date.now() - started) / 1000);
  return `${String(Math.floor(s / 60)).padStart(3)}:${String(s % 60).padStart(2, '0')}`;
};
const mb = (x) => x.toFixed(0).padStart(5);

const js = (session, script, ...args) => session.executeScript(script, ...args);
const activeTabId = (session) => js(session, 'return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? null');

function memoryRow(label, program, web) {
  const webRss = rssMiB(web);
  const fields = [
    `web process RSS ${mb(webRss)} PSS ${mb(pssMiB(web))} MiB`,
    `program RSS ${mb(rssMiB(program))} PSS ${mb(pssMiB(program))} MiB`,
  ];
  console.log(`${clock()}  ${label.padEnd(26)} ${fields.join('   ')}   load ${loadavg()[0].toFixed(1)}`);
  return webRss;
}

async function launchInActiveTab(session, key) {
  await waitFor(`the ${key} card`, () =>
    js(session, `const c = document.querySelector('.launchpad-card-group[data-key="${key}"] .launchpad-icon'); if (c) c.click(); return !!c;`),
  20000);
}

async function newTab(session) {
  const before = await activeTabId(session);
  await js(session, 'document.querySelector(".chrome-tab-new").click()');
  return waitFor('a new tab', async () => {
    const id = await activeTabId(session);
    return id !== before && id;
  }, 10000);
}

// Scripts take the tab ids as arguments: a script text of its own for every tab would leave the engine compiled code
// to keep, which is the benchmark's memory, not the program's.
const TAB = 'document.querySelector(`.chrome-tab[data-tab-id="${arguments[0]}"]`)';
const selectTab = (session, id) => js(session, `${TAB}.click()`, id);

async function startShell(session, id) {
  await launchInActiveTab(session, 'terminal');
  await waitFor('a prompt', async () => /[$#] *$/m.test(await screenText(session, id)), 90000, 100);
}

async function openShellTab(session) {
  const id = await newTab(session);
  await startShell(session, id);
  return id;
}

// A command typed into the active tab's emulator; resolves once its answer is on the screen.
async function runCommand(session, id, command, marker) {
  const input = await waitFor('the emulator\'s input', async () =>
    (await session.findElements(By.css(`.terminal-wrapper[data-session-id="${id}"] .xterm-helper-textarea`)))[0]);
  await input.sendKeys(command, Key.ENTER);
  await waitFor(`"${marker}" on the screen`, async () => (await screenText(session, id)).includes(marker), 90000, 100);
}

async function closeTab(session, id) {
  await js(session, `${TAB}?.querySelector('.tab-close-btn').click()`, id);
  await waitFor('the tab gone', () => js(session, `return !${TAB}`, id), 10000);
}

// One use of a tab: opened with a shell, a command run in it, closed; the tab before it is shown again, also when a
// step failed (on a loaded machine a shell can take longer to start than any wait allows).
let cycles = 0;
async function tabCycle(session, back) {
  const id = await newTab(session);
  try {
    await startShell(session, id);
    cycles += 1;
    await runCommand(session, id, `ls -la /usr/lib | tail -n 40; echo cycle-$((${cycles} * 3))`, `cycle-${cycles * 3}`);
  } finally {
    await closeTab(session, id);
    await selectTab(session, back);
  }
}

async function tabsOnly(session, program, web) {
  const first = await activeTabId(session);
  await startShell(session, first);
  await runCommand(session, first, 'echo one-$((6 * 7))', 'one-42');
  await sleep(10000);
  const base = memoryRow('one shell tab', program, web);
  let last = base;
  for (let n = 1; n <= tabCycles; n++) {
    await tabCycle(session, first);
    if (n % 20 === 0 || n === tabCycles) last = memoryRow(`${n} tabs opened and closed`, program, web);
  }
  await sleep(60000);
  last = memoryRow('a quiet minute later', program, web);
  const grew = last - base;
  console.log(`web process: ${grew >= 0 ? '+' : ''}${grew.toFixed(0)} MiB over ${tabCycles} tabs (target at most 50 MB more): ${grew <= 50 / 1.048576 ? 'met' : 'missed'}`);
}

// The URLs of the panes' MCP servers, from `tasven-cli mcp-status`.
function paneUrls() {
  const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
  return [...report.matchAll(/http:\/\/127\.0\.0\.1:\d+\/mcp/g)].map((m) => m[0]);
}

// Opens the folder of 5,000 entries in the grid tab's Explorer tree, scrolls to its last row and closes it again.
async function explorerRound(session, gridTab, back) {
  await selectTab(session, gridTab);
  try {
    await folderRound(session);
  } finally {
    await selectTab(session, back);
  }
}

async function folderRound(session) {
  const toggle = `const h = [...document.querySelectorAll(".tree-dir-header")].find((e) => e.textContent === "big"); if (h) h.click(); return !!h;`;
  await waitFor('the folder row', () => js(session, toggle), 20000);
  await waitFor('its rows', () => js(session, 'return document.querySelectorAll(".tree-fname").length > 10'), 30000);
  await js(session, 'const s = document.querySelector(".explorer-content .scroll-panel"); s.scrollTop = s.scrollHeight;');
  await waitFor('the last row', () =>
    js(session, `return [...document.querySelectorAll(".tree-fname")].some((r) => r.textContent === "file-0${FOLDER_ENTRIES - 1}.txt")`), 30000).catch(() => {});
  await js(session, 'document.querySelector(".explorer-content .scroll-panel").scrollTop = 0;');
  await waitFor('the folder closed', () => js(session, toggle), 20000);
}

async function mix(session, program, web) {
  // Two shell tabs that print for the whole run.
  const floods = [];
  const first = await activeTabId(session);
  await startShell(session, first);
  floods.push(first, await openShellTab(session));

  // The grid of four shells in the project folder.
  const gridTab = await newTab(session);
  await launchInActiveTab(session, 'multi-agent');
  for (const n of [1, 2, 3, 4]) {
    await waitFor(`pane ${n}'s shell button`, () =>
      js(session, `const b = document.querySelector('.pane-slot-${n} .empty-pane-option[data-tool="claude"]'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`),
    20000);
  }
  const urls = await waitFor('four pane servers', () => {
    const found = paneUrls();
    return found.length >= 4 && found;
  }, 30000, 500);
  const clients = [];
  for (const url of urls) {
    const client = new Client({ name: 'soak', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    clients.push(client);
  }
  for (const id of floods) {
    await selectTab(session, id);
    await js(session, 'return window.__tasven.invoke("vado_terminal_input", { sessionId: arguments[0], data: arguments[1] })', id, `${FLOOD}\r`);
  }
  const home = floods[0];
  await selectTab(session, home);

  console.log(`machine: ${cpus().length} CPUs, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}; mix for ${minutes} min`);
  let readings = 0;
  let readFailures = 0;
  let stop = false;
  const reader = (async () => {
    while (!stop) {
      const client = clients[readings % clients.length];
      const target = `pane-${1 + ((readings + 1) % 4)}`;
      readings += 1;
      await client.callTool({ name: 'read_pane', arguments: { id: target, last_n_lines: 50 } }).then(
        (r) => (r.isError ? (readFailures += 1) : 0),
        () => (readFailures += 1),
      );
      await sleep(READ_PANE_MS);
    }
  })();

  const end = started + minutes * 60000;
  let nextRow = Date.now();
  let nextExplorer = Date.now() + EXPLORER_MS;
  let explorerRounds = 0;
  let tenMinutes;
  let failures = 0;
  const failed = (what, e) => {
    failures += 1;
    console.log(`${clock()}  ${what} failed: ${String(e?.message ?? e).split('\n')[0]}`);
  };
  while (Date.now() < end) {
    const cycleStart = Date.now();
    if (Date.now() >= nextRow) {
      const web10 = memoryRow(`${cycles} tabs, ${explorerRounds} folders`, program, web);
      if (tenMinutes === undefined && Date.now() - started >= 10 * 60000 - 30000) tenMinutes = web10;
      nextRow += everyMinutes * 60000;
    }
    await tabCycle(session, home).catch((e) => failed('a tab cycle', e));
    if (Date.now() >= nextExplorer) {
      await explorerRound(session, gridTab, home).then(() => (explorerRounds += 1), (e) => failed('a folder round', e));
      nextExplorer = Math.max(nextExplorer + EXPLORER_MS, Date.now());
    }
    await sleep(Math.max(0, CYCLE_MS - (Date.now() - cycleStart)));
  }
  stop = true;
  await reader;
  for (const id of floods) {
    await js(session, 'return window.__tasven.invoke("vado_terminal_input", { sessionId: arguments[0], data: "\\u0003" })', id);
  }
  memoryRow('output stopped', program, web);
  await sleep(quietMinutes * 60000);
  const last = memoryRow(`${quietMinutes} quiet minutes later`, program, web);
  for (const client of clients) await client.close().catch(() => {});
  console.log(`${cycles} tabs opened and closed, ${explorerRounds} folders opened, ${failures} steps failed, ${readings} read_pane (${readFailures} failed)`);
  if (tenMinutes !== undefined) {
    const grew = last - tenMinutes;
    console.log(`web process: ${grew >= 0 ? '+' : ''}${grew.toFixed(0)} MiB against its level at 10 minutes (target at most 150 MB more): ${grew <= 150 / 1.048576 ? 'met' : 'missed'}`);
  }
}

await withBenchWindow({ env, width: 1600, height: 900 }, async ({ session, program, web }) => {
  await session.manage().setTimeouts({ script: 120000 });
  await reloadWithStorage(session, {
    'tq-lang': 'en',
    tasven_pinned_items: JSON.stringify(['agent:terminal', 'agent:multi-agent']),
    'tasven:last-cwd-by-tool': JSON.stringify({ 'multi-agent': project }),
  });
  if (tabCycles > 0) await tabsOnly(session, program, web);
  else await mix(session, program, web);
});
