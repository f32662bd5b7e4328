// The settings that keep the real agent CLIs offline and away from their first-run questions:
// all three in one private home, each pointed at the fake model on loopback.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, repoRoot, privateEnv } from '../window/harness.mjs';

export const CLI_BIN = join(repoRoot, 'node_modules', '.bin');
const KEY = 'fake-key-for-the-test-model-0123456789';

// What each CLI draws once its prompt takes input (Claude Code as a multi-agent pane starts
// it, with its permission checks off). Codex in a narrow pane has other hints in its footer.
export const READY = {
  claude: /bypass permissions on/,
  codex: /\? for shortcuts|Ask Codex to do anything/,
  gemini: /Type your message/,
};

// Settings of all three CLIs in one private home; `work` is the folder the pane runs in.
export function agentEnv(modelUrl) {
  const env = privateEnv();
  const home = env.HOME;
  const work = join(home, 'work');
  mkdirSync(work, { recursive: true });

  // Claude Code: onboarding done and the work folder trusted, or it asks first.
  writeFileSync(
    join(home, '.claude.json'),
    JSON.stringify({
      hasCompletedOnboarding: true,
      bypassPermissionsModeAccepted: true,
      projects: { [work]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
    }),
  );
  // Codex: a provider of its own for the fake model, the work folder trusted.
  mkdirSync(join(home, '.codex'), { recursive: true });
  writeFileSync(
    join(home, '.codex', 'config.toml'),
    [
      'model = "fake-model"',
      'model_provider = "fake"',
      'check_for_update_on_startup = false',
      '',
      '[model_providers.fake]',
      'name = "fake"',
      `base_url = "${modelUrl}/v1"`,
      'env_key = "FAKE_MODEL_KEY"',
      'wire_api = "responses"',
      '',
      `[projects."${work}"]`,
      'trust_level = "trusted"',
      '',
    ].join('\n'),
  );
  // Gemini CLI: API-key login, no folder trust question, no statistics or update checks.
  mkdirSync(join(home, '.gemini'), { recursive: true });
  writeFileSync(
    join(home, '.gemini', 'settings.json'),
    JSON.stringify({
      security: { auth: { selectedType: 'gemini-api-key' }, folderTrust: { enabled: false } },
      privacy: { usageStatisticsEnabled: false },
      telemetry: { enabled: false },
      general: { disableAutoUpdate: true, disableUpdateNag: true },
    }),
  );

  Object.assign(env, {
    PATH: `${CLI_BIN}:${env.PATH}`,
    ANTHROPIC_BASE_URL: modelUrl,
    ANTHROPIC_AUTH_TOKEN: KEY,
    // Claude Code otherwise offers MCP tools only through its tool search, which a model
    // has to ask for first; the fake model answers with the tool itself.
    ENABLE_TOOL_SEARCH: 'false',
    DISABLE_TELEMETRY: '1',
    DISABLE_AUTOUPDATER: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    FAKE_MODEL_KEY: KEY,
    GEMINI_API_KEY: KEY,
    GOOGLE_GEMINI_BASE_URL: modelUrl,
    // Gemini CLI restarts itself once to raise its heap limit, which doubles its start-up.
    GEMINI_CLI_NO_RELAUNCH: 'true',
  });
  // The launcher gives a pane's Claude Code --dangerously-skip-permissions, which Claude
  // Code refuses as root unless told that it runs in a sandbox; CI runs as root.
  if (process.getuid?.() === 0) env.IS_SANDBOX = '1';
  // The program hands its own environment to the agents, and CI's runner sets CI=true:
  // Gemini CLI then takes itself for a non-interactive run, finds no prompt on stdin and
  // exits with 42. A user's desktop session has no such variable.
  for (const name of ['CI', 'CONTINUOUS_INTEGRATION', 'BUILD_NUMBER', 'RUN_ID']) delete env[name];
  return { env, work };
}

// The URL of each multi-agent pane's own MCP server, by short pane id, as `tasven-cli mcp-status`
// lists them for the program running with `env`.
export function paneServerUrls(env) {
  const report = execFileSync(binary, ['mcp-status'], { env, encoding: 'utf8' });
  const urls = {};
  for (const m of report.matchAll(/pane_id\s+\S*?(pane-\d+)\s+URL\s+(\S+)/g)) urls[m[1]] = m[2];
  return urls;
}
