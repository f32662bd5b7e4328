// One task on the board: its status button, title (or the field renaming it), delete and send, and its notes.
import type { KeyboardEvent, PointerEvent as ReactPointerEvent, ReactElement } from "react";
import { useTranslate } from "../i18n/useTranslate";
import { pressKeepsFocus, pressOnEnterOrSpace } from "../shared/buttonKeys";
import type { TaskItem, TaskStatus } from "./taskStore";

/** What a card does; one object for all cards of the board. */
export interface TaskCardActions {
  pointerDown: (event: ReactPointerEvent<HTMLDivElement>, task: TaskItem) => void;
  /** Opens or closes the notes. */
  toggle: (id: string) => void;
  cycleStatus: (id: string) => void;
  startRename: (task: TaskItem) => void;
  renameText: (id: string, text: string) => void;
  commitRename: () => void;
  cancelRename: () => void;
  remove: (id: string) => void;
  send: (task: TaskItem) => void;
  setNotes: (id: string, text: string) => void;
}

export interface TaskCardProps {
  task: TaskItem;
  removing: boolean;
  adding: boolean;
  expanded: boolean;
  dragging: boolean;
  /** The title being typed, null while the card is not renamed. */
  renaming: string | null;
  canSend: boolean;
  actions: TaskCardActions;
}

export function TaskCard({ task, removing, adding, expanded, dragging, renaming, canSend, actions }: TaskCardProps): ReactElement {
  const t = useTranslate();
  const classes = ["task-card", task.status];
  if (removing) classes.push("removing");
  if (adding) classes.push("adding");
  if (expanded) classes.push("expanded");
  if (dragging) classes.push("dragging-placeholder");
  const titleClasses = ["task-title"];
  if (task.status === "done") titleClasses.push("completed");
  if ((task.description ?? "").trim() !== "") titleClasses.push("has-note");

  const onRenameKey = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.key === "Enter") {
      event.preventDefault();
      actions.commitRename();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      actions.cancelRename();
    }
  };

  return (
    <div
      className={classes.join(" ")}
      data-task-id={task.id}
      data-task-status={task.status}
      role="button"
      tabIndex={0}
      aria-expanded={expanded}
      onPointerDown={(e) => actions.pointerDown(e, task)}
      onMouseDown={pressKeepsFocus}
      onKeyDown={pressOnEnterOrSpace(() => actions.toggle(task.id))}
    >
      <div className="task-card-row">
        <button type="button" className="task-check-btn" onClick={() => actions.cycleStatus(task.id)}>
          <StatusGlyph status={task.status} />
        </button>
        {renaming !== null ? (
          <input
            className="task-title-edit"
            autoFocus
            value={renaming}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => actions.renameText(task.id, e.target.value)}
            onKeyDown={onRenameKey}
            onBlur={actions.commitRename}
          />
        ) : (
          <div className={titleClasses.join(" ")}>
            <span className="task-title-text">{task.title}</span>
            <button type="button" className="task-edit-inline" tabIndex={-1} onClick={() => actions.startRename(task)} aria-label="edit">
              ✎
            </button>
          </div>
        )}
        {renaming !== null ? (
          <button type="button" className="task-slot task-slot-confirm" onMouseDown={(e) => e.preventDefault()} onClick={actions.commitRename} aria-label="confirm">
            ✓
          </button>
        ) : (
          <>
            <button type="button" className="task-slot task-slot-delete" onClick={() => actions.remove(task.id)} aria-label="delete">
              ×
            </button>
            <button type="button" className="task-slot task-slot-send" disabled={!canSend} onClick={() => actions.send(task)} aria-label="send">
              ▶
            </button>
          </>
        )}
      </div>
      <div className={expanded ? "task-desc-area open" : "task-desc-area"}>
        <textarea
          className="task-desc-input"
          rows={2}
          placeholder={t("task.notes_placeholder")}
          value={task.description ?? ""}
          onChange={(e) => actions.setNotes(task.id, e.target.value)}
        />
      </div>
    </div>
  );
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
