import { describe, expect, it } from "vitest";
import type { TaskItem, TaskStatus } from "./taskStore";
import { dropTargetAt, greetingFor, NO_TARGET, rebuildAfterDrop, taskSendText, type CardBox, type DropTarget } from "./taskDrop";

const t = (id: string, status: TaskStatus, description?: string): TaskItem => ({
  id,
  title: id,
  status,
  createdAt: 0,
  ...(description === undefined ? {} : { description }),
});
const ids = (list: TaskItem[]) => list.map((x) => `${x.id}:${x.status}`);

describe("rebuildAfterDrop", () => {
  const list = [t("d1", "done"), t("w1", "working"), t("t1", "todo"), t("w2", "working"), t("t2", "todo")];
  it.each<[string, string, DropTarget, string[]]>([
    ["before a card of another section takes its status", "d1", { id: "t1", status: "todo", position: "before" }, ["w1:working", "w2:working", "d1:todo", "t1:todo", "t2:todo"]],
    ["after a card", "t2", { id: "w1", status: "working", position: "after" }, ["w1:working", "t2:working", "w2:working", "t1:todo", "d1:done"]],
    ["a done task over the In Progress header goes after its last task", "d1", { id: null, status: "working", position: "after" }, ["w1:working", "w2:working", "d1:working", "t1:todo", "t2:todo"]],
    ["a vanished target card appends at the end", "w1", { id: "gone", status: "todo", position: "before" }, ["w2:working", "t1:todo", "t2:todo", "d1:done", "w1:todo"]],
    ["no target leaves the list as it was", "w1", NO_TARGET, ["d1:done", "w1:working", "t1:todo", "w2:working", "t2:todo"]],
  ])("%s", (_name, dragged, target, want) => {
    expect(ids(rebuildAfterDrop(list, dragged, target))).toEqual(want);
  });

  it("into an empty section: after the tasks of the sections before it", () => {
    const noTodo = [t("d1", "done"), t("w1", "working"), t("d2", "done")];
    expect(ids(rebuildAfterDrop(noTodo, "d2", { id: null, status: "todo", position: "after" }))).toEqual(["w1:working", "d2:todo", "d1:done"]);
    const onlyDone = [t("d1", "done"), t("d2", "done")];
    expect(ids(rebuildAfterDrop(onlyDone, "d2", { id: null, status: "working", position: "after" }))).toEqual(["d2:working", "d1:done"]);
  });
});

describe("dropTargetAt", () => {
  const cards: CardBox[] = [
    { id: "a", status: "working", top: 100, height: 40 },
    { id: "b", status: "todo", top: 200, height: 40 },
  ];
  const sections = [
    { status: "working" as const, top: 80, bottom: 150 },
    { status: "todo" as const, top: 180, bottom: 250 },
  ];
  it.each<[string, number, DropTarget, DropTarget]>([
    ["upper part of a card", 105, NO_TARGET, { id: "a", status: "working", position: "before" }],
    ["lower part of a card", 135, NO_TARGET, { id: "a", status: "working", position: "after" }],
    ["near the middle keeps the last decision for the same card", 115, { id: "a", status: "working", position: "before" }, { id: "a", status: "working", position: "before" }],
    ["near the middle of another card is after", 215, { id: "a", status: "working", position: "before" }, { id: "b", status: "todo", position: "after" }],
    ["below a section's last card, within its tail", 170, NO_TARGET, { id: null, status: "working", position: "after" }],
    ["where two sections' spans meet, the later wins", 190, NO_TARGET, { id: null, status: "todo", position: "after" }],
    ["nowhere", 400, { id: "a", status: "working", position: "before" }, NO_TARGET],
  ])("%s", (_name, y, previous, want) => {
    expect(dropTargetAt(y, cards, sections, previous)).toEqual(want);
  });
});

describe("sent text", () => {
  it.each<[string, TaskItem, string]>([
    ["notes trimmed after two line breaks", t("Fix login", "todo", "  check the token  "), "Fix login\n\ncheck the token"],
    ["blank notes: the title alone", t("Fix login", "todo", "   "), "Fix login"],
    ["no notes", t("Fix login", "todo"), "Fix login"],
  ])("%s", (_name, task, want) => expect(taskSendText(task)).toBe(want));
});

describe("greeting", () => {
  it.each([
    [4, "evening"],
    [5, "morning"],
    [11, "morning"],
    [12, "afternoon"],
    [17, "afternoon"],
    [18, "evening"],
  ])("at %i h: %s", (hour, want) => expect(greetingFor(hour)).toBe(want));
});
