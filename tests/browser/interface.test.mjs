// The built interface in headless Chromium with a fake page API: what a first run shows,
// launching a tool in a tab, the tab limit and the theme attributes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';

const answers = {
  check_tools_installed: { claude: true, codex: true, gemini: true, qwen: false, opencode: true, openclaw: false, hermes: false },
  get_all_tool_configs: {},
  'plugin:app|version': '1.8.8',
};

test('a first run shows the launchpad with its six cards in an empty tab', async () => {
  const ui = await openPage({ answers });
  try {
    const { page } = ui;
    await page.waitForSelector('.launchpad-grid .launchpad-card-group');
    const keys = await page.$$eval('.launchpad-grid .launchpad-card-group', (cards) => cards.map((c) => c.dataset.key));
    assert.equal(keys.length, 6);
    assert.equal(await page.locator('.chrome-tabs-header [role="tab"], .chrome-tabs-header .chrome-tab').count() >= 1, true);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await screenshot(page, 'browser-first-run.png');
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
});

test('choosing the terminal card starts a terminal session for the tab', async () => {
  const ui = await openPage({ answers, storage: { 'tq-lang': 'en' } });
  try {
    const { page } = ui;
    await page.waitForSelector('.launchpad-card-group[data-key="terminal"] .launchpad-card');
    await page.click('.launchpad-card-group[data-key="terminal"] .launchpad-icon');
    const start = await page.waitForFunction(
      () => window.__calls.find((c) => c[0] === 'vado_terminal_start')?.[1], null, { timeout: 10000 });
    const args = await start.jsonValue();
    assert.equal(args.tool, 'terminal');
    assert.equal(typeof args.sessionId, 'string');
    // Output for the session reaches its emulator.
    await page.evaluate((id) => window.__emit('vado-terminal-output', { id, data: 'hello from the fake shell\r\n' }), args.sessionId);
    await page.waitForSelector('.xterm');
    await screenshot(page, 'browser-terminal-tab.png');
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
});

test('a sixth tab is refused with a toast', async () => {
  const ui = await openPage({ answers, storage: { 'tq-lang': 'en' } });
  try {
    const { page } = ui;
    await page.waitForSelector('.chrome-tab-new');
    for (let i = 0; i < 5; i++) await page.click('.chrome-tab-new');
    const toast = await page.waitForSelector('.toast-notification');
    assert.match(await toast.innerText(), /\S/);
    assert.equal(await page.locator('.tab-close-btn').count(), 5);
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
});

test('the stored theme and shape are on the page before the interface starts', async () => {
  for (const [theme, shape] of [['light', 'soft'], ['dark', 'panel'], ['no-such-theme', 'no-such-shape']]) {
    const ui = await openPage({ answers, storage: { 'tq-theme': theme, 'tq-shape': shape } });
    try {
      const got = await ui.page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.shape]);
      const want = theme === 'no-such-theme' ? ['dark', 'panel'] : [theme, shape];
      assert.deepEqual(got, want, `${theme}/${shape}`);
      const bg = await ui.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.notEqual(bg, '');
    } finally {
      await ui.close();
    }
  }
});

test('the theme and language menus change the whole page and are remembered', async () => {
  const ui = await openPage({ answers });
  try {
    const { page } = ui;
    await page.click('.theme-btn');
    await page.click('.theme-menu [data-theme-code="light"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    const bgLight = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.click('.theme-menu [data-theme-code="dark"]');
    const bgDark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(bgLight, bgDark);
    await page.click('.theme-menu [data-theme-code="cobalt"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.theme-menu').count(), 0);

    const title = () => page.locator('.chrome-tab.active .tab-title').innerText();
    const chinese = await title();
    await page.click('.lang-btn');
    await page.click('.lang-dropdown [lang="en"]');
    const english = await title();
    assert.notEqual(english, chinese);
    await page.click('.lang-btn');
    await page.click('.lang-dropdown [lang="ja"]');
    assert.notEqual(await title(), english);
    await screenshot(page, 'browser-cobalt-japanese.png');

    await page.reload();
    await page.waitForSelector('.chrome-tab.active');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'cobalt');
    assert.equal(await page.evaluate(() => localStorage.getItem('tq-lang')), 'ja');
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
});
