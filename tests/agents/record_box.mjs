// Records what a real agent CLI prints while a user edits its input box and while it asks its
// user a question, for the tests of how the program reads an agent's box from its screen
// (tests/fixtures/agent_screens/box-<cli>.*). The CLI runs against the fake model in a
// pseudo-terminal of a fixed size made by util-linux `script`, as record_screen.mjs runs it.
//
//   node tests/agents/record_box.mjs claude|codex|gemini OUT_DIR [COLS ROWS]
//
// Writes OUT_DIR/box-<cli>.out (the raw bytes) and OUT_DIR/box-<cli>.json: the size and the
// marks, each {name, at, box}: how many bytes had come once the screen settled after an edit,
// and what the box then held as a person sees it ("empty", "text" or "asking").
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { GREETING } from './fake_model.mjs';
import { ARGS, squeezed, startRecording } from './recording.mjs';
import { sleep } from '../window/harness.mjs';

const LEFT = '\x1b[D';
const END = '\x1b[F';
const CTRL = (c) => String.fromCharCode(c.charCodeAt(0) - 96);
const ALT_BACKSPACE = '\x1b\x7f';

// The edits, each with what the box holds after it. Ctrl+C clears a box that holds text (on an
// empty one it would start quitting).
const EDITS = [
  ['typed', 'keep ZULU tail', 'text'],
  ['cursor moved left', LEFT.repeat(5), 'text'],
  ['killed before the cursor', CTRL('u'), 'text'],
  ['killed the rest', END + CTRL('u'), 'empty'],
  ['words typed', 'abc def', 'text'],
  ['words deleted', CTRL('w').repeat(3), 'empty'],
  ['typed again', 'gone text', 'text'],
  ['killed from the start', CTRL('a') + CTRL('k'), 'empty'],
  ['alt words typed', 'alpha beta', 'text'],
  ['alt words deleted', ALT_BACKSPACE.repeat(3), 'empty'],
  ['pasted draft', '\x1b[200~a pasted draft\x1b[201~', 'text'],
  ['paste cleared', CTRL('c'), 'empty'],
];
// Codex takes a backslash before the Enter as part of the request and submits it.
const CONTINUED = [
  ['line continued', 'first part \\\r', 'text'],
  ['continued cleared', CTRL('c'), 'empty'],
];

const [tool, outDir, cols = '80', rows = '24'] = process.argv.slice(2);
if (!ARGS[tool] || !outDir) {
  console.error('usage: record_box.mjs claude|codex|gemini OUT_DIR [COLS ROWS]');
  process.exit(2);
}

const { child, output, until, quiet, close } = await startRecording(tool, cols, rows);

const marks = [];
const mark = (name, box) => marks.push({ name, at: output().length, box });

try {
  await quiet(3000);
  // Codex draws its box before it reads keys (its MCP servers are still starting): it would
  // draw the first edits late, all at once.
  if (tool === 'codex') await sleep(8000);
  mark('started', 'empty');
  for (const [name, keys, box] of tool === 'codex' ? EDITS : [...EDITS, ...CONTINUED]) {
    for (const key of keys.match(/\x1b\[200~[^\x1b]*\x1b\[201~|\x1b\[[A-Z]|\x1b\x7f|[\s\S]/g)) {
      child.stdin.write(key);
      await sleep(60);
    }
    await quiet(1500);
    mark(name, box);
  }
  const from = output().length;
  child.stdin.write('say hello');
  await quiet(1500);
  child.stdin.write('\r');
  await until('the answer', () => squeezed(output().subarray(from)).includes(GREETING.replace(/\s+/g, '')));
  await quiet(3000);
  mark('answered', 'empty');
  if (tool !== 'gemini') {
    child.stdin.write('ask me first');
    await quiet(1500);
    const asked = output().length;
    child.stdin.write('\r');
    // Codex's approval keeps a timer going: the screen never goes quiet.
    await until('the question', () => /entertoselect|esctocancel|Pressentertoconfirm/.test(squeezed(output().subarray(asked))));
    await sleep(1500);
    mark('asking', 'asking');
  }
  mkdirSync(outDir, { recursive: true });
  writeFileSync(join(outDir, `box-${tool}.out`), output());
  writeFileSync(join(outDir, `box-${tool}.json`), `${JSON.stringify({ cols: Number(cols), rows: Number(rows), marks }, null, 1)}\n`);
  console.log(`${tool}: ${output().length} bytes, ${marks.length} marks`);
} finally {
  await close();
}
