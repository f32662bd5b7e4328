import { afterEach, describe, expect, it, vi } from "vitest";

// The entry page's inline script, run as the browser runs it: before any module, against the real document.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
}
const nodeProcess = (globalThis as unknown as { process: { getBuiltinModule(id: "node:fs"): NodeFs } }).process;
const entryPage = nodeProcess
  .getBuiltinModule("node:fs")
  .readFileSync(decodeURIComponent(new URL(import.meta.url).pathname).replace(/app\/theme\/[^/]*$/, "index.html"), "utf8");

function prePaintScript(): string {
  const match = /<script>([\s\S]*?)<\/script>/.exec(entryPage);
  if (match?.[1] === undefined) throw new Error("index.html has no inline pre-paint script");
  return match[1];
}

function runPrePaint(): { theme: string | null; shape: string | null } {
  new Function(prePaintScript())();
  const root = document.documentElement;
  return { theme: root.getAttribute("data-theme"), shape: root.getAttribute("data-shape") };
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-shape");
});

describe("entry page pre-paint theme", () => {
  it("runs before the interface module", () => {
    expect(entryPage.indexOf(prePaintScript())).toBeLessThan(entryPage.indexOf('type="module"'));
    expect(entryPage).toContain('<div id="root"></div>');
  });

  it.each([
    ["first run", {}, { theme: "dark", shape: "panel" }],
    ["stored choice", { "tq-theme": "sakura", "tq-shape": "blade" }, { theme: "sakura", shape: "blade" }],
    // Unknown texts are applied as they are; the store corrects them at its first render.
    ["text of another version", { "tq-theme": "neon" }, { theme: "neon", shape: "panel" }],
    ["empty texts", { "tq-theme": "", "tq-shape": "" }, { theme: "dark", shape: "panel" }],
  ] as const)("%s", (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(runPrePaint()).toEqual(expected);
  });

  it("a storage error for one key loses only that key", () => {
    localStorage.setItem("tq-shape", "slab");
    const real = Storage.prototype.getItem;
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(function (this: Storage, key: string) {
      if (key === "tq-theme") throw new DOMException("denied", "SecurityError");
      return real.call(this, key);
    });
    expect(runPrePaint()).toEqual({ theme: "dark", shape: "slab" });
  });

  it("storage that cannot be reached at all gives the defaults", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(runPrePaint()).toEqual({ theme: "dark", shape: "panel" });
  });
});
