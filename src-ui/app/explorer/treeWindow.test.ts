import { describe, expect, it } from "vitest";
import type { DirEntry } from "../api/backendApi";
import {
  assignSlots,
  closedTree,
  childPathOf,
  flattenTree,
  OVERSCAN_ROWS,
  ROW_HEIGHT,
  rowKey,
  rowWindow,
  scrollToShow,
  UNMEASURED_ROWS,
  windowRows,
  type FolderState,
  type TreeRow,
} from "./treeWindow";

const file = (path: string): DirEntry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: false, size: 1 });
const dir = (path: string): DirEntry => ({ ...file(path), is_dir: true, size: 0 });
const label = (row: TreeRow) => `${"  ".repeat(row.depth)}${row.kind === "note" ? row.text : row.entry.name}`;

// /p: src (open: lib (open, 3 files), main.c), docs (open, loading), empty (open, no entries), top.txt
const src = rowKey("", "/p/src");
const lib = rowKey(src, "/p/src/lib");
function folders(extra: [string, FolderState][] = []): Map<string, FolderState> {
  return new Map<string, FolderState>([
    [src, { path: "/p/src", open: true, loading: false, children: [dir("/p/src/lib"), file("/p/src/main.c")] }],
    [lib, { path: "/p/src/lib", open: true, loading: false, children: [file("/p/src/lib/a.c"), file("/p/src/lib/b.c"), file("/p/src/lib/c.c")] }],
    [rowKey("", "/p/docs"), { path: "/p/docs", open: true, loading: true, children: null }],
    [rowKey("", "/p/empty"), { path: "/p/empty", open: true, loading: false, children: [] }],
    ...extra,
  ]);
}
const top = [dir("/p/src"), dir("/p/docs"), dir("/p/empty"), file("/p/top.txt")];

describe("flattening the open tree", () => {
  it("places nested open folders below their rows, with notes for loading and empty folders", () => {
    const rows = flattenTree(top, "/p", "/p", folders());
    expect(rows.map(label)).toEqual([
      "src", "  lib", "    a.c", "    b.c", "    c.c", "  main.c", "docs", "  Loading...", "empty", "  (empty)", "top.txt",
    ]);
    expect(rows[0]).toMatchObject({ kind: "dir", open: true });
    expect(rows[5]).toMatchObject({ kind: "file", parentPath: "/p/src", base: "/p" });
  });

  it("a closed folder hides what it holds, and a row's state is its own place's, not its path's", () => {
    const closed = folders([[src, { path: "/p/src", open: false, loading: false, children: [dir("/p/src/lib")] }]]);
    // The same folder listed again under another top row has no state of its own: it starts closed.
    const rows = flattenTree([dir("/p/src"), dir("/q")], "/", null, new Map([...closed, [rowKey("", "/q"), {
      path: "/q", open: true, loading: false, children: [dir("/p/src")],
    }]]));
    expect(rows.map(label)).toEqual(["src", "q", "  src"]);
    expect(rows.map((r) => (r.kind === "note" ? null : r.base))).toEqual(["/p/src", "/q", "/q"]);
    expect(rows[2]).toMatchObject({ kind: "dir", open: false, depth: 1 });
  });
});

describe("the drawn window", () => {
  it.each([
    ["at the top", 0, 240, [0, 24]],
    ["half a row down", 12, 240, [0, 24]],
    ["100 rows down", 100 * ROW_HEIGHT, 240, [88, 128]],
    ["above the first row", -50, 240, [0, 24]],
    ["not laid out", 0, 0, [0, 80]],
  ])("%s", (_name, offset, height, expected) => {
    expect(rowWindow(offset, height)).toEqual(expected);
  });

  it("always covers the rows in view with the overscan on both sides", () => {
    for (let offset = 0; offset < 5000; offset += 7) {
      const [lo, hi] = rowWindow(offset, 300);
      const first = Math.floor(offset / ROW_HEIGHT);
      const last = Math.floor((offset + 300) / ROW_HEIGHT);
      expect(lo).toBeLessThanOrEqual(Math.max(0, first - OVERSCAN_ROWS));
      expect(hi).toBeGreaterThan(last + OVERSCAN_ROWS);
    }
    expect(rowWindow(0, 0)[1]).toBeGreaterThanOrEqual(UNMEASURED_ROWS);
  });
});

describe("the rows drawn", () => {
  // Eleven rows, as the tree above flattens.
  it.each([
    // [lo, hi) of the window, the pinned rows, then the rows drawn as [index, rows skipped before it], and the rows after.
    [0, 3, [], [[0, 0], [1, 0], [2, 0]], 8],
    [3, 5, [], [[3, 3], [4, 0]], 6],
    [9, 11, [], [[9, 9], [10, 0]], 0],
    [8, 40, [], [[8, 8], [9, 0], [10, 0]], 0],
    [9, 11, [3], [[3, 3], [9, 5], [10, 0]], 0],
    [0, 2, [10], [[0, 0], [1, 0], [10, 8]], 0],
    [0, 2, [1], [[0, 0], [1, 0]], 9],
    // A focused row and a row being renamed, in either order, once each; one beyond the tree is none.
    [4, 6, [8, 1, 8, 11], [[1, 1], [4, 2], [5, 0], [8, 2]], 2],
  ])("window [%i, %i) pinned %j draws %j with %i rows after", (lo, hi, pinned, drawn, after) => {
    const got = windowRows(11, lo, hi, pinned);
    expect(got.drawn.map((row) => [row.index, row.skipped])).toEqual(drawn);
    expect(got.after).toBe(after);
  });

  it("places every drawn row at its own offset and stands for the whole tree, for any window and pinned row", () => {
    for (let count = 0; count < 30; count++) {
      for (let lo = 0; lo <= count + 2; lo += 2) {
        for (const pinned of [[], [0], [Math.floor(count / 2)], [count - 1], [count - 1, 0]]) {
          const hi = lo + 5;
          const { drawn, after } = windowRows(count, lo, hi, pinned);
          let next = 0;
          for (const row of drawn) {
            expect(next + row.skipped).toBe(row.index);
            next = row.index + 1;
          }
          expect(next + after).toBe(count);
          const expected = Array.from({ length: count }, (_, i) => i).filter((i) => (i >= lo && i < hi) || pinned.includes(i));
          expect(drawn.map((row) => row.index)).toEqual(expected);
        }
      }
    }
  });
});

describe("row keys", () => {
  const a = rowKey("", "/p/a");
  const b = rowKey(a, "/p/a/b");
  it.each([
    [b, a, "/p/a/b"],
    [rowKey(b, "/p/a/b/c"), a, "/p/a/b"],
    [b, "", "/p/a"],
    [a, a, null],
    [rowKey("", "/p/ab"), a, null],
    // Every character of a name counts, a line feed too.
    [rowKey(rowKey("", "/p/x\ny"), "/p/x\ny/z"), "", "/p/x\ny"],
    [rowKey(rowKey("", "/p/x\ny"), "/p/x\ny/z"), rowKey("", "/p/x"), null],
  ])("childPathOf(%j, %j) is %j", (key, ancestor, path) => {
    expect(childPathOf(key, ancestor)).toBe(path);
  });
});

describe("scrolling a row into view", () => {
  // A viewport of 10 rows whose first row lies 4 px below the scroller's top.
  it.each([
    ["already in view", 5, 0, 0],
    ["below the view", 30, 0, 4 + 31 * ROW_HEIGHT - 240],
    ["above the view", 2, 1000, 4 + 2 * ROW_HEIGHT],
    ["last row exactly in view", 9, 4, 4],
  ])("%s", (_name, index, scrollTop, expected) => {
    expect(scrollToShow(index, scrollTop, 240, 4)).toBe(expected);
  });
});

describe("the rows of a closed tree, kept with the listing", () => {
  it("are made once per listing and anew for a changed listing or another place", () => {
    const listing = [dir("/p/src"), file("/p/top.txt")];
    const rows = closedTree(listing, "/p", "/p");
    expect(rows.map(label)).toEqual(["src", "top.txt"]);
    expect(closedTree(listing, "/p", "/p")).toBe(rows);
    // A changed listing is a new array: its rows are its own.
    const changed = closedTree([...listing, file("/p/new.txt")], "/p", "/p");
    expect(changed.map(label)).toEqual(["src", "top.txt", "new.txt"]);
    const other = closedTree(listing, "/p", null);
    expect(other).not.toBe(rows);
    expect(other.map((r) => (r.kind === "note" ? null : r.base))).toEqual(["/p/src", "/p/top.txt"]);
  });
});

describe("the elements the drawn rows take", () => {
  const rows = (...keys: string[]) => keys.map((key) => ({ key, kind: key.startsWith("d") ? "dir" : "file" }));
  const run = (...windows: string[][]) => windows.reduce<Map<string, string>>((prev, keys) => assignSlots(prev, rows(...keys)), new Map());

  it.each([
    ["first drawing", [["d1", "f1", "f2"]], { d1: "dir0", f1: "file0", f2: "file1" }],
    ["a row staying keeps its element", [["f1", "f2", "f3"], ["f2", "f3", "f4"]], { f2: "file1", f3: "file2", f4: "file0" }],
    ["a jump takes over every element", [["f1", "f2"], ["f8", "f9"]], { f8: "file0", f9: "file1" }],
    ["a folder takes no file's element", [["f1", "f2"], ["d1", "f2"]], { d1: "dir0", f2: "file1" }],
    ["more rows than before get new elements", [["f1"], ["f2", "f3"]], { f2: "file0", f3: "file1" }],
  ])("%s", (_name, windows, expected) => {
    expect(Object.fromEntries(run(...windows))).toEqual(expected);
  });

  it("never gives two drawn rows one element over a long scroll", () => {
    let prev = new Map<string, string>();
    for (let lo = 0; lo < 400; lo += 7) {
      const keys = Array.from({ length: 20 + (lo % 9) }, (_, i) => (lo + i) % 50 === 0 ? `d${lo + i}` : `f${lo + i}`);
      const next = assignSlots(prev, rows(...keys));
      expect(new Set(next.values()).size).toBe(keys.length);
      for (const key of keys) if (prev.has(key)) expect(next.get(key)).toBe(prev.get(key));
      prev = next;
    }
  });
});
