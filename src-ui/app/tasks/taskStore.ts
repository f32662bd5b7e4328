// The task list's persistence: the backend's tasks.json through load_tasks and save_tasks, local storage where the
// backend is absent or fails, a one-time move of a list that only local storage holds, and the board's side of
// keeping in step with other pages (its own echoes dropped, other writers' lists taken).
import { backendApi, isShellPresent } from "../api/backendApi";
import { trackWrite } from "../api/exitWrites";

export type TaskStatus = "todo" | "working" | "done";

export interface TaskItem {
  id: string;
  title: string;
  status: TaskStatus;
  createdAt: number;
  description?: string;
}

export const TASKS_STORAGE_KEY = "tasven-tasks";

function readStored(): TaskItem[] | undefined {
  try {
    const text = window.localStorage.getItem(TASKS_STORAGE_KEY);
    if (text === null) return undefined;
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as TaskItem[]) : undefined;
  } catch {
    return undefined;
  }
}

function writeStored(text: string): void {
  try {
    window.localStorage.setItem(TASKS_STORAGE_KEY, text);
  } catch {
    // A storage that refuses writes loses the copy; nothing else can keep it.
  }
}

function removeStored(): void {
  try {
    window.localStorage.removeItem(TASKS_STORAGE_KEY);
  } catch {
    // Left in place; the next start finds the backend's list non-empty and ignores it.
  }
}

/** The stored list; never fails. */
export async function loadTaskList(): Promise<TaskItem[]> {
  if (isShellPresent()) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(await backendApi.loadTasks());
    } catch {
      parsed = undefined;
    }
    if (Array.isArray(parsed)) {
      if (parsed.length > 0) return parsed as TaskItem[];
      const local = readStored();
      if (local === undefined || local.length === 0) return parsed as TaskItem[];
      try {
        await backendApi.saveTasks(JSON.stringify(local));
      } catch {
        return parsed as TaskItem[];
      }
      removeStored();
      return local;
    }
  }
  return readStored() ?? [];
}

/** Writes the list; a failed backend write leaves a copy in local storage. Resolves when done, never rejects. */
export async function saveTaskText(text: string): Promise<void> {
  if (!isShellPresent()) {
    writeStored(text);
    return;
  }
  try {
    await trackWrite(backendApi.saveTasks(text));
  } catch {
    writeStored(text);
  }
}

export function saveTaskList(list: readonly TaskItem[]): void {
  void saveTaskText(JSON.stringify(list));
}

/** How many of the board's own recent texts are remembered to recognise their echoes. */
export const RECENT_SAVES = 20;
/** Changes within this time are written together: typing a note does not write once per key. */
export const SAVE_DELAY_MS = 300;

/**
 * One board's synchronisation with the store. At most one write is in flight; changes made meanwhile are
 * coalesced and the latest list is written next. The texts of the last 20 writes are remembered first in, first
 * out, so a late echo of an older write is still recognised and never replaces newer edits.
 */
export class TaskSync {
  private loaded = false;
  private skipNext = false;
  private readonly recent: string[] = [];
  private pending: string | null = null;
  private inFlight: Promise<void> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly save: (text: string) => Promise<void> = saveTaskText, private readonly delayMs = SAVE_DELAY_MS) {}

  /** The first load's list: shown, never written back. */
  loadedList(list: TaskItem[]): TaskItem[] {
    this.loaded = true;
    this.skipNext = true;
    return list;
  }

  /** Called after every change of the board's list. */
  listChanged(list: readonly TaskItem[]): void {
    if (!this.loaded || this.disposed) return;
    if (this.skipNext) {
      this.skipNext = false;
      return;
    }
    this.pending = JSON.stringify(list);
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), this.delayMs);
  }

  /**
   * A tasks-changed payload: undefined when it is an echo of this board's own write or not a list; otherwise the
   * list another writer stored, which the board shows and does not write back.
   */
  event(text: string): TaskItem[] | undefined {
    const own = this.recent.indexOf(text);
    if (own >= 0) {
      this.recent.splice(own, 1);
      return undefined;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return undefined;
    }
    if (!Array.isArray(value)) return undefined;
    // What the board shows next is the other writer's list: an own change not yet sent would replace it on disk.
    this.pending = null;
    this.skipNext = true;
    return value as TaskItem[];
  }

  /** Writes what is pending now (the board is going away). */
  dispose(): void {
    this.flush();
    this.disposed = true;
  }

  /** Writes what is pending now; resolves once every change the board made is written. */
  async settle(): Promise<void> {
    this.flush();
    while (this.inFlight !== null) await this.inFlight;
  }

  private flush(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.inFlight !== null || this.pending === null) return;
    const text = this.pending;
    this.pending = null;
    this.recent.push(text);
    if (this.recent.length > RECENT_SAVES) this.recent.shift();
    this.inFlight = this.save(text).finally(() => {
      this.inFlight = null;
      if (this.pending !== null) this.flush();
    });
  }
}
