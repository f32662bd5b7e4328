// The board's task list: loaded once, written back on each change, and replaced by the list another page wrote.
import { flushSync } from "react-dom";
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { isShellPresent, listen } from "../api/backendApi";
import { onExitFlush } from "../api/exitWrites";
import { useLatest } from "../shared/useLatest";
import { loadTaskList, TaskSync, type TaskItem } from "./taskStore";

export interface TaskList {
  tasks: TaskItem[];
  setTasks: Dispatch<SetStateAction<TaskItem[]>>;
  /** The list as the last render drew it, for work that ends later (a drop). */
  latest: { readonly current: TaskItem[] };
  update: (id: string, change: (task: TaskItem) => TaskItem) => void;
  /** A deleted task leaves the store at once and the screen when `gone` is called, after its leaving animation. */
  leave: (id: string) => { gone: () => void };
}

/** `beforeExit` runs inside the program's last write, so what it changes in the list (through `update`) is written too. */
export function useTaskSync(beforeExit: (update: TaskList["update"]) => void): TaskList {
  const [tasks, setTasks] = useState<TaskItem[]>([]);
  const update = (id: string, change: (task: TaskItem) => TaskItem): void =>
    setTasks((list) => list.map((task) => (task.id === id ? change(task) : task)));
  const latest = useLatest(tasks);
  const exit = useLatest(beforeExit);
  const syncRef = useRef<TaskSync | null>(null);
  // Tasks deleted but still on screen for their leaving animation: the store never sees them again, so a board
  // unmounted before the animation ends (the panel hidden) has already written the list without them.
  const leavingRef = useRef(new Set<string>());
  const storedList = (list: readonly TaskItem[]): TaskItem[] => list.filter((task) => !leavingRef.current.has(task.id));

  // Load, then follow other writers for as long as the board exists.
  useEffect(() => {
    const sync = new TaskSync();
    syncRef.current = sync;
    const dropExitFlush = onExitFlush(() => {
      flushSync(() => exit.current(update));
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

  const leave = (id: string) => {
    leavingRef.current.add(id);
    syncRef.current?.listChanged(storedList(latest.current));
    return {
      gone: () => {
        setTasks((list) => list.filter((task) => task.id !== id));
        leavingRef.current.delete(id);
      },
    };
  };

  return { tasks, setTasks, latest, update, leave };
}
