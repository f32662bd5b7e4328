// Ending the program with a signal ends it the way closing its window does: the page writes what it holds back, and
// every terminal session ends: each is hung up, what ignores the hang-up is killed after the grace period, and nothing
// the program started is left running. Three sessions: a shell running a command that ignores
// SIGHUP, a shell running a plain command, and a multi-agent pane whose stand-in agent ignores
// SIGHUP too (the pane gets its MCP server, so the manifest is written).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { binary, privateEnv, putOnPath, startDriver, openSession, invoke, waitFor, prepareLaunchpad } from './harness.mjs';

const STAND_IN_CODEX = `#!/bin/sh
trap '' HUP
printf 'stand-in codex %s\\n' "$*"
while :; do sleep 1; done
`;

// pid -> {ppid, sid, state, start} for every process, from /proc/<pid>/stat.
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    table.set(Number(name), { state: f[0], ppid: Number(f[1]), sid: Number(f[3]), start: f[19] });
  }
  return table;
}

function cmdline(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch {
    return '';
  }
}

// The program the driver started for this test: our binary, with this test's home.
function programPid(home) {
  const exe = realpathSync(binary);
  for (const [pid] of processTable()) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return pid;
    } catch {
      // gone, or not ours to read
    }
  }
  return undefined;
}

// The program's pid once its page's API is there.
async function programReady(session, home) {
  await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
  const pid = programPid(home);
  assert.ok(pid, 'the program runs');
  return pid;
}

// Every process in a session whose leader is a child of `parent`, with its start time so
// that a reused pid is not taken for a survivor.
function sessionProcesses(parent) {
  const table = processTable();
  const leaders = new Set([...table].filter(([pid, p]) => p.ppid === parent && p.sid === pid).map(([pid]) => pid));
  return [...table].filter(([, p]) => leaders.has(p.sid)).map(([pid, p]) => ({ pid, start: p.start, cmd: cmdline(pid) }));
}

function stillRunning(proc) {
  const p = processTable().get(proc.pid);
  return p !== undefined && p.start === proc.start && p.state !== 'Z';
}

const start = (session, sessionId, tool) =>
  invoke(session, 'vado_terminal_start', {
    sessionId, tool, toolData: null, cols: 80, rows: 24, themeMode: 'dark', locale: 'en', cwd: null,
  });
const type = (session, sessionId, data) => invoke(session, 'vado_terminal_input', { sessionId, data });

// How the program is ended: a signal to it, or the page's close button.
const endings = [
  ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => ({ name: signal, end: (pid) => process.kill(pid, signal) })),
  { name: 'closing the window', end: (_pid, session) => invoke(session, 'window_close').catch(() => {}) },
];

for (const { name, end } of endings) {
  test(`${name} ends every session of the program, the ones that ignore SIGHUP too`, async () => {
    const env = privateEnv({ ENV: '' });
    putOnPath(env, 'codex', STAND_IN_CODEX);

    const drv = await startDriver(env);
    let session;
    let survivors = [];
    try {
      session = await openSession(drv.url);
      const pid = await programReady(session, env.HOME);

      assert.deepEqual(await start(session, 'tab-hup', 'terminal'), { ok: null });
      assert.deepEqual(await start(session, 'tab-plain', 'terminal'), { ok: null });
      assert.deepEqual(await start(session, 'tab-grid::pane-1', 'codex'), { ok: null });
      // Typed until the shells have read it: an early line can go to a shell still starting.
      const before = await waitFor('the three sessions at work', async () => {
        const procs = sessionProcesses(pid);
        const cmds = procs.map((p) => p.cmd);
        if (!cmds.includes('sleep 1000')) await type(session, 'tab-hup', "trap '' HUP; sleep 1000\r");
        if (!cmds.includes('sleep 1001')) await type(session, 'tab-plain', 'sleep 1001\r');
        const ready = cmds.includes('sleep 1000') && cmds.includes('sleep 1001') && cmds.some((c) => c.includes('stand-in') || /codex/.test(c));
        return ready && procs;
      }, 20000, 500);
      const manifest = join(env.HOME, '.tasven-cli', 'mcp-state.json');
      assert.ok(existsSync(manifest), 'the pane server was recorded');

      const program = { pid, start: processTable().get(pid).start };
      await end(pid, session);
      await waitFor('the program to end', () => !stillRunning(program), 10000);
      // The program waits for the hang-up's grace period before it exits; what is left after
      // it is a survivor. A moment more only covers the kernel finishing the kills.
      await waitFor('every session process to end', () => before.every((p) => !stillRunning(p)), 2000).catch(() => {});
      survivors = before.filter(stillRunning);
      assert.deepEqual(survivors.map((p) => p.cmd), []);

      // As after closing the window: the manifest stays for `mcp-status`, which now reports
      // its instance as gone.
      const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
      assert.match(report, /tab-grid::pane-1/, report);
      assert.match(report, /DEAD/, report);
    } finally {
      for (const p of survivors) {
        try {
          process.kill(p.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      if (session) await session.quit().catch(() => {});
      drv.driver.kill('SIGTERM');
    }
  });
}

// Fault: the task board joins quick changes into one write 300 ms later, and a program ended inside that time lost
// the change. The page is now given the chance to write what it holds before the program ends.
for (const { name, end } of endings) {
  test(`${name} 30 ms after a task's status changed keeps the change in tasks.json`, async () => {
    const env = privateEnv({ ENV: '' });
    const tasksFile = join(env.HOME, '.tasven-cli', 'tasks.json');
    const stored = () => (existsSync(tasksFile) ? JSON.parse(readFileSync(tasksFile, 'utf8') || '[]') : []);
    const drv = await startDriver(env);
    let session;
    try {
      session = await openSession(drv.url);
      await prepareLaunchpad(session);
      const pid = programPid(env.HOME);
      assert.ok(pid, 'the program runs');
      await (await waitFor('the add button', async () => (await session.findElements(By.css('.task-fab-simple')))[0])).click();
      const edit = await waitFor('the rename field', async () => (await session.findElements(By.css('.task-title-edit')))[0]);
      await edit.sendKeys('ship it', Key.ENTER);
      await waitFor('the task on disk', () => stored().some((t) => t.title === 'ship it' && t.status === 'todo'), 5000);

      const program = { pid, start: processTable().get(pid).start };
      await session.executeScript("document.querySelector('.task-check-btn').click()");
      await new Promise((r) => setTimeout(r, 30));
      await end(pid, session);
      await waitFor('the program to end', () => !stillRunning(program), 10000);
      assert.deepEqual(stored().map((t) => [t.title, t.status]), [['ship it', 'working']]);
    } finally {
      if (session) await session.quit().catch(() => {});
      drv.driver.kill('SIGTERM');
    }
  });
}

// Fault: the request to end waited in the main thread's queue behind the answers to the page's calls, and those
// answers were still handed to the page that was closing: SIGTERM with 200 listings of a 60,000-entry folder asked took
// 24 s to end the program. Here each listing is of 4,000 entries whose paths are 900 characters long, so that each
// answer costs the main thread much more than the listing costs its lane, and the answers pile up.
test('SIGTERM while the page waits for 120 large listings ends the program within seconds', async () => {
  const env = privateEnv({ ENV: '' });
  let folder = env.TMPDIR;
  for (const digit of '0123') folder = join(folder, digit.repeat(220));
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 4000; i++) writeFileSync(join(folder, `f${i}`), '');
  const drv = await startDriver(env);
  let session;
  let program;
  try {
    session = await openSession(drv.url);
    const pid = await programReady(session, env.HOME);
    program = { pid, start: processTable().get(pid).start };
    await session.executeScript(
      `for (let i = 0; i < 120; i++) window.__tasven.invoke('list_directory', { path: arguments[0] }).catch(() => {});`,
      folder,
    );
    // The whole batch of answers takes tens of seconds to hand over on a loaded machine; the end comes while most of it
    // is still on its way.
    await new Promise((r) => setTimeout(r, 2000));
    const signalled = Date.now();
    process.kill(pid, 'SIGTERM');
    await waitFor('the program to end', () => !stillRunning(program), 30000, 20);
    const ms = Date.now() - signalled;
    console.log(`the program ended ${ms} ms after SIGTERM, its page's listings still on their way`);
    // The page's own writes have 1 s of it.
    assert.ok(ms < 5000, `the program took ${ms} ms to end`);
  } finally {
    if (program && stillRunning(program)) process.kill(program.pid, 'SIGKILL');
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});

// An MCP client of the program, with the time its call settled.
async function mcpClient(url) {
  const client = new Client({ name: 'shutdown-test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

function timedCall(client, args) {
  const call = { settledAt: undefined };
  // Longer than the test: only the program's answer can end the call.
  call.result = client
    .callTool({ name: 'send_to_pane', arguments: args }, undefined, { timeout: 300000 })
    .then(
      (value) => ({ value }),
      (error) => ({ error }),
    )
    .finally(() => {
      call.settledAt = Date.now();
    });
  return call;
}

// Fault: a hand-over that waited on a pane when the program got SIGTERM had its stream cut without an answer, and the
// calling agent's MCP client waited out its own limit (minutes) for a program that was gone. Two callers wait on a shell
// pane running `sleep 60`: one through the Hyper-Agent endpoint, one through a multi-agent pane's own server (queued
// behind the first). Each is told the program is ending, before the program is gone.
test('SIGTERM answers every MCP call still waiting on a pane, on the Hyper-Agent endpoint and on a pane server', async () => {
  const env = privateEnv({ ENV: '' });
  putOnPath(env, 'codex', STAND_IN_CODEX);
  const drv = await startDriver(env);
  let session;
  let program;
  const clients = [];
  try {
    session = await openSession(drv.url);
    const pid = await programReady(session, env.HOME);
    program = { pid, start: processTable().get(pid).start };
    assert.deepEqual(await start(session, 'tab-e::pane-1', 'terminal'), { ok: null });
    assert.deepEqual(await start(session, 'tab-e::pane-2', 'codex'), { ok: null });
    await waitFor('the shell pane at work', async () => {
      const cmds = sessionProcesses(pid).map((p) => p.cmd);
      if (!cmds.includes('sleep 60')) await type(session, 'tab-e::pane-1', 'sleep 60\r');
      return cmds.includes('sleep 60');
    }, 20000, 500);

    const hyper = await invoke(session, 'start_hyper_agent_server');
    assert.ok(hyper.ok?.endpoint?.url, JSON.stringify(hyper));
    const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
    const paneUrl = report.match(/pane_id\s+tab-e::pane-2\n\s+URL\s+(\S+)/)?.[1];
    assert.ok(paneUrl, report);
    const global = await mcpClient(hyper.ok.endpoint.url);
    const pane = await mcpClient(paneUrl);
    clients.push(global, pane);

    const calls = [timedCall(global, { id: 'tab-e::pane-1', text: 'echo first', wait: true, timeout_sec: 600 })];
    // The first call has typed its line into the pane and waits for the pane's answer (a shell's answer is 15 s of
    // silence after it); the second, asked only then, waits behind it. Asked at once, the second could come first.
    await waitFor('the first line in the pane', async () => {
      const read = await global.callTool({ name: 'read_pane', arguments: { id: 'tab-e::pane-1' } });
      return read.content[0].text.includes('echo first');
    }, 20000, 200);
    calls.push(timedCall(pane, { id: 'pane-1', text: 'echo second', wait: true, timeout_sec: 600 }));
    // Time for the second request to reach the program over loopback, well inside the first call's wait.
    await new Promise((r) => setTimeout(r, 2000));
    const early = calls.filter((c) => c.settledAt !== undefined);
    assert.equal(early.length, 0, `a call ended before SIGTERM: ${JSON.stringify(await Promise.all(early.map((c) => c.result)))}`);

    const signalled = Date.now();
    process.kill(pid, 'SIGTERM');
    await waitFor('both callers to be answered', () => calls.every((c) => c.settledAt !== undefined), 30000, 20);
    const outcomes = await Promise.all(calls.map((c) => c.result));
    const ms = calls.map((c) => c.settledAt - signalled);
    console.log(`the waiting MCP calls were answered ${ms.join(' ms and ')} ms after SIGTERM`);
    for (const outcome of outcomes) {
      assert.match(String(outcome.error?.message), /Tasven CLI is shutting down; the call was not finished/,
        JSON.stringify(outcome.value ?? String(outcome.error)));
    }
    await waitFor('the program to end', () => !stillRunning(program), 10000, 20);
  } finally {
    for (const client of clients) await client.close().catch(() => {});
    if (program && stillRunning(program)) process.kill(program.pid, 'SIGKILL');
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
