// What the recorders of real agent CLIs share (record_screen.mjs, record_box.mjs): the CLI
// started as a multi-agent pane starts it, against the fake model, in a pseudo-terminal of a
// fixed size made by util-linux `script`, its output kept whole.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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

// The background colours of the program's pane themes, as a pane's terminal reports them to a
// program that asks (OSC 11): the CLIs pick their colours by it.
export const PANE_BACKGROUNDS = { dark: '#1a1917', light: '#FAFAF7' };

// `#rrggbb` as a terminal reports a colour: rgb:rrrr/gggg/bbbb.
const reported = (hex) => `rgb:${[1, 3, 5].map((i) => hex.slice(i, i + 2).repeat(2)).join('/')}`;

// Starts `tool` and waits for its prompt: {child, output(), until(what, test, ms), quiet(ms), close()}.
// `look`: `background` (a key of PANE_BACKGROUNDS) answers the CLI's background query as that
// pane theme's terminal does; `theme` the CLI's own theme (Gemini CLI, Claude Code), set in its
// settings (and `settings` more of them); `env` more variables; `ready` what the prompt shows,
// when the settings change it.
export async function startRecording(tool, cols, rows, look = {}) {
  const model = await startFakeModel();
  const { env, work } = agentEnv(model.url);
  // As the program starts a pane's program (terminal/child_env.cpp).
  Object.assign(env, { TERM: 'xterm-256color', COLORTERM: 'truecolor' }, look.env ?? {});
  // The CLI's settings file, with the theme and settings of `look` over those of agentEnv.
  const settingsFile = { gemini: join(env.HOME, '.gemini', 'settings.json'), claude: join(env.HOME, '.claude.json') }[tool];
  if (settingsFile && (look.theme || look.settings)) {
    const settings = { ...JSON.parse(readFileSync(settingsFile, 'utf8')), ...look.settings };
    if (look.theme && tool === 'gemini') settings.ui = { ...settings.ui, theme: look.theme };
    if (look.theme && tool === 'claude') settings.theme = look.theme;
    writeFileSync(settingsFile, JSON.stringify(settings));
  }
  const command = `stty cols ${cols} rows ${rows} && exec ${tool} ${ARGS[tool].join(' ')}`;
  const child = spawn('script', ['-qfec', command, '/dev/null'], { cwd: work, env, stdio: ['pipe', 'pipe', 'inherit'] });
  const chunks = [];
  // A query of the background (or foreground) colour, answered as the pane's terminal would.
  const colours = look.background
    ? { 11: reported(PANE_BACKGROUNDS[look.background]), 10: reported(look.background === 'light' ? '#2d2c2a' : '#e8e4de') }
    : null;
  child.stdout.on('data', (c) => {
    chunks.push(c);
    if (!colours) return;
    for (const m of c.toString('latin1').matchAll(/\x1b\](1[01]);\?(\x07|\x1b\\)/g))
      child.stdin.write(`\x1b]${m[1]};${colours[m[1]]}${m[2]}`);
  });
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
    await until('prompt', () => (look.ready ?? READY[tool]).test(spaced()));
  } catch (e) {
    await close();
    throw e;
  }
  return { child, output, until, quiet, close };
}
