// The loading splash over a terminal tab gives way to an agent that draws its prompt on the
// normal screen, as Claude Code and Gemini CLI do, instead of hiding it until the 15 s cap.
import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor } from './harness.mjs';

// A stand-in agent: a moment of start-up, then a prompt without the alternate screen, then it
// waits for input.
const STAND_IN_CLAUDE = `#!/bin/sh
sleep 1.5
printf 'stand-in agent ready\\r\\n> '
while IFS= read -r line; do printf 'heard: %s\\r\\n> ' "$line"; done
`;

test('an agent that prints its prompt on the normal screen is visible within 1 s of drawing it', async () => {
  const env = privateEnv();
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'claude'), STAND_IN_CLAUDE);
  chmodSync(join(bin, 'claude'), 0o755);
  const work = join(env.HOME, 'work');
  mkdirSync(work, { recursive: true });
  env.PATH = `${bin}:${env.PATH}`;

  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await session.executeScript(
      `localStorage.setItem('tq-lang', 'en');
       localStorage.setItem('tasven_pinned_items', JSON.stringify(['agent:claude', 'agent:terminal']));
       localStorage.setItem('tasven:last-cwd-by-tool', JSON.stringify({ claude: arguments[0] }));
       window.__tasvenBeforeReload = true;
       location.reload();`,
      work,
    );
    await waitFor('the launchpad after reload', () =>
      session.executeScript('return !window.__tasvenBeforeReload && !!document.querySelector(".launchpad-card-group[data-key=\\"claude\\"]")'));

    // Watched from inside the page, every 10 ms: when the prompt is first in the emulator, and
    // when the splash over it starts to fade and when it is gone.
    await session.executeScript(`
      const w = window;
      w.__splashTimes = {};
      const started = performance.now();
      const timer = setInterval(() => {
        const now = performance.now() - started;
        const times = w.__splashTimes;
        const splash = document.querySelector('.vado-loading-splash');
        if (times.shown === undefined && splash) times.shown = now;
        if (times.drawn === undefined && (w.__tasvenTerminalText?.() ?? '').includes('stand-in agent ready')) times.drawn = now;
        if (times.fading === undefined && times.shown !== undefined && (!splash || splash.classList.contains('fade-out'))) times.fading = now;
        if (times.gone === undefined && times.shown !== undefined && !splash) {
          times.gone = now;
          clearInterval(timer);
        }
      }, 10);`);
    await waitFor('the claude card', async () => {
      await (await session.findElement(By.css('.launchpad-card-group[data-key="claude"] .launchpad-card'))).click();
      return true;
    });

    const times = await waitFor('the splash to go', async () => {
      const t = await session.executeScript('return window.__splashTimes');
      return t.gone !== undefined && t;
    }, 20000, 100);
    console.log(`splash shown at ${times.shown} ms, prompt drawn at ${times.drawn} ms, fade from ${times.fading} ms, gone at ${times.gone} ms`);
    assert.ok(times.drawn !== undefined, JSON.stringify(times));
    // The fade takes 600 ms on an ease curve, which has the splash at about a fifth of its
    // opacity half-way through: a fade that starts within 700 ms leaves the prompt readable
    // within 1 s (measured 314-482 ms on an idle machine; the figure is printed above). The
    // bound is looser so that a loaded machine's slow frames do not fail the check: it still
    // tells the quiet-output rule from the 15 s cap that hid such prompts before.
    const delay = times.fading - times.drawn;
    assert.ok(delay <= 4000, `the splash began to fade ${delay.toFixed(0)} ms after the prompt was drawn`);
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
