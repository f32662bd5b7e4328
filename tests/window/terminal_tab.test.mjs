// The interface's terminal tab against the real backend in the real window: open the
// terminal tool, type into it, read the answer from the emulator, resize the window, close
// the tab and see the shell gone.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor, saveScreenPicture } from './harness.mjs';

const screenText = (s) => s.executeScript('return window.__tasvenTerminalText?.() ?? ""');

function alive(pid) {
  const stat = `/proc/${pid}/stat`;
  if (!existsSync(stat)) return false;
  const text = readFileSync(stat, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2)[0] !== 'Z';
}

test('a terminal tab runs a shell you can type into, follows the window and ends with its tab', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    const card = await waitFor('the terminal card', async () => {
      const found = await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon'));
      return found[0];
    });
    await card.click();
    await waitFor('a prompt in the emulator', async () => /[$#] *$/m.test(await screenText(session)), 15000);

    const input = await session.findElement(By.css('.xterm-helper-textarea'));
    await input.sendKeys('echo "hello $((6*7))"', Key.ENTER);
    await waitFor('the answer', async () => (await screenText(session)).includes('hello 42'));

    // Chinese, Korean, Japanese and the symbols agents print are drawn with real glyphs in the terminal's font
    // list: none of them is the box a font draws for a character it lacks (that of U+10FFFD, which no font has).
    const sample = '世界 한국 日本 ⏵⏵';
    await input.sendKeys(`echo ${sample}`, Key.ENTER);
    await waitFor('the sample line', async () => (await screenText(session)).split('\n').some((l) => l.trim() === sample));
    const boxes = await session.executeScript(`
      const family = getComputedStyle(document.querySelector('.xterm-char-measure-element')).fontFamily;
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const draw = (ch) => {
        ctx.clearRect(0, 0, 48, 48);
        ctx.font = '32px ' + family;
        ctx.fillText(ch, 4, 36);
        return ctx.getImageData(0, 0, 48, 48).data;
      };
      const box = draw('\u{10FFFD}');
      return [...arguments[0].replace(/ /g, '')].filter((ch) => {
        const a = draw(ch);
        return a.every((v, i) => v === box[i]) || a.every((v) => v === 0);
      }).join('');`, sample);
    assert.equal(boxes, '', 'characters drawn as boxes');

    // The shell's own size follows the window.
    const sizeOf = async () => {
      await input.sendKeys('stty size', Key.ENTER);
      return waitFor('a size line', async () => {
        const lines = (await screenText(session)).split('\n').map((l) => l.trim());
        const found = lines.filter((l) => /^\d+ \d+$/.test(l));
        return found.length > 0 && found[found.length - 1];
      });
    };
    const before = await sizeOf();
    await session.manage().window().setRect({ width: 1200, height: 700 });
    let after;
    await waitFor('a new size', async () => {
      await input.sendKeys(Key.chord(Key.CONTROL, 'l'));
      after = await sizeOf();
      return after !== before;
    }, 15000, 500);
    const [rows, cols] = after.split(' ').map(Number);
    assert.ok(rows > 5 && cols > 20, after);

    await input.sendKeys('echo "pid=$$"', Key.ENTER);
    const pid = await waitFor('the shell pid', async () => (await screenText(session)).match(/pid=(\d+)/)?.[1]);
    await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'));
    saveScreenPicture('terminal-tab.png');
    assert.equal(alive(Number(pid)), true);

    // The close button shows while the pointer is over the tab.
    const tab = await session.findElement(By.css('.chrome-tab.active'));
    await session.actions().move({ origin: tab }).perform();
    await waitFor('the close button', async () => (await session.findElement(By.css('.tab-close-btn'))).isDisplayed());
    await session.actions().move({ origin: await session.findElement(By.css('.tab-close-btn')) }).click().perform();
    await waitFor('the shell to end', () => !alive(Number(pid)), 10000);
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
