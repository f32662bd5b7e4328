import { describe, expect, it } from "vitest";
import { carryPlace, editBetween, IMAGE_PATH_PATTERN, imagePaths, insertPaths } from "./draftText";

const matches = (text: string) => [...text.matchAll(IMAGE_PATH_PATTERN)].map((m) => m[0]);

describe("IMAGE_PATH_PATTERN", () => {
  it.each([
    ["a Unix path", "see /tmp/tasven-cli/pasted-images/clip-1.png now", ["/tmp/tasven-cli/pasted-images/clip-1.png"]],
    ["a drive path with backslashes", "C:\\Users\\me\\shot.jpg", ["C:\\Users\\me\\shot.jpg"]],
    ["a drive path with slashes", "d:/pics/a.webp", ["d:/pics/a.webp"]],
    ["every extension, any case", "/a.PNG /b.Jpeg /c.gif /d.WebP /e.bmp /f.jpg", ["/a.PNG", "/b.Jpeg", "/c.gif", "/d.WebP", "/e.bmp", "/f.jpg"]],
    ["the shortest match: .png followed by another extension", "/x/shot.png.bak", ["/x/shot.png"]],
    ["stops at a quote", `"/x/a.png"`, ["/x/a.png"]],
    ["never across white space", "/x/my shot.png", []],
    ["never across angle brackets, quotes or backticks", "/x<y.png /x'y.png /x`y.png /x\"y.png", []],
    ["another extension", "/x/a.svg /x/b.tiff", []],
    ["two paths on one line", "/a/1.png,/b/2.gif", ["/a/1.png", "/b/2.gif"]],
  ])("%s", (_name, text, expected) => {
    expect(matches(text)).toEqual(expected);
  });
});

describe("image list of a draft", () => {
  it("keeps the first appearance of each path, in order", () => {
    expect(imagePaths("/b.png then /a.png and /b.png again /a.png")).toEqual(["/b.png", "/a.png"]);
  });

  it("is empty for a draft without paths", () => {
    expect(imagePaths("just words")).toEqual([]);
  });
});

describe("inserting pasted paths", () => {
  const two = ["/p/1.png", "/p/2.png"];
  it.each([
    ["into an empty draft: the paths alone", "", 0, 0, two, "/p/1.png /p/2.png"],
    ["between two letters of a word", "abcd", 2, 2, two, "ab /p/1.png /p/2.png cd"],
    ["after a space, before a newline", "look: \nnext", 6, 6, ["/p/1.png"], "look: /p/1.png\nnext"],
    ["at the end after a word", "see", 3, 3, ["/p/1.png"], "see /p/1.png"],
    ["at the start before a word", "word", 0, 0, ["/p/1.png"], "/p/1.png word"],
    ["replacing a selection", "keep THIS keep", 5, 9, ["/p/1.png"], "keep /p/1.png keep"],
    ["replacing a selection glued to words", "aXXb", 1, 3, ["/p/1.png"], "a /p/1.png b"],
  ])("%s", (_name, text, start, end, paths, expected) => {
    const splice = insertPaths(text, start, end, paths);
    expect(splice.text).toBe(expected);
    // The caret ends after the inserted paths and the space added after them.
    const tail = text.slice(end);
    expect(splice.text.slice(splice.caret)).toBe(tail);
  });
});

describe("a place carried along by an edit", () => {
  it.each([
    ["a key typed at the end", "ab", "abc", { from: 2, to: 2, inserted: 1 }],
    ["a key typed at the start", "ab", "zab", { from: 0, to: 0, inserted: 1 }],
    ["a letter doubled: the first place that explains it", "ab", "abb", { from: 2, to: 2, inserted: 1 }],
    ["a selection typed over", "a123b", "axb", { from: 1, to: 4, inserted: 1 }],
    ["everything deleted", "abc", "", { from: 0, to: 3, inserted: 0 }],
    ["nothing changed", "abc", "abc", { from: 3, to: 3, inserted: 0 }],
  ])("the edit of %s", (_name, before, after, edit) => {
    expect(editBetween(before, after)).toEqual(edit);
    // The edit turns the one text into the other.
    expect(before.slice(0, edit.from) + after.slice(edit.from, edit.from + edit.inserted) + before.slice(edit.to)).toBe(after);
  });

  const typedAt2 = { from: 2, to: 2, inserted: 3 };
  const replaced2to4 = { from: 2, to: 4, inserted: 1 };
  it.each([
    ["before the edit", 1, typedAt2, "before", 1],
    ["after the edit", 3, typedAt2, "before", 6],
    ["at a key typed there, asked for before it", 2, typedAt2, "before", 2],
    ["at our own splice there", 2, typedAt2, "after", 5],
    ["inside a replaced part", 3, replaced2to4, "before", 3],
    ["at the end of a replaced part", 4, replaced2to4, "before", 3],
    ["at the start of a replaced part", 2, replaced2to4, "before", 2],
    ["after a replaced part", 6, replaced2to4, "before", 5],
  ] as const)("a place %s", (_name, at, edit, edge, expected) => {
    expect(carryPlace(at, edit, edge)).toBe(expected);
  });
});
