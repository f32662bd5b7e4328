// CPU of an idle window: the program and its web process (WebKitWebProcess) over 10 s, idle on the launchpad,
// with one idle shell tab and with an idle four-pane grid, next to a minimal WebKitGTK window showing one static
// page (build/bench/minimal_page) measured in the same run; the shell tab also while its cursor blinks. Target: each figure within 2 % of one core and within
// 3x the minimal page's. Prints figures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/idle.bench.mjs [--seconds 10]
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { privateEnv, waitFor, sleep, repoRoot } from '../tests/window/harness.mjs';
import { cpuTicks, ticksPerSecond, webProcessOf, withBenchWindow } from './proc.mjs';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 10;
const minimalPage = join(repoRoot, 'build', 'bench', 'minimal_page');

// Times the threads of one process went to sleep of their own accord: each wake-up is work, so an idle process
// has next to none. Unlike CPU time, the count hardly depends on how loaded the machine is.
function wakeups(pid) {
  const byThread = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      byThread.set(tid, Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8'))[1]));
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return byThread;
}

// Wake-ups between two counts, over the threads alive at the second (a thread that ended takes its count along).
function wakeupsBetween(before, after) {
  let sum = 0;
  for (const [tid, n] of after) sum += n - (before.get(tid) ?? 0);
  return sum;
}

// Percent of one core each process used over the same window of time; the wake-ups per second go to `lastWakeups`.
let lastWakeups = [];
async function measure(pids) {
  const before = pids.map(cpuTicks);
  const wokeBefore = pids.map(wakeups);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  lastWakeups = pids.map((pid, i) => wakeupsBetween(wokeBefore[i], wakeups(pid)) / elapsed);
  return pids.map((pid, i) => ((cpuTicks(pid) - before[i]) / ticksPerSecond / elapsed) * 100);
}

const rows = [];
function report(name, program, web) {
  rows.push({ name, program, web });
  const [wp, ww] = lastWakeups.map((w) => w.toFixed(0).padStart(4));
  console.log(
    `${name.padEnd(28)} program ${program.toFixed(2).padStart(6)} %   web process ${web.toFixed(2).padStart(6)} %   wake-ups/s ${wp} / ${ww}`,
  );
}

async function measureMinimalPage() {
  const env = privateEnv();
  const child = spawn(minimalPage, ['1600', '900'], { env, stdio: 'ignore' });
  try {
    const web = await waitFor('the minimal page\'s web process', () => webProcessOf(child.pid), 20000);
    // As long as the program gets below: its start-up is not idle time either.
    await sleep(8000);
    const [program, webCpu] = await measure([child.pid, web]);
    report('minimal WebKitGTK page', program, webCpu);
  } finally {
    child.kill('SIGTERM');
  }
}

async function measureProgram() {
  await withBenchWindow({}, async ({ session, program, web }) => {
    await session.executeScript(
      `localStorage.setItem('tq-lang', 'en');
       localStorage.setItem('tasven_pinned_items', JSON.stringify(['agent:terminal', 'agent:four-split', 'agent:multi-agent']));
       location.reload();`,
    );
    await waitFor('the launchpad', () => session.executeScript('return !!document.querySelector(".launchpad-card")'), 20000);
    // The opening animations (a few seconds) are not idle time.
    await sleep(8000);
    const pids = [program, web];
    const [p1, w1] = await measure(pids);
    report('launchpad', p1, w1);

    await (await session.findElement(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon'))).click();
    await waitFor('the shell tab', () => session.executeScript('return !!document.querySelector(".xterm") && !document.querySelector(".vado-loading-splash")'), 30000);
    // The cursor blinks for a while after the last key, output or focus (cursorBlinkRest.ts), then rests: a tab is
    // idle from then on. Measured both ways; focus events keep the blink going for the first figure.
    await sleep(3000);
    await session.executeScript(
      `const el = document.querySelector('.vado-xterm');
       window.__benchWake = setInterval(() => el.dispatchEvent(new FocusEvent('focusin', { bubbles: true })), 2000);`,
    );
    const [pb, wb] = await measure(pids);
    report('shell tab, cursor blinking', pb, wb);
    await session.executeScript('clearInterval(window.__benchWake)');
    await waitFor('the cursor at rest', () =>
      session.executeScript('return [...(window.__tasvenTerminals?.values() ?? [])].every((t) => !t.options.cursorBlink)'),
    20000, 250);
    await sleep(1000);
    const [p2, w2] = await measure(pids);
    report('one idle shell tab', p2, w2);

    await session.executeScript('document.querySelector(".chrome-tab-new").click()');
    await waitFor('the launchpad again', () => session.executeScript('return !!document.querySelector(".launchpad-card-group[data-key=\\"four-split\\"]")'), 10000);
    await (await session.findElement(By.css('.launchpad-card-group[data-key="four-split"] .launchpad-icon'))).click();
    await waitFor('the grid', () => session.executeScript('return document.querySelectorAll(".multi-agent-pane").length === 4'), 20000);
    await sleep(3000);
    const [p3, w3] = await measure(pids);
    report('idle four-pane grid', p3, w3);
  });
}

if (!existsSync(minimalPage)) {
  console.error(`${minimalPage} is missing: build it with ninja -C build minimal_page`);
  process.exit(1);
}
console.log(`CPU over ${seconds} s, percent of one core (${ticksPerSecond} ticks/s)`);
await measureMinimalPage();
await measureProgram();
const ref = rows[0];
for (const row of rows.slice(1)) {
  const verdict = (v, r) => `${(v / r).toFixed(1)}x, ${v <= 2 && v <= 3 * r ? 'met' : 'missed'}`;
  console.log(
    `${row.name.padEnd(28)} against the minimal page (target <= 2 % and <= 3x): program ${verdict(row.program, ref.program)}, web process ${verdict(row.web, ref.web)}`,
  );
}
