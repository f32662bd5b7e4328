// The chat reader in the real window: a Claude Code session file of 20,000 lines (about
// 40 MB) opened from the History tab. Prints the time from the click to the first bubbles
// drawn, the same read through the page API alone, and the page's longest blocked interval
// while it loads (a 4 ms timer probe: the gap between two of its ticks). Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/chat_reader.bench.mjs
// Prints figures; asserts nothing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { By } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor } from '../tests/window/harness.mjs';

const LINES = 20_000;
const TOKEN = '7d9e8f10-2a3b-4c5d-8e6f-708192a3b4c5';

function sessionFile(cwd) {
  const words = 'the parser reads each flag once and the build links every object before the tests run'.split(' ');
  const parts = [];
  let s = 7;
  const text = (n) => {
    let out = '';
    while (out.length < n) {
      s = (s * 1103515245 + 12345) & 0x7fffffff;
      out += words[s % words.length] + ' ';
    }
    return out;
  };
  for (let i = 0; i < LINES; i++) {
    const user = i % 2 === 0;
    const message = user
      ? { role: 'user', content: i === 0 ? 'open the bench session' : text(300) }
      : { role: 'assistant', content: [{ type: 'thinking', thinking: text(400) }, { type: 'text', text: text(1200) }] };
    parts.push(JSON.stringify({ type: user ? 'user' : 'assistant', sessionId: TOKEN, cwd, uuid: `m-${i}`, message }));
  }
  return parts.join('\n') + '\n';
}

const env = privateEnv();
const dir = join(env.HOME, '.claude', 'projects', '-bench');
mkdirSync(dir, { recursive: true });
const file = join(dir, `${TOKEN}.jsonl`);
const body = sessionFile(env.HOME);
writeFileSync(file, body);
console.log(`session file: ${LINES} lines, ${(body.length / 1e6).toFixed(1)} MB; load average ${loadavg()[0].toFixed(1)}`);

const drv = await startDriver(env);
let session;
try {
  session = await openSession(drv.url);

  // The same read through the page API, timed in the page: the bridge's share of the wait.
  const pageRead = await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const t = performance.now();
    let worst = 0, last = t;
    const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; }, 4);
    window.__tasven.invoke('read_native_session', { filePath: arguments[0] }).then((text) => {
      const got = performance.now() - t;
      setTimeout(() => { clearInterval(timer); done({ ms: got, chars: text.length, worst }); }, 50);
    }, (e) => done({ error: String(e) }));
  `, file);
  console.log(`read_native_session through the page API: ${pageRead.ms?.toFixed(0)} ms for ${pageRead.chars} characters; longest blocked interval meanwhile ${pageRead.worst?.toFixed(0)} ms`);
  await (await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1])).click();
  const card = await waitFor('the card', async () => (await session.findElements(By.css('.history-card:not(.history-card-skeleton)')))[0], 20000);
  for (let run = 1; run <= 3; run++) {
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
    console.log(`run ${run}: click to first bubbles drawn ${(probe.first - probe.clickAt).toFixed(0)} ms; longest blocked interval ${probe.worst.toFixed(0)} ms`);
    // Back to the list for the next run.
    await (await session.findElement(By.css('.chat-reader-btn.btn-secondary'))).click();
  }
} finally {
  if (session) await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
}
