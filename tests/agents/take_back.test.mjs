// A hand-over that ends before its Enter takes its text back out of the agent's box, and it used
// to do so with a Ctrl+C whatever the box held: keys the user had typed behind the hand-over's
// text, while it waited for its Enter, went with it. Against the real Claude Code, Codex and
// Gemini CLI: the user types into the box as soon as a hand-over's text shows there; whatever
// order the keys and the Enter then come in, every key the user typed stays in the box, and
// none of it reaches the model. An arrow key the user presses there types no text: the
// hand-over's Enter is not held back for it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { invoke, waitFor, sleep } from '../window/harness.mjs';
import { squeeze, inThreeAgentTab, endpointClient, sendToPane } from './three_agent_tab.mjs';
import { GREETING } from './fake_model.mjs';

test('the user typing into the box while a hand-over waits for its Enter keeps every key they typed, and an arrow key holds back no Enter', async () => {
  await inThreeAgentTab(async ({ session, model, panes }) => {
    const endpoint = await endpointClient(session);
    try {
      let tag = 400;
      for (const [tool, pane] of Object.entries(panes)) {
        tag += 1;
        const mine = `mine ${tag} kept`;
        // Long enough for its Enter to wait half a second after the typing, short of a paste.
        const text = `say hello ${tag} ${'and then some more '.repeat(6)}`.trim();
        await sleep(500);
        const call = sendToPane(endpoint, { id: pane.id, text, timeout_sec: 60 });
        await waitFor(`${tool}: the hand-over's text drawn`, async () =>
          squeeze(await pane.show()).includes(squeeze(`say hello ${tag}`)), 15000, 20);
        for (const key of mine) await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: key });
        const r = await call;
        console.log(`${tool}, the user typing behind a hand-over: "${r.status}" in ${r.seconds.toFixed(1)} s` +
          (r.error ? ` (${r.error})` : ''));
        if (r.status === 'failed')
          assert.match(r.error, /with what the user typed after it|holds text the user typed/, `${tool}: ${r.error}`);
        else
          assert.equal(r.status, 'completed', `${tool}: ${JSON.stringify(r)}`);
        await waitFor(`${tool}: every key the user typed still in the box`, async () =>
          squeeze(await pane.show()).includes(squeeze(mine)), 15000, 250);
        const sent = model.requests.filter((q) => JSON.stringify(q.body ?? {}).includes(`mine ${tag}`));
        assert.deepEqual(sent.map((q) => q.url), [], `${tool}: the user's keys reached the model`);
        // The user clears the box for the next agent's turn.
        await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\x03' });
        await waitFor(`${tool}: the box cleared`, async () => !squeeze(await pane.show()).includes(squeeze(mine)), 15000, 250);

        tag += 10;
        const next = `say hello ${tag} ${'and then some more '.repeat(6)}`.trim();
        const moved = sendToPane(endpoint, { id: pane.id, text: next, timeout_sec: 60 });
        await waitFor(`${tool}: the second hand-over's text drawn`, async () =>
          squeeze(await pane.show()).includes(squeeze(`say hello ${tag}`)), 15000, 20);
        await invoke(session, 'vado_terminal_input', { sessionId: pane.id, data: '\x1b[D' });
        const m = await moved;
        console.log(`${tool}, Left pressed behind a hand-over: "${m.status}" in ${m.seconds.toFixed(1)} s`);
        assert.equal(m.status, 'completed', `${tool}: ${JSON.stringify(m)}`);
        assert.match(m.output, new RegExp(`${GREETING} ${tag}\\b`), `${tool}: ${m.output}`);
      }
    } finally {
      await endpoint.close().catch(() => {});
    }
  });
});
