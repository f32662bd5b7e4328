// Page-wide behaviour the boot sequence installs once, outside React: the web view's own context menu and
// developer-tool keys stay out of the user's way, and the interface font is fetched before text needs it.

/** The weights of the interface font the layout uses; asked for at boot so the first screens do not reflow. */
export const WARMED_INTER_WEIGHTS = [400, 500, 600, 700] as const;

/** Asks the font loader for Inter in every weight the interface uses. Not awaited: a font that fails just falls back. */
export function warmFonts(doc: Document = document): void {
  const fonts = (doc as { fonts?: FontFaceSet }).fonts;
  if (fonts === undefined || typeof fonts.load !== "function") return;
  for (const weight of WARMED_INTER_WEIGHTS) {
    try {
      fonts.load(`${weight} 14px Inter`).catch(() => undefined);
    } catch {
      // A font loader that throws synchronously is no reason to stop booting.
    }
  }
}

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

/**
 * Loads the bundled font slices that hold the characters of `text` and resolves once every load has settled; never
 * rejects. The fonts swap in when loaded, and on a machine without CJK fonts the fallback in between is a box per
 * character, so the first screen waits for this before the window is shown.
 */
export async function loadFontsFor(text: string, doc: Document = document): Promise<void> {
  const fonts = (doc as { fonts?: FontFaceSet }).fonts;
  if (fonts === undefined || typeof fonts.load !== "function") return;
  const loads = BUNDLED_FONTS.map((font) => {
    try {
      return fonts.load(font, text).catch(() => undefined);
    } catch {
      return undefined;
    }
  });
  await Promise.all(loads);
}

/** F12, or Ctrl (or Meta) + Shift + I, J or C: the keys that open the web view's developer tools. */
export function isDevToolsKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  if (e.key === "F12") return true;
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey) return false;
  const key = e.key.toLowerCase();
  return key === "i" || key === "j" || key === "c";
}

/**
 * Cancels the web view's own context menu (the interface opens its own menus from its components) and the
 * developer-tool keys. Returns the function that removes both listeners (tests; the page keeps them for life).
 */
export function installPageGuards(target: Window = window): () => void {
  const onContextMenu = (e: Event): void => e.preventDefault();
  const onKeyDown = (e: KeyboardEvent): void => {
    if (isDevToolsKey(e)) e.preventDefault();
  };
  target.addEventListener("contextmenu", onContextMenu);
  target.addEventListener("keydown", onKeyDown);
  return () => {
    target.removeEventListener("contextmenu", onContextMenu);
    target.removeEventListener("keydown", onKeyDown);
  };
}
