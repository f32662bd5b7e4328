// Controls that once took only the mouse, from the keyboard in the real window, driven only by real key presses and
// pointer presses: the page never sets the focus by script here, and no step waits for a terminal to take the keyboard
// first. Tab reaches each control, and Enter or Space presses it as a click does: a task card opens and closes its
// notes, the language menu is walked with the arrows, an Explorer folder row opens, a composer thumbnail opens its
// preview, a pane's relay switch turns on and off, a running pane's close badge closes it.
// The faults this guards against: a terminal that opened or became the active grid pane took the focus from a control
// reached with Tab (a running pane's close badge handed the keyboard to its terminal, where Tab is the shell's), and a
// task title committed with Tab left the focus on nothing, so that the next typed keys reached nothing.
import test from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  clickWhenThere,
  openGridFromCard,
  privateEnv,
  putOnPath,
  reloadWithStorage,
  repoRoot,
  sleep,
  startAgentIn,
  waitFor,
  withWindow,
} from './harness.mjs';

// Reads where the focus is; never moves it.
const focused = (session) =>
  session.executeScript(
    `const e = document.activeElement;
     if (!e || e === document.body) return "nothing";
     return (e.closest(".xterm") ? "terminal " : "") + e.tagName.toLowerCase() + "." + String(e.className).trim().split(/\\s+/).join(".");`,
  );
// The shown shell's screen (the only tab view when it is read).
const screenText = (session) => session.executeScript('return window.__tasvenTerminalText?.() ?? ""');
const isFocused = (session, selector) => session.executeScript('return !!document.activeElement?.matches(arguments[0])', selector);
const exists = (session, selector) => session.executeScript('return !!document.querySelector(arguments[0])', selector);
const press = (session, ...keys) => session.actions().sendKeys(...keys).perform();
const pressShifted = (session, key) => session.actions().keyDown(Key.SHIFT).sendKeys(key).keyUp(Key.SHIFT).perform();

// Presses Tab (or Shift+Tab) until the focus is on `selector`; fails when the walk enters a terminal or takes too long,
// saying where it went.
async function walkTo(session, selector, { back = false, most = 40 } = {}) {
  const passed = [];
  for (let i = 0; i < most; i++) {
    if (back) await pressShifted(session, Key.TAB);
    else await press(session, Key.TAB);
    if (await isFocused(session, selector)) return;
    const at = await focused(session);
    passed.push(at);
    if (at.startsWith('terminal')) break;
  }
  throw new Error(`the walk never reached ${selector}; it went through: ${passed.join(', ')}`);
}

// The focus stays on `selector` past the frames after which a terminal that became active takes the keyboard.
async function staysOn(session, selector, what) {
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));');
  await sleep(300);
  const at = await focused(session);
  assert.ok(await isFocused(session, selector), `${what}: the focus went to ${at}`);
}

// A stand-in agent that draws like one (alternate screen, a footer) and echoes what it hears.
const FAKE_CLAUDE = `#!/bin/sh
printf '\\033[?1049h\\033[Hfake claude ready\\n? for shortcuts\\n'
while IFS= read -r line; do printf 'heard: %s\\n' "$line"; done
`;

test('Tab reaches, and Enter or Space presses, cards, language choices, folder rows, thumbnails, relay switches and badges beside running terminals; keys after a title committed with Tab reach the shell', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  putOnPath(env, 'claude', FAKE_CLAUDE);
  const project = join(env.TMPDIR, 'project');
  mkdirSync(join(project, 'src'), { recursive: true });
  writeFileSync(join(project, 'src', 'main.rs'), 'fn main() {}');
  const image = join(env.HOME, 'shot.png');
  copyFileSync(join(repoRoot, 'src-ui', 'public', 'wallpapers', 'default.png'), image);

  await withWindow(env, async (session) => {
    await reloadWithStorage(session, { 'tq-lang': 'en', 'tq-folder': project });
    // The shell starts; the walks below begin while it opens, and its view must not take the focus they placed.
    await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');

    // A task whose notes are open: their field, reached by a pointer press, is where the walks start.
    await clickWhenThere(session, 'the add-task button', '.task-fab-simple');
    await waitFor('the new task\'s title field', () => isFocused(session, '.task-title-edit'));
    await press(session, 'walk', Key.ENTER);
    await clickWhenThere(session, 'the task card', '.task-card .task-title-text');
    await waitFor('the notes', () => exists(session, '.task-card.expanded .task-desc-area.open'));
    await clickWhenThere(session, 'the notes field', '.task-card.expanded .task-desc-input');

    // The task card, backwards from its notes: Enter closes the notes, Space opens them; the card keeps the focus.
    await walkTo(session, '.task-card', { back: true });
    await press(session, Key.ENTER);
    await waitFor('the notes closed by Enter', async () => !(await exists(session, '.task-card.expanded')));
    await press(session, Key.SPACE);
    await waitFor('the notes opened by Space', () => exists(session, '.task-card.expanded'));
    await staysOn(session, '.task-card', 'the task card');

    // Forward from the notes, round the end of the page to the header: the language menu is one stop walked with the
    // arrows; a choice, Escape and Tab each close it, the first two back on the language button.
    await clickWhenThere(session, 'the notes field', '.task-card.expanded .task-desc-input');
    await walkTo(session, '.lang-btn');
    const choice = async () => {
      await press(session, Key.ENTER);
      await waitFor('the current language focused', () => isFocused(session, '.lang-dropdown .lang-active'));
    };
    await choice();
    await press(session, Key.ARROW_DOWN);
    await waitFor('the next language focused', () => isFocused(session, '.lang-dropdown [lang="zh-CN"]'));
    await press(session, Key.ARROW_UP, Key.ARROW_UP);
    await waitFor('the last language focused (the arrows wrap)', () => isFocused(session, '.lang-dropdown [lang="vi"]'));
    await press(session, Key.ARROW_DOWN, Key.ENTER);
    await waitFor('the menu closed by the choice', async () => !(await exists(session, '.lang-dropdown')));
    assert.equal(await session.executeScript('return localStorage.getItem("tq-lang")'), 'en');
    await staysOn(session, '.lang-btn', 'after a choice');
    await choice();
    await press(session, Key.ESCAPE);
    await waitFor('the menu closed by Escape', async () => !(await exists(session, '.lang-dropdown')));
    await staysOn(session, '.lang-btn', 'after Escape');
    await choice();
    await press(session, Key.TAB);
    await waitFor('the menu closed by Tab', async () => !(await exists(session, '.lang-dropdown')));
    await staysOn(session, '.theme-btn', 'Tab past the menu');

    // An Explorer folder row: Enter opens it, Space closes it, and the row keeps the focus.
    const srcRow = '.explorer-content .tree-dir-header';
    await walkTo(session, srcRow);
    await press(session, Key.ENTER);
    await waitFor('src opened by Enter', () => exists(session, '.explorer-content .tree-file'));
    await press(session, Key.SPACE);
    await waitFor('src closed by Space', async () => !(await exists(session, '.explorer-content .tree-file')));
    await staysOn(session, srcRow, 'the folder row');

    // A task title committed with Tab: the keys typed next reach the shown shell (once it is there to take them).
    await waitFor('the shell view', () => exists(session, '.terminal-wrapper .xterm'), 30000);
    await clickWhenThere(session, 'the add-task button', '.task-fab-simple');
    await waitFor('the second title field', () => isFocused(session, '.task-title-edit'));
    await press(session, 'typed', Key.TAB);
    await press(session, 'echo after-tab-$((6*7))', Key.ENTER);
    await waitFor('the shell ran what was typed after the Tab', async () => /^after-tab-42$/m.test(await screenText(session)), 15000)
      .catch(async (e) => {
        e.message += `\nthe focus is on ${await focused(session)}; the screen:\n${(await screenText(session)).trimEnd()}`;
        throw e;
      });

    // A composer thumbnail: Tab from the draft reaches it, Enter opens the preview.
    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
    await waitFor('the composer\'s field', () => isFocused(session, '.gambit-textarea'));
    await press(session, `see ${image}`);
    await waitFor('the thumbnail', () => exists(session, '.gambit-thumb'));
    await walkTo(session, '.gambit-thumb', { most: 5 });
    await staysOn(session, '.gambit-thumb', 'the thumbnail');
    await press(session, Key.ENTER);
    await waitFor('the preview opened by Enter', () => exists(session, '.gambit-preview'));
    await press(session, Key.ESCAPE);
    await waitFor('the preview closed', async () => !(await exists(session, '.gambit-preview')));

    // A grid with an agent running in pane 1: its close badge, reached with Tab, makes the pane the active one and
    // keeps the focus; pane 4's relay switch, reached backwards from the notes, takes Space and Enter.
    await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
    await openGridFromCard(session, 'multi-agent');
    await startAgentIn(session, 1, 'claude');
    await waitFor('pane 1\'s agent', () => exists(session, '.pane-slot-1 .xterm'), 20000);
    // Pane 2 is the one the user works in: reaching pane 1's badge makes pane 1 the active pane.
    const pane2 = await session.findElement(By.css('.pane-slot-2'));
    const { width, height } = await pane2.getRect();
    await session.actions().move({ origin: pane2, x: Math.floor(width / 2) - 12, y: Math.floor(height / 2) - 12 }).click().perform();
    await waitFor('pane 1 dimmed', () => exists(session, '.pane-slot-1.is-dimmed'));
    await clickWhenThere(session, 'the notes field', '.task-card.expanded .task-desc-input');
    await walkTo(session, '.pane-slot-1 .pane-number-badge--closable', { most: 60 });
    await waitFor('pane 1 active', async () => !(await exists(session, '.pane-slot-1.is-dimmed')));
    await staysOn(session, '.pane-slot-1 .pane-number-badge--closable', 'pane 1\'s close badge');
    const toggle = '.pane-slot-4 .sentinel-toggle';
    await clickWhenThere(session, 'the notes field', '.task-card.expanded .task-desc-input');
    await walkTo(session, toggle, { back: true });
    const pressed = () => session.executeScript('return document.querySelector(arguments[0]).getAttribute("aria-pressed")', toggle);
    await press(session, Key.SPACE);
    await waitFor('the switch on', async () => (await pressed()) === 'true');
    await press(session, Key.ENTER);
    await waitFor('the switch off', async () => (await pressed()) === 'false');
    await staysOn(session, toggle, 'the relay switch');

    // Enter on the badge closes the pane: its agent goes, and no terminal of the grid is left behind the focus.
    await clickWhenThere(session, 'the notes field', '.task-card.expanded .task-desc-input');
    await walkTo(session, '.pane-slot-1 .pane-number-badge--closable', { most: 60 });
    await press(session, Key.ENTER);
    await waitFor('pane 1 closed', async () => !(await exists(session, '.pane-slot-1 .xterm')));
    assert.equal((await session.findElements(By.css('.pane-slot-1 .empty-pane-option'))).length > 0, true);
  });
});
