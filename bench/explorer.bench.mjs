// The Explorer's tree in the real window: opening a folder of 5,000 entries (click to rows drawn, against the
// backend's listing alone), and 1,000 files created at once in an open folder (time until the tree shows them all).
// Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/explorer.bench.mjs
// Prints figures; asserts nothing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { By } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor } from '../tests/window/harness.mjs';

const BIG = 5000;
const BURST = 1000;
const RUNS = 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
const project = join(env.TMPDIR, 'project');
const big = join(project, 'big');
const burst = join(project, 'burst');
mkdirSync(big, { recursive: true });
mkdirSync(burst, { recursive: true });
for (let i = 0; i < BIG; i++) writeFileSync(join(big, `file-${String(i).padStart(5, '0')}.${['ts', 'md', 'rs', 'txt'][i % 4]}`), 'x');

const drv = await startDriver(env);
let session;
try {
  session = await openSession(drv.url);
  await session.manage().setTimeouts({ script: 120000 });
  await waitFor('the launchpad', async () => (await session.findElements(By.css('.launchpad-card-group'))).length > 0, 30000);
  await session.executeScript(
    'localStorage.setItem("tq-folder", arguments[0]); localStorage.setItem("tq-lang", "en"); window.__beforeReload = true; location.reload();',
    project,
  );
  await waitFor('the reload', () => session.executeScript('return window.__beforeReload !== true'), 30000);
  const card = await waitFor('the terminal card', async () =>
    (await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon')))[0], 15000);
  await card.click();
  await waitFor('the project rows', () => session.executeScript('return document.querySelectorAll(".file-tree-container .tree-dir").length === 2'), 15000);

  // The backend's listing alone, through the same bridge.
  const backend = [];
  for (let r = 0; r < RUNS; r++) {
    backend.push(await session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__tasven.invoke("list_directory", { path: arguments[0] }).then((l) => done(l.length === ${BIG} ? performance.now() - t0 : -1));`,
      big,
    ));
  }

  // Click to rows drawn (polled from here every 10 ms, so figures carry up to about 10 ms plus one round trip).
  // Closing and opening again would reuse the loaded listing, so each run first makes the row forget it: an
  // fs-refresh while the row is closed.
  const findBig = 'const header = [...document.querySelectorAll(".tree-dir-header")].find((h) => h.textContent === "big");';
  const drawn = [];
  for (let r = 0; r < RUNS; r++) {
    await session.executeScript(`${findBig} if (header.parentElement.querySelector(".tree-children")) header.click();`);
    await new Promise((res) => setTimeout(res, 200));
    await session.executeScript('window.dispatchEvent(new CustomEvent("fs-refresh", { detail: { dirPath: arguments[0] } }));', big);
    await new Promise((res) => setTimeout(res, 200));
    await session.executeScript(`${findBig} window.__t0 = performance.now(); header.click();`);
    await waitFor('the big folder drawn', () => session.executeScript(
      `${findBig} return header.parentElement.querySelectorAll(".tree-children > .tree-file").length === ${BIG};`), 120000, 10);
    drawn.push(await session.executeScript('return performance.now() - window.__t0'));
  }

  // 1,000 files at once in an open folder: from the first write until the tree shows them all.
  await session.executeScript(
    '[...document.querySelectorAll(".tree-dir-header")].find((h) => h.textContent === "big").click();' +
    '[...document.querySelectorAll(".tree-dir-header")].find((h) => h.textContent === "burst").click();',
  );
  await waitFor('burst open', () => session.executeScript('return !!document.querySelector(".tree-dir:nth-child(2) .tree-children")'));
  await session.executeScript('window.__burstSeen = null;' +
    'const box = [...document.querySelectorAll(".tree-dir-header")].find((h) => h.textContent === "burst").parentElement;' +
    `new MutationObserver(() => { if (window.__burstSeen === null && box.querySelectorAll(".tree-file").length === ${BURST}) window.__burstSeen = Date.now(); })` +
    '.observe(box, { childList: true, subtree: true });');
  const t0 = Date.now();
  for (let i = 0; i < BURST; i++) writeFileSync(join(burst, `new-${i}.py`), 'x');
  const written = Date.now() - t0;
  const seenAt = await waitFor('all new rows', () => session.executeScript('return window.__burstSeen'), 60000, 20);

  console.log(`machine: ${cpus().length} CPUs, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`folder of ${BIG} entries, list_directory through the bridge: ${fmt(backend)}`);
  console.log(`folder of ${BIG} entries, click to rows drawn:            ${fmt(drawn)}`);
  console.log(`${BURST} files created at once (writing took ${written} ms): all rows shown ${seenAt - t0} ms after the first write`);
} finally {
  if (session) await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
}
