import { describe, expect, it } from "vitest";
import { OutputFeed } from "./outputFeed";

// An emulator whose parsing the test finishes by hand.
function emulator() {
  const written: string[] = [];
  const pending: Array<() => void> = [];
  return {
    written,
    write: (chunk: string, parsed: () => void) => {
      written.push(chunk);
      pending.push(parsed);
    },
    parseOne: () => pending.shift()?.(),
  };
}

describe("OutputFeed", () => {
  it("keeps at most the limit unparsed and passes the rest on in order as parsing catches up", () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 10);
    for (const chunk of ["aaaa", "bbbb", "cccc", "dddd"]) feed.push(chunk);
    expect(e.written).toEqual(["aaaa", "bbbb", "cccc"]); // 12 >= 10: the fourth waits
    expect(feed.queued).toBe(4);
    e.parseOne();
    expect(e.written).toEqual(["aaaa", "bbbb", "cccc", "dddd"]);
    expect(feed.queued).toBe(0);
  });

  it("drops held output on an interrupt but not what the emulator already has", () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 4);
    for (const chunk of ["y\n".repeat(2), "y\n".repeat(2), "y\n".repeat(2)]) feed.push(chunk);
    expect(e.written).toHaveLength(1);
    feed.dropQueued();
    e.parseOne();
    feed.push("$ ");
    expect(e.written).toEqual(["y\ny\n", "$ "]);
  });

  it("writes at once when the emulator parses synchronously", () => {
    const written: string[] = [];
    const feed = new OutputFeed((chunk, parsed) => {
      written.push(chunk);
      parsed();
    }, 1);
    feed.push("a");
    feed.push("b");
    feed.push("");
    expect(written).toEqual(["a", "b"]);
  });
});
