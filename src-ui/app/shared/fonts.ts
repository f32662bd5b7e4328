// The bundled font faces as the page asks for them: loading the slices a text needs before it is drawn, so that a
// machine without CJK fonts never shows a box per character while a slice is still on its way.
import { useEffect, useState } from "react";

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
 * Loads the bundled font slices that hold the characters of `text` and resolves once every load has settled; never
 * rejects. The fonts swap in when loaded, and on a machine without CJK fonts the fallback in between is a box per
 * character.
 */
export async function loadFontsFor(text: string, doc: Document = document): Promise<void> {
  const fonts = fontSet(doc);
  if (fonts === undefined) return;
  const loads = BUNDLED_FONTS.map((font) => {
    try {
      return fonts.load(font, text).catch(() => undefined);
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
    return BUNDLED_FONTS.every((font) => fonts.check(font, text));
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
