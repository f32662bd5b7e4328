import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LAST_CWD_KEY,
  launchTool,
  readLastCwdByTool,
  shortenPath,
  togglePin,
  type LaunchEnv,
} from "./launch";
import type { TerminalTab } from "../shared/store";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("togglePin", () => {
  const full = ["a", "b", "c", "d", "e", "f"];
  it.each([
    { name: "unpins a pinned item", pinned: ["a", "b"], item: "a", expected: ["b"] },
    { name: "appends an unpinned item at the end", pinned: ["b", "a"], item: "c", expected: ["b", "a", "c"] },
    { name: "refuses a seventh pin", pinned: full, item: "g", expected: full },
    { name: "still unpins from a full list", pinned: full, item: "c", expected: ["a", "b", "d", "e", "f"] },
  ])("$name", ({ pinned, item, expected }) => {
    expect(togglePin(pinned, item)).toEqual(expected);
  });

  it("returns the same list when nothing changes, so callers can skip the write", () => {
    expect(togglePin(full, "g")).toBe(full);
  });
});

describe("shortenPath", () => {
  it.each([
    ["", ""],
    ["/home/me/src/app", "src/app"],
    ["/home", "home"],
    ["/", "/"],
    // A backslash is a character of a name.
    ["/home/me/a\\b", "me/a\\b"],
    ["/a/this-folder-name-is-quite-long/and-so-is-this-one", "…uite-long/and-so-is-this-one"],
  ])("%j is shown as %j", (path, shown) => {
    expect(shortenPath(path)).toBe(shown);
  });

  it("keeps a clipped path at 29 characters: the ellipsis and the last 28", () => {
    expect(shortenPath("/home/me/projects/very-long-project-name")).toHaveLength(29);
  });
});

describe("readLastCwdByTool", () => {
  const current = { claude: "/old" };
  it.each([
    { name: "absent keeps the current map", stored: null, expected: current },
    { name: "a stored map replaces it", stored: '{"codex":"/w"}', expected: { codex: "/w" } },
    { name: "a text that does not parse keeps it", stored: "{", expected: current },
    { name: "an array keeps it", stored: '["/w"]', expected: current },
    { name: "non-text folders are dropped", stored: '{"a":"/x","b":3,"c":""}', expected: { a: "/x" } },
  ])("$name", ({ stored, expected }) => {
    if (stored !== null) localStorage.setItem(LAST_CWD_KEY, stored);
    expect(readLastCwdByTool(current)).toEqual(expected);
  });
});

describe("launchTool", () => {
  const TABS: TerminalTab[] = [
    { id: "t1", tool: null, folderPath: null },
    { id: "t2", tool: "claude", folderPath: "/w" },
  ];
  function env(overrides: Partial<LaunchEnv> = {}): LaunchEnv & { dispatch: ReturnType<typeof vi.fn> } {
    return {
      terminals: TABS,
      dispatch: vi.fn(),
      shellPresent: false,
      startPersonalityTest: vi.fn(),
      ...overrides,
    } as unknown as LaunchEnv & { dispatch: ReturnType<typeof vi.fn> };
  }

  it("sets the tool of the tab it names", () => {
    const e = env();
    expect(launchTool(e, "t1", "claude")).toBe(true);
    expect(e.dispatch.mock.calls).toEqual([[{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "claude", toolData: undefined }]]);
  });

  it("with a folder, sets that tab's folder first and remembers it for the tool", () => {
    const e = env();
    launchTool(e, "t1", "claude", undefined, "/home/me/app");
    expect(e.dispatch.mock.calls).toEqual([
      [{ type: "SET_FOLDER", path: "/home/me/app", id: "t1" }],
      [{ type: "SET_TOOL_FOLDER", tool: "claude", path: "/home/me/app" }],
      [{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "claude", toolData: undefined }],
    ]);
    // The store's reducer writes it; the launch itself leaves storage alone.
    expect(localStorage.getItem(LAST_CWD_KEY)).toBeNull();
  });

  it("passes tool data through (the remote form's record)", () => {
    const e = env();
    launchTool(e, "t1", "remote", '{"protocol":"ws","host":"h"}');
    expect(e.dispatch).toHaveBeenCalledWith({
      type: "SET_TERMINAL_TOOL",
      id: "t1",
      tool: "remote",
      toolData: '{"protocol":"ws","host":"h"}',
    });
  });

  // A launch that waited (the password store, a folder dialog) must not end what the user started meanwhile.
  it.each([
    { name: "a tab that has gone", tabId: "gone", key: "claude" },
    { name: "no tab id", tabId: "", key: "claude" },
    { name: "a tab that runs a tool by now", tabId: "t2", key: "remote" },
    { name: "a tab that runs a tool by now, for the personality test", tabId: "t2", key: "pennox" },
  ])("does nothing, not even remember the folder, for $name", ({ tabId, key }) => {
    const e = env({ shellPresent: true });
    expect(launchTool(e, tabId, key, undefined, "/x")).toBe(false);
    expect(e.dispatch).not.toHaveBeenCalled();
    expect(e.startPersonalityTest).not.toHaveBeenCalled();
    expect(localStorage.getItem(LAST_CWD_KEY)).toBeNull();
  });

  it.each([
    { shellPresent: true, startsTest: true },
    { shellPresent: false, startsTest: false },
  ])("pennox inside the shell ($shellPresent) hands over to the personality test: $startsTest", ({ shellPresent, startsTest }) => {
    const e = env({ shellPresent });
    launchTool(e, "t1", "pennox", undefined, "/p");
    if (startsTest) {
      expect(e.startPersonalityTest).toHaveBeenCalledWith("t1", "/p");
      expect(e.dispatch).not.toHaveBeenCalled();
    } else {
      expect(e.startPersonalityTest).not.toHaveBeenCalled();
      expect(e.dispatch).toHaveBeenLastCalledWith({ type: "SET_TERMINAL_TOOL", id: "t1", tool: "pennox", toolData: undefined });
    }
  });
});
