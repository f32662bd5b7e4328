// The right panel against the real backend in the real window: the agents' own saved sessions listed newest first,
// read back as chat bubbles drawn once (the splash until then) and continued in a new tab that resumes them (and only
// them); tasks kept in tasks.json across a reload and typed into a terminal tab, a delete kept when the panel is
// hidden at once, and titles typed quickly after "+" kept whole and out of the shell.
import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor, prepareLaunchpad, screenshotWhenPainted, withWindow, saveScreenPicture } from './harness.mjs';
import { claudeSessionText, filler } from './claude_session.mjs';

const screenText = (s) => s.executeScript('return window.__tasvenTerminalText?.() ?? ""');
const texts = (s, css) => s.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);

const CLAUDE_TOKEN = '5b0c2f7e-1d2a-4f7b-9a51-0f3c7c1e2d11';
const LONG_TOKEN = '6c1d3e8f-2e3b-4a8c-8b62-1a4d8d2f3e22';

function seedSessions(home, project) {
  const claudeDir = join(home, '.claude', 'projects', '-proj');
  mkdirSync(claudeDir, { recursive: true });
  const line = (o) => JSON.stringify(o);
  const claudeFile = join(claudeDir, `${CLAUDE_TOKEN}.jsonl`);
  writeFileSync(
    claudeFile,
    [
      line({ type: 'user', sessionId: CLAUDE_TOKEN, cwd: project, uuid: 'u1', message: { role: 'user', content: 'add a verbose flag' } }),
      line({ type: 'assistant', sessionId: CLAUDE_TOKEN, cwd: project, uuid: 'a1', message: { role: 'assistant', content: [{ type: 'thinking', thinking: 'look at args first' }, { type: 'text', text: 'Added the flag.' }] } }),
    ].join('\n') + '\n',
  );
  const codexDir = join(home, '.codex', 'sessions', '2026', '12', '01');
  mkdirSync(codexDir, { recursive: true });
  const codexFile = join(codexDir, 'rollout-2026-12-01T10-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl');
  writeFileSync(
    codexFile,
    [
      line({ type: 'session_meta', payload: { id: '0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b', cwd: project } }),
      line({ type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'why does the build fail' }] } }),
      line({ type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'zlib is not linked' }] } }),
    ].join('\n') + '\n',
  );
  // A long session, the oldest: about 3 MB, so the chat reader reads it in several ranges.
  const longFile = join(claudeDir, `${LONG_TOKEN}.jsonl`);
  const longLines = [];
  for (let i = 0; i < 1500; i++) {
    const role = i % 2 === 0 ? 'user' : 'assistant';
    const text = i === 0 ? 'first message of the long session' : `message ${i} ${'words '.repeat(330)}`;
    longLines.push(line({ type: role, sessionId: LONG_TOKEN, cwd: project, uuid: `l${i}`, message: { role, content: text } }));
  }
  writeFileSync(longFile, longLines.join('\n') + '\n');
  // The Claude session is the newer one.
  const now = Date.now() / 1000;
  utimesSync(longFile, now - 9000, now - 9000);
  utimesSync(codexFile, now - 7200, now - 7200);
  utimesSync(claudeFile, now - 60, now - 60);
}

// Opens the history card `index` and notes, every frame from then on until the reader has shown bubbles for 1.5 s,
// whether the reader is there, whether it shows its splash, how many bubbles are laid out in its view, and how many
// of those are visible.
function openRecordingFrames(session, index) {
  return session.executeScript(`
    const frames = (window.__readerFrames = []);
    window.__readerFramesDone = false;
    const start = performance.now();
    let drawnAt = 0;
    const frame = () => {
      const now = performance.now();
      const reader = document.querySelector('.chat-reader-container');
      const view = document.querySelector('.chat-reader-body')?.getBoundingClientRect();
      const laid = view === undefined ? [] : [...document.querySelectorAll('.chat-reader-body .chat-message-row')].filter((row) => {
        const box = row.getBoundingClientRect();
        return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
      });
      const shown = laid.filter((row) => getComputedStyle(row).visibility === 'visible').length;
      frames.push({ t: Math.round(now - start), reader: reader !== null, splash: !!reader?.querySelector('.vado-loading-splash'), laid: laid.length, shown });
      if (shown > 0 && drawnAt === 0) drawnAt = now;
      if ((drawnAt === 0 || now - drawnAt < 1500) && now - start < 30000) requestAnimationFrame(frame);
      else window.__readerFramesDone = true;
    };
    requestAnimationFrame(frame);
    document.querySelectorAll('.history-card:not(.history-card-skeleton)')[arguments[0]].click();
  `, index);
}

// The reader shows its splash until its first bubbles are drawn, and draws them once: no later frame shows fewer
// bubbles than the one before it (none taken out and put back, none hidden again), while older messages are read.
// Gives the frames' states as text ("12 ms splash/0", each state from the frame it was first seen).
async function assertDrawnOnce(session) {
  await waitFor('the frames of the opening', () => session.executeScript('return window.__readerFramesDone'), 35000);
  const frames = (await session.executeScript('return window.__readerFrames')).filter((f) => f.reader);
  const seen = frames
    .map((f) => ({ t: f.t, state: `${f.splash ? 'splash' : '-'}/${f.shown}${f.laid !== f.shown ? ` (${f.laid} laid out)` : ''}` }))
    .filter((f, i, all) => i === 0 || f.state !== all[i - 1].state)
    .map((f) => `${f.t} ms ${f.state}`)
    .join(', ');
  const firstShown = frames.findIndex((f) => f.shown > 0);
  assert.ok(firstShown >= 0, `no bubbles drawn: ${seen}`);
  assert.ok(frames.slice(0, firstShown).every((f) => f.splash), `a blank reader before the first bubbles: ${seen}`);
  const firstLaid = frames.findIndex((f) => f.laid > 0);
  const fewer = frames.findIndex((f, i) => i > firstLaid && (f.laid < frames[i - 1].laid || (i > firstShown && f.shown < frames[i - 1].shown)));
  assert.equal(fewer, -1, `a frame with fewer bubbles than the one before it: ${seen}`);
  return seen;
}

// A stand-in `claude` that records every start with its arguments and then waits like an agent.
function standInClaude(bin, log) {
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'claude');
  writeFileSync(script, `#!/bin/sh\necho "start: $*" >> '${log}'\necho "claude args: $*"\nexec sleep 600\n`);
  chmodSync(script, 0o755);
}

test('history: listed newest first, read as bubbles, continued in a tab that resumes the session', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
  const project = join(env.HOME, 'proj');
  mkdirSync(project, { recursive: true });
  seedSessions(env.HOME, project);
  const bin = join(env.HOME, 'bin');
  const log = join(env.HOME, 'claude-starts.log');
  standInClaude(bin, log);
  env.PATH = `${bin}:${env.PATH}`;
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    const historyTab = await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1]);
    await historyTab.click();
    const titles = await waitFor('three history cards', async () => {
      const found = await texts(session, '.history-card:not(.history-card-skeleton) .history-card-title');
      return found.length === 3 && found;
    }, 15000);
    assert.deepEqual(titles, ['add a verbose flag', 'why does the build fail', 'first message of the long session']);

    // The long session opens at its end; scrolled back, older ranges are read up to its first message.
    await openRecordingFrames(session, 2);
    await assertDrawnOnce(session);
    await waitFor('the newest bubbles', async () => (await texts(session, '.chat-text')).at(-1)?.startsWith('message 1499 '), 15000);
    assert.equal((await texts(session, '.chat-text')).includes('first message of the long session'), false);
    // Scrolled to its end: the newest bubble is in view.
    await waitFor('the view at the end', () => session.executeScript(`
      const body = document.querySelector('.chat-reader-body');
      const last = [...document.querySelectorAll('.chat-message-row')].at(-1).getBoundingClientRect();
      return body.scrollHeight > body.clientHeight && last.bottom <= body.getBoundingClientRect().bottom + 1 && last.bottom > body.getBoundingClientRect().top;
    `), 5000);
    // The list is laid out from its end: its top is at the most negative scroll position.
    await waitFor('the first message after scrolling back', () => session.executeScript(`
      const body = document.querySelector('.chat-reader-body');
      body.scrollTop = -body.scrollHeight;
      return document.querySelector('.chat-text')?.textContent === 'first message of the long session';
    `), 30000, 50);
    // Only the bubbles near the view are in the page.
    const drawn = (await texts(session, '.chat-text')).length;
    assert.ok(drawn > 0 && drawn < 200, `${drawn} bubbles in the page`);
    await (await session.findElement(By.css('.chat-reader-btn.btn-secondary'))).click();

    await openRecordingFrames(session, 0);
    await assertDrawnOnce(session);
    await waitFor('the bubbles', async () => (await texts(session, '.chat-text')).length === 2, 10000);
    assert.deepEqual(await texts(session, '.chat-message-row .chat-text'), ['add a verbose flag', 'Added the flag.']);
    assert.match((await texts(session, '.chat-thinking'))[0], /look at args first/);
    await screenshotWhenPainted(session, 'history-chat.png');

    await (await session.findElement(By.css('.chat-reader-btn.btn-primary'))).click();
    await waitFor('the resumed agent in the new tab', async () => (await screenText(session)).includes(`--resume ${CLAUDE_TOKEN}`), 15000);
    assert.equal((await session.findElements(By.css('.chat-reader-container'))).length, 0);
    // Give a second start time to show itself: none may come.
    await new Promise((r) => setTimeout(r, 1500));
    const starts = readFileSync(log, 'utf8').trim().split('\n');
    assert.equal(starts.length, 1, starts.join('\n'));
    assert.match(starts[0], new RegExp(`--resume ${CLAUDE_TOKEN}`));
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});

// Eight sessions shaped like Claude Code's, opened one after another in the history tab: short and long, with thinking,
// tool calls and their results (one over a megabyte, so that the first bubbles come from one range of the file and
// the ones before them from the next), a compacted one, code, large attachments and a long answer.
const EIGHT = [
  { turns: [{ prompt: 'say hello', answer: 'Hello! What shall we work on today?' }] },
  {
    turns: ['add a verbose flag', 'print it in the help', 'test it'].map((prompt, i) => ({
      prompt,
      thinking: `The user wants step ${i + 1}. ${filler(600, 20 + i)}`,
      answer: `Done with step ${i + 1}: ${filler(300, 30 + i)}`,
    })),
  },
  {
    turns: [{
      prompt: 'why do the tests fail',
      thinking: 'Run the suite and read its log.',
      tools: [{ name: 'Bash', input: { command: 'npm test 2>&1' }, output: filler(1_300_000, 41) }],
      answer: 'Two tests fail because the fixture folder is missing.',
    }],
  },
  {
    turns: Array.from({ length: 40 }, (_, i) => ({
      prompt: `refactor module ${i}`,
      tools: [{ name: 'Read', input: { file_path: `/w/src/m${i}.ts` }, output: filler(3000, 50 + i) }],
      answer: `Module ${i} now exports one function. ${filler(400, 90 + i)}`,
    })),
  },
  {
    compacted: true,
    turns: [
      { prompt: 'continue with the build script', answer: 'The script now runs the linker last.' },
      { prompt: 'and the docs', thinking: 'Update the README.', answer: 'The README says how to build.' },
    ],
  },
  {
    turns: [{
      prompt: 'show me a parser',
      answer: 'Here it is:\n\n```ts\nexport function parse(text: string) {\n    return text.split("\\n");\n}\n```\n\nIt splits on line feeds.',
    }],
  },
  {
    snapshotBytes: 110_000,
    turns: Array.from({ length: 6 }, (_, i) => ({ prompt: `check step ${i}`, answer: `Step ${i} checks out.` })),
  },
  { turns: [{ prompt: 'explain the release process', answer: `The release process: ${filler(8000, 99)}` }] },
];

test('history: eight Claude Code sessions opened one after another each draw their bubbles once', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
  const project = join(env.HOME, 'proj');
  mkdirSync(project, { recursive: true });
  const dir = join(env.HOME, '.claude', 'projects', '-proj');
  mkdirSync(dir, { recursive: true });
  const now = Date.now() / 1000;
  EIGHT.forEach((spec, i) => {
    const token = `8e1f0c2d-3b4a-4c5d-9e6f-${String(i).padStart(12, '0')}`;
    const file = join(dir, `${token}.jsonl`);
    writeFileSync(file, claudeSessionText({ token, cwd: project, ...spec }));
    // The list is newest first: the first session is the first card.
    utimesSync(file, now - 60 * (i + 1), now - 60 * (i + 1));
  });
  await withWindow(env, async (session) => {
    await prepareLaunchpad(session);
    await (await waitFor('the History tab', async () => (await session.findElements(By.css('.right-tab')))[1])).click();
    const titles = await waitFor('eight history cards', async () => {
      const found = await texts(session, '.history-card:not(.history-card-skeleton) .history-card-title');
      return found.length === EIGHT.length && found;
    }, 15000);
    assert.deepEqual(titles, EIGHT.map((spec) => spec.turns[0].prompt));
    for (const [i, spec] of EIGHT.entries()) {
      await openRecordingFrames(session, i);
      const seen = await assertDrawnOnce(session);
      console.log(`session ${i + 1}: ${seen}`);
      // The newest bubble is the session's last answer, at the bottom of the view.
      const last = spec.turns.at(-1).answer.split('\n')[0];
      await waitFor(`session ${i + 1}'s last answer at the bottom`, () => session.executeScript(`
        const body = document.querySelector('.chat-reader-body').getBoundingClientRect();
        const rows = [...document.querySelectorAll('.chat-message-row')];
        const newest = rows.at(-1);
        return newest.querySelector('.chat-text')?.textContent.startsWith(arguments[0]) &&
          newest.getBoundingClientRect().bottom <= body.bottom + 1 && newest.getBoundingClientRect().bottom > body.top;
      `, last), 5000);
      if (i === 3) saveScreenPicture('history-forty-turns.png');
    }
  });
});

test('tasks: added, renamed and moved are in tasks.json, survive a reload and are sent into a terminal', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const tasksFile = join(env.HOME, '.tasven-cli', 'tasks.json');
  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await prepareLaunchpad(session);
    const stored = () => (existsSync(tasksFile) ? JSON.parse(readFileSync(tasksFile, 'utf8') || '[]') : []);

    for (const title of ['echo first-$((2+3))', 'second task']) {
      await (await waitFor('the add button', async () => (await session.findElements(By.css('.task-fab-simple')))[0])).click();
      const edit = await waitFor('the rename field', async () => (await session.findElements(By.css('.task-title-edit')))[0]);
      // The field opens with its whole text selected: typing replaces it.
      await edit.sendKeys(title, Key.ENTER);
    }
    await waitFor('both tasks on disk', async () => {
      const titles = stored().map((t) => t.title).join('|');
      return titles === 'second task|echo first-$((2+3))' || Promise.reject(new Error(`stored: ${titles}; shown: ${(await texts(session, '.task-title-text')).join('|')}`));
    }, 5000);

    // The check button moves the first task into In Progress.
    const first = await session.findElement(By.xpath("//div[contains(@class,'task-card')][.//span[text()='echo first-$((2+3))']]"));
    await (await first.findElement(By.css('.task-check-btn'))).click();
    await waitFor('its new status on disk', async () => stored().find((t) => t.title.startsWith('echo'))?.status === 'working', 5000);
    assert.deepEqual(await texts(session, '.task-section-header'), ['In Progress', 'To-do']);

    await session.navigate().refresh();
    await waitFor('the tasks after the reload', async () => (await texts(session, '.task-title-text')).join('|') === 'echo first-$((2+3))|second task', 15000);

    const card = await waitFor('the terminal card', async () => (await session.findElements(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon')))[0]);
    await card.click();
    await waitFor('a prompt', async () => /[$#] *$/m.test(await screenText(session)), 15000);
    const sendButton = await session.findElement(By.xpath("//div[contains(@class,'task-card')][.//span[text()='echo first-$((2+3))']]//button[contains(@class,'task-slot-send')]"));
    await sendButton.click();
    await waitFor('the task run in the shell', async () => (await screenText(session)).includes('first-5'), 10000);
    await screenshotWhenPainted(session, 'task-board.png');

    // Deleted, then the right panel hidden at once, inside the 300 ms the card takes to leave: the board is gone
    // before its removal timer fires, and the task must not come back.
    await session.executeScript(`
      const card = [...document.querySelectorAll('.task-card')].find((c) => c.textContent.includes('second task'));
      card.querySelector('.task-slot-delete').click();
      document.querySelector('button[aria-label="Toggle right panel"]').click();`);
    await waitFor('the panel hidden', async () => (await session.findElements(By.css('.task-fab-simple'))).length === 0, 5000);
    await waitFor('the delete on disk', async () => stored().map((t) => t.title).join('|') === 'echo first-$((2+3))', 5000);
    await (await session.findElement(By.css('button[aria-label="Toggle right panel"]'))).click();
    await waitFor('the board again', async () => (await texts(session, '.task-title-text')).join('|') === 'echo first-$((2+3))', 5000);

    // The fault this guards against: the centre panel gave the shell the keyboard 10 ms after the click on "+", before
    // the title field was there, and the first letter of each title went into the shell. Three titles typed 40 ms
    // after the click at 25 ms a key: each whole, and no key in the shell, where one would stand in front of the
    // command typed there next (or have run with the title's Enter).
    const shellBefore = (await screenText(session)).trimEnd();
    const plus = await session.findElement(By.css('.task-fab-simple'));
    const titles = ['zebra crossing', 'quiet harbor', 'violet ember'];
    for (const title of titles) {
      let keys = session.actions().click(plus).pause(40);
      for (const key of [...title, Key.ENTER]) keys = keys.sendKeys(key).pause(25);
      await keys.perform();
    }
    await waitFor('the three titles on disk', async () => {
      const all = stored().map((t) => t.title).join('|');
      return all === 'violet ember|quiet harbor|zebra crossing|echo first-$((2+3))' || Promise.reject(new Error(`stored: ${all}`));
    }, 5000);
    await session.actions().click(await session.findElement(By.css('.xterm'))).sendKeys('echo done-$((6*7))', Key.ENTER).perform();
    await waitFor('the shell to run the next command', async () => (await screenText(session)).includes('done-42'), 10000);
    const prompt = shellBefore.slice(shellBefore.lastIndexOf('\n') + 1);
    assert.equal((await screenText(session)).trimEnd(), `${shellBefore} echo done-$((6*7))\ndone-42\n${prompt}`);
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
