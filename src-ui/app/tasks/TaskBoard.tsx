// The right panel: a personal task list in three sections (In Progress, To-do, Done) and a tab for the history.
import "./tasks.css";
import { useCallback, useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { randomUuid, useAppState } from "../shared/store";
import { sendToTab } from "../shared/sendTarget";
import { useTranslate } from "../i18n/useTranslate";
import type { TaskItem } from "./taskStore";
import { greetingFor, NEXT_STATUS, TASK_SECTION_ORDER, taskSendText } from "./taskDrop";
import { TaskCard, type TaskCardActions } from "./TaskCard";
import { useTaskDrag } from "./useTaskDrag";
import { useTaskSync, type TaskList } from "./useTaskSync";
import { useLatest } from "../shared/useLatest";
import { FOCUS_GROUP } from "../shared/focusRule";

const ADDING_MS = 400;
const REMOVING_MS = 300;

/** `setTimeout` for timers that end with the board: one hidden before its timer ran leaves nothing running. */
function useBoardTimers(): (run: () => void, ms: number) => void {
  const [live] = useState(() => new Set<ReturnType<typeof setTimeout>>());
  useEffect(
    () => () => {
      for (const timer of live) clearTimeout(timer);
      live.clear();
    },
    [live],
  );
  return useCallback(
    (run, ms) => {
      const timer = setTimeout(() => {
        live.delete(timer);
        run();
      }, ms);
      live.add(timer);
    },
    [live],
  );
}

/** `history`: what the History tab shows, composed by the page. */
export function TaskBoard({ now = () => new Date(), history }: { now?: () => Date; history?: ReactNode }): ReactElement {
  const { state } = useAppState();
  const t = useTranslate();
  const [tab, setTab] = useState<"tasks" | "sessions">("tasks");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const later = useBoardTimers();
  const editingNow = useLatest(editing);
  // Ends the title edit; a title left blank keeps the old one.
  const endRename = (update: TaskList["update"]): void => {
    const current = editingNow.current;
    setEditing(null);
    const title = current?.text.trim() ?? "";
    if (current !== null && title !== "") update(current.id, (task) => ({ ...task, title }));
  };
  // A title still being typed when the program ends is kept, as leaving the field would keep it.
  const list = useTaskSync(endRename);
  const { tasks, update } = list;
  const commitRename = (): void => endRename(update);
  const toggle = (id: string): void => setExpanded((current) => (current === id ? null : id));
  const { dragging, onCardPointerDown } = useTaskDrag(listRef, list.latest, list.setTasks, toggle);

  const addTask = (): void => {
    const task: TaskItem = { id: randomUuid(), title: t("task.default_title"), status: "todo", createdAt: Date.now() };
    list.setTasks((current) => [task, ...current]);
    setAdding(task.id);
    later(() => setAdding((current) => (current === task.id ? null : current)), ADDING_MS);
    // The title field opens within the click, so it holds the keyboard before any key typed after the click is
    // handled: opened later, the first keys went to whatever had the focus meanwhile (a terminal).
    setEditing({ id: task.id, text: task.title });
  };

  const activeTab = state.terminals.find((x) => x.id === state.activeTerminalId);
  const actions: TaskCardActions = {
    pointerDown: onCardPointerDown,
    toggle,
    cycleStatus: (id) => update(id, (x) => ({ ...x, status: NEXT_STATUS[x.status] })),
    startRename: (task) => setEditing({ id: task.id, text: task.title }),
    renameText: (id, text) => setEditing({ id, text }),
    commitRename,
    cancelRename: () => setEditing(null),
    remove: (id) => {
      setRemoving(id);
      setExpanded((current) => (current === id ? null : current));
      const leaving = list.leave(id);
      later(() => {
        leaving.gone();
        setRemoving((current) => (current === id ? null : current));
      }, REMOVING_MS);
    },
    send: (task) => {
      if (sendToTab(activeTab, taskSendText(task)) && task.status !== "working") update(task.id, (x) => ({ ...x, status: "working" }));
    },
    setNotes: (id, description) => update(id, (x) => ({ ...x, description })),
  };

  const sections = TASK_SECTION_ORDER.flatMap((status) => {
    const members = tasks.filter((task) => task.status === status);
    if (dragging === null && members.length === 0) return [];
    const emptyZone = dragging !== null && members.every((task) => task.id === dragging);
    return [
      <div key={status} className={emptyZone ? "task-section-wrapper empty-drop-zone" : "task-section-wrapper"} data-section={status}>
        <div className="task-section-header" data-section={status}>
          <span className={`task-section-dot ${status}`} />
          {t(`task.section.${status}`)}
        </div>
        <div className="task-droppable-area">
          {members.map((task) => (
            <TaskCard
              key={task.id}
              task={task}
              removing={removing === task.id}
              adding={adding === task.id}
              expanded={expanded === task.id}
              dragging={dragging === task.id}
              renaming={editing?.id === task.id ? editing.text : null}
              canSend={activeTab !== undefined}
              actions={actions}
            />
          ))}
        </div>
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
        history
      ) : (
        <>
          <div className="task-list task-board-list" ref={listRef} {...{ [FOCUS_GROUP]: ".task-card" }}>
            {tasks.length === 0 ? (
              <div className={state.currentLang.startsWith("zh") ? "task-greeting zh" : "task-greeting"}>
                <GreetingGlyph night={greeting === "evening"} />
                <span>{t(`task.greeting.${greeting}`)}</span>
              </div>
            ) : (
              sections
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
