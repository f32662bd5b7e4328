// Start-up: time from spawning the program to its window shown with its page, next to a minimal WebKitGTK window
// showing one static page (build/bench/minimal_page), the two started in turn in the same run. Both run with
// TASVEN_TRACE_STARTUP=1 (platform/startup_trace.h) and print "[startup] <ms> <step>" lines on the monotonic clock;
// each counts as shown once the X server has mapped its window (seen by `xev` on the root window, the same way for
// both) and its page has finished loading ("load finished"). The program keeps its window unmapped until the page
// has drawn its first screen, so for it the mapping is the later of the two. Then prints the program's start, step
// by step: the median over the runs of each mark, in milliseconds after the spawn. Prints figures only.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.bench.mjs [--runs 7] [--all-steps]
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { binary, privateEnv, repoRoot, sleep } from '../tests/window/harness.mjs';

const arg = (name) => process.argv[process.argv.indexOf(name) + 1];
const runs = Number(process.argv.includes('--runs') ? arg('--runs') : 7) || 7;
const allSteps = process.argv.includes('--all-steps');
const minimalPage = join(repoRoot, 'build', 'bench', 'minimal_page');
const timeoutMs = 30000;

// Milliseconds on the monotonic clock, the clock of the programs' marks.
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Map notifications of the root window's children as they happen, [window id, time] (the X server hands a later
// client the ids of an earlier one again).
const maps = [];
function watchMaps() {
  const xev = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let pending = '';
  let mapAt;
  xev.stdout.on('data', (chunk) => {
    const at = now();
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    // Each event spans lines: "MapNotify event, ..." and then "    event 0x.., window 0x.., override ..".
    for (const line of lines) {
      if (line.startsWith('MapNotify')) {
        mapAt = at;
        continue;
      }
      const m = mapAt !== undefined && /window (0x[0-9a-f]+), override/.exec(line);
      if (m) maps.push([m[1], mapAt]);
      if (line === '') mapAt = undefined;
    }
  });
  return xev;
}

function windowName(id) {
  try {
    const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /xwininfo: Window id: \S+ "(.*)"/.exec(out)?.[1] ?? '';
  } catch {
    return '';
  }
}

// One start: spawn, wait for the window titled `title` to be mapped and the page loaded, end the program.
async function startOnce(command, args, env, title) {
  const spawnedAt = now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const marks = [];
  let pending = '';
  child.stderr.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const m = /^\[startup\] (\d+\.\d+) (.*)$/.exec(line);
      if (m) marks.push([Number(m[1]) - spawnedAt, m[2]]);
    }
  });
  const exited = new Promise((res) => child.on('exit', res));
  let dead = false;
  void exited.then(() => (dead = true));
  let seen = maps.length;
  let mappedAt;
  const loadFinished = () => marks.find(([, step]) => step === 'load finished')?.[0];
  try {
    const end = now() + timeoutMs;
    while (mappedAt === undefined || loadFinished() === undefined) {
      if (dead) throw new Error(`${command} ended before its window was shown`);
      if (now() > end) throw new Error(`${command}: no window shown with its page within ${timeoutMs} ms`);
      for (; seen < maps.length && mappedAt === undefined; seen++) {
        const [id, at] = maps[seen];
        if (windowName(id) === title) mappedAt = at - spawnedAt;
      }
      await sleep(10);
    }
    // The program prints its page's own steps once its window is mapped.
    await sleep(1500);
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
  return { shown: Math.max(mappedAt, loadFinished()), mappedAt, loadAt: loadFinished(), marks };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0).padStart(5)} ms`;

if (!existsSync(minimalPage) || !existsSync(binary)) {
  console.error(`${minimalPage} or ${binary} is missing: build them with ninja -C build`);
  process.exit(1);
}
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`start-up: spawn to window shown with its page, ${runs} runs each, in turn; load average ${load()}`);
const xev = watchMaps();
await sleep(1500);
const programs = [
  { name: 'minimal WebKitGTK page', command: minimalPage, args: ['1600', '900'], title: 'minimal-page' },
  { name: 'tasven-cli', command: binary, args: [], title: 'Tasven CLI' },
].map((p) => ({ ...p, env: privateEnv({ TASVEN_TRACE_STARTUP: '1', SHELL: '/bin/sh' }), results: [] }));
try {
  // One start each first, not counted: it fills the page cache and the private homes.
  for (const p of programs) await startOnce(p.command, p.args, p.env, p.title);
  for (let i = 0; i < runs; i++) {
    for (const p of programs) {
      await sleep(300);
      p.results.push(await startOnce(p.command, p.args, p.env, p.title));
    }
  }
} finally {
  xev.kill('SIGTERM');
}

for (const p of programs) {
  const shown = p.results.map((r) => r.shown);
  p.median = median(shown);
  p.min = Math.min(...shown);
  console.log(
    `${p.name.padEnd(24)} shown: median ${ms(p.median)}, min ${ms(p.min)}   (mapped: median ${ms(median(p.results.map((r) => r.mappedAt)))}, load finished: median ${ms(median(p.results.map((r) => r.loadAt)))})`,
  );
}
const [ref, ours] = programs;
console.log(
  `ratio tasven-cli / minimal page: median ${(ours.median / ref.median).toFixed(2)}x, min ${(ours.min / ref.min).toFixed(2)}x; load average ${load()}`,
);

// The program's steps: each mark's median over the runs that printed it. Interface files and page resources are
// summed up unless --all-steps asks for each.
const perStep = new Map();
for (const r of ours.results) {
  const seen = new Set();
  for (const [at, step] of r.marks) {
    if (seen.has(step)) continue;
    seen.add(step);
    if (!perStep.has(step)) perStep.set(step, []);
    perStep.get(step).push(at);
  }
}
const isFile = (step) => /^(request|served|page fetched) /.test(step);
const rows = [...perStep].map(([step, ats]) => [median(ats), step, ats.length]).sort((a, b) => a[0] - b[0]);
console.log(`\ntasven-cli start, median ms after the spawn${allSteps ? '' : ' (--all-steps lists every file)'}:`);
for (const [at, step, n] of rows) {
  if (!allSteps && isFile(step) && !/index\.html$|\.js$|\.css$/.test(step)) continue;
  console.log(`  ${ms(at)}  ${step}${n < ours.results.length ? `  (in ${n} of ${ours.results.length} runs)` : ''}`);
}
if (!allSteps) {
  const served = rows.filter(([, step]) => /^served /.test(step));
  if (served.length) console.log(`  interface files served: ${served.length}, the last at ${ms(served[served.length - 1][0])}`);
}
