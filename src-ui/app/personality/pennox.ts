// The personality test: a Claude Code skill ("pennox") that the interface downloads into Claude Code's skill folder
// at every start, and the two-stage run in one tab: "/insights" writes Claude Code's usage report, then, as soon as
// the report is fresh, the tab restarts under a new id running "/pennox", which reads it.
import { backendApi, isShellPresent } from "../api/backendApi";
import type { TranslateFn as Translate } from "../i18n/translate";
import { randomUuid, type Action, type TerminalTab } from "../shared/store";

export interface SkillFile {
  /** Below the skill source's base address. */
  remote: string;
  /** Below the skill folder (~/.claude/skills/pennox). */
  local: string;
}

export const PENNOX_SKILL_FILES: readonly SkillFile[] = [
  { remote: "SKILL.md", local: "SKILL.md" },
  { remote: "matrix.json", local: "matrix.json" },
  { remote: "scripts/analyze.js", local: "scripts/analyze.js" },
  { remote: "scripts/inject.js", local: "scripts/inject.js" },
];

export const PENNOX_PERSONA_CODES: readonly string[] = [
  "RDVL", "RDVH", "RDAL", "RDAH", "RTVL", "RTVH", "RTAL", "RTAH",
  "EDVL", "EDVH", "EDAL", "EDAH", "ETVL", "ETVH", "ETAL", "ETAH",
];

export const PENNOX_PERSONA_IMAGES: readonly SkillFile[] = PENNOX_PERSONA_CODES.map((code) => ({
  remote: `personas/images/${code}.png`,
  local: `images/${code}.png`,
}));

export const FETCH_TIMEOUT_MS = 10_000;
export const REPORT_POLL_MS = 3_000;
export const REPORT_WAIT_MS = 300_000;
/** A report counts as fresh when written after (start time - this), in whole seconds. */
export const REPORT_SLACK_S = 5;

// ---- Skill source -----------------------------------------------------------------------------------------------

export interface SkillSource {
  /** Without a trailing "/". */
  baseUrl: string;
  /** Remote path -> lower-case hex SHA-256. */
  digests: ReadonlyMap<string, string>;
}

/**
 * Reads a digest table in `sha256sum`'s output form, one "<hex>  <path>" a line (a "*" before the path, as the
 * binary mode writes it, is allowed), so that the build setting can be made with
 * `sha256sum SKILL.md matrix.json scripts/*.js personas/images/*.png` in the site's skill folder.
 * Lines that are not of that form are skipped.
 */
export function parseDigestTable(text: string): Map<string, string> {
  const table = new Map<string, string>();
  for (const line of text.split(/\r?\n/)) {
    const m = /^\s*([0-9a-fA-F]{64})\s+\*?(\S.*?)\s*$/.exec(line);
    if (m) table.set(m[2]!, m[1]!.toLowerCase());
  }
  return table;
}

/** Where a window test points the sync (JSON {baseUrl, digests}); honoured only under WebDriver automation. */
export const TEST_SKILL_SOURCE_KEY = "tasven:test-skill-source";

/** Where a window test shortens the wait for the usage report (milliseconds); honoured only under WebDriver automation. */
export const TEST_REPORT_WAIT_KEY = "tasven:test-report-wait-ms";

function reportWaitMs(): number {
  if (typeof navigator === "undefined" || !navigator.webdriver) return REPORT_WAIT_MS;
  try {
    const ms = Number(window.localStorage.getItem(TEST_REPORT_WAIT_KEY));
    return Number.isFinite(ms) && ms > 0 ? ms : REPORT_WAIT_MS;
  } catch {
    return REPORT_WAIT_MS;
  }
}

function automationOverride(): SkillSource | undefined {
  if (typeof navigator === "undefined" || !navigator.webdriver) return undefined;
  try {
    const raw = window.localStorage.getItem(TEST_SKILL_SOURCE_KEY);
    if (raw === null) return undefined;
    const parsed = JSON.parse(raw) as { baseUrl?: unknown; digests?: unknown };
    if (typeof parsed.baseUrl !== "string" || typeof parsed.digests !== "string") return undefined;
    return { baseUrl: parsed.baseUrl.replace(/\/+$/, ""), digests: parseDigestTable(parsed.digests) };
  } catch {
    return undefined;
  }
}

/**
 * The build settings: VITE_TASVEN_SKILL_URL (default: the "skills/pennox" folder of VITE_TASVEN_SITE_URL) and
 * VITE_TASVEN_SKILL_DIGESTS (the table above). Undefined when no address is configured.
 */
export function skillSource(): SkillSource | undefined {
  const override = automationOverride();
  if (override !== undefined) return override;
  const env = import.meta.env as Record<string, string | undefined>;
  const site = env.VITE_TASVEN_SITE_URL;
  const base = env.VITE_TASVEN_SKILL_URL || (site ? `${site.replace(/\/+$/, "")}/skills/pennox` : "");
  if (!base) return undefined;
  return { baseUrl: base.replace(/\/+$/, ""), digests: parseDigestTable(env.VITE_TASVEN_SKILL_DIGESTS ?? "") };
}

// ---- Skill sync -------------------------------------------------------------------------------------------------

function toHex(buffer: ArrayBuffer): string {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The file's bytes exactly as served, once their digest matched; the time-out covers the body too. */
async function fetchVerified(source: SkillSource, subtle: SubtleCrypto, file: SkillFile): Promise<Uint8Array> {
  const expected = source.digests.get(file.remote)!;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), FETCH_TIMEOUT_MS);
  try {
    const response = await fetch(`${source.baseUrl}/${file.remote}`, { signal: abort.signal, cache: "no-store" });
    if (!response.ok) throw new Error(`${file.remote}: ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (toHex(await subtle.digest("SHA-256", bytes)) !== expected) {
      throw new Error(`${file.remote}: digest does not match`);
    }
    return bytes;
  } catch (error) {
    if (abort.signal.aborted) throw new Error(`${file.remote}: no answer within ${FETCH_TIMEOUT_MS / 1000} s`);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

const ignore = (): void => {};

/**
 * Downloads the skill into Claude Code's skill folder: the four logic files every time, the persona images on a
 * first install. Everything is downloaded and checked before anything is written, so a failed sync never leaves a
 * mix of old and new files; SKILL.md, which marks the skill as installed, is written last, so a first install that
 * fails part-way is tried again in full at the next start.
 */
export function syncPennoxSkill(): Promise<void> {
  if (!isShellPresent()) return Promise.resolve();
  lastSync = runSync();
  return lastSync.then(ignore);
}

/** Why a sync left the skill out: the build names no source, or it names one and the download failed. */
type SyncOutcome = "synced" | "unconfigured" | "failed";

/** The outcome of this page's sync, which a test start waits for; undefined before the sync began. */
let lastSync: Promise<SyncOutcome> | undefined;

class UnconfiguredSource extends Error {}

async function runSync(): Promise<SyncOutcome> {
  try {
    const source = skillSource();
    if (source === undefined) throw new UnconfiguredSource("no skill source address configured");
    const subtle = globalThis.crypto?.subtle;
    if (subtle === undefined) throw new Error("crypto.subtle is not available");
    // A failing question counts as installed: re-writing the logic files is harmless, the images are large.
    const installed = await backendApi.checkSkillInstalled("pennox").then(
      (answer) => answer !== false,
      () => true,
    );
    const files = installed ? PENNOX_SKILL_FILES : [...PENNOX_SKILL_FILES, ...PENNOX_PERSONA_IMAGES];
    const missing = files.find((file) => !source.digests.has(file.remote));
    if (missing !== undefined) throw new UnconfiguredSource(`${missing.remote}: no digest configured`);
    const fetched = await Promise.all(files.map((file) => fetchVerified(source, subtle, file)));
    const write = (i: number): Promise<unknown> => backendApi.writeSkillFile(files[i]!.local, fetched[i]!);
    const marker = files.findIndex((file) => file.local === "SKILL.md");
    await Promise.all(files.map((_, i) => (i === marker ? undefined : write(i))));
    await write(marker);
    console.info(
      installed
        ? "[pennox] skill logic synced (images already present)"
        : "[pennox] first-time install complete (images + logic)",
    );
    return "synced";
  } catch (error) {
    console.warn("[pennox] skill sync failed:", error);
    return error instanceof UnconfiguredSource ? "unconfigured" : "failed";
  }
}

// ---- The two-stage start ----------------------------------------------------------------------------------------

export interface PennoxTestEnv {
  /** The tab with this id as the store holds it now; undefined once it is closed. */
  tab: (id: string) => TerminalTab | undefined;
  dispatch: (action: Action) => void;
  /** The interface language; "en" when empty. */
  lang: string;
  t: Translate;
  showToast: (text: string) => void;
}

/** A test under way in one tab. */
export interface PennoxRun {
  readonly tabId: string;
  /** Ends the run where it stands: no later step, no toast. Its owner calls it when the tab closes. */
  cancel: () => void;
  /** Settles once the run has ended: stage 2 begun, a toast shown, or cancelled. */
  readonly ended: Promise<void>;
}

/**
 * Stage 1 in the tab `tabId` ("/insights"), then, once Claude Code's usage report is newer than the start (less 5 s
 * of clock slack), stage 2 in the same tab under a new id ("/pennox"). Every step after a wait acts on that tab by
 * its id, never on whichever tab is active by then, and the run stops when its owner cancels it: the tab it was
 * started for is the only one it may change.
 */
export function startPennoxTest(env: PennoxTestEnv, tabId: string, folder?: string): PennoxRun {
  let cancelled = false;
  let stopPoll = ignore;
  let end!: () => void;
  const ended = new Promise<void>((resolve) => {
    end = resolve;
  });
  const run: PennoxRun = {
    tabId,
    ended,
    cancel: () => {
      cancelled = true;
      stopPoll();
      end();
    },
  };
  // The tab still waits on its launchpad for this test: a tab closed, or given another tool in the meantime, is not
  // the test's to take.
  const tabWaits = (): boolean => !cancelled && env.tab(tabId)?.tool === null;
  if (!tabWaits()) {
    end();
    return run;
  }
  void (async () => {
    const reason = await skillMissingReason();
    if (!tabWaits()) return end();
    if (reason !== undefined) {
      env.showToast(env.t(reason));
      return end();
    }
    if (folder !== undefined && folder !== "") env.dispatch({ type: "SET_FOLDER", path: folder, id: tabId });
    await backendApi.writeSkillFile(".user_lang", new TextEncoder().encode(env.lang || "en")).catch(ignore);
    if (!tabWaits()) return end();
    stopPoll = pollForReport(env, tabId, () => cancelled, end);
  })();
  return run;
}

/**
 * Without the skill, Claude Code would run "/insights" and then stop at "Unknown command: /pennox": the test
 * starts only once this page's sync has ended and the skill folder holds the skill (from this sync or an earlier
 * one). A failing question counts as installed, as in the sync.
 */
async function skillMissingReason(): Promise<"pennox.skill_unconfigured" | "pennox.skill_download_failed" | undefined> {
  const outcome = await lastSync;
  const installed = await backendApi.checkSkillInstalled("pennox").then(
    (answer) => answer !== false,
    () => true,
  );
  if (installed) return undefined;
  return outcome === "unconfigured" || (outcome === undefined && skillSource() === undefined)
    ? "pennox.skill_unconfigured"
    : "pennox.skill_download_failed";
}

/** Starts stage 1 and polls for its report; returns what stops the poll. */
function pollForReport(env: PennoxTestEnv, tabId: string, cancelled: () => boolean, end: () => void): () => void {
  const startS = Math.floor(Date.now() / 1000);
  env.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: "insights_prerun" });
  const began = Date.now();
  const waitMs = reportWaitMs();
  // Ticks overlap when a report query takes longer than a tick; only the first to see a fresh report moves on.
  let finished = false;
  const timer = setInterval(() => {
    void tick();
  }, REPORT_POLL_MS);
  const finish = (): void => {
    finished = true;
    clearInterval(timer);
  };
  async function tick(): Promise<void> {
    if (finished) return;
    if (Date.now() - began > waitMs) {
      finish();
      env.showToast(env.t("pennox.insights_timeout"));
      end();
      return;
    }
    const mtime = await backendApi.checkPennoxReportMtime().catch(() => 0);
    if (finished || cancelled() || !(typeof mtime === "number" && mtime > startS - REPORT_SLACK_S)) return;
    finish();
    await backendApi.vadoTerminalKill(tabId).catch(ignore);
    if (!cancelled()) {
      env.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: "pennox" });
      env.dispatch({ type: "RESTART_TERMINAL", id: tabId, newId: randomUuid() });
    }
    end();
  }
  return finish;
}
