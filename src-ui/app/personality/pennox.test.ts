import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { Action, TerminalTab } from "../shared/store";
import {
  PENNOX_PERSONA_IMAGES,
  PENNOX_SKILL_FILES,
  parseDigestTable,
  skillSource,
  startPennoxTest,
  syncPennoxSkill,
  TEST_REPORT_WAIT_KEY,
  TEST_SKILL_SOURCE_KEY,
} from "./pennox";
import { usePennoxTests } from "./usePennoxTests";

const api = vi.hoisted(() => ({
  shell: true,
  checkSkillInstalled: vi.fn(),
  writeSkillFile: vi.fn(),
  checkPennoxReportMtime: vi.fn(),
  vadoTerminalKill: vi.fn(),
}));

vi.mock("../api/backendApi", () => ({
  isShellPresent: () => api.shell,
  backendApi: {
    checkSkillInstalled: (...a: unknown[]) => api.checkSkillInstalled(...a),
    writeSkillFile: (...a: unknown[]) => api.writeSkillFile(...a),
    checkPennoxReportMtime: (...a: unknown[]) => api.checkPennoxReportMtime(...a),
    vadoTerminalKill: (...a: unknown[]) => api.vadoTerminalKill(...a),
  },
}));

vi.mock("../shared/store", () => ({ randomUuid: () => "new-id" }));

const BASE = "https://skills.test/pennox";
const ALL_FILES = [...PENNOX_SKILL_FILES, ...PENNOX_PERSONA_IMAGES];

// Bytes a text decode and re-encode would change: a lone 0xff, a byte-order mark and CR LF.
function servedBytes(remote: string): Uint8Array<ArrayBuffer> {
  return new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(remote), 0xff, 0x0d, 0x0a]);
}

const DIGESTS = new Map<string, string>();
beforeAll(async () => {
  for (const f of ALL_FILES) {
    const digest = await crypto.subtle.digest("SHA-256", servedBytes(f.remote));
    DIGESTS.set(f.remote, Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join(""));
  }
});

function digestTable(files = ALL_FILES, wrong?: string): string {
  return files
    .map((f) => `${f.remote === wrong ? "0".repeat(64) : DIGESTS.get(f.remote)}  ${f.remote}`)
    .join("\n");
}

/** The site: every file answers its bytes; `status` and `hang` change single files. */
function stubSite({ status = {}, hang = [] }: { status?: Record<string, number>; hang?: string[] } = {}) {
  const fetchMock = vi.fn((url: string, init?: RequestInit) => {
    const remote = url.slice(BASE.length + 1);
    if (hang.includes(remote)) {
      return new Promise<Response>((_, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    }
    return Promise.resolve(new Response(servedBytes(remote), { status: status[remote] ?? 200 }));
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

function writtenPaths(): string[] {
  return api.writeSkillFile.mock.calls.map((c) => c[0] as string);
}

beforeEach(() => {
  api.shell = true;
  api.checkSkillInstalled.mockReset().mockResolvedValue(true);
  api.writeSkillFile.mockReset().mockResolvedValue(null);
  api.checkPennoxReportMtime.mockReset().mockResolvedValue(0);
  api.vadoTerminalKill.mockReset().mockResolvedValue(null);
  vi.stubEnv("VITE_TASVEN_SKILL_URL", BASE);
  vi.stubEnv("VITE_TASVEN_SKILL_DIGESTS", digestTable());
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllEnvs();
  localStorage.clear();
});

describe("syncPennoxSkill", () => {
  it.each([
    { installed: true, files: PENNOX_SKILL_FILES, log: "[pennox] skill logic synced (images already present)" },
    { installed: false, files: ALL_FILES, log: "[pennox] first-time install complete (images + logic)" },
  ])("installed=$installed writes exactly the served bytes of its files", async ({ installed, files, log }) => {
    api.checkSkillInstalled.mockResolvedValue(installed);
    const fetchMock = stubSite();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await syncPennoxSkill();
    expect(fetchMock.mock.calls.map((c) => c[0]).sort()).toEqual(files.map((f) => `${BASE}/${f.remote}`).sort());
    expect(writtenPaths().sort()).toEqual(files.map((f) => f.local).sort());
    for (const [local, bytes] of api.writeSkillFile.mock.calls) {
      const file = files.find((f) => f.local === local)!;
      expect(Array.from(bytes as Uint8Array)).toEqual(Array.from(servedBytes(file.remote)));
    }
    // SKILL.md marks the skill installed: written last, a failed first install is tried again in full.
    expect(writtenPaths().at(-1)).toBe("SKILL.md");
    expect(info).toHaveBeenCalledWith(log);
  });

  it("treats a failing installed check as installed", async () => {
    api.checkSkillInstalled.mockRejectedValue("no home");
    stubSite();
    vi.spyOn(console, "info").mockImplementation(() => {});
    await syncPennoxSkill();
    expect(writtenPaths().sort()).toEqual(PENNOX_SKILL_FILES.map((f) => f.local).sort());
  });

  it.each([
    { name: "a logic file's digest differs", digests: () => digestTable(ALL_FILES, "scripts/inject.js"), error: "scripts/inject.js" },
    { name: "an image's digest differs on a first install", digests: () => digestTable(ALL_FILES, "personas/images/ETAH.png"), error: "ETAH.png", first: true },
    { name: "a logic file has no digest", digests: () => digestTable(ALL_FILES.slice(1)), error: "SKILL.md: no digest" },
    { name: "no digests are configured", digests: () => "", error: "no digest" },
    { name: "a file answers 404", digests: () => digestTable(), site: { status: { "matrix.json": 404 } }, error: "matrix.json: 404" },
  ])("writes nothing when $name", async ({ digests, site, error, first }) => {
    vi.stubEnv("VITE_TASVEN_SKILL_DIGESTS", digests());
    api.checkSkillInstalled.mockResolvedValue(!first);
    stubSite(site);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncPennoxSkill();
    expect(api.writeSkillFile).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe("[pennox] skill sync failed:");
    expect(String(warn.mock.calls[0]![1])).toContain(error);
  });

  it("writes nothing without crypto.subtle (an insecure page)", async () => {
    vi.stubGlobal("crypto", { getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto) });
    const fetchMock = stubSite();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncPennoxSkill();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(api.writeSkillFile).not.toHaveBeenCalled();
    expect(String(warn.mock.calls[0]![1])).toContain("crypto.subtle");
  });

  it("gives up on a file that does not answer within 10 s, writing nothing", async () => {
    vi.useFakeTimers();
    stubSite({ hang: ["matrix.json"] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const done = syncPennoxSkill();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(warn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(String(warn.mock.calls[0]![1])).toContain("matrix.json: no answer within 10 s");
    expect(api.writeSkillFile).not.toHaveBeenCalled();
  });

  it("does nothing outside the shell", async () => {
    api.shell = false;
    const fetchMock = stubSite();
    await syncPennoxSkill();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(api.checkSkillInstalled).not.toHaveBeenCalled();
  });
});

describe("skill source", () => {
  it("reads sha256sum output, binary marks and CR LF included", () => {
    const a = "a".repeat(64);
    const b = "B".repeat(64);
    const table = parseDigestTable(`${a}  SKILL.md\r\n${b} *personas/images/RDVL.png\nnot a line\n`);
    expect([...table]).toEqual([
      ["SKILL.md", a],
      ["personas/images/RDVL.png", "b".repeat(64)],
    ]);
  });

  // The override redirects what is written into Claude Code's skill folder: only a WebDriver-driven window,
  // which the program opens only for its tests, may use it.
  it.each([
    { webdriver: false, base: BASE },
    { webdriver: true, base: "http://127.0.0.1:9/skill" },
  ])("takes the stored test source only under automation ($webdriver)", ({ webdriver, base }) => {
    localStorage.setItem(TEST_SKILL_SOURCE_KEY, JSON.stringify({ baseUrl: "http://127.0.0.1:9/skill/", digests: "" }));
    Object.defineProperty(navigator, "webdriver", { value: webdriver, configurable: true });
    try {
      expect(skillSource()?.baseUrl).toBe(base);
    } finally {
      delete (navigator as { webdriver?: boolean }).webdriver;
    }
  });

  it("derives the address from the product site when only that is set", () => {
    vi.stubEnv("VITE_TASVEN_SKILL_URL", "");
    vi.stubEnv("VITE_TASVEN_SITE_URL", "https://site.test/");
    expect(skillSource()?.baseUrl).toBe("https://site.test/skills/pennox");
    vi.stubEnv("VITE_TASVEN_SITE_URL", "");
    expect(skillSource()).toBeUndefined();
  });
});

describe("startPennoxTest", () => {
  const START_MS = 1_700_000_000_500; // half a second past a whole second: the start time is truncated
  const START_S = 1_700_000_000;

  function start(terminals: TerminalTab[] = [{ id: "t1", tool: null, folderPath: null }], tabId = "t1", folder?: string) {
    const dispatch = vi.fn<(action: Action) => void>();
    const showToast = vi.fn();
    const tabs = { now: terminals };
    const run = startPennoxTest(
      {
        tab: (id) => tabs.now.find((tab) => tab.id === id),
        dispatch,
        lang: "",
        t: (key) => `<${key}>`,
        showToast,
      },
      tabId,
      folder,
    );
    return { dispatch, showToast, run, tabs };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START_MS);
  });

  it("writes the language and starts stage 1 in its tab, in the folder chosen for it", async () => {
    const tabs: TerminalTab[] = [
      { id: "t1", tool: null, folderPath: null },
      { id: "t2", tool: null, folderPath: null },
    ];
    const { dispatch } = start(tabs, "t2", "/p");
    await vi.advanceTimersByTimeAsync(0);
    expect(api.writeSkillFile).toHaveBeenCalledWith(".user_lang", new TextEncoder().encode("en"));
    expect(dispatch.mock.calls).toEqual([
      [{ type: "SET_FOLDER", path: "/p", id: "t2" }],
      [{ type: "SET_TERMINAL_TOOL", id: "t2", tool: "insights_prerun" }],
    ]);
  });

  it.each([
    { offset: -6, stage2: false },
    { offset: -5, stage2: false },
    { offset: -4, stage2: true },
    { offset: 60, stage2: true },
  ])("a report from the start time $offset s ends stage 1: $stage2", async ({ offset, stage2 }) => {
    api.checkPennoxReportMtime.mockResolvedValue(START_S + offset);
    const { dispatch } = start();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(api.checkPennoxReportMtime).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(1);
    if (stage2) {
      expect(api.vadoTerminalKill).toHaveBeenCalledWith("t1");
      expect(dispatch.mock.calls.slice(1)).toEqual([
        [{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "pennox" }],
        [{ type: "RESTART_TERMINAL", id: "t1", newId: "new-id" }],
      ]);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(1);
    } else {
      expect(dispatch).toHaveBeenCalledTimes(1);
      expect(api.vadoTerminalKill).not.toHaveBeenCalled();
    }
  });

  it("shows the time-out toast once after 300 s without a fresh report, failed queries included", async () => {
    api.checkPennoxReportMtime.mockRejectedValue("no report");
    const { dispatch, showToast } = start();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(showToast).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(showToast.mock.calls).toEqual([["<pennox.insights_timeout>"]]);
    const queries = api.checkPennoxReportMtime.mock.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(queries);
    expect(showToast).toHaveBeenCalledTimes(1);
    expect(dispatch).toHaveBeenCalledTimes(1);
    expect(api.vadoTerminalKill).not.toHaveBeenCalled();
  });

  it("moves to stage 2 once when slow queries overlap and both see the report", async () => {
    const answers: ((mtime: number) => void)[] = [];
    api.checkPennoxReportMtime.mockImplementation(() => new Promise<number>((resolve) => answers.push(resolve)));
    const { dispatch } = start();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(answers).toHaveLength(2);
    answers[1]!(START_S);
    answers[0]!(START_S);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.vadoTerminalKill).toHaveBeenCalledTimes(1);
    expect(dispatch.mock.calls.filter(([a]) => a.type === "RESTART_TERMINAL")).toHaveLength(1);
  });

  it("moves both tabs to stage 2 when a second test starts while the first polls", async () => {
    const tabs: TerminalTab[] = [
      { id: "t1", tool: null, folderPath: null },
      { id: "t2", tool: null, folderPath: null },
    ];
    const first = start(tabs, "t1");
    await vi.advanceTimersByTimeAsync(1_500);
    const second = start(tabs, "t2");
    await vi.advanceTimersByTimeAsync(1_500);
    // The first test's first tick (3 s) saw no report; the report then appears before the second's first tick.
    api.checkPennoxReportMtime.mockResolvedValue(START_S + 2);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(api.vadoTerminalKill.mock.calls).toEqual([["t2"], ["t1"]]);
    expect(first.dispatch).toHaveBeenLastCalledWith({ type: "RESTART_TERMINAL", id: "t1", newId: "new-id" });
    expect(second.dispatch).toHaveBeenLastCalledWith({ type: "RESTART_TERMINAL", id: "t2", newId: "new-id" });
  });

  it.each([
    { build: "no address", url: "", digests: () => digestTable(), site: {} as Record<string, number>, installed: false, toast: "<pennox.skill_unconfigured>" },
    { build: "a file without digest", url: BASE, digests: () => digestTable(PENNOX_SKILL_FILES.slice(1)), site: {}, installed: false, toast: "<pennox.skill_unconfigured>" },
    { build: "a failed download", url: BASE, digests: () => digestTable(), site: { "SKILL.md": 404 }, installed: false, toast: "<pennox.skill_download_failed>" },
    { build: "a failed download, skill from an earlier start", url: BASE, digests: () => digestTable(), site: { "SKILL.md": 404 }, installed: true, toast: undefined },
  ])("with $build, the test says why it cannot run and starts nothing unless the skill is there", async ({ url, digests, site, installed, toast }) => {
    vi.stubEnv("VITE_TASVEN_SKILL_URL", url);
    vi.stubEnv("VITE_TASVEN_SITE_URL", "");
    vi.stubEnv("VITE_TASVEN_SKILL_DIGESTS", digests());
    stubSite({ status: site });
    api.checkSkillInstalled.mockResolvedValue(installed);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncPennoxSkill();
    const { dispatch, showToast } = start();
    await vi.advanceTimersByTimeAsync(10_000);
    if (toast === undefined) {
      expect(showToast).not.toHaveBeenCalled();
      expect(dispatch).toHaveBeenCalledWith({ type: "SET_TERMINAL_TOOL", id: "t1", tool: "insights_prerun" });
    } else {
      expect(showToast.mock.calls).toEqual([[toast]]);
      expect(dispatch).not.toHaveBeenCalled();
      expect(writtenPaths()).not.toContain(".user_lang");
    }
  });

  it("does nothing for a tab that is gone", async () => {
    const { dispatch } = start([{ id: "t1", tool: null, folderPath: null }], "gone");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(dispatch).not.toHaveBeenCalled();
    expect(api.writeSkillFile).not.toHaveBeenCalled();
  });

  // The skill check and the language file are waits: a tab closed or given another tool meanwhile is left alone.
  it.each([
    { name: "closed", after: [] as TerminalTab[] },
    { name: "given another tool", after: [{ id: "t1", tool: "claude", folderPath: null }] as TerminalTab[] },
  ])("starts nothing in a tab $name while the skill is checked", async ({ after }) => {
    let answer!: (installed: boolean) => void;
    api.checkSkillInstalled.mockImplementation(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const { dispatch, showToast, tabs } = start(undefined, "t1", "/p");
    await vi.advanceTimersByTimeAsync(0);
    tabs.now = after;
    answer(true);
    await vi.advanceTimersByTimeAsync(400_000);
    expect(dispatch).not.toHaveBeenCalled();
    expect(showToast).not.toHaveBeenCalled();
    expect(api.checkPennoxReportMtime).not.toHaveBeenCalled();
  });

  it.each([
    { webdriver: false, toastAfterS: 303 },
    { webdriver: true, toastAfterS: 6 },
  ])("takes a stored shorter wait for the report only under automation ($webdriver)", async ({ webdriver, toastAfterS }) => {
    localStorage.setItem(TEST_REPORT_WAIT_KEY, "4000");
    Object.defineProperty(navigator, "webdriver", { value: webdriver, configurable: true });
    try {
      const { showToast } = start();
      await vi.advanceTimersByTimeAsync((toastAfterS - 3) * 1000);
      expect(showToast).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(3_000);
      expect(showToast).toHaveBeenCalledTimes(1);
    } finally {
      delete (navigator as { webdriver?: boolean }).webdriver;
    }
  });

  it("a cancelled run stops polling and shows no time-out toast", async () => {
    api.checkPennoxReportMtime.mockResolvedValue(0);
    const { dispatch, showToast, run } = start();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(3);
    run.cancel();
    await run.ended;
    api.checkPennoxReportMtime.mockResolvedValue(START_S + 10);
    await vi.advanceTimersByTimeAsync(400_000);
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(3);
    expect(showToast).not.toHaveBeenCalled();
    expect(dispatch).toHaveBeenCalledTimes(1);
  });

  it("a run cancelled while its report query is out does not move the tab on", async () => {
    let answer!: (mtime: number) => void;
    api.checkPennoxReportMtime.mockImplementation(() => new Promise<number>((resolve) => (answer = resolve)));
    const { dispatch, run } = start();
    await vi.advanceTimersByTimeAsync(3_000);
    run.cancel();
    answer(START_S + 10);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.vadoTerminalKill).not.toHaveBeenCalled();
    expect(dispatch).toHaveBeenCalledTimes(1);
  });
});

describe("usePennoxTests", () => {
  const t1: TerminalTab = { id: "t1", tool: null, folderPath: null };
  const t2: TerminalTab = { id: "t2", tool: null, folderPath: null };

  beforeEach(() => vi.useFakeTimers());
  afterEach(cleanup);

  it("ends a test with its tab: no query, no step and no time-out toast after; the other tab's test goes on", async () => {
    const dispatch = vi.fn<(action: Action) => void>();
    const showToast = vi.fn();
    const { result, rerender } = renderHook(
      (terminals: TerminalTab[]) => usePennoxTests({ terminals, dispatch, lang: "en", t: (key) => `<${key}>`, showToast }),
      { initialProps: [t1, t2] },
    );
    act(() => {
      result.current("t1", undefined);
      result.current("t2", undefined);
    });
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(2);
    rerender([t2]);
    await act(() => vi.advanceTimersByTimeAsync(400_000));
    // Only t2's poll asked on: one query a tick up to its time-out.
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(1 + 100);
    expect(showToast.mock.calls).toEqual([["<pennox.insights_timeout>"]]);
    expect(dispatch.mock.calls.map(([a]) => "id" in a && a.id)).toEqual(["t1", "t2"]);
  });

  it("ends every test when its owner goes", async () => {
    const showToast = vi.fn();
    const { result, unmount } = renderHook(() =>
      usePennoxTests({ terminals: [t1], dispatch: vi.fn(), lang: "en", t: (key) => key, showToast }),
    );
    act(() => result.current("t1", undefined));
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    unmount();
    await vi.advanceTimersByTimeAsync(400_000);
    expect(api.checkPennoxReportMtime).toHaveBeenCalledTimes(1);
    expect(showToast).not.toHaveBeenCalled();
  });
});
