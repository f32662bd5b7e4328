import ts from "typescript";
import { describe, expect, it } from "vitest";

// The walls between the interface's folders, read from every module's imports:
//   api/     the page bridge                  imports nothing of the interface
//   theme/   design tokens and global CSS     imports nothing of the interface
//   shared/  what several features use        imports api/, theme/
//   i18n/    translations                     imports api/, theme/, shared/
//   layout/  takes its panels as children     imports the four above, never a feature
//   any other folder is a feature            imports the four above, and another feature only through its index;
//                                            no feature reaches back to itself through others (what two need
//                                            lies below them, in shared/)
//   the root files compose it all            import any folder, a feature only through its index
// Test files and testing/ stand in for any module, so they may import anything; nothing else imports them.

interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  readdirSync(path: string, options: { recursive: true }): string[];
}
const fs = (globalThis as unknown as { process: { getBuiltinModule(id: "node:fs"): NodeFs } }).process.getBuiltinModule(
  "node:fs",
);
const appDir = decodeURIComponent(new URL(import.meta.url).pathname).replace(/[^/]*$/, "");

const BASE_FLOORS: Readonly<Record<string, readonly string[]>> = {
  api: [],
  theme: [],
  shared: ["api", "theme"],
  i18n: ["api", "theme", "shared"],
};
const BELOW_FEATURES = Object.keys(BASE_FLOORS);
const ROOT = "";

function isTestModule(path: string): boolean {
  return path.startsWith("testing/") || /\.test(\.[tj]sx?)?$/.test(path);
}

function modules(): string[] {
  return fs
    .readdirSync(appDir, { recursive: true })
    .filter((p) => /\.tsx?$/.test(p) && !p.endsWith(".d.ts"))
    .sort();
}

const MODULES = modules();
const FOLDERS = new Set(MODULES.filter((p) => p.includes("/")).map((p) => p.slice(0, p.indexOf("/"))));

/** "center/TabStrip.tsx" -> "center"; "center" (its index) -> "center"; a file at the top of app/ -> "". */
function folderOf(path: string): string {
  const slash = path.indexOf("/");
  if (slash >= 0) return path.slice(0, slash);
  return FOLDERS.has(path) ? path : ROOT;
}

/** Joins a relative specifier onto the importing file's folder; undefined when it leaves app/. */
function resolveSpecifier(from: string, specifier: string): string | undefined {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.replace(/\?.*$/, "").split("/")) {
    if (part === "..") {
      if (parts.length === 0) return undefined;
      parts.pop();
    } else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

/** A specifier that names a folder's index: "../terminal" or "../terminal/index". */
function isIndexOf(target: string, folder: string): boolean {
  return target === folder || target === `${folder}/index`;
}

/** Why `from` may not import `specifier`, or undefined when the import keeps the walls. */
export function importFault(from: string, specifier: string): string | undefined {
  if (!specifier.startsWith(".")) return undefined;
  const target = resolveSpecifier(from, specifier);
  if (target === undefined) return undefined;
  if (isTestModule(from)) return undefined;
  if (isTestModule(target)) return "only tests import test helpers and test files";
  const source = folderOf(from);
  const dest = folderOf(target);
  if (source === dest) return undefined;
  if (dest === ROOT) return "nothing imports the root files";
  if (source in BASE_FLOORS) {
    return BASE_FLOORS[source]!.includes(dest) ? undefined : `${source}/ imports only ${BASE_FLOORS[source]!.join(", ") || "nothing"}`;
  }
  if (BELOW_FEATURES.includes(dest)) return undefined;
  if (source === "layout") return "layout/ takes features as children and imports none";
  if (dest === "layout") return source === ROOT ? undefined : "only the root files import layout/";
  return isIndexOf(target, dest) ? undefined : `a feature is imported through its index ("${dest}"), not its internals`;
}

function importsOf(path: string): string[] {
  const text = fs.readFileSync(appDir + path, "utf8");
  return ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);
}

/** The features of `edges` (feature -> the features it imports) that reach back to themselves, each as its path. */
export function featureCycles(edges: ReadonlyMap<string, ReadonlySet<string>>): string[] {
  const cycles: string[] = [];
  for (const start of [...edges.keys()].sort()) {
    const seen = new Set<string>();
    const walk = (node: string, path: string[]): boolean => {
      for (const next of [...(edges.get(node) ?? [])].sort()) {
        if (next === start) {
          cycles.push([...path, next].join(" -> "));
          return true;
        }
        if (seen.has(next)) continue;
        seen.add(next);
        if (walk(next, [...path, next])) return true;
      }
      return false;
    };
    walk(start, [start]);
  }
  return cycles;
}

function featureImports(): Map<string, Set<string>> {
  const edges = new Map<string, Set<string>>();
  for (const file of MODULES) {
    const source = folderOf(file);
    if (isTestModule(file) || source === ROOT || source in BASE_FLOORS) continue;
    for (const specifier of importsOf(file)) {
      const target = specifier.startsWith(".") ? resolveSpecifier(file, specifier) : undefined;
      if (target === undefined) continue;
      const dest = folderOf(target);
      if (dest === source || dest === ROOT || dest in BASE_FLOORS || dest === "layout") continue;
      if (!edges.has(source)) edges.set(source, new Set());
      edges.get(source)!.add(dest);
    }
  }
  return edges;
}

describe("import walls", () => {
  it("every module of the interface keeps them", () => {
    expect(MODULES.length).toBeGreaterThan(50);
    const faults: string[] = [];
    for (const file of MODULES) {
      for (const specifier of importsOf(file)) {
        const fault = importFault(file, specifier);
        if (fault !== undefined) faults.push(`${file}: "${specifier}": ${fault}`);
      }
    }
    expect(faults).toEqual([]);
  });

  it("no feature imports one that imports it back, directly or through others", () => {
    const edges = featureImports();
    expect(edges.size).toBeGreaterThan(0);
    expect(featureCycles(edges)).toEqual([]);
  });

  // What several features share lies in shared/; only the views that compose others import features.
  it("only the centre panel and the grids import other features", () => {
    const COMPOSERS = new Set(["center", "grid"]);
    const imports = [...featureImports()].filter(([source]) => !COMPOSERS.has(source));
    expect(imports.map(([source, dests]) => `${source} -> ${[...dests].join(", ")}`)).toEqual([]);
  });

  it.each([
    ["two features importing each other", { games: ["launchpad"], launchpad: ["games"] }, ["games -> launchpad -> games", "launchpad -> games -> launchpad"]],
    ["a ring of three", { a: ["b"], b: ["c"], c: ["a"], d: ["a"] }, ["a -> b -> c -> a", "b -> c -> a -> b", "c -> a -> b -> c"]],
    ["a chain", { a: ["b"], b: ["c"], d: ["b", "c"] }, []],
  ])("finds the cycles of %s", (_, graph, cycles) => {
    const edges = new Map(Object.entries(graph).map(([k, v]) => [k, new Set<string>(v)]));
    expect(featureCycles(edges)).toEqual(cycles);
  });

  it("the reader sees static, side-effect, re-export and dynamic imports, and no commented ones", () => {
    const text = [
      'import { a } from "./a";',
      'import "./b.css";',
      'export { c } from "../c";',
      'const d = () => import("./d");',
      '// import { e } from "./e";',
      'import type { F } from "./f";',
    ].join("\n");
    expect(ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName)).toEqual([
      "./a",
      "./b.css",
      "../c",
      "./d",
      "./f",
    ]);
  });

  it.each([
    // [importing file, specifier, allowed]
    ["layout/AppLayout.tsx", "../shared/store", true],
    ["layout/AppLayout.tsx", "../theme/tokens.css", true],
    ["layout/AppLayout.tsx", "../center", false],
    ["layout/AppLayout.tsx", "../center/CenterPanel", false],
    ["layout/AppLayout.tsx", "./TitleBar", true],
    ["center/CenterPanel.tsx", "../terminal", true],
    ["center/CenterPanel.tsx", "../terminal/index", true],
    ["center/CenterPanel.tsx", "../terminal/VadoTerminal", false],
    ["center/CenterPanel.tsx", "../layout/ErrorBoundary", false],
    ["center/CenterPanel.tsx", "../i18n/useTranslate", true],
    ["center/CenterPanel.tsx", "./TabStrip", true],
    ["center/CenterPanel.tsx", "../testing/centerTestKit", false],
    ["center/CenterPanel.tsx", "./CenterPanel.test", false],
    ["center/CenterPanel.tsx", "../App", false],
    ["center/CenterPanel.tsx", "react", true],
    ["shared/store.tsx", "../theme/themes", true],
    ["shared/store.tsx", "../i18n", false],
    ["shared/store.tsx", "../menus", false],
    ["api/pageApi.ts", "../shared/store", false],
    ["theme/themes.ts", "../api/pageApi", false],
    ["i18n/useTranslate.ts", "../shared/store", true],
    ["i18n/useTranslate.ts", "../layout/TitleBar", false],
    ["App.tsx", "./layout/AppLayout", true],
    ["App.tsx", "./center", true],
    ["App.tsx", "./center/CenterPanel", false],
    ["center/CenterPanel.test.tsx", "../terminal/VadoTerminal", true],
    ["testing/gridKit.tsx", "../grid/FourSplitGrid", true],
    ["i18n/fontCoverage.test.ts", "../../fontFaces", true],
  ] as const)("%s importing %s: allowed %s", (from, specifier, allowed) => {
    expect(importFault(from, specifier) === undefined).toBe(allowed);
  });
});
