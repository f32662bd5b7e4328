// Page-wide behaviour the boot sequence installs once, outside React: the web view's own context menu and
// developer-tool keys stay out of the user's way, and the interface font is fetched before text needs it.
import { WARMED_INTER_WEIGHTS } from "../shared/fonts";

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
