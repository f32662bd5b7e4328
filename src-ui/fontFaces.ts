// Which font faces the interface bundle keeps. The font packages split each CJK family into about a hundred
// slices by unicode-range; the browser fetches only the slices a text needs, but every slice the stylesheet names
// is compiled into the program. The Korean family is bundled for Hangul alone (1.0 MB of its 1.9 MB): its ideograph
// and symbol slices repeat what the Chinese family already covers. The Japanese family only fills the kana the
// Chinese family lacks (small ka and ke, the voiced wa to wo), from its kana slices (140 kB of 4.2 MB).

/** A closed code point interval. */
export type CodeRange = readonly [number, number];

/** Families kept only for the faces that reach the listed ranges. Every other family is kept whole. */
export const SCRIPT_ONLY_FAMILIES: Readonly<Record<string, readonly CodeRange[]>> = {
  "Noto Sans KR": [
    [0x1100, 0x11ff], // Hangul Jamo
    [0x3130, 0x318f], // Hangul Compatibility Jamo
    [0xa960, 0xa97f], // Hangul Jamo Extended-A
    [0xac00, 0xd7a3], // Hangul Syllables
    [0xd7b0, 0xd7ff], // Hangul Jamo Extended-B
  ],
  "Noto Sans JP": [
    [0x3040, 0x30ff], // Hiragana, Katakana
    [0x31f0, 0x31ff], // Katakana Phonetic Extensions
  ],
};

/** The value of a unicode-range descriptor ("U+0-FF,U+131,U+4??") as intervals; an absent value is everything. */
export function parseUnicodeRange(value: string | undefined): CodeRange[] {
  if (value === undefined || value.trim() === "") return [[0, 0x10ffff]];
  return value.split(",").map((part) => {
    const text = part.trim().replace(/^u\+/i, "");
    if (text.includes("?")) {
      return [parseInt(text.replace(/\?/g, "0"), 16), parseInt(text.replace(/\?/g, "f"), 16)] as const;
    }
    const [lo, hi] = text.split("-");
    const low = parseInt(lo ?? "", 16);
    return [low, hi === undefined ? low : parseInt(hi, 16)] as const;
  });
}

function overlaps(a: readonly CodeRange[], b: readonly CodeRange[]): boolean {
  return a.some(([lo, hi]) => b.some(([l, h]) => lo <= h && l <= hi));
}

/** Whether the bundle keeps the face of `family` (quotes allowed) covering `unicodeRange`. */
export function keepFontFace(family: string, unicodeRange: string | undefined): boolean {
  const wanted = SCRIPT_ONLY_FAMILIES[family.trim().replace(/^["']|["']$/g, "")];
  return wanted === undefined || overlaps(parseUnicodeRange(unicodeRange), wanted);
}

interface FontFaceRule {
  type?: string;
  name?: string;
  nodes?: { type?: string; prop?: string; value?: string }[];
  remove(): void;
}

/** Drops the @font-face rules `keepFontFace` refuses. Runs after the stylesheet's imports are inlined. */
export const scriptSubsets = {
  postcssPlugin: "tasven-script-subsets",
  AtRule: {
    "font-face"(rule: FontFaceRule) {
      const descriptor = (prop: string): string | undefined =>
        rule.nodes?.find((n) => n.type === "decl" && n.prop === prop)?.value;
      const family = descriptor("font-family");
      if (family !== undefined && !keepFontFace(family, descriptor("unicode-range"))) rule.remove();
    },
  },
};
