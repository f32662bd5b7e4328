import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedSession } from "../api/backendApi";
import { AppProvider, useAppDispatch, useAppState, type Action, type UiState } from "../shared/store";
import { installFakeSessionFiles, type FakeSessionFile } from "../testing/fakeSessionFiles";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { ChatReader, lineRuns } from "./ChatReader";

// The virtual list lays out nothing without a layout engine: here it draws every message in order through the
// reader's List part and asks for older ones when its scroller is scrolled, and it notes each first index beside the
// number of messages. Like the real list it keeps its bubbles hidden until it has placed them: at once, or while
// `placing.held` when the test calls `placing.place()`.
const listSeen: { first: number; count: number }[] = [];
const placing = { held: false, place: () => {} };
vi.mock("react-virtuoso", async () => {
  const { useLayoutEffect, useState } = await import("react");
  const PlainList = ({ style, children }: { style?: React.CSSProperties; children?: React.ReactNode }) => <div style={style}>{children}</div>;
  return {
    Virtuoso: <T, C>(props: {
      className: string;
      data: T[];
      firstItemIndex: number;
      computeItemKey: (index: number, item: T) => string;
      itemContent: (index: number, item: T) => React.ReactNode;
      startReached: (index: number) => void;
      components: { List?: React.ComponentType<{ style?: React.CSSProperties; context: C; children?: React.ReactNode }> };
      context: C;
    }) => {
      listSeen.push({ first: props.firstItemIndex, count: props.data.length });
      const [placed, setPlaced] = useState(false);
      useLayoutEffect(() => {
        if (placing.held) placing.place = () => setPlaced(true);
        else setPlaced(true);
      }, []);
      const List = props.components.List ?? PlainList;
      return (
        <div className={props.className} onScroll={() => props.startReached(props.firstItemIndex)}>
          <List style={placed ? {} : { visibility: "hidden" }} context={props.context}>
            {props.data.map((item, i) => (
              <div key={props.computeItemKey(props.firstItemIndex + i, item)}>{props.itemContent(props.firstItemIndex + i, item)}</div>
            ))}
          </List>
        </div>
      );
    },
  };
});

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
  listSeen.length = 0;
  placing.held = false;
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.unstubAllGlobals();
});

// The reader's session files, served a range at a time as the shell does.
function serve(files: FakeSessionFile): void {
  installFakeShell({});
  installFakeSessionFiles(files);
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
    expect(first()).not.toBe("m0");
    const body = container.querySelector<HTMLElement>(".chat-reader-body")!;
    await vi.waitFor(() => {
      body.scrollTop = 0;
      fireEvent.scroll(body);
      expect(first()).toBe("m0");
    });
    expect(container.querySelectorAll(".chat-message-row")).toHaveLength(280);
    expect(container.querySelector(".chat-left-out-note")).toBeNull();
    // Older messages go in above with the first index lowered by their number: the newest keeps its index, which is
    // how the list keeps the view where it was.
    const lastIndexes = new Set(listSeen.map((l) => l.first + l.count));
    expect(lastIndexes.size).toBe(1);
  });

  // The fault this guards against: the reader went blank as it opened (its splash gone while the list still hid its
  // bubbles), then drew its bubbles, cleared them and drew them again.
  it("shows its splash until the first bubbles are drawn, and keeps them drawn while older messages are read", async () => {
    placing.held = true;
    const many = Array.from({ length: 280 }, (_, i) => `m${i} ${"x".repeat(5000)}`);
    serve((path) => (path.endsWith("other.jsonl") ? lines("other first", "other last") : lines(...many)));
    // What the reader shows after every change of the page, as the next frame would paint it.
    const shown: string[] = [];
    const note = (root: Element): void => {
      const bubbles = [...root.querySelectorAll<HTMLElement>(".chat-message-row")].filter((row) => row.closest('[style*="hidden"]') === null);
      const state = root.querySelector(".vado-loading-splash") !== null ? "splash" : bubbles.length > 0 ? "bubbles" : "blank";
      if (shown.at(-1) !== state) shown.push(state);
    };
    let observer!: MutationObserver;
    const { container: reader } = renderReader(record(), (page) => {
      observer = new MutationObserver(() => note(page));
      observer.observe(page, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await vi.waitFor(() => expect(reader.querySelectorAll(".chat-message-row").length).toBeGreaterThan(0));
    await act(async () => placing.place());
    const body = reader.querySelector<HTMLElement>(".chat-reader-body")!;
    await vi.waitFor(() => {
      body.scrollTop = 0;
      fireEvent.scroll(body);
      expect(reader.querySelector(".chat-text")?.textContent?.split(" ")[0]).toBe("m0");
    });
    // Another record in the same tab: its own splash until its own list is placed.
    act(() => probe.dispatch!({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(record({ id: "claude-s2", file_path: "/x/other.jsonl" })) }));
    await vi.waitFor(() => expect(reader.querySelector(".chat-text")?.textContent).toBe("other first"));
    await act(async () => placing.place());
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
