// Popovers, overlays and badges over running terminals, in the real window against the real
// backend. The programs are stand-ins: one puts its terminal in raw mode and prints every byte
// it gets in hex, so a key that reaches it shows; agents that fail or stay silent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, waitFor, saveScreenPicture, sleep, withWindow, reloadWithStorage, clickWhenThere } from './harness.mjs';

// Reads its terminal byte by byte and answers each with "[xx]"; a "q" ends it.
const RAW_HEX = `#!/bin/sh
stty raw -echo
printf 'raw hex ready\\r\\n'
while :; do
  b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n')
  [ -z "$b" ] && exit 0
  printf '[%s]\\r\\n' "$b"
  [ "$b" = 71 ] && exit 0
done
`;

// A stand-in agent for the grid's panes: pane 1's ends at once without a word (its pane shows
// the launch-failed view); any other stays up silently, so its pane keeps the loading splash.
const FAILING_CLAUDE = `#!/bin/sh
for a in "$@"; do
  case "$a" in *__pane-1/*) exit 1 ;; esac
done
exec sleep 600
`;

function writeProgram(dir, name, text) {
  mkdirSync(dir, { recursive: true });
  const file = join(dir, name);
  writeFileSync(file, text);
  chmodSync(file, 0o755);
  return file;
}

// The terminal tool runs the raw hex program through its tool settings.
function rawHexEnv() {
  const env = privateEnv();
  const program = writeProgram(join(env.HOME, 'bin'), 'raw-hex', RAW_HEX);
  const settings = join(env.HOME, '.tasven-cli');
  mkdirSync(settings, { recursive: true, mode: 0o700 });
  writeFileSync(join(settings, 'tools.json'), JSON.stringify({ terminal: { command: program } }));
  return env;
}

function agentEnv() {
  const env = privateEnv();
  const bin = join(env.HOME, 'bin');
  writeProgram(bin, 'claude', FAILING_CLAUDE);
  const work = join(env.HOME, 'work');
  mkdirSync(work, { recursive: true });
  env.PATH = `${bin}:${env.PATH}`;
  return { env, work };
}

const screenText = (s) => s.executeScript('return window.__tasvenTerminalText?.() ?? ""');
const rect = (s, selector) =>
  s.executeScript(
    `const e = document.querySelector(arguments[0]);
     if (!e) return null;
     const r = e.getBoundingClientRect();
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`,
    selector,
  );

// The bytes the program reported, in order.
async function bytesSeen(session) {
  return [...(await screenText(session)).matchAll(/\[([0-9a-f]{2})\]/g)].map((m) => m[1]);
}

async function typeAndSee(session, key, hex) {
  await session.actions().sendKeys(key).perform();
  await waitFor(`the program to get ${hex}`, async () => (await bytesSeen(session)).includes(hex), 10000);
}

// A terminal tab running the raw hex program, with the keyboard in its emulator.
async function openRawHexTab(session, storage = {}) {
  await reloadWithStorage(session, { 'tq-lang': 'en', ...storage });
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor('the program', async () => (await screenText(session)).includes('raw hex ready'), 15000);
  await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'), 20000);
  await (await session.findElement(By.css('.vado-xterm'))).click();
  await typeAndSee(session, 'a', '61');
}

// The emulator keeps the keyboard while either menu is open (a click on the header's button
// leaves it there in the window); the focus is put back to make sure of it.
for (const { menu, open, selector, key, hex } of [
  { menu: 'the open theme menu', open: async (s) => (await s.findElement(By.css('.theme-btn'))).click(), selector: '.theme-menu', key: 'b', hex: '62' },
  {
    menu: "the terminal's context menu",
    open: async (s) => s.actions().contextClick(await s.findElement(By.css('.vado-xterm'))).perform(),
    selector: '.term-ctx-menu',
    key: 'c',
    hex: '63',
  },
]) {
  test(`Escape closes ${menu} and sends the running program nothing`, async () => {
    await withWindow(rawHexEnv(), async (session) => {
      await openRawHexTab(session);
      await open(session);
      await waitFor('the menu', async () => (await session.findElements(By.css(selector))).length === 1);
      await session.executeScript('document.querySelector(".xterm-helper-textarea").focus()');
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor('the menu to close', async () => (await session.findElements(By.css(selector))).length === 0);
      await typeAndSee(session, key, hex);
      assert.deepEqual(await bytesSeen(session), ['61', hex]);
    });
  });
}

test('the exit banner stays clear of the terminal\'s text', async () => {
  await withWindow(rawHexEnv(), async (session) => {
    // The light theme over the default wallpaper: the screenshot shows its dark text on the veil.
    await openRawHexTab(session, { 'tq-theme': 'light' });
    await session.actions().sendKeys('q').perform();
    await waitFor('the exit banner', async () => (await session.findElements(By.css('.vado-process-exited-banner'))).length === 1, 10000);
    // The emulator follows its shrunken area once the banner is in; the text starts below the banner.
    const banner = await rect(session, '.vado-process-exited-banner');
    const text = await waitFor('the text area below the banner', async () => {
      const screen = await rect(session, '.vado-xterm .xterm-screen');
      return screen && screen.top >= banner.bottom && screen;
    });
    assert.ok(text.top >= banner.bottom, JSON.stringify({ banner, text }));
    assert.match(await screenText(session), /raw hex ready/);
    // The emulator's canvas is drawn again a few frames after its resize.
    await sleep(2000);
    saveScreenPicture('terminal-exit-banner.png');
  });
});

test('a grid pane closes through its badge while its splash or its launch-failed view is up', async () => {
  const { env, work } = agentEnv();
  await withWindow(env, async (session) => {
    await reloadWithStorage(session, {
      'tq-lang': 'en',
      tasven_pinned_items: JSON.stringify(['agent:two-agent', 'agent:terminal']),
      'tasven:last-cwd-by-tool': JSON.stringify({ 'two-agent': work }),
    });
    await clickWhenThere(session, 'the two-agent card', '.launchpad-card-group[data-key="two-agent"] .launchpad-card');
    for (const n of [1, 2]) {
      const option = await waitFor(`pane ${n}'s claude button`, async () => {
        const found = await session.findElement(By.css(`.pane-slot-${n} .empty-pane-option[data-tool="claude"]`));
        return (await found.isEnabled()) && found;
      });
      await option.click();
    }

    // Whatever lies at the badge's centre is what a click there reaches.
    const badgeOnTop = (n) =>
      session.executeScript(
        `const badge = document.querySelector('.pane-slot-' + arguments[0] + ' .pane-number-badge--closable');
         if (!badge) return false;
         const r = badge.getBoundingClientRect();
         return badge.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));`,
        n,
      );

    await waitFor('pane 1\'s launch-failed view', async () => (await session.findElements(By.css('.pane-slot-1 .vado-launch-failed'))).length === 1, 20000);
    assert.equal((await session.findElements(By.css('.pane-slot-2 .vado-loading-splash'))).length, 1);
    assert.equal(await badgeOnTop(1), true);
    assert.equal(await badgeOnTop(2), true);
    // The badge sits in the band above the text.
    const badge = await rect(session, '.pane-slot-1 .pane-number-badge');
    const area = await rect(session, '.pane-slot-1 .vado-xterm');
    assert.ok(area.top >= badge.bottom, JSON.stringify({ badge, area }));
    await sleep(500);
    saveScreenPicture('grid-pane-launch-failed.png');

    for (const n of [1, 2]) {
      await (await session.findElement(By.css(`.pane-slot-${n} .pane-number-badge--closable`))).click();
      await waitFor(`pane ${n}'s picker`, async () => (await session.findElements(By.css(`.pane-slot-${n} .empty-pane-option`))).length > 0);
    }
  });
});
