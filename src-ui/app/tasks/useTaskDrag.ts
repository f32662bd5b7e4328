// Dragging a task card to another place or section. The list changes once, at the release; while the drag runs a
// ghost follows the pointer and the other cards make room through their styles alone, so nothing re-renders.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { useLatest } from "../shared/useLatest";
import { DRAG_START_PX, dropTargetAt, NO_TARGET, rebuildAfterDrop, type DropTarget } from "./taskDrop";
import type { TaskItem, TaskStatus } from "./taskStore";

const SHIFT_TRANSITION = "transform 0.25s cubic-bezier(0.2, 0.8, 0.2, 1)";
const SHIFT_GAP_PX = 10;

interface DragState {
  taskId: string;
  pointerId: number;
  startX: number;
  startY: number;
  offsetX: number;
  offsetY: number;
  width: number;
  height: number;
  started: boolean;
  ghost: HTMLElement | null;
  target: DropTarget;
}

/** The preview's own vertical shift of an element (it sets nothing else on their transform). */
function appliedShift(el: HTMLElement): number {
  const match = /translateY\((-?[\d.]+)px\)/.exec(el.style.transform);
  return match === null ? 0 : Number(match[1]);
}

/** A press on these never arms a drag nor toggles the notes. */
function isControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("button, input, textarea") !== null;
}

function shiftables(list: HTMLElement | null): HTMLElement[] {
  return Array.from(list?.querySelectorAll<HTMLElement>(".task-card, .task-section-header") ?? []);
}

function clearShifts(list: HTMLElement | null): void {
  for (const el of shiftables(list)) {
    el.style.transform = "";
    el.style.transition = "";
  }
}

/** Moves down every card and header from the drop place on by the dragged card's height. */
function previewShift(list: HTMLElement | null, drag: DragState): void {
  const target = drag.target;
  let shifting = false;
  for (const el of shiftables(list)) {
    if (el.dataset.taskId === drag.taskId) continue;
    const isTargetCard = target.id !== null && el.dataset.taskId === target.id;
    if (isTargetCard && target.position === "before") shifting = true;
    el.style.transition = SHIFT_TRANSITION;
    el.style.transform = shifting ? `translateY(${drag.height + SHIFT_GAP_PX}px)` : "";
    if (isTargetCard && target.position === "after") shifting = true;
    if (target.id === null && target.status !== null && el.classList.contains("task-section-header") && el.dataset.section === target.status) shifting = true;
  }
}

/** The other cards where they stand without the preview's shift, and the sections. */
function measure(list: HTMLElement | null, drag: DragState) {
  const cards = Array.from(list?.querySelectorAll<HTMLElement>(".task-card") ?? [])
    .filter((el) => el.dataset.taskId !== drag.taskId)
    .map((el) => {
      const box = el.getBoundingClientRect();
      const shift = appliedShift(el);
      return { id: el.dataset.taskId ?? "", status: (el.dataset.taskStatus ?? "todo") as TaskStatus, top: box.top - shift, height: box.height };
    });
  const sections = Array.from(list?.querySelectorAll<HTMLElement>(".task-section-wrapper") ?? []).map((el) => {
    const box = el.getBoundingClientRect();
    return { status: (el.dataset.section ?? "todo") as TaskStatus, top: box.top, bottom: box.bottom };
  });
  return { cards, sections };
}

export interface TaskDrag {
  /** The id of the card being dragged, drawn as a placeholder; null while no drag runs. */
  dragging: string | null;
  onCardPointerDown: (event: ReactPointerEvent<HTMLDivElement>, task: TaskItem) => void;
}

/**
 * `drop` gets the list rebuilt for the drop; `press` the id of a card pressed and released without a drag.
 * `tasks` is read at the release.
 */
export function useTaskDrag(
  listRef: RefObject<HTMLDivElement | null>,
  tasks: { readonly current: readonly TaskItem[] },
  drop: (list: TaskItem[]) => void,
  press: (taskId: string) => void,
): TaskDrag {
  const [dragging, setDragging] = useState<string | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const actions = useLatest({ drop, press });

  const onPointerMove = useCallback((event: PointerEvent): void => {
    const drag = dragRef.current;
    if (drag === null || event.pointerId !== drag.pointerId) return;
    const list = listRef.current;
    if (!drag.started) {
      if (Math.abs(event.clientX - drag.startX) < DRAG_START_PX && Math.abs(event.clientY - drag.startY) < DRAG_START_PX) return;
      drag.started = true;
      const card = Array.from(list?.querySelectorAll<HTMLElement>(".task-card") ?? []).find((el) => el.dataset.taskId === drag.taskId);
      if (card !== undefined) {
        const ghost = card.cloneNode(true) as HTMLElement;
        ghost.className = "task-card-ghost";
        ghost.style.width = `${drag.width}px`;
        document.body.appendChild(ghost);
        drag.ghost = ghost;
      }
      setDragging(drag.taskId);
    }
    if (drag.ghost !== null) {
      drag.ghost.style.left = `${event.clientX - drag.offsetX}px`;
      drag.ghost.style.top = `${event.clientY - drag.offsetY}px`;
    }
    const { cards, sections } = measure(list, drag);
    drag.target = dropTargetAt(event.clientY, cards, sections, drag.target);
    previewShift(list, drag);
  }, []);

  const onPointerUp = useCallback(
    (event: PointerEvent): void => {
      const drag = dragRef.current;
      if (drag === null || event.pointerId !== drag.pointerId) return;
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", onPointerUp);
      dragRef.current = null;
      clearShifts(listRef.current);
      drag.ghost?.remove();
      setDragging(null);
      if (!drag.started) {
        actions.current.press(drag.taskId);
        return;
      }
      if (drag.target.id !== null || drag.target.status !== null) {
        actions.current.drop(rebuildAfterDrop(tasks.current, drag.taskId, drag.target));
      }
    },
    [onPointerMove],
  );

  useEffect(
    () => () => {
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", onPointerUp);
      dragRef.current?.ghost?.remove();
    },
    [onPointerMove, onPointerUp],
  );

  const onCardPointerDown = (event: ReactPointerEvent<HTMLDivElement>, task: TaskItem): void => {
    if (event.button !== 0 || isControl(event.target) || dragRef.current !== null) return;
    const box = event.currentTarget.getBoundingClientRect();
    dragRef.current = {
      taskId: task.id,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      offsetX: event.clientX - box.left,
      offsetY: event.clientY - box.top,
      width: box.width,
      height: box.height,
      started: false,
      ghost: null,
      target: NO_TARGET,
    };
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onPointerUp);
    window.addEventListener("pointercancel", onPointerUp);
  };

  return { dragging, onCardPointerDown };
}
