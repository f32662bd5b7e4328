import { afterEach, describe, expect, it } from "vitest";
import {
  buildTokenCss,
  effectiveTokens,
  resolveVars,
  SHAPE_IDS,
  THEME_IDS,
  THEME_TOKEN_NAMES,
  terminalBackground,
  themeTokens,
  type ShapeId,
  type ThemeId,
} from "./themes";

// Read through Node itself: Vitest's CSS pipeline hands stylesheets (even `?raw` ones) to tests as empty text.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
}
// Not `new URL(name, import.meta.url)`: Vite rewrites that pattern into a served asset address.
function besideThisFile(name: string): string {
  return decodeURIComponent(new URL(import.meta.url).pathname).replace(/[^/]*$/, name);
}
const nodeProcess = (globalThis as unknown as { process: { getBuiltinModule(id: "node:fs"): NodeFs } }).process;
const tokensCss = nodeProcess.getBuiltinModule("node:fs").readFileSync(besideThisFile("tokens.css"), "utf8");

const combos = THEME_IDS.flatMap((theme) => SHAPE_IDS.map((shape) => [theme, shape] as [ThemeId, ShapeId]));

// The stylesheet under test, put into the document the way the bundle does, so jsdom's own cascade (selector
// weights included) decides what the root element ends up with.
function installTokens(theme: string, shape: string): CSSStyleDeclaration {
  const style = document.head.appendChild(document.createElement("style"));
  style.id = "tokens-under-test";
  style.textContent = tokensCss;
  document.documentElement.setAttribute("data-theme", theme);
  document.documentElement.setAttribute("data-shape", shape);
  return getComputedStyle(document.documentElement);
}

function computedTokens(names: Iterable<string>, style: CSSStyleDeclaration): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of names) out[name] = style.getPropertyValue(name).trim();
  return resolveVars(out);
}

afterEach(() => {
  document.getElementById("tokens-under-test")?.remove();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-shape");
});

describe("theme tables", () => {
  it.each(THEME_IDS)("%s defines all 25 tokens, with the terminal on the app background", (theme) => {
    const tokens = themeTokens(theme);
    expect(Object.keys(tokens)).toEqual([...THEME_TOKEN_NAMES]);
    for (const name of THEME_TOKEN_NAMES) expect(tokens[name], name).toMatch(/\S/);
    expect(tokens["--bg-terminal"]).toBe(tokens["--bg-app"]);
    expect(terminalBackground(theme)).toBe(tokens["--bg-app"]);
  });

  it("every theme is distinct in its app background and accent", () => {
    const pairs = THEME_IDS.map((t) => `${themeTokens(t)["--bg-app"]}|${themeTokens(t)["--accent"]}`);
    expect(new Set(pairs).size).toBe(THEME_IDS.length);
  });

  it.each([
    ["dark", "--shadow-panel", "0 16px 48px #0000004d, 0 4px 16px #00000026"],
    ["obsidian", "--shadow-panel", "0 16px 48px #000000bf, 0 4px 16px #0000008c"],
    ["light", "--glass-blur", "blur(28px)"],
    ["cobalt", "--shadow-rgb", "90, 133, 184"],
    ["moss", "--bg-titlebar", "#0000003d"],
  ] as const)("%s %s is %s", (theme, name, value) => {
    expect(themeTokens(theme)[name]).toBe(value);
  });
});

describe("effective tokens per shape", () => {
  it.each([
    ["soft", "--shape-radius-tab", "10px 10px 0 0"],
    ["soft", "--shape-radius-panel", "16px"],
    ["slab", "--radius-pill", "4px"],
    ["slab", "--shape-edge-light-bottom", "#00000059"],
    ["sharp", "--radius-lg", "0px"],
    ["blade", "--shape-accent-stripe-width", "1px"],
    ["panel", "--shape-accent-stripe-width", "0px"],
  ] as const)("%s: %s = %s", (shape, name, value) => {
    expect(effectiveTokens("dark", shape)[name]).toBe(value);
  });

  it.each(THEME_IDS)("panel flattens %s onto its app background, without shadows", (theme) => {
    const tokens = effectiveTokens(theme, "panel");
    const app = themeTokens(theme)["--bg-app"];
    for (const name of ["--bg-panel", "--bg-card", "--bg-input", "--bg-input-focus", "--bg-titlebar", "--bg-terminal"]) {
      expect(tokens[name], name).toBe(app);
    }
    expect(tokens["--shadow-panel"]).toBe("none");
    const hairline = theme === "light" ? "#00000024" : "#ffffff24";
    expect([tokens["--border"], tokens["--border-input"]]).toEqual([hairline, hairline]);
  });

  it.each(SHAPE_IDS.filter((s) => s !== "panel"))("%s keeps the theme's own surfaces", (shape) => {
    expect(effectiveTokens("sakura", shape)["--bg-panel"]).toBe("#221b28");
    expect(effectiveTokens("sakura", shape)["--border"]).toBe("#f8b4c80f");
  });
});

describe("tokens.css", () => {
  it("is the generated token layer", async () => {
    await expect(buildTokenCss()).toMatchFileSnapshot("./tokens.css");
  });

  it.each(combos)("the cascade for %s/%s gives the root exactly the effective tokens", (theme, shape) => {
    const expected = effectiveTokens(theme, shape);
    expect(computedTokens(Object.keys(expected), installTokens(theme, shape))).toEqual(expected);
  });

  it("an unknown stored theme leaves only the root tokens, which still carry radii and fonts", () => {
    const style = installTokens("neon", "wobbly");
    expect(style.getPropertyValue("--bg-app").trim()).toBe("");
    expect(style.getPropertyValue("--radius-md").trim()).toBe("16px");
    expect(style.getPropertyValue("--font").trim()).toMatch(/^"Inter"/);
  });
});

describe("shape hooks", () => {
  // base.css offers components two classes of their own ("shape-card", "shape-floating"): a rule whose class is on
  // no element draws nothing, as the slab edge light and the blade stripe once missed the remote form and composer.
  const fs = nodeProcess.getBuiltinModule("node:fs") as NodeFs & {
    readdirSync(path: string, options: { recursive: true }): string[];
  };
  const appDir = besideThisFile("").replace(/theme\/$/, "");
  const baseCss = fs.readFileSync(besideThisFile("base.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const hooks = [...new Set([...baseCss.matchAll(/\.(shape-[a-z-]+)/g)].map((m) => m[1]!))].sort();
  const sources = fs
    .readdirSync(appDir, { recursive: true })
    .filter((p) => p.endsWith(".tsx") && !/\.test\.tsx$/.test(p))
    .map((p) => fs.readFileSync(appDir + p, "utf8"));

  it("the shape rules name their hooks", () => {
    expect(hooks).toEqual(["shape-card", "shape-floating"]);
  });

  it.each(hooks)("%s is on an element", (hook) => {
    const classText = new RegExp(`["'\`][^"'\`]*\\b${hook}\\b[^"'\`]*["'\`]`);
    expect(sources.some((text) => classText.test(text))).toBe(true);
  });
});
