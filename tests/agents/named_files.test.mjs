// A hand-over whose text names a file by "@" is an agent's turn like any other.
//
// Gemini CLI reports such a request with the file's content after it ("--- Content from
// referenced files --- ... --- End of content ---"): its turn was taken for nobody's, and the
// call waited out the silence rule, 22 s alone and up to 50 s on a shared core, though Gemini
// CLI had answered within 2 s. Each CLI of a three-agent tab is handed a text that names a file
// of its folder; the call's output is the answer its report of the turn carried, not lines read
// off its screen once it fell silent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { GREETING } from './fake_model.mjs';
import { inThreeAgentTab, endpointClient, sendToPane } from './three_agent_tab.mjs';

test('a hand-over naming a file by @ completes with the answer its turn reported, in each CLI', async () => {
  await inThreeAgentTab(async ({ session, model, panes }) => {
    const endpoint = await endpointClient(session);
    try {
      let tag = 60;
      for (const [tool, pane] of Object.entries(panes)) {
        for (const words of [(n) => `read @notes.md and say hello ${n}`, (n) => `say hello ${n} to @notes.md now`]) {
          tag += 1;
          const text = words(tag);
          const asked = model.requests.length;
          const r = await sendToPane(endpoint, { id: pane.id, text, timeout_sec: 90 });
          // Claude Code and Gemini CLI read the file and send its content with the request (Codex
          // leaves the path to the model).
          const sent = model.requests.slice(asked).map((q) => JSON.stringify(q.body ?? {}));
          if (tool !== 'codex')
            assert.ok(sent.some((b) => b.includes('The build runs on Debian')), `${tool} did not read the file named by @`);
          console.log(`${tool}, "${text}": "${r.status}" in ${r.seconds} s`);
          assert.equal(r.status, 'completed', `${tool}: ${JSON.stringify(r)}`);
          assert.equal(r.output, `${GREETING} ${tag}`, `${tool}: not the answer its report carried: ${JSON.stringify(r)}`);
        }
      }
    } finally {
      await endpoint.close().catch(() => {});
    }
  }, {
    prepare: (work) => writeFileSync(join(work, 'notes.md'), '# Notes\n\nThe build runs on Debian.\n'),
  });
});
