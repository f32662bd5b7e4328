import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CenterPanel, GIVE_BACK_DELAY_MS, TOAST_MS } from "./CenterPanel";
import { kit, resetKit, tab, uiState } from "../testing/centerTestKit";
import { takeKeyboard } from "../terminal/viewHooks";
import type { TerminalTab } from "../shared/store";

vi.mock("../shared/store", () => import("../testing/centerTestKit").then((m) => m.storeModule));
vi.mock("../api/backendApi", () => import("../testing/centerTestKit").then((m) => m.backendModule));
vi.mock("../api/pageApi", () => import("../testing/centerTestKit").then((m) => m.pageApiModule));
vi.mock("../i18n/useTranslate", () => import("../testing/centerTestKit").then((m) => m.translateModule));
vi.mock("../terminal/VadoTerminal", () => import("../testing/centerTestKit").then((m) => m.vadoModule));
vi.mock("../shared/terminalRegistry", () => import("../testing/centerTestKit").then((m) => m.registryModule));
vi.mock("../shared/ErrorBoundary", () => import("../testing/centerTestKit").then((m) => m.errorBoundaryModule));
vi.mock("../shared/WallpaperLayer", () => import("../testing/centerTestKit").then((m) => m.wallpaperModule));
vi.mock("../grid/MultiAgentGrid", () => import("../testing/centerTestKit").then((m) => m.multiAgentGridModule));
vi.mock("../grid/FourSplitGrid", () => import("../testing/centerTestKit").then((m) => m.fourSplitGridModule));
vi.mock("../hyperAgent/HyperAgentPanel", () => import("../testing/centerTestKit").then((m) => m.hyperAgentModule));
vi.mock("../games", (importOriginal) =>
  import("../testing/centerTestKit").then((m) => m.placeholdersModule(importOriginal)),
);

beforeEach(() => {
  resetKit();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

// Rendering inside an async act lets the panel's start-up promises (catalogue, game list) settle before the test
// looks, so their state updates are not reported as happening outside act.
async function renderPanel(terminals: TerminalTab[], active: string) {
  kit.state = uiState(terminals, active);
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(<CenterPanel />);
  });
  const rerender = (next: TerminalTab[], nextActive: string): void => {
    kit.state = uiState(next, nextActive);
    view.rerender(<CenterPanel />);
  };
  const q = (selector: string) => view.container.querySelector(selector);
  const qa = (selector: string) => Array.from(view.container.querySelectorAll(selector));
  return { view, rerender, q, qa };
}

function tabs(n: number): TerminalTab[] {
  return Array.from({ length: n }, (_, i) => tab(`t${i}`, "terminal"));
}

describe("new-tab button", () => {
  it.each([
    { open: 1, adds: true },
    { open: 4, adds: true },
    { open: 5, adds: false },
    // Tabs opened in other ways may exceed the limit; the button keeps refusing.
    { open: 7, adds: false },
  ])("with $open tabs open it adds a tab: $adds", async ({ open, adds }) => {
    const { q } = await renderPanel(tabs(open), "t0");
    fireEvent.click(q(".chrome-tab-new") as Element);
    if (adds) {
      expect(kit.dispatch).toHaveBeenCalledWith({
        type: "ADD_TERMINAL",
        session: { id: "uuid-1", tool: null, folderPath: null },
      });
      expect(q(".toast-notification")).toBeNull();
    } else {
      expect(kit.dispatch).not.toHaveBeenCalled();
      expect(q(".toast-notification")?.textContent).toBe("Maximum 5 sessions can be open at once.");
    }
  });

  it("shows the refusal for 3 s from its first showing; clicking again meanwhile does not extend it", async () => {
    vi.useFakeTimers();
    const { q } = await renderPanel(tabs(5), "t0");
    fireEvent.click(q(".chrome-tab-new") as Element);
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.click(q(".chrome-tab-new") as Element);
    act(() => vi.advanceTimersByTime(TOAST_MS - 2000 - 1));
    expect(q(".toast-notification")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(q(".toast-notification")).toBeNull();
  });

  it("shows the refusal again after it went away", async () => {
    vi.useFakeTimers();
    const { q } = await renderPanel(tabs(5), "t0");
    fireEvent.click(q(".chrome-tab-new") as Element);
    act(() => vi.advanceTimersByTime(TOAST_MS));
    fireEvent.click(q(".chrome-tab-new") as Element);
    expect(q(".toast-notification")).not.toBeNull();
  });
});

describe("tab strip actions", () => {
  it("activates a clicked tab and closes with REMOVE_TERMINAL only", async () => {
    const { q } = await renderPanel([tab("a", "claude"), tab("b", "codex")], "a");
    fireEvent.click(q('.chrome-tab[data-tab-id="b"]') as Element);
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "SET_ACTIVE_TERMINAL", id: "b" }]]);
    kit.dispatch.mockClear();
    fireEvent.click(q('.chrome-tab[data-tab-id="b"] .tab-close-btn') as Element);
    expect(kit.dispatch.mock.calls).toEqual([[{ type: "REMOVE_TERMINAL", id: "b" }]]);
  });
});

describe("tab contents", () => {
  it("a history tab shows the chat reader of its record", async () => {
    const history = { ...tab("a", "history"), toolData: JSON.stringify({ id: "claude-x", name: "n", tool: "claude", cwd: "/p", file_path: null }) };
    const { q } = await renderPanel([history], "a");
    expect(q('.terminal-wrapper[data-session-id="a"] .chat-reader-container')).not.toBeNull();
    expect(q(".fake-terminal")).toBeNull();
  });

  it("an arcade tab shows the DOS player", async () => {
    const { q } = await renderPanel([tab("a", "arcade")], "a");
    expect(q('.terminal-wrapper[data-session-id="a"] .dos-player')).not.toBeNull();
    expect(q(".fake-terminal")).toBeNull();
  });

  it.each<[string, string, string]>([
    ["multi-agent", "MultiAgentGrid", "4"],
    ["three-agent", "MultiAgentGrid", "3"],
    ["two-agent", "MultiAgentGrid", "2"],
    ["four-split", "FourSplitGrid", "4"],
    ["three-split", "FourSplitGrid", "3"],
    ["two-split", "FourSplitGrid", "2"],
    ["hyper-agent", "HyperAgentPanel", ""],
  ])("a %s tab shows %s with pane count %j", async (tool, component, paneCount) => {
    const { q } = await renderPanel([tab("a", tool)], "a");
    const view = q('.terminal-wrapper[data-session-id="a"] .fake-hosted');
    expect([view?.getAttribute("data-view"), view?.getAttribute("data-pane-count")]).toEqual([component, paneCount]);
    expect(q(".fake-terminal")).toBeNull();
  });

  it.each<[string, string]>([
    ["claude", "Claude Code"],
    ["terminal", "Terminal"],
    ["remote", ""],
    ["insights_prerun", ""],
    ["pennox", "Personality Test"],
  ])("a %s tab shows a terminal view named %j", async (tool, toolName) => {
    const { q } = await renderPanel([tab("a", tool)], "a");
    const view = q('.terminal-wrapper[data-session-id="a"] .fake-terminal');
    expect(view?.getAttribute("data-tool")).toBe(tool);
    expect(view?.getAttribute("data-tool-name")).toBe(toolName);
  });

  it("keeps hidden tabs' views mounted and only shows the active one; switching restarts nothing", async () => {
    const initial = [tab("a", "claude"), tab("b", "codex", { isHidden: true }), tab("c", null)];
    const { q, rerender } = await renderPanel(initial, "a");
    const wrapper = (id: string) => q(`.terminal-wrapper[data-session-id="${id}"]`) as HTMLElement | null;
    expect(wrapper("a")?.style.display).not.toBe("none");
    expect(wrapper("b")?.style.display).toBe("none");
    expect(wrapper("c")).toBeNull();
    expect(q(".launchpad-container")).toBeNull();

    rerender(initial, "b");
    rerender(initial, "c");
    expect(wrapper("a")?.style.display).toBe("none");
    expect(q(".launchpad-container")).not.toBeNull();
    expect(kit.mounted).toEqual(["a", "b"]);
    expect(kit.unmounted).toEqual([]);
  });

  it.each([
    { name: "a new id (restart)", next: tab("a2", "claude"), unmounted: ["a"], mounted: ["a", "a2"] },
    { name: "a new tool", next: tab("a", "codex"), unmounted: ["a"], mounted: ["a", "a"] },
    { name: "a new folder only", next: tab("a", "claude", { folderPath: "/w" }), unmounted: [], mounted: ["a"] },
  ])("$name gives the tab a new terminal view: $unmounted", async ({ next, unmounted, mounted }) => {
    const { rerender } = await renderPanel([tab("a", "claude")], "a");
    rerender([next], next.id);
    expect(kit.unmounted).toEqual(unmounted);
    expect(kit.mounted).toEqual(mounted);
  });
});

describe("refocusing the active terminal", () => {
  it("gives the keyboard back to the tab that is active when the delay ends", async () => {
    vi.useFakeTimers();
    const { rerender } = await renderPanel([tab("a", "claude"), tab("b", "codex")], "a");
    fireEvent.pointerUp(window);
    rerender([tab("a", "claude"), tab("b", "codex")], "b");
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS - 1));
    expect(kit.focusTerminal).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(kit.focusTerminal).toHaveBeenCalledWith("b");
  });

  // The check when the delay ends is the page's one rule: an editable text keeps the keys like a text field does,
  // and the emulator's own text area holding the focus is the terminal, not a field of the page.
  it.each([
    { element: "input", html: "<input>", refocuses: false },
    { element: "textarea", html: "<textarea></textarea>", refocuses: false },
    { element: "editable text", html: '<div contenteditable="true" tabindex="0"></div>', refocuses: false },
    { element: "emulator's text area", html: '<div class="xterm"><textarea></textarea></div>', refocuses: true },
    { element: "button", html: "<button>ok</button>", refocuses: true },
  ])("leaves the focus in a focused $element: $refocuses", async ({ html, refocuses }) => {
    vi.useFakeTimers();
    await renderPanel([tab("a", "claude")], "a");
    const host = document.createElement("div");
    host.innerHTML = html;
    document.body.appendChild(host);
    host.querySelector<HTMLElement>("input, textarea, [tabindex], button")!.focus();
    // A click on what already holds the focus: only the check when the delay ends decides.
    fireEvent.pointerUp(window);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    if (refocuses) expect(kit.focusTerminal).toHaveBeenCalledWith("a");
    else expect(kit.focusTerminal).not.toHaveBeenCalled();
    host.remove();
  });

  // The fault this guards against: clicking the task board's "+" gave the terminal the keyboard 10 ms later, before
  // the title field was there, and the first letters of the title went into the shell. A field that takes the focus
  // after the click keeps the keys, also when the pending refocus runs late (a busy machine) and the field has been
  // filled and closed by then.
  it.each([
    { field: "input", closed: false },
    { field: "input", closed: true },
    { field: "textarea", closed: true },
  ])("a click that opens a focused $field gives no terminal the keyboard (field closed before the delay: $closed)", async ({ field, closed }) => {
    vi.useFakeTimers();
    await renderPanel([tab("a", "claude")], "a");
    fireEvent.pointerUp(window);
    const el = document.createElement(field);
    document.body.appendChild(el);
    el.focus();
    if (closed) el.remove();
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS * 5));
    expect(kit.focusTerminal).not.toHaveBeenCalled();
    // A later click elsewhere brings the keyboard back as before.
    el.remove();
    fireEvent.pointerUp(window);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(kit.focusTerminal).toHaveBeenCalledWith("a");
  });

  it("a terminal's own input taking the focus is no page field: the refocus stays", async () => {
    vi.useFakeTimers();
    await renderPanel([tab("a", "claude")], "a");
    const term = document.createElement("div");
    term.className = "xterm";
    const input = document.createElement("textarea");
    term.appendChild(input);
    document.body.appendChild(term);
    fireEvent.pointerUp(window);
    input.focus();
    input.blur();
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(kit.focusTerminal).toHaveBeenCalledWith("a");
    term.remove();
  });

  // Tab moved the focus to a button or a row, and the refocus took it back to the terminal 10 ms later: no control
  // outside a text field could be reached from the keyboard while a terminal tab was shown.
  it("leaves a control reached with Tab focused until the next pointer press; a Tab in a terminal counts not", async () => {
    vi.useFakeTimers();
    await renderPanel([tab("a", "claude")], "a");
    const host = document.createElement("div");
    host.innerHTML = '<div class="xterm"><textarea></textarea></div><button>one</button><button>two</button>';
    document.body.appendChild(host);
    const [term, one, two] = host.querySelectorAll<HTMLElement>("textarea, button");
    fireEvent.keyDown(term!, { key: "Tab" });
    one!.focus();
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(kit.focusTerminal).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(one!, { key: "Tab" });
    two!.focus();
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS * 5));
    expect(kit.focusTerminal).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(two!);
    fireEvent.pointerUp(window);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(kit.focusTerminal).toHaveBeenCalledTimes(2);
    host.remove();
  });

  // The terminals asked only "is a text field focused": a view that opened or became the active pane behind a control
  // reached with Tab took the focus from it. Tab onto a running grid pane's close badge made that pane the active
  // one, and two frames later the keyboard was in its terminal, where Tab is the shell's.
  it.each([
    { name: "reached with Tab", reach: (from: HTMLElement) => fireEvent.keyDown(from, { key: "Tab" }), takes: false },
    { name: "focused by a pointer press", reach: (at: HTMLElement) => fireEvent.pointerDown(at), takes: true },
    {
      name: "reached with Tab, then a pointer press elsewhere",
      reach: (from: HTMLElement) => {
        fireEvent.keyDown(from, { key: "Tab" });
        return () => fireEvent.pointerDown(document.body);
      },
      takes: true,
    },
  ])("a terminal that opens or becomes active behind a control $name takes the keyboard: $takes", async ({ reach, takes }) => {
    await renderPanel([tab("a", "claude")], "a");
    const host = document.body.appendChild(document.createElement("div"));
    host.innerHTML = '<button class="tab">a</button><button class="pane-number-badge">1</button>';
    const [before, badge] = host.querySelectorAll<HTMLElement>("button");
    const after = reach(before!);
    badge!.focus();
    if (typeof after === "function") after();
    const term = { focus: vi.fn() };
    takeKeyboard(term as unknown as Parameters<typeof takeKeyboard>[0]);
    expect(term.focus).toHaveBeenCalledTimes(takes ? 1 : 0);
    host.remove();
  });

  // Keys to nowhere: commit a task title with Tab, the ✓ the Tab moved to is replaced, the focus falls to the page's
  // body, and the "stay where Tab put you" flag kept every later key from reaching the terminal until a mouse press.
  it.each([
    { name: "its removal", remove: (el: HTMLElement) => el.remove() },
    {
      name: "a blur that leaves nothing focused",
      remove: (el: HTMLElement) => el.blur(),
    },
    {
      name: "a key typed with nothing focused",
      remove: (el: HTMLElement) => {
        el.remove();
        fireEvent.keyDown(document.body, { key: "e" });
      },
    },
  ])("a control reached with Tab that loses the focus hands the keys to the shown terminal on $name", async ({ remove }) => {
    await renderPanel([tab("a", "claude"), tab("b", "codex")], "b");
    const host = document.body.appendChild(document.createElement("div"));
    host.innerHTML = '<input class="task-title-edit"><button class="task-slot-confirm">✓</button>';
    const title = host.querySelector("input")!;
    const confirm = host.querySelector("button")!;
    title.focus();
    fireEvent.keyDown(title, { key: "Tab" });
    confirm.focus();
    await act(async () => remove(confirm));
    expect(document.activeElement).toBe(document.body);
    expect(kit.focusTerminal).toHaveBeenCalledWith("b");
    host.remove();
  });

  // The hold ended only on mousedown, which a press whose pointerdown was cancelled (the composer's header, grip and
  // round button start a drag that way) never sends, nor its mouseup: after such a press the keyboard stayed off.
  it("a press whose pointerdown was cancelled ends the hold and gives the keyboard back", async () => {
    vi.useFakeTimers();
    await renderPanel([tab("a", "claude")], "a");
    const host = document.body.appendChild(document.createElement("div"));
    host.innerHTML = '<button>one</button><div class="gambit-header"></div>';
    const one = host.querySelector("button")!;
    fireEvent.keyDown(document.body.appendChild(document.createElement("span")), { key: "Tab" });
    one.focus();
    const header = host.querySelector<HTMLElement>(".gambit-header")!;
    header.addEventListener("pointerdown", (e) => e.preventDefault());
    fireEvent.pointerDown(header);
    fireEvent.pointerUp(header);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(kit.focusTerminal).toHaveBeenCalledWith("a");
    host.remove();
  });

  it("stops listening when the panel goes", async () => {
    vi.useFakeTimers();
    const { view } = await renderPanel([tab("a", "claude")], "a");
    fireEvent.pointerUp(window);
    view.unmount();
    fireEvent.pointerUp(window);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS * 5));
    expect(kit.focusTerminal).not.toHaveBeenCalled();
  });
});
