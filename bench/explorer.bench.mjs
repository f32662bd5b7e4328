// The Explorer's tree in the real window, for folders of 5,000 and 50,000 entries:
//   - opening the folder in the Workspace tree: click to first rows drawn, against the backend's listing alone through
//     the same bridge, and the longest stop of the page meanwhile;
//   - scrolling the open folder to its end: gaps between frames, the longest stop of the page, the last row drawn, the
//     web process's CPU time meanwhile;
//   - the web process's memory with the folder open;
//   - the folder as the workspace itself, switching to another tab and back: the longest stop of the page;
//   - 1,000 files created at once in an open folder: time until the tree shows them all.
// A stop of the page is the longest interval a 4 ms timer in the page could not run.
// Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/explorer.bench.mjs
// Prints figures; asserts nothing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { By } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, reloadWithStorage, waitFor } from '../tests/window/harness.mjs';
import { children, comm, cpuTicks, rssMiB, ticksPerSecond } from './proc.mjs';

const SIZES = [5000, 50000];
const BURST = 1000;
const RUNS = 3;
const SCROLL_FRAMES = 200;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
const name = (i) => `file-${String(i).padStart(5, '0')}.${['ts', 'md', 'rs', 'txt'][i % 4]}`;
const pause = (ms) => new Promise((res) => setTimeout(res, ms));

// The web process below `root`, or null.
function webProcess(root) {
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    if (comm(pid).startsWith('WebKitWebProces')) return pid;
    queue.push(...children(pid));
  }
  return null;
}

function webProcessRssMb(root) {
  const pid = webProcess(root);
  return pid === null ? NaN : rssMiB(pid);
}

// The web process's CPU time so far, in ms: the work a step costs, which other programs on a busy machine do not add
// to as they add to its stops.
function webProcessCpuMs(root) {
  const pid = webProcess(root);
  return pid === null ? NaN : (cpuTicks(pid) * 1000) / ticksPerSecond;
}

const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
const project = join(env.TMPDIR, 'project');
const burst = join(project, 'burst');
mkdirSync(burst, { recursive: true });
for (const size of SIZES) {
  const dir = join(project, `big${size}`);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < size; i++) writeFileSync(join(dir, name(i)), 'x');
}

// The page's stop probe: the longest gap between runs of a 4 ms timer since the last reset.
const PROBE = `if (!window.__stop) {
  window.__stop = { worst: 0, last: performance.now() };
  setInterval(() => { const now = performance.now(); window.__stop.worst = Math.max(window.__stop.worst, now - window.__stop.last); window.__stop.last = now; }, 4);
}
window.__stop.worst = 0; window.__stop.last = performance.now();`;
const worstStop = (session) => session.executeScript('return window.__stop.worst');
const header = (label) => `[...document.querySelectorAll(".tree-dir-header")].find((h) => h.textContent === ${JSON.stringify(label)})`;
const rowShown = (label) => `[...document.querySelectorAll(".tree-fname")].some((r) => r.textContent === ${JSON.stringify(label)})`;

async function openTerminal(session, folder) {
  await reloadWithStorage(session, { 'tq-folder': folder, 'tq-lang': 'en' });
  const card = await waitFor('the terminal card', async () =>
    (await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon')))[0], 15000);
  await card.click();
}

const drv = await startDriver(env);
let session;
try {
  session = await openSession(drv.url);
  await session.manage().setTimeouts({ script: 180000 });
  await waitFor('the launchpad', async () => (await session.findElements(By.css('.launchpad-card-group'))).length > 0, 30000);
  await openTerminal(session, project);
  await waitFor('the project rows', () => session.executeScript(`return document.querySelectorAll(".file-tree-container .tree-dir").length === ${SIZES.length + 1}`), 15000);
  console.log(`machine: ${cpus().length} CPUs, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  // What frame gaps the page gets while doing nothing, on this machine at this load.
  const idle = await session.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const gaps = []; let last = performance.now();
    const frame = () => { const now = performance.now(); gaps.push(now - last); last = now; if (gaps.length < ${SCROLL_FRAMES}) requestAnimationFrame(frame); else done(gaps); };
    requestAnimationFrame(frame);`);
  console.log(`idle page, ${SCROLL_FRAMES} frames: gaps p50 ${pct(idle, 0.5).toFixed(0)} ms, p95 ${pct(idle, 0.95).toFixed(0)} ms, max ${Math.max(...idle).toFixed(0)} ms`);

  for (const size of SIZES) {
    const dir = join(project, `big${size}`);
    const label = `big${size}`;
    // The backend's listing alone, through the same bridge, and the page's longest stop meanwhile (the answer's
    // JSON is parsed on the page's thread).
    const listing = [];
    const listingStops = [];
    for (let r = 0; r < RUNS; r++) {
      listing.push(await session.executeAsyncScript(
        `${PROBE}
         const done = arguments[arguments.length - 1];
         const t0 = performance.now();
         window.__tasven.invoke("list_directory", { path: arguments[0] }).then((l) => done(l.length === ${size} ? performance.now() - t0 : -1));`,
        dir,
      ));
      await pause(300);
      listingStops.push(await worstStop(session));
    }

    // Click to first rows drawn, watched in the page on every frame. Closing and opening again would reuse the
    // loaded listing, so each run first makes the row forget it: an fs-refresh while the row is closed.
    const first = [];
    const stops = [];
    for (let r = 0; r < RUNS; r++) {
      await session.executeScript(`const h = ${header(label)}; if (!h.querySelector(".tree-arrow.closed")) h.click();`);
      await pause(200);
      await session.executeScript('window.dispatchEvent(new CustomEvent("fs-refresh", { detail: { dirPath: arguments[0] } }));', dir);
      await pause(200);
      await session.executeScript(`${PROBE}
        window.__drawn = null;
        const t0 = performance.now();
        const look = () => { if (${rowShown(name(0))}) window.__drawn = performance.now() - t0; else requestAnimationFrame(look); };
        ${header(label)}.click();
        requestAnimationFrame(look);`);
      first.push(await waitFor('the first rows', () => session.executeScript('return window.__drawn'), 120000, 20));
      await pause(300);
      stops.push(await worstStop(session));
    }
    const domRows = await session.executeScript('return document.querySelectorAll(".tree-file").length');
    const rssOpen = webProcessRssMb(drv.driver.pid);

    // Scrolling to the end in SCROLL_FRAMES equal steps, one per frame.
    const cpuBefore = webProcessCpuMs(drv.driver.pid);
    const scroll = await session.executeAsyncScript(`${PROBE}
      const done = arguments[arguments.length - 1];
      const scroller = document.querySelector(".explorer-content .scroll-panel");
      scroller.scrollTop = 0;
      const step = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / ${SCROLL_FRAMES});
      const gaps = [];
      let last = performance.now();
      const frame = () => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
          setTimeout(() => done({ step, gaps, worst: window.__stop.worst, last: ${rowShown(name(size - 1))} }), 300);
          return;
        }
        scroller.scrollTop += step;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);`);
    const rssEnd = webProcessRssMb(drv.driver.pid);
    const scrollCpu = webProcessCpuMs(drv.driver.pid) - cpuBefore;

    console.log(`\nfolder of ${size} entries`);
    console.log(`  list_directory through the bridge:      ${fmt(listing)}`);
    console.log(`  click to first rows drawn:              ${fmt(first)}  (${(median(first) / median(listing)).toFixed(2)}x the listing)`);
    console.log(`  longest page stop while opening:        ${fmt(stops)}  (the listing alone: ${fmt(listingStops)})`);
    console.log(`  rows in the page once open:             ${domRows} file rows`);
    console.log(`  scroll to the end (${scroll.gaps.length} frames of ${scroll.step} px): frame gaps p50 ${pct(scroll.gaps, 0.5).toFixed(0)} ms, p95 ${pct(scroll.gaps, 0.95).toFixed(0)} ms, max ${Math.max(...scroll.gaps).toFixed(0)} ms; longest page stop ${scroll.worst.toFixed(0)} ms; last entry drawn: ${scroll.last}; web process CPU ${scrollCpu.toFixed(0)} ms`);
    console.log(`  web process memory: ${rssOpen.toFixed(0)} MB open, ${rssEnd.toFixed(0)} MB after scrolling to the end`);
    // Back to the top, where the folder's row is drawn again, and closed.
    await session.executeScript('document.querySelector(".explorer-content .scroll-panel").scrollTop = 0;');
    await pause(300);
    await session.executeScript(`${header(label)}.click();`);
    await pause(300);
  }

  // 1,000 files at once in an open folder: from the first write until the tree shows them all (they fit in the
  // drawn rows only in part, so the last one is looked for after scrolling to it).
  await session.executeScript(`${header('burst')}.click();`);
  await waitFor('burst open', () => session.executeScript('return document.querySelector(".tree-note.empty") !== null'));
  const t0 = Date.now();
  for (let i = 0; i < BURST; i++) writeFileSync(join(burst, `new-${String(i).padStart(4, '0')}.py`), 'x');
  const written = Date.now() - t0;
  await waitFor('all new rows', () => session.executeScript(
    `const s = document.querySelector(".explorer-content .scroll-panel"); s.scrollTop = s.scrollHeight;
     return [...document.querySelectorAll(".tree-fname")].some((r) => r.textContent === "new-${String(BURST - 1).padStart(4, "0")}.py");`), 60000, 20);
  const seen = Date.now() - t0;
  console.log(`\n${BURST} files created at once (writing took ${written} ms): the last one shown ${seen} ms after the first write`);

  // The folder as the workspace: a new tab (the launchpad) and back.
  for (const size of SIZES) {
    await openTerminal(session, join(project, `big${size}`));
    await waitFor('the root rows', () => session.executeScript(`return ${rowShown(name(0))}`), 60000);
    await pause(500);
    const switches = [];
    for (let r = 0; r < RUNS; r++) {
      const tabs = await session.findElements(By.css('.chrome-tab'));
      if (tabs.length < 2) {
        await session.executeScript(PROBE);
        await session.findElement(By.css('.chrome-tab-new')).click();
      } else {
        await session.executeScript(PROBE);
        await tabs[1].click();
      }
      await waitFor('the other tab', () => session.executeScript('return document.querySelector(".file-tree-container") === null'), 15000);
      await pause(300);
      const away = await worstStop(session);
      await session.executeScript(PROBE);
      await (await session.findElements(By.css('.chrome-tab')))[0].click();
      await waitFor('the rows again', () => session.executeScript(`return ${rowShown(name(0))}`), 60000, 20);
      await pause(300);
      switches.push(Math.max(away, await worstStop(session)));
    }
    console.log(`\nworkspace folder of ${size} entries, to another tab and back: longest page stop ${fmt(switches)}`);
  }
} finally {
  if (session) await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
}
