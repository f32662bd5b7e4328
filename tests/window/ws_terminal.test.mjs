// A WebSocket terminal started from the real window: the backend connects to a ttyd server
// (the stand-in of ttyd_standin.mjs: ttyd is not packaged for Debian 12) and runs its shell
// like any other session, driven through the page API as the terminal view drives it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { By, Key } from 'selenium-webdriver';
import {
  privateEnv, withWindow, invoke, waitFor, screenshotWhenPainted, prepareLaunchpad, clickWhenThere, screenText,
} from './harness.mjs';
import { startTtydStandIn } from './ttyd_standin.mjs';

const credential = Buffer.from('tester:pa ss').toString('base64');

async function collectEvents(session) {
  await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__events = [];
    const names = ['vado-terminal-output', 'vado-terminal-exit', 'vado-terminal-status'];
    Promise.all(names.map(n => window.__tasven.listen(n, e => window.__events.push([n, e.payload ?? e]))))
      .then(() => done(true));`);
}
const output = (session, id) =>
  session.executeScript(
    `return window.__events.filter(e => e[0] === 'vado-terminal-output' && e[1].id === arguments[0]).map(e => e[1].data).join('')`,
    id,
  );
const firstEvent = (session, name, id) =>
  session.executeScript(`const e = window.__events.find(e => e[0] === arguments[0] && e[1].id === arguments[1]); return e ? e[1] : null`, name, id);

const start = (session, id, record) =>
  invoke(session, 'vado_terminal_start', {
    sessionId: id, tool: 'remote', toolData: JSON.stringify(record), cols: 80, rows: 24, themeMode: 'dark', locale: 'en', cwd: null,
  });

test('a ws remote tab runs the shell of a ttyd server: typing, resizing and its end', async () => {
  const env = privateEnv();
  const server = await startTtydStandIn({ env, credential });
  try {
    await withWindow(env, async (session) => {
      await collectEvents(session);
      const record = { protocol: 'ws', host: '127.0.0.1', port: server.port, username: 'tester', password: 'pa ss' };
      assert.deepEqual(await start(session, 'tab-ws', record), { ok: null });
      await waitFor('the remote prompt', async () => /[$#] $/.test(await output(session, 'tab-ws')), 15000);

      assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: 'tab-ws', data: 'echo "sum=$((40+2))"\r' }), { ok: null });
      await waitFor('the answer', async () => (await output(session, 'tab-ws')).includes('sum=42'));
      assert.deepEqual(await invoke(session, 'vado_terminal_resize', { sessionId: 'tab-ws', cols: 132, rows: 40 }), { ok: null });
      await invoke(session, 'vado_terminal_input', { sessionId: 'tab-ws', data: 'stty size\r' });
      await waitFor('the new size', async () => (await output(session, 'tab-ws')).includes('40 132'));

      // What arrived, for the screenshot.
      await session.executeScript(`
        const pre = document.createElement('pre');
        pre.style.cssText = 'position:fixed;inset:40px;margin:0;padding:16px;background:#111;color:#ddd;font:14px monospace;z-index:99999;white-space:pre-wrap';
        pre.textContent = arguments[0].replace(/\\x1b\\[[0-9;?]*[ -\\/]*[@-~]/g, '');
        document.body.appendChild(pre);`, await output(session, 'tab-ws'));
      await waitFor('the text on screen', () => session.executeScript('return document.querySelector("pre")?.getBoundingClientRect().height > 0'));
      await screenshotWhenPainted(session, 'ws-terminal.png');

      await invoke(session, 'vado_terminal_input', { sessionId: 'tab-ws', data: 'exit\r' });
      const exit = await waitFor('the exit event', () => firstEvent(session, 'vado-terminal-exit', 'tab-ws'));
      assert.deepEqual(exit, { id: 'tab-ws', exit_code: 0 });
      const ended = await waitFor('the end of the session', () => firstEvent(session, 'vado-terminal-status', 'tab-ws'));
      assert.deepEqual(ended, { id: 'tab-ws', running: false, exit_code: null });
      assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: 'tab-ws', data: 'x' }),
                       { err: 'No active terminal session for id: tab-ws' });
    });
  } finally {
    await server.close();
  }
});

test('a ws remote tab towards no ttyd server fails its start with the reason', async () => {
  const env = privateEnv();
  const server = await startTtydStandIn({ env, credential });
  const web = createServer((req, res) => res.end('<html>a web page</html>'));
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  try {
    await withWindow(env, async (session) => {
      await collectEvents(session);
      const cases = [
        { port: web.address().port, error: /is not a ttyd server: it answered the terminal connection with HTTP 200 OK$/ },
        { port: server.port, password: 'wrong', error: /refused the user name or password \(HTTP 401 Unauthorized\)$/ },
      ];
      for (const [i, c] of cases.entries()) {
        const record = { protocol: 'ws', host: '127.0.0.1', port: c.port, username: 'tester', password: c.password ?? '' };
        const answer = await start(session, `tab-bad-${i}`, record);
        assert.match(answer.err ?? '', c.error);
        assert.equal(await output(session, `tab-bad-${i}`), '');
      }
    });
  } finally {
    web.close();
    await server.close();
  }
});

test('the remote form\'s WebSocket choice opens a tab on the ttyd server that one can type into', async () => {
  const env = privateEnv();
  const server = await startTtydStandIn({ env });
  try {
    await withWindow(env, async (session) => {
      await prepareLaunchpad(session);
      await clickWhenThere(session, 'the remote link', '.launchpad-card-group[data-key="terminal"] .remote-link-hint');
      await clickWhenThere(session, 'the WebSocket choice', '.remote-proto-btn:not(.active)');
      for (const [selector, text] of [['.remote-host-input', '127.0.0.1'], ['.remote-port-input', String(server.port)]]) {
        const field = await session.findElement(By.css(selector));
        await session.executeScript('arguments[0].select()', field);
        await field.sendKeys(text);
      }
      await (await session.findElement(By.css('.remote-connect-btn'))).click();
      const id = await waitFor('the remote tab', () =>
        session.executeScript('return document.querySelector(".terminal-wrapper[style*=flex]")?.dataset.sessionId ?? null'));
      await waitFor('the remote prompt', async () => /[$#] *$/m.test(await screenText(session, id)), 15000);
      const input = await session.findElement(By.css(`.terminal-wrapper[data-session-id="${id}"] .xterm-helper-textarea`));
      await input.sendKeys('echo "ws-$((6*7))"', Key.ENTER);
      await waitFor('the answer on screen', async () => (await screenText(session, id)).includes('ws-42'), 15000);
      await screenshotWhenPainted(session, 'ws-terminal-from-form.png');
    });
  } finally {
    await server.close();
  }
});
