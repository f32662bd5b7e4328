// The launchpad and the history list from the keyboard alone, in the real window: Tab walks to the terminal card
// (past nothing of the hidden library page), Enter or Space on it starts a shell, as a click does; Tab from the
// history search reaches the saved sessions, and Enter or Space opens one in the chat reader.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { clickWhenThere, prepareLaunchpad, privateEnv, screenshotWhenPainted, screenText, waitFor, withWindow } from './harness.mjs';

const TERMINAL_CARD = '.launchpad-card-group[data-key="terminal"] .launchpad-card';

const activeMatches = (session, selector) =>
  session.executeScript('return !!document.activeElement?.matches(arguments[0])', selector);

// Presses Tab until the focus is on `selector`; gives the focused elements passed on the way.
async function tabTo(session, selector, most = 60) {
  const passed = [];
  for (let i = 0; i < most; i++) {
    await session.actions().sendKeys(Key.TAB).perform();
    if (await activeMatches(session, selector)) return passed;
    passed.push(await session.executeScript(`
      const e = document.activeElement;
      return e ? e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '') : 'none';`));
  }
  throw new Error(`${most} presses of Tab never reached ${selector}; focus went through: ${passed.join(', ')}`);
}

const activeTabId = (session) => session.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? ""');

test('Tab and Enter, then Tab and Space, start a shell from the launchpad\'s terminal card', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session);
    for (const [key, name] of [[Key.ENTER, 'Enter'], [Key.SPACE, 'Space']]) {
      if (name === 'Space') await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
      const passed = await tabTo(session, TERMINAL_CARD);
      assert.ok(!passed.some((p) => p.includes('library-item')), `Tab went into the hidden library: ${passed.join(', ')}`);
      if (name === 'Enter') await screenshotWhenPainted(session, 'launchpad-keyboard-focus.png');
      const id = await activeTabId(session);
      await session.actions().sendKeys(key).perform();
      await waitFor(`the shell started by ${name}`, async () => /[$#] *$/m.test(await screenText(session, id)), 20000);
      assert.equal(await session.executeScript('return !!document.querySelector(".launchpad-container")'), false);
    }
    assert.equal((await session.findElements(By.css('.chrome-tab'))).length, 2);
  });
});

test('a saved session opens from the history list with Tab and Enter, and with Tab and Space', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
  const project = join(env.HOME, 'proj');
  const token = '7d2e4f90-3f4c-4b9d-9c73-2b5e9e304f33';
  const dir = join(env.HOME, '.claude', 'projects', '-proj');
  mkdirSync(project, { recursive: true });
  mkdirSync(dir, { recursive: true });
  const line = (o) => JSON.stringify(o);
  writeFileSync(join(dir, `${token}.jsonl`), [
    line({ type: 'user', sessionId: token, cwd: project, uuid: 'u1', message: { role: 'user', content: 'rename the flag' } }),
    line({ type: 'assistant', sessionId: token, cwd: project, uuid: 'a1', message: { role: 'assistant', content: [{ type: 'text', text: 'Renamed it.' }] } }),
  ].join('\n') + '\n');

  await withWindow(env, async (session) => {
    await prepareLaunchpad(session);
    const historyTab = await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1]);
    await historyTab.click();
    await waitFor('the history card', async () => (await session.findElements(By.css('.history-card:not(.history-card-skeleton)'))).length === 1, 15000);
    const texts = () => session.executeScript('return [...document.querySelectorAll(".chat-message-row .chat-text")].map((e) => e.textContent)');
    for (const [key, name] of [[Key.ENTER, 'Enter'], [Key.SPACE, 'Space']]) {
      await (await session.findElement(By.css('.agent-session-search'))).click();
      await tabTo(session, '.history-card', 5);
      await session.actions().sendKeys(key).perform();
      await waitFor(`the chat reader opened by ${name}`, async () => (await texts()).length === 2, 15000);
      assert.deepEqual(await texts(), ['rename the flag', 'Renamed it.']);
      await clickWhenThere(session, 'the reader\'s close button', '.chat-reader-btn.btn-secondary');
      await waitFor('the reader to close', async () => (await session.findElements(By.css('.chat-reader-btn'))).length === 0);
    }
  });
});
