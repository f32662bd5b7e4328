// The DOS player in the real window with the test bundle's animated program (VGA mode 13h, 320x200, a new colour
// after every vertical retrace, so every frame the emulator makes differs): frames the emulator sent per second,
// frames drawn per second, the page's time per frame in the frame handler (conversion to RGBA and putImageData),
// and the CPU of the web process (the page and the emulator's worker) over the same time. Target: every emulator
// frame drawn; the handler under 1 ms per frame. Prints figures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/dos_player.bench.mjs [--seconds 10]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { privateEnv, waitFor, sleep, startDriver, openSession } from '../tests/window/harness.mjs';
import { children, comm, cpuTicks, ticksPerSecond } from './proc.mjs';
import { testBundle } from '../scripts/make-dos-test-bundle.mjs';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 10;
const GAME = 'anim.jsdos';

const env = privateEnv();
const play = join(env.HOME, '.tasven-cli', 'play');
mkdirSync(play, { recursive: true });
writeFileSync(join(play, GAME), testBundle({ animate: true }));

const drv = await startDriver(env);
let session;
try {
  session = await openSession(drv.url);
  await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'), 30000);
  const program = await waitFor('the program', () => children(drv.driver.pid).find((c) => comm(c) === 'tasven-cli'));
  const web = await waitFor('its web process', () => children(program).find((c) => comm(c).startsWith('WebKitWebProces')), 20000);
  await session.executeScript(
    `localStorage.setItem('tq-lang', 'en');
     localStorage.setItem('tasven_pinned_items', JSON.stringify(['game:${GAME}']));
     location.reload();`,
  );
  const card = await waitFor('the game card', async () => (await session.findElements(By.css(`[data-game="${GAME}"] .launchpad-card`)))[0], 30000);
  await card.click();
  const tabId = await waitFor('the player', () =>
    session.executeScript('return document.querySelector(".dos-player[data-game]")?.closest(".terminal-wrapper")?.dataset.sessionId ?? null'),
  );
  const stats = () => session.executeScript('return window.__tasvenDosStats?.(arguments[0]) ?? null', tabId);
  await waitFor('frames', async () => ((await stats())?.drawn ?? 0) > 60, 60000);
  // Past the splash and the emulator's start-up.
  await sleep(5000);

  const before = await stats();
  const webBefore = cpuTicks(web);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = await stats();
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const webCpu = ((cpuTicks(web) - webBefore) / ticksPerSecond / elapsed) * 100;

  const received = after.received - before.received;
  const drawn = after.drawn - before.drawn;
  const perFrame = drawn > 0 ? (after.drawMs - before.drawMs) / drawn : NaN;
  console.log(`frame size                         ${after.width}x${after.height}`);
  console.log(`emulator frames per second         ${(received / elapsed).toFixed(1)}`);
  console.log(`frames drawn per second            ${(drawn / elapsed).toFixed(1)}  (${drawn} of ${received} sent)`);
  const convert = drawn > 0 ? (after.convertMs - before.convertMs) / drawn : NaN;
  console.log(`page time per frame (handler)      ${perFrame.toFixed(3)} ms`);
  console.log(`  of which RGB to RGBA conversion  ${convert.toFixed(3)} ms`);
  console.log(`web process CPU (page + emulator)  ${webCpu.toFixed(1)} % of one core`);
  console.log(`target: every frame drawn ${drawn === received ? 'met' : 'missed'}; conversion under 1 ms per frame ${convert < 1 ? 'met' : 'missed'}`);
} finally {
  if (session) await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
}
