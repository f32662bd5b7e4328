// The interface must draw every text of every language with the fonts it bundles: a machine without a Korean
// (or Chinese, or Cyrillic) font otherwise shows boxes. Coverage is read from the @font-face rules the stylesheet
// imports, filtered as the build filters them; whether a glyph really draws is checked in the real window.
import { describe, expect, it } from "vitest";
import { keepFontFace, parseUnicodeRange, type CodeRange } from "../../fontFaces";
import { LANGUAGE_OPTIONS } from "../menus/LanguageMenu";
import { ROOT_TOKENS } from "../theme/themes";
import { LANGUAGE_CODES, TRANSLATIONS } from "./translations";

// Read through Node itself: Vitest's CSS pipeline hands stylesheets to tests as empty text.
interface NodeBuiltins {
  getBuiltinModule(id: "node:fs"): { readFileSync(path: string, encoding: "utf8"): string };
  getBuiltinModule(id: "node:module"): { createRequire(from: string): { resolve(id: string): string } };
}
const node = (globalThis as unknown as { process: NodeBuiltins }).process;
const readFileSync = node.getBuiltinModule("node:fs").readFileSync;
const require = node.getBuiltinModule("node:module").createRequire(import.meta.url);
// Not `new URL(name, import.meta.url)`: Vite rewrites that pattern into a served asset address.
const baseCss = decodeURIComponent(new URL(import.meta.url).pathname).replace(/i18n\/[^/]*$/, "theme/base.css");

interface Face {
  family: string;
  ranges: CodeRange[];
  src: string;
}

function descriptor(body: string, name: string): string | undefined {
  return new RegExp(`(?:^|;|\\s)${name}\\s*:\\s*([^;]*)`).exec(body)?.[1]?.trim();
}

/** The faces the bundle keeps: every @font-face of the font packages base.css imports, filtered like the build. */
function bundledFaces(): Face[] {
  const base = readFileSync(baseCss, "utf8");
  const faces: Face[] = [];
  for (const [, path] of base.matchAll(/@import\s+"(@fontsource\/[^"]+)"/g)) {
    const css = readFileSync(require.resolve(path as string), "utf8");
    for (const [, body] of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
      const family = (descriptor(body as string, "font-family") ?? "").replace(/^["']|["']$/g, "");
      const range = descriptor(body as string, "unicode-range");
      if (!keepFontFace(family, range)) continue;
      faces.push({ family, ranges: parseUnicodeRange(range), src: descriptor(body as string, "src") ?? "" });
    }
  }
  return faces;
}

const faces = bundledFaces();
const sansStack = (ROOT_TOKENS["--font"] as string).split(",").map((f) => f.trim().replace(/^["']|["']$/g, ""));
const stackFaces = faces.filter((f) => sansStack.includes(f.family));

// One flag per code point, marked once: the block checks ask about tens of thousands of them.
const coverage = new Uint8Array(0x110000);
for (const face of stackFaces) for (const [lo, hi] of face.ranges) coverage.fill(1, lo, hi + 1);

function covered(cp: number): boolean {
  return coverage[cp] === 1;
}

function missing(text: string): string[] {
  return [...new Set([...text].filter((ch) => !/\s/u.test(ch) && !covered(ch.codePointAt(0) as number)))];
}

describe("bundled interface fonts", () => {
  it("cover every character of every translation and of the language menu", () => {
    const gaps: Record<string, string[]> = {};
    for (const code of LANGUAGE_CODES) {
      const table = TRANSLATIONS[code] as Readonly<Record<string, string>>;
      const absent = missing(Object.values(table).join(""));
      if (absent.length > 0) gaps[code] = absent;
    }
    const menu = missing(LANGUAGE_OPTIONS.map((o) => o.label + o.glyph).join(""));
    if (menu.length > 0) gaps["language menu"] = menu;
    expect(gaps).toEqual({});
  });

  // Texts the interface shows but does not translate (file names, session titles) can hold any letter of these
  // scripts, so each block is covered whole, not just the letters the translations happen to use.
  it.each([
    ["Basic Latin", 0x20, 0x7e],
    ["Latin-1 Supplement", 0xa0, 0xff],
    ["Latin Extended-A", 0x100, 0x17f],
    ["Vietnamese letters", 0x1ea0, 0x1ef9],
    ["Cyrillic", 0x400, 0x45f],
    ["Hiragana", 0x3041, 0x3096],
    ["Katakana", 0x30a1, 0x30fa],
    ["Hangul Compatibility Jamo", 0x3131, 0x318e],
    ["Hangul Syllables", 0xac00, 0xd7a3],
  ])("cover the whole %s block", (_name, lo, hi) => {
    const absent: string[] = [];
    for (let cp = lo; cp <= hi; cp++) if (!covered(cp)) absent.push(cp.toString(16));
    expect(absent).toEqual([]);
  });

  // A han-only slice of the Korean or Japanese family would only repeat the Chinese family's glyphs.
  it.each([
    ["Noto Sans KR", 0x1100, 0xd7ff],
    ["Noto Sans JP", 0x3040, 0x31ff],
  ])("ship WOFF2 files only, and %s only for its own script", (family, lo, hi) => {
    for (const face of faces) expect(face.src).toMatch(/\.woff2\)/);
    const own = faces.filter((f) => f.family === family);
    expect(own.length).toBeGreaterThan(0);
    for (const face of own) expect(face.ranges.some(([l, h]) => l <= hi && h >= lo)).toBe(true);
  });
});

describe("parseUnicodeRange", () => {
  it.each([
    ["U+0-FF", [[0, 0xff]]],
    ["U+131, U+2000-206F", [[0x131, 0x131], [0x2000, 0x206f]]],
    ["u+4??", [[0x400, 0x4ff]]],
    [undefined, [[0, 0x10ffff]]],
  ])("reads %j", (text, expected) => {
    expect(parseUnicodeRange(text)).toEqual(expected);
  });
});
