import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { loadTaskList, saveTaskList, TaskSync, TASKS_STORAGE_KEY, type TaskItem } from "./taskStore";

const task = (id: string, extra: Partial<TaskItem> = {}): TaskItem => ({ id, title: id, status: "todo", createdAt: 1, ...extra });
const text = (list: TaskItem[]) => JSON.stringify(list);

beforeEach(() => localStorage.clear());
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("loadTaskList", () => {
  it("moves a list found only in local storage into the backend once", async () => {
    localStorage.setItem(TASKS_STORAGE_KEY, text([task("a")]));
    const shell = installFakeShell({ load_tasks: () => "[]", save_tasks: () => null });
    expect(await loadTaskList()).toEqual([task("a")]);
    expect(shell.invoke).toHaveBeenCalledWith("save_tasks", { data: text([task("a")]) });
    expect(localStorage.getItem(TASKS_STORAGE_KEY)).toBeNull();
  });

  it.each<[string, Record<string, () => unknown>, string | null, TaskItem[], boolean]>([
    ["the backend's non-empty list wins and the key stays", { load_tasks: () => text([task("b")]) }, text([task("a")]), [task("b")], true],
    ["a failed move keeps the key and shows the backend's empty list", { load_tasks: () => "[]", save_tasks: () => { throw "disk full"; } }, text([task("a")]), [], true],
    ["an unreadable backend falls back to local storage", { load_tasks: () => { throw "no"; } }, text([task("a")]), [task("a")], true],
    ["an unparsable backend text falls back to local storage", { load_tasks: () => "{oops" }, text([task("a")]), [task("a")], true],
    ["an empty local list is not moved", { load_tasks: () => "[]" }, "[]", [], true],
    ["nothing anywhere", { load_tasks: () => "[]" }, null, [], false],
  ])("%s", async (_name, answers, stored, want, keyStays) => {
    if (stored !== null) localStorage.setItem(TASKS_STORAGE_KEY, stored);
    installFakeShell(answers);
    expect(await loadTaskList()).toEqual(want);
    expect(localStorage.getItem(TASKS_STORAGE_KEY) !== null).toBe(keyStays);
  });

  it("outside the shell the list lives in local storage only", async () => {
    expect(await loadTaskList()).toEqual([]);
    saveTaskList([task("a")]);
    await vi.waitFor(() => expect(localStorage.getItem(TASKS_STORAGE_KEY)).toBe(text([task("a")])));
    expect(await loadTaskList()).toEqual([task("a")]);
  });

  it("a failed write leaves a copy in local storage, and the next load still prefers the backend's list", async () => {
    installFakeShell({ save_tasks: () => { throw "denied"; }, load_tasks: () => text([task("old")]) });
    saveTaskList([task("new")]);
    await vi.waitFor(() => expect(localStorage.getItem(TASKS_STORAGE_KEY)).toBe(text([task("new")])));
    expect(await loadTaskList()).toEqual([task("old")]);
  });
});

describe("TaskSync", () => {
  function setup() {
    vi.useFakeTimers();
    const writes: string[] = [];
    const settle: Array<() => void> = [];
    const sync = new TaskSync(
      (t) =>
        new Promise<void>((resolve) => {
          writes.push(t);
          settle.push(resolve);
        }),
      300,
    );
    const finishWrite = async () => {
      settle.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { sync, writes, finishWrite };
  }

  it("never writes the first load back and writes nothing before it", async () => {
    const { sync, writes } = setup();
    sync.listChanged([task("early")]);
    sync.listChanged(sync.loadedList([task("a")]));
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toEqual([]);
  });

  it("coalesces a burst of changes (typing a note) into one write of the latest list", async () => {
    const { sync, writes } = setup();
    sync.listChanged(sync.loadedList([]));
    for (const note of ["h", "he", "hel", "hell", "hello"]) {
      sync.listChanged([task("a", { description: note })]);
      await vi.advanceTimersByTimeAsync(50);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(writes).toEqual([text([task("a", { description: "hello" })])]);
  });

  it("keeps one write in flight and sends the latest list when it ends", async () => {
    const { sync, writes, finishWrite } = setup();
    sync.listChanged(sync.loadedList([]));
    sync.listChanged([task("1")]);
    await vi.advanceTimersByTimeAsync(300);
    sync.listChanged([task("2")]);
    await vi.advanceTimersByTimeAsync(300);
    sync.listChanged([task("3")]);
    await vi.advanceTimersByTimeAsync(300);
    expect(writes).toEqual([text([task("1")])]);
    await finishWrite();
    expect(writes).toEqual([text([task("1")]), text([task("3")])]);
  });

  it("drops the echo of an own write and takes another writer's list without writing it back", async () => {
    const { sync, writes, finishWrite } = setup();
    sync.listChanged(sync.loadedList([]));
    sync.listChanged([task("mine")]);
    await vi.advanceTimersByTimeAsync(300);
    await finishWrite();
    expect(sync.event(text([task("mine")]))).toBeUndefined();
    const theirs = sync.event(text([task("theirs")]));
    expect(theirs).toEqual([task("theirs")]);
    sync.listChanged(theirs!);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toEqual([text([task("mine")])]);
    expect(sync.event("not json")).toBeUndefined();
    expect(sync.event('{"a":1}')).toBeUndefined();
  });

  it("recognises a late echo of an older write after twenty more, so it never replaces newer edits", async () => {
    const { sync, finishWrite } = setup();
    sync.listChanged(sync.loadedList([]));
    const lists = Array.from({ length: 21 }, (_, i) => [task(`v${i}`)]);
    for (const list of lists) {
      sync.listChanged(list);
      await vi.advanceTimersByTimeAsync(300);
      await finishWrite();
    }
    // The oldest (v0) was evicted; v1 is still remembered although twenty writes followed it.
    expect(sync.event(text(lists[1]!))).toBeUndefined();
    expect(sync.event(text(lists[20]!))).toBeUndefined();
    expect(sync.event(text(lists[0]!))).toEqual(lists[0]);
  });

  it("another writer's list cancels an own change not yet sent", async () => {
    const { sync, writes } = setup();
    sync.listChanged(sync.loadedList([]));
    sync.listChanged([task("unsent")]);
    const theirs = sync.event(text([task("theirs")]))!;
    sync.listChanged(theirs);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toEqual([]);
  });

  it("settling writes a held change at once and resolves only after it and a change queued behind it are written", async () => {
    const { sync, writes, finishWrite } = setup();
    sync.listChanged(sync.loadedList([]));
    sync.listChanged([task("1")]);
    await vi.advanceTimersByTimeAsync(300);
    sync.listChanged([task("2")]);
    let settled = false;
    void sync.settle().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual([text([task("1")])]);
    await finishWrite();
    expect(writes).toEqual([text([task("1")]), text([task("2")])]);
    expect(settled).toBe(false);
    await finishWrite();
    expect(settled).toBe(true);
  });

  it("settling with nothing held resolves at once", async () => {
    const { sync, writes } = setup();
    sync.listChanged(sync.loadedList([task("a")]));
    await expect(sync.settle()).resolves.toBeUndefined();
    expect(writes).toEqual([]);
  });

  it("writes what is pending when the board goes away", async () => {
    const { sync, writes } = setup();
    sync.listChanged(sync.loadedList([]));
    sync.listChanged([task("last")]);
    sync.dispose();
    expect(writes).toEqual([text([task("last")])]);
  });
});
