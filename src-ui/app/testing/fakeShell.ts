// A stand-in for the page object the native shell injects, for tests only (nothing in the bundle imports it).
import { vi } from "vitest";
import type { HandlerAnswer, PageApi, ShellEvent } from "../api/pageApi";

/** A command's answer: its return value resolves the call; a thrown value (the shell throws text) rejects it. */
export type FakeAnswer = (args?: object) => unknown;

export interface FakeShell {
  invoke: ReturnType<typeof vi.fn<PageApi["invoke"]>>;
  /** How many times the shell's own unlisten ran. */
  unlistenCount(): number;
  /** How many handlers listen to the event now. */
  listenerCount(event: string): number;
  /** Delivers an event the way the shell does: to every handler currently listening to its name. */
  emit(event: string, payload: unknown): void;
  /** The same, resolving when the promises the handlers answered have settled, as the shell waits for them. */
  emitAndWait(event: string, payload: unknown): Promise<void>;
}

export function installFakeShell(answers: Record<string, FakeAnswer>): FakeShell {
  const handlers = new Map<string, Set<(e: ShellEvent) => HandlerAnswer>>();
  let unlistens = 0;

  const invoke = vi.fn<PageApi["invoke"]>(async (command, args) => {
    const answer = answers[command];
    if (answer === undefined) throw `Unknown command: ${command}`;
    return answer(args);
  });

  const api: PageApi = {
    invoke,
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return async () => {
        unlistens += 1;
        set.delete(handler);
      };
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
  window.__tasven = Object.freeze(api);

  return {
    invoke,
    unlistenCount: () => unlistens,
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) void handler({ event, payload });
    },
    async emitAndWait(event, payload) {
      const answers = [...(handlers.get(event) ?? [])].map((handler) => handler({ event, payload }));
      await Promise.allSettled(answers);
    },
  };
}

export function removeFakeShell(): void {
  delete window.__tasven;
}
