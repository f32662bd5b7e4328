import { describe, expect, it } from "vitest";
import { fieldText, renamedName } from "./renaming";

describe("fieldText", () => {
  it.each([
    ["a plain name", "main.rs", "main.rs"],
    ["a line feed and a carriage return", "a\nb\rc", "a\u240ab\u240dc"],
    ["a tab, NUL and DEL", "\tx\u0000\u007f", "\u2409x\u2400\u2421"],
    ["letters outside ASCII", "résumé 中文", "résumé 中文"],
  ])("%s", (_case, name, shown) => {
    expect(fieldText(name)).toBe(shown);
    expect(shown).toHaveLength(name.length);
  });
});

describe("renamedName", () => {
  it.each([
    ["a new name", "notes.txt", "memo.txt", "memo.txt"],
    ["untouched, a line break stays", "a\nb.txt", "a\u240ab.txt", "a\nb.txt"],
    ["another ending keeps the line break before it", "a\nb.txt", "a\u240ab.md", "a\nb.md"],
    ["a line break at the end stays", "notes\n", "memo\u240a", "memo\n"],
    ["a picture deleted takes its line break with it", "a\nb.txt", "ab.txt", "ab.txt"],
    ["tabs and DEL around an edit stay", "x\ty\u007f", "x\u2409z\u2421", "x\tz\u007f"],
    ["a picture the user typed stays a picture", "plain.txt", "pl\u240aain.txt", "pl\u240aain.txt"],
    ["the whole name typed anew", "a\nb", "c", "c"],
    ["space typed around a new name goes", "a.txt", "  b.txt  ", "b.txt"],
    ["the name's own space at its ends stays", " a.txt ", " b.txt ", " b.txt "],
    ["space typed after the name's own goes", "a.txt", "a.txt ", "a.txt"],
    ["nothing but space", "a.txt", "   ", ""],
  ])("%s", (_case, name, text, renamed) => {
    expect(renamedName(name, text)).toBe(renamed);
  });
});
