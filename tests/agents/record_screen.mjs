// Records what a real agent CLI prints to its terminal while it answers "say hello" against
// the fake model, for the tests that read a pane's output back as its screen shows it
// (tests/fixtures/agent_screens). The CLI runs as a multi-agent pane starts it, in a
// pseudo-terminal of a fixed size made by util-linux `script`.
//
//   node tests/agents/record_screen.mjs claude|codex|gemini OUT_DIR [COLS ROWS]
//
// Writes OUT_DIR/<cli>.out (the raw bytes) and OUT_DIR/<cli>.json: the size and `typed_at`,
// how many bytes had come when "say hello" was typed, after a first exchange ("are you
// there", answered "ok").
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeModel, GREETING } from './fake_model.mjs';
import { agentEnv, READY } from './agent_env.mjs';
import { sleep } from '../window/harness.mjs';

const ARGS = {
  claude: ['--dangerously-skip-permissions'],
  codex: ['--sandbox', 'workspace-write', '--ask-for-approval', 'on-request'],
  gemini: ['--approval-mode', 'yolo'],
};

const [tool, outDir, cols = '80', rows = '24'] = process.argv.slice(2);
if (!ARGS[tool] || !outDir) {
  console.error('usage: record_screen.mjs claude|codex|gemini OUT_DIR [COLS ROWS]');
  process.exit(2);
}

// Good enough to look for words in: escape sequences out, every blank out.
const squeezed = (bytes) =>
  bytes
    .toString('utf8')
    .replace(/\x1b\[[0-9;?<=>]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b./g, '')
    .replace(/\s+/g, '');

const model = await startFakeModel();
const { env, work } = agentEnv(model.url);
const command = `stty cols ${cols} rows ${rows} && exec ${tool} ${ARGS[tool].join(' ')}`;
const child = spawn('script', ['-qfec', command, '/dev/null'], { cwd: work, env, stdio: ['pipe', 'pipe', 'inherit'] });
const chunks = [];
child.stdout.on('data', (c) => chunks.push(c));
const output = () => Buffer.concat(chunks);

async function until(what, test, ms = 60000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms; the last output:\n${squeezed(output()).slice(-400)}`);
    await sleep(100);
  }
}

// Waits until the CLI has printed nothing for a while.
async function quiet() {
  let seen = -1;
  let quietSince = Date.now();
  await until('quiet', () => {
    if (output().length !== seen) [seen, quietSince] = [output().length, Date.now()];
    return Date.now() - quietSince > 3000;
  });
}

// Types `prompt` as a person would, Enter on its own, and waits for `answer` and the quiet
// after it (the spinner and the status line settle). Returns how many bytes had come before.
async function turn(prompt, answer) {
  const typedAt = output().length;
  child.stdin.write(prompt);
  await until('typed text', () => squeezed(output().subarray(typedAt)).includes(prompt.replace(/\s+/g, '')));
  await sleep(500);
  child.stdin.write('\r');
  await until(`"${answer}"`, () => squeezed(output().subarray(typedAt)).includes(answer.replace(/\s+/g, '')));
  await quiet();
  return typedAt;
}

try {
  const spaced = () => output().toString('utf8').replace(/\x1b\[[0-9;?]*[A-Za-z]/g, ' ').replace(/\s+/g, ' ');
  await until('prompt', () => READY[tool].test(spaced()));
  await quiet();
  // A pane in use: its start-up drawing (animations, a header drawn only once something is
  // typed) is over and an earlier exchange is on the screen when the text comes.
  await turn('are you there', 'ok');
  const typedAt = await turn('say hello', GREETING);
  mkdirSync(outDir, { recursive: true });
  writeFileSync(join(outDir, `${tool}.out`), output());
  writeFileSync(join(outDir, `${tool}.json`), `${JSON.stringify({ cols: Number(cols), rows: Number(rows), typed_at: typedAt })}\n`);
  console.log(`${tool}: ${output().length} bytes, typed at ${typedAt}`);
} finally {
  child.kill('SIGKILL');
  await model.close();
}
