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
  screenText,
  withWindow,
  prepareLaunchpad,
  reloadWithStorage,
  saveScreenPicture,
  clickWhenThere,
  openGridFromCard,
  startAgentIn,
  screenshotWhenPainted,
} from './harness.mjs';

// A stand-in agent. It learns its pane id from the MCP configuration the launcher hands a
// pane's claude (its folder is named after the sanitised session id, ending in "__pane-N"),
// answers a message from another pane with the completion marker the pane context asks for,
// and echoes anything else so the test can see what reached it. Like a real agent it draws on
// the alternate screen, which is what tells the pane's loading splash that the agent is up, and
// draws Claude Code's footer, which tells the program that it can take a request.
const FAKE_CLAUDE = `#!/bin/sh
self=unknown
prev=
for a in "$@"; do
  if [ "$prev" = "--mcp-config" ]; then d=$(basename "$(dirname "$a")"); self=\${d##*__}; fi
  prev=$a
done
printf '\\033[?1049h\\033[Hfake claude %s ready\\n? for shortcuts\\n' "$self"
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

    for (const n of [1, 2]) await startAgentIn(session, n, 'claude', { sentinel: true });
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

    for (const n of [1, 2, 3, 4]) await startAgentIn(session, n, 'claude', { sentinel: false });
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

// Runs in the page: every button of the empty panes that the element under its centre does not belong to, so that a
// click there would reach something else (the Gemini button once lay under the relay switch in a short pane).
const COVERED_BUTTONS = `
const covered = [];
let count = 0;
for (const button of document.querySelectorAll('.empty-pane-picker .empty-pane-option, .empty-pane-picker .sentinel-toggle')) {
  if (!button.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
  count += 1;
  const r = button.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (hit && (hit === button || button.contains(hit))) continue;
  const pane = button.closest('.multi-agent-pane').dataset.pane;
  const name = button.dataset.tool ?? 'sentinel switch';
  covered.push('pane ' + pane + ' ' + name + ' under ' + (hit ? hit.className || hit.tagName : 'nothing'));
}
return { count, covered };
`;

test('every button of an empty pane takes its own click, in every language, at the smallest and a large window', async () => {
  const LANGUAGES = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'vi'];
  const SIZES = [[900, 600], [1600, 900]];
  const env = privateEnv();
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'gemini'), "#!/bin/sh\nprintf '\\033[?1049h\\033[Hfake gemini ready\\n'\nexec cat >/dev/null\n", { mode: 0o755 });
  env.PATH = `${bin}:${env.PATH}`;
  await withWindow(env, async (session) => {
    const faults = [];
    for (const lang of LANGUAGES) {
      await reloadWithStorage(session, { 'tq-lang': lang });
      await clickWhenThere(session, 'the multi-agent card', '.launchpad-card-group[data-key="multi-agent"] .launchpad-card');
      await waitFor('four empty panes', () => session.executeScript('return document.querySelectorAll(".empty-pane-picker").length === 4'));
      for (const [width, height] of SIZES) {
        await session.manage().window().setRect({ width, height });
        await waitFor('the window size', async () => (await session.executeScript('return [innerWidth, innerHeight]')).join() === `${width},${height}`);
        for (const layout of ['grid', 'columns']) {
          const label = layout === 'grid' ? 'Multi-agent 2x2 grid' : 'Multi-agent vertical columns';
          await (await session.findElement(By.css(`button[aria-label="${label}"]`))).click();
          await waitFor('the layout', () => session.executeScript(`return !!document.querySelector(".multi-agent-grid--${layout}")`));
          await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
          const { count, covered } = await session.executeScript(COVERED_BUTTONS);
          // Three tools and the switch in each of the four panes.
          assert.equal(count, 16, `${lang} ${width}x${height} ${layout}`);
          if (covered.length > 0) faults.push(`${lang} ${width}x${height} ${layout}: ${covered.join('; ')}`);
          if (lang === 'en' || lang === 'zh-CN') saveScreenPicture(`empty-panes-${lang}-${layout}-${width}x${height}.png`);
        }
      }
    }
    assert.deepEqual(faults, []);

    // The driver's click lands on the centre of the last tool of a short pane: the pane starts that tool, and its
    // relay switch stays off.
    await session.manage().window().setRect({ width: 900, height: 600 });
    await (await session.findElement(By.css('button[aria-label="Multi-agent 2x2 grid"]'))).click();
    await waitFor('the layout', () => session.executeScript('return !!document.querySelector(".multi-agent-grid--grid")'));
    await startAgentIn(session, 1, 'gemini');
    await waitFor('pane 1 to leave its picker', () => session.executeScript('return !document.querySelector(".pane-slot-1 .empty-pane-picker")'));
    const tab = await (await session.findElement(By.css('.multi-agent-grid-standalone'))).getAttribute('data-tab-id');
    await waitFor('the stand-in gemini', async () => (await screenText(session, `${tab}::pane-1`)).includes('fake gemini ready'), 20000);
  });
});
