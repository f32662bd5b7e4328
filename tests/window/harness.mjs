// Shared pieces of the real-window tests: a private home for the program, the program
// itself, and WebKitWebDriver driving its window.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import { Builder, By } from 'selenium-webdriver';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const binary = process.env.TASVEN_BINARY || join(repoRoot, 'build', 'tasven-cli');
export const artifacts = join(repoRoot, 'test-artifacts');

// HOME, TMPDIR and the XDG folders in a fresh temporary tree: nothing touches a real home.
export function privateEnv(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tasven-window-'));
  const dirs = {};
  for (const name of ['home', 'tmp', 'run', 'config', 'data', 'cache']) {
    dirs[name] = join(root, name);
    mkdirSync(dirs[name], { recursive: true });
  }
  chmodSync(dirs.run, 0o700);
  // Settings that point at other tools' files outside the home folder must not leak in.
  const { OPENCLAW_CONFIG_PATH: _ignored, ...inherited } = process.env;
  return {
    ...inherited,
    HOME: dirs.home,
    TMPDIR: dirs.tmp,
    XDG_RUNTIME_DIR: dirs.run,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    ...extra,
  };
}

// A stand-in program named `name` in the private home's bin folder, found first on the env's PATH.
export function putOnPath(env, name, script) {
  const bin = join(env.HOME, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, name), script);
  chmodSync(join(bin, name), 0o755);
  if (!env.PATH.startsWith(`${bin}:`)) env.PATH = `${bin}:${env.PATH}`;
}

// The output of the program the harness started last, for failure messages: a test that waits for the window and
// sees none has to say what the program printed (it may have ended, or be stuck in a step it names).
let lastProgram = null;

function tail(text, lines) {
  return text.trimEnd().split('\n').slice(-lines).join('\n');
}

// Adds the last program's report to an error once.
function withProgramReport(e) {
  if (e instanceof Error && !e.programReported && lastProgram) {
    e.message += `\n--- ${lastProgram.report(30)}`;
    e.programReported = true;
  }
  return e;
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls `check` until it gives a truthy value or the deadline passes; the failure message
// carries what the last attempt saw.
export async function waitFor(what, check, timeoutMs = 10000, intervalMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw withProgramReport(new Error(`timed out waiting for ${what}; last saw: ${String(last)}`));
    await sleep(intervalMs);
  }
}

// The X window's map state ("IsViewable" once shown), or null when there is no such window.
export function mapState(title) {
  try {
    const out = execFileSync('xwininfo', ['-name', title], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const m = out.match(/Map State:\s+(\w+)/);
    return m ? m[1] : null;
  } catch {
    return null;
  }
}

// Starts the program with its output kept: `out` apart, and both together in order for failure messages.
export function startProgram(args, env) {
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  let both = '';
  let ended = null;
  child.stdout.on('data', (d) => {
    out.stdout += d;
    both += d;
  });
  child.stderr.on('data', (d) => {
    out.stderr += d;
    both += d;
  });
  const exited = new Promise((res) =>
    child.on('exit', (code, signal) => {
      ended = { code, signal };
      res(ended);
    }),
  );
  lastProgram = {
    report(lines) {
      let state = 'the program was still running';
      if (ended) state = ended.signal ? `the program had died of ${ended.signal}` : `the program had exited with status ${ended.code}`;
      return `${state}; the last lines of its output:\n${tail(both, lines)}`;
    },
  };
  return { child, out, exited };
}

export function portIsOpen(port) {
  return new Promise((res) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.destroy();
      res(true);
    });
    s.on('error', () => res(false));
  });
}

// The output of each driver, by its address: a program the driver starts writes there.
const driverLogs = new Map();

// The first port of the kernel's range for ports it picks itself (a listener bound to port 0, a
// connection's own end).
function ephemeralPortsFrom() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

// Starts WebKitWebDriver. Its port has to be named up front: it is chosen below the kernel's own
// range, where a listener of the program or of another test bound to port 0 can take it for a
// moment, so that the open port found is the driver's own and not one that goes away. A port
// that turns out to be taken makes the driver exit (looked for once more a moment after the port
// opened), and another is tried.
export async function startDriver(env) {
  const below = Math.max(ephemeralPortsFrom(), 11000);
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = 10000 + Math.floor(Math.random() * (below - 10000));
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const log = { text: '' };
    driver.stdout.on('data', (d) => (log.text += d));
    driver.stderr.on('data', (d) => (log.text += d));
    let dead = false;
    driver.on('exit', () => (dead = true));
    const up = await waitFor('WebKitWebDriver', async () => dead || (await portIsOpen(port)), 10000).catch(() => false);
    if (up && !dead) await sleep(200);
    if (up && !dead) {
      const url = `http://127.0.0.1:${port}`;
      driverLogs.set(url, log);
      return { driver, port, log, url };
    }
    driver.kill('SIGKILL');
  }
  throw new Error('WebKitWebDriver did not start');
}

// Has the driver start `program` (by default the program itself, whose output then goes to the driver's) and opens
// a session on its window.
export async function openSession(driverUrl, program = binary) {
  const caps = {
    browserName: 'tasven-cli',
    'webkitgtk:browserOptions': { binary: program, args: ['--automation'] },
  };
  const log = driverLogs.get(driverUrl);
  if (program === binary && log) {
    lastProgram = { report: (lines) => `the last lines the program and its driver wrote:\n${tail(log.text, lines)}` };
  }
  try {
    return await new Builder().usingServer(driverUrl).withCapabilities(caps).build();
  } catch (e) {
    throw withProgramReport(e);
  }
}

const quoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// The driver starts the program itself, so its exit status would be lost: a small script in
// between runs it with its output in a log and notes how it ended. The program dies with the
// script if the driver kills that, and a TERM sent to the script reaches the program.
export function watchedProgram() {
  const dir = mkdtempSync(join(tmpdir(), 'tasven-watch-'));
  const files = { script: join(dir, 'program'), log: join(dir, 'log'), exit: join(dir, 'exit') };
  writeFileSync(
    files.script,
    `#!/bin/sh
setpriv --pdeathsig KILL -- ${quoted(binary)} "$@" >>${quoted(files.log)} 2>&1 &
child=$!
trap 'kill -TERM $child' TERM INT HUP
wait $child; code=$?
while kill -0 $child 2>/dev/null; do wait $child; code=$?; done
echo $code >${quoted(files.exit)}
exit $code
`,
    { mode: 0o755 },
  );
  const watched = {
    path: files.script,
    // Whether the program has ended, with its status, and the last lines it wrote.
    report(lines = 30) {
      let state = 'the program was still running';
      if (existsSync(files.exit)) {
        const code = Number(readFileSync(files.exit, 'utf8').trim());
        state = code > 128 ? `the program had died of signal ${code - 128}` : `the program had exited with status ${code}`;
      }
      const log = existsSync(files.log) ? readFileSync(files.log, 'utf8').trimEnd().split('\n').slice(-lines).join('\n') : '';
      return `${state}; the last lines of its log:\n${log}`;
    },
  };
  lastProgram = watched;
  return watched;
}

// invoke() through the page API; resolves to {ok: value} or {err: text}.
export async function invoke(session, command, args) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__tasven.invoke(arguments[0], arguments[1]).then(v => done({ ok: v === undefined ? null : v }),
                                                              e => done({ err: e }));`,
    command,
    args ?? {},
  );
}

export function saveScreenshot(name, base64png) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, name);
  writeFileSync(file, Buffer.from(base64png, 'base64'));
  return file;
}

// What the terminal emulator of a session shows, scrollback included.
export const screenText = (s, id) => s.executeScript('return window.__tasvenTerminalText?.(arguments[0] ?? undefined) ?? ""', id);

// Opens the program's window through the driver, waits for its page API and hands the session
// to `body`; the window and the driver go afterwards, whatever happened.
// A failure says whether the program had died, and what it wrote last.
export async function withWindow(env, body) {
  const drv = await startDriver(env);
  const program = watchedProgram();
  let session;
  try {
    session = await openSession(drv.url, program.path);
    await waitFor('the page API', () => session.executeScript('return typeof window.__tasven === "object"'));
    await body(session);
  } catch (e) {
    throw withProgramReport(e);
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
}

// Puts `items` into the page's local storage and reloads it, up to the launchpad.
export async function reloadWithStorage(session, items) {
  await session.executeScript(
    `for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
     window.__tasvenBeforeReload = true;
     location.reload();`,
    items,
  );
  // Measured: 20 s from the reload to a complete page while the machine ran 46 processes
  // on 8 cores.
  await waitFor('the page after reload', () =>
    session.executeScript(
      'return !window.__tasvenBeforeReload && document.readyState === "complete" && !!document.querySelector(".launchpad-card")',
    ),
  60000);
}

// Finds and clicks in one step, again while the element is being replaced by a render.
export async function clickWhenThere(session, what, selector) {
  await waitFor(what, async () => {
    await (await session.findElement(By.css(selector))).click();
    return true;
  });
}

// The launchpad with English texts and, when given, extra pins and remembered folders.
export async function prepareLaunchpad(session, { pins, lastCwd } = {}) {
  const items = { 'tq-lang': 'en' };
  if (pins) items.tasven_pinned_items = JSON.stringify(pins);
  if (lastCwd) items['tasven:last-cwd-by-tool'] = JSON.stringify(lastCwd);
  await reloadWithStorage(session, items);
}

// Opens the multi-agent grid of a launchpad card; resolves to the grid's tab id.
export async function openGridFromCard(session, key) {
  await clickWhenThere(session, `the ${key} card`, `.launchpad-card-group[data-key="${key}"] .launchpad-card`);
  const grid = await waitFor('the grid', async () => (await session.findElements(By.css('.multi-agent-grid-standalone')))[0]);
  return grid.getAttribute('data-tab-id');
}

// Starts `tool` in empty pane n of the grid, once its button is enabled (the tool was found).
export async function startAgentIn(session, n, tool, { sentinel = false, timeoutMs = 10000 } = {}) {
  if (sentinel) await clickWhenThere(session, `pane ${n}'s switch`, `.pane-slot-${n} .sentinel-toggle`);
  const option = await waitFor(`pane ${n}'s ${tool} button`, async () => {
    const found = await session.findElement(By.css(`.pane-slot-${n} .empty-pane-option[data-tool="${tool}"]`));
    return (await found.isEnabled()) && found;
  }, timeoutMs);
  await option.click();
}

// WebKit under Xvfb may hand out a frame from before the last DOM changes and image loads;
// the screenshot waits for the images, two animation frames and a moment for the compositor.
export async function screenshotWhenPainted(session, name) {
  await waitFor('the images', () => session.executeScript('return Array.from(document.images).every((i) => i.complete)'));
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(1000);
  saveScreenPicture(name);
}

// Saves the X server's picture of the screen as `name` among the artifacts. Not the driver's snapshot: without a
// graphics device WebKit draws with its shared-memory renderer, and there the snapshot can wait for ever while the
// page keeps drawing.
export function saveScreenPicture(name) {
  mkdirSync(artifacts, { recursive: true });
  execFileSync('import', ['-window', 'root', join(artifacts, name)]);
}
