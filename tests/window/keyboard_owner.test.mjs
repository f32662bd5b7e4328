// Where the keys go after a pointer press or a key that changes the page, in the real window, driven only by real key
// and pointer presses: after each action a marker is typed, and it must reach a control the user sees or the shown
// terminal's program; never a hidden terminal, never nothing.
// The faults this guards against: a click on the tab strip's "+" left the keys in the previous tab's terminal, now
// hidden, or on "+" itself (Space or Enter opened yet another tab); a rename committed with Enter also sent Enter to
// the shown terminal, and one cancelled with Escape sent it an escape; the Explorer's row menu ignored Escape while a
// terminal had the keys; Escape closing the remote dialog on the start tab left the focus on nothing; pressing an
// empty grid pane handed the keys to pane 1; a focused row deleted on disk sent the next key into the terminal.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { clickWhenThere, openGridFromCard, privateEnv, putOnPath, reloadWithStorage, screenText, sleep, startAgentIn, waitFor, withWindow } from './harness.mjs';

// Where the focus is, read without moving it: "nothing", "terminal <session>", "hidden terminal <session>", or the
// focused element's tag and classes ("hidden " before it when it is not drawn).
const whereFocus = (session) =>
  session.executeScript(`
    const e = document.activeElement;
    if (!e || e === document.body || e === document.documentElement) return "nothing";
    const shown = e.getClientRects().length > 0 && !e.closest('[style*="display: none"]');
    const hidden = shown ? "" : "hidden ";
    if (e.closest(".xterm")) return hidden + "terminal " + (e.closest("[data-session-id]")?.dataset.sessionId ?? "");
    return hidden + e.tagName.toLowerCase() + "." + String(e.className).trim().split(/\\s+/).join(".");`);
const exists = (session, selector) => session.executeScript('return !!document.querySelector(arguments[0])', selector);
const count = (session, selector) => session.executeScript('return document.querySelectorAll(arguments[0]).length', selector);
const activeTab = (session) => session.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? ""');
const press = (session, ...keys) => session.actions().sendKeys(...keys).perform();

// The keys must be on a control the user sees, or in the shown tab's terminal.
async function assertKeysShown(session, what) {
  const at = await whereFocus(session);
  assert.ok(at !== 'nothing' && !at.startsWith('hidden'), `${what}: the keys would go to ${at}`);
  return at;
}

const env = () => privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });

// Presses Tab until `selector` has the focus.
async function tabTo(session, selector) {
  for (let i = 0; !(await session.executeScript('return !!document.activeElement?.matches(arguments[0])', selector)); i++) {
    assert.ok(i < 80, `Tab never reached ${selector}`);
    await press(session, Key.TAB);
  }
}

// A shell started from the launchpad's terminal card, reached with Tab and pressed with Enter.
async function openShell(session) {
  await tabTo(session, '.launchpad-card-group[data-key="terminal"] .launchpad-card');
  const id = await activeTab(session);
  await press(session, Key.ENTER);
  await waitFor('the shell prompt', async () => /[$#] *$/m.test(await screenText(session, id)), 30000);
  return id;
}

// Ten rounds of: "+" pressed with the pointer, a marker typed, the new tab closed with the pointer. `before` puts
// the keys where the round starts. The marker never reaches the terminals left behind, and no extra tab opens.
async function plusRounds(session, what, before, terminals) {
  const home = await activeTab(session);
  const tabs = await count(session, '.chrome-tab');
  for (let i = 0; i < 10; i++) {
    await before();
    await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
    await waitFor('the new tab', async () => (await activeTab(session)) !== home);
    await press(session, `echo plus-${i}`, Key.ENTER, ' ');
    await assertKeysShown(session, `${what}, round ${i}`);
    assert.equal(await count(session, '.chrome-tab'), tabs + 1, `${what}, round ${i}: a typed key opened another tab`);
    // The close button shows under the pointer, over the tab's end.
    const close = await session.findElement(By.css('.chrome-tab.active .tab-close-btn'));
    await session.actions().move({ origin: await session.findElement(By.css('.chrome-tab.active')) }).move({ origin: close }).click().perform();
    await waitFor('back on the first tab', async () => (await activeTab(session)) === home);
  }
  for (const id of terminals) assert.doesNotMatch(await screenText(session, id), /plus-/, `${what}: a hidden terminal took the keys`);
}

// A stand-in agent that draws like one (alternate screen, a footer) and echoes what it hears.
const FAKE_CLAUDE = `#!/bin/sh
printf '\\033[?1049h\\033[Hfake claude ready\\n? for shortcuts\\n'
while IFS= read -r line; do printf 'heard: %s\\n' "$line"; done
`;

test('after a press on the tab strip\'s "+" or on an empty grid pane the keys reach a control in sight, never a hidden terminal', async () => {
  const e = env();
  putOnPath(e, 'claude', FAKE_CLAUDE);
  await withWindow(e, async (session) => {
    await reloadWithStorage(session, { 'tq-lang': 'en' });
    const shell = await openShell(session);
    const terminal = `.terminal-wrapper[data-session-id="${shell}"] .xterm`;

    await plusRounds(session, 'from a shell tab', () => clickWhenThere(session, 'the shell', terminal), [shell]);
    // The shell takes the keys again once it is shown.
    await clickWhenThere(session, 'the shell', terminal);
    await press(session, 'echo shell-$((6*7))', Key.ENTER);
    await waitFor('the shell ran what was typed', async () => /^shell-42$/m.test(await screenText(session, shell)), 15000);

    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
    await waitFor('the composer\'s field', () => exists(session, '.gambit-textarea'));
    await plusRounds(session, 'from the composer', () => clickWhenThere(session, 'the composer\'s field', '.gambit-textarea'), [shell]);
    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');

    // A grid with an agent in pane 1.
    await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
    await openGridFromCard(session, 'multi-agent');
    await startAgentIn(session, 1, 'claude');
    const pane1 = await waitFor('pane 1\'s agent', () =>
      session.executeScript('return [...(window.__tasvenTerminals?.keys() ?? [])].find((id) => id.endsWith("pane-1")) ?? ""'), 20000);
    const pane1Terminal = '.pane-slot-1 .xterm';
    await plusRounds(session, 'from a split pane', () => clickWhenThere(session, 'pane 1', pane1Terminal), [shell, pane1]);

    // An empty pane pressed becomes the working pane; pane 1 keeps its place and takes no key.
    await clickWhenThere(session, 'pane 1', pane1Terminal);
    const pane2 = await session.findElement(By.css('.pane-slot-2'));
    const { width, height } = await pane2.getRect();
    await session.actions().move({ origin: pane2, x: Math.floor(width / 2) - 12, y: Math.floor(height / 2) - 12 }).click().perform();
    await waitFor('pane 1 dimmed', () => exists(session, '.pane-slot-1.is-dimmed'));
    await sleep(300);
    await press(session, 'echo empty-pane');
    await assertKeysShown(session, 'an empty pane pressed');
    assert.ok(await exists(session, '.pane-slot-1.is-dimmed'), 'pane 1 became the working pane again');
    assert.doesNotMatch(await screenText(session, pane1), /empty-pane/);
  });
});

test('a field\'s Enter and Escape, the row menu\'s Escape and the remote dialog\'s Escape leave the keys where they belong; a row deleted on disk hands them to the next row', async () => {
  const e = env();
  const project = join(e.TMPDIR, 'project');
  for (const name of ['alpha', 'beta', 'gamma']) mkdirSync(join(project, name), { recursive: true });
  await withWindow(e, async (session) => {
    await reloadWithStorage(session, { 'tq-lang': 'en', 'tq-folder': project });

    // The remote dialog on the start tab, closed with Escape: the link that opened it has the keys again.
    await clickWhenThere(session, 'the remote link', '.launchpad-card-group[data-key="terminal"] .remote-link-hint');
    await waitFor('the remote dialog', () => exists(session, '.remote-form-card'));
    await press(session, Key.ESCAPE);
    await waitFor('the dialog closed', async () => !(await exists(session, '.remote-form-card')));
    await press(session, 'remote');
    const atOpener = await assertKeysShown(session, 'the remote dialog closed with Escape');
    assert.match(atOpener, /remote-link-hint/);

    // A program that shows every key it gets.
    const shell = await openShell(session);
    const terminal = `.terminal-wrapper[data-session-id="${shell}"] .xterm`;
    await clickWhenThere(session, 'the shell', terminal);
    await press(session, 'cat -v', Key.ENTER);
    await sleep(500);
    const screen = () => screenText(session, shell);
    const menuEntry = async (row, label) => {
      const element = await waitFor(`the row ${row}`, async () =>
        (await session.findElements(By.xpath(`//*[contains(@class,"tree-name") and text()="${row}"]/..`)))[0]);
      await session.actions().contextClick(element).perform();
      return waitFor(`the menu entry ${label}`, async () =>
        (await session.findElements(By.xpath(`//*[contains(@class,"ctx-menu-item")]/span[text()="${label}"]/..`)))[0]);
    };
    // What cat printed after its start line: each typed line twice (the terminal's echo and cat's copy).
    const afterStart = async () => (await screen()).split('cat -v')[1].split('\n').map((l) => l.trimEnd());

    // A rename committed with Enter: the folder is renamed, and the terminal gets no Enter of it.
    await (await menuEntry('alpha', 'Rename')).click();
    await waitFor('the rename field', () => exists(session, '.tree-rename-input'));
    await press(session, 'alef', Key.ENTER);
    await waitFor('the row renamed', async () => (await session.findElements(By.xpath('//*[contains(@class,"tree-name") and text()="alef"]'))).length === 1);
    await press(session, 'mark1', Key.ENTER);
    await waitFor('cat shows the marker', async () => (await afterStart()).filter((l) => l === 'mark1').length === 2, 10000);
    assert.deepEqual((await afterStart()).slice(1, 3), ['mark1', 'mark1'], 'lines cat got before the marker');

    // A rename cancelled with Escape: no escape reaches the program.
    await (await menuEntry('beta', 'Rename')).click();
    await waitFor('the rename field', () => exists(session, '.tree-rename-input'));
    await press(session, Key.ESCAPE);
    await waitFor('the rename field gone', async () => !(await exists(session, '.tree-rename-input')));
    await press(session, 'mark2', Key.ENTER);
    await waitFor('cat shows the second marker', async () => (await afterStart()).filter((l) => l === 'mark2').length === 2, 10000);
    assert.doesNotMatch(await screen(), /\^\[/);

    // The row menu closed with Escape while the terminal has the keys.
    await clickWhenThere(session, 'the shell', terminal);
    await menuEntry('gamma', 'Rename');
    await sleep(300);
    await press(session, Key.ESCAPE);
    await waitFor('the menu closed by Escape', async () => !(await exists(session, '.explorer-ctx-menu')));
    await press(session, 'mark3', Key.ENTER);
    await waitFor('cat shows the third marker', async () => (await afterStart()).filter((l) => l === 'mark3').length === 2, 10000);
    assert.doesNotMatch(await screen(), /\^\[/);

    // A folder row reached with Tab and deleted on disk: the next row takes the keys, not the terminal.
    const rowName = () => session.executeScript('return document.activeElement?.querySelector(".tree-name")?.textContent ?? ""');
    await clickWhenThere(session, 'the add-task button', '.task-fab-simple');
    await waitFor('the task\'s title field', () => exists(session, '.task-title-edit'));
    await press(session, 'walk');
    const walk = [];
    while ((await rowName()) !== 'beta') {
      assert.ok(walk.length < 80, `the walk never reached the row: ${walk.join(', ')}`);
      await press(session, Key.TAB);
      walk.push(await whereFocus(session));
      assert.ok(!walk.at(-1).includes('terminal'), `the walk to the row entered a terminal: ${walk.join(', ')}`);
    }
    rmSync(join(project, 'beta'), { recursive: true });
    await waitFor('the row gone', async () => (await session.findElements(By.xpath('//*[contains(@class,"tree-name") and text()="beta"]'))).length === 0, 15000);
    await sleep(300);
    await press(session, 'mark4');
    const at = await assertKeysShown(session, 'a row deleted under the focus');
    assert.equal(await rowName(), 'gamma', `the keys went to ${at}`);
    assert.doesNotMatch(await screen(), /mark4/);
  });
});
