// The right panel: a personal task list in three sections (In Progress, To-do, Done) and the History tab.
import "./tasks.css";
import { flushSync } from "react-dom";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactElement } from "react";
import { isShellPresent, listen } from "../api/backendApi";
import { onExitFlush } from "../api/exitWrites";
import { randomUuid, useAppState } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import { getFocusedPane, getTerminalHandle } from "../terminal";
import { SessionHistory } from "../history";
import { loadTaskList, TaskSync, type TaskItem, type TaskStatus } from "./taskStore";
import {
  DRAG_START_PX,
  dropTargetAt,
  greetingFor,
  NEXT_STATUS,
  NO_TARGET,
  rebuildAfterDrop,
  TASK_SECTION_ORDER,
  taskSendText,
  type DropTarget,
} from "./taskDrop";
import { sendTargetId } from "../shared/sendTarget";

const ADDING_MS = 400;
const REMOVING_MS = 300;
const SHIFT_TRANSITION = "transform 0.25s cubic-bezier(0.2, 0.8, 0.2, 1)";
const SHIFT_GAP_PX = 10;

/** The preview's own vertical shift of an element (it sets nothing else on their transform). */
function appliedShift(el: HTMLElement): number {
  const match = /translateY\((-?[\d.]+)px\)/.exec(el.style.transform);
  return match === null ? 0 : Number(match[1]);
}

/** A press on these never arms a drag nor toggles the notes. */
function isControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("button, input, textarea") !== null;
}

function StatusGlyph({ status }: { status: TaskStatus }): ReactElement {
  if (status === "done") {
    return (
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="8" cy="8" r="7" fill="currentColor" />
        <path d="M4.5 8.2l2.3 2.3 4.7-4.9" fill="none" stroke="var(--bg-panel)" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  }
  return (
    <span className="task-status-ring">
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      </svg>
      {status === "working" && <span className="pulse-dot" />}
    </span>
  );
}

function GreetingGlyph({ night }: { night: boolean }): ReactElement {
  return night ? (
    <svg className="task-greeting-glyph" width="36" height="36" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" strokeLinejoin="round" />
    </svg>
  ) : (
    <svg className="task-greeting-glyph" width="36" height="36" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <circle cx="12" cy="12" r="4.5" />
      <path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" strokeLinecap="round" />
    </svg>
  );
}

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

export function TaskBoard({ now = () => new Date() }: { now?: () => Date }): ReactElement {
  const { state } = useAppState();
  const t = useTranslate();
  const [tab, setTab] = useState<"tasks" | "sessions">("tasks");
  const [tasks, setTasks] = useState<TaskItem[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const syncRef = useRef<TaskSync | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const dragRef = useRef<DragState | null>(null);
  const tasksRef = useRef(tasks);
  tasksRef.current = tasks;
  // Tasks deleted but still on screen for their leaving animation: the store never sees them again, so a board
  // unmounted before the animation ends (the panel hidden) has already written the list without them.
  const leavingRef = useRef(new Set<string>());
  const storedList = (list: readonly TaskItem[]): TaskItem[] => list.filter((task) => !leavingRef.current.has(task.id));

  // Load, then follow other writers for as long as the board exists.
  useEffect(() => {
    const sync = new TaskSync();
    syncRef.current = sync;
    // A title still being typed is kept, as leaving the field would keep it.
    const dropExitFlush = onExitFlush(() => {
      flushSync(() => commitRename());
      return sync.settle();
    });
    let alive = true;
    let unlisten: (() => void) | undefined;
    void loadTaskList().then((list) => {
      if (alive) setTasks(sync.loadedList(list));
    });
    if (isShellPresent()) {
      listen<string>("tasks-changed", (payload) => {
        if (!alive || typeof payload !== "string") return;
        const list = sync.event(payload);
        if (list !== undefined) setTasks(list);
      }).then(
        (off) => {
          if (alive) unlisten = off;
          else off();
        },
        () => {},
      );
    }
    return () => {
      alive = false;
      unlisten?.();
      dropExitFlush();
      sync.dispose();
    };
  }, []);

  useEffect(() => {
    syncRef.current?.listChanged(storedList(tasks));
  }, [tasks]);

  const update = (id: string, change: (task: TaskItem) => TaskItem): void =>
    setTasks((list) => list.map((task) => (task.id === id ? change(task) : task)));

  const addTask = (): void => {
    const task: TaskItem = { id: randomUuid(), title: t("task.default_title"), status: "todo", createdAt: Date.now() };
    setTasks((list) => [task, ...list]);
    setAdding(task.id);
    setTimeout(() => setAdding((current) => (current === task.id ? null : current)), ADDING_MS);
    // The title field opens within the click, so it holds the keyboard before any key typed after the click is
    // handled: opened later, the first keys went to whatever had the focus meanwhile (a terminal).
    setEditing({ id: task.id, text: task.title });
  };

  const commitRename = (): void => {
    setEditing((current) => {
      if (current !== null) {
        const title = current.text.trim();
        if (title !== "") update(current.id, (task) => ({ ...task, title }));
      }
      return null;
    });
  };

  const removeTask = (id: string): void => {
    setRemoving(id);
    setExpanded((current) => (current === id ? null : current));
    leavingRef.current.add(id);
    syncRef.current?.listChanged(storedList(tasksRef.current));
    setTimeout(() => {
      setTasks((list) => list.filter((task) => task.id !== id));
      setRemoving((current) => (current === id ? null : current));
      leavingRef.current.delete(id);
    }, REMOVING_MS);
  };

  const activeTab = state.terminals.find((x) => x.id === state.activeTerminalId);
  const sendTask = (task: TaskItem): void => {
    if (activeTab === undefined) return;
    const targetId = sendTargetId(activeTab, getFocusedPane(activeTab.id));
    const handle = targetId === undefined ? undefined : getTerminalHandle(targetId);
    if (handle === undefined) return;
    handle.paste(taskSendText(task));
    if (task.status !== "working") update(task.id, (x) => ({ ...x, status: "working" }));
  };

  // Drag and drop: the list changes once, at the release; the preview moves elements through styles only.
  const shiftables = (): HTMLElement[] =>
    Array.from(listRef.current?.querySelectorAll<HTMLElement>(".task-card, .task-section-header") ?? []);

  const clearShifts = (): void => {
    for (const el of shiftables()) {
      el.style.transform = "";
      el.style.transition = "";
    }
  };

  const previewShift = (drag: DragState): void => {
    const target = drag.target;
    let shifting = false;
    for (const el of shiftables()) {
      if (el.dataset.taskId === drag.taskId) continue;
      const isTargetCard = target.id !== null && el.dataset.taskId === target.id;
      if (isTargetCard && target.position === "before") shifting = true;
      el.style.transition = SHIFT_TRANSITION;
      el.style.transform = shifting ? `translateY(${drag.height + SHIFT_GAP_PX}px)` : "";
      if (isTargetCard && target.position === "after") shifting = true;
      if (target.id === null && target.status !== null && el.classList.contains("task-section-header") && el.dataset.section === target.status) shifting = true;
    }
  };

  const measure = (drag: DragState) => {
    const cards = Array.from(listRef.current?.querySelectorAll<HTMLElement>(".task-card") ?? [])
      .filter((el) => el.dataset.taskId !== drag.taskId)
      .map((el) => {
        const box = el.getBoundingClientRect();
        const shift = appliedShift(el);
        return { id: el.dataset.taskId ?? "", status: (el.dataset.taskStatus ?? "todo") as TaskStatus, top: box.top - shift, height: box.height };
      });
    const sections = Array.from(listRef.current?.querySelectorAll<HTMLElement>(".task-section-wrapper") ?? []).map((el) => {
      const box = el.getBoundingClientRect();
      return { status: (el.dataset.section ?? "todo") as TaskStatus, top: box.top, bottom: box.bottom };
    });
    return { cards, sections };
  };

  const onPointerMove = useCallback((event: PointerEvent): void => {
    const drag = dragRef.current;
    if (drag === null || event.pointerId !== drag.pointerId) return;
    if (!drag.started) {
      if (Math.abs(event.clientX - drag.startX) < DRAG_START_PX && Math.abs(event.clientY - drag.startY) < DRAG_START_PX) return;
      drag.started = true;
      const card = Array.from(listRef.current?.querySelectorAll<HTMLElement>(".task-card") ?? []).find((el) => el.dataset.taskId === drag.taskId);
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
    const { cards, sections } = measure(drag);
    drag.target = dropTargetAt(event.clientY, cards, sections, drag.target);
    previewShift(drag);
  }, []);

  const onPointerUp = useCallback((event: PointerEvent): void => {
    const drag = dragRef.current;
    if (drag === null || event.pointerId !== drag.pointerId) return;
    window.removeEventListener("pointermove", onPointerMove);
    window.removeEventListener("pointerup", onPointerUp);
    window.removeEventListener("pointercancel", onPointerUp);
    dragRef.current = null;
    clearShifts();
    drag.ghost?.remove();
    setDragging(null);
    if (!drag.started) {
      setExpanded((current) => (current === drag.taskId ? null : drag.taskId));
      return;
    }
    if (drag.target.id !== null || drag.target.status !== null) {
      setTasks(rebuildAfterDrop(tasksRef.current, drag.taskId, drag.target));
    }
  }, [onPointerMove]);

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

  const onEditKey = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.key === "Enter") {
      event.preventDefault();
      commitRename();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setEditing(null);
    }
  };

  const renderCard = (task: TaskItem): ReactElement => {
    const classes = ["task-card", task.status];
    if (removing === task.id) classes.push("removing");
    if (adding === task.id) classes.push("adding");
    if (expanded === task.id) classes.push("expanded");
    if (dragging === task.id) classes.push("dragging-placeholder");
    const isEditing = editing?.id === task.id;
    const titleClasses = ["task-title"];
    if (task.status === "done") titleClasses.push("completed");
    if ((task.description ?? "").trim() !== "") titleClasses.push("has-note");
    return (
      <div
        key={task.id}
        className={classes.join(" ")}
        data-task-id={task.id}
        data-task-status={task.status}
        onPointerDown={(e) => onCardPointerDown(e, task)}
      >
        <div className="task-card-row">
          <button type="button" className="task-check-btn" onClick={() => update(task.id, (x) => ({ ...x, status: NEXT_STATUS[x.status] }))}>
            <StatusGlyph status={task.status} />
          </button>
          {isEditing ? (
            <input
              className="task-title-edit"
              autoFocus
              value={editing.text}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setEditing({ id: task.id, text: e.target.value })}
              onKeyDown={onEditKey}
              onBlur={commitRename}
            />
          ) : (
            <div className={titleClasses.join(" ")}>
              <span className="task-title-text">{task.title}</span>
              <button type="button" className="task-edit-inline" tabIndex={-1} onClick={() => setEditing({ id: task.id, text: task.title })} aria-label="edit">
                ✎
              </button>
            </div>
          )}
          {isEditing ? (
            <button type="button" className="task-slot task-slot-confirm" onMouseDown={(e) => e.preventDefault()} onClick={commitRename} aria-label="confirm">
              ✓
            </button>
          ) : (
            <>
              <button type="button" className="task-slot task-slot-delete" onClick={() => removeTask(task.id)} aria-label="delete">
                ×
              </button>
              <button type="button" className="task-slot task-slot-send" disabled={activeTab === undefined} onClick={() => sendTask(task)} aria-label="send">
                ▶
              </button>
            </>
          )}
        </div>
        <div className={expanded === task.id ? "task-desc-area open" : "task-desc-area"}>
          <textarea
            className="task-desc-input"
            rows={2}
            placeholder={t("task.notes_placeholder")}
            value={task.description ?? ""}
            onChange={(e) => {
              const description = e.target.value;
              update(task.id, (x) => ({ ...x, description }));
            }}
          />
        </div>
      </div>
    );
  };

  const renderSections = (): ReactElement[] =>
    TASK_SECTION_ORDER.flatMap((status) => {
      const members = tasks.filter((task) => task.status === status);
      if (dragging === null && members.length === 0) return [];
      const emptyZone = dragging !== null && members.every((task) => task.id === dragging);
      return [
        <div key={status} className={emptyZone ? "task-section-wrapper empty-drop-zone" : "task-section-wrapper"} data-section={status}>
          <div className="task-section-header" data-section={status}>
            <span className={`task-section-dot ${status}`} />
            {t(`task.section.${status}`)}
          </div>
          <div className="task-droppable-area">{members.map(renderCard)}</div>
        </div>,
      ];
    });

  const greeting = greetingFor(now().getHours());
  return (
    <div className="task-board">
      <div className="right-tabs">
        <button type="button" className={tab === "tasks" ? "right-tab active" : "right-tab"} onClick={() => setTab("tasks")}>
          {t("task.tab.tasks")}
        </button>
        <button type="button" className={tab === "sessions" ? "right-tab active" : "right-tab"} onClick={() => setTab("sessions")}>
          {t("task.tab.sessions")}
        </button>
      </div>
      {tab === "sessions" ? (
        <SessionHistory />
      ) : (
        <>
          <div className="task-list task-board-list" ref={listRef}>
            {tasks.length === 0 ? (
              <div className={state.currentLang.startsWith("zh") ? "task-greeting zh" : "task-greeting"}>
                <GreetingGlyph night={greeting === "evening"} />
                <span>{t(`task.greeting.${greeting}`)}</span>
              </div>
            ) : (
              renderSections()
            )}
          </div>
          <div className="task-fab-container">
            <button type="button" className="task-fab-simple" onClick={addTask} aria-label={t("task.default_title")}>
              <span className="task-fab-icon">+</span>
            </button>
          </div>
        </>
      )}
    </div>
  );
}
