// A remote launch that waits for the password store lands on the tab it was started from, and only while that tab
// still shows its launchpad. The store is a stand-in on a private session bus: the bus starts it for the first
// lookup, and it answers (by going away, which the program reads as "no stored password") only when the test lets
// it, so the user has time to start a shell in another tab, or in the form's own tab. That shell must keep running;
// the remote session starts in the form's tab, unless the user started something there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { clickWhenThere, privateEnv, reloadWithStorage, screenText, sleep, waitFor, withWindow } from './harness.mjs';
import { startTtydStandIn } from './ttyd_standin.mjs';

// A session bus that knows one service, the password store, and starts the stand-in for it.
async function slowPasswordStore(env) {
  const dir = mkdtempSync(join(env.TMPDIR ?? tmpdir(), 'store-'));
  const files = { asked: join(dir, 'asked'), release: join(dir, 'release'), answered: join(dir, 'answered') };
  mkdirSync(join(dir, 'services'));
  const standIn = join(dir, 'store');
  writeFileSync(standIn, `#!/bin/sh
touch '${files.asked}'
while [ ! -e '${files.release}' ]; do sleep 0.1; done
touch '${files.answered}'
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
    answered: () => existsSync(files.answered),
    release: () => writeFileSync(files.release, ''),
    stop: () => bus.kill('SIGTERM'),
  };
}

// Opens the program with a remote pill, connects from it and hands `body` the window while the program waits for the
// password store; `formTab` is the tab of the form.
async function whileRemoteLaunchWaits(body) {
  const env = privateEnv({ SHELL: '/bin/sh', ENV: '', NO_AT_BRIDGE: '1' });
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
      await body({ session, store, server, formTab, activeId });
    });
  } finally {
    await server.close();
    store.stop();
  }
}

// On its icon: the card's middle is the globe that opens the remote form.
const startShellFromCard = (session) =>
  clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');

// The hidden tab's emulator is narrow: its lines wrap.
const unwrapped = async (session, id) => (await screenText(session, id)).replaceAll('\n', '');

const tabTitle = (session, id) =>
  session.executeScript('return document.querySelector(`.chrome-tab[data-tab-id="${arguments[0]}"] .tab-title`)?.textContent', id);

// The shell of tab `id` still answers.
async function shellAnswers(session, id) {
  const input = await waitFor('the shell tab\'s input', async () =>
    (await session.findElements({ css: `.terminal-wrapper[data-session-id="${id}"] .xterm-helper-textarea` }))[0]);
  await input.sendKeys('echo "alive-$((2+3))"', Key.ENTER);
  await waitFor('the shell\'s answer', async () => (await screenText(session, id)).includes('alive-5'));
  assert.ok(!(await unwrapped(session, id)).includes('remote-shell-ready'), 'the remote session in the shell\'s tab');
}

test('a remote launch waiting for the password store starts in its own tab, not in the tab shown by then', async () => {
  await whileRemoteLaunchWaits(async ({ session, store, formTab, activeId }) => {
    // Meanwhile: another tab, a shell in it.
    await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
    const shellTab = await waitFor('the new tab', async () => {
      const id = await activeId();
      return id !== formTab && id;
    });
    await startShellFromCard(session);
    await waitFor('the shell', async () => /[$#] *$/m.test(await screenText(session, shellTab)), 20000);

    store.release();
    await waitFor('the remote shell in the form\'s tab', async () => (await unwrapped(session, formTab)).includes('remote-shell-ready'), 20000);
    assert.equal(await activeId(), shellTab, 'the launch switched tabs');
    assert.equal(await tabTitle(session, formTab), '127.0.0.1');
    await shellAnswers(session, shellTab);
  });
});

test('a remote launch waiting for the password store leaves alone a session started in its tab meanwhile', async () => {
  await whileRemoteLaunchWaits(async ({ session, store, server, formTab }) => {
    await startShellFromCard(session);
    await waitFor('the shell', async () => /[$#] *$/m.test(await screenText(session, formTab)), 20000);

    store.release();
    await waitFor('the password store to answer', store.answered, 5000);
    // The program has the store's answer a moment after the stand-in ends; a launch would connect at once.
    await sleep(4000);
    assert.deepEqual(server.received, [], 'the remote session was started');
    assert.notEqual(await tabTitle(session, formTab), '127.0.0.1');
    await shellAnswers(session, formTab);
  });
});
