// The launch settings dialog against the real backend in the real window: a command saved in
// the gear's dialog is what the next tab of that tool runs, and a reset brings the default back.
// The tool is a stand-in on PATH that prints its name and each argument in brackets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  privateEnv,
  waitFor,
  withWindow,
  prepareLaunchpad,
  clickWhenThere,
  screenText,
  screenshotWhenPainted,
  saveScreenPicture,
} from './harness.mjs';

const STAND_IN = (name) => `#!/bin/sh
# One write, so the line is never read half-printed.
printf '%s ran:%s end\\n' '${name}' "$(for a in "$@"; do printf ' [%s]' "$a"; done)"
exec sleep 600
`;

function toolEnv() {
  const env = privateEnv();
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const name of ['qwen', 'my-qwen']) {
    writeFileSync(join(bin, name), STAND_IN(name));
    chmodSync(join(bin, name), 0o755);
  }
  env.PATH = `${bin}:${env.PATH}`;
  return env;
}


// Starts qwen from its launchpad card in the active empty tab and gives the line it printed.
async function runQwen(session) {
  await clickWhenThere(session, 'the qwen card', '.launchpad-card-group[data-key="qwen"] .launchpad-card').catch(async (e) => {
    saveScreenPicture('tool-config-failure.png');
    throw e;
  });
  const id = await waitFor('the new tab', async () =>
    session.executeScript('return document.querySelector(".terminal-wrapper[style*=flex]")?.dataset.sessionId'),
  );
  return waitFor('the stand-in to print', async () => (await screenText(session, id)).match(/\S+ ran:.* end/)?.[0], 15000);
}

async function openDialog(session) {
  await clickWhenThere(session, 'the library button', '.mode-switch-btn');
  const gear = await waitFor('the qwen gear', () =>
    session.executeScript(
      `const tile = [...document.querySelectorAll('.library-item')].find((e) => e.textContent.includes('Qwen Code'));
       return tile?.querySelector('.library-gear-btn') ?? null;`,
    ),
  );
  await gear.click();
  return waitFor('the loaded dialog', async () => (await session.findElements(By.css('.tool-config-modal input[name="command"]')))[0]);
}

// The library slides back to the launchpad page; a click the slide swallowed is repeated.
const showLaunchpad = (session) =>
  waitFor('the launchpad page', async () => {
    const shown = await session.executeScript('return !document.querySelector(".launchpad-slider-track.slide-to-games")');
    if (!shown) await (await session.findElement(By.css('.mode-switch-btn'))).click();
    return shown;
  }, 10000, 700);

const dialogGone = (session) =>
  waitFor('the dialog to close', async () => (await session.findElements(By.css('.tool-config-backdrop'))).length === 0);

async function newTab(session) {
  await clickWhenThere(session, 'the new-tab button', '.chrome-tab-new');
  await waitFor('the launchpad', async () => (await session.findElements(By.css('.launchpad-card'))).length > 0);
}

test('a command saved in the tool dialog is what the next tab of that tool runs', async () => {
  const env = toolEnv();
  const toolsJson = join(env.HOME, '.tasven-cli', 'tools.json');
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session, { pins: ['agent:qwen', 'agent:multi-agent', 'agent:terminal'] });
    // Measured: under Xvfb the 0.5 s slide between the library and the launchpad now and then
    // stayed half-way for over 10 s, with the cards out of reach of clicks. The slide is not
    // what this test is about, so it is switched off.
    await session.executeScript(
      `const style = document.createElement('style');
       style.textContent = '.launchpad-slider-track { transition: none !important; }';
       document.head.append(style);`,
    );
    assert.equal(await runQwen(session), 'qwen ran: end');

    await newTab(session);
    const command = await openDialog(session);
    assert.equal(await command.getAttribute('value'), 'qwen');
    assert.equal((await session.findElements(By.css('.tool-config-modal input[name="history_path"]'))).length, 0);
    // Typing over the selected default, as a user replaces it.
    await session.executeScript('arguments[0].select()', command);
    await command.sendKeys('  my-qwen --fast  ');
    assert.equal(await command.getAttribute('value'), '  my-qwen --fast  ');
    const args = await session.findElement(By.css('.tool-config-modal textarea[name="extra_args"]'));
    await args.sendKeys('--model big one', Key.ENTER, Key.ENTER, '   --yes  ');
    await screenshotWhenPainted(session, 'tool-config-dialog.png');
    await session.findElement(By.css('.tool-config-save')).click();
    await dialogGone(session);
    assert.deepEqual(JSON.parse(readFileSync(toolsJson, 'utf8')).qwen, {
      command: 'my-qwen --fast',
      extra_args: ['--model big one', '--yes'],
      default_cwd: '',
      history_path: '',
    });

    await showLaunchpad(session);
    assert.equal(await runQwen(session), 'my-qwen ran: [--fast] [--model big one] [--yes] end');

    // Reset stores an empty entry; the dialog shows the default again and the next tab runs it.
    await newTab(session);
    const again = await openDialog(session);
    assert.equal(await again.getAttribute('value'), 'my-qwen --fast');
    await session.findElement(By.css('.tool-config-reset')).click();
    await waitFor('the default in the dialog', async () => (await again.getAttribute('value')) === 'qwen');
    // The store keeps no entry that is all empty: nothing for qwen is the same as its defaults.
    assert.equal(JSON.parse(readFileSync(toolsJson, 'utf8')).qwen, undefined);
    await session.findElement(By.css('.tool-config-cancel')).click();
    await dialogGone(session);
    await showLaunchpad(session);
    assert.equal(await runQwen(session), 'qwen ran: end');
  });
});
