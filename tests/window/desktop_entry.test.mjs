// The desktop entry and icons that scripts/install-desktop.sh installs for the user, and the real
// window that the desktop must match to them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, privateEnv, repoRoot, startProgram, waitFor } from './harness.mjs';

const script = join(repoRoot, 'scripts', 'install-desktop.sh');
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

function install(env, ...args) {
  return spawnSync('bash', [script, ...args], { env, encoding: 'utf8' });
}

function entryKeys(text) {
  return Object.fromEntries(
    text.split('\n').filter((l) => /^[A-Za-z]+=/.test(l)).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

test('the install step puts a valid entry and every icon size under XDG_DATA_HOME, and nothing in HOME', () => {
  const env = privateEnv();
  const r = install(env);
  assert.equal(r.status, 0, r.stderr);
  const entry = join(env.XDG_DATA_HOME, 'applications', 'tasven-cli.desktop');
  const v = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(v.status, 0, v.stdout + v.stderr);
  assert.equal(v.stdout + v.stderr, '', 'no hints either');
  const keys = entryKeys(readFileSync(entry, 'utf8'));
  assert.equal(keys.Name, 'Tasven CLI');
  assert.equal(keys.Icon, 'tasven-cli');
  assert.equal(keys.Exec, join(repoRoot, 'build', 'tasven-cli'));
  for (const n of SIZES) {
    const png = readFileSync(join(env.XDG_DATA_HOME, 'icons', 'hicolor', `${n}x${n}`, 'apps', 'tasven-cli.png'));
    // The PNG header's width and height.
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [n, n], `${n} px icon`);
  }
  assert.ok(existsSync(join(env.XDG_DATA_HOME, 'icons', 'hicolor', 'scalable', 'apps', 'tasven-cli.svg')));
  mkdirSync(artifacts, { recursive: true });
  copyFileSync(join(env.XDG_DATA_HOME, 'icons', 'hicolor', '256x256', 'apps', 'tasven-cli.png'), join(artifacts, 'desktop-icon-256.png'));
  assert.equal(execFileSync('find', [env.HOME, '-mindepth', '1'], { encoding: 'utf8' }), '');
  // Run again: unchanged files are not rewritten.
  const before = statSync(entry).mtimeMs;
  assert.equal(install(env).status, 0);
  assert.equal(statSync(entry).mtimeMs, before);
});

test('the entry starts a program whose path holds characters the Exec key must quote', () => {
  // GLib's own reader (gio launch) runs the entry: a path it splits or unescapes wrongly starts nothing.
  const env = privateEnv();
  for (const [i, dir] of ['with space', 'dollar$HOME', 'quote"d', 'back`tick', 'back\\slash'].entries()) {
    const folder = join(env.TMPDIR, dir);
    mkdirSync(folder, { recursive: true });
    const program = join(folder, 'stand in');
    writeFileSync(program, '#!/bin/sh\necho started > "$(dirname "$0")/started"\n');
    chmodSync(program, 0o755);
    const data = join(env.TMPDIR, `data-${i}`);
    const r = install({ ...env, XDG_DATA_HOME: data }, program);
    assert.equal(r.status, 0, r.stderr);
    const entry = join(data, 'applications', 'tasven-cli.desktop');
    const v = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
    assert.equal(v.status, 0, `${dir}: ${v.stdout}${v.stderr}`);
    const g = spawnSync('gio', ['launch', entry], { env: { ...env, XDG_DATA_HOME: data }, encoding: 'utf8', timeout: 10000 });
    assert.equal(g.status, 0, `${dir}: ${g.stderr}`);
    const started = join(folder, 'started');
    const end = Date.now() + 10000;
    while (!existsSync(started) && Date.now() < end) spawnSync('sleep', ['0.05']);
    assert.ok(existsSync(started), `${dir}: the stand-in did not run`);
  }
});

test('a path the entry cannot hold is refused', () => {
  const env = privateEnv();
  const r = install(env, join(env.TMPDIR, '100%', 'tasven-cli'));
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /"%"/);
  assert.ok(!existsSync(join(env.XDG_DATA_HOME, 'applications', 'tasven-cli.desktop')));
});

test("the window's class is the entry's StartupWMClass and its icon the installed one", async () => {
  const env = privateEnv();
  assert.equal(install(env).status, 0);
  const keys = entryKeys(readFileSync(join(env.XDG_DATA_HOME, 'applications', 'tasven-cli.desktop'), 'utf8'));
  const p = startProgram([], env);
  try {
    // The main window, not GDK's hidden leader window, which carries the program name as its title.
    const id = await waitFor('the main window', () => {
      const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      return tree.match(/^\s*(0x[0-9a-f]+) "Tasven CLI":/m)?.[1];
    }, 45000);
    const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { encoding: 'utf8' });
    const [, instance, cls] = wmClass.match(/= "([^"]*)", "([^"]*)"/) ?? [];
    assert.equal(cls, keys.StartupWMClass, wmClass);
    assert.equal(instance, 'tasven-cli');
    // The compiled-in fallback is a single 32 px image; the theme's icon comes at more sizes.
    const sizes = await waitFor('the window icon', () => {
      const out = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 64 << 20 });
      const found = [...out.matchAll(/Icon \((\d+) x \d+\)/g)].map((m) => Number(m[1]));
      return found.length > 0 && found;
    });
    assert.ok(sizes.some((n) => n > 32), `icon sizes ${sizes}`);
  } finally {
    p.child.kill('SIGTERM');
    await p.exited;
  }
});
