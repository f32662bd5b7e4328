import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CatalogEntry } from "../games";
import type { TerminalTab } from "../shared/store";
import { describeTab, folderBaseName, scrollToShowSpan, TabStrip } from "./TabStrip";

afterEach(cleanup);

const EN: Record<string, string> = {
  "tool.terminal": "Terminal",
  "tool.remote": "Remote Terminal",
  "tool.pennox": "Personality Test",
  "tool.multi_agent": "Multi-Agent",
  "tool.two_agent": "Two-Agent",
  "tool.three_split": "Independent Triple",
  "tool.hyper_agent": "Hyper-Agent",
  "tab.new": "Select Tool",
};
const t = (key: string): string => EN[key] ?? key;

const catalog: CatalogEntry[] = [
  { id: "doom", file: "Doom.jsdos", download: "", icon: "/icons/doom.png", title: "Doom" },
];

function tab(tool: string | null, extra: Partial<TerminalTab> = {}): TerminalTab {
  return { id: "x", tool, folderPath: null, ...extra };
}

describe("folderBaseName", () => {
  it.each<[string | null | undefined, string | undefined]>([
    [undefined, undefined],
    [null, undefined],
    ["", undefined],
    ["/", "/"],
    ["//", "/"],
    ["/home/u/app", "app"],
    ["/home/u/app///", "app"],
    // A backslash is a character of the folder's name.
    ["/home/u/a\\b", "a\\b"],
    ["/home/u/a\\", "a\\"],
  ])("%j gives %j", (path, name) => {
    expect(folderBaseName(path)).toBe(name);
  });
});

describe("describeTab titles", () => {
  it.each<[string, TerminalTab, string]>([
    ["claude in a folder", tab("claude", { folderPath: "/home/u/app" }), "app"],
    ["claude without a folder", tab("claude"), "Claude Code"],
    ["qwen", tab("qwen"), "Qwen Code"],
    ["opencode", tab("opencode"), "OpenCode"],
    ["codex", tab("codex"), "Codex CLI"],
    ["gemini", tab("gemini"), "Gemini CLI"],
    ["hermes ignores its folder", tab("hermes", { folderPath: "/w/p" }), "Hermes Agent"],
    ["openclaw ignores its folder", tab("openclaw", { folderPath: "/w/p" }), "OpenClaw"],
    ["terminal", tab("terminal"), "Terminal"],
    ["terminal in the root", tab("terminal", { folderPath: "/" }), "/"],
    ["multi-agent", tab("multi-agent"), "Multi-Agent"],
    ["two-agent in a folder", tab("two-agent", { folderPath: "/srv/site" }), "site"],
    ["three-split", tab("three-split"), "Independent Triple"],
    ["hyper-agent", tab("hyper-agent", { folderPath: "/w" }), "Hyper-Agent"],
    ["personality test, stage 1", tab("insights_prerun"), "Personality Test (1/2)"],
    ["personality test, stage 2", tab("pennox"), "Personality Test (2/2)"],
    ["ssh with user and host", tab("remote", { toolData: '{"protocol":"ssh","host":"h.lan","username":"me"}' }), "me@h.lan"],
    ["ssh without a user", tab("remote", { toolData: '{"protocol":"ssh","host":"h.lan","username":""}' }), "h.lan"],
    ["websocket with a user", tab("remote", { toolData: '{"protocol":"ws","host":"h.lan","username":"me"}' }), "h.lan"],
    ["remote without a host", tab("remote", { toolData: '{"protocol":"ssh","host":""}' }), "Remote Terminal"],
    ["remote with broken data", tab("remote", { toolData: "{not json" }), "Remote Terminal"],
    ["remote with a non-text host", tab("remote", { toolData: '{"protocol":"ssh","host":5,"username":"me"}' }), "Remote Terminal"],
    ["history with a name", tab("history", { toolData: '{"name":"Fix the build"}' }), "Fix the build"],
    ["history with broken data", tab("history", { toolData: "[" }), "History"],
    ["history without data", tab("history"), "History"],
    ["arcade in the catalogue (case-blind)", tab("arcade", { toolData: "doom.JSDOS" }), "Doom"],
    ["arcade missing from the catalogue", tab("arcade", { toolData: "keen.jsdos" }), "Tasven Play"],
    ["the empty tab", tab(null), "Select Tool"],
    ["an unknown tool", tab("something-new"), "Select Tool"],
  ])("%s", (_name, t0, title) => {
    expect(describeTab(t0, false, t, catalog).title).toBe(title);
  });

  it("gives a catalogued game its own icon and a missing one the emoji", () => {
    const found = render(<>{describeTab(tab("arcade", { toolData: "doom.jsdos" }), true, t, catalog).icon}</>);
    expect(found.container.querySelector("img")?.getAttribute("src")).toBe("/icons/doom.png");
    cleanup();
    const missing = render(<>{describeTab(tab("arcade", { toolData: "keen.jsdos" }), true, t, catalog).icon}</>);
    expect(missing.container.textContent).toBe("🎮");
  });
});

describe("scrollToShowSpan", () => {
  // A strip of 300 px in sight, scrolled to 100: 100 to 400 shows.
  it.each([
    ["a tab in sight stays", 150, 280, 100],
    ["a tab cut at the left comes in from the left", 60, 190, 60],
    ["a tab past the right end comes in at the right", 350, 480, 180],
    ["a tab wider than the view shows its start", 500, 900, 500],
    ["the first tab scrolls to the start", 0, 130, 0],
  ])("%s", (_case, start, end, scroll) => {
    expect(scrollToShowSpan(start, end, 100, 300)).toBe(scroll);
  });
});

describe("TabStrip", () => {
  function strip(terminals: TerminalTab[], active: string) {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const view = render(
      <TabStrip
        terminals={terminals}
        activeTerminalId={active}
        t={t}
        catalog={[]}
        onSelect={onSelect}
        onClose={onClose}
        onNewTab={vi.fn()}
      />,
    );
    const tabEl = (id: string) => view.container.querySelector(`.chrome-tab[data-tab-id="${id}"]`);
    return { view, onSelect, onClose, tabEl };
  }

  it.each<[string, Partial<TerminalTab>, string | null]>([
    ["claude that never reported", {}, "status-idle"],
    ["claude working", { agentStatus: "working" }, "status-working"],
    ["claude waiting for input", { agentStatus: "wait_input" }, "status-waiting"],
    ["claude idle", { agentStatus: "idle" }, "status-idle"],
  ])("shows dots for %s", (_name, extra, cls) => {
    const { tabEl } = strip([{ id: "a", tool: "claude", folderPath: null, ...extra }], "a");
    const grid = tabEl("a")?.querySelector(".tab-status-grid");
    expect(grid?.classList.contains(cls ?? "")).toBe(true);
    expect(grid?.querySelectorAll(".tab-status-dot")).toHaveLength(9);
  });

  it.each<[string | null, string | null]>([
    ["pennox", "status-working"],
    ["insights_prerun", "status-working"],
    ["codex", null],
    ["terminal", null],
    [null, null],
  ])("a %s tab shows dots %s", (tool, cls) => {
    // Agent status only means something for Claude Code; other tools must not show a stale one.
    const { tabEl } = strip([{ id: "a", tool, folderPath: null, agentStatus: "wait_input" }], "a");
    const grid = tabEl("a")?.querySelector(".tab-status-grid");
    if (cls === null) expect(grid).toBeNull();
    else expect(grid?.classList.contains(cls)).toBe(true);
  });

  it("shows a hidden tab only while it is the active one", () => {
    const tabs: TerminalTab[] = [
      { id: "a", tool: "claude", folderPath: null },
      { id: "h", tool: "history", folderPath: null, isHidden: true },
    ];
    const { tabEl, view } = strip(tabs, "h");
    expect(tabEl("h")?.classList.contains("active")).toBe(true);
    view.rerender(
      <TabStrip terminals={tabs} activeTerminalId="a" t={t} catalog={[]} onSelect={vi.fn()} onClose={vi.fn()} onNewTab={vi.fn()} />,
    );
    expect(tabEl("h")).toBeNull();
    expect(tabEl("a")?.classList.contains("active")).toBe(true);
  });

  it("selects a tab on click, and closing one does not also select it", () => {
    const { tabEl, onSelect, onClose } = strip(
      [
        { id: "a", tool: "claude", folderPath: null },
        { id: "b", tool: "codex", folderPath: null },
      ],
      "a",
    );
    fireEvent.click(tabEl("b") as Element);
    expect(onSelect).toHaveBeenCalledWith("b");
    onSelect.mockClear();
    fireEvent.click(tabEl("b")?.querySelector(".tab-close-btn") as Element);
    expect(onClose).toHaveBeenCalledWith("b");
    expect(onSelect).not.toHaveBeenCalled();
  });
});
