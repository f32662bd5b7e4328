// Drag and drop on the task board as pure functions: where the pointer points, and the list after the drop.
import type { TaskItem, TaskStatus } from "./taskStore";

export const TASK_SECTION_ORDER: readonly TaskStatus[] = ["working", "todo", "done"];
export const NEXT_STATUS: Readonly<Record<TaskStatus, TaskStatus>> = { todo: "working", working: "done", done: "todo" };

/** A move of fewer pixels than this along both axes is still a click. */
export const DRAG_START_PX = 6;
/** Within this distance of a card's middle the previous before/after decision for that card stands. */
export const HYSTERESIS_PX = 8;
/** A section catches the pointer down to this far below its last card. */
export const SECTION_TAIL_PX = 50;

export interface DropTarget {
  id: string | null;
  status: TaskStatus | null;
  position: "before" | "after";
}

export const NO_TARGET: DropTarget = { id: null, status: null, position: "after" };

export interface CardBox {
  id: string;
  status: TaskStatus;
  top: number;
  height: number;
}

export interface SectionBox {
  status: TaskStatus;
  top: number;
  bottom: number;
}

/** Cards exclude the dragged one and are measured without their preview shift. */
export function dropTargetAt(y: number, cards: readonly CardBox[], sections: readonly SectionBox[], previous: DropTarget): DropTarget {
  const card = cards.find((c) => c.top <= y && y < c.top + c.height);
  if (card !== undefined) {
    const mid = card.top + card.height / 2;
    let position: "before" | "after";
    if (y < mid - HYSTERESIS_PX) position = "before";
    else if (y > mid + HYSTERESIS_PX) position = "after";
    else position = previous.id === card.id ? previous.position : "after";
    return { id: card.id, status: card.status, position };
  }
  let target = NO_TARGET;
  for (const status of TASK_SECTION_ORDER) {
    const section = sections.find((s) => s.status === status);
    if (section !== undefined && section.top <= y && y <= section.bottom + SECTION_TAIL_PX) target = { id: null, status, position: "after" };
  }
  return target;
}

/** The tasks grouped by section order, each group in list order. */
export function groupedOrder(list: readonly TaskItem[]): TaskItem[] {
  return TASK_SECTION_ORDER.flatMap((status) => list.filter((t) => t.status === status));
}

/** The list after dropping `draggedId` on `target`; unchanged when the target names neither a task nor a section. */
export function rebuildAfterDrop(list: readonly TaskItem[], draggedId: string, target: DropTarget): TaskItem[] {
  if (target.id === null && target.status === null) return [...list];
  const grouped = groupedOrder(list);
  const draggedIndex = grouped.findIndex((t) => t.id === draggedId);
  if (draggedIndex < 0) return grouped;
  const taken = grouped.splice(draggedIndex, 1)[0] as TaskItem;
  const dragged: TaskItem = target.status === null ? taken : { ...taken, status: target.status };
  if (target.id !== null) {
    const at = grouped.findIndex((t) => t.id === target.id);
    if (at < 0) grouped.push(dragged);
    else grouped.splice(target.position === "before" ? at : at + 1, 0, dragged);
    return grouped;
  }
  const status = target.status as TaskStatus;
  let lastOfStatus = -1;
  grouped.forEach((t, i) => {
    if (t.status === status) lastOfStatus = i;
  });
  if (lastOfStatus >= 0) {
    grouped.splice(lastOfStatus + 1, 0, dragged);
    return grouped;
  }
  const before = new Set(TASK_SECTION_ORDER.slice(0, TASK_SECTION_ORDER.indexOf(status)));
  let insertAt = 0;
  grouped.forEach((t, i) => {
    if (before.has(t.status)) insertAt = i + 1;
  });
  grouped.splice(insertAt, 0, dragged);
  return grouped;
}

/** The text a task sends to a terminal: its title, then its notes when they are not blank. */
export function taskSendText(task: TaskItem): string {
  const notes = (task.description ?? "").trim();
  return notes === "" ? task.title : `${task.title}\n\n${notes}`;
}

export type Greeting = "morning" | "afternoon" | "evening";

export function greetingFor(hour: number): Greeting {
  if (hour >= 5 && hour <= 11) return "morning";
  if (hour >= 12 && hour <= 17) return "afternoon";
  return "evening";
}
