// The window at its smallest size (900x600) and at a large one (1920x1080), measured box by box: the titles of three
// and of five shell tabs of one folder each keep to one line cut with an ellipsis and never shrink to nothing (at
// 900x600 they were drawn on three lines, and with five tabs each was 0 px wide), tabs that do not fit are reached
// through the strip; the exit banner of a grid pane lies within its pane, clear of its badge, and the text starts
// below it (a 403 px banner was cut at both ends of a 229 px pane); a history card keeps its turn count in sight
// (it read "Just now · 1…").
import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { privateEnv, waitFor, sleep, withWindow, reloadWithStorage, clickWhenThere, saveScreenPicture, startAgentIn } from './harness.mjs';

const SIZES = [
  [900, 600],
  [1920, 1080],
];
const FOLDER = 'tasven-workspace';

// Runs in the page: what is wrong with the tab titles, and where each tab lies against the strip's visible box.
const TABS = `
// The box the tabs stand in, which clips them.
const strip = document.querySelector('.chrome-tab').parentElement.getBoundingClientRect();
return [...document.querySelectorAll('.chrome-tab')].map((tab) => {
  const title = tab.querySelector('.tab-title');
  const box = title.getBoundingClientRect();
  const style = getComputedStyle(title);
  const faults = [];
  if (box.height > parseFloat(style.lineHeight) + 1 || title.scrollHeight > title.clientHeight + 1) faults.push('more than one line');
  if (box.width < 40) faults.push('narrower than a few characters');
  if (title.scrollWidth > title.clientWidth + 1 && style.textOverflow !== 'ellipsis') faults.push('cut without an ellipsis');
  const r = tab.getBoundingClientRect();
  return {
    text: title.textContent,
    box: Math.round(box.width) + 'x' + Math.round(box.height),
    faults,
    active: tab.classList.contains('active'),
    inSight: r.left >= strip.left - 0.5 && r.right <= strip.right + 0.5,
  };
});`;

// A stand-in Claude Code for the grid's panes: it says something and ends, so its pane shows the exit banner.
function agentThatEnds(env) {
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'claude'), '#!/bin/sh\necho "agent says bye"\nexit 0\n');
  chmodSync(join(bin, 'claude'), 0o755);
  env.PATH = `${bin}:${env.PATH}`;
}

// A Claude Code session of 24 messages (12 turns).
function seedSession(env, project) {
  const dir = join(env.HOME, '.claude', 'projects', '-proj');
  mkdirSync(dir, { recursive: true });
  const lines = Array.from({ length: 24 }, (_, i) => {
    const role = i % 2 ? 'assistant' : 'user';
    return JSON.stringify({ type: role, uuid: `m${i}`, cwd: project, message: { role, content: i === 0 ? 'tidy the tab strip' : `turn ${i}` } });
  });
  writeFileSync(join(dir, '5b0c2f7e-1d2a-4f7b-9a51-0f3c7c1e2d11.jsonl'), lines.join('\n') + '\n');
}

async function openShellTab(session, count) {
  if (count > 1) await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor(`tab ${count}`, async () => (await session.findElements(By.css('.terminal-wrapper'))).length === count, 10000);
}

for (const [width, height] of SIZES) {
  test(`tab titles, a grid pane's exit banner and a history card fit a window of ${width}x${height}`, async () => {
    const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
    const project = join(env.HOME, FOLDER);
    mkdirSync(project, { recursive: true });
    agentThatEnds(env);
    seedSession(env, project);
    await withWindow(env, async (session) => {
      const faults = [];
      const where = `${width}x${height}`;
      await session.manage().window().setRect({ width, height });
      await reloadWithStorage(session, {
        'tq-lang': 'en',
        tasven_pinned_items: JSON.stringify(['agent:two-agent', 'agent:terminal']),
        'tasven:last-cwd-by-tool': JSON.stringify({ terminal: project, 'two-agent': project }),
      });
      await waitFor('the window size', async () => (await session.executeScript('return innerWidth')) === width);

      for (let n = 1; n <= 5; n++) {
        await openShellTab(session, n);
        if (n !== 3 && n !== 5) continue;
        const tabs = await session.executeScript(TABS);
        for (const tab of tabs) if (tab.faults.length > 0) faults.push(`${where}, ${n} tabs: "${tab.text}" ${tab.box}: ${tab.faults.join(', ')}`);
        if (!tabs.find((t) => t.active)?.inSight) faults.push(`${where}, ${n} tabs: the active tab is out of sight`);
        saveScreenPicture(`small-window-${n}-tabs-${where}.png`);
      }
      // Tabs out of sight are reached through the strip's button on their side.
      for (let step = 0; !(await session.executeScript(TABS))[0].inSight; step++) {
        const button = (await session.findElements(By.css('.chrome-tabs-more.before')))[0];
        if (button === undefined || step === 10) {
          faults.push(`${where}: the first tab cannot be brought into sight`);
          break;
        }
        await button.click();
        await sleep(100);
      }
      while ((await session.findElements(By.css('.chrome-tab'))).length > 1) {
        await session.executeScript('document.querySelector(".chrome-tab .tab-close-btn").click()');
      }

      // A two-agent grid whose agents end at once.
      await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
      await clickWhenThere(session, 'the two-agent card', '.launchpad-card-group[data-key="two-agent"] .launchpad-card');
      for (const n of [1, 2]) await startAgentIn(session, n, 'claude');
      await waitFor('both exit banners', async () => (await session.findElements(By.css('.vado-process-exited-banner'))).length === 2, 20000);
      await sleep(500); // the banner's fade and the emulator's fit
      const panes = await session.executeScript(`return [1, 2].map((n) => {
        const box = (css) => document.querySelector('.pane-slot-' + n + ' ' + css).getBoundingClientRect();
        const pane = document.querySelector('.pane-slot-' + n).getBoundingClientRect();
        return { pane, banner: box('.vado-process-exited-banner'), badge: box('.pane-number-badge'), text: box('.vado-xterm-wrap') };
      })`);
      panes.forEach(({ pane, banner, badge, text }, i) => {
        const what = `${where}, pane ${i + 1}: banner ${Math.round(banner.left)}-${Math.round(banner.right)} in pane ${Math.round(pane.left)}-${Math.round(pane.right)}`;
        if (banner.left < pane.left - 0.5 || banner.right > pane.right + 0.5) faults.push(`${what}: past the pane`);
        if (banner.right > badge.left && banner.top < badge.bottom) faults.push(`${what}: over the badge at ${Math.round(badge.left)}`);
        if (text.top < banner.bottom) faults.push(`${what}: the text starts at ${Math.round(text.top)}, above its end at ${Math.round(banner.bottom)}`);
      });
      saveScreenPicture(`small-window-exit-banner-${where}.png`);

      // The history card: its turn count in sight, whole.
      await (await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1])).click();
      // Where the words "12 turns" are laid out, against the box that shows the card's meta line.
      const turns = await waitFor('the card\'s turn count', () => session.executeScript(`
        const meta = document.querySelector('.history-card:not(.history-card-skeleton) .history-card-meta');
        if (!meta) return null;
        const walk = document.createTreeWalker(meta, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const at = node.data.indexOf('12 turns');
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 8);
          const words = range.getBoundingClientRect();
          // Inside the boxes that clip them, their own part of the line and the line itself, neither of which is
          // cut (a cut line ends in an ellipsis, and what follows it is laid out where the ellipsis stands).
          const shown = [node.parentElement, meta].every((e) => {
            const r = e.getBoundingClientRect();
            return words.left >= r.left - 0.5 && words.right <= r.right + 0.5 && e.scrollWidth <= e.clientWidth + 1;
          });
          return { line: meta.textContent, shown };
        }
        return { line: meta.textContent, shown: false };
      `), 15000);
      if (!turns.shown) faults.push(`${where}: the card's "12 turns" is cut off in "${turns.line}"`);
      saveScreenPicture(`small-window-history-${where}.png`);
      assert.deepEqual(faults, []);
    });
  });
}
