import { describe, expect, it } from "vitest";
import { BackwardLines, type ReadRange } from "./sessionFile";

// A file in memory, answered the way the shell answers ranges.
function memoryFile(text: string): { read: ReadRange; asked: Array<[number | undefined, number]> } {
  const bytes = new TextEncoder().encode(text);
  const asked: Array<[number | undefined, number]> = [];
  const read: ReadRange = async (end, length) => {
    asked.push([end, length]);
    const stop = end ?? bytes.length;
    const start = Math.max(0, stop - length);
    return { bytes: bytes.slice(start, stop), start, size: bytes.length };
  };
  return { read, asked };
}

async function allLines(reader: BackwardLines): Promise<string[][]> {
  const batches: string[][] = [];
  while (!reader.done) batches.push(await reader.older());
  return batches;
}

const LINES = ["{\"a\":1}", "{\"b\":\"ünï\"}", "", "{\"c\":\"日本語のテキスト\"}", "{\"d\":\"🙂🙂🙂\"}", "{\"e\":5}"];

describe("BackwardLines", () => {
  // Every range size cuts the lines (and the multi-byte characters) at another place.
  it.each([1, 2, 3, 5, 7, 16, 1024])("gives every line once, newest range first, with %i-byte ranges", async (rangeBytes) => {
    for (const text of [LINES.join("\n") + "\n", LINES.join("\r\n"), ""]) {
      const reader = new BackwardLines(memoryFile(text).read, 1 << 20, rangeBytes);
      const batches = await allLines(reader);
      expect(batches.reverse().flat().map((l) => l.replace(/\r$/, ""))).toEqual(LINES.filter((l) => l !== "").slice(0, text === "" ? 0 : undefined));
      expect(reader.leftOut).toBe(false);
    }
  });

  it("asks for the end first, then the ranges before it", async () => {
    const file = memoryFile("x".repeat(25));
    const reader = new BackwardLines(file.read, 1 << 20, 10);
    await allLines(reader);
    expect(file.asked).toEqual([[undefined, 10], [15, 10], [5, 5]]);
  });

  it("reads a file over the bound from its end: the line cut by the bound is left out and said so", async () => {
    const text = "{\"old\":1}\n{\"cut\":2}\n{\"kept\":3}\n{\"new\":4}\n";
    const bound = text.length - text.indexOf("cut") ;
    const reader = new BackwardLines(memoryFile(text).read, bound, 4);
    expect((await allLines(reader)).reverse().flat()).toEqual(["{\"kept\":3}", "{\"new\":4}"]);
    expect(reader.leftOut).toBe(true);
  });

  it("drops a line over the line bound and keeps its neighbours", async () => {
    for (const rangeBytes of [3, 8, 64]) {
      const long = `{"x":"${"y".repeat(40)}"}`;
      const text = `{"a":1}\n${long}\n{"b":2}\n${long}`;
      const reader = new BackwardLines(memoryFile(text).read, 1 << 20, rangeBytes, 30);
      expect((await allLines(reader)).reverse().flat()).toEqual(["{\"a\":1}", "{\"b\":2}"]);
    }
  });
});
