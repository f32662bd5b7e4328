// What /proc says about a process, for the benchmarks that measure the window's CPU and memory, and the start of
// a window whose program and web process they measure.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { privateEnv, waitFor, startDriver, openSession } from '../tests/window/harness.mjs';

export const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// The direct children of a process, over all its threads.
export function children(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
}

export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// utime + stime of one process, in clock ticks.
export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// One "Name:   N kB" line of a /proc file, in MiB; NaN when there is no such process.
function kiBLineMiB(file, name) {
  try {
    const m = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(readFileSync(file, 'utf8'));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// Resident memory of one process, in MiB; NaN when there is no such process.
export const rssMiB = (pid) => kiBLineMiB(`/proc/${pid}/status`, 'VmRSS');

// Proportional set size of one process, in MiB (shared pages counted in part): what it costs the machine, where the
// resident size also counts the libraries every process maps. NaN when there is no such process.
export const pssMiB = (pid) => kiBLineMiB(`/proc/${pid}/smaps_rollup`, 'Pss');

// The program of a window the driver started, and its web process.
async function windowProcesses(driverPid) {
  const program = await waitFor('the program', () => children(driverPid).find((c) => comm(c) === 'tasven-cli'));
  const web = await waitFor('its web process', () => webProcessOf(program), 20000);
  return { program, web };
}

export function webProcessOf(pid) {
  return children(pid).find((c) => comm(c).startsWith('WebKitWebProces'));
}

// The environment of a benchmark window: a private home and a plain /bin/sh with a prompt the benchmark can wait for.
export const shellEnv = (extra = {}) => privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '', ...extra });

// Opens the program's window at the given size through WebKitWebDriver, waits for its page API and hands `body` the
// session with the program's and its web process's ids; the window and the driver go afterwards, whatever happened.
export async function withBenchWindow({ env = shellEnv(), width = 1600, height = 900 } = {}, body) {
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'), 30000);
    await session.manage().window().setRect({ width, height });
    const { program, web } = await windowProcesses(drv.driver.pid);
    return await body({ session, program, web, env });
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
}
