import { act, cleanup, fireEvent, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeFakeShell } from "../testing/fakeShell";
import { kit } from "../testing/centerTestKit";
import { renderGrid, tabOf, type GridHarness } from "../testing/gridKit";
import { folderReportActions } from "../shared/paneSession";
import { getWorkingPane } from "../shared/terminalRegistry";

vi.mock("../terminal/VadoTerminal", () => import("../testing/centerTestKit").then((m) => m.vadoModule));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeShell();
  localStorage.clear();
});

const LABELS: Record<string, string> = {
  claude: "Claude Code",
  codex: "Codex CLI",
  gemini: "Gemini CLI",
  opencode: "OpenCode",
  openclaw: "OpenClaw",
  hermes: "Hermes Agent",
};

/** The folder dialog answers the next folders in turn (null: the user cancels). */
function dialog(...answers: Array<string | null | Error>) {
  return {
    "plugin:dialog|open": () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next ?? null;
    },
  };
}

async function choose(h: GridHarness, n: number, tool: string): Promise<void> {
  await act(async () => fireEvent.click(within(h.pane(n)).getByText(LABELS[tool]!)));
}

const dialogCalls = (h: GridHarness) => h.calls().filter(([name]) => name === "plugin:dialog|open");
const terminal = (h: GridHarness, n: number) => h.pane(n).querySelector(".fake-terminal");

describe("choosing a tool", () => {
  it("asks for a folder, starts the pane there and makes it the tab's folder", async () => {
    const h = await renderGrid("split", { folderPath: "/start" }, dialog("/proj/a"));
    await choose(h, 2, "codex");
    expect(dialogCalls(h)).toEqual([["plugin:dialog|open", { directory: true }]]);
    const view = terminal(h, 2)!;
    expect([view.getAttribute("data-session"), view.getAttribute("data-tool"), view.getAttribute("data-folder")]).toEqual([
      "T::split-2",
      "codex",
      "/proj/a",
    ]);
    expect(tabOf(h.store).folderPath).toBe("/proj/a");
    expect(localStorage.getItem("tq-folder")).toBe("/proj/a");
  });

  it("gives the folder to the grid's tab also when another tab is shown by the time the dialog answers", async () => {
    let answer!: (folder: string) => void;
    const h = await renderGrid("split", { folderPath: "/start" }, {
      "plugin:dialog|open": () => new Promise<string>((resolve) => (answer = resolve)),
    });
    await choose(h, 2, "codex");
    await act(async () => h.store.dispatch({ type: "ADD_TERMINAL", session: { id: "O", tool: null, folderPath: "/other" } }));
    await act(async () => answer("/proj/a"));
    expect(tabOf(h.store).folderPath).toBe("/proj/a");
    expect(h.store.state.terminals.find((t) => t.id === "O")?.folderPath).toBe("/other");
  });

  // The answer used to start its tool in the pane whatever the pane held by then: a second choice made while the
  // dialog was open was replaced, and the tab's folder moved with it.
  it("a dialog answer after the pane got another tool changes neither the pane nor the folder", async () => {
    let answer!: (folder: string) => void;
    const h = await renderGrid("split", { folderPath: "/start" }, {
      "plugin:dialog|open": () => new Promise<string>((resolve) => (answer = resolve)),
    });
    await choose(h, 2, "codex");
    await choose(h, 2, "hermes");
    await act(async () => answer("/proj/a"));
    expect(terminal(h, 2)?.getAttribute("data-tool")).toBe("hermes");
    expect(tabOf(h.store).folderPath).toBe("/start");
  });

  // The answer's check used to be "is the pane empty": a second choice, then a close of the pane, left it empty
  // again, and the first choice's answer started its tool there.
  it("a dialog answer after another choice and a close of the pane starts nothing", async () => {
    let answer!: (folder: string) => void;
    const h = await renderGrid("split", { folderPath: "/start" }, {
      "plugin:dialog|open": () => new Promise<string>((resolve) => (answer = resolve)),
    });
    await choose(h, 2, "codex");
    await choose(h, 2, "hermes");
    await act(async () => fireEvent.click(within(h.pane(2)).getByRole("button", { name: "Close pane 2" })));
    await act(async () => answer("/proj/a"));
    expect(terminal(h, 2)).toBeNull();
    expect(tabOf(h.store).multiAgent?.panes[1]).toEqual({ paneIdx: 2, tool: null, folderPath: null });
    expect(tabOf(h.store).folderPath).toBe("/start");
  });

  it.each([
    { name: "cancelled", answer: null },
    { name: "an empty answer", answer: "" },
  ])("a $name dialog leaves the pane empty and no folder changed", async ({ answer }) => {
    const h = await renderGrid("split", { folderPath: "/start" }, dialog(answer));
    await choose(h, 2, "codex");
    expect(terminal(h, 2)).toBeNull();
    expect(tabOf(h.store).folderPath).toBe("/start");
    expect(tabOf(h.store).multiAgent).toBeUndefined();
    expect(localStorage.getItem("tq-folder")).toBeNull();
  });

  it("logs a failing dialog and changes nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = await renderGrid("split", {}, dialog(new Error("portal gone")));
    await choose(h, 1, "gemini");
    expect(terminal(h, 1)).toBeNull();
    expect(error).toHaveBeenCalledWith("[FourSplitGrid] Folder picker failed:", new Error("portal gone"));
  });

  it.each([
    { folder: "/start", started: "/start" },
    { folder: null, started: "" },
  ])("hermes opens no dialog and starts in the tab's folder ($folder)", async ({ folder, started }) => {
    const h = await renderGrid("split", { folderPath: folder }, dialog("/never"));
    await choose(h, 1, "hermes");
    expect(dialogCalls(h)).toEqual([]);
    expect(terminal(h, 1)?.getAttribute("data-folder")).toBe(started);
    expect(tabOf(h.store).folderPath).toBe(folder);
  });

  it("closing a pane forgets its folder: the next tool asks again", async () => {
    const h = await renderGrid("split", {}, dialog("/proj/a", "/proj/b"));
    await choose(h, 2, "gemini");
    await act(async () => fireEvent.click(within(h.pane(2)).getByRole("button", { name: "Close pane 2" })));
    expect(h.calls().filter(([name]) => name === "vado_terminal_kill")).toEqual([["vado_terminal_kill", { sessionId: "T::split-2" }]]);
    expect(tabOf(h.store).multiAgent?.panes[1]).toEqual({ paneIdx: 2, tool: null, folderPath: null });
    await choose(h, 2, "gemini");
    expect(dialogCalls(h)).toHaveLength(2);
    expect(terminal(h, 2)?.getAttribute("data-folder")).toBe("/proj/b");
    expect(kit.mounted).toEqual(["T::split-2", "T::split-2"]);
  });

  it("offers six tools and no relay switch", async () => {
    const h = await renderGrid("split", {}, { check_tools_installed: () => ({ opencode: false }) });
    const buttons = Array.from(h.pane(1).querySelectorAll<HTMLButtonElement>(".empty-pane-option"));
    expect(buttons.map((b) => [b.getAttribute("data-tool"), b.disabled])).toEqual([
      ["claude", false],
      ["codex", false],
      ["gemini", false],
      ["opencode", true],
      ["openclaw", false],
      ["hermes", false],
    ]);
    expect(within(h.pane(1)).queryByRole("button", { name: "Toggle sentinel protocol" })).toBeNull();
  });
});

describe("the tab's folder follows the pane the user works in", () => {
  it("pressing into pane 2 sets folder B, pressing into pane 1 sets A again", async () => {
    const h = await renderGrid("split", {}, dialog("/A", "/B"));
    await choose(h, 1, "claude");
    await choose(h, 2, "codex");
    expect(tabOf(h.store).folderPath).toBe("/B");

    await act(async () => fireEvent.mouseDown(terminal(h, 1)!));
    expect(tabOf(h.store).folderPath).toBe("/A");
    expect(h.pane(2).classList.contains("is-dimmed")).toBe(true);
    await act(async () => fireEvent.mouseDown(terminal(h, 2)!));
    expect(tabOf(h.store).folderPath).toBe("/B");
  });

  // A pane's report used to set the tab's folder, focused pane or not, and never the pane's own: pressing into the
  // pane again put its start folder back in the tab and the Explorer.
  it("a pane's report moves its own folder, and the tab's only while it is the focused pane", async () => {
    const h = await renderGrid("split", {}, dialog("/A", "/B"));
    await choose(h, 1, "claude");
    await choose(h, 2, "codex");
    await act(async () => fireEvent.mouseDown(terminal(h, 1)!));
    const report = (pane: number, path: string) =>
      act(() => folderReportActions(`T::split-${pane}`, path, getWorkingPane).forEach((a) => h.store.dispatch(a)));
    report(2, "/B/src");
    expect(tabOf(h.store).folderPath).toBe("/A");
    report(1, "/A/lib");
    expect(tabOf(h.store).folderPath).toBe("/A/lib");
    await act(async () => fireEvent.mouseDown(terminal(h, 2)!));
    expect(tabOf(h.store).folderPath).toBe("/B/src");
    await act(async () => fireEvent.mouseDown(terminal(h, 1)!));
    expect(tabOf(h.store).folderPath).toBe("/A/lib");
  });

  it("a pane without a folder of its own leaves the tab's folder alone", async () => {
    const h = await renderGrid("split", { folderPath: "/start" }, dialog());
    await choose(h, 1, "openclaw");
    await act(async () => fireEvent.mouseDown(terminal(h, 1)!));
    expect(tabOf(h.store).folderPath).toBe("/start");
  });
});

describe("layout", () => {
  it.each([
    { paneCount: 2, layout: "grid", classes: [], columns: "repeat(2, 1fr)" },
    { paneCount: 3, layout: "columns", classes: [], columns: "repeat(3, 1fr)" },
    { paneCount: 4, layout: "grid", classes: ["multi-agent-grid--grid"], columns: "" },
    { paneCount: 4, layout: "columns", classes: ["multi-agent-grid--columns"], columns: "" },
  ] as const)("$paneCount panes with layout $layout", async ({ paneCount, layout, classes, columns }) => {
    const h = await renderGrid("split", {}, {}, paneCount);
    await act(async () => h.store.dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout }));
    const grid = h.q(".multi-agent-grid-standalone")!;
    expect(Array.from(grid.classList)).toEqual(["multi-agent-grid-standalone", ...classes]);
    expect(grid.style.gridTemplateColumns).toBe(columns);
    expect(grid.querySelectorAll(".multi-agent-pane")).toHaveLength(paneCount);
  });
});
