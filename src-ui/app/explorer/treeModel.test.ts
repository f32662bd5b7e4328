import { afterEach, describe, expect, it, vi } from "vitest";
import {
  dispatchFsRefresh,
  formatFileSize,
  iconFileFor,
  normalizeDir,
  onFsRefresh,
  parentDir,
  relativeTo,
  inRowOrder,
  sortEntries,
} from "./treeModel";

describe("icon of a file name", () => {
  it.each([
    ["Makefile", "file.svg"],
    ["MD", "md.svg"],
    ["Main.PYW", "py.svg"],
    ["x.h", "cpp.svg"],
    ["app.test.TSX", "tsx.svg"],
    ["archive.tar.gz", "file.svg"],
    [".bashrc", "file.svg"],
    ["build.sh", "sh.svg"],
    ["trailing.", "file.svg"],
  ])("%s shows %s", (name, icon) => {
    expect(iconFileFor(name)).toBe(icon);
  });
});

describe("size badge", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5120.0 KB"],
    [1_048_576, "1024.0 KB"],
  ])("%d bytes show %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("folder comparison and fs-refresh matching", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    // A backslash is a character of a name: `a\b` is another folder than `a/b`.
    ["/w/a\\b", "/w/a/b", false],
    ["/w/a/b", "/w/a\\b", false],
    ["/w/a\\b/", "/w/a\\b", true],
    ["/w/a\\", "/w/a", false],
    ["c:/proj", "C:/proj", false],
    ["/home/u/proj///", "/home/u/proj", true],
    ["/home/u/proj", "/home/u/project", false],
    ["/home/u/proj/sub", "/home/u/proj", false],
  ])("an fs-refresh for %s reaches the row of %s: %s", (dirPath, row, reaches) => {
    const handler = vi.fn();
    const stop = onFsRefresh(row, handler);
    dispatchFsRefresh(dirPath);
    stop();
    dispatchFsRefresh(dirPath);
    expect(handler).toHaveBeenCalledTimes(reaches ? 1 : 0);
  });

  it("normal form drops every trailing slash and keeps every other character", () => {
    expect(normalizeDir("/a\\b/c\\//")).toBe("/a\\b/c\\");
    expect(parentDir("/w/a\\b")).toBe("/w");
    expect(parentDir("/w/a\\b/c")).toBe("/w/a\\b");
    expect(parentDir("/a/b/c.txt")).toBe("/a/b");
    expect(parentDir("/a")).toBe("/");
  });
});

describe("row order", () => {
  it("puts folders first, then names in locale order, and keeps every entry", () => {
    const entry = (name: string, is_dir: boolean) => ({ name, path: `/p/${name}`, is_dir, size: 0 });
    const listed = [entry("b.txt", false), entry("Zeta", true), entry("a.txt", false), entry("alpha", true), entry(".hidden", false)];
    expect(sortEntries(listed).map((e) => e.name)).toEqual(["alpha", "Zeta", ".hidden", "a.txt", "b.txt"]);
    expect(listed[0]!.name).toBe("b.txt");
  });

  it("tells listings already in row order, and sorts a copy of them too", () => {
    const dir = (name: string) => ({ name, path: `/p/${name}`, is_dir: true, size: 0 });
    const file = (name: string) => ({ name, path: `/p/${name}`, is_dir: false, size: 0 });
    const ordered = [dir("alpha"), dir("Zeta"), file("a.txt"), file("B.txt")];
    expect(inRowOrder(ordered)).toBe(true);
    expect(inRowOrder([])).toBe(true);
    expect(inRowOrder([file("a.txt"), dir("alpha")])).toBe(false);
    expect(inRowOrder([file("b.txt"), file("A.txt")])).toBe(false);
    const copy = sortEntries(ordered);
    expect(copy).toEqual(ordered);
    expect(copy).not.toBe(ordered);
  });
});

describe("relative paths", () => {
  it.each([
    ["/home/u/proj", "/home/u/proj/src/main.c", "src/main.c"],
    ["/home/u/proj/", "/home/u/proj/src", "src"],
    ["/home/u/proj", "/home/u/proj", "."],
    ["/home/u/proj", "/home/u/project/x", "/home/u/project/x"],
    ["/", "/etc/hosts", "etc/hosts"],
  ])("from %s to %s is %s", (base, path, rel) => {
    expect(relativeTo(base, path)).toBe(rel);
  });
});
