// Memory of the program and its web process while a shell tab prints gigabytes: resident size before, after each
// gigabyte and a while after the output ended. Output costs memory only while it is on its way, so after any
// amount of it both should come back near where they were (the web process bounded by the terminal's
// scroll-back). Prints figures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/output_memory.bench.mjs [--gb 2] [--settle 60]
import { loadavg, cpus } from 'node:os';
import { By, Key } from 'selenium-webdriver';
import { waitFor, sleep, reloadWithStorage } from '../tests/window/harness.mjs';
import { rssMiB, withBenchWindow } from './proc.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const gigabytes = arg('--gb', 2);
const settleSeconds = arg('--settle', 60);

await withBenchWindow({}, async ({ session, program, web }) => {
  await session.manage().setTimeouts({ script: 600000 });
  await reloadWithStorage(session, { 'tq-lang': 'en' });
  const card = await waitFor('the terminal card', async () =>
    (await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon')))[0], 20000);
  await card.click();
  const screen = () => session.executeScript('return window.__tasvenTerminalText?.() ?? ""');
  await waitFor('a prompt', async () => /[$#] *$/m.test(await screen()), 30000);
  await sleep(3000);
  const input = await session.findElement(By.css('.xterm-helper-textarea'));

  console.log(`machine: ${cpus().length} CPUs, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const row = (when) =>
    console.log(`${when.padEnd(34)} program ${rssMiB(program).toFixed(0).padStart(6)} MiB   web process ${rssMiB(web).toFixed(0).padStart(6)} MiB`);
  row('before');
  for (let gb = 1; gb <= gigabytes; gb++) {
    const started = Date.now();
    // The marker is computed by the shell, so the echoed command line never matches it.
    await input.sendKeys(`head -c 1000000000 /dev/zero | tr '\\0' A; echo; echo gb-done-$((${gb} * 7))`, Key.ENTER);
    await waitFor(`gigabyte ${gb} on the screen`, async () => (await screen()).includes(`gb-done-${gb * 7}`), 900000, 1000);
    row(`after ${gb} GB (${((Date.now() - started) / 1000).toFixed(0)} s)`);
  }
  await sleep(settleSeconds * 1000);
  row(`${settleSeconds} s later`);
});
