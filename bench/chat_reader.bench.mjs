// The chat reader in the real window: Claude Code session files of about 40 MB (20,000 lines),
// 300 MB and 1.5 GB opened from the History tab. For each it prints the time from the click
// to the first bubbles drawn and the page's longest blocked interval while it loads (a 4 ms
// timer probe: the gap between two of its ticks), the longest stop while scrolling back through older messages,
// and the time read_native_session takes
// through the page API (a file over 256 MiB answers with its end). Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/chat_reader.bench.mjs [--sizes=40,300,1500]
// Prints figures; asserts nothing. The two large files are removed afterwards.
import { closeSync, mkdirSync, openSync, rmSync, utimesSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { By } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor } from '../tests/window/harness.mjs';

const sizesArg = process.argv.find((a) => a.startsWith('--sizes='));
const SCROLL_BACK_STEPS = 60;
const SIZES_MB = sizesArg ? sizesArg.slice(8).split(',').map(Number) : [40, 300, 1500];

// A session of about `mb` megabytes: user questions and assistant answers with thinking,
// every line with its own uuid. Written in blocks, so that 1.5 GB never sits in memory.
function writeSession(file, mb, cwd, token) {
  const words = 'the parser reads each flag once and the build links every object before the tests run'.split(' ');
  let s = 7;
  const text = (n) => {
    let out = '';
    while (out.length < n) {
      s = (s * 1103515245 + 12345) & 0x7fffffff;
      out += words[s % words.length] + ' ';
    }
    return out;
  };
  const fd = openSync(file, 'w');
  let block = [];
  let bytes = 0;
  let i = 0;
  for (; bytes < mb * 1e6; i++) {
    const user = i % 2 === 0;
    const message = user
      ? { role: 'user', content: i === 0 ? `open the ${mb} MB bench session` : text(300) }
      : { role: 'assistant', content: [{ type: 'thinking', thinking: text(400) }, { type: 'text', text: text(1200) }] };
    block.push(JSON.stringify({ type: user ? 'user' : 'assistant', sessionId: token, cwd, uuid: `m-${i}`, message }));
    // Blocks of 1,000 lines (about 1.2 MB), so that the last block overshoots the size little.
    if (block.length === 1000) {
      const chunk = block.join('\n') + '\n';
      bytes += Buffer.byteLength(chunk);
      writeSync(fd, chunk);
      block = [];
    }
  }
  closeSync(fd);
  return { lines: i, bytes };
}

const env = privateEnv();
const dir = join(env.HOME, '.claude', 'projects', '-bench');
mkdirSync(dir, { recursive: true });
const files = [];
const now = Date.now() / 1000;
SIZES_MB.forEach((mb, i) => {
  const token = `7d9e8f10-2a3b-4c5d-8e6f-${String(708192000000 + i).padStart(12, '0')}`;
  const file = join(dir, `${token}.jsonl`);
  const { lines, bytes } = writeSession(file, mb, env.HOME, token);
  // The smallest file is the newest card, and so on.
  utimesSync(file, now - 60 * (i + 1), now - 60 * (i + 1));
  files.push({ mb, file, lines, bytes });
  console.log(`session file: ${lines} lines, ${(bytes / 1e6).toFixed(1)} MB`);
});
console.log(`load average ${loadavg()[0].toFixed(1)}`);

const drv = await startDriver(env);
let session;
try {
  session = await openSession(drv.url);
  await session.manage().setTimeouts({ script: 300000 });
  await (await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1])).click();
  await waitFor('the cards', async () => (await session.findElements(By.css('.history-card:not(.history-card-skeleton)'))).length === files.length, 120000);
  for (const [index, f] of files.entries()) {
    for (let run = 1; run <= 3; run++) {
      const card = (await session.findElements(By.css('.history-card:not(.history-card-skeleton)')))[index];
      await session.executeScript(`
        window.__probe = { last: performance.now(), worst: 0, first: 0, clickAt: 0 };
        window.__probeTimer = setInterval(() => {
          const now = performance.now();
          window.__probe.worst = Math.max(window.__probe.worst, now - window.__probe.last);
          window.__probe.last = now;
        }, 4);
        const seen = () => {
          if (document.querySelector('.chat-message-row')) { window.__probe.first = performance.now(); return; }
          requestAnimationFrame(seen);
        };
        document.addEventListener('click', () => { window.__probe.clickAt = performance.now(); requestAnimationFrame(seen); }, { once: true, capture: true });
      `);
      await card.click();
      await waitFor('the first bubbles', () => session.executeScript('return window.__probe.first > 0'), 60000, 20);
      await new Promise((r) => setTimeout(r, 500));
      const probe = await session.executeScript('clearInterval(window.__probeTimer); return window.__probe');
      const note = (await session.findElements(By.css('.chat-left-out-note'))).length > 0;
      console.log(`${f.mb} MB run ${run}: click to first bubbles drawn ${(probe.first - probe.clickAt).toFixed(0)} ms; longest blocked interval ${probe.worst.toFixed(0)} ms${note ? '; older part left out (note shown)' : ''}`);
      if (run === 1) {
        // Scrolling back through older messages, 2,000 px every 50 ms: the page's longest stop meanwhile.
        await session.executeScript(`
          window.__back = { last: performance.now(), worst: 0 };
          window.__backTimer = setInterval(() => { const now = performance.now(); window.__back.worst = Math.max(window.__back.worst, now - window.__back.last); window.__back.last = now; }, 4);
        `);
        const t0 = Date.now();
        for (let step = 0; step < SCROLL_BACK_STEPS; step++) {
          // The list is laid out from its end: scrolling back lowers the scroll position below 0.
          await session.executeScript(`document.querySelector('.chat-reader-body').scrollTop -= 2000;`);
          await new Promise((r) => setTimeout(r, 50));
        }
        const back = await session.executeScript(`clearInterval(window.__backTimer); return { worst: window.__back.worst, rows: document.querySelectorAll('.chat-message-row').length }`);
        console.log(`${f.mb} MB: ${SCROLL_BACK_STEPS} steps back (${((Date.now() - t0) / 1000).toFixed(1)} s): longest blocked interval ${back.worst.toFixed(0)} ms; ${back.rows} bubbles in the page`);
      }
      // Back to the list for the next run.
      await (await session.findElement(By.css('.chat-reader-btn.btn-secondary'))).click();
    }
  }
  // The command reads come last: the whole texts they leave behind would be collected during the reader's runs.
  for (const f of files) {
    // read_native_session through the page API, timed in the page: the whole text (or its end) across the bridge.
    const pageRead = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const t = performance.now();
      let worst = 0, last = t;
      const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; }, 4);
      window.__tasven.invoke('read_native_session', { filePath: arguments[0] }).then((text) => {
        const got = performance.now() - t;
        setTimeout(() => { clearInterval(timer); done({ ms: got, chars: text.length, worst }); }, 50);
      }, (e) => { clearInterval(timer); done({ error: String(e), ms: performance.now() - t }); });
    `, f.file);
    console.log(`${f.mb} MB: read_native_session through the page API: ${pageRead.ms?.toFixed(0)} ms, ${pageRead.error ?? `${pageRead.chars} characters`}; longest blocked interval meanwhile ${pageRead.worst?.toFixed(0)} ms`);
  }
} finally {
  if (session) await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
  for (const f of files) if (f.mb > 100) rmSync(f.file, { force: true });
}
