// Records a real agent CLI's input box in the looks and modes it draws, for the tests of how
// the program reads the box (tests/fixtures/agent_screens/looks-*, modes-*): each of the CLI's
// own themes at the colour depth a pane gives it (truecolor), in the program's dark and light
// pane themes (the background a pane's terminal reports when asked), and each mode of its box
// other than its plain request one. The CLI runs as record_box.mjs runs it.
//
//   node tests/agents/record_looks.mjs themes|modes|rows claude|codex|gemini OUT_DIR
//
// `themes` writes OUT_DIR/looks-<cli>.json, {cols, rows, runs: [{file, theme, background,
// marks}]}, and one looks-<cli>-<n>.out per run; `modes` writes OUT_DIR/modes-<cli>.out and
// .json, {cols, rows, runs: [{file, from, settings, marks}]}; `rows` (drafts whose rows the
// box's first row does not show whole) OUT_DIR/rows-<cli>.out and .json as `themes`. Each mark
// is {name, at, box, mode?}: how many bytes had come once the screen settled after a step,
// what the box then held as a person sees it ("empty", "text", "other") and, for another mode,
// its name.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startRecording } from './recording.mjs';
import { sleep } from '../window/harness.mjs';

const COLS = 80;
const ROWS = 24;
const CTRL = (c) => String.fromCharCode(c.charCodeAt(0) - 96);
const ESC = '\x1b';
const BACKSPACE = '\x7f';
const DRAFT = 'my draft about the parser not finished';

// Gemini CLI's themes as its /theme lists them, each with its kind; NO_COLOR gives its no-colour one.
const GEMINI_THEMES = [
  ['Default', 'dark'],
  ['Default Light', 'light'],
  ['ANSI', 'dark'],
  ['ANSI Light', 'light'],
  ['Atom One', 'dark'],
  ['Ayu', 'dark'],
  ['Ayu Light', 'light'],
  ['Dracula', 'dark'],
  ['GitHub', 'dark'],
  ['GitHub Light', 'light'],
  ['GitHub Dark Colorblind', 'dark'],
  ['GitHub Light Colorblind', 'light'],
  ['Google Code', 'light'],
  ['Holiday', 'dark'],
  ['Shades Of Purple', 'dark'],
  ['Solarized Dark', 'dark'],
  ['Solarized Light', 'light'],
  ['Tokyo Night', 'dark'],
  ['Xcode', 'light'],
];
const CLAUDE_THEMES = [
  ['dark', 'dark'],
  ['light', 'light'],
  ['dark-daltonized', 'dark'],
  ['light-daltonized', 'light'],
  ['dark-ansi', 'dark'],
  ['light-ansi', 'light'],
];

// Each look: {theme?, background, env?}. Every theme in the pane of its kind; the CLI's default
// in the other pane too, and Codex (which has no themes of its own) in both.
function looksOf(tool) {
  if (tool === 'codex') return [{ background: 'dark' }, { background: 'light' }];
  const themes = tool === 'gemini' ? GEMINI_THEMES : CLAUDE_THEMES;
  const looks = themes.map(([theme, background]) => ({ theme, background }));
  looks.push({ theme: themes[0][0], background: 'light' });
  // Its no-colour theme is not set by name: NO_COLOR in its environment takes it.
  if (tool === 'gemini') looks.push({ background: 'dark', env: { NO_COLOR: '1' } });
  return looks;
}

// The steps of a look: an empty box, a draft (the cursor after it, then at its start), emptied.
const THEME_STEPS = [
  // Pasted: typed key by key, each key redraws the whole box and the recording grows tenfold.
  ['draft', `\x1b[200~${DRAFT}\x1b[201~`, 'text'],
  ['draft, the cursor at its start', CTRL('a'), 'text'],
  ['leftover of a kill before the cursor', CTRL('e') + '\x1b[D'.repeat(2) + CTRL('u'), 'text'],
  ['emptied', CTRL('e') + CTRL('u'), 'empty'],
];

// Its shell mode entered, with a command typed, and left with `leave`; a search in the history
// begun and left.
const shellAndSearch = (leave) => [
  ['shell mode', '!', 'other', 'shell mode'],
  ['shell mode left', leave, 'empty'],
  ['shell mode with a command', '!' + 'touch made', 'other', 'shell mode'],
  ['shell command cleared', CTRL('u') + leave, 'empty'],
  ['history search', CTRL('r'), 'other', 'history search'],
  ['history search left', ESC, 'empty'],
];

// The modes of each CLI's box, entered and left, with the settings a run needs for them.
// Claude Code's vim normal mode draws nothing of its own: only its insert mode's "-- INSERT --"
// goes from under the box.
const MODE_RUNS = {
  gemini: [
    { steps: shellAndSearch(ESC) },
    {
      settings: { general: { disableAutoUpdate: true, disableUpdateNag: true, vimMode: true } },
      ready: /Press 'Esc' for NORMAL mode/,
      steps: [
        ['vim normal mode', ESC, 'other', 'vim normal mode'],
        ['vim insert mode', 'i', 'empty'],
        ['vim insert mode draft', 'draft', 'text'],
      ],
    },
  ],
  claude: [
    { steps: shellAndSearch(BACKSPACE) },
    {
      settings: { editorMode: 'vim' },
      ready: /-- INSERT --/,
      steps: [
        ['vim normal mode', ESC, 'other', 'vim normal mode'],
        ['vim insert mode', 'i', 'empty'],
        ['vim insert mode draft', 'draft', 'text'],
        ['vim normal mode draft', ESC, 'other', 'vim normal mode'],
        ['vim insert mode again', 'A', 'text'],
        ['vim insert mode emptied', CTRL('u'), 'empty'],
      ],
    },
  ],
  codex: [{ steps: shellAndSearch(BACKSPACE) }],
};

// Drafts whose rows the box's first rows do not show whole: one begun with line breaks, one
// whose last line is a bullet just begun. Ctrl+C clears a box that holds text.
const PASTE = (text) => `\x1b[200~${text}\x1b[201~`;
const ROW_STEPS = {
  claude: [
    ['a draft begun with two line breaks', PASTE('\n\nthird line'), 'text'],
    ['cleared', CTRL('c'), 'empty'],
  ],
  codex: [
    ['a draft begun with two line breaks', PASTE('\n\nthird line'), 'text'],
    ['cleared', CTRL('c'), 'empty'],
  ],
  gemini: [
    ['a draft begun with two line breaks', PASTE('\n\nthird line'), 'text'],
    ['cleared', CTRL('c'), 'empty'],
    ['a bullet just begun on the last line', 'first line\\\r* ', 'text'],
    ['bullet cleared', CTRL('c'), 'empty'],
  ],
};

// Runs `steps` in a CLI started with `look`: its marks and output.
async function record(tool, look, steps) {
  const { child, output, quiet, close } = await startRecording(tool, COLS, ROWS, look);
  const marks = [];
  const mark = (name, box, mode) => marks.push({ name, at: output().length, box, ...(mode ? { mode } : {}) });
  try {
    await quiet(2500);
    // Codex draws its box before it reads keys (its MCP servers are still starting).
    if (tool === 'codex') await sleep(8000);
    mark('started', 'empty');
    for (const [name, keys, box, mode] of steps) {
      for (const key of keys.match(/\x1b\[200~[^\x1b]*\x1b\[201~|\x1b\[[A-Z]|[\s\S]/g)) {
        child.stdin.write(key);
        await sleep(60);
      }
      await quiet(1500);
      mark(name, box, mode);
    }
    return { marks, bytes: output() };
  } finally {
    await close();
  }
}

const [what, tool, outDir] = process.argv.slice(2);
if (!['themes', 'modes', 'rows'].includes(what) || !MODE_RUNS[tool] || !outDir) {
  console.error('usage: record_looks.mjs themes|modes|rows claude|codex|gemini OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const runs = [];
if (what === 'themes') {
  for (const [n, look] of looksOf(tool).entries()) {
    const { marks, bytes } = await record(tool, look, THEME_STEPS);
    // The output up to the last mark is all a test plays.
    const file = `looks-${tool}-${n}.out`;
    writeFileSync(join(outDir, file), bytes.subarray(0, marks.at(-1).at));
    runs.push({ file, theme: look.theme ?? (look.env?.NO_COLOR ? 'NO_COLOR' : null), background: look.background, marks });
    console.log(`${tool} ${look.theme ?? ''} ${look.background}: ${marks.at(-1).at} bytes`);
  }
} else if (what === 'rows') {
  const { marks, bytes } = await record(tool, { background: 'dark' }, ROW_STEPS[tool]);
  writeFileSync(join(outDir, `rows-${tool}.out`), bytes.subarray(0, marks.at(-1).at));
  runs.push({ file: `rows-${tool}.out`, background: 'dark', marks });
} else {
  const parts = [];
  let offset = 0;
  for (const run of MODE_RUNS[tool]) {
    const { marks, bytes } = await record(tool, { background: 'dark', settings: run.settings, ready: run.ready }, run.steps);
    const kept = bytes.subarray(0, marks.at(-1).at);
    parts.push(kept);
    // One file for all runs: each run's marks count from its own start, `from`.
    runs.push({ from: offset, settings: run.settings ?? null, marks });
    offset += kept.length;
  }
  writeFileSync(join(outDir, `modes-${tool}.out`), Buffer.concat(parts));
  runs.forEach((r) => (r.file = `modes-${tool}.out`));
}
writeFileSync(join(outDir, `${what === 'themes' ? 'looks' : what}-${tool}.json`), `${JSON.stringify({ cols: COLS, rows: ROWS, runs }, null, 1)}\n`);
