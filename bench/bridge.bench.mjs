// Bridge round trip and event throughput through the real shell, in the real window.
// Run under a display (the test script uses xvfb-run):
//   xvfb-run -a node bench/bridge.bench.mjs
// Prints figures; asserts nothing.
import { privateEnv, startDriver, openSession, waitFor } from '../tests/window/harness.mjs';

const env = privateEnv();
const drv = await startDriver(env);
const session = await openSession(drv.url);
try {
  await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
  await session.manage().setTimeouts({ script: 120000 });

  const roundTrip = (command, args, n) =>
    session.executeAsyncScript(
      `const [command, args, n, done] = arguments;
       (async () => {
         // The page's clock ticks in whole milliseconds, so invokes are timed in groups of
         // five and each group's mean counts as one sample.
         const group = 5, t = [];
         for (let i = 0; i < 50; i++) await window.__tasven.invoke(command, args).catch(() => {});
         for (let g = 0; g < n / group; g++) {
           const s = performance.now();
           for (let i = 0; i < group; i++) await window.__tasven.invoke(command, args).catch(() => {});
           t.push((performance.now() - s) / group);
         }
         t.sort((a, b) => a - b);
         const k = t.length;
         done({ p50: t[Math.floor(k * 0.5)], p99: t[Math.floor(k * 0.99)], max: t[k - 1] });
       })();`,
      command, args, n);

  const events = (mode, size, count) =>
    session.executeAsyncScript(
      `const [mode, size, count, done] = arguments;
       (async () => {
         const event = 'bench-' + mode + '-' + Math.random().toString(36).slice(2);
         let got = 0, bytes = 0, start = 0;
         let finish;
         const all = new Promise(r => (finish = r));
         const unlisten = await window.__tasven.listen(event, e => {
           got++;
           bytes += e.payload.data.length;
           if (got === count) finish();
         });
         start = performance.now();
         await window.__tasven.invoke('plugin:bench|emit', { event, size, count, mode });
         await all;
         const ms = performance.now() - start;
         await unlisten();
         done({ ms, mb_per_s: bytes / 1e6 / (ms / 1000), events_per_s: count / (ms / 1000) });
       })();`,
      mode, size, count);

  const fmt = (x) => x.toFixed(3);
  const shell = await roundTrip('plugin:app|version', {}, 1000);
  console.log(`round trip, shell command (plugin:app|version), 1000 invokes (means of 5): p50 ${fmt(shell.p50)} ms, p99 ${fmt(shell.p99)} ms, max ${fmt(shell.max)} ms`);
  const dispatched = await roundTrip('show_main_window', {}, 1000);
  console.log(`round trip, dispatched command (show_main_window), 1000 invokes (means of 5): p50 ${fmt(dispatched.p50)} ms, p99 ${fmt(dispatched.p99)} ms, max ${fmt(dispatched.max)} ms`);

  // The page's start animations (its first seconds) are drawn in software on the thread that also hands events to
  // the page: the event figures wait until they are over, or the first of them would straddle their end.
  const settled = await waitFor('the start animations to end',
    () => session.executeScript('return document.getAnimations().length === 0'), 20000).then(() => true, () => false);
  if (!settled) console.log('the page was still animating after 20 s');

  for (const mode of ['emitter', 'bare']) {
    await events(mode, 4096, 2000);  // warm-up
    const r = await events(mode, 4096, 20000);
    console.log(`events, ${mode === 'emitter' ? 'batched emitter' : 'bare evaluate_javascript per event'}, 20000 x 4 KiB: ${r.mb_per_s.toFixed(1)} MB/s, ${Math.round(r.events_per_s)} events/s (${r.ms.toFixed(0)} ms)`);
  }
} finally {
  await session.quit().catch(() => {});
  drv.driver.kill('SIGTERM');
}
