// A remote launch that waits for the password store lands on the tab it was started from. The store is a stand-in
// on a private session bus: the bus starts it for the first lookup, and it answers (by going away, which the
// program reads as "no stored password") only when the test lets it, so the user has time to switch tabs and start
// a shell elsewhere. That shell must keep running; the remote session starts in the form's own tab.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { clickWhenThere, privateEnv, reloadWithStorage, screenText, waitFor, withWindow } from './harness.mjs';
import { startTtydStandIn } from './ttyd_standin.mjs';

// A session bus that knows one service, the password store, and starts the stand-in for it.
async function slowPasswordStore(env) {
  const dir = mkdtempSync(join(env.TMPDIR ?? tmpdir(), 'store-'));
  const files = { asked: join(dir, 'asked'), release: join(dir, 'release') };
  mkdirSync(join(dir, 'services'));
  const standIn = join(dir, 'store');
  writeFileSync(standIn, `#!/bin/sh
touch '${files.asked}'
while [ ! -e '${files.release}' ]; do sleep 0.1; done
exit 1
`);
  chmodSync(standIn, 0o755);
  writeFileSync(join(dir, 'services', 'secrets.service'), `[D-BUS Service]\nName=org.freedesktop.secrets\nExec=${standIn}\n`);
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${join(dir, 'services')}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', ['--config-file', config, '--print-address', '--nofork'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  bus.stdout.on('data', (d) => (out += d));
  const address = await waitFor('the private session bus', () => out.includes('\n') && out.trim(), 10000);
  return {
    address,
    asked: () => existsSync(files.asked),
    release: () => writeFileSync(files.release, ''),
    stop: () => bus.kill('SIGTERM'),
  };
}

test('a remote launch waiting for the password store starts in its own tab, not in the tab shown by then', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '', NO_AT_BRIDGE: '1' });
  const store = await slowPasswordStore(env);
  env.DBUS_SESSION_BUS_ADDRESS = store.address;
  const server = await startTtydStandIn({ env, shell: ['/bin/sh', '-c', 'echo remote-shell-ready; exec /bin/sh'] });
  try {
    await withWindow(env, async (session) => {
      const pill = { id: 'p1', protocol: 'ws', host: '127.0.0.1', port: String(server.port), user: 'tester' };
      await reloadWithStorage(session, { 'tq-lang': 'en', remote_terminal_history: JSON.stringify([pill]) });
      const activeId = () => session.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? ""');
      const formTab = await activeId();

      await clickWhenThere(session, 'the globe of the terminal card', '.remote-link-hint');
      await clickWhenThere(session, 'the pill', '.remote-pill-ws');
      await waitFor('the lookup in the password store', store.asked, 15000);
      assert.equal(await session.executeScript('return !!document.querySelector(".remote-form-card")'), false);

      // Meanwhile: another tab, a shell in it.
      await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
      const shellTab = await waitFor('the new tab', async () => {
        const id = await activeId();
        return id !== formTab && id;
      });
      // On its icon: the card's middle is the globe that opens the remote form.
      await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
      await waitFor('the shell', async () => /[$#] *$/m.test(await screenText(session, shellTab)), 20000);

      store.release();
      // The hidden tab's emulator is narrow: its lines wrap.
      const unwrapped = async (id) => (await screenText(session, id)).replaceAll('\n', '');
      await waitFor('the remote shell in the form\'s tab', async () => (await unwrapped(formTab)).includes('remote-shell-ready'), 20000);
      assert.equal(await activeId(), shellTab, 'the launch switched tabs');
      const title = await session.executeScript(
        'return document.querySelector(`.chrome-tab[data-tab-id="${arguments[0]}"] .tab-title`)?.textContent', formTab);
      assert.equal(title, '127.0.0.1');

      // The other tab's shell was left running.
      const input = await waitFor('the shell tab\'s input', async () =>
        (await session.findElements({ css: `.terminal-wrapper[data-session-id="${shellTab}"] .xterm-helper-textarea` }))[0]);
      await input.sendKeys('echo "alive-$((2+3))"', Key.ENTER);
      await waitFor('the shell\'s answer', async () => (await screenText(session, shellTab)).includes('alive-5'));
      assert.ok(!(await unwrapped(shellTab)).includes('remote-shell-ready'), 'the remote session in the shell\'s tab');
    });
  } finally {
    await server.close();
    store.stop();
  }
});
