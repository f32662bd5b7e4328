// The real program in a real window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  privateEnv, startProgram, mapState, waitFor, sleep, startDriver, openSession, invoke, saveScreenPicture, artifacts,
} from './harness.mjs';

const WATCHDOG_LINE = '[main-window] frontend never called show_main_window after 3s';

test('the page reveals the hidden window itself, before the watchdog would', async () => {
  // The watchdog waits 60 s here instead of 3 s: on a loaded machine the page may take longer
  // than 3 s to load, and a window shown before 60 s can only have been revealed by the page.
  const env = { ...privateEnv(), TASVEN_TEST_WATCHDOG_MS: '60000' };
  const p = startProgram([], env);
  try {
    await waitFor('the window to become viewable', () => mapState('Tasven CLI') === 'IsViewable', 45000);
    assert.ok(!p.out.stderr.includes(WATCHDOG_LINE), `watchdog fired; stderr:\n${p.out.stderr}`);
    mkdirSync(artifacts, { recursive: true });
    execFileSync('import', ['-window', 'root', join(artifacts, 'main-window-xvfb.png')], { env });
  } finally {
    p.child.kill('SIGTERM');
    await p.exited;
  }
});

test('without a display the program exits 1 with one "Error: " line', async () => {
  const env = privateEnv();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const p = startProgram([], env);
  const { code } = await p.exited;
  assert.equal(code, 1);
  const lines = p.out.stderr.split('\n').filter((l) => l.length > 0);
  assert.equal(lines.length, 1, `stderr:\n${p.out.stderr}`);
  assert.match(lines[0], /^Error: /);
});

test('the page bridge through WebDriver: shell commands, the dispatcher and the grants', async (t) => {
  const env = privateEnv();
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));

    const cases = [
      { name: 'application version', cmd: 'plugin:app|version', args: {}, want: { ok: '1.8.8' } },
      { name: 'window command round trip', cmd: 'show_main_window', args: {}, want: { ok: null } },
      {
        name: 'argument error from the dispatcher',
        cmd: 'vado_terminal_kill',
        args: {},
        want: { err: 'invalid args `sessionId` for command `vado_terminal_kill`: command vado_terminal_kill missing required key sessionId' },
      },
      { name: 'task list saved', cmd: 'save_tasks', args: { data: '[\n  {"t": "a"}\n]' }, want: { ok: null } },
      { name: 'task list read back as saved', cmd: 'load_tasks', args: {}, want: { ok: '[\n  {"t": "a"}\n]' } },
      // Byte arrays cross the bridge as one binary value each way; the page sees plain arrays.
      {
        name: 'bundle bytes saved',
        cmd: 'save_jsdos_bundle',
        args: { name: 'g.jsdos', data: [0, 1, 127, 128, 255] },
        want: { ok: null },
      },
      {
        name: 'bundle bytes read back',
        cmd: 'read_jsdos_bundle',
        args: { path: join(env.HOME, '.tasven-cli', 'play', 'g.jsdos') },
        want: { ok: [0, 1, 127, 128, 255] },
      },
      {
        name: 'a refused link',
        cmd: 'open_url',
        args: { url: 'javascript:alert(1)' },
        want: { err: 'Failed to open URL: the scheme "javascript" is not opened (only http, https, mailto and file)' },
      },
      // The benchmarks' hook threw on a wrong argument type, which ended the program; the
      // cases after these show it still answers.
      ...[{ size: 'x' }, { count: -1 }, { size: 1.5 }, { event: 7 }, { size: 2 ** 40 }].map((args) => ({
        name: `bench hook refuses ${JSON.stringify(args)}`,
        cmd: 'plugin:bench|emit',
        args,
        want: { err: 'bench arguments: event and mode are strings, size is a whole number up to 16777216, count one up to 1000000' },
      })),
      { name: 'bench hook with good arguments', cmd: 'plugin:bench|emit', args: { size: 16, count: 1 }, want: { ok: null } },
      { name: 'unknown command', cmd: 'get_git_status', args: {}, want: { err: 'Command get_git_status not found' } },
      {
        name: 'shell command outside the grants',
        cmd: 'plugin:clipboard-manager|read_image',
        args: {},
        want: { err: 'Command plugin:clipboard-manager|read_image not allowed by ACL' },
      },
      {
        name: 'clipboard round trip',
        cmd: 'plugin:clipboard-manager|write_text',
        args: { text: 'tasven clipboard ✓' },
        want: { ok: null },
      },
      { name: 'clipboard read back', cmd: 'plugin:clipboard-manager|read_text', args: {}, want: { ok: 'tasven clipboard ✓' } },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        assert.deepEqual(await invoke(session, c.cmd, c.args), c.want);
      });
    }

    const frozen = await session.executeScript(
      'return Object.isFrozen(window.__tasven) && typeof window.__tasven.listen === "function"');
    assert.equal(frozen, true);
    assert.equal(
      await session.executeScript('return window.__tasven.convertFileSrc("/home/a b/pic.png")'),
      'asset://localhost/%2Fhome%2Fa%20b%2Fpic.png');

    saveScreenPicture('main-window-webdriver.png');
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
