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

  it("holds the page's next output back until what it holds has reached the emulator", async () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 4, 4);
    expect(feed.push("ab")).toBeUndefined(); // all of it went to the emulator: no reason to wait
    let roomy = false;
    const room = feed.push("cdefgh");
    expect(room).toBeInstanceOf(Promise);
    void room?.then(() => (roomy = true));
    e.parseOne();
    await Promise.resolve();
    expect(roomy).toBe(false); // "gh" is still held
    e.parseOne();
    await Promise.resolve();
    expect(feed.queued).toBe(0);
    expect(roomy).toBe(true);
    expect(e.written.join("")).toBe("abcdefgh");
  });

  it("a disposed view writes nothing more and releases whoever waits for room", async () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 2, 2);
    const room = feed.push("aabbcc");
    feed.dispose();
    await expect(room).resolves.toBeUndefined();
    e.parseOne();
    expect(feed.push("dd")).toBeUndefined();
    expect(e.written).toEqual(["aa"]);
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

describe("OutputFeed slices", () => {
  it("hands a large batch over in slices, never splitting a surrogate pair", () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 100, 4);
    feed.push("abc😀defghij"); // the emoji is two UTF-16 units at positions 3 and 4
    expect(e.written).toEqual(["abc", "😀de", "fghi", "j"]);
    expect(e.written.join("")).toBe("abc😀defghij");
  });

  it("a limit smaller than a batch still lets the rest through as parsing catches up", () => {
    const e = emulator();
    const feed = new OutputFeed(e.write, 4, 4);
    feed.push("0123456789");
    expect(e.written).toEqual(["0123"]);
    expect(feed.queued).toBe(6);
    e.parseOne();
    e.parseOne();
    e.parseOne();
    expect(e.written.join("")).toBe("0123456789");
  });
});
