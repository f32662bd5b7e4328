import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedSession } from "../api/backendApi";
import { AppProvider, useAppDispatch, useAppState, type Action, type UiState } from "../shared/store";
import { installFakeSessionFiles, type FakeSessionFile } from "../testing/fakeSessionFiles";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { ChatReader, lineRuns } from "./ChatReader";

// jsdom lays nothing out. Here the reader's view is 600 px high, every bubble 50 px and each edge of the list 16 px,
// and the view's scroll height is what its list holds; as in the window, the view is scrolled back with a negative
// scrollTop (its list is laid out from the bottom).
const VIEW_PX = 600;
const ROW_PX = 50;
const listHeight = (body: Element): number =>
  [...(body.firstElementChild?.children ?? [])].reduce((sum, child) => {
    const element = child as HTMLElement;
    if (element.dataset.fromEnd !== undefined) return sum + ROW_PX;
    if (element.classList.contains("chat-reader-edge")) return sum + 16;
    return sum + (parseFloat(element.style.height) || 0);
  }, 0);
const layout: Record<string, PropertyDescriptor> = {
  clientHeight: { get(this: HTMLElement) { return this.classList.contains("chat-reader-body") ? VIEW_PX : 0; } },
  clientWidth: { get(this: HTMLElement) { return this.classList.contains("chat-reader-body") ? 800 : 0; } },
  scrollHeight: { get(this: HTMLElement) { return this.classList.contains("chat-reader-body") ? Math.max(VIEW_PX, listHeight(this)) : 0; } },
};
const plainRect = Element.prototype.getBoundingClientRect;
function fakeLayout(): void {
  for (const [name, descriptor] of Object.entries(layout)) Object.defineProperty(HTMLElement.prototype, name, { ...descriptor, configurable: true });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    return this.dataset.fromEnd !== undefined ? new DOMRect(0, 0, 800, ROW_PX) : plainRect.call(this);
  };
}
function plainLayout(): void {
  for (const name of Object.keys(layout)) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  delete (HTMLElement.prototype as { getBoundingClientRect?: unknown }).getBoundingClientRect;
}
/** Scrolls the reader's view to the top of what is read. */
function scrollToTop(body: HTMLElement): void {
  body.scrollTop = -(body.scrollHeight - body.clientHeight);
  fireEvent.scroll(body);
}

const record = (over: Partial<SavedSession> = {}): SavedSession => ({
  id: "claude-s1",
  name: "fix the parser",
  tool: "claude",
  cwd: "/home/ada/proj",
  session_token: "5b0c2f7e-1d2a-4f7b-9a51-0f3c7c1e2d11",
  saved_at: "1718000000000",
  file_path: "/home/ada/.claude/projects/p/s1.jsonl",
  turn_count: 2,
  ...over,
});

const probe: { state?: UiState; dispatch?: (a: Action) => void } = {};
function Probe(): null {
  probe.state = useAppState().state;
  probe.dispatch = useAppDispatch();
  return null;
}

function HistoryTab(): React.ReactElement | null {
  const tab = useAppState().state.terminals.find((t) => t.tool === "history");
  return tab === undefined ? null : <ChatReader sessionId={tab.id} />;
}

/** Opens `first` in a history tab; `watch` sees the page before the tab is opened. */
function renderReader(first: SavedSession, watch: (page: HTMLElement) => void = () => {}) {
  const view = render(
    <AppProvider>
      <Probe />
      <HistoryTab />
    </AppProvider>,
  );
  watch(view.container);
  act(() => probe.dispatch!({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(first), folderPath: first.cwd }));
  return view;
}

const lines = (...texts: string[]) => texts.map((t, i) => JSON.stringify({ uuid: `l${i}`, message: { role: i % 2 ? "assistant" : "user", content: t } })).join("\n");

beforeEach(() => {
  localStorage.clear();
  fakeLayout();
});
afterEach(() => {
  cleanup();
  plainLayout();
  removeFakeShell();
  vi.unstubAllGlobals();
});

// The reader's session files, served a range at a time as the shell does.
function serve(files: FakeSessionFile): ReturnType<typeof installFakeSessionFiles> {
  installFakeShell({});
  return installFakeSessionFiles(files);
}

describe("ChatReader", () => {
  it("shows the file's messages as text bubbles", async () => {
    serve(() => lines("<b>hi</b>", "hello\nthere"));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelectorAll(".chat-message-row")).toHaveLength(2));
    const rows = [...container.querySelectorAll(".chat-message-row")];
    expect(rows.map((r) => r.className)).toEqual(["chat-message-row user", "chat-message-row assistant"]);
    expect(rows[0]!.querySelector(".chat-text")!.textContent).toBe("<b>hi</b>");
    expect(container.querySelector("b")).toBeNull();
  });

  it("a record without a file shows the empty text at once, also after another session's conversation", async () => {
    serve(() => lines("earlier"));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelectorAll(".chat-message-row")).toHaveLength(1));
    act(() => probe.dispatch!({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(record({ id: "opencode-x", file_path: null })) }));
    expect(container.querySelector(".chat-empty-state")?.textContent).toBe("No readable conversation records found.");
    expect(container.querySelectorAll(".chat-message-row")).toHaveLength(0);
  });

  it("drops the answer for a record the tab no longer shows", async () => {
    let release: (text: string) => void = () => {};
    serve((path) => (path.endsWith("slow.jsonl") ? new Promise<string>((r) => (release = r)) : lines("second")));
    const { container } = renderReader(record({ file_path: "/x/slow.jsonl" }));
    act(() => probe.dispatch!({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(record({ id: "claude-s2", file_path: "/x/fast.jsonl" })) }));
    await vi.waitFor(() => expect(container.querySelector(".chat-text")?.textContent).toBe("second"));
    await act(async () => release(lines("first")));
    await new Promise((r) => setTimeout(r, 20));
    expect([...container.querySelectorAll(".chat-text")].map((e) => e.textContent)).toEqual(["second"]);
  });

  it("a read failure is logged and shows the empty text", async () => {
    serve(() => {
      throw "Path not allowed";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelector(".chat-empty-state")).not.toBeNull());
    expect(error).toHaveBeenCalledWith("Failed to read history jsonl", "Path not allowed");
  });

  it("Continue this session opens a tab that carries the resume and closes the history tab", async () => {
    serve(() => lines("q"));
    const { container } = renderReader(record());
    const before = probe.state!.terminals.length;
    fireEvent.click(container.querySelector(".chat-reader-btn.btn-primary")!);
    const terminals = probe.state!.terminals;
    expect(terminals.length).toBe(before);
    expect(terminals.some((t) => t.tool === "history")).toBe(false);
    const resumed = terminals.find((t) => t.id === probe.state!.activeTerminalId)!;
    expect(resumed).toMatchObject({ tool: "claude", folderPath: "/home/ada/proj", resume: { savedSessionId: "claude-s1", sessionToken: record().session_token } });
  });

  it("Continue does nothing without a session token; Close removes the tab", async () => {
    serve(() => "");
    const { container } = renderReader(record({ session_token: "" }));
    const before = probe.state!.terminals;
    fireEvent.click(container.querySelector(".chat-reader-btn.btn-primary")!);
    expect(probe.state!.terminals).toBe(before);
    fireEvent.click(container.querySelector(".chat-reader-btn.btn-secondary")!);
    expect(probe.state!.terminals.some((t) => t.tool === "history")).toBe(false);
  });

  it("reads older ranges of the file as the reader scrolls back, up to its first message", async () => {
    // About 1.4 MB: more than one range.
    const many = Array.from({ length: 280 }, (_, i) => `m${i} ${"x".repeat(5000)}`);
    serve(() => lines(...many));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelectorAll(".chat-message-row").length).toBeGreaterThan(0));
    const first = () => container.querySelector(".chat-text")?.textContent?.split(" ")[0];
    const last = () => [...container.querySelectorAll(".chat-text")].at(-1)?.textContent?.split(" ")[0];
    // It opens at the end.
    expect(last()).toBe("m279");
    expect(first()).not.toBe("m0");
    const body = container.querySelector<HTMLElement>(".chat-reader-body")!;
    await vi.waitFor(() => {
      scrollToTop(body);
      expect(first()).toBe("m0");
    });
    // Only the bubbles near the view are in the page: the newest have left it.
    const drawn = container.querySelectorAll(".chat-message-row").length;
    expect(drawn).toBeLessThan(40);
    expect(last()).not.toBe("m279");
    expect(container.querySelector(".chat-left-out-note")).toBeNull();
  });

  // The fault this guards against: the list drew its first bubbles, took them all out again and drew them anew (for
  // some frames the reader showed no bubble), and another record showed the splash or a blank reader over the old
  // bubbles.
  it("shows its splash until the first bubbles, which it draws once, also while older ranges go in above", async () => {
    // About 2.4 MB of 60 messages: the first page takes three ranges, each put in above the ones before.
    const many = Array.from({ length: 60 }, (_, i) => `m${i} ${"x".repeat(40000)}`);
    const fetch = serve((path) => (path.endsWith("other.jsonl") ? lines("other first", "other last") : lines(...many)));
    // What the reader shows after every change of the page, and every bubble taken out of it.
    const shown: string[] = [];
    const counts: number[] = [];
    let removed = 0;
    const note = (page: Element, records: MutationRecord[]): void => {
      for (const r of records) for (const node of r.removedNodes) if (node instanceof Element && node.querySelector(".chat-message-row")) removed++;
      const bubbles = page.querySelectorAll(".chat-message-row").length;
      const state = page.querySelector(".vado-loading-splash") !== null ? "splash" : bubbles > 0 ? "bubbles" : "blank";
      if (shown.at(-1) !== state) shown.push(state);
      if (bubbles !== counts.at(-1)) counts.push(bubbles);
    };
    let observer!: MutationObserver;
    const { container: reader } = renderReader(record(), (page) => {
      observer = new MutationObserver((records) => note(page, records));
      observer.observe(page, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The first page read to its end, its older ranges put in above the view.
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(3));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(removed).toBe(0);
    expect(counts.filter((count) => count > 0)).toHaveLength(1);
    expect([...reader.querySelectorAll(".chat-text")].at(-1)?.textContent?.startsWith("m59 ")).toBe(true);

    // Another record in the same tab: its own splash until its own bubbles.
    act(() => probe.dispatch!({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(record({ id: "claude-s2", file_path: "/x/other.jsonl" })) }));
    await vi.waitFor(() => expect(reader.querySelector(".chat-text")?.textContent).toBe("other first"));
    await act(async () => {});
    observer.disconnect();
    expect(shown).toEqual(["splash", "bubbles", "splash", "bubbles"]);
  });

  it("a file over the bound shows its end and says that the older part is left out", async () => {
    // More messages than the first page at the end: nothing older needs to be read for the test.
    const newest = Array.from({ length: 80 }, (_, i) => `n${i}`);
    serve(() => ({ size: 300 * 2 ** 20, tail: `\n${lines(...newest)}\n` }));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect([...container.querySelectorAll(".chat-text")].at(-1)?.textContent).toBe("n79"));
    expect(container.querySelector(".chat-left-out-note")?.textContent).toMatch(/256 MiB/);
  });

  it("the logged API requests of Claude Code give no bubbles", async () => {
    serve(() => [
      JSON.stringify({ type: "user", uuid: "u1", message: { role: "user", content: "rename it" } }),
      JSON.stringify({ type: "api-request-blob", uuid: "b1", message: { role: "user", content: "<system-reminder> Attribution for git commits" } }),
      JSON.stringify({ type: "assistant", uuid: "a1", message: { role: "assistant", content: "done" } }),
    ].join("\n"));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelectorAll(".chat-message-row")).toHaveLength(2));
    expect([...container.querySelectorAll(".chat-text")].map((e) => e.textContent)).toEqual(["rename it", "done"]);
  });

  it("keeps the spaces of indented lines, runs of spaces and tabs, and the empty lines between stretches", async () => {
    serve(() => lines("plain prose\n\n    indented code\n\tx\nmore prose"));
    const { container } = renderReader(record());
    await vi.waitFor(() => expect(container.querySelectorAll(".chat-lines")).toHaveLength(3));
    const drawn = [...container.querySelectorAll(".chat-lines")].map((e) => [e.className, e.textContent]);
    expect(drawn).toEqual([
      ["chat-lines", "plain prose\n\n"],
      ["chat-lines keep-spaces", "    indented code\n\tx"],
      ["chat-lines", "more prose"],
    ]);
  });
});

describe("lineRuns", () => {
  it.each([
    ["one line of prose", "a b c", [{ text: "a b c", keepSpaces: false }]],
    ["prose lines stay one stretch", "a\nb\n\nc", [{ text: "a\nb\n\nc", keepSpaces: false }]],
    ["a run of spaces in a line", "a  b\nc", [{ text: "a  b", keepSpaces: true }, { text: "c", keepSpaces: false }]],
    ["a tab", "x\ty", [{ text: "x\ty", keepSpaces: true }]],
    // A stretch ending in an empty line gets the break a block would drop; so does a stretch of one empty line.
    ["an empty line before code", "a\n\n  b", [{ text: "a\n\n", keepSpaces: false }, { text: "  b", keepSpaces: true }]],
    ["an empty line between code", "  a\n\n  b", [{ text: "  a", keepSpaces: true }, { text: "\n", keepSpaces: false }, { text: "  b", keepSpaces: true }]],
    ["the text's own last break is left as it was", "  a\n", [{ text: "  a", keepSpaces: true }, { text: "", keepSpaces: false }]],
    ["the empty text", "", [{ text: "", keepSpaces: false }]],
  ])("%s", (_name, text, runs) => {
    expect(lineRuns(text)).toEqual(runs);
  });
});
