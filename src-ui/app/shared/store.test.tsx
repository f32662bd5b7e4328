import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type Action,
  AppProvider,
  type PaneSlot,
  appReducer,
  loadInitialState,
  randomUuid,
  type TerminalTab,
  type UiState,
  useAppDispatch,
  useAppState,
} from "./store";
import { DEFAULT_PINNED, SETTING_KEYS } from "./settings";
import type { RemoteConfig } from "./remoteSettings";

const PINNED_ITEMS = SETTING_KEYS.pinnedItems;
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function seed(entries: Record<string, string>): void {
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

function stored(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i += 1) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

// Freezing the input makes any mutation by the reducer throw (modules run in strict mode).
function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const child of Object.values(value)) deepFreeze(child);
  }
  return value;
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("loadInitialState", () => {
  it("starts a first run with the defaults and the default wallpaper, and remembers that it ran", () => {
    const s = loadInitialState();

    expect(s).toMatchObject({
      currentTheme: "dark",
      currentShape: "panel",
      iconTheme: "devicon",
      currentLang: "zh-CN",
      bgPath: "/wallpapers/default.png",
      bgType: "image",
      wallpaperDim: 30,
      termColorScheme: "",
      gambitOpen: false,
      leftPanelHidden: false,
      rightPanelHidden: false,
      multiAgentLayout: "grid",
    });
    expect(s.terminals).toEqual([{ id: s.activeTerminalId, tool: null, folderPath: null }]);
    expect(s.activeTerminalId).toMatch(UUID_V4);
    expect(stored()).toEqual({
      "tq-bg-path": "/wallpapers/default.png",
      "tq-bg-type": "image",
      "tq-bg-init": "1",
      tasven_pinned_items: JSON.stringify(s.pinnedItems),
    });
    expect(s.pinnedItems).toContain("agent:multi-agent");
    expect(s.lastCwdByTool).toEqual({});
    // The second start is not a first run any more; the written keys give the same wallpaper.
    expect(loadInitialState()).toMatchObject({ bgPath: "/wallpapers/default.png", bgType: "image" });
  });

  it.each<{ name: string; storage: Record<string, string>; expected: Partial<UiState> }>([
    {
      name: "every stored choice valid",
      storage: {
        "tq-theme": "sakura",
        "tq-shape": "blade",
        "tq-icon-theme": "fluent",
        "tq-lang": "en",
        "tq-folder": "/home/u/proj",
        "tq-bg-init": "1",
        "tq-bg-path": "/home/u/pic.mp4",
        "tq-bg-type": "video",
        "tq-term-scheme": "amber",
        "tq-wallpaper-dim": "80",
        "tq-left-hidden": "1",
        "tq-right-hidden": "0",
        "tq-ma-layout": "columns",
      },
      expected: {
        currentTheme: "sakura",
        currentShape: "blade",
        iconTheme: "fluent",
        currentLang: "en",
        bgPath: "/home/u/pic.mp4",
        bgType: "video",
        termColorScheme: "amber",
        wallpaperDim: 80,
        leftPanelHidden: true,
        rightPanelHidden: false,
        multiAgentLayout: "columns",
      },
    },
    {
      name: "values outside their lists fall back to the defaults",
      storage: {
        "tq-theme": "neon",
        "tq-shape": "Panel",
        "tq-icon-theme": "emoji",
        "tq-ma-layout": "rows",
        "tq-left-hidden": "true",
        "tq-bg-init": "1",
      },
      expected: {
        currentTheme: "dark",
        currentShape: "panel",
        iconTheme: "devicon",
        multiAgentLayout: "grid",
        leftPanelHidden: false,
      },
    },
    {
      name: "stored pins, with the multi-agent card put back, and remembered folders",
      storage: { tasven_pinned_items: '["agent:codex"]', "tasven:last-cwd-by-tool": '{"codex":"/w","bad":3}' },
      expected: { pinnedItems: ["agent:codex", "agent:multi-agent"], lastCwdByTool: { codex: "/w" } },
    },
    { name: "empty language", storage: { "tq-lang": "" }, expected: { currentLang: "zh-CN" } },
    { name: "language outside the list is kept", storage: { "tq-lang": "it" }, expected: { currentLang: "it" } },
    {
      name: "wallpaper cleared by the user stays cleared",
      storage: { "tq-bg-init": "1" },
      expected: { bgPath: "", bgType: "none" },
    },
    {
      name: "a stored path alone is not a first run",
      storage: { "tq-bg-path": "/wallpapers/sea.png" },
      expected: { bgPath: "/wallpapers/sea.png", bgType: "none" },
    },
    { name: "dim 81", storage: { "tq-wallpaper-dim": "81" }, expected: { wallpaperDim: 30 } },
    { name: "dim -1", storage: { "tq-wallpaper-dim": "-1" }, expected: { wallpaperDim: 30 } },
    { name: "dim not a number", storage: { "tq-wallpaper-dim": "dim" }, expected: { wallpaperDim: 30 } },
    { name: "dim 0", storage: { "tq-wallpaper-dim": "0" }, expected: { wallpaperDim: 0 } },
    { name: "dim with a unit", storage: { "tq-wallpaper-dim": "12px" }, expected: { wallpaperDim: 12 } },
  ])("$name", ({ storage, expected }) => {
    seed(storage);
    expect(loadInitialState()).toMatchObject(expected);
  });

  it("gives the single first tab the stored folder", () => {
    seed({ "tq-folder": "/srv/work" });
    const s = loadInitialState();
    expect(s.terminals).toEqual([{ id: s.activeTerminalId, tool: null, folderPath: "/srv/work" }]);
  });

  it("falls back to every default, without a wallpaper, when storage throws on reads", () => {
    seed({ "tq-theme": "moss", "tq-wallpaper-dim": "5" });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });

    expect(loadInitialState()).toMatchObject({
      currentTheme: "dark",
      currentShape: "panel",
      iconTheme: "devicon",
      currentLang: "zh-CN",
      bgPath: "",
      bgType: "none",
      wallpaperDim: 30,
      termColorScheme: "",
      leftPanelHidden: false,
      multiAgentLayout: "grid",
    });
  });

  it("keeps the first-run wallpaper and still reads the rest when storage refuses writes", () => {
    seed({ "tq-wallpaper-dim": "55", "tq-term-scheme": "green" });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });

    expect(loadInitialState()).toMatchObject({
      bgPath: "/wallpapers/default.png",
      bgType: "image",
      wallpaperDim: 55,
      termColorScheme: "green",
    });
  });
});

describe("loadInitialState: the launchpad's pins", () => {
  const six = ["agent:claude", "agent:codex", "agent:gemini", "agent:qwen", "agent:hermes", "agent:terminal"];
  it.each<{ name: string; stored: string | null; expected: string[]; storedAfter: string[] | "unchanged" }>([
    { name: "first run stores the defaults", stored: null, expected: [...DEFAULT_PINNED], storedAfter: [...DEFAULT_PINNED] },
    {
      name: "a full list without multi-agent drops its first item for it",
      stored: JSON.stringify(six),
      expected: [...six.slice(1), "agent:multi-agent"],
      storedAfter: [...six.slice(1), "agent:multi-agent"],
    },
    {
      name: "a short list without multi-agent gets it appended",
      stored: JSON.stringify(["agent:claude"]),
      expected: ["agent:claude", "agent:multi-agent"],
      storedAfter: ["agent:claude", "agent:multi-agent"],
    },
    {
      name: "an over-long list is cut to six",
      stored: JSON.stringify([...six, "agent:multi-agent", "game:doom.jsdos"]),
      expected: six,
      storedAfter: six,
    },
    {
      name: "unknown pins are kept (they still count)",
      stored: JSON.stringify(["agent:gone", "game:lost.jsdos", "agent:multi-agent"]),
      expected: ["agent:gone", "game:lost.jsdos", "agent:multi-agent"],
      storedAfter: ["agent:gone", "game:lost.jsdos", "agent:multi-agent"],
    },
    {
      name: "non-text and repeated entries are dropped",
      stored: JSON.stringify(["agent:claude", 7, null, "agent:claude", "agent:multi-agent"]),
      expected: ["agent:claude", "agent:multi-agent"],
      storedAfter: ["agent:claude", "agent:multi-agent"],
    },
    { name: "a value that is not an array gives nothing", stored: '{"a":1}', expected: [], storedAfter: "unchanged" },
    { name: "a text that does not parse gives nothing", stored: "[agent:claude", expected: [], storedAfter: "unchanged" },
  ])("$name", ({ stored, expected, storedAfter }) => {
    if (stored !== null) localStorage.setItem(PINNED_ITEMS, stored);
    expect(loadInitialState().pinnedItems).toEqual(expected);
    const after = localStorage.getItem(PINNED_ITEMS);
    if (storedAfter === "unchanged") expect(after).toBe(stored);
    else expect(JSON.parse(after ?? "null")).toEqual(storedAfter);
  });

  it("gives an empty list, without throwing, when storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(loadInitialState().pinnedItems).toEqual([]);
  });

  it("still uses the defaults when they cannot be written", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(loadInitialState().pinnedItems).toEqual([...DEFAULT_PINNED]);
  });
});

describe("randomUuid", () => {
  it("builds a version-4 UUID from getRandomValues where randomUUID is missing, never from Math.random", () => {
    const random = vi.spyOn(Math, "random");
    const getRandomValues = vi.fn(<T extends ArrayBufferView | null>(array: T) => {
      // All bits set: the version and variant bits must still be forced to 4 and 10xx.
      new Uint8Array(array!.buffer).fill(0xff);
      return array;
    });
    vi.stubGlobal("crypto", { getRandomValues });

    expect(randomUuid()).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(getRandomValues).toHaveBeenCalledOnce();
    expect(random).not.toHaveBeenCalled();
  });

  it("gives distinct ids", () => {
    const ids = new Set(Array.from({ length: 50 }, randomUuid));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID_V4);
  });
});

// ---- reducer ---------------------------------------------------------------------------------------------------

const tab = (id: string, extra: Partial<TerminalTab> = {}): TerminalTab => ({
  id,
  tool: null,
  folderPath: null,
  ...extra,
});

function fixture(over: Partial<UiState> = {}): UiState {
  return deepFreeze({
    currentTheme: "dark",
    currentShape: "panel",
    iconTheme: "devicon",
    currentLang: "zh-CN",
    bgPath: "/wallpapers/default.png",
    bgType: "image",
    wallpaperDim: 30,
    termColorScheme: "",
    terminals: [
      tab("a", { tool: "claude", folderPath: "/p/a", toolData: "x", agentStatus: "working" }),
      tab("b", { tool: "terminal", folderPath: "/p/b" }),
      tab("c", { tool: "four-split", folderPath: "/p/c" }),
    ],
    activeTerminalId: "b",
    gambitOpen: false,
    leftPanelHidden: false,
    rightPanelHidden: true,
    multiAgentLayout: "grid",
    hyperAgentSetupDone: false,
    pinnedItems: ["agent:claude", "agent:multi-agent"],
    lastCwdByTool: { codex: "/c" },
    composerDock: { docked: false, height: 200 },
    remoteLast: { protocol: "ssh", host: "h" },
    remoteHistory: [{ id: "r1", protocol: "ssh", host: "h", port: "22", user: "u" }],
    ...over,
  });
}

const byId = (s: UiState, id: string) => s.terminals.find((t) => t.id === id);
const panesOf = (s: UiState, id: string) => byId(s, id)?.multiAgent?.panes;
const withPanes = (panes: TerminalTab["multiAgent"]) =>
  fixture({ terminals: [tab("a"), tab("g", { tool: "two-agent", multiAgent: panes })], activeTerminalId: "g" });

interface ReducerCase {
  name: string;
  state?: UiState;
  action: Action;
  check: (next: UiState, before: UiState) => void;
  storage?: Record<string, string>;
}

const reducerCases: ReducerCase[] = [
  {
    name: "SET_FOLDER sets its tab's folder and stores it",
    action: { type: "SET_FOLDER", path: "/new", id: "b" },
    check: (s) => {
      expect(s.terminals.map((t) => t.folderPath)).toEqual(["/p/a", "/new", "/p/c"]);
    },
    storage: { "tq-folder": "/new" },
  },
  {
    name: "SET_HYPER_AGENT_SETUP_DONE keeps the choice and stores it",
    action: { type: "SET_HYPER_AGENT_SETUP_DONE", done: true },
    check: (s) => expect(s.hyperAgentSetupDone).toBe(true),
    storage: { "tq-hyper-agent-setup-done": "1" },
  },
  {
    name: "SET_FOLDER sets a hidden tab's folder and leaves the stored one, the folder shown last",
    action: { type: "SET_FOLDER", path: "/new", id: "c" },
    check: (s) => expect(s.terminals.map((t) => t.folderPath)).toEqual(["/p/a", "/p/b", "/new"]),
    storage: {},
  },
  {
    name: "SET_PANE_FOLDER sets the pane's own folder, not the tab's",
    state: withPanes({ panes: [{ paneIdx: 1, tool: "claude", folderPath: "/x" }, { paneIdx: 2, tool: "codex" }] }),
    action: { type: "SET_PANE_FOLDER", tabId: "g", paneIdx: 2, path: "/y" },
    check: (s) => {
      expect(panesOf(s, "g")).toEqual([{ paneIdx: 1, tool: "claude", folderPath: "/x" }, { paneIdx: 2, tool: "codex", folderPath: "/y" }]);
      expect(byId(s, "g")!.folderPath).toBeNull();
    },
    storage: {},
  },
  {
    name: "SET_THEME",
    action: { type: "SET_THEME", theme: "cobalt" },
    check: (s) => expect(s.currentTheme).toBe("cobalt"),
    storage: { "tq-theme": "cobalt" },
  },
  {
    name: "SET_THEME ignores an unknown theme",
    action: { type: "SET_THEME", theme: "neon" },
    check: (s, b) => expect(s).toBe(b),
    storage: {},
  },
  {
    name: "SET_SHAPE",
    action: { type: "SET_SHAPE", shape: "sharp" },
    check: (s) => expect(s.currentShape).toBe("sharp"),
  },
  {
    name: "SET_ICON_THEME",
    action: { type: "SET_ICON_THEME", theme: "catppuccin-mocha" },
    check: (s) => expect(s.iconTheme).toBe("catppuccin-mocha"),
  },
  { name: "SET_LANG", action: { type: "SET_LANG", lang: "ja" }, check: (s) => expect(s.currentLang).toBe("ja") },
  {
    name: "ADD_TERMINAL appends and activates, beyond five tabs too",
    state: fixture({ terminals: ["1", "2", "3", "4", "5"].map((id) => tab(id)), activeTerminalId: "1" }),
    action: { type: "ADD_TERMINAL", session: tab("n", { folderPath: "/f" }) },
    check: (s) => {
      expect(s.terminals.map((t) => t.id)).toEqual(["1", "2", "3", "4", "5", "n"]);
      expect(s.activeTerminalId).toBe("n");
    },
  },
  {
    name: "ADD_TERMINAL with an id already open activates that tab instead of doubling it",
    action: { type: "ADD_TERMINAL", session: tab("c") },
    check: (s, b) => {
      expect(s.terminals).toBe(b.terminals);
      expect(s.activeTerminalId).toBe("c");
    },
  },
  {
    name: "REMOVE_TERMINAL of the only tab leaves a new empty tab in its folder",
    state: fixture({ terminals: [tab("only", { tool: "claude", folderPath: "/w" })], activeTerminalId: "only" }),
    action: { type: "REMOVE_TERMINAL", id: "only" },
    check: (s) => {
      expect(s.terminals).toEqual([{ id: s.activeTerminalId, tool: null, folderPath: "/w" }]);
      expect(s.activeTerminalId).not.toBe("only");
      expect(s.activeTerminalId).toMatch(UUID_V4);
    },
  },
  {
    name: "REMOVE_TERMINAL of the active tab activates the last remaining one",
    state: fixture({ activeTerminalId: "a" }),
    action: { type: "REMOVE_TERMINAL", id: "a" },
    check: (s) => {
      expect(s.terminals.map((t) => t.id)).toEqual(["b", "c"]);
      expect(s.activeTerminalId).toBe("c");
    },
  },
  {
    name: "REMOVE_TERMINAL of the active last tab activates the new last one, even when hidden",
    state: fixture({
      terminals: [tab("a"), tab("b", { isHidden: true }), tab("c")],
      activeTerminalId: "c",
    }),
    action: { type: "REMOVE_TERMINAL", id: "c" },
    check: (s) => expect(s.activeTerminalId).toBe("b"),
  },
  {
    name: "REMOVE_TERMINAL of an inactive tab keeps the active one",
    action: { type: "REMOVE_TERMINAL", id: "c" },
    check: (s) => {
      expect(s.terminals.map((t) => t.id)).toEqual(["a", "b"]);
      expect(s.activeTerminalId).toBe("b");
    },
  },
  {
    name: "SET_ACTIVE_TERMINAL takes the id unchecked",
    action: { type: "SET_ACTIVE_TERMINAL", id: "c" },
    check: (s) => expect(s.activeTerminalId).toBe("c"),
  },
  {
    name: "SET_TERMINAL_TOOL sets tool and data",
    action: { type: "SET_TERMINAL_TOOL", id: "b", tool: "remote", toolData: '{"host":"h"}' },
    check: (s) => expect(byId(s, "b")).toMatchObject({ tool: "remote", toolData: '{"host":"h"}' }),
  },
  {
    name: "SET_TERMINAL_TOOL without data clears the old data",
    action: { type: "SET_TERMINAL_TOOL", id: "a", tool: null },
    check: (s) => {
      expect(byId(s, "a")).toEqual({ id: "a", tool: null, folderPath: "/p/a", agentStatus: "working" });
    },
  },
  {
    name: "SET_TERMINAL_HIDDEN",
    action: { type: "SET_TERMINAL_HIDDEN", id: "c", isHidden: true },
    check: (s) => expect(byId(s, "c")?.isHidden).toBe(true),
  },
  {
    name: "RESTART_TERMINAL of the active tab renames it and follows it",
    action: { type: "RESTART_TERMINAL", id: "b", newId: "b2" },
    check: (s) => {
      expect(s.terminals[1]).toEqual({ id: "b2", tool: "terminal", folderPath: "/p/b" });
      expect(s.activeTerminalId).toBe("b2");
    },
  },
  {
    name: "RESTART_TERMINAL of an inactive tab keeps the active one and every other field",
    action: { type: "RESTART_TERMINAL", id: "a", newId: "a2" },
    check: (s) => {
      expect(s.terminals[0]).toEqual({
        id: "a2",
        tool: "claude",
        folderPath: "/p/a",
        toolData: "x",
        agentStatus: "working",
      });
      expect(s.activeTerminalId).toBe("b");
    },
  },
  {
    name: "OPEN_HISTORY_TAB appends a history tab without a tab limit",
    state: fixture({ terminals: ["1", "2", "3", "4", "5"].map((id) => tab(id)), activeTerminalId: "1" }),
    action: { type: "OPEN_HISTORY_TAB", sessionData: '{"id":"s"}', folderPath: "/h" },
    check: (s) => {
      expect(s.terminals).toHaveLength(6);
      expect(s.terminals[5]).toEqual({ id: s.activeTerminalId, tool: "history", toolData: '{"id":"s"}', folderPath: "/h" });
    },
  },
  {
    name: "OPEN_HISTORY_TAB reuses the open history tab",
    state: fixture({
      terminals: [tab("a"), tab("h", { tool: "history", toolData: "old", folderPath: "/old" }), tab("c")],
      activeTerminalId: "c",
    }),
    action: { type: "OPEN_HISTORY_TAB", sessionData: "new", folderPath: "/new" },
    check: (s) => {
      expect(s.terminals).toHaveLength(3);
      expect(byId(s, "h")).toEqual({ id: "h", tool: "history", toolData: "new", folderPath: "/new" });
      expect(s.activeTerminalId).toBe("h");
    },
  },
  {
    name: "OPEN_HYPER_AGENT_TAB appends the panel tab",
    action: { type: "OPEN_HYPER_AGENT_TAB" },
    check: (s) => {
      expect(s.terminals[3]).toEqual({ id: s.activeTerminalId, tool: "hyper-agent", folderPath: null });
      expect(s.activeTerminalId).toMatch(UUID_V4);
    },
  },
  {
    name: "OPEN_HYPER_AGENT_TAB activates the open panel tab",
    state: fixture({ terminals: [tab("a"), tab("y", { tool: "hyper-agent" })], activeTerminalId: "a" }),
    action: { type: "OPEN_HYPER_AGENT_TAB" },
    check: (s, b) => {
      expect(s.terminals).toBe(b.terminals);
      expect(s.activeTerminalId).toBe("y");
    },
  },
  {
    name: "SET_AGENT_STATUS",
    action: { type: "SET_AGENT_STATUS", id: "a", status: "wait_input" },
    check: (s) => expect(byId(s, "a")?.agentStatus).toBe("wait_input"),
  },
  {
    name: "SET_AGENT_STATUS without an id matches no tab",
    action: { type: "SET_AGENT_STATUS", status: "idle" },
    check: (s, b) => expect(s).toBe(b),
  },
  {
    name: "SET_BG",
    action: { type: "SET_BG", path: "/wallpapers/x.mp4", bgType: "video" },
    check: (s) => expect(s).toMatchObject({ bgPath: "/wallpapers/x.mp4", bgType: "video" }),
  },
  { name: "CLEAR_BG", action: { type: "CLEAR_BG" }, check: (s) => expect(s).toMatchObject({ bgPath: "", bgType: "none" }) },
  { name: "SET_WALLPAPER_DIM", action: { type: "SET_WALLPAPER_DIM", dim: 45 }, check: (s) => expect(s.wallpaperDim).toBe(45) },
  {
    name: "SET_WALLPAPER_DIM clamps above 80",
    action: { type: "SET_WALLPAPER_DIM", dim: 200 },
    check: (s) => expect(s.wallpaperDim).toBe(80),
  },
  {
    name: "SET_WALLPAPER_DIM clamps below 0",
    action: { type: "SET_WALLPAPER_DIM", dim: -5 },
    check: (s) => expect(s.wallpaperDim).toBe(0),
  },
  {
    name: "SET_WALLPAPER_DIM ignores a value that is not a number",
    action: { type: "SET_WALLPAPER_DIM", dim: Number.NaN },
    check: (s) => expect(s.wallpaperDim).toBe(30),
  },
  {
    name: "SET_TERM_SCHEME",
    action: { type: "SET_TERM_SCHEME", scheme: "amber" },
    check: (s) => expect(s.termColorScheme).toBe("amber"),
  },
  { name: "TOGGLE_GAMBIT", action: { type: "TOGGLE_GAMBIT" }, check: (s) => expect(s.gambitOpen).toBe(true) },
  {
    name: "SET_GAMBIT_DRAFT",
    action: { type: "SET_GAMBIT_DRAFT", id: "c", draft: "fix it" },
    check: (s) => expect(byId(s, "c")?.gambitDraft).toBe("fix it"),
  },
  {
    name: "SET_PANE_TOOL on a two-pane tab without panes creates all four",
    state: withPanes(undefined),
    action: { type: "SET_PANE_TOOL", tabId: "g", paneIdx: 2, tool: "codex", toolData: "d" },
    check: (s) => {
      expect(panesOf(s, "g")).toEqual([
        { paneIdx: 1, tool: null },
        { paneIdx: 2, tool: "codex", toolData: "d" },
        { paneIdx: 3, tool: null },
        { paneIdx: 4, tool: null },
      ]);
    },
  },
  {
    name: "SET_PANE_TOOL keeps a pane's folder when the tool changes without one",
    state: withPanes({ panes: [{ paneIdx: 1, tool: "claude", toolData: "old", folderPath: "/x", sentinelEnabled: true }] }),
    action: { type: "SET_PANE_TOOL", tabId: "g", paneIdx: 1, tool: "gemini" },
    check: (s) => expect(panesOf(s, "g")).toEqual([{ paneIdx: 1, tool: "gemini", folderPath: "/x", sentinelEnabled: true }]),
  },
  {
    name: "SET_PANE_TOOL emptying a pane forgets its folder",
    state: withPanes({ panes: [{ paneIdx: 1, tool: "claude", folderPath: "/x" }] }),
    action: { type: "SET_PANE_TOOL", tabId: "g", paneIdx: 1, tool: null },
    check: (s) => expect(panesOf(s, "g")).toEqual([{ paneIdx: 1, tool: null, folderPath: null }]),
  },
  {
    name: "SET_PANE_TOOL takes a given folder",
    state: withPanes({ panes: [{ paneIdx: 1, tool: null, folderPath: "/x" }] }),
    action: { type: "SET_PANE_TOOL", tabId: "g", paneIdx: 1, tool: "terminal", folderPath: "/y" },
    check: (s) => expect(panesOf(s, "g")).toEqual([{ paneIdx: 1, tool: "terminal", folderPath: "/y" }]),
  },
  {
    name: "SET_PANE_TOOL with a pane number the tab does not have changes nothing",
    state: withPanes(undefined),
    action: { type: "SET_PANE_TOOL", tabId: "g", paneIdx: 7, tool: "codex" },
    check: (s, b) => expect(s).toBe(b),
  },
  ...[
    ["an emptied pane (a late report of its ended session)", { paneIdx: 1, tool: null }],
    ["the folder it has", { paneIdx: 1, tool: "claude", folderPath: "/y" }],
  ].map(([what, pane]) => ({
    name: `SET_PANE_FOLDER for ${what as string} changes nothing`,
    state: withPanes({ panes: [pane as PaneSlot] }),
    action: { type: "SET_PANE_FOLDER", tabId: "g", paneIdx: 1, path: "/y" } as Action,
    check: (s: UiState, b: UiState) => expect(s).toBe(b),
  })),
  {
    name: "SET_PANE_SENTINEL creates the default panes",
    state: withPanes(undefined),
    action: { type: "SET_PANE_SENTINEL", tabId: "g", paneIdx: 3, enabled: true },
    check: (s) => {
      expect(panesOf(s, "g")).toHaveLength(4);
      expect(panesOf(s, "g")?.[2]).toEqual({ paneIdx: 3, tool: null, sentinelEnabled: true });
    },
  },
  {
    name: "SET_PANE_COMPLETION stamps the pane",
    state: withPanes({ panes: [{ paneIdx: 1, tool: "claude" }, { paneIdx: 2, tool: "codex" }] }),
    action: { type: "SET_PANE_COMPLETION", tabId: "g", paneIdx: 2, ts: 1700000000000 },
    check: (s) => expect(panesOf(s, "g")?.[1]).toEqual({ paneIdx: 2, tool: "codex", completionTs: 1700000000000 }),
  },
  {
    name: "SET_PANE_COMPLETION on a tab without panes changes nothing",
    state: withPanes(undefined),
    action: { type: "SET_PANE_COMPLETION", tabId: "g", paneIdx: 1, ts: 1 },
    check: (s, b) => expect(s).toBe(b),
  },
  {
    name: "TOGGLE_LEFT_PANEL hides and stores 1",
    action: { type: "TOGGLE_LEFT_PANEL" },
    check: (s) => expect(s.leftPanelHidden).toBe(true),
    storage: { "tq-left-hidden": "1" },
  },
  {
    name: "TOGGLE_RIGHT_PANEL shows and stores 0",
    action: { type: "TOGGLE_RIGHT_PANEL" },
    check: (s) => expect(s.rightPanelHidden).toBe(false),
    storage: { "tq-right-hidden": "0" },
  },
  {
    name: "SET_MULTI_AGENT_LAYOUT",
    action: { type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" },
    check: (s) => expect(s.multiAgentLayout).toBe("columns"),
    storage: { "tq-ma-layout": "columns" },
  },
  {
    name: "TOGGLE_PIN appends a pin at the end and stores the list",
    action: { type: "TOGGLE_PIN", pin: "game:doom.jsdos" },
    check: (s) => expect(s.pinnedItems).toEqual(["agent:claude", "agent:multi-agent", "game:doom.jsdos"]),
    storage: { tasven_pinned_items: '["agent:claude","agent:multi-agent","game:doom.jsdos"]' },
  },
  {
    name: "TOGGLE_PIN unpins, the multi-agent card too",
    action: { type: "TOGGLE_PIN", pin: "agent:multi-agent" },
    check: (s) => expect(s.pinnedItems).toEqual(["agent:claude"]),
    storage: { tasven_pinned_items: '["agent:claude"]' },
  },
  {
    name: "TOGGLE_PIN refuses a seventh pin without a write",
    state: fixture({ pinnedItems: ["a", "b", "c", "d", "e", "f"] }),
    action: { type: "TOGGLE_PIN", pin: "g" },
    check: (s, b) => expect(s).toBe(b),
    storage: {},
  },
  {
    name: "SET_TOOL_FOLDER remembers the tool's folder beside the others and stores the map",
    action: { type: "SET_TOOL_FOLDER", tool: "claude", path: "/home/me/app" },
    check: (s) => expect(s.lastCwdByTool).toEqual({ codex: "/c", claude: "/home/me/app" }),
    storage: { "tasven:last-cwd-by-tool": '{"codex":"/c","claude":"/home/me/app"}' },
  },
  {
    name: "SET_TOOL_FOLDER with an empty path remembers nothing",
    action: { type: "SET_TOOL_FOLDER", tool: "codex", path: "" },
    check: (s, b) => expect(s).toBe(b),
    storage: {},
  },
  {
    name: "SET_TOOL_FOLDERS takes the map storage holds",
    action: { type: "SET_TOOL_FOLDERS", folders: { gemini: "/g" } },
    check: (s) => expect(s.lastCwdByTool).toEqual({ gemini: "/g" }),
    storage: { "tasven:last-cwd-by-tool": '{"gemini":"/g"}' },
  },
  {
    name: "SET_TOOL_FOLDERS with the map the state has changes nothing",
    action: { type: "SET_TOOL_FOLDERS", folders: { codex: "/c" } },
    check: (s, b) => expect(s).toBe(b),
    storage: {},
  },
  {
    name: "SET_COMPOSER_DOCK keeps the composer's form and stores it",
    action: { type: "SET_COMPOSER_DOCK", dock: { docked: true, height: 260 } },
    check: (s) => expect(s.composerDock).toEqual({ docked: true, height: 260 }),
    storage: { "tq-gambit-docked": "1", "tq-gambit-dock-h": "260" },
  },
  {
    name: "SET_COMPOSER_DOCK with the form the state has redraws nothing and still stores it (the first opening)",
    action: { type: "SET_COMPOSER_DOCK", dock: { docked: false, height: 200 } },
    check: (s, b) => expect(s).toBe(b),
    storage: { "tq-gambit-docked": "0", "tq-gambit-dock-h": "200" },
  },
  {
    name: "SET_REMOTE_LAST stores the connection, never more than its four settings",
    action: { type: "SET_REMOTE_LAST", config: { protocol: "ws", host: "tty", port: 7681, username: "", password: "x" } as RemoteConfig },
    check: (s) => expect(s.remoteLast).toEqual({ protocol: "ws", host: "tty", port: "7681" }),
    storage: { tasven_remote_cfg: JSON.stringify({ protocol: "ws", host: "tty", port: 7681, username: "" }) },
  },
  {
    name: "ADD_REMOTE_HISTORY puts a new target first under the id it brings, replacing its host and port",
    action: { type: "ADD_REMOTE_HISTORY", target: { protocol: "ssh", host: "h", port: "22", user: "root" }, newId: "r2" },
    check: (s) => expect(s.remoteHistory).toEqual([{ id: "r2", protocol: "ssh", host: "h", port: "22", user: "root" }]),
    storage: { remote_terminal_history: JSON.stringify([{ id: "r2", protocol: "ssh", host: "h", port: "22", user: "root" }]) },
  },
  {
    name: "REMOVE_REMOTE_HISTORY removes the entry and stores the rest",
    action: { type: "REMOVE_REMOTE_HISTORY", id: "r1" },
    check: (s) => expect(s.remoteHistory).toEqual([]),
    storage: { remote_terminal_history: "[]" },
  },
  {
    name: "REMOVE_REMOTE_HISTORY of an id the history does not hold changes nothing",
    action: { type: "REMOVE_REMOTE_HISTORY", id: "zz" },
    check: (s, b) => expect(s).toBe(b),
    storage: {},
  },
  {
    name: "an unknown action type",
    action: { type: "NO_SUCH_ACTION" } as unknown as Action,
    check: (s, b) => expect(s).toBe(b),
  },
];

describe("appReducer", () => {
  it.each(reducerCases)("$name", ({ state, action, check, storage }) => {
    // The folder key is pre-set: an action that must not store a folder leaves it as it was.
    seed({ "tq-folder": "/before" });
    const before = state ?? fixture();
    const next = appReducer(before, action);
    check(next, before);
    if (storage !== undefined) {
      const expected = { "tq-folder": "/before", ...storage };
      expect(stored()).toEqual(expected);
    }
  });

  it("covers every action type", () => {
    const types = new Set(reducerCases.map((c) => c.action.type));
    types.delete("NO_SUCH_ACTION" as Action["type"]);
    expect(types.size).toBe(35);
  });

  it.each<Action>([
    { type: "REMOVE_TERMINAL", id: "zz" },
    { type: "SET_TERMINAL_TOOL", id: "zz", tool: "claude" },
    { type: "SET_TERMINAL_HIDDEN", id: "zz", isHidden: true },
    { type: "RESTART_TERMINAL", id: "zz", newId: "yy" },
    { type: "SET_AGENT_STATUS", id: "zz", status: "idle" },
    { type: "SET_GAMBIT_DRAFT", id: "zz", draft: "d" },
    { type: "SET_PANE_TOOL", tabId: "zz", paneIdx: 1, tool: "claude" },
    { type: "SET_PANE_SENTINEL", tabId: "zz", paneIdx: 1, enabled: true },
    { type: "SET_PANE_COMPLETION", tabId: "zz", paneIdx: 1, ts: 1 },
  ])("$type for a tab that does not exist changes nothing", (action) => {
    const before = fixture();
    expect(appReducer(before, action)).toBe(before);
  });

  it.each<[string, UiState]>([
    ["the folder the active tab already has", fixture()],
    ["a tab that is gone", fixture({ terminals: [tab("a", { folderPath: "/p/a" })], activeTerminalId: "a" })],
  ])("SET_FOLDER with %s returns the same state and writes nothing", (_name, before) => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    expect(appReducer(before, { type: "SET_FOLDER", path: "/p/b", id: "b" })).toBe(before);
    expect(setItem).not.toHaveBeenCalled();
  });

  it("skips the storage write but keeps the choice when storage throws", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const next = appReducer(fixture(), { type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" });
    expect(next.multiAgentLayout).toBe("columns");
  });
});

// ---- provider --------------------------------------------------------------------------------------------------

describe("AppProvider", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <AppProvider>{children}</AppProvider>;

  it.each<[string, () => unknown, string]>([
    ["useAppState", () => useAppState(), "useAppState must be inside AppProvider"],
    ["useAppDispatch", () => useAppDispatch(), "useAppDispatch must be inside AppProvider"],
  ])("%s throws outside the provider", (_name, hook, message) => {
    // React reports the render error to the console before rethrowing; that report is expected here.
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow(message);
  });

  it("builds the state once and keeps dispatch stable while the state changes", () => {
    seed({ "tq-theme": "mint" });
    const { result } = renderHook(() => ({ store: useAppState(), dispatch: useAppDispatch() }), { wrapper });
    const first = result.current;
    expect(first.store.state.currentTheme).toBe("mint");
    expect(first.store.dispatch).toBe(first.dispatch);

    act(() => first.dispatch({ type: "TOGGLE_GAMBIT" }));

    expect(result.current.store.state.gambitOpen).toBe(true);
    expect(result.current.dispatch).toBe(first.dispatch);
    // A second loadInitialState would have made a new first tab.
    expect(result.current.store.state.activeTerminalId).toBe(first.store.state.activeTerminalId);
  });
});
