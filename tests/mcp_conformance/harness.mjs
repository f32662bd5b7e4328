// Shared pieces of the conformance tests: the fixture program in a private home, and a
// fetch that counts the keep-alive comments the official client hides.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const fixture = path.resolve(repo, process.env.TASVEN_MCP_FIXTURE ?? 'build/tests/mcp_fixture');
export const keepAliveMs = 200;
const deadlineMs = 10_000;

// Starts the fixture with `args` (plus the short keep-alive interval) and its own HOME,
// TMPDIR and XDG folders, and waits for its URL line. `stop()` ends it and removes the folders.
export async function startFixture(args, prefix) {
  const sandbox = mkdtempSync(path.join(tmpdir(), prefix));
  const env = { ...process.env };
  for (const [name, dir] of [
    ['HOME', 'home'],
    ['TMPDIR', 'tmp'],
    ['XDG_RUNTIME_DIR', 'runtime'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    const full = path.join(sandbox, dir);
    mkdirSync(full, { mode: 0o700 });
    env[name] = full;
  }
  const server = spawn(fixture, [...args, '--keep-alive-ms', String(keepAliveMs)], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const stop = () => {
    server.stdin.end();
    rmSync(sandbox, { recursive: true, force: true });
  };
  const lines = createInterface({ input: server.stdout });
  const first = new Promise((resolve, reject) => {
    lines.once('line', resolve);
    server.once('exit', (code) => reject(new Error(`fixture exited with ${code} before printing its URL`)));
    server.once('error', reject);
    setTimeout(() => reject(new Error(`no URL from ${fixture} within ${deadlineMs} ms`)), deadlineMs).unref();
  });
  try {
    return { url: new URL((await first).trim()), server, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

// fetch that also counts the keep-alive comments of every event stream it receives; the
// client hides comments, so this is how a test knows they were there.
export function countingFetch(counter) {
  return async (input, init) => {
    const response = await fetch(input, init);
    if (!response.body || !(response.headers.get('content-type') ?? '').startsWith('text/event-stream')) {
      return response;
    }
    const [forClient, forCount] = response.body.tee();
    (async () => {
      const decoder = new TextDecoder();
      let text = '';
      try {
        for await (const bytes of forCount) {
          text += decoder.decode(bytes, { stream: true });
          let at;
          while ((at = text.indexOf(': keep-alive\n\n')) >= 0) {
            counter.keepAlives += 1;
            text = text.slice(at + 1);
          }
        }
      } catch {
        // The client aborted the stream; nothing left to count.
      }
    })();
    return new Response(forClient, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
}
