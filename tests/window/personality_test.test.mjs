// The personality test in the real window: the skill comes from a loopback server that serves
// this test's own files with their digests, and a stand-in `claude` writes the usage report in
// stage 1 ("/insights") and reports what it was given in stage 2 ("/pennox").
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { clickWhenThere, privateEnv, reloadWithStorage, screenshotWhenPainted, screenText, sleep, waitFor, withWindow } from './harness.mjs';

const CODES = ['RDVL', 'RDVH', 'RDAL', 'RDAH', 'RTVL', 'RTVH', 'RTAL', 'RTAH',
  'EDVL', 'EDVH', 'EDAL', 'EDAH', 'ETVL', 'ETVH', 'ETAL', 'ETAH'];

// Remote path -> [local path, bytes]. SKILL.md has CR LF and a byte that is not UTF-8: a sync
// that decodes and re-encodes the text would write other bytes than the digest covers.
const FILES = new Map([
  ['SKILL.md', ['SKILL.md', Buffer.concat([Buffer.from('# stand-in skill\r\n'), Buffer.from([0xff, 0x0a])])]],
  ['matrix.json', ['matrix.json', Buffer.from('{"axes":4}\n')]],
  ['scripts/analyze.js', ['scripts/analyze.js', Buffer.from('console.log("analyze");\n')]],
  ['scripts/inject.js', ['scripts/inject.js', Buffer.from('console.log("inject");\n')]],
  ...CODES.map((c) => [`personas/images/${c}.png`, [`images/${c}.png`, Buffer.from([0x89, 0x50, 0x4e, 0x47, c.charCodeAt(0), c.charCodeAt(3)])]]),
]);

const CLAUDE = `#!/bin/sh
case "$1" in
  /insights)
    mkdir -p "$HOME/.claude/usage-data"
    sleep 1
    echo '<html>usage</html>' > "$HOME/.claude/usage-data/report.html"
    printf 'insights report written\\r\\n' ;;
  /pennox)
    printf 'pennox stage lang=%s\\r\\n' "$(cat "$HOME/.claude/skills/pennox/.user_lang")" ;;
esac
exec sleep 600
`;

function serveSkill() {
  const served = [];
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/skill\//, '');
    const file = FILES.get(path);
    served.push(path);
    // The page's origin is the program's own scheme: the answer must allow it.
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(file[1]);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, served })));
}

test('the personality test: skill from the site, stage 1, then stage 2 under a new id', async () => {
  const { server, served } = await serveSkill();
  try {
    const env = privateEnv();
    const bin = join(env.HOME, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'claude'), CLAUDE);
    chmodSync(join(bin, 'claude'), 0o755);
    env.PATH = `${bin}:${env.PATH}`;
    const digests = [...FILES].map(([remote, [, bytes]]) => `${createHash('sha256').update(bytes).digest('hex')}  ${remote}`).join('\n');
    const skillDir = join(env.HOME, '.claude', 'skills', 'pennox');

    await withWindow(env, async (session) => {
      await reloadWithStorage(session, {
        'tq-lang': 'en',
        tasven_pinned_items: JSON.stringify(['agent:pennox']),
        'tasven:test-skill-source': JSON.stringify({ baseUrl: `http://127.0.0.1:${server.address().port}/skill/`, digests }),
      });

      // A first install: every file, with exactly the served bytes.
      await waitFor('the skill files', () => [...FILES.values()].every(([local]) => existsSync(join(skillDir, local))), 30000);
      for (const [remote, [local, bytes]] of FILES) {
        assert.deepEqual(readFileSync(join(skillDir, local)), bytes, remote);
      }
      assert.deepEqual([...new Set(served)].sort(), [...FILES.keys()].sort());

      await clickWhenThere(session, 'the personality-test card', '.launchpad-card-group[data-key="pennox"] .launchpad-card');
      const tabTitle = () => session.executeScript('return document.querySelector(".chrome-tab.active .tab-title")?.textContent ?? ""');
      const activeId = () => session.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? ""');
      await waitFor('stage 1', async () => (await tabTitle()) === 'Personality Test (1/2)', 20000);
      const stage1Id = await activeId();
      await waitFor('the report from stage 1', async () => (await screenText(session, stage1Id)).includes('insights report written'), 20000);

      await waitFor('stage 2', async () => (await tabTitle()) === 'Personality Test (2/2)', 20000);
      const stage2Id = await activeId();
      assert.notEqual(stage2Id, stage1Id);
      assert.equal((await session.findElements(By.css('.chrome-tab'))).length, 1, 'one tab through both stages');
      await waitFor('the skill in stage 2', async () => (await screenText(session, stage2Id)).includes('pennox stage lang=en'), 20000);
      await screenshotWhenPainted(session, 'personality-test-stage2.png');
    });
  } finally {
    server.close();
  }
});

// A test whose tab is closed during stage 1 is over: its poll must not outlive the tab and show its time-out
// minutes later over whatever the user does then. The wait for the report is cut to 6 s; a test left running in
// its tab shows the time-out at that point, which proves the wait was short enough to have shown the first one.
test('the personality test ends with its tab: no time-out toast after the tab is closed in stage 1', async () => {
  const { server } = await serveSkill();
  try {
    const env = privateEnv();
    const bin = join(env.HOME, 'bin');
    mkdirSync(bin, { recursive: true });
    // Stage 1 that never writes its report.
    writeFileSync(join(bin, 'claude'), '#!/bin/sh\nprintf "insights running\\r\\n"\nexec sleep 600\n');
    chmodSync(join(bin, 'claude'), 0o755);
    env.PATH = `${bin}:${env.PATH}`;
    const digests = [...FILES].map(([remote, [, bytes]]) => `${createHash('sha256').update(bytes).digest('hex')}  ${remote}`).join('\n');
    const skillDir = join(env.HOME, '.claude', 'skills', 'pennox');
    const WAIT_MS = 6000;

    await withWindow(env, async (session) => {
      await reloadWithStorage(session, {
        'tq-lang': 'en',
        tasven_pinned_items: JSON.stringify(['agent:pennox']),
        'tasven:test-skill-source': JSON.stringify({ baseUrl: `http://127.0.0.1:${server.address().port}/skill/`, digests }),
        'tasven:test-report-wait-ms': String(WAIT_MS),
      });
      await waitFor('the skill files', () => existsSync(join(skillDir, 'SKILL.md')), 30000);
      const tabTitle = () => session.executeScript('return document.querySelector(".chrome-tab.active .tab-title")?.textContent ?? ""');
      const toasts = () => session.executeScript('return [...document.querySelectorAll(".toast-notification")].map((e) => e.textContent)');
      const startTest = async () => {
        await clickWhenThere(session, 'the personality-test card', '.launchpad-card-group[data-key="pennox"] .launchpad-card');
        await waitFor('stage 1', async () => (await tabTitle()) === 'Personality Test (1/2)', 20000);
        const id = await session.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId ?? ""');
        await waitFor('stage 1 running', async () => (await screenText(session, id)).includes('insights running'), 20000);
        return id;
      };

      const first = await startTest();
      await session.executeScript(
        'document.querySelector(`.chrome-tab[data-tab-id="${arguments[0]}"] .tab-close-btn`).click()', first);
      await waitFor('the launchpad of a fresh tab', () => session.executeScript('return !!document.querySelector(".launchpad-card")'));
      // Three times the wait: the closed test's poll would have timed out twice over.
      const end = Date.now() + 3 * WAIT_MS;
      while (Date.now() < end) {
        assert.deepEqual(await toasts(), [], 'a toast from the closed test');
        await sleep(200);
      }

      await startTest();
      const shown = await waitFor('the time-out of the test left running', async () => (await toasts()).join(''), 3 * WAIT_MS);
      assert.match(shown, /took too long/);
    });
  } finally {
    server.close();
  }
});
