import { describe, expect, it } from "vitest";

// Every file the interface names under /icons/ is served from src-ui/public: a name with the wrong extension loads
// nothing and fails silently (the preload ignores failures, an <img> shows its empty box).
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true }): string[];
  existsSync(path: string): boolean;
}
const fs = (globalThis as unknown as { process: { getBuiltinModule(id: "node:fs"): NodeFs } }).process.getBuiltinModule(
  "node:fs",
);
const appDir = decodeURIComponent(new URL(import.meta.url).pathname).replace(/[^/]*$/, "");
const publicDir = appDir.replace(/app\/$/, "public");

function namedIcons(): string[] {
  const names = new Set<string>();
  for (const path of fs.readdirSync(appDir, { recursive: true })) {
    if (!/\.tsx?$/.test(path) || /\.test\.tsx?$/.test(path)) continue;
    for (const m of fs.readFileSync(appDir + path, "utf8").matchAll(/["'`](\/icons\/[^"'`$]+\.[a-z0-9]+)["'`]/g)) names.add(m[1]!);
  }
  return [...names].sort();
}

describe("public assets", () => {
  const icons = namedIcons();
  it("the interface names its tool icons", () => {
    expect(icons).toContain("/icons/tools/pennox.svg");
  });

  it.each(icons)("%s exists", (icon) => {
    expect(fs.existsSync(publicDir + icon)).toBe(true);
  });
});
