// Controls that once took only the mouse, from the keyboard in the real window: Tab reaches each of them, and Enter
// or Space presses it as a click does. An Explorer folder row opens, a language choice is made from the menu the
// language button opened, a task card opens its notes, a pane's relay switch turns on and off, and a composer
// thumbnail opens its preview.
import test from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { clickWhenThere, openGridFromCard, privateEnv, reloadWithStorage, repoRoot, waitFor, withWindow } from './harness.mjs';

const focusedMatches = (session, selector) =>
  session.executeScript('return !!document.activeElement?.matches(arguments[0])', selector);

// Puts the focus on `from` as a Tab press would (the page leaves a focus the keyboard moved where it is, and gives
// any other back to the terminal), then presses Tab until the focus is on `selector`; says where it went on a failure.
async function tabFrom(session, from, selector, most = 30) {
  await focusAsByTab(session, from);
  const passed = [];
  for (let i = 0; i < most; i++) {
    await session.actions().sendKeys(Key.TAB).perform();
    if (await focusedMatches(session, selector)) return;
    passed.push(await session.executeScript('const e = document.activeElement; return e ? e.tagName + "." + e.className : "none"'));
  }
  throw new Error(`Tab from ${from} never reached ${selector}; focus went through: ${passed.join(', ')}`);
}

const focusAsByTab = (session, selector) =>
  session.executeScript(
    `const el = document.querySelector(arguments[0]);
     el.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
     el.focus();`,
    selector,
  );

// A new shell tab's view takes the keyboard two animation frames after it shows, which on a loaded machine can come
// late: the walk starts after the view and those frames, or the view would take the focus from where the walk put it.
async function startShell(session) {
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor('the shell view', () => session.executeScript('return !!document.querySelector(".terminal-wrapper .xterm") && !document.querySelector(".vado-loading-splash")'), 30000);
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

const press = (session, key) => session.actions().sendKeys(key).perform();
const exists = (session, selector) => session.executeScript('return !!document.querySelector(arguments[0])', selector);

test('Tab reaches, and Enter or Space presses, folder rows, language choices, task cards, relay switches and thumbnails', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const project = join(env.TMPDIR, 'project');
  mkdirSync(join(project, 'src'), { recursive: true });
  writeFileSync(join(project, 'src', 'main.rs'), 'fn main() {}');
  const image = join(env.HOME, 'shot.png');
  copyFileSync(join(repoRoot, 'src-ui', 'public', 'wallpapers', 'default.png'), image);

  await withWindow(env, async (session) => {
    await reloadWithStorage(session, { 'tq-lang': 'en', 'tq-folder': project });
    await startShell(session);
    const srcRow = '.explorer-content .tree-dir-header';
    await waitFor('the project in the Explorer', () => exists(session, srcRow), 30000);

    // A folder row: Enter opens it, Space closes it again.
    await tabFrom(session, '.workspace-dir-btn', srcRow);
    await press(session, Key.ENTER);
    await waitFor('src opened by Enter', () => exists(session, '.explorer-content .tree-file'));
    await press(session, Key.SPACE);
    await waitFor('src closed by Space', async () => !(await exists(session, '.explorer-content .tree-file')));

    // The language menu: opened from its button by Enter, it holds the keyboard on the chosen language; Tab goes to
    // the next choice and Enter makes it.
    await focusAsByTab(session, '.lang-btn');
    await press(session, Key.ENTER);
    await waitFor('the chosen language focused', () => focusedMatches(session, '.lang-dropdown .lang-active'));
    const next = await session.executeScript(
      'const items = [...document.querySelectorAll(".lang-dropdown [role=menuitemradio]")]; const i = items.indexOf(document.activeElement); return items[i + 1].getAttribute("lang")',
    );
    await press(session, Key.TAB);
    await press(session, Key.ENTER);
    await waitFor('the next language chosen', async () => (await session.executeScript('return localStorage.getItem("tq-lang")')) === next);
    assert.equal(await exists(session, '.lang-dropdown'), false);
    await reloadWithStorage(session, { 'tq-lang': 'en' });
    await startShell(session);

    // A task card: Enter opens its notes, Space closes them.
    await clickWhenThere(session, 'the add-task button', '.task-fab-simple');
    await waitFor('the new task\'s title field', () => focusedMatches(session, '.task-title-edit'));
    await press(session, Key.ENTER);
    await tabFrom(session, '.right-tab', '.task-card');
    await press(session, Key.ENTER);
    await waitFor('the notes opened by Enter', () => exists(session, '.task-card.expanded .task-desc-area.open'));
    await press(session, Key.SPACE);
    await waitFor('the notes closed by Space', async () => !(await exists(session, '.task-card.expanded')));

    // The composer's thumbnail of an image path in the draft: Enter opens the preview.
    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
    const area = await waitFor('the composer', async () => (await session.findElements(By.css('.gambit-textarea')))[0]);
    await area.sendKeys(`see ${image}`);
    await waitFor('the thumbnail', () => exists(session, '.gambit-thumb'));
    await tabFrom(session, '.gambit-textarea', '.gambit-thumb');
    await press(session, Key.ENTER);
    await waitFor('the preview opened by Enter', () => exists(session, '.gambit-preview'));
    await press(session, Key.ESCAPE);
    await waitFor('the preview closed', async () => !(await exists(session, '.gambit-preview')));

    // A grid pane's relay switch: Space turns it on, Enter off.
    await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
    await openGridFromCard(session, 'multi-agent');
    const toggle = '.pane-slot-1 .sentinel-toggle';
    await tabFrom(session, '.chrome-tab-new', toggle, 60);
    const pressed = () => session.executeScript('return document.querySelector(arguments[0]).getAttribute("aria-pressed")', toggle);
    await press(session, Key.SPACE);
    await waitFor('the switch on', async () => (await pressed()) === 'true');
    await press(session, Key.ENTER);
    await waitFor('the switch off', async () => (await pressed()) === 'false');
  });
});
