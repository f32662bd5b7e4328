// The terminal view in the real window: how fast a shell's output reaches the screen
// compared with the emulator widget on its own, and how soon Ctrl+C visibly stops a flood.
// Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/terminal_view.bench.mjs
// Prints figures; asserts nothing.
import { writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor, sleep, repoRoot } from '../tests/window/harness.mjs';

const MiB = 1 << 20;
const TOTAL = 64 * MiB;
const CHUNK = 64 * 1024;
const MARKER = '__BENCH_DONE__';
const OVERALL_MS = 20 * 60 * 1000;

// An `ls -lR`-like listing of exactly `total` bytes of ASCII, the same for the same `total`
// wherever it runs. It is sent to the page as source text, so it must close over nothing.
function makeListing(total) {
  let s = 0x2545f491;
  const rnd = (n) => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) % n;
  };
  const words = ['src', 'lib', 'core', 'util', 'test', 'data', 'cache', 'build', 'node_modules', 'include',
    'assets', 'docs', 'bin', 'share', 'local', 'config', 'module', 'vendor', 'tmp', 'log', 'internal', 'platform'];
  const exts = ['.c', '.h', '.cpp', '.ts', '.js', '.json', '.md', '.txt', '.o', '.so', '.py', '.rs', '.tsx', ''];
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const users = ['root', 'alice', 'builder', 'www-data', 'postgres'];
  const modes = ['-rw-r--r--', '-rw-r--r--', '-rw-r--r--', '-rwxr-xr-x', '-rw-------', '-rw-rw-r--'];
  const pad = (t, w) => (t.length >= w ? t : ' '.repeat(w - t.length) + t);
  const parts = [];
  let size = 0;
  let dirNo = 0;
  while (size < total) {
    let path = '.';
    const depth = 1 + rnd(5);
    for (let d = 0; d < depth; d++) path += '/' + words[rnd(words.length)];
    path += '_' + dirNo++;
    let block = `${path}:\ntotal ${rnd(4000)}\n`;
    const entries = 2 + rnd(40);
    for (let e = 0; e < entries; e++) {
      const dir = rnd(6) === 0;
      const user = users[rnd(users.length)];
      const when = rnd(3) === 0 ? ` ${2015 + rnd(9)}` : `${pad(String(rnd(24)), 2).replace(' ', '0')}:${pad(String(rnd(60)), 2).replace(' ', '0')}`;
      const name = words[rnd(words.length)] + '_' + rnd(100000).toString(36) + (dir ? '' : exts[rnd(exts.length)]);
      block += `${dir ? 'drwxr-xr-x' : modes[rnd(modes.length)]} ${1 + rnd(12)} ${user} ${user} ` +
        `${pad(String(dir ? 4096 : rnd(rnd(2) ? 20000 : 50000000)), 9)} ${months[rnd(12)]} ${pad(String(1 + rnd(28)), 2)} ` +
        `${pad(when, 5)} ${name}\n`;
    }
    block += '\n';
    parts.push(block);
    size += block.length;
  }
  return parts.join('').slice(0, total - 1) + '\n';
}

// Everything the program's process tree holds, found before the driver goes, so that nothing
// started for this run outlives it.
function descendantsOf(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, ppid] of parent) {
      if (ppid === pid) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(root);
  return found;
}

// The GL drivers the window's processes have mapped: the page only sees a masked renderer name.
function glDrivers(root) {
  const found = new Set();
  for (const pid of descendantsOf(root)) {
    let maps = '';
    try {
      maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    } catch {
      continue;
    }
    for (const m of maps.matchAll(/\/([\w.+-]*(?:_dri|gallium|llvmpipe|swrast|libGLX_\w+|libEGL_\w+)[\w.+-]*\.so[\w.]*)/g)) found.add(m[1]);
  }
  return found.size ? Array.from(found).sort().join(', ') : 'none found';
}

// Where each logged piece of output starts in the file (CR LF back to LF), in the order the
// pieces came; pieces that are not the file's (the echo, the prompt) count as -1.
function offsets(log, listing) {
  let from = 0;
  return log.map((e) => {
    const head = e.head.replaceAll('\r\n', '\n');
    if (head.length < 40) return -1;
    let at = listing.indexOf(head, from);
    if (at < 0) at = listing.indexOf(head);
    if (at >= 0) from = at;
    return at;
  });
}

// A line naming the first piece of output out of file order, as the page's event listener
// received it, as the view wrote it into the emulator and as the emulator finished it; null
// when all are in order.
function orderReport(r, listing) {
  const firstBackwards = (xs) => {
    let last = -1;
    for (let i = 0; i < xs.length; i++) {
      if (xs[i] < 0) continue;
      if (xs[i] < last) return i;
      last = xs[i];
    }
    return -1;
  };
  const delivered = offsets(r.eventLog, listing);
  const written = offsets(r.writeLog, listing);
  const parsed = r.writeLog.map((e, i) => ({ at: written[i], as: e.parsedAs }))
    .filter((e) => e.as !== null).sort((a, b) => a.as - b.as).map((e) => e.at);
  const found = [['delivered to the page', delivered], ['written by the view', written], ['parsed by the emulator', parsed]]
    .map(([what, xs]) => [what, xs, firstBackwards(xs)]).filter(([, , i]) => i >= 0);
  if (found.length === 0) return null;
  return 'OUTPUT OUT OF ORDER: ' + found.map(([what, xs, i]) =>
    `${what}: piece ${i} of ${xs.length} starts at file offset ${xs[i]} after one at ${xs[i - 1]} (offsets ${JSON.stringify(xs.slice(Math.max(0, i - 3), i + 3))})`).join('; ');
}

const fmt = (x, digits = 1) => (x === null || x === undefined || Number.isNaN(x) ? 'n/a' : x.toFixed(digits));
const mbps = (bytes, ms) => bytes / MiB / (ms / 1000);

// Installed once into the page for the session's emulator. It wraps the view's own
// `term.write` (the view calls it on the instance, so an own property takes its place) to see
// every piece of output when it arrives and when the emulator has parsed it, without touching
// the view's code.
const INSTRUMENT = `
  const [id, marker] = arguments;
  const term = window.__tasvenTerminals.get(id);
  if (!term) return 'no emulator for ' + id;
  if (window.__benchProbe) return 'ok';
  const P = {
    mode: null,
    reset(mode) {
      Object.assign(P, {
        mode, start: null, end: null, ctrlC: null, ctrlCEpoch: null,
        writes: 0, bytes: 0, maxWrite: 0, firstArrive: null, lastArrive: null, lastArriveBeforeEnd: null,
        maxPending: 0, discarded: 0, discardErrors: 0, parsedEvents: 0,
        yWritesAfter: 0, yBytesAfter: 0, lastYArrive: null, lastYParsed: null, pendingAtCtrlC: 0,
        frameGapMax: 0, lastParsed: null, pageErrors: [], writeLog: [], eventLog: [], parsedCount: 0,
      });
      // The longest wait between animation frames: how long the page stayed busy at a stretch.
      const generation = ++P.generation;
      let last = performance.now();
      const frame = () => {
        if (generation !== P.generation) return;
        const now = performance.now();
        if (now - last > P.frameGapMax) P.frameGapMax = now - last;
        last = now;
        requestAnimationFrame(frame);
      };
      if (mode) requestAnimationFrame(frame);
    },
    generation: 0,
    pending: 0,
    markerVisible() {
      const b = term.buffer.active;
      const cur = b.baseY + b.cursorY;
      for (let i = Math.max(0, cur - 3); i <= cur; i++) {
        if (b.getLine(i)?.translateToString(true) === marker) return true;
      }
      return false;
    },
    lastLine() {
      const b = term.buffer.active;
      for (let i = b.baseY + b.cursorY; i >= 0; i--) {
        const t = b.getLine(i)?.translateToString(true) ?? '';
        if (t.trim() !== '') return t;
      }
      return '';
    },
  };
  P.reset(null);
  const original = term.write;
  term.write = function (data, callback) {
    const now = performance.now();
    const len = data.length;
    const isY = P.mode === 'yes' && typeof data === 'string' && data.includes('y\\r\\n');
    let entry = null;
    if (P.start !== null && P.end === null) {
      // Each piece's ends, in the order the view wrote it and the order the emulator finished it,
      // so that output out of order can be told apart from output lost.
      entry = { len, head: data.slice(0, 160), parsedAs: null };
      P.writeLog.push(entry);
      P.writes++;
      P.bytes += len;
      if (len > P.maxWrite) P.maxWrite = len;
      if (P.firstArrive === null) P.firstArrive = now;
      P.lastArrive = now;
    }
    if (isY && P.ctrlC !== null) {
      P.yWritesAfter++;
      P.yBytesAfter += len;
    }
    if (isY) P.lastYArrive = now;
    P.pending += len;
    if (P.pending > P.maxPending) P.maxPending = P.pending;
    try {
      return original.call(term, data, () => {
        if (entry) entry.parsedAs = P.parsedCount++;
        P.pending -= len;
        P.lastParsed = performance.now();
        if (isY) P.lastYParsed = performance.now();
        if (callback) callback();
      });
    } catch (e) {
      // The emulator refuses writes beyond its own watermark; the view would lose them.
      P.pending -= len;
      P.discarded += len;
      P.discardErrors++;
      throw e;
    }
  };
  term.onData((d) => {
    const now = performance.now();
    if (P.mode === 'cat' && P.start === null && d.includes('\\r')) P.start = now;
    if (P.mode === 'yes' && P.ctrlC === null && d.includes('\\x03')) {
      P.ctrlC = now;
      P.ctrlCEpoch = performance.timeOrigin + now;
      P.pendingAtCtrlC = P.pending;
    }
  });
  term.onWriteParsed(() => {
    const now = performance.now();
    P.parsedEvents++;
    if (P.mode === 'cat' && P.start !== null && P.end === null && P.markerVisible()) {
      P.end = now;
      P.lastArriveBeforeEnd = P.lastArrive;
    }
  });
  // An exception inside the emulator's write loop surfaces only here.
  const pageError = (what) => { if (P.pageErrors.length < 5) P.pageErrors.push(String(what).slice(0, 300)); };
  window.addEventListener('error', (e) => pageError(e.message + ' at ' + e.filename + ':' + e.lineno));
  window.addEventListener('unhandledrejection', (e) => pageError('unhandled rejection: ' + (e.reason && e.reason.stack || e.reason)));
  window.__tasven.listen('vado-terminal-output', (e) => {
    if (e.payload.id === id && P.start !== null && P.end === null) P.eventLog.push({ len: e.payload.data.length, head: e.payload.data.slice(0, 160) });
  });
  window.__benchProbe = P;
  return 'ok';
`;

// What draws the session's emulator: the WebGL addon puts canvases into the screen element,
// the DOM renderer only rows of elements.
const RENDERER_INFO = `
  const term = window.__tasvenTerminals.get(arguments[0]);
  const screen = term.element.querySelector('.xterm-screen');
  const canvases = screen ? screen.querySelectorAll('canvas').length : 0;
  let gl = 'no WebGL context';
  try {
    const c = document.createElement('canvas');
    const ctx = c.getContext('webgl') || c.getContext('experimental-webgl');
    if (ctx) {
      const info = ctx.getExtension('WEBGL_debug_renderer_info');
      gl = info ? String(ctx.getParameter(info.UNMASKED_RENDERER_WEBGL)) : 'WebGL, renderer string hidden';
    }
  } catch (e) { gl = 'probe failed: ' + e; }
  return {
    renderer: canvases > 0 ? 'WebGL (' + canvases + ' canvases)' : 'DOM (' + (screen?.querySelectorAll('.xterm-rows > div').length ?? 0) + ' row elements)',
    gl,
    cols: term.cols, rows: term.rows,
    width: Math.round(term.element.getBoundingClientRect().width),
    height: Math.round(term.element.getBoundingClientRect().height),
    fontFamily: term.options.fontFamily, fontSize: term.options.fontSize, lineHeight: term.options.lineHeight,
    scrollback: term.options.scrollback,
  };
`;

// A second emulator of the same class, size and font, laid out under the session's view but
// not painted, fed the same listing from memory with the line endings the terminal delivers
// (or, for the Ctrl+C case, `yes` output).
// Writes keep at most 8 MiB unparsed: the emulator refuses data past ~50 MB.
const WIDGET = `
  const [id, genSource, total, chunk, hashSample, sameRenderer, yesLines, done] = arguments;
  (async () => {
    const term = window.__tasvenTerminals.get(id);
    // Made once per kind and kept, so that the garbage of making it is not collected while a
    // later run is timed.
    const texts = (window.__benchTexts ??= new Map());
    const key = (yesLines ? 'yes:' : 'listing:') + total;
    if (!texts.has(key)) {
      let h = 0x811c9dc5;
      let text;
      if (yesLines) {
        text = 'y\\r\\n'.repeat(Math.floor(total / 3));
      } else {
        const make = new Function('return (' + genSource + ')')();
        const listing = make(total);
        for (let i = 0; i < listing.length; i += hashSample) h = Math.imul(h ^ listing.charCodeAt(i), 0x01000193);
        text = listing.split('\\n').join('\\r\\n');
      }
      texts.set(key, { text, h });
      await new Promise((res) => setTimeout(res, 500));
    }
    const { text, h } = texts.get(key);
    const r = term.element.getBoundingClientRect();
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' +
      r.height + 'px;visibility:hidden;pointer-events:none;z-index:-1;overflow:hidden';
    document.body.appendChild(host);
    const o = term.options;
    const w = new (term.constructor)({
      cols: term.cols, rows: term.rows, scrollback: 5000, allowProposedApi: true,
      fontFamily: o.fontFamily, fontSize: o.fontSize, lineHeight: o.lineHeight, letterSpacing: o.letterSpacing,
      fontWeight: o.fontWeight, fontWeightBold: o.fontWeightBold, customGlyphs: o.customGlyphs,
      rescaleOverlappingGlyphs: o.rescaleOverlappingGlyphs, allowTransparency: o.allowTransparency, theme: o.theme,
    });
    w.open(host);
    if (sameRenderer) {
      // The session's WebGL addon, found among the addons the view loaded; a new one of its class.
      const loaded = (term._addonManager && term._addonManager._addons) || [];
      const gl = loaded.map((a) => a.instance).find((a) => a && typeof a.onContextLoss === 'function');
      if (!gl) throw new Error('the session has no WebGL addon to copy');
      const addon = new gl.constructor();
      addon.onContextLoss(() => addon.dispose());
      w.loadAddon(addon);
    }
    await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
    let frameGapMax = 0, framing = true, lastFrame = performance.now();
    const frame = () => {
      if (!framing) return;
      const now = performance.now();
      if (now - lastFrame > frameGapMax) frameGapMax = now - lastFrame;
      lastFrame = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const renderer = host.querySelector('.xterm-screen canvas') ? 'WebGL' : 'DOM';
    const limit = 8 << 20;
    let pending = 0, wake = null;
    const t0 = performance.now();
    let last;
    for (let off = 0; off < text.length; off += chunk) {
      const piece = text.substring(off, off + chunk);
      pending += piece.length;
      const isLast = off + chunk >= text.length;
      const parsed = new Promise((res) => w.write(piece, () => {
        pending -= piece.length;
        if (wake) { const f = wake; wake = null; f(); }
        res();
      }));
      if (isLast) last = parsed;
      while (pending > limit) await new Promise((res) => (wake = res));
    }
    await last;
    const ms = performance.now() - t0;
    framing = false;
    w.dispose();
    host.remove();
    done({ ms, renderer, chars: text.length, hash: h >>> 0, frameGapMax });
  })().catch((e) => done({ error: String(e && e.stack || e) }));
`;

const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
const listingPath = join(env.TMPDIR, 'listing.txt');

let drv;
let session;
let cleaning = false;
async function cleanup() {
  if (cleaning) return;
  cleaning = true;
  const leftovers = drv ? descendantsOf(drv.driver.pid) : [];
  if (session) {
    await Promise.race([session.quit().catch(() => {}), sleep(10000)]);
  }
  if (drv) drv.driver.kill('SIGTERM');
  await sleep(1000);
  for (const pid of leftovers) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  // The private home holds the 64 MiB listing; nothing is left running that uses it.
  rmSync(dirname(env.HOME), { recursive: true, force: true });
}

const overall = setTimeout(async () => {
  console.log(`overall timeout (${OVERALL_MS / 60000} min) reached; stopping`);
  await cleanup();
  process.exit(2);
}, OVERALL_MS);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    await cleanup();
    process.exit(130);
  });
}

try {
  const listing = makeListing(TOTAL);
  const lines = listing.split('\n').length - 1;
  const hashSample = 7;
  let nodeHash = 0x811c9dc5;
  for (let i = 0; i < listing.length; i += hashSample) nodeHash = Math.imul(nodeHash ^ listing.charCodeAt(i), 0x01000193);
  nodeHash >>>= 0;
  writeFileSync(listingPath, listing);
  const xtermVersion = JSON.parse(readFileSync(join(repoRoot, 'node_modules/@xterm/xterm/package.json'), 'utf8')).version;
  // Figures from a busy machine are not worth much; the load says how busy it was.
  console.log(`machine: ${cpus().length} CPUs, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`listing: ${listingPath}, ${listing.length} bytes, ${lines} lines (${listing.length + lines} bytes with CR LF), sampled FNV-1a ${nodeHash.toString(16)}`);

  drv = await startDriver(env);
  session = await openSession(drv.url);
  await session.manage().setTimeouts({ script: 600000 });
  const screenText = () => session.executeScript('return window.__tasvenTerminalText?.() ?? ""');
  const card = await waitFor('the terminal card', async () =>
    (await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon')))[0], 20000);
  await card.click();
  await waitFor('a prompt in the emulator', async () => /[$#] *$/m.test(await screenText()), 20000);
  const id = await waitFor('the session id', () =>
    session.executeScript('const m = window.__tasvenTerminals; return m && m.size ? Array.from(m.keys()).pop() : null'));
  const input = await session.findElement(By.css('.xterm-helper-textarea'));
  // Let the view settle to its final size before measuring.
  await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'), 20000);
  await sleep(500);

  const setup = await session.executeScript(INSTRUMENT, id, MARKER);
  if (setup !== 'ok') throw new Error(`instrumenting the emulator failed: ${setup}`);
  const info = await session.executeScript(RENDERER_INFO, id);
  console.log(`emulator: xterm.js ${xtermVersion}, renderer ${info.renderer}; WebGL context: ${info.gl}`);
  console.log(`GL libraries mapped by the window's processes: ${glDrivers(drv.driver.pid)}`);
  console.log(`grid ${info.cols}x${info.rows} in ${info.width}x${info.height} px, font ${info.fontSize}px x ${info.lineHeight} (${info.fontFamily}), scrollback ${info.scrollback}`);

  const promptBack = async () => {
    await waitFor('the prompt', async () =>
      /[$#] *$/.test(await session.executeScript('return window.__benchProbe.lastLine()')), 60000);
  };
  const clearScreen = async () => {
    await input.sendKeys('clear', Key.ENTER);
    await sleep(300);
    await promptBack();
  };

  // 1. Parse throughput.
  const sessionIsWebgl = info.renderer.startsWith('WebGL');
  const widget = async (sameRenderer, yesLines = false, total = TOTAL) => {
    await clearScreen();
    const w = await session.executeAsyncScript(WIDGET, id, makeListing.toString(), total, CHUNK, hashSample, sameRenderer, yesLines);
    if (w.error) throw new Error(`widget run failed: ${w.error}`);
    if (yesLines) return { ...w, rate: mbps(w.chars, w.ms) };
    if (w.hash !== nodeHash || w.chars !== listing.length + lines) {
      console.log(`         WARNING: the page's listing differs from the file (hash ${w.hash} vs ${nodeHash}, ${w.chars} chars)`);
    }
    return { ...w, rate: mbps(TOTAL, w.ms) };
  };
  console.log('');
  console.log(`parse throughput: cat of a ${TOTAL / MiB} MiB ls -lR-like file through the session vs the widget alone fed from memory (64 KiB writes)`);
  for (let run = 1; run <= 2; run++) {
    await clearScreen();
    await session.executeScript('window.__benchProbe.reset("cat")');
    await input.sendKeys(`cat ${listingPath}; echo ${MARKER}`, Key.ENTER);
    const r = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const P = window.__benchProbe;
      const began = performance.now();
      const tick = () => {
        const now = performance.now();
        // Nothing arrived and nothing parsed for 5 s without the marker: it is not coming.
        const stalled = P.start !== null && P.lastArrive !== null && now - P.lastArrive > 5000 &&
          (P.lastParsed === null || now - P.lastParsed > 5000);
        if (P.end !== null || stalled || now - began > 540000) {
          const { start, end, writes, bytes, maxWrite, firstArrive, lastArriveBeforeEnd, maxPending, discarded, discardErrors,
                  parsedEvents, frameGapMax, pending, pageErrors, writeLog, eventLog } = P;
          P.reset(null);
          done({ start, end, writes, bytes, maxWrite, firstArrive, lastArriveBeforeEnd, maxPending, discarded, discardErrors,
                 parsedEvents, frameGapMax, pending, pageErrors, writeLog, eventLog });
        } else setTimeout(tick, 20);
      };
      tick();`);
    // The lines just above the marker must be the end of the file, in order.
    const tail = await session.executeScript(`
      const b = window.__tasvenTerminals.get(arguments[0]).buffer.active;
      const cur = b.baseY + b.cursorY, out = [];
      for (let i = Math.max(0, cur - 40); i <= cur; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
      return out;`, id);
    const at = tail.lastIndexOf(MARKER);
    const seen = r.end !== null && r.start !== null && at >= 0;
    const sessionMs = seen ? r.end - r.start : null;
    const sessionRate = seen ? mbps(TOTAL, sessionMs) : null;
    let contents;
    if (seen) {
      const expected = listing.slice(0, -1).split('\n').slice(-at);
      const mismatch = expected.findIndex((line, i) => line !== tail[i]);
      contents = mismatch < 0 ? `the ${at} lines above the marker match the end of the file`
        : `MISMATCH above the marker, line ${mismatch}: ${JSON.stringify(tail[mismatch])} where the file has ${JSON.stringify(expected[mismatch])}`;
    } else {
      contents = `the marker never appeared; the screen ends with:\n${tail.slice(-4).map((l) => `           | ${l}`).join('\n')}`;
    }
    const disorder = orderReport(r, listing);
    const dom = await widget(false);
    const same = sessionIsWebgl ? await widget(true) : null;

    console.log(`  run ${run}: session ${fmt(sessionRate)} MB/s (${fmt(sessionMs, 0)} ms, Enter to marker parsed)`);
    console.log(`         widget alone, default (${dom.renderer}) renderer: ${fmt(dom.rate)} MB/s (${fmt(dom.ms, 0)} ms); ` +
      `ratio session/widget ${fmt(seen ? (sessionRate / dom.rate) * 100 : null, 0)} % (target >= 80 %)`);
    if (same) {
      console.log(`         widget alone, session's renderer (${same.renderer}): ${fmt(same.rate)} MB/s (${fmt(same.ms, 0)} ms); ` +
        `ratio session/widget ${fmt(seen ? (sessionRate / same.rate) * 100 : null, 0)} %`);
    }
    const lastArrive = seen ? r.lastArriveBeforeEnd : r.lastArrive;
    console.log(`         session: first output ${fmt(r.firstArrive - r.start, 0)} ms after Enter; last output arrived at ` +
      `${fmt(lastArrive - r.start, 0)} ms (delivery ${fmt(mbps(r.bytes, lastArrive - r.start))} MB/s); ` +
      `parsing ended ${fmt(seen ? r.end - lastArrive : null, 0)} ms after the last arrival`);
    console.log(`         session: ${r.writes} writes into the emulator, mean ${fmt(r.bytes / r.writes / 1024)} KiB, largest ` +
      `${fmt(r.maxWrite / 1024)} KiB; ${r.bytes} bytes arrived (file with CR LF: ${listing.length + lines}); most unparsed at once ` +
      `${fmt(r.maxPending / MiB)} MiB (the emulator refuses writes past 50,000,000 characters, 47.7 MiB); ${r.parsedEvents} write-parsed events`);
    console.log(`         longest gap between frames: session ${fmt(r.frameGapMax, 0)} ms, widget ${dom.renderer} ${fmt(dom.frameGapMax, 0)} ms` +
      (same ? `, widget ${same.renderer} ${fmt(same.frameGapMax, 0)} ms` : '') + `; ${contents}`);
    if (r.discarded > 0) {
      console.log(`         OUTPUT LOST: the emulator refused ${r.discarded} bytes in ${r.discardErrors} writes of the session`);
    }
    if (disorder) console.log(`         ${disorder}`);
    if (r.pageErrors.length) console.log(`         page errors: ${JSON.stringify(r.pageErrors)}`);
  }
  await session.executeScript('delete window.__benchTexts');

  // 2. Ctrl+C under yes.
  console.log('');
  console.log('Ctrl+C under yes (after 1 s of output): from the key until the last y line is parsed, then quiet for 200 ms; target <= 500 ms');
  for (let run = 1; run <= 3; run++) {
    await clearScreen();
    await session.executeScript('window.__benchProbe.reset("yes")');
    await input.sendKeys('yes', Key.ENTER);
    await sleep(1000);
    const sentAt = Date.now();
    await input.sendKeys(Key.chord(Key.CONTROL, 'c'));
    const sendReturned = Date.now();
    const r = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const P = window.__benchProbe;
      const began = performance.now();
      const tick = () => {
        const now = performance.now();
        const quiet = P.ctrlC !== null && P.pending === 0 && (P.lastYParsed === null || now - P.lastYParsed >= 200);
        const stuck = P.pending > 0 && now - (P.lastParsed ?? began) > 5000;
        if (quiet || stuck || now - began > 300000) {
          const r = { quiet, stuck, pending: P.pending, ctrlC: P.ctrlC, ctrlCEpoch: P.ctrlCEpoch, lastYParsed: P.lastYParsed, lastYArrive: P.lastYArrive,
                      yWritesAfter: P.yWritesAfter, yBytesAfter: P.yBytesAfter, pendingAtCtrlC: P.pendingAtCtrlC,
                      maxPending: P.maxPending, discarded: P.discarded, frameGapMax: P.frameGapMax, lastLine: P.lastLine(),
                      pageErrors: P.pageErrors };
          P.reset(null);
          done(r);
        } else setTimeout(tick, 20);
      };
      tick();`);
    if (!r.quiet) {
      console.log(`  run ${run}: output did not stop ${r.stuck ? `(the emulator stopped parsing with ${r.pending} bytes unparsed)` : 'within 300 s'}; ` +
        `Ctrl+C seen by the emulator: ${r.ctrlC !== null}; page errors: ${JSON.stringify(r.pageErrors)}`);
      continue;
    }
    const stopMs = r.lastYParsed !== null ? Math.max(0, r.lastYParsed - r.ctrlC) : 0;
    const keyDelay = r.ctrlCEpoch - sentAt;
    const backlog = r.pendingAtCtrlC + r.yBytesAfter;
    console.log(`  run ${run}: stopped ${fmt(stopMs, 0)} ms after the key reached the emulator ` +
      `(${fmt(stopMs + keyDelay, 0)} ms after WebDriver sent it: key delivery ${fmt(keyDelay, 0)} ms, sendKeys returned after ${sendReturned - sentAt} ms)`);
    console.log(`         at the key ${fmt(r.pendingAtCtrlC / MiB, 2)} MiB were waiting in the emulator; ${fmt(r.yBytesAfter / MiB, 2)} MiB more ` +
      `arrived in ${r.yWritesAfter} writes, the last ${fmt(r.lastYArrive - r.ctrlC, 0)} ms after the key and parsed ${fmt(r.lastYParsed - r.lastYArrive, 0)} ms later ` +
      `(${fmt(mbps(backlog, stopMs), 2)} MB/s of y lines); most unparsed at once ${fmt(r.maxPending / MiB)} MiB; refused by the emulator ${r.discarded} bytes; ` +
      `longest gap between frames ${fmt(r.frameGapMax, 0)} ms; last line ${JSON.stringify(r.lastLine)}`);
    if (r.pageErrors.length) console.log(`         page errors: ${JSON.stringify(r.pageErrors)}`);
  }
  // How fast the emulator can work off such a backlog at best.
  const yDom = await widget(false, true, 8 * MiB);
  const yGl = sessionIsWebgl ? await widget(true, true, 8 * MiB) : null;
  console.log(`  widget alone, 8 MiB of y lines: ${yDom.renderer} ${fmt(yDom.rate, 2)} MB/s (${fmt(yDom.ms, 0)} ms)` +
    (yGl ? `, ${yGl.renderer} ${fmt(yGl.rate, 2)} MB/s (${fmt(yGl.ms, 0)} ms)` : ''));
  console.log('');
  console.log(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} catch (e) {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exitCode = 1;
} finally {
  clearTimeout(overall);
  await cleanup();
}
