// A stop is a stop: a hand-over's call ends "interrupted" only when its turn was stopped.
//
// A hand-over to Codex whose answer quoted "Conversation interrupted" came back "interrupted"
// though it was answered in full: the stop line was matched anywhere in the turn's output, the
// request's echo and the answer included. And the stop keys were judged by the keys alone: an
// Esc that only closed a completion menu ended the call "interrupted" while the agent worked on,
// and a Ctrl+C over a box that Up and Down had left empty again was not counted.
//
// Each CLI once, in one three-agent tab, against the fake model with "say hello" slowed so that
// a turn can be stopped, or a menu opened, midway. And a stop in a Codex turn whose start report
// never came: a stop key there went unnoted and the call said "completed" with Codex's stop line
// as its output.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, waitFor, sleep } from '../window/harness.mjs';
import { GREETING } from './fake_model.mjs';
import { squeeze, inThreeAgentTab, endpointClient, sendToPane } from './three_agent_tab.mjs';


// The line each CLI draws once its turn was stopped.
const STOP_LINES = {
  claude: 'What should Claude do instead?',
  codex: 'Conversation interrupted',
  gemini: 'Request cancelled.',
};
const UP = '\x1b[A';
const DOWN = '\x1b[B';

// Makes the installed hook script send no report of a turn's start while the file `flag`
// exists, as when Codex on a busy core runs none of its hooks for a turn.
function dropTurnStartsWhile(home, flag) {
  const script = join(home, '.tasven-cli', 'hooks', 'tasven-cli-hook.py');
  const text = readFileSync(script, 'utf8');
  const at = 'def report_line(data, env):\n    """The line for a hook\'s input, or None when nothing is to be sent."""\n';
  assert.ok(text.includes(at), 'the hook script has changed: this test needs a new place to drop reports');
  const drop = `    if isinstance(data, dict) and data.get("hook_event_name") == "UserPromptSubmit" and os.path.exists(${JSON.stringify(flag)}):\n        return None\n`;
  writeFileSync(script, text.replace(at, at + drop));
}

test('a hand-over that quotes a stop line completes, an Esc that closes a menu stops nothing, Ctrl+C after Up and Down stops, an Esc in a Codex turn never reported stops', async () => {
  await inThreeAgentTab(async ({ session, env, model, panes }) => {
    const endpoint = await endpointClient(session);
    const unreported = join(env.HOME, 'turn-starts-dropped');
    dropTurnStartsWhile(env.HOME, unreported);
    const asked = (text) =>
      waitFor(`the model asked "${text}"`, async () =>
        model.requests.some((r) => new RegExp(`${text}\\b`).test(JSON.stringify(r.body ?? {}))), 30000, 100);
    const keys = (pane, data) => invoke(session, 'vado_terminal_input', { sessionId: pane.id, data });
    try {
      let tag = 40;
      for (const [tool, pane] of Object.entries(panes)) {
        // The request, and the answer with it, quote this CLI's stop line and the others'.
        const others = Object.values(STOP_LINES).map((l) => `"${l}"`).join(', ');
        const text = `answer with: The server log shows "${STOP_LINES[tool]}" twice, then the retry went through (${others}).`;
        const answered = await sendToPane(endpoint, { id: pane.id, text, timeout_sec: 90 });
        console.log(`${tool}, quoting its stop line: "${answered.status}" in ${answered.seconds} s`);
        assert.equal(answered.status, 'completed', `${tool}: ${JSON.stringify(answered)}`);
        assert.ok(squeeze(answered.output).includes(squeeze('The server log shows')), `${tool}: ${answered.output}`);

        // An Esc that closes the @ menu the user opened during the turn.
        tag += 1;
        const menuCall = sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 120 });
        menuCall.catch(() => {}); // awaited below; a failure before then is the test's own
        await asked(`say hello ${tag}`);
        await sleep(1500);
        await keys(pane, '@no');
        await waitFor(`${tool}: its @ menu`, async () => /notes\.txt/.test(await pane.show()), 8000, 100);
        await keys(pane, '\x1b');
        await sleep(800);
        await keys(pane, '\x7f\x7f\x7f');
        const went = await menuCall;
        console.log(`${tool}, Esc closing its @ menu midway: "${went.status}" in ${went.seconds} s`);
        assert.equal(went.status, 'completed', `${tool}: ${JSON.stringify(went)}`);
        assert.match(went.output, new RegExp(`${GREETING} ${tag}\\b`));

        // Codex on a busy core at times runs none of its hooks for a turn: an Esc in a turn
        // whose start it never reported stops it all the same, and the call says so.
        if (tool === 'codex') {
          tag += 1;
          writeFileSync(unreported, '');
          const call = sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 120 });
          call.catch(() => {});
          await asked(`say hello ${tag}`);
          await sleep(1500);
          await keys(pane, '\x1b');
          const stopped = Date.now();
          const r = await call;
          rmSync(unreported);
          const after = (Date.now() - stopped) / 1000;
          await pane.show(); // for a failure's message
          console.log(`codex, Esc in a turn never reported: "${r.status}" ${after.toFixed(1)} s after the stop`);
          assert.equal(r.status, 'interrupted', JSON.stringify(r));
        }

        // Ctrl+C over a box that Up and Down left empty again. Codex may ask at Ctrl+C first
        // (the Ctrl+C test of agent_cli covers it).
        if (tool === 'codex') continue;
        tag += 1;
        const stopCall = sendToPane(endpoint, { id: pane.id, text: `say hello ${tag}`, timeout_sec: 120 });
        stopCall.catch(() => {});
        await asked(`say hello ${tag}`);
        await sleep(1500);
        await keys(pane, UP);
        await sleep(500);
        await keys(pane, DOWN);
        await sleep(800);
        await keys(pane, '\x03');
        const stopped = Date.now();
        const r = await stopCall;
        const after = (Date.now() - stopped) / 1000;
        await pane.show(); // for a failure's message
        console.log(`${tool}, Ctrl+C after Up and Down: "${r.status}" ${after.toFixed(1)} s after the stop`);
        assert.equal(r.status, 'interrupted', `${tool}: ${JSON.stringify(r)}`);
        assert.ok(after < 2, `${tool}: the call ended ${after} s after the stop`);
      }
    } finally {
      await endpoint.close().catch(() => {});
    }
  }, {
    model: { helloDelayMs: 12000 },
    prepare: (work) => {
      mkdirSync(join(work, 'src'), { recursive: true });
      writeFileSync(join(work, 'notes.txt'), 'notes\n');
      writeFileSync(join(work, 'src', 'main.c'), 'int main(void) { return 0; }\n');
    },
  });
});
