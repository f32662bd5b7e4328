// Typing into a shell tab in the real window: each key from its keydown to the echo the
// emulator has parsed, and to the frame that shows it. Beside it, the same emulator echoing
// the key itself in the same page (the shell then runs `cat` with the terminal's echo off, so
// the keys still go to the backend but nothing comes back): what the page costs per key
// without the round trip through the backend and the shell.
// Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/typing.bench.mjs [keys] [rounds] [gap ms]
// With TYPING_SAMPLES=<file> the samples (with each keydown's wall-clock time) are saved there.
// Prints figures; asserts nothing.
import { writeFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { privateEnv, waitFor, withWindow, prepareLaunchpad, clickWhenThere, sleep } from '../tests/window/harness.mjs';

const KEYS = Number(process.argv[2] ?? 150);
// The keys are typed in rounds that alternate between the two ways, so that both see the
// same load on a shared machine.
const ROUNDS = Number(process.argv[3] ?? 3);
// A pause between keys, as between a fast typist's keystrokes (a key held down repeats every
// 30-40 ms; below 8 ms the echoes come faster than output is gathered into events).
const GAP_MS = Number(process.argv[4] ?? 40);

// In the page: types `count` keys into the view's emulator as keydown events on its text
// area (the way the emulator takes keys from the keyboard) and times each one. `local` makes
// the bench echo each key into the emulator itself. Answers one sample per key.
const TYPE_KEYS = `
  const [sessionId, count, local, gap, done] = arguments;
  const term = window.__tasvenTerminals.get(sessionId);
  const area = term.textarea;
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const buffer = () => term.buffer.active;
  const startRow = buffer().baseY + buffer().cursorY, startCol = buffer().cursorX;
  const echo = local ? term.onData((d) => { if (/^[a-z]$/.test(d)) term.write(d); }) : null;
  const samples = [];
  const typeOne = (i) => new Promise((resolve) => {
    const c = letters[i % 26];
    const at = startRow * term.cols + startCol + i;
    const row = Math.floor(at / term.cols), col = at % term.cols;
    const shown = () => buffer().getLine(row)?.getCell(col)?.getChars() === c;
    let down = 0;
    const parsed = term.onWriteParsed(() => {
      if (!shown()) return;
      parsed.dispose();
      const sample = { parsed: performance.now() - down, at: performance.timeOrigin + down };
      // Registered after the emulator asked for its own frame: runs in the frame that draws the echo.
      requestAnimationFrame(() => {
        sample.frame = performance.now() - down;
        resolve(sample);
      });
    });
    const ev = new KeyboardEvent('keydown', { key: c, code: 'Key' + c.toUpperCase(), bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'keyCode', { get: () => c.toUpperCase().charCodeAt(0) });
    down = performance.now();
    area.dispatchEvent(ev);
  });
  (async () => {
    for (let i = 0; i < count; i++) {
      samples.push(await typeOne(i));
      await new Promise((r) => setTimeout(r, gap));
    }
    echo?.dispose();
    done(samples);
  })().catch((e) => done({ error: String(e) }));`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const f = (x) => `${x.toFixed(1)} ms`;
  return `p50 ${f(percentile(sorted, 50))}, p95 ${f(percentile(sorted, 95))}, p99 ${f(percentile(sorted, 99))}, max ${f(sorted[sorted.length - 1])}`;
}

const env = privateEnv({ SHELL: '/bin/bash', PS1: '$ ', ENV: '', BASH_ENV: '' });
await withWindow(env, async (session) => {
  await prepareLaunchpad(session);
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor('the splash to give way', () => session.executeScript('return !!document.querySelector(".vado-xterm") && !document.querySelector(".vado-loading-splash")'), 30000);
  const sessionId = await waitFor('the view', () => session.executeScript('return Array.from(window.__tasvenTerminals?.keys() ?? []).pop()'));
  const send = (data) => session.executeAsyncScript(
    'const [id, data, done] = arguments; window.__tasven.invoke("vado_terminal_input", { sessionId: id, data }).then(() => done(), (e) => done(e));',
    sessionId, data);
  const text = () => session.executeScript('return window.__tasvenTerminalText(arguments[0])', sessionId);
  // A plain prompt on a clean screen (the system's bashrc sets a prompt of its own).
  await waitFor('a prompt', async () => /[$#] *$/m.test(await text()), 30000);
  await send("PS1='$ '; bind 'set enable-bracketed-paste off'; clear\r");
  await waitFor('the plain prompt', async () => (await text()).trim() === '$', 10000);
  await session.manage().setTimeouts({ script: 600000 });

  const ours = [], local = [];
  const perRound = Math.ceil(KEYS / ROUNDS);
  console.log(`typing in a bash tab in the real window: ${perRound * ROUNDS} keys each way in ${ROUNDS} rounds, ${GAP_MS} ms between keys`);
  console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} at the start`);
  for (let round = 0; round < ROUNDS; round++) {
    // Through the backend: bash's line editor echoes each key.
    await send('\x15clear\r');
    await waitFor('the prompt', async () => (await text()).trim() === '$', 10000);
    await sleep(200);
    const got = await session.executeAsyncScript(TYPE_KEYS, sessionId, perRound, false, GAP_MS);
    if (got.error) throw new Error(got.error);
    ours.push(...got);
    // Locally: cat takes the keys with the terminal's echo off; the bench echoes them.
    await send('\x15clear; stty -echo; cat >/dev/null; stty echo\r');
    await sleep(500);
    const mine = await session.executeAsyncScript(TYPE_KEYS, sessionId, perRound, true, GAP_MS);
    if (mine.error) throw new Error(mine.error);
    local.push(...mine);
    await send('\n\x04');
  }
  const show = (label, samples) => {
    console.log(`${label}:`);
    console.log(`  keydown -> echo parsed by the emulator: ${summary(samples.map((s) => s.parsed))}`);
    console.log(`  keydown -> frame that draws it:         ${summary(samples.map((s) => s.frame))}`);
  };
  show('through the backend and bash', ours);
  show('echoed locally in the same emulator (reference)', local);
  const median = (xs) => percentile([...xs].sort((a, b) => a - b), 50);
  console.log(`frame p50 ratio ours/local: ${(median(ours.map((s) => s.frame)) / median(local.map((s) => s.frame))).toFixed(2)}` +
    ` (target <= 1.1); targets: parsed p99 <= 5 ms`);
  if (process.env.TYPING_SAMPLES) writeFileSync(process.env.TYPING_SAMPLES, JSON.stringify({ ours, local }));
  console.log(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
});
