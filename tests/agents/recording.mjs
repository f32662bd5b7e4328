// What the recorders of real agent CLIs share (record_screen.mjs, record_box.mjs): the CLI
// started as a multi-agent pane starts it, against the fake model, in a pseudo-terminal of a
// fixed size made by util-linux `script`, its output kept whole.
import { spawn } from 'node:child_process';
import { startFakeModel } from './fake_model.mjs';
import { agentEnv, READY } from './agent_env.mjs';
import { sleep } from '../window/harness.mjs';

export const ARGS = {
  claude: ['--dangerously-skip-permissions'],
  codex: ['--sandbox', 'workspace-write', '--ask-for-approval', 'on-request'],
  gemini: ['--approval-mode', 'yolo'],
};

// Good enough to look for words in: escape sequences out, every blank out.
export const squeezed = (bytes) =>
  bytes
    .toString('utf8')
    .replace(/\x1b\[[0-9;?<=>]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b./g, '')
    .replace(/\s+/g, '');

// Starts `tool` and waits for its prompt: {child, output(), until(what, test, ms), quiet(ms), close()}.
export async function startRecording(tool, cols, rows) {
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
  // Waits until the CLI has printed nothing for `ms`.
  async function quiet(ms = 3000) {
    let seen = -1;
    let quietSince = Date.now();
    await until('quiet', () => {
      if (output().length !== seen) [seen, quietSince] = [output().length, Date.now()];
      return Date.now() - quietSince > ms;
    });
  }
  const close = async () => {
    child.kill('SIGKILL');
    await model.close();
  };
  try {
    const spaced = () => output().toString('utf8').replace(/\x1b\[[0-9;?]*[A-Za-z]/g, ' ').replace(/\s+/g, ' ');
    await until('prompt', () => READY[tool].test(spaced()));
  } catch (e) {
    await close();
    throw e;
  }
  return { child, output, until, quiet, close };
}
