import { describe, expect, it } from "vitest";
import type { DirEntry } from "../api/backendApi";
import { packListing, unpackSteps, type PackedListing } from "./listingForm";

const entry = (name: string, dir: string, is_dir = false, size = 0): DirEntry => ({ name, path: `${dir}/${name}`, is_dir, size });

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
  ])("%s comes back as it went", (_, entries, dir) => {
    expect(unpackListing(packListing(entries, dir))).toEqual(entries);
  });

  it("carries the names only: every path is the folder joined with its name", () => {
    const packed = packListing([entry("a", "/p"), entry("b", "/p")], "/p");
    expect(Object.keys(packed).sort()).toEqual(["dirs", "names", "prefix", "sizes"]);
    expect(packed.names).toBe("a\0b");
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
