// The DOS player in the real window: a game bundle made here (a few bytes of DOS program that fills the screen with
// one colour and takes the next colour on each key) is found on disk, started from its launchpad card without the
// product site, drawn, fed a key, and hidden and brought back with the boss key.
// The standalone player page plays the same bundle named after "#" in its address.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { artifacts, privateEnv, waitFor, sleep, withWindow, reloadWithStorage, clickWhenThere, saveScreenPicture } from './harness.mjs';
import { testBundle } from '../../scripts/make-dos-test-bundle.mjs';

const GAME = 'fill.jsdos';

// The colour at the middle of the game's canvas as [r, g, b], or null before the first frame size.
const centrePixel = (s) =>
  s.executeScript(`
    const canvas = document.querySelector('.dos-canvas');
    if (!canvas || canvas.width === 0) return null;
    const d = canvas.getContext('2d').getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    return [d[0], d[1], d[2], canvas.width, canvas.height];
  `);

const stripHasTab = (s, id) => s.executeScript('return !!document.querySelector(`.chrome-tab[data-tab-id="${arguments[0]}"]`)', id);
const shownWrapper = (s) =>
  s.executeScript(
    `const shown = [...document.querySelectorAll('.terminal-wrapper')].find((w) => w.style.display !== 'none');
     return shown ? shown.getAttribute('data-session-id') : null;`,
  );

test('a bundle on disk plays: drawn, keys change it, F10 hides and brings back its tab', { timeout: 240000 }, async () => {
  const env = privateEnv();
  const play = join(env.HOME, '.tasven-cli', 'play');
  mkdirSync(play, { recursive: true });
  writeFileSync(join(play, GAME), testBundle());

  await withWindow(env, async (s) => {
    await reloadWithStorage(s, { 'tq-lang': 'en', tasven_pinned_items: JSON.stringify([`game:${GAME}`]) });
    await clickWhenThere(s, 'the game card', `.launchpad-card-group--game[data-game="${GAME}"] .launchpad-card`);
    const tabId = await waitFor('the player', async () => {
      const player = (await s.findElements(By.css('.terminal-wrapper .dos-player[data-game]')))[0];
      return player && (await s.executeScript('return arguments[0].closest(".terminal-wrapper").dataset.sessionId', player));
    });

    // Compiling the emulator's WebAssembly takes a few seconds on a loaded machine.
    const first = await waitFor('a drawn frame', async () => {
      const p = await centrePixel(s);
      return p && p[0] + p[1] + p[2] > 0 && p;
    }, 60000);
    assert.deepEqual(first.slice(3), [320, 200], 'mode 13h is 320x200');
    const error = await s.executeScript('return document.querySelector(".dos-player-error")?.textContent ?? null');
    assert.equal(error, null);

    await s.actions().sendKeys('a').perform();
    const next = await waitFor('the next colour', async () => {
      const p = await centrePixel(s);
      return p && p[0] + p[1] + p[2] > 0 && (p[0] !== first[0] || p[1] !== first[1] || p[2] !== first[2]) && p;
    }, 20000);
    // The picture stands still between keys: the splash still goes once 4 s have passed, and the key hints show.
    await waitFor('the key hints', async () => (await s.findElements(By.css('.dos-hint-pill'))).length > 0, 15000);
    assert.equal((await s.findElements(By.css('.dos-player .vado-loading-splash'))).length, 0);
    // The X server's picture, not the driver's snapshot: without a graphics device WebKit's snapshot never answers
    // while the emulator draws (seen with the shared-memory renderer), and it leaves out what the page draws over
    // the canvas (the key hints). Taken once the splash's fade has reached the screen.
    await sleep(1500);
    execFileSync('import', ['-window', 'root', join(artifacts, 'dos_player_screen.png')]);
    assert.notDeepEqual(next.slice(0, 3), first.slice(0, 3));

    await s.actions().sendKeys(Key.F10).perform();
    await waitFor('the game tab to leave the strip', async () => !(await stripHasTab(s, tabId)));
    const other = await waitFor('another tab shown', async () => {
      const shown = await shownWrapper(s);
      const launchpad = (await s.findElements(By.css('.launchpad-container'))).length > 0;
      return (shown !== tabId && launchpad) || null;
    });
    assert.ok(other);

    await s.actions().sendKeys(Key.F10).perform();
    await waitFor('the game tab back in the strip', () => stripHasTab(s, tabId));
    await waitFor('the game shown again', async () => (await shownWrapper(s)) === tabId);
    const again = await centrePixel(s);
    assert.deepEqual(again.slice(0, 3), next.slice(0, 3), 'the game is where it was');
  });
});

// The colour of the screen's pixel under the middle of `selector`'s box, as "r,g,b", from the X server's picture (the
// player draws with WebGL, whose canvas the page cannot read back once the frame is shown). Like the other screen
// pictures, it needs the window tests to run one at a time on their X display.
async function screenColourAt(s, selector) {
  const [x, y] = await s.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(screenX + r.left + r.width / 2), Math.round(screenY + r.top + r.height / 2)];`,
    selector,
  );
  const pixel = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  return pixel.match(/^0,0: \((\d+,\d+,\d+)/m)?.[1] ?? pixel;
}

// Waits until the screen shows `colour` in the middle of the player's canvas; a time-out tells the last colour seen.
const waitForColour = (s, what, colour) =>
  waitFor(what, async () => {
    const seen = await screenColourAt(s, '#dos canvas');
    if (seen !== colour) throw new Error(`the screen showed ${seen}`);
    return true;
  }, 20000, 500);

test('the standalone player page: debug lines alone without a bundle, and the bundle after "#" plays', { timeout: 240000 }, async () => {
  const bundleUrl = `data:application/zip;base64,${Buffer.from(testBundle()).toString('base64')}`;
  await withWindow(privateEnv(), async (s) => {
    await s.executeScript('location.href = "/arcade.html"');
    const debug = await waitFor('the debug lines', () =>
      s.executeScript('return location.pathname === "/arcade.html" && document.readyState === "complete" && document.getElementById("err").textContent'),
    );
    assert.equal(debug, 'Debug:\n  bundlePath: null\n  window.Dos: function\n  typeof emulators: undefined\n');
    assert.equal(await s.executeScript('return document.getElementById("dos").childElementCount'), 0);

    await s.executeScript('location.hash = arguments[0]; location.reload();', bundleUrl);
    await waitFor('the player', () => s.executeScript('return location.hash.length > 1 && document.readyState === "complete" && !!document.querySelector("#dos .play-button")'), 30000);
    assert.equal(await s.executeScript('return document.getElementById("err").style.display'), 'none');
    await (await s.findElement(By.css('#dos .play-button'))).click();
    // The game sets mode 13h and fills the screen with colour 1 of the VGA palette; a key gives colour 2.
    await waitFor('the game\'s screen', () => s.executeScript('const c = document.querySelector("#dos canvas"); return !!c && c.width === 320 && c.height === 200'), 60000);
    await waitForColour(s, 'blue', '0,0,170');
    await (await s.findElement(By.css('#dos canvas'))).click();
    await s.actions().sendKeys('a').perform();
    await waitForColour(s, 'green', '0,170,0');
    saveScreenPicture('arcade_player.png');
  });
});
