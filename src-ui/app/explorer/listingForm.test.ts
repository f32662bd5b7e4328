import { describe, expect, it } from "vitest";
import type { DirEntry } from "../api/backendApi";
import { keepListing, packListing, sameListing, unpackSteps, type PackedListing } from "./listingForm";

const entry = (name: string, dir: string, is_dir = false, size = 0, path = `${dir}/${name}`): DirEntry => ({ name, path, is_dir, size });

// Unpacked in one go: every step run without a pause.
function unpackListing(packed: PackedListing): DirEntry[] {
  const steps = unpackSteps(packed, Infinity);
  for (;;) {
    const step = steps.next();
    if (step.done === true) return step.value;
  }
}

describe("packed listing", () => {
  it.each<[string, DirEntry[], string]>([
    ["an empty folder", [], "/p"],
    ["folders and files", [entry("src", "/p", true), entry("a.txt", "/p", false, 2 ** 40 + 3), entry("é 𝄞 b", "/p", false, 7)], "/p"],
    ["one entry with an empty name", [entry("", "/p")], "/p"],
    ["the root folder", [{ name: "etc", path: "/etc", is_dir: true, size: 0 }], "/"],
    ["a folder given with a trailing slash", [{ name: "x", path: "/p/x", is_dir: false, size: 1 }], "/p/"],
    ["paths not joined from the folder", [entry("a", "/p"), entry("b", "/p", false, 0, "/elsewhere/b")], "/p"],
  ])("%s comes back as it went", (_, entries, dir) => {
    expect(unpackListing(packListing(entries, dir))).toEqual(entries);
  });

  it("sends the paths only when they are not the folder joined with the names", () => {
    expect(packListing([entry("a", "/p")], "/p").paths).toBeNull();
    expect(packListing([entry("a", "/p", false, 0, "/q/a")], "/p").paths).toBe("/q/a");
  });

  it("unpacks in slices, pausing between them", () => {
    const entries = Array.from({ length: 7 }, (_, i) => entry(`f${i}`, "/p", i === 0, i));
    const steps = unpackSteps(packListing(entries, "/p"), 3);
    let pauses = 0;
    let step = steps.next();
    for (; step.done !== true; step = steps.next()) pauses++;
    expect(pauses).toBe(2);
    expect(step.value).toEqual(entries);
  });
});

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
