import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider, useAppDispatch, type Action } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import { registerTerminalHandle, setWorkingPane } from "../shared/terminalRegistry";
import { TaskBoard } from "./TaskBoard";
import { SessionHistory } from "../history";
import type { TaskItem } from "./taskStore";
import { writeEverythingHeld } from "../api/exitWrites";

const probe: { dispatch?: (a: Action) => void } = {};
function Probe(): null {
  probe.dispatch = useAppDispatch();
  return null;
}

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

let shell: FakeShell;
let stored: string;
// jsdom has no PointerEvent: without it the events carry no button, pointer id or coordinates.
class FakePointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("PointerEvent", FakePointerEvent);
  localStorage.clear();
  localStorage.setItem("tq-lang", "en");
  stored = "[]";
  shell = installFakeShell({
    load_tasks: () => stored,
    save_tasks: (args) => {
      stored = (args as { data: string }).data;
      return null;
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

async function renderBoard(tasks: TaskItem[] = [], hour = 9) {
  stored = JSON.stringify(tasks);
  const view = render(
    <AppProvider>
      <Probe />
      <TaskBoard now={() => new Date(2026, 0, 1, hour)} history={<SessionHistory />} />
    </AppProvider>,
  );
  await advance(0);
  return view;
}

const task = (id: string, over: Partial<TaskItem> = {}): TaskItem => ({ id, title: id, status: "todo", createdAt: 1, ...over });
const titles = (c: HTMLElement) => [...c.querySelectorAll(".task-title-text")].map((e) => e.textContent);
const saves = () => shell.invoke.mock.calls.filter(([n]) => n === "save_tasks").map(([, a]) => JSON.parse((a as { data: string }).data) as TaskItem[]);

describe("TaskBoard", () => {
  it("greets by the hour while the list is empty", async () => {
    const { container } = await renderBoard([], 20);
    expect(container.querySelector(".task-greeting")?.textContent).toBe("Evening. Feeling ambitious?");
  });

  // Opened later, the title field left the first keys typed after the click to whatever held the focus meanwhile.
  it("adds tasks newest first, each in rename mode with the keyboard as the click ends, and stores the list once the typing settles", async () => {
    const { container } = await renderBoard();
    for (let i = 0; i < 3; i++) {
      fireEvent.click(container.querySelector(".task-fab-simple")!);
      const field = container.querySelector<HTMLInputElement>(".task-title-edit");
      expect(field).not.toBeNull();
      expect(document.activeElement).toBe(field);
      expect([field!.selectionStart, field!.selectionEnd]).toEqual([0, "New Task".length]);
      fireEvent.keyDown(field!, { key: "Escape" });
    }
    expect(titles(container)).toEqual(["New Task", "New Task", "New Task"]);
    const edit = () => container.querySelector<HTMLInputElement>(".task-title-edit")!;
    fireEvent.click(container.querySelector(".task-edit-inline")!);
    fireEvent.change(edit(), { target: { value: "  Write the release notes  " } });
    fireEvent.keyDown(edit(), { key: "Enter" });
    expect(titles(container)[0]).toBe("Write the release notes");
    await advance(400);
    expect(saves().at(-1)?.map((t) => t.title)).toEqual(["Write the release notes", "New Task", "New Task"]);
  });

  it("a blank rename keeps the old title", async () => {
    const { container } = await renderBoard([task("a", { title: "Keep me" })]);
    fireEvent.click(container.querySelector(".task-edit-inline")!);
    fireEvent.change(container.querySelector(".task-title-edit")!, { target: { value: "   " } });
    fireEvent.blur(container.querySelector(".task-title-edit")!);
    expect(titles(container)).toEqual(["Keep me"]);
  });

  it("moves a task along todo, working, done, todo", async () => {
    const { container } = await renderBoard([task("a")]);
    const status = () => container.querySelector<HTMLElement>(".task-card")!.dataset.taskStatus;
    for (const want of ["working", "done", "todo"]) {
      fireEvent.click(container.querySelector(".task-check-btn")!);
      expect(status()).toBe(want);
    }
  });

  it("sends the title and notes to the active tab, or to the focused pane of a grid, and marks the task working", async () => {
    const { container } = await renderBoard([task("a", { title: "Fix login", description: " check the token " })]);
    const pasted: Array<[string, string]> = [];
    const handle = (id: string) => registerTerminalHandle(id, { paste: (text) => (pasted.push([id, text]), true), cursorScreenPos: () => null });
    act(() => probe.dispatch!({ type: "ADD_TERMINAL", session: { id: "tab-1", tool: "claude", folderPath: null } }));
    const off1 = handle("tab-1");
    fireEvent.click(container.querySelector(".task-slot-send")!);
    expect(pasted).toEqual([["tab-1", "Fix login\n\ncheck the token"]]);
    expect(container.querySelector<HTMLElement>(".task-card")!.dataset.taskStatus).toBe("working");

    act(() => probe.dispatch!({ type: "ADD_TERMINAL", session: { id: "grid", tool: "multi-agent", folderPath: null } }));
    const off2 = handle("grid::pane-2");
    fireEvent.click(container.querySelector(".task-slot-send")!);
    expect(pasted).toHaveLength(1);
    setWorkingPane("grid", 2);
    fireEvent.click(container.querySelector(".task-slot-send")!);
    expect(pasted.at(-1)).toEqual(["grid::pane-2", "Fix login\n\ncheck the token"]);
    off1();
    off2();
    setWorkingPane("grid", null);
  });

  it("deleting the task whose notes are open closes them; the task leaves 300 ms later", async () => {
    const { container } = await renderBoard([task("a"), task("b")]);
    const card = container.querySelector<HTMLElement>('.task-card[data-task-id="a"]')!;
    fireEvent.pointerDown(card, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(window, { pointerId: 1, clientX: 10, clientY: 10 });
    expect(card.classList.contains("expanded")).toBe(true);
    fireEvent.click(card.querySelector(".task-slot-delete")!);
    expect(card.classList.contains("expanded")).toBe(false);
    expect(card.classList.contains("removing")).toBe(true);
    await advance(299);
    expect(titles(container)).toEqual(["a", "b"]);
    await advance(1);
    expect(titles(container)).toEqual(["b"]);
  });

  it("a task deleted just before the board goes away stays deleted in the store", async () => {
    const { container, unmount } = await renderBoard([task("a"), task("b")]);
    fireEvent.click(container.querySelector('.task-card[data-task-id="a"] .task-slot-delete')!);
    await advance(100);
    unmount();
    await advance(1000);
    expect((JSON.parse(stored) as TaskItem[]).map((x) => x.id)).toEqual(["b"]);
  });

  // The timers of a task's entry and leaving animations outlived a board hidden before they ran.
  it("a board hidden while a task comes in and another leaves leaves no timer running", async () => {
    const { container, unmount } = await renderBoard([task("a")]);
    const before = vi.getTimerCount();
    fireEvent.click(container.querySelector('.task-card[data-task-id="a"] .task-slot-delete')!);
    fireEvent.click(container.querySelector(".task-fab-simple")!);
    expect(vi.getTimerCount()).toBeGreaterThanOrEqual(before + 2);
    unmount();
    await advance(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a press that moves 5 px toggles the notes; 6 px starts a drag that changes the list only at the release", async () => {
    const { container } = await renderBoard([task("a"), task("b", { status: "done" })]);
    const card = () => container.querySelector<HTMLElement>('.task-card[data-task-id="a"]')!;
    fireEvent.pointerDown(card(), { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 15, clientY: 15 });
    fireEvent.pointerUp(window, { pointerId: 1, clientX: 15, clientY: 15 });
    expect(card().classList.contains("expanded")).toBe(true);
    expect(document.querySelector(".task-card-ghost")).toBeNull();

    fireEvent.pointerDown(card(), { button: 0, pointerId: 2, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { pointerId: 2, clientX: 10, clientY: 16 });
    expect(document.querySelector(".task-card-ghost")).not.toBeNull();
    expect(card().classList.contains("dragging-placeholder")).toBe(true);
    expect(container.querySelectorAll(".task-section-wrapper")).toHaveLength(3);
    fireEvent.pointerUp(window, { pointerId: 2, clientX: 10, clientY: 16 });
    expect(document.querySelector(".task-card-ghost")).toBeNull();
    expect(card().classList.contains("expanded")).toBe(true);
  });

  it("takes another page's list from tasks-changed and ignores the echo of its own write", async () => {
    const { container } = await renderBoard([task("a")]);
    fireEvent.click(container.querySelector(".task-check-btn")!);
    await advance(400);
    const own = stored;
    act(() => shell.emit("tasks-changed", own));
    expect(titles(container)).toEqual(["a"]);
    const writes = saves().length;
    act(() => shell.emit("tasks-changed", JSON.stringify([task("from elsewhere")])));
    expect(titles(container)).toEqual(["from elsewhere"]);
    await advance(1000);
    expect(saves()).toHaveLength(writes);
  });

  it("at the program's end writes a change it was still holding and a title still being typed", async () => {
    const { container } = await renderBoard([task("a"), task("b")]);
    fireEvent.click(container.querySelectorAll(".task-check-btn")[0]!);
    fireEvent.click(container.querySelectorAll(".task-edit-inline")[1]!);
    fireEvent.change(container.querySelector(".task-title-edit")!, { target: { value: "renamed" } });
    expect(saves()).toEqual([]);
    await act(async () => {
      await writeEverythingHeld();
    });
    expect(saves().at(-1)?.map((t) => [t.title, t.status])).toEqual([
      ["a", "working"],
      ["renamed", "todo"],
    ]);
  });

  it("shows the History tab on request", async () => {
    const { container } = await renderBoard();
    fireEvent.click(container.querySelectorAll(".right-tab")[1]!);
    expect(container.querySelector(".agent-session-search")).not.toBeNull();
  });
});
