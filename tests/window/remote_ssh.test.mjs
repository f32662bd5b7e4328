// The remote connection form against a real sshd on loopback, in the real window with the real
// backend and a real Secret Service (gnome-keyring on a private session bus). The test starts
// Debian's sshd itself, in the foreground, with its own configuration, host key and a test user
// with a password, and removes the user afterwards. It needs root (useradd, sshd).
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { By, Key } from 'selenium-webdriver';
import {
  privateEnv,
  startDriver,
  openSession,
  portIsOpen,
  waitFor,
  invoke,
  prepareLaunchpad,
  clickWhenThere,
  screenText,
  screenshotWhenPainted,
  sleep,
} from './harness.mjs';

const SSHD = '/usr/sbin/sshd';

function onPath(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function skipReason() {
  if (process.getuid?.() !== 0) return 'needs root to add a test user and run sshd';
  if (!existsSync(SSHD)) return `${SSHD} is missing (Debian package openssh-server)`;
  for (const p of ['ssh', 'ssh-keygen', 'useradd', 'chpasswd', 'dbus-run-session', 'gnome-keyring-daemon'])
    if (!onPath(p)) return `${p} is not installed`;
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// sshd cannot report a port it chose itself: a free port is picked and, should another process
// take it first, sshd exits and the next one is tried.
async function startSshd(dir, user) {
  const hostKey = join(dir, 'host_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'tasven-test-host', '-f', hostKey]);
  // sshd refuses to start without its privilege-separation folder, which its service would make.
  mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const config = join(dir, 'sshd_config');
    writeFileSync(
      config,
      [
        `Port ${port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${hostKey}`,
        `PidFile ${join(dir, 'sshd.pid')}`,
        'AuthorizedKeysFile none',
        'PubkeyAuthentication no',
        'PasswordAuthentication yes',
        'KbdInteractiveAuthentication no',
        'UsePAM no',
        'PermitRootLogin no',
        `AllowUsers ${user}`,
        'PrintMotd no',
        'PrintLastLog no',
        '',
      ].join('\n'),
    );
    const child = spawn(SSHD, ['-D', '-e', '-f', config], { stdio: ['ignore', 'pipe', 'pipe'] });
    const log = { text: '' };
    child.stdout.on('data', (d) => (log.text += d));
    child.stderr.on('data', (d) => (log.text += d));
    let dead = false;
    child.on('exit', () => (dead = true));
    const up = await waitFor('sshd', async () => dead || (await portIsOpen(port)), 10000).catch(() => false);
    if (up && !dead) return { child, port, log, hostPublicKey: readFileSync(`${hostKey}.pub`, 'utf8').trim() };
    child.kill('SIGKILL');
  }
  throw new Error('sshd did not start');
}

// A session bus of its own with an unlocked gnome-keyring; resolves to the bus address.
async function startKeyring(env) {
  const child = spawn(
    'dbus-run-session',
    ['--', 'sh', '-c', 'printf "test keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && echo "$DBUS_SESSION_BUS_ADDRESS" && exec sleep 600'],
    { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true },
  );
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const address = await waitFor('the keyring bus', () => out.includes('\n') && out.trim(), 20000);
  return { child, address };
}

function withTestUser(root, body) {
  const name = `tasvenssh${randomBytes(3).toString('hex')}`;
  // Blanks and punctuation travel as typed: the password reaches ssh only through its prompt.
  const password = `Pw ${randomBytes(6).toString('hex')} !x`;
  execFileSync('useradd', ['--create-home', '--home-dir', join(root, 'user-home'), '--shell', '/bin/sh', name]);
  return (async () => {
    try {
      execFileSync('chpasswd', [], { input: `${name}:${password}\n` });
      await body(name, password);
    } finally {
      try {
        execFileSync('userdel', ['--force', '--remove', name], { stdio: 'ignore' });
      } catch {
        // A process of the user that outlived the test; the next run uses another name.
      }
    }
  })();
}

// Every running process's command line and environment, to look for the password in them.
function processTexts() {
  const texts = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    for (const part of ['cmdline', 'environ']) {
      try {
        texts.push({ pid, part, text: readFileSync(`/proc/${pid}/${part}`, 'latin1') });
      } catch {
        // Gone meanwhile.
      }
    }
  }
  return texts;
}

const visibleSession = (s) =>
  s.executeScript('return document.querySelector(".terminal-wrapper[style*=flex]")?.dataset.sessionId ?? null');

async function typeInto(session, id, text) {
  const input = await session.findElement(By.css(`.terminal-wrapper[data-session-id="${id}"] .xterm-helper-textarea`));
  await input.sendKeys(text, Key.ENTER);
}

// Waits for a remote shell in the visible tab and proves it by a command run as the test user.
async function remoteShellAnswers(session, user) {
  const id = await waitFor('the remote tab', () => visibleSession(session));
  await waitFor('the remote prompt', async () => /\$ *$/m.test(await screenText(session, id)), 30000);
  await typeInto(session, id, 'echo "on-$(id -un)-$((6*7))"');
  await waitFor('the remote answer', async () => (await screenText(session, id)).includes(`on-${user}-42`), 15000);
  return id;
}

async function select(session, selector, text) {
  const field = await session.findElement(By.css(selector));
  await session.executeScript('arguments[0].select()', field);
  await field.sendKeys(text === '' ? Key.BACK_SPACE : text);
}

const reason = skipReason();
test('the remote form connects over ssh with the typed password, keeps it in the Secret Service and a pill connects again with it', { skip: reason ?? false }, async () => {
  const env = privateEnv();
  const root = join(env.TMPDIR, '..');
  const sshdDir = join(root, 'sshd');
  mkdirSync(sshdDir, { recursive: true });
  chmodSync(root, 0o755);

  await withTestUser(root, async (user, password) => {
    const sshd = await startSshd(sshdDir, user);
    const keyring = await startKeyring(env);
    env.DBUS_SESSION_BUS_ADDRESS = keyring.address;

    // ssh takes its files from the passwd entry's home, not from HOME: a wrapper on PATH points
    // it at a configuration and known-hosts file in the temporary home. The host key is known
    // beforehand, so ssh checks it as it would for any host the user has met.
    const sshDir = join(env.HOME, '.ssh');
    mkdirSync(sshDir, { recursive: true, mode: 0o700 });
    const knownHosts = join(sshDir, 'known_hosts');
    writeFileSync(knownHosts, `[127.0.0.1]:${sshd.port} ${sshd.hostPublicKey}\n`);
    writeFileSync(
      join(sshDir, 'config'),
      `Host *\n  UserKnownHostsFile ${knownHosts}\n  GlobalKnownHostsFile /dev/null\n  PubkeyAuthentication no\n`,
    );
    const bin = join(env.HOME, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'ssh'), '#!/bin/sh\nexec /usr/bin/ssh -F "$HOME/.ssh/config" "$@"\n');
    chmodSync(join(bin, 'ssh'), 0o755);
    env.PATH = `${bin}:${env.PATH}`;
    const rootKnownHosts = '/root/.ssh/known_hosts';
    const rootKnownBefore = existsSync(rootKnownHosts) ? readFileSync(rootKnownHosts, 'utf8') : null;

    const drv = await startDriver(env);
    let session;
    try {
      session = await openSession(drv.url);
      await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
      await prepareLaunchpad(session);

      await clickWhenThere(session, 'the remote link', '.launchpad-card-group[data-key="terminal"] .remote-link-hint');
      await waitFor('the form', async () => (await session.findElements(By.css('.remote-form-card'))).length === 1);
      await select(session, '.remote-host-input', '127.0.0.1');
      await select(session, '.remote-port-input', String(sshd.port));
      await select(session, '.remote-user-input', user);
      await select(session, '.remote-password-input', password);
      await screenshotWhenPainted(session, 'remote-form.png');
      await (await session.findElement(By.css('.remote-connect-btn'))).click();

      const first = await remoteShellAnswers(session, user);
      assert.match(await screenText(session, first), new RegExp(`${user}@127\\.0\\.0\\.1's password:`));
      await screenshotWhenPainted(session, 'remote-ssh-session.png');

      assert.deepEqual(await invoke(session, 'load_password', { host: '127.0.0.1', username: user }), { ok: password });
      const storage = await session.executeScript('return JSON.stringify(Object.entries(localStorage))');
      assert.ok(!storage.includes(password), 'the password is in local storage');
      assert.match(storage, new RegExp(`"host\\\\":\\\\"127\\.0\\.0\\.1\\\\",\\\\"port\\\\":${sshd.port}`));
      const leaks = processTexts().filter((p) => p.text.includes(password));
      assert.deepEqual(leaks.map((p) => `${p.pid} ${p.part}`), [], 'the password is in a command line or environment');
      // The program's own log reaches the driver's output, so its absence there means something.
      assert.match(drv.log.text, /\[Vado Terminal\] Starting tool="remote"/);
      assert.ok(!drv.log.text.includes(password), 'the password is in the program output');
      assert.ok(!(await screenText(session, first)).includes(password), 'the password is on the screen');
      assert.equal(readFileSync(knownHosts, 'utf8'), `[127.0.0.1]:${sshd.port} ${sshd.hostPublicKey}\n`);
      assert.equal(existsSync(rootKnownHosts) ? readFileSync(rootKnownHosts, 'utf8') : null, rootKnownBefore);

      // A new tab, the form with an empty password field: the pill finds the password in the
      // Secret Service.
      await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
      await clickWhenThere(session, 'the remote link', '.launchpad-card-group[data-key="terminal"] .remote-link-hint');
      await select(session, '.remote-password-input', '');
      await waitFor('an empty password field', async () =>
        (await (await session.findElement(By.css('.remote-password-input'))).getAttribute('value')) === '',
      );
      await screenshotWhenPainted(session, 'remote-form-pill.png');
      await clickWhenThere(session, 'the pill', '.remote-pill-ssh');
      const second = await remoteShellAnswers(session, user);
      assert.notEqual(second, first);
      assert.ok(!drv.log.text.includes(password), 'the password is in the program output');
    } finally {
      if (session) await session.quit().catch(() => {});
      drv.driver.kill('SIGTERM');
      sshd.child.kill('SIGTERM');
      try {
        process.kill(-keyring.child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      await sleep(300);
    }
  });
});
