// Multi-agent tabs in the real window against the real backend, with a fake `claude` on the
// program's PATH. One agent dispatches work to another through its pane's MCP server; the
// other prints the completion marker, and the relay in the page marks it done and types the
// notice into the dispatcher's pane. A four-pane tab opened from the launchpad gets one MCP
// server per pane, which `tasven-cli mcp-status` lists. The Hyper-Agent tab starts the global
// endpoint and hands out the orchestrator's rule with its URL.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  binary,
  privateEnv,
  invoke,
  waitFor,
  saveScreenshot,
  sleep,
  withWindow,
  reloadWithStorage,
  clickWhenThere,
} from './harness.mjs';

// A stand-in agent. It learns its pane id from the MCP configuration the launcher hands a
// pane's claude (its folder is named after the sanitised session id, ending in "__pane-N"),
// answers a message from another pane with the completion marker the pane context asks for,
// and echoes anything else so the test can see what reached it. Like a real agent it draws on
// the alternate screen, which is what tells the pane's loading splash that the agent is up.
const FAKE_CLAUDE = `#!/bin/sh
self=unknown
prev=
for a in "$@"; do
  if [ "$prev" = "--mcp-config" ]; then d=$(basename "$(dirname "$a")"); self=\${d##*__}; fi
  prev=$a
done
printf '\\033[?1049h\\033[Hfake claude %s ready\\n' "$self"
while IFS= read -r line; do
  case "$line" in
    *"[From pane-"*)
      from=\${line#*From }; from=\${from%%]*}
      printf 'working on it\\n'
      printf '[TASVEN-DONE:%s->%s]\\n' "$self" "$from" ;;
    *) printf 'heard: %s\\n' "$line" ;;
  esac
done
`;

function agentEnv() {
  const env = privateEnv();
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'claude'), FAKE_CLAUDE);
  chmodSync(join(bin, 'claude'), 0o755);
  const work = join(env.HOME, 'work');
  mkdirSync(work, { recursive: true });
  env.PATH = `${bin}:${env.PATH}`;
  return { env, work };
}

const screenText = (s, id) => s.executeScript('return window.__tasvenTerminalText?.(arguments[0]) ?? ""', id);

// The launchpad with English texts and, when given, extra pins and remembered folders.
async function prepareLaunchpad(session, { pins, lastCwd } = {}) {
  const items = { 'tq-lang': 'en' };
  if (pins) items.tasven_pinned_items = JSON.stringify(pins);
  if (lastCwd) items['tasven:last-cwd-by-tool'] = JSON.stringify(lastCwd);
  await reloadWithStorage(session, items);
}

async function openGridFromCard(session, key) {
  await clickWhenThere(session, `the ${key} card`, `.launchpad-card-group[data-key="${key}"] .launchpad-card`);
  const grid = await waitFor('the grid', async () => (await session.findElements(By.css('.multi-agent-grid-standalone')))[0]);
  return grid.getAttribute('data-tab-id');
}

async function startClaudeIn(session, n, { sentinel }) {
  if (sentinel) await clickWhenThere(session, `pane ${n}'s switch`, `.pane-slot-${n} .sentinel-toggle`);
  const option = await waitFor(`pane ${n}'s claude button`, async () => {
    const found = await session.findElement(By.css(`.pane-slot-${n} .empty-pane-option[data-tool="claude"]`));
    return (await found.isEnabled()) && found;
  });
  await option.click();
}

// WebKit under Xvfb may hand out a frame from before the last DOM changes and image loads;
// the screenshot waits for the images, two animation frames and a moment for the compositor.
async function screenshotWhenPainted(session, name) {
  await waitFor('the images', () => session.executeScript('return Array.from(document.images).every((i) => i.complete)'));
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(1000);
  saveScreenshot(name, await session.takeScreenshot());
}

// The MCP URL that `tasven-cli mcp-status` reports for a pane's full session id.
function paneUrls(report) {
  const urls = new Map();
  for (const block of report.split(/^\s*pane_id\s+/m).slice(1)) {
    const id = block.split('\n')[0].trim();
    const url = block.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/)?.[0];
    if (url) urls.set(id, url);
  }
  return urls;
}

test('pane 1 dispatches to pane 2 over MCP; pane 2\'s completion marker comes back to pane 1', async () => {
  const { env, work } = agentEnv();
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session, {
      pins: ['agent:claude', 'agent:two-agent', 'agent:multi-agent', 'agent:terminal'],
      lastCwd: { 'two-agent': work },
    });
    const tab = await openGridFromCard(session, 'two-agent');
    const pane1 = `${tab}::pane-1`;
    const pane2 = `${tab}::pane-2`;
    assert.equal((await session.findElements(By.css('.multi-agent-pane'))).length, 2);

    for (const n of [1, 2]) await startClaudeIn(session, n, { sentinel: true });
    for (const [id, name] of [[pane1, 'pane-1'], [pane2, 'pane-2']]) {
      await waitFor(`${name}'s agent`, async () => (await screenText(session, id)).includes(`fake claude ${name} ready`), 20000);
    }

    const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
    const url = paneUrls(report).get(pane1);
    assert.ok(url, report);

    const client = new Client({ name: 'window-test', version: '1.0.0' });
    const errors = [];
    client.onerror = (e) => errors.push(e);
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    try {
      const sent = await client.callTool({
        name: 'send_to_pane',
        arguments: { id: 'pane-2', text: 'please finish the task', wait: false },
      });
      assert.notEqual(sent.isError, true, JSON.stringify(sent));

      await waitFor('the marker in pane 2', async () =>
        (await screenText(session, pane2)).includes('[TASVEN-DONE:pane-2->pane-1]'), 15000);
      // The notice is typed and submitted: the agent in pane 1 reads it as a line of input.
      const seen = await waitFor('the notice in pane 1', async () => {
        const text = await screenText(session, pane1);
        return text.includes('heard: [From pane 2] Task complete.') && text;
      }, 15000);
      assert.match(seen, /^\[From pane 2\] Task complete\.$/m);
      await waitFor('pane 2\'s completion dot', async () =>
        (await session.findElements(By.css('.pane-slot-2 .pane-completion-dot'))).length === 1);
      assert.equal((await session.findElements(By.css('.pane-slot-1 .pane-completion-dot'))).length, 0);
      // The marker acts once: it stays in pane 2's buffer but no second notice follows.
      assert.equal((await screenText(session, pane1)).split('heard: [From pane 2]').length, 2);

      await waitFor('the splashes to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'));
      await screenshotWhenPainted(session, 'multi-agent-grid.png');
    } finally {
      await client.close();
    }
    assert.deepEqual(errors, []);
  });
});

test('a four-pane multi-agent tab opened from the launchpad has one MCP server per pane', async () => {
  const { env } = agentEnv();
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session);
    const tab = await openGridFromCard(session, 'multi-agent');
    const classes = await (await session.findElement(By.css('.multi-agent-grid-standalone'))).getAttribute('class');
    assert.match(classes, /multi-agent-grid--grid/);

    for (const n of [1, 2, 3, 4]) await startClaudeIn(session, n, { sentinel: false });
    const ids = [1, 2, 3, 4].map((n) => `${tab}::pane-${n}`);
    const report = await waitFor('four pane servers in mcp-status', () => {
      const text = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
      const urls = paneUrls(text);
      return ids.every((id) => urls.has(id)) && text;
    }, 20000, 250);
    console.log(report);
    const urls = paneUrls(report);
    assert.equal(new Set(ids.map((id) => urls.get(id))).size, 4, report);
    await screenshotWhenPainted(session, 'multi-agent-grid-four.png');
  });
});

test('the Hyper-Agent tab starts the global endpoint and gives its rule until it is copied', async () => {
  const { env } = agentEnv();
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session, { pins: ['agent:hyper-agent', 'agent:multi-agent'] });
    await clickWhenThere(session, 'the hyper-agent card', '.launchpad-card-group[data-key="hyper-agent"] .launchpad-card');
    await waitFor('the running endpoint', async () => (await session.findElements(By.css('.hyper-agent-dot.is-running'))).length === 1, 15000);
    const endpoint = await invoke(session, 'get_hyper_agent_endpoint');
    const url = endpoint.ok?.url;
    assert.match(url ?? '', /^http:\/\/127\.0\.0\.1:\d+\/mcp$/, JSON.stringify(endpoint));
    const rule = await (await session.findElement(By.css('.hyper-agent-rule'))).getText();
    assert.equal(rule.split(url).length, 4, rule);

    // The endpoint answers an MCP client with the tools the rule names.
    const client = new Client({ name: 'window-test', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    try {
      const tools = (await client.listTools()).tools.map((t) => t.name);
      for (const name of ['list_panes', 'read_pane', 'send_to_pane']) assert.ok(tools.includes(name), tools.join());
    } finally {
      await client.close();
    }
    await screenshotWhenPainted(session, 'hyper-agent-panel.png');

    await (await session.findElement(By.css('.hyper-agent-copy'))).click();
    await waitFor('the show-again link', async () => (await session.findElements(By.css('.hyper-agent-show-again'))).length === 1, 5000);
    assert.equal(await session.executeScript('return localStorage.getItem("tq-hyper-agent-setup-done")'), '1');
  });
});
