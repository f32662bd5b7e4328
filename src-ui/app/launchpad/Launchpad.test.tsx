// The launchpad is driven through the centre panel, which owns its state, over the store's own reducer: the pins and
// remembered folders it shows are the store's.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CenterPanel, COURSE_PATH } from "../center/CenterPanel";
import { kit, resetKit, tab, uiState } from "../testing/centerTestKit";
import { LAST_CWD_KEY, PINNED_ITEMS_KEY } from "./launch";
import { loadInitialState, type TerminalTab, type UiState } from "../shared/store";

vi.mock("../shared/store", (importOriginal) =>
  import("../testing/centerTestKit").then((m) => m.reducingStoreModule(importOriginal)),
);
vi.mock("../api/backendApi", () => import("../testing/centerTestKit").then((m) => m.backendModule));
vi.mock("../api/pageApi", () => import("../testing/centerTestKit").then((m) => m.pageApiModule));
vi.mock("../i18n/useTranslate", () => import("../testing/centerTestKit").then((m) => m.translateModule));
vi.mock("../terminal/VadoTerminal", () => import("../testing/centerTestKit").then((m) => m.vadoModule));
vi.mock("../shared/terminalRegistry", () => import("../testing/centerTestKit").then((m) => m.registryModule));
vi.mock("../shared/ErrorBoundary", () => import("../testing/centerTestKit").then((m) => m.errorBoundaryModule));
vi.mock("../shared/WallpaperLayer", () => import("../testing/centerTestKit").then((m) => m.wallpaperModule));
// A launch really changes the tab, which then shows its view: these stand in for the views a launch here opens.
vi.mock("../grid/MultiAgentGrid", () => import("../testing/centerTestKit").then((m) => m.multiAgentGridModule));
vi.mock("../grid/FourSplitGrid", () => import("../testing/centerTestKit").then((m) => m.fourSplitGridModule));
vi.mock("../hyperAgent/HyperAgentPanel", () => import("../testing/centerTestKit").then((m) => m.hyperAgentModule));
vi.mock("../games", (importOriginal) =>
  import("../testing/centerTestKit").then(async (m) => ({
    ...(await m.placeholdersModule(importOriginal)),
    ...m.dosPlayerStandIn,
  })),
);

beforeEach(() => {
  resetKit();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function settle(fn: () => void = () => {}): Promise<void> {
  await act(async () => fn());
}

async function renderPanel(terminals: TerminalTab[] = [tab("t1", null)], active = "t1", extra: Partial<UiState> = {}) {
  const { pinnedItems, lastCwdByTool } = loadInitialState(); // what a start reads from storage
  kit.state = uiState(terminals, active, { pinnedItems, lastCwdByTool, ...extra });
  let view!: ReturnType<typeof render>;
  await settle(() => {
    view = render(<CenterPanel />);
  });
  const q = (selector: string) => view.container.querySelector(selector);
  const qa = (selector: string) => Array.from(view.container.querySelectorAll(selector));
  const rerender = async (next: TerminalTab[], nextActive: string, nextExtra: Partial<UiState> = {}) => {
    const kept = { pinnedItems: kit.state.pinnedItems, lastCwdByTool: kit.state.lastCwdByTool };
    kit.state = uiState(next, nextActive, { ...kept, ...nextExtra });
    await settle(() => view.rerender(<CenterPanel />));
  };
  const cardKeys = () =>
    qa(".launchpad-page:not(.library-page) .launchpad-card-group").map(
      (el) => el.getAttribute("data-key") ?? el.getAttribute("data-game"),
    );
  const card = (key: string) => q(`.launchpad-card-group[data-key="${key}"] .launchpad-card`) as HTMLElement;
  const click = (el: Element | null) => settle(() => fireEvent.click(el as Element));
  return { view, q, qa, rerender, cardKeys, card, click };
}

function storedPins(): unknown {
  return JSON.parse(localStorage.getItem(PINNED_ITEMS_KEY) ?? "null");
}

describe("launchpad cards", () => {
  it("shows the six default cards in launch-list order on first run", async () => {
    const { cardKeys } = await renderPanel();
    expect(cardKeys()).toEqual(["claude", "opencode", "codex", "gemini", "terminal", "multi-agent"]);
    expect(storedPins()).toEqual([
      "agent:claude",
      "agent:codex",
      "agent:opencode",
      "agent:gemini",
      "agent:multi-agent",
      "agent:terminal",
    ]);
  });

  it("shows no card for pins outside the launch list or the game list", async () => {
    localStorage.setItem(PINNED_ITEMS_KEY, JSON.stringify(["agent:gone", "game:lost.jsdos", "agent:hermes", "agent:multi-agent"]));
    const { cardKeys } = await renderPanel();
    expect(cardKeys()).toEqual(["hermes", "multi-agent"]);
  });

  it("with storage unavailable still shows a working (empty) launchpad", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    const { cardKeys, q } = await renderPanel();
    expect(cardKeys()).toEqual([]);
    expect(q(".mode-switch-btn")).not.toBeNull();
  });

  it("launching a tool sets it on the active tab", async () => {
    const { click, card } = await renderPanel([tab("t0", "claude"), tab("t1", null)], "t1");
    await click(card("codex"));
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "codex", toolData: undefined }]]);
  });

  it("starts a tool in the folder last chosen for it, and shows that folder on its card", async () => {
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ claude: "/home/me/src/app" }));
    const { click, card, q } = await renderPanel();
    expect(q('[data-key="claude"] .launchpad-card-cwd')?.textContent).toBe("src/app");
    expect(q('[data-key="codex"] .launchpad-card-cwd')).toBeNull();
    await click(card("claude"));
    expect(kit.dispatch.mock.calls).toEqual([
      [{ type: "SET_FOLDER", path: "/home/me/src/app", id: "t1" }],
      [{ type: "SET_TOOL_FOLDER", tool: "claude", path: "/home/me/src/app" }],
      [{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "claude", toolData: undefined }],
    ]);
  });

  it("never gives a remembered folder to a tool that does not take one", async () => {
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ hermes: "/somewhere" }));
    localStorage.setItem(PINNED_ITEMS_KEY, JSON.stringify(["agent:hermes", "agent:multi-agent"]));
    const { click, card } = await renderPanel();
    await click(card("hermes"));
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "hermes", toolData: undefined }]]);
  });

  it.each([
    { name: "a chosen folder starts the tool there and is remembered", answer: "/w/proj", dispatches: true },
    { name: "a cancel does nothing", answer: null, dispatches: false },
    { name: "an empty answer does nothing", answer: "", dispatches: false },
  ])("folder button: $name", async ({ answer, dispatches }) => {
    kit.openDialog.mockResolvedValue(answer);
    const { click, q, rerender } = await renderPanel([tab("t1", null), tab("t2", null)], "t1");
    await click(q('[data-key="gemini"] .launchpad-folder-btn'));
    expect(kit.openDialog).toHaveBeenCalledWith({ directory: true });
    if (dispatches) {
      expect(kit.dispatch.mock.calls).toEqual([
        [{ type: "SET_FOLDER", path: "/w/proj", id: "t1" }],
        [{ type: "SET_TOOL_FOLDER", tool: "gemini", path: "/w/proj" }],
        [{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "gemini", toolData: undefined }],
      ]);
      expect(JSON.parse(localStorage.getItem(LAST_CWD_KEY) ?? "null")).toEqual({ gemini: "/w/proj" });
      // The next empty tab's card shows it.
      await rerender([tab("t1", "gemini"), tab("t2", null)], "t2");
      expect(q('[data-key="gemini"] .launchpad-card-cwd')?.textContent).toBe("w/proj");
    } else {
      expect(kit.dispatch).not.toHaveBeenCalled();
    }
  });

  it("logs a failing folder picker with the panel's prefix", async () => {
    kit.openDialog.mockRejectedValue("no portal");
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { click, q } = await renderPanel();
    await click(q('[data-key="claude"] .launchpad-folder-btn'));
    expect(logged).toHaveBeenCalledWith("[CenterPanel] Folder picker failed:", "no portal");
    expect(kit.dispatch).not.toHaveBeenCalled();
  });

  it("the installer card opens the course page and changes no tab; a failure is swallowed", async () => {
    localStorage.setItem(PINNED_ITEMS_KEY, JSON.stringify(["agent:installer", "agent:hyper-agent", "agent:multi-agent"]));
    kit.openUrl.mockRejectedValue("no browser");
    const { click, card } = await renderPanel();
    await click(card("installer"));
    expect(kit.openUrl).toHaveBeenCalledTimes(1);
    expect(String(kit.openUrl.mock.calls[0]?.[0])).toMatch(new RegExp(`^https?://[^/]+${COURSE_PATH}$`));
    expect(kit.dispatch).not.toHaveBeenCalled();

    await click(card("hyper-agent"));
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "OPEN_HYPER_AGENT_TAB" }]]);
  });

  it("the globe on the terminal card opens the remote form without starting anything", async () => {
    const { click, q } = await renderPanel();
    await click(q(".remote-link-hint"));
    expect(q(".launchpad-page .remote-form-card")).not.toBeNull();
    expect(kit.dispatch).not.toHaveBeenCalled();
  });

  it("the remote form keeps its fields while closed and while another tab is shown", async () => {
    const both = [tab("e1", null), tab("c", "claude")];
    const { click, rerender, q } = await renderPanel(both, "e1");
    await click(q(".remote-link-hint"));
    await settle(() => fireEvent.change(q(".remote-host-input") as Element, { target: { value: "kept.example" } }));
    await click(q(".remote-form-close"));
    expect(q(".remote-form-card")).toBeNull();
    await rerender(both, "c");
    await rerender(both, "e1");
    await click(q(".remote-link-hint"));
    expect((q(".remote-host-input") as HTMLInputElement).value).toBe("kept.example");
  });
});

describe("keyboard", () => {
  const press = (el: Element | null, key: string) => settle(() => fireEvent.keyDown(el as Element, { key }));

  it.each(["Enter", " "])("%j on a card starts its tool; on the card's folder button it leaves the card alone", async (key) => {
    kit.openDialog.mockReturnValue(new Promise(() => {}));
    const { q, card } = await renderPanel();
    await press(q('[data-key="claude"] .launchpad-folder-btn'), key);
    await press(q('[data-key="terminal"] .remote-link-hint'), key);
    expect(kit.dispatch).not.toHaveBeenCalled();
    expect(q(".remote-form-card")).toBeNull();
    await press(card("terminal"), key);
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "terminal", toolData: undefined }]]);
  });

  it("other keys, a held key and a card of a missing tool start nothing", async () => {
    kit.shell = true;
    kit.checkToolsInstalled.mockResolvedValue({ claude: false });
    const { card } = await renderPanel();
    await settle(() => fireEvent.keyDown(card("codex"), { key: "a" }));
    await settle(() => fireEvent.keyDown(card("codex"), { key: "Enter", repeat: true }));
    await settle(() => fireEvent.keyDown(card("claude"), { key: "Enter" }));
    expect(kit.dispatch).not.toHaveBeenCalled();
  });

  it("Enter on a library tile toggles its pin; only the page in view can take the focus", async () => {
    const { q, click } = await renderPanel();
    const [launchpadPage, libraryPage] = [q(".launchpad-page:not(.library-page)"), q(".library-page")];
    expect([launchpadPage?.hasAttribute("inert"), libraryPage?.hasAttribute("inert")]).toEqual([false, true]);
    await click(q(".mode-switch-btn"));
    expect([launchpadPage?.hasAttribute("inert"), libraryPage?.hasAttribute("inert")]).toEqual([true, false]);
    const claude = Array.from(libraryPage!.querySelectorAll(".library-item-name")).find((el) => el.textContent === "Claude Code");
    await settle(() => fireEvent.keyDown(claude!.closest(".library-item")!, { key: "Enter" }));
    expect(storedPins()).not.toContain("agent:claude");
  });
});

describe("a launch that waited", () => {
  // The folder dialog is the wait here; the remote form's password lookup takes the same path.
  async function pickFolderThen(change: (rerender: (t: TerminalTab[], a: string) => Promise<void>) => Promise<void>) {
    let answer!: (path: string) => void;
    kit.openDialog.mockReturnValue(new Promise<string>((resolve) => (answer = resolve)));
    const { q, rerender } = await renderPanel([tab("t1", null), tab("t2", null)], "t1");
    await settle(() => fireEvent.click(q('[data-key="claude"] .launchpad-folder-btn') as Element));
    await change(rerender);
    await settle(() => answer("/w/p"));
  }

  it("lands on the tab it was started from, not on the tab shown by then", async () => {
    await pickFolderThen((rerender) => rerender([tab("t1", null), tab("t2", "codex")], "t2"));
    expect(kit.dispatch.mock.calls).toEqual([
      [{ type: "SET_FOLDER", path: "/w/p", id: "t1" }],
      [{ type: "SET_TOOL_FOLDER", tool: "claude", path: "/w/p" }],
      [{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "claude", toolData: undefined }],
    ]);
  });

  it.each([
    { name: "has gone", tabs: [tab("t2", null)] },
    { name: "runs something else by now", tabs: [tab("t1", "terminal"), tab("t2", null)] },
  ])("does nothing when its tab $name", async ({ tabs }) => {
    await pickFolderThen((rerender) => rerender(tabs, "t2"));
    expect(kit.dispatch).not.toHaveBeenCalled();
    expect(localStorage.getItem(LAST_CWD_KEY)).toBeNull();
  });
});

describe("installed-tools check", () => {
  it("fades tools reported missing; they neither start nor pick a folder; the terminal card always works", async () => {
    kit.shell = true;
    kit.checkToolsInstalled.mockResolvedValue({ claude: false, codex: true, terminal: false });
    const { click, card, q } = await renderPanel();
    expect(q('[data-key="claude"]')?.classList.contains("launchpad-card-disabled")).toBe(true);
    expect(q('[data-key="codex"]')?.classList.contains("launchpad-card-disabled")).toBe(false);
    expect(q('[data-key="opencode"]')?.classList.contains("launchpad-card-disabled")).toBe(false);
    expect(q('[data-key="terminal"]')?.classList.contains("launchpad-card-disabled")).toBe(false);

    await click(card("claude"));
    await click(q('[data-key="claude"] .launchpad-folder-btn'));
    expect(kit.dispatch).not.toHaveBeenCalled();
    expect(kit.openDialog).not.toHaveBeenCalled();

    await click(card("terminal"));
    expect(kit.dispatch).toHaveBeenCalledWith({ type: "SET_TERMINAL_TOOL", id: "t1", tool: "terminal", toolData: undefined });
  });

  it("keeps every card usable when the check fails", async () => {
    kit.shell = true;
    kit.checkToolsInstalled.mockRejectedValue("where: not found");
    const { qa } = await renderPanel();
    expect(qa(".launchpad-card-disabled")).toHaveLength(0);
  });

  it("is skipped outside the shell", async () => {
    await renderPanel();
    expect(kit.checkToolsInstalled).not.toHaveBeenCalled();
  });

  it("runs each time the launchpad comes into view, not while it stays in view or the library covers it", async () => {
    kit.shell = true;
    const both = [tab("e1", null), tab("e2", null), tab("c", "claude")];
    const { rerender, click, q } = await renderPanel(both, "e1");
    expect(kit.checkToolsInstalled).toHaveBeenCalledTimes(1);

    await rerender(both, "e2"); // empty to empty: the launchpad never left
    expect(kit.checkToolsInstalled).toHaveBeenCalledTimes(1);

    await rerender(both, "c");
    await rerender(both, "e1"); // from a tool tab back to an empty one
    expect(kit.checkToolsInstalled).toHaveBeenCalledTimes(2);

    await click(q(".mode-switch-btn")); // library shown
    await rerender(both, "c");
    await rerender(both, "e2");
    expect(kit.checkToolsInstalled).toHaveBeenCalledTimes(2);

    await click(q(".mode-switch-btn")); // library closed
    expect(kit.checkToolsInstalled).toHaveBeenCalledTimes(3);
  });

  it("re-reads the remembered folders with each check", async () => {
    kit.shell = true;
    const both = [tab("e1", null), tab("c", "claude")];
    const { rerender, q } = await renderPanel(both, "e1");
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ codex: "/from/elsewhere" }));
    await rerender(both, "c");
    await rerender(both, "e1");
    expect(q('[data-key="codex"] .launchpad-card-cwd')?.textContent).toBe("from/elsewhere");
  });
});

describe("library", () => {
  async function openLibrary() {
    const panel = await renderPanel();
    await panel.click(panel.q(".mode-switch-btn"));
    const tile = (name: string) =>
      panel.qa(".library-page .library-item").find((el) => el.querySelector(".library-item-name")?.textContent === name) as HTMLElement;
    return { ...panel, tile };
  }

  it("slides in and lists the agents, then the agent tools", async () => {
    const { q, qa } = await openLibrary();
    expect(q(".launchpad-slider-track")?.classList.contains("slide-to-games")).toBe(true);
    const names = (sel: string) => qa(sel).map((el) => el.querySelector(".library-item-name")?.textContent);
    expect(names(".library-grid:not(.library-grid--tools) .library-item")).toEqual([
      "Claude Code",
      "OpenCode",
      "OpenClaw",
      "Codex CLI",
      "Gemini CLI",
      "Qwen Code",
      "Hermes Agent",
      "Terminal",
    ]);
    expect(names(".library-grid--tools .library-item")).toHaveLength(9);
    expect(qa(".library-gear-btn")).toHaveLength(7);
  });

  it("pins up to six, appends at the end, refuses a seventh and stores each change", async () => {
    const { click, tile, q } = await openLibrary();
    expect(q(".library-counter")?.textContent).toBe("6/6");

    await click(tile("Qwen Code"));
    expect(tile("Qwen Code").classList.contains("is-pinned")).toBe(false);
    expect(q(".library-counter")?.textContent).toBe("6/6");

    await click(tile("Claude Code"));
    expect(q(".library-counter")?.textContent).toBe("5/6");
    await click(tile("Qwen Code"));
    expect(storedPins()).toEqual([
      "agent:codex",
      "agent:opencode",
      "agent:gemini",
      "agent:multi-agent",
      "agent:terminal",
      "agent:qwen",
    ]);
    expect(tile("Qwen Code").classList.contains("is-pinned")).toBe(true);
  });

  it("the gear opens the launch settings of that agent without touching its pin", async () => {
    const { click, tile, q } = await openLibrary();
    await click(tile("Codex CLI").querySelector(".library-gear-btn"));
    expect(q(".tool-config-backdrop")?.getAttribute("data-tool")).toBe("codex");
    expect(tile("Codex CLI").classList.contains("is-pinned")).toBe(true);
    expect(q(".library-counter")?.textContent).toBe("6/6");
  });

  it("keeps its page and tab across tab switches", async () => {
    const both = [tab("e1", null), tab("c", "claude")];
    const { click, rerender, q } = await renderPanel(both, "e1");
    await click(q(".mode-switch-btn"));
    await click(q(".library-tab:nth-child(2)"));
    await rerender(both, "c");
    expect(q(".launchpad-container")).toBeNull();
    await rerender(both, "e1");
    expect(q(".launchpad-slider-track")?.classList.contains("slide-to-games")).toBe(true);
    expect(q(".library-tab.active")?.textContent).toBe("Games");
  });
});

describe("games", () => {
  const games = [
    { name: "keen.jsdos", path: "/p/keen.jsdos", size: 10, icon: "", title: "" },
    { name: "doom.jsdos", path: "/p/doom.jsdos", size: 10, icon: "/i/doom.png", title: "Doom" },
  ];

  it("shows pinned games after the agents, in game-list order, and starts the player on click", async () => {
    kit.shell = true;
    kit.buildGameList.mockResolvedValue(games);
    localStorage.setItem(PINNED_ITEMS_KEY, JSON.stringify(["game:doom.jsdos", "agent:claude", "game:keen.jsdos", "agent:multi-agent"]));
    const { cardKeys, click, q } = await renderPanel();
    expect(cardKeys()).toEqual(["claude", "multi-agent", "keen.jsdos", "doom.jsdos"]);
    expect(q('[data-game="keen.jsdos"] .launchpad-card-label')?.textContent).toBe("keen");
    await click(q('[data-game="doom.jsdos"] .launchpad-card'));
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "SET_TERMINAL_TOOL", id: "t1", tool: "arcade", toolData: "doom.jsdos" }]]);
  });

  it("keeps the newest language's list when the previous language's answer arrives late", async () => {
    kit.shell = true;
    let answerEnglish!: (list: typeof games) => void;
    kit.buildGameList.mockImplementation((lang: string) =>
      lang === "en" ? new Promise((resolve) => (answerEnglish = resolve)) : Promise.resolve([games[1]]),
    );
    localStorage.setItem(PINNED_ITEMS_KEY, JSON.stringify(["game:keen.jsdos", "game:doom.jsdos", "agent:multi-agent"]));
    const { rerender, cardKeys } = await renderPanel();
    await rerender([tab("t1", null)], "t1", { currentLang: "fr" });
    await settle(() => answerEnglish(games));
    expect(cardKeys()).toEqual(["multi-agent", "doom.jsdos"]);
  });

  it("outside the shell lists no games and asks nothing", async () => {
    const { click, q, qa } = await renderPanel();
    await click(q(".mode-switch-btn"));
    await click(q(".library-tab:nth-child(2)"));
    expect(kit.buildGameList).not.toHaveBeenCalled();
    expect(qa(".library-page .library-item")).toHaveLength(0);
  });

  it("shows placeholders while the first list loads, and an empty grid that says where bundles go when it fails", async () => {
    kit.shell = true;
    let fail!: (reason: unknown) => void;
    kit.buildGameList.mockReturnValue(new Promise((_, reject) => (fail = reject)));
    const { click, q, qa } = await renderPanel();
    await click(q(".mode-switch-btn"));
    await click(q(".library-tab:nth-child(2)"));
    expect(qa(".library-item-skeleton")).toHaveLength(6);
    expect(q(".library-empty")).toBeNull();
    await settle(() => fail("catalogue down"));
    expect(qa(".library-page .library-item")).toHaveLength(0);
    // No bundle and no catalogue: the tab says where bundles go (the text, with its folder, in every table).
    expect(q(".library-empty")?.textContent).toBe("library.no_games");
  });
});

describe("wallpaper", () => {
  it("draws the wallpaper behind the pages and drops it, until the path changes, when it fails to load", async () => {
    const bg = { bgPath: "/pics/a.png", bgType: "image" };
    const { q, rerender } = await renderPanel([tab("t1", null)], "t1", bg);
    expect(q(".launchpad-container")?.classList.contains("launchpad-has-bg")).toBe(true);
    await settle(() => fireEvent.error(q(".fake-wallpaper") as Element));
    expect(q(".fake-wallpaper")).toBeNull();
    expect(q(".launchpad-container")?.classList.contains("launchpad-has-bg")).toBe(false);

    await rerender([tab("t1", null)], "t1", bg);
    expect(q(".fake-wallpaper")).toBeNull();
    await rerender([tab("t1", null)], "t1", { bgPath: "/pics/b.png", bgType: "image" });
    expect(q(".fake-wallpaper")?.getAttribute("src")).toBe("shown:/pics/b.png");
  });
});
