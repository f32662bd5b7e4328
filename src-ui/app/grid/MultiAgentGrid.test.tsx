import { act, cleanup, fireEvent, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeFakeShell } from "../testing/fakeShell";
import { getWorkingPane, registerTerminalHandle } from "../shared/terminalRegistry";
import { COMPLETION_DOT_MS } from "./gridShared";
import { multiAgentLayoutClasses } from "./MultiAgentGrid";
import { kit } from "../testing/centerTestKit";
import { renderGrid, tabOf, type GridHarness } from "../testing/gridKit";

vi.mock("../terminal/VadoTerminal", () => import("../testing/centerTestKit").then((m) => m.vadoModule));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
  localStorage.clear();
});

async function choose(h: GridHarness, n: number, tool: string): Promise<void> {
  await act(async () => {
    fireEvent.click(within(h.pane(n)).getByText(tool === "claude" ? "Claude Code" : tool === "codex" ? "Codex CLI" : "Gemini CLI"));
  });
}

async function close(h: GridHarness, n: number): Promise<void> {
  await act(async () => {
    fireEvent.click(within(h.pane(n)).getByRole("button", { name: `Close pane ${n}` }));
  });
}

const modeCalls = (h: GridHarness) =>
  h.calls().filter(([name]) => name === "enable_multi_agent_mode" || name === "disable_multi_agent_mode");

describe("multi-agent mode", () => {
  it("registers the tab's tools as they change and withdraws them when the grid goes", async () => {
    const h = await renderGrid("multi", { folderPath: "/w" });
    expect(modeCalls(h)).toEqual([]);

    await choose(h, 1, "claude");
    await choose(h, 2, "codex");
    await choose(h, 3, "claude"); // same tools: nothing new to say
    await close(h, 2);
    await act(async () => h.setShown(false));

    expect(h.calls()).toEqual([
      ["enable_multi_agent_mode", { workspace: "/w", tools: ["claude"] }],
      ["enable_multi_agent_mode", { workspace: "/w", tools: ["claude", "codex"] }],
      ["vado_terminal_kill", { sessionId: "T::pane-2" }],
      ["enable_multi_agent_mode", { workspace: "/w", tools: ["claude"] }],
      ["disable_multi_agent_mode", { workspace: "/w" }],
    ]);
  });

  it("sends nothing for a tab without a folder, also not when the grid goes", async () => {
    const h = await renderGrid("multi", {});
    await choose(h, 1, "claude");
    await act(async () => h.setShown(false));
    expect(modeCalls(h)).toEqual([]);
  });

  it("does not withdraw what was never registered", async () => {
    const h = await renderGrid("multi", { folderPath: "/w" });
    await act(async () => h.setShown(false));
    expect(modeCalls(h)).toEqual([]);
  });

  it("logs a failed registration, does not retry the same key, and tries again for a new one", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = await renderGrid("multi", { folderPath: "/w" }, {
      enable_multi_agent_mode: () => {
        throw "workspace is not a directory: /w";
      },
    });
    await choose(h, 1, "claude");
    // A change that keeps the key (the relay switch of an empty pane) re-renders without a new request.
    await act(async () => fireEvent.click(within(h.pane(2)).getByRole("button", { name: "Toggle sentinel protocol" })));
    await choose(h, 2, "gemini");
    expect(modeCalls(h).map(([, args]) => (args as { tools: string[] }).tools)).toEqual([["claude"], ["claude", "gemini"]]);
    expect(warn).toHaveBeenCalledWith(
      "[multi-agent] enable_multi_agent_mode failed (UI still usable):",
      "workspace is not a directory: /w",
    );
  });

  it("logs the warnings of a successful registration", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = await renderGrid("multi", { folderPath: "/w" }, {
      enable_multi_agent_mode: () => ({ ok: true, warnings: ["gemini extension folder missing"] }),
    });
    await choose(h, 1, "gemini");
    expect(warn).toHaveBeenCalledWith("[multi-agent] enable warnings:", ["gemini extension folder missing"]);
  });
});

describe("layout", () => {
  it.each([
    { tool: "multi-agent", paneCount: undefined, layout: "grid", classes: ["multi-agent-grid--grid"], panes: 4 },
    {
      tool: "multi-agent",
      paneCount: undefined,
      layout: "columns",
      classes: ["multi-agent-grid--columns", "multi-agent-grid--columns-4"],
      panes: 4,
    },
    {
      tool: "three-agent",
      paneCount: 3,
      layout: "grid",
      classes: ["multi-agent-grid--columns", "multi-agent-grid--columns-3"],
      panes: 3,
    },
    {
      tool: "two-agent",
      paneCount: 2,
      layout: "grid",
      classes: ["multi-agent-grid--columns", "multi-agent-grid--columns-2"],
      panes: 2,
    },
    {
      tool: "two-agent",
      paneCount: 2,
      layout: "columns",
      classes: ["multi-agent-grid--columns", "multi-agent-grid--columns-2"],
      panes: 2,
    },
  ] as const)("$tool with layout $layout", async ({ tool, paneCount, layout, classes, panes }) => {
    const h = await renderGrid("multi", { tool }, {}, paneCount);
    await act(async () => h.store.dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout }));
    const grid = h.q(".multi-agent-grid-standalone")!;
    expect(Array.from(grid.classList)).toEqual(["multi-agent-grid-standalone", ...classes]);
    expect(Array.from(grid.querySelectorAll(".multi-agent-pane"), (p) => p.className)).toEqual(
      Array.from({ length: panes }, (_, i) => `multi-agent-pane pane-slot-${i + 1}`),
    );
  });

  it("shows only the first panes of a two-agent tab although the store holds four", async () => {
    const h = await renderGrid("multi", { tool: "two-agent" }, {}, 2);
    await choose(h, 2, "codex");
    expect(tabOf(h.store).multiAgent?.panes).toHaveLength(4);
    expect(h.view.container.querySelectorAll(".multi-agent-pane")).toHaveLength(2);
    expect(kit.mounted).toEqual(["T::pane-2"]);
  });

  it("classes agree with the pure rule for every count and layout", () => {
    expect(multiAgentLayoutClasses(4, "grid")).toEqual(["multi-agent-grid--grid"]);
    expect(multiAgentLayoutClasses(3, "grid")).toEqual(["multi-agent-grid--columns", "multi-agent-grid--columns-3"]);
  });
});

describe("panes", () => {
  it("starts the chosen agent in the tab's folder under the pane's session id", async () => {
    const h = await renderGrid("multi", { folderPath: "/w" });
    await choose(h, 3, "gemini");
    const view = h.pane(3).querySelector(".fake-terminal")!;
    expect([view.getAttribute("data-session"), view.getAttribute("data-tool"), view.getAttribute("data-folder")]).toEqual([
      "T::pane-3",
      "gemini",
      "/w",
    ]);
    // The badge of an occupied pane is its close button; an empty pane's badge only shows the number.
    expect(within(h.pane(3)).getByRole("button", { name: "Close pane 3" })).toBeTruthy();
    expect(within(h.pane(1)).queryByRole("button", { name: "Close pane 1" })).toBeNull();
  });

  it("closing a pane kills its session, empties it and unmounts its view", async () => {
    const h = await renderGrid("multi", {});
    await choose(h, 1, "claude");
    await close(h, 1);
    expect(h.calls()).toEqual([["vado_terminal_kill", { sessionId: "T::pane-1" }]]);
    expect(kit.unmounted).toEqual(["T::pane-1"]);
    expect(tabOf(h.store).multiAgent?.panes[0]?.tool).toBeNull();
    expect(within(h.pane(1)).getByText("Claude Code")).toBeTruthy();
  });

  it.each([
    { name: "gemini reported missing", answer: () => ({ claude: true, codex: true, gemini: false }), disabled: ["gemini"] },
    {
      name: "check failed",
      answer: () => {
        throw "no";
      },
      disabled: [],
    },
    { name: "check pending", answer: () => new Promise(() => {}), disabled: [] },
    { name: "a key missing from the report", answer: () => ({ claude: true }), disabled: [] },
  ])("tool buttons when $name", async ({ answer, disabled }) => {
    const h = await renderGrid("multi", {}, { check_tools_installed: answer });
    const buttons = Array.from(h.pane(1).querySelectorAll<HTMLButtonElement>(".empty-pane-option"));
    expect(buttons.map((b) => b.getAttribute("data-tool"))).toEqual(["claude", "codex", "gemini"]);
    expect(buttons.filter((b) => b.disabled).map((b) => b.getAttribute("data-tool"))).toEqual(disabled);
  });

  it("a press in pane 3 dims the others and makes its terminal the active one; closing it undims", async () => {
    const h = await renderGrid("multi", {});
    for (const n of [1, 3]) await choose(h, n, "claude");
    await act(async () => fireEvent.mouseDown(h.pane(3).querySelector(".fake-terminal")!));

    const dimmed = () => [1, 2, 3, 4].filter((n) => h.pane(n).classList.contains("is-dimmed"));
    expect(dimmed()).toEqual([1, 2, 4]);
    expect(h.pane(3).querySelector(".fake-terminal")?.getAttribute("data-active")).toBe("true");
    expect(h.pane(1).querySelector(".fake-terminal")?.getAttribute("data-active")).toBe("false");
    expect(getWorkingPane("T")).toBe(3);

    // The press on the badge itself goes to pane 3 first; the click then closes it.
    const badge = within(h.pane(3)).getByRole("button", { name: "Close pane 3" });
    await act(async () => {
      fireEvent.mouseDown(badge);
      fireEvent.click(badge);
    });
    expect(dimmed()).toEqual([]);
    expect(getWorkingPane("T")).toBeUndefined();
  });

  it("a focus event inside a pane makes it the focused pane too", async () => {
    const h = await renderGrid("multi", {});
    await act(async () => fireEvent.focus(h.pane(2).querySelector(".empty-pane-option")!));
    expect(getWorkingPane("T")).toBe(2);
  });
});

describe("sentinel switch", () => {
  it("Space and Enter on the focused switch toggle that pane's relay only", async () => {
    const h = await renderGrid("multi", {});
    const toggle = within(h.pane(2)).getByRole("button", { name: "Toggle sentinel protocol" });
    expect(toggle.tabIndex).toBe(0);
    act(() => toggle.focus());
    const space = fireEvent.keyDown(toggle, { key: " " });
    await act(async () => {});
    expect(space).toBe(false); // default prevented: the pane must not scroll
    const pressed = () => [1, 2, 3, 4].map((n) => within(h.pane(n)).getByRole("button", { name: "Toggle sentinel protocol" }).getAttribute("aria-pressed"));
    expect(pressed()).toEqual(["false", "true", "false", "false"]);
    expect(h.pane(2).querySelector(".sentinel-switch")?.classList.contains("is-on")).toBe(true);

    await act(async () => fireEvent.keyDown(toggle, { key: "Enter" }));
    expect(pressed()).toEqual(["false", "false", "false", "false"]);
    await act(async () => fireEvent.keyDown(toggle, { key: "a" }));
    expect(pressed()).toEqual(["false", "false", "false", "false"]);
  });

  it("the flag stays with the pane through a tool and back", async () => {
    const h = await renderGrid("multi", {});
    await act(async () => fireEvent.click(within(h.pane(1)).getByRole("button", { name: "Toggle sentinel protocol" })));
    await choose(h, 1, "codex");
    expect(within(h.pane(1)).queryByRole("button", { name: "Toggle sentinel protocol" })).toBeNull();
    await close(h, 1);
    expect(within(h.pane(1)).getByRole("button", { name: "Toggle sentinel protocol" }).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("completion relay", () => {
  // The relay lives in the grid: a marker in an agent pane's output marks that pane done and tells the pane that
  // handed it the task; the split grid's panes have no relay.
  it("a marker in pane 2's output marks it done and types the notice into pane 1", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_800_000_000_000);
    const on = (paneIdx: number) => ({ paneIdx, tool: "claude", sentinelEnabled: true });
    const h = await renderGrid("multi", { multiAgent: { panes: [on(1), on(2), on(3), { paneIdx: 4, tool: null }] } });
    const pasted: string[] = [];
    const off = registerTerminalHandle("T::pane-1", { paste: (text) => (pasted.push(text), true), cursorScreenPos: () => null });
    try {
      await act(async () => {
        kit.outputs.get("T::pane-2")!("working…\r\n[TASVEN-DONE:pane-");
        kit.outputs.get("T::pane-2")!("2->pane-1]\r\n");
      });
      expect(pasted).toEqual(["[From pane 2] Task complete."]);
      expect(h.store.state.terminals.find((t) => t.id === "T")!.multiAgent!.panes.find((p) => p.paneIdx === 2)!.completionTs).toBe(1_800_000_000_000);
    } finally {
      off();
    }
  });

  it("split panes hand their output to no relay", async () => {
    await renderGrid("split", { multiAgent: { panes: [{ paneIdx: 1, tool: "claude", folderPath: "/a" }] } });
    expect(kit.outputs.has("T::split-1")).toBe(true);
    expect(kit.outputs.get("T::split-1")).toBeUndefined();
  });
});

describe("completion dot", () => {
  it.each([
    { name: "29 minutes old", age: 29 * 60 * 1000, sentinel: true, dot: true },
    { name: "exactly 30 minutes old", age: COMPLETION_DOT_MS, sentinel: true, dot: false },
    { name: "fresh, relay off", age: 1000, sentinel: false, dot: false },
  ])("$name", async ({ age, sentinel, dot }) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_800_000_000_000);
    const h = await renderGrid("multi", {
      multiAgent: {
        panes: [
          { paneIdx: 1, tool: "claude", sentinelEnabled: sentinel, completionTs: Date.now() - age },
          { paneIdx: 2, tool: null },
          { paneIdx: 3, tool: null },
          { paneIdx: 4, tool: null },
        ],
      },
    });
    expect(h.pane(1).querySelector(".pane-completion-dot") !== null).toBe(dot);
  });

  it("goes at the first render after 30 minutes without any other change", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_800_000_000_000);
    const h = await renderGrid("multi", {});
    await act(async () => {
      h.store.dispatch({ type: "SET_PANE_SENTINEL", tabId: "T", paneIdx: 2, enabled: true });
      h.store.dispatch({ type: "SET_PANE_COMPLETION", tabId: "T", paneIdx: 2, ts: Date.now() - 29 * 60 * 1000 });
    });
    expect(h.pane(2).querySelector(".pane-completion-dot")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(59_999));
    expect(h.pane(2).querySelector(".pane-completion-dot")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(h.pane(2).querySelector(".pane-completion-dot")).toBeNull();
  });
});
