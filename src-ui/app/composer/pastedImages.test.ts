import { describe, expect, it } from "vitest";
import { clipboardImages } from "./pastedImages";

const file = new File([new Uint8Array(1)], "clip");
const item = (kind: string, type: string, asFile: File | null = file) => ({ kind, type, getAsFile: () => asFile }) as unknown as DataTransferItem;

describe("images on the clipboard", () => {
  it.each([
    ["a PNG", item("file", "image/png"), ["png"]],
    ["the subtype lower-cased", item("file", "image/WebP"), ["webp"]],
    ["no subtype counts as PNG", item("file", "image/"), ["png"]],
    ["a subtype the backend will refuse is still handed on", item("file", "image/svg+xml"), ["svg+xml"]],
    ["text is no image", item("string", "text/plain"), []],
    ["a file of another type", item("file", "application/pdf"), []],
    ["an item whose file cannot be had", item("file", "image/png", null), []],
  ])("%s", (_name, entry, extensions) => {
    expect(clipboardImages([entry]).map((x) => x.extension)).toEqual(extensions);
  });

  it("keeps the clipboard's order and tolerates no clipboard at all", () => {
    expect(clipboardImages([item("file", "image/gif"), item("string", "text/html"), item("file", "image/jpeg")]).map((x) => x.extension)).toEqual(["gif", "jpeg"]);
    expect(clipboardImages(undefined)).toEqual([]);
  });
});
