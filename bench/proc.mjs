// What /proc says about a process, for the benchmarks that measure the window's CPU.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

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

// Resident memory of one process, in MiB; NaN when there is no such process.
export function rssMiB(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// The program of a window the driver started, and its web process.
export async function windowProcesses(waitFor, driverPid) {
  const program = await waitFor('the program', () => children(driverPid).find((c) => comm(c) === 'tasven-cli'));
  const web = await waitFor('its web process', () => webProcessOf(program), 20000);
  return { program, web };
}

export function webProcessOf(pid) {
  return children(pid).find((c) => comm(c).startsWith('WebKitWebProces'));
}
