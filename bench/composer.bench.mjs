// Typing into the composer in the real window: a 10,000-character draft edited key by key,
// each key timed from its keydown to the first frame that shows the changed draft.
// Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/composer.bench.mjs
// Prints figures; asserts nothing.
import { loadavg, cpus } from 'node:os';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, waitFor, withWindow, prepareLaunchpad, clickWhenThere } from '../tests/window/harness.mjs';

const DRAFT_CHARS = 10_000;
const TYPED = 200;
const ERASED = 100;

// Prose with line breaks, the same on every run.
function makeDraft(n) {
  const words = ['refactor', 'the', 'parser', 'so', 'that', 'errors', 'carry', 'line', 'numbers', 'and', 'add', 'tests',
    'for', 'empty', 'input', '/tmp/shots/screen.png', 'keep', 'behaviour', 'unchanged', 'elsewhere'];
  let text = '';
  for (let i = 0; text.length < n; i++) text += words[(i * 7) % words.length] + (i % 13 === 12 ? '\n' : ' ');
  return text.slice(0, n);
}

// In the page: the draft through the text area's own input path (as a paste would), the caret
// in the middle, and a probe that timestamps each keydown, its input event, the frame after the
// draft changed, and the moment that frame is out.
const SET_UP = `
  const area = document.querySelector(arguments[1]);
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  setValue.call(area, arguments[0]);
  area.dispatchEvent(new Event('input', { bubbles: true }));
  area.focus();
  const middle = Math.floor(arguments[0].length / 2);
  area.setSelectionRange(middle, middle);
  const probe = { samples: [], down: null };
  window.__composerProbe = probe;
  const after = new MessageChannel();
  after.port1.onmessage = (e) => probe.samples.push({ ...e.data, work: probe.work, out: performance.now() - e.data.down });
  // Posted from the input event: runs once the event and the interface's own reaction to it are over.
  const settled = new MessageChannel();
  settled.port1.onmessage = (e) => { probe.work = performance.now() - e.data; };
  window.__composerProbeOff?.();
  const onDown = () => { probe.down = performance.now(); };
  window.addEventListener('keydown', onDown, true);
  window.__composerProbeOff = () => window.removeEventListener('keydown', onDown, true);
  area.addEventListener('input', () => {
    const down = probe.down;
    const length = area.value.length;
    if (down === null) return;
    probe.down = null;
    const input = performance.now() - down;
    settled.port2.postMessage(performance.now());
    // The frame that shows the new text runs this callback just before it is drawn; the message
    // comes once the frame is out. The page has settled by then: the value it wrote must stand.
    requestAnimationFrame(() => {
      const frame = performance.now() - down;
      if (area.value.length === length) after.port2.postMessage({ down, input, frame });
      else probe.samples.push({ stale: true });
    });
  });
  return area.value.length;`;

// A plain text area outside the interface, with the same draft: what the page costs per key
// without any of the interface's own work, on this machine at this load.
const BARE_AREA = `
  const area = document.createElement('textarea');
  area.className = 'bench-bare-area';
  area.style.cssText = 'position:fixed;left:420px;top:140px;width:520px;height:180px;z-index:1000';
  document.body.appendChild(area);`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const fmt = (x) => `${x.toFixed(1)} ms`;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return `p50 ${fmt(percentile(sorted, 50))}, p90 ${fmt(percentile(sorted, 90))}, p99 ${fmt(percentile(sorted, 99))}, ` +
    `max ${fmt(sorted[sorted.length - 1])}, mean ${fmt(mean)}`;
}

async function timeKeys(session, selector, draft, label) {
  const length = await session.executeScript(SET_UP, draft, selector);
  if (length !== draft.length) throw new Error(`draft of ${length} characters`);
  const keys = [...Array.from({ length: TYPED }, (_, i) => 'abcdefghijklmnopqrstuvwxyz'[i % 26]), ...Array(ERASED).fill(Key.BACK_SPACE)];
  for (const [i, key] of keys.entries()) {
    await session.actions().sendKeys(key).perform();
    await waitFor(`key ${i + 1} timed`, async () => (await session.executeScript('return window.__composerProbe.samples.length')) >= i + 1, 10000, 5);
  }
  const samples = await session.executeScript('return window.__composerProbe.samples');
  const finalLength = await session.executeScript('return document.querySelector(arguments[0]).value.length', selector);
  const good = samples.filter((x) => !x.stale);
  console.log(`${label}: ${good.length} keys, draft ${finalLength} characters after (expected ${draft.length + TYPED - ERASED})` +
    (good.length < samples.length ? `, ${samples.length - good.length} frames still showed the old text` : ''));
  console.log(`  keydown -> frame with the changed draft is out: ${summary(good.map((x) => x.out))}`);
  console.log(`  keydown -> input event:                        ${summary(good.map((x) => x.input))}`);
  console.log(`  keydown -> that frame starts:                  ${summary(good.map((x) => x.frame))}`);
  console.log(`  input event -> page's own work done:           ${summary(good.map((x) => x.work))}`);
}

const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
await withWindow(env, async (session) => {
  await prepareLaunchpad(session);
  // A running shell tab behind the composer, as when writing a prompt for it.
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor('the splash to give way', () => session.executeScript('return !!document.querySelector(".vado-xterm") && !document.querySelector(".vado-loading-splash")'), 30000);
  await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
  await waitFor('the composer', async () => (await session.findElements(By.css('.gambit-textarea'))).length === 1);

  // A new tab's view takes the keyboard two animation frames after it shows; under Xvfb
  // those frames were seen to come only with the first key typed into the composer, which the view
  // then took the keyboard from. They are let through first.
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const draft = makeDraft(DRAFT_CHARS);
  console.log(`composer typing in the real window: a ${DRAFT_CHARS}-character draft, ${TYPED} keys typed and ${ERASED} erased in its middle`);
  console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} at the start`);
  await timeKeys(session, '.gambit-textarea', draft, 'composer');
  await session.executeScript(BARE_AREA);
  await timeKeys(session, '.bench-bare-area', draft, 'plain text area (reference)');
  console.log(`target: composer p99 < 16 ms (one frame at 60 Hz); load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
});
