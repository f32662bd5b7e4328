import { describe, expect, it } from "vitest";
import type { DirEntry } from "../api/backendApi";
import { keepListing, sameListing } from "./keptListings";

const entry = (name: string, dir: string, is_dir = false, size = 0): DirEntry => ({ name, path: `${dir}/${name}`, is_dir, size });

describe("same listing", () => {
  const base = [entry("a", "/p", true), entry("b", "/p", false, 5)];
  it.each<[string, DirEntry[], boolean]>([
    ["equal rows", base.map((e) => ({ ...e })), true],
    ["one row fewer", base.slice(0, 1), false],
    ["another size", [base[0]!, { ...base[1]!, size: 6 }], false],
    ["another kind", [{ ...base[0]!, is_dir: false }, base[1]!], false],
    ["another name", [base[0]!, entry("c", "/p", false, 5)], false],
  ])("%s: %s", (_, other, same) => {
    expect(sameListing(base, other)).toBe(same);
  });
});

describe("kept root listings", () => {
  it("keeps the shown array when nothing changed, and the newest folders only", () => {
    const kept = new Map<string, DirEntry[]>();
    const first = [entry("a", "/p")];
    expect(keepListing(kept, "/p", first)).toBe(first);
    expect(keepListing(kept, "/p", [entry("a", "/p")])).toBe(first);
    const changed = [entry("a", "/p"), entry("b", "/p")];
    expect(keepListing(kept, "/p", changed)).toBe(changed);
    for (const dir of ["/q", "/r", "/s", "/t"]) keepListing(kept, dir, []);
    expect([...kept.keys()]).toEqual(["/q", "/r", "/s", "/t"]);
    keepListing(kept, "/q", []);
    keepListing(kept, "/u", []);
    expect([...kept.keys()]).toEqual(["/s", "/t", "/q", "/u"]);
  });
});
