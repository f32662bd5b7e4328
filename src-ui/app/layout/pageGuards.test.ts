import { afterEach, describe, expect, it, vi } from "vitest";
import { installPageGuards, isDevToolsKey, warmFonts } from "./pageGuards";

let remove: (() => void) | undefined;
afterEach(() => {
  remove?.();
  remove = undefined;
});

function press(init: KeyboardEventInit): boolean {
  const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("page guards", () => {
  it.each([
    ["F12", { key: "F12" }, true],
    ["Ctrl+Shift+I", { key: "I", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+Shift+i (lower case)", { key: "i", ctrlKey: true, shiftKey: true }, true],
    ["Meta+Shift+J", { key: "J", metaKey: true, shiftKey: true }, true],
    ["Ctrl+Shift+C", { key: "C", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+C (copy in a terminal)", { key: "c", ctrlKey: true }, false],
    ["Ctrl+I", { key: "i", ctrlKey: true }, false],
    ["Shift+I (typing)", { key: "I", shiftKey: true }, false],
    ["Ctrl+Shift+K", { key: "K", ctrlKey: true, shiftKey: true }, false],
    ["F11", { key: "F11" }, false],
  ])("%s cancelled: %s", (_name, init, cancelled) => {
    remove = installPageGuards();
    expect(isDevToolsKey({ ctrlKey: false, metaKey: false, shiftKey: false, ...init })).toBe(cancelled);
    expect(press(init)).toBe(cancelled);
  });

  it("cancels the web view's own context menu anywhere, until removed", () => {
    remove = installPageGuards();
    const rightClick = () => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.body.appendChild(document.createElement("span")).dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(rightClick()).toBe(true);
    remove();
    remove = undefined;
    expect(rightClick()).toBe(false);
    expect(press({ key: "F12" })).toBe(false);
  });

  it("asks for Inter in the four weights and survives a loader that fails", async () => {
    const load = vi.fn((font: string) => (font.startsWith("700") ? Promise.reject(new Error("offline")) : Promise.resolve([])));
    const doc = { fonts: { load } } as unknown as Document;
    warmFonts(doc);
    await Promise.resolve();
    expect(load.mock.calls.map((c) => c[0])).toEqual(["400 14px Inter", "500 14px Inter", "600 14px Inter", "700 14px Inter"]);
    expect(() => warmFonts({} as Document)).not.toThrow();
  });
});
