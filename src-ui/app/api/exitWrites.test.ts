import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { answerBeforeExit, BEFORE_EXIT_EVENT, onExitFlush, trackWrite, writeEverythingHeld } from "./exitWrites";

function deferred() {
  let resolve!: () => void;
  let reject!: (why: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

// Flushes a test registered, removed after it whatever its end.
const drops: (() => void)[] = [];

afterEach(() => {
  for (const drop of drops.splice(0)) drop();
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("writes held at the program's end", () => {
  it("waits for every flush and for writes started before or by them, failed ones included", async () => {
    const early = deferred();
    const byFlush = deferred();
    void trackWrite(early.promise).catch(() => {});
    const drop = onExitFlush(async () => {
      void trackWrite(byFlush.promise);
    });
    let done = false;
    void writeEverythingHeld().then(() => (done = true));
    await tick();
    early.reject("disk full");
    await tick();
    expect(done).toBe(false);
    byFlush.resolve();
    await tick();
    expect(done).toBe(true);
    drop();
  });

  // The fault this guards against: a flush that threw before returning its promise (the task board's commits the
  // title being typed with flushSync first) made the wait reject there, and the flushes after it never ran.
  it.each(["at once", "later"])("a flush that fails %s costs no other flush its writes, and the wait resolves", async (when) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const written = deferred();
    drops.push(
      onExitFlush(() => {
        if (when === "at once") throw new Error("render failed");
        return Promise.reject(new Error("render failed"));
      }),
      onExitFlush(async () => {
        void trackWrite(written.promise);
      }),
    );
    let done = false;
    const wait = writeEverythingHeld().then(() => (done = true));
    await tick();
    expect(done).toBe(false);
    written.resolve();
    await wait;
    expect(error).toHaveBeenCalledWith("[exit] a flush failed:", new Error("render failed"));
  });

  it("a removed flush is not run, and nothing held resolves at once", async () => {
    let ran = false;
    onExitFlush(async () => {
      ran = true;
    })();
    await writeEverythingHeld();
    expect(ran).toBe(false);
  });

  it("answers the shell's event with a promise that settles once the writes are done", async () => {
    const shell = installFakeShell({});
    await answerBeforeExit();
    const write = deferred();
    void trackWrite(write.promise);
    const answer = shell.emitAndWait(BEFORE_EXIT_EVENT, null);
    let done = false;
    void answer.then(() => (done = true));
    await tick();
    expect(done).toBe(false);
    write.resolve();
    await tick();
    expect(done).toBe(true);
  });
});
