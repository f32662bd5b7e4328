// The bundled font faces as the page asks for them: loading the slices a text needs before it is drawn, so that a
// machine without CJK fonts never shows a box per character while a slice is still on its way.
import { useEffect, useState } from "react";
import { parseUnicodeRange, type CodeRange } from "../../fontFaces";

/** The weights of the interface font the layout uses; asked for at boot so the first screens do not reflow. */
export const WARMED_INTER_WEIGHTS = [400, 500, 600, 700] as const;

/**
 * The bundled faces a text is drawn with: Inter for Latin, Greek and Cyrillic, the CJK families for the rest. Each is
 * named on its own: a list of families would let the loader stop at the first family that has any face for the
 * text, and the Korean and Japanese families only fill what the Chinese one lacks.
 */
export const BUNDLED_FONTS = [
  ...WARMED_INTER_WEIGHTS.map((weight) => `${weight} 14px Inter`),
  '500 14px "Noto Sans SC"',
  '500 14px "Noto Sans KR"',
  '500 14px "Noto Sans JP"',
] as const;

function fontSet(doc: Document): FontFaceSet | undefined {
  const fonts = (doc as { fonts?: FontFaceSet }).fonts;
  return fonts !== undefined && typeof fonts.load === "function" ? fonts : undefined;
}

/**
 * The characters of `text` outside every Inter face: the only ones the CJK families draw. Their faces also cover
 * Latin, and asked for all of `text` they would load slices Inter always draws over.
 */
function beyondInter(text: string, fonts: FontFaceSet): string {
  const ranges: CodeRange[] = [];
  try {
    fonts.forEach((face) => {
      if (face.family.replace(/^["']|["']$/g, "") === "Inter") ranges.push(...parseUnicodeRange(face.unicodeRange));
    });
  } catch {
    return text;
  }
  if (ranges.length === 0) return text;
  const inInter = (ch: string): boolean => {
    const cp = ch.codePointAt(0) as number;
    return ranges.some(([lo, hi]) => lo <= cp && cp <= hi);
  };
  return [...new Set(text)].filter((ch) => !inInter(ch)).join("");
}

/** Each bundled face with the characters of `text` it is asked for: all of them for Inter, the rest for the others. */
function fontsFor(text: string, fonts: FontFaceSet): [string, string][] {
  const rest = beyondInter(text, fonts);
  return BUNDLED_FONTS.map((font): [string, string] => [font, font.endsWith(" Inter") ? text : rest]).filter(
    ([, chars]) => chars !== "",
  );
}

/**
 * Loads the bundled font slices that hold the characters of `text` and resolves once every load has settled; never
 * rejects. The fonts swap in when loaded, and on a machine without CJK fonts the fallback in between is a box per
 * character.
 */
export async function loadFontsFor(text: string, doc: Document = document): Promise<void> {
  const fonts = fontSet(doc);
  if (fonts === undefined) return;
  const loads = fontsFor(text, fonts).map(([font, chars]) => {
    try {
      return fonts.load(font, chars).catch(() => undefined);
    } catch {
      return undefined;
    }
  });
  await Promise.all(loads);
}

/** Whether every bundled slice holding a character of `text` is loaded; true where the page has no font loader. */
export function fontsLoadedFor(text: string, doc: Document = document): boolean {
  const fonts = fontSet(doc);
  if (fonts === undefined || typeof fonts.check !== "function") return true;
  try {
    return fontsFor(text, fonts).every(([font, chars]) => fonts.check(font, chars));
  } catch {
    return true;
  }
}

/** Resolves when `work` does or after `ms`, whichever comes first. */
export function waitAtMost(work: Promise<void>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    void work.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** How long a popover waits for the slices of its texts before it is drawn anyway. */
export const POPOVER_FONTS_WAIT_MS = 1500;

/**
 * False until the bundled slices holding the characters of `text` are loaded (or POPOVER_FONTS_WAIT_MS passed):
 * a popover whose texts come from several scripts stays invisible until then rather than draw boxes.
 */
export function useFontsLoadedFor(text: string): boolean {
  const [loaded, setLoaded] = useState(() => fontsLoadedFor(text));
  useEffect(() => {
    if (loaded) return;
    let live = true;
    void waitAtMost(loadFontsFor(text), POPOVER_FONTS_WAIT_MS).then(() => {
      if (live) setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, [loaded, text]);
  return loaded;
}
