// Writes the page still owes when the program ends. The shell sends BEFORE_EXIT_EVENT when the window is closed or
// the program is told to end, and waits (a bounded time) for the answer before it quits: stores that hold changes
// back for a moment register a flush here, and backend writes under way are tracked until they are answered.
import { listen, type Unlisten } from "./pageApi";

/** The event the shell sends when the program is about to end. */
export const BEFORE_EXIT_EVENT = "app-before-exit";

const flushes = new Set<() => Promise<void>>();
const writes = new Set<Promise<unknown>>();

/** Keeps `write` in the set the exit waits for until it settles; hands it back unchanged. */
export function trackWrite<T>(write: Promise<T>): Promise<T> {
  writes.add(write);
  const forget = (): void => {
    writes.delete(write);
  };
  write.then(forget, forget);
  return write;
}

/** `flush` writes what its store holds back and resolves once it is written. Returns the function that removes it. */
export function onExitFlush(flush: () => Promise<void>): () => void {
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

/** Runs every flush, then waits until no tracked write is left; never rejects. */
export async function writeEverythingHeld(): Promise<void> {
  // Each flush is called inside an async function, so one that throws before it returns a promise counts as a
  // rejected flush instead of ending the loop there: the stores after it still write.
  const flushed = await Promise.allSettled([...flushes].map(async (flush) => flush()));
  for (const result of flushed) if (result.status === "rejected") console.error("[exit] a flush failed:", result.reason);
  while (writes.size > 0) await Promise.allSettled([...writes]);
}

/** Answers the shell's before-exit event for the life of the page. */
export function answerBeforeExit(): Promise<Unlisten> {
  return listen<null>(BEFORE_EXIT_EVENT, () => writeEverythingHeld());
}
