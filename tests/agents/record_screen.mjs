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
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { GREETING } from './fake_model.mjs';
import { ARGS, squeezed, startRecording } from './recording.mjs';
import { sleep } from '../window/harness.mjs';

const [tool, outDir, cols = '80', rows = '24'] = process.argv.slice(2);
if (!ARGS[tool] || !outDir) {
  console.error('usage: record_screen.mjs claude|codex|gemini OUT_DIR [COLS ROWS]');
  process.exit(2);
}

const { child, output, until, quiet, close } = await startRecording(tool, cols, rows);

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
  await close();
}
