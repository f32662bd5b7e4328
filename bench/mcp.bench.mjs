// tools/call list_panes over loopback against two servers in the same run: ours (the real
// transport and handler, bench/mcp_bench_server, over a few hand-made panes) and a reference
// server built on @modelcontextprotocol/sdk (McpServer + StreamableHTTPServerTransport on
// node:http, stateful, one list_panes tool answering text of the same shape).
//   node bench/mcp.bench.mjs [--server build-dir/bench/mcp_bench_server] [--seconds 5] [--clients 1,8,64]
//                            [--load native|node] [--server-cpus 0-3] [--load-cpus 4-7]
// Each client opens its own MCP session on its own keep-alive connection, then loops
// tools/call for the given time. By default the native load generator (bench/mcp_load)
// drives both servers; with --load node the clients are spread over Node worker threads
// instead. With the native load generator a third row, `bare`, is bench/mcp_bare_server: a
// fixed answer written by a thread per connection, the load generator's ceiling. The cpu
// options pin the servers and the load generator (taskset) so that they do not share cores.
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const here = path.dirname(fileURLToPath(import.meta.url));
const PROTOCOL = '2025-06-18';

// ---------------------------------------------------------------------------------------------
// The reference server (run as a child process: node bench/mcp.bench.mjs --sdk-server).

async function sdkServer() {
  const { McpServer } = await import('@modelcontextprotocol/sdk/server/mcp.js');
  const { StreamableHTTPServerTransport } = await import('@modelcontextprotocol/sdk/server/streamableHttp.js');
  const { isInitializeRequest } = await import('@modelcontextprotocol/sdk/types.js');

  const now = () => Math.floor(Date.now() / 1000);
  const panes = [
    { id: 'pane-1', cli: 'claude', state: 'busy', silent: 2 },
    { id: 'pane-2', cli: 'codex', state: 'idle', silent: 300 },
    { id: 'pane-3', cli: 'shell', state: 'idle', silent: 3600 },
    { id: 'tab-2', cli: 'gemini', state: 'busy', silent: 10 },
  ];
  const listText = () =>
    JSON.stringify(
      panes.map((p) => ({ id: p.id, title: p.id, cli: p.cli, state: p.state, last_activity_at: now() - p.silent })),
      null,
      2,
    );

  const transports = new Map();
  const newSession = async () => {
    const server = new McpServer({ name: 'sdk-reference', version: '1.0.0' });
    server.registerTool('list_panes', { description: 'List panes' }, async () => ({
      content: [{ type: 'text', text: listText() }],
    }));
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
    await server.connect(transport);
    return transport;
  };

  const httpServer = http.createServer(async (req, res) => {
    try {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined;
      const sid = req.headers['mcp-session-id'];
      let transport = sid ? transports.get(sid) : undefined;
      if (!transport && !sid && req.method === 'POST' && isInitializeRequest(body)) transport = await newSession();
      if (!transport) {
        res.writeHead(400, { 'content-type': 'application/json' }).end(
          JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'no valid session' }, id: null }),
        );
        return;
      }
      await transport.handleRequest(req, res, body);
    } catch (e) {
      if (!res.headersSent) res.writeHead(500).end(String(e));
    }
  });
  httpServer.keepAliveTimeout = 60000;
  httpServer.listen(0, '127.0.0.1', () => {
    process.stdout.write(`http://127.0.0.1:${httpServer.address().port}/mcp\n`);
  });
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}

// ---------------------------------------------------------------------------------------------
// The load generator (one worker thread drives several clients).

function post(agent, url, headers, payload) {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify(payload));
    const req = http.request(
      url,
      {
        method: 'POST',
        agent,
        headers: {
          'content-type': 'application/json',
          accept: 'application/json, text/event-stream',
          'content-length': body.length,
          ...headers,
        },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// The JSON-RPC message carrying `id` in an answer that is either plain JSON or an SSE stream.
function answerFor(res, id) {
  const type = res.headers['content-type'] || '';
  const messages = [];
  if (type.startsWith('text/event-stream')) {
    for (const event of res.text.split(/\r?\n\r?\n/)) {
      const data = event
        .split(/\r?\n/)
        .filter((l) => l.startsWith('data:'))
        .map((l) => l.slice(5).replace(/^ /, ''))
        .join('\n');
      if (data) messages.push(JSON.parse(data));
    }
  } else if (res.text) {
    messages.push(JSON.parse(res.text));
  }
  const m = messages.find((x) => x.id === id);
  if (!m) throw new Error(`no answer to ${id} (HTTP ${res.status}): ${res.text.slice(0, 300)}`);
  return m;
}

async function openSession(url) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const init = await post(agent, url, {}, {
    jsonrpc: '2.0',
    id: 0,
    method: 'initialize',
    params: { protocolVersion: PROTOCOL, capabilities: {}, clientInfo: { name: 'mcp-bench', version: '1' } },
  });
  const answer = answerFor(init, 0);
  if (answer.error) throw new Error(`initialize: ${JSON.stringify(answer.error)}`);
  const headers = {
    'mcp-session-id': init.headers['mcp-session-id'],
    'mcp-protocol-version': answer.result.protocolVersion,
  };
  const note = await post(agent, url, headers, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (note.status !== 202) throw new Error(`notifications/initialized: HTTP ${note.status}`);
  return { agent, headers };
}

async function runClients({ url, clients, warmupMs, measureMs }) {
  const sessions = [];
  for (let i = 0; i < clients; i++) sessions.push(await openSession(url));
  let measuring = false;
  let stop = false;
  const latencies = [];
  let errors = 0;
  const loop = async (s) => {
    let id = 1;
    while (!stop) {
      const t0 = process.hrtime.bigint();
      const res = await post(s.agent, url, s.headers, {
        jsonrpc: '2.0',
        id,
        method: 'tools/call',
        params: { name: 'list_panes', arguments: {} },
      });
      const m = answerFor(res, id);
      const text = m.result?.content?.[0]?.text;
      if (m.error || typeof text !== 'string' || !Array.isArray(JSON.parse(text))) errors++;
      const t1 = process.hrtime.bigint();
      if (measuring) latencies.push(Number(t1 - t0) / 1e6);
      id++;
    }
  };
  const running = sessions.map(loop);
  await new Promise((r) => setTimeout(r, warmupMs));
  measuring = true;
  const start = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, measureMs));
  measuring = false;
  const elapsedMs = Number(process.hrtime.bigint() - start) / 1e6;
  stop = true;
  await Promise.all(running);
  for (const s of sessions) s.agent.destroy();
  return { latencies, errors, elapsedMs };
}

// ---------------------------------------------------------------------------------------------
// The driver.

function privateEnv() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-bench-'));
  const env = { ...process.env };
  for (const [name, dir] of [
    ['HOME', 'home'],
    ['TMPDIR', 'tmp'],
    ['XDG_RUNTIME_DIR', 'run'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    const p = path.join(root, dir);
    fs.mkdirSync(p, { mode: 0o700 });
    env[name] = p;
  }
  return { root, env };
}

// Starts a server that prints its URL on its first line and serves until stdin closes.
function startServer(command, args, env, cpus) {
  return new Promise((resolve, reject) => {
    const [file, argv] = cpus ? ['taskset', ['-c', cpus, command, ...args]] : [command, args];
    const child = spawn(file, argv, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`${command} exited (${code}) before printing its URL`)));
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, pid: child.pid, url: out.slice(0, nl).trim() });
    });
  });
}

async function measure(url, clients, seconds, workerCount) {
  const per = Array.from({ length: workerCount }, (_, i) =>
    Math.floor(clients / workerCount) + (i < clients % workerCount ? 1 : 0),
  ).filter((n) => n > 0);
  const results = await Promise.all(
    per.map(
      (n) =>
        new Promise((resolve, reject) => {
          const w = new Worker(fileURLToPath(import.meta.url), {
            workerData: { url, clients: n, warmupMs: 1000, measureMs: seconds * 1000 },
          });
          w.once('message', resolve);
          w.once('error', reject);
        }),
    ),
  );
  const all = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
  const elapsed = Math.max(...results.map((r) => r.elapsedMs));
  const q = (p) => (all.length ? all[Math.min(all.length - 1, Math.floor(all.length * p))] : NaN);
  return {
    rps: all.length / (elapsed / 1000),
    p50: q(0.5),
    p99: q(0.99),
    n: all.length,
    errors: results.reduce((a, r) => a + r.errors, 0),
  };
}

// The native load generator (bench/mcp_load.cpp): one thread and connection per client.
function measureNative(loadBin, url, clients, seconds, cpus) {
  return new Promise((resolve, reject) => {
    const argv = [url, String(clients), String(seconds), '1'];
    const [file, args] = cpus ? ['taskset', ['-c', cpus, loadBin, ...argv]] : [loadBin, argv];
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.once('error', reject);
    child.once('exit', (code) => {
      if (code !== 0) return reject(new Error(`${loadBin} exited with ${code}`));
      const r = JSON.parse(out.trim());
      resolve({ rps: r.rps, p50: r.p50_ms, p99: r.p99_ms, n: r.calls, errors: r.errors });
    });
  });
}

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

async function main() {
  const serverBin = path.resolve(arg('--server', path.join(here, '..', 'build-mcpbench', 'bench', 'mcp_bench_server')));
  const seconds = Number(arg('--seconds', '5'));
  const clientCounts = arg('--clients', '1,8,64').split(',').map(Number);
  const workerCount = Number(arg('--workers', '4'));
  const loadBin = path.join(path.dirname(serverBin), 'mcp_load');
  const load = arg('--load', fs.existsSync(loadBin) ? 'native' : 'node');
  const serverCpus = arg('--server-cpus', '');
  const loadCpus = arg('--load-cpus', '');
  const bareBin = path.join(path.dirname(serverBin), 'mcp_bare_server');

  const ours = privateEnv();
  const sdk = privateEnv();
  const servers = [
    { name: 'ours', ...(await startServer(serverBin, [], ours.env, serverCpus)) },
    { name: 'sdk', ...(await startServer(process.execPath, [fileURLToPath(import.meta.url), '--sdk-server'], sdk.env, serverCpus)) },
  ];
  if (load === 'native' && fs.existsSync(bareBin))
    servers.push({ name: 'bare', ...(await startServer(bareBin, [], ours.env, serverCpus)) });
  for (const s of servers) console.log(`${s.name}: ${s.url} (pid ${s.pid})`);
  if (serverCpus || loadCpus) console.log(`servers on cpus ${serverCpus || 'any'}, load generator on cpus ${loadCpus || 'any'}`);
  console.log(
    load === 'native'
      ? `load generator: ${loadBin} (a thread and a connection per client), 1 s warm-up, ${seconds} s measured per row`
      : `load generator: ${workerCount} Node worker threads, 1 s warm-up, ${seconds} s measured per row`,
  );
  console.log(`uptime: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()} (cpus ${os.cpus().length})`);

  const rows = [];
  try {
    for (const clients of clientCounts) {
      for (const s of servers) {
        const r =
          load === 'native'
            ? await measureNative(loadBin, s.url, clients, seconds, loadCpus)
            : await measure(s.url, clients, seconds, Math.min(workerCount, clients));
        rows.push({ clients, server: s.name, ...r });
      }
    }
  } finally {
    for (const s of servers) s.child.stdin.end();
  }

  const pad = (v, n) => String(v).padStart(n);
  console.log(`\n${pad('clients', 7)} ${pad('server', 6)} ${pad('req/s', 10)} ${pad('p50 ms', 9)} ${pad('p99 ms', 9)} ${pad('calls', 8)} ${pad('errors', 6)}`);
  for (const r of rows)
    console.log(
      `${pad(r.clients, 7)} ${pad(r.server, 6)} ${pad(r.rps.toFixed(0), 10)} ${pad(r.p50.toFixed(3), 9)} ${pad(r.p99.toFixed(3), 9)} ${pad(r.n, 8)} ${pad(r.errors, 6)}`,
    );
  const at8 = (name) => rows.find((r) => r.clients === 8 && r.server === name);
  if (at8('ours') && at8('sdk'))
    console.log(
      `\nat 8 clients: ours/sdk req/s ${(at8('ours').rps / at8('sdk').rps).toFixed(2)}x, ` +
        `p99 ours ${at8('ours').p99.toFixed(3)} ms vs sdk ${at8('sdk').p99.toFixed(3)} ms ` +
        `(target >= 10x and p99 < 1 ms)`,
    );
  if (at8('ours') && at8('bare'))
    console.log(`at 8 clients: ours/bare (the load generator's ceiling) req/s ${(at8('ours').rps / at8('bare').rps).toFixed(2)}x`);
  console.log(`uptime after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  fs.rmSync(ours.root, { recursive: true, force: true });
  fs.rmSync(sdk.root, { recursive: true, force: true });
}

if (!isMainThread) {
  runClients(workerData).then((r) => parentPort.postMessage(r));
} else if (process.argv.includes('--sdk-server')) {
  await sdkServer();
} else {
  await main();
}
