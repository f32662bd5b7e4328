// A terminal session driven through the real window's page API: start a shell, type into
// it, see its answer arrive as events, resize and kill it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { privateEnv, startDriver, openSession, invoke, waitFor, saveScreenPicture } from './harness.mjs';

test('a shell started from the window answers typed input', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ' });
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
    // Collect the session's events in the page, as the interface would.
    await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__events = [];
      const names = ['vado-terminal-output', 'vado-terminal-cwd', 'vado-terminal-exit', 'vado-terminal-status'];
      Promise.all(names.map(n => window.__tasven.listen(n, e => window.__events.push([n, e.payload ?? e]))))
        .then(() => done(true));`);
    const output = () =>
      session.executeScript(`return window.__events.filter(e => e[0] === 'vado-terminal-output' && e[1].id === 'tab-w')
                                   .map(e => e[1].data).join('')`);

    const started = await invoke(session, 'vado_terminal_start', {
      sessionId: 'tab-w', tool: 'terminal', toolData: null, cols: 80, rows: 24, themeMode: 'dark', locale: 'en', cwd: null,
    });
    assert.deepEqual(started, { ok: null });
    const cwd = await waitFor('the start folder', () =>
      session.executeScript(`const e = window.__events.find(e => e[0] === 'vado-terminal-cwd'); return e && e[1].cwd`));
    assert.equal(cwd, env.HOME);
    await waitFor('the prompt', async () => /[$#] $/.test(await output()) && await output());

    assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: 'tab-w', data: 'echo "sum=$((40+2))"\r' }),
                     { ok: null });
    await waitFor('the answer', async () => (await output()).includes('sum=42'));
    assert.deepEqual(await invoke(session, 'vado_terminal_resize', { sessionId: 'tab-w', cols: 132, rows: 40 }), { ok: null });
    assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: 'tab-w', data: 'stty size\r' }), { ok: null });
    await waitFor('the new size', async () => (await output()).includes('40 132'));

    // Show what arrived, for the screenshot: the raw session text in the page.
    await session.executeScript(`
      const pre = document.createElement('pre');
      pre.style.cssText = 'position:fixed;inset:40px;margin:0;padding:16px;background:#111;color:#ddd;font:14px monospace;z-index:99999;white-space:pre-wrap';
      pre.textContent = arguments[0].replace(/\\x1b\\[[0-9;?]*[ -\\/]*[@-~]/g, '');
      document.body.appendChild(pre);`, await output());
    await waitFor('the text on screen', () => session.executeScript('return document.querySelector("pre")?.getBoundingClientRect().height > 0'));
    await new Promise((r) => setTimeout(r, 300));
    saveScreenPicture('terminal-session.png');

    assert.deepEqual(await invoke(session, 'vado_terminal_kill', { sessionId: 'tab-w' }), { ok: null });
    const ended = await waitFor('the end of the session', () =>
      session.executeScript(`const e = window.__events.find(e => e[0] === 'vado-terminal-status'); return e && e[1]`));
    assert.deepEqual(ended, { id: 'tab-w', running: false, exit_code: null });
    assert.deepEqual(await invoke(session, 'vado_terminal_input', { sessionId: 'tab-w', data: 'x' }),
                     { err: 'No active terminal session for id: tab-w' });
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
