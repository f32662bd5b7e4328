import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./App";
import { answerBeforeExit } from "./api/exitWrites";
import { afterFirstPaint, invokeCommand, isShellPresent } from "./api/pageApi";
import { TRANSLATIONS } from "./i18n";
import { LANGUAGE_OPTIONS } from "./menus";
import { installPageGuards, warmFonts } from "./layout/pageGuards";
import { loadFontsFor, waitAtMost } from "./shared/fonts";
import { preloadTerminal } from "./terminal";
import "./styles.css";

/**
 * How long the hidden window waits for the fonts of its first screen. Loading them from the compiled-in files takes
 * tens of milliseconds; the cap only keeps a font that never settles from delaying the window for good (the shell
 * shows it by itself after 3 s).
 */
export const FIRST_FONTS_WAIT_MS = 1500;

/** A named step of the start on the page's performance timeline; the shell's start-up trace prints them. */
function markStep(name: string): void {
  try {
    performance.mark(`boot ${name}`);
  } catch {
    // A page without the performance timeline only loses its trace.
  }
}

/**
 * Mounts the interface into `container` and, inside the shell, asks for the window to be shown once the first
 * screen has been painted, so the user never sees an empty window. Called exactly once per page, outside React:
 * an effect would run twice under StrictMode. Resolves to the React root (tests unmount it).
 */
export async function boot(container: HTMLElement): Promise<Root> {
  markStep("started");
  const root = createRoot(container);
  installPageGuards();
  warmFonts();
  try {
    // Synchronous, so the screen is in the DOM before the paint we wait for below.
    flushSync(() => {
      root.render(
        <StrictMode>
          <App />
        </StrictMode>,
      );
    });
  } catch (error) {
    // Still show the window: a hidden window with a broken page looks to the user like the program never started.
    console.error("[boot] Rendering the interface failed:", error);
  }
  markStep("rendered");

  if (!isShellPresent()) return root;
  answerBeforeExit().catch((error: unknown) => console.error("[boot] listening for the program's end failed:", error));
  // Only what the first screen shows: every further slice would hold the window back by a round of font loads. The
  // language menu waits for its own.
  await waitAtMost(loadFontsFor(container.textContent ?? ""), FIRST_FONTS_WAIT_MS);
  markStep("fonts loaded");
  await afterFirstPaint();
  markStep("painted");
  try {
    await invokeCommand("show_main_window");
  } catch (error) {
    console.error("[boot] show_main_window failed:", error);
  }
  // The language menu's native names and every other language's texts, so that neither opening the menu nor
  // switching language waits for their slices.
  const everyText =
    LANGUAGE_OPTIONS.map((o) => o.label + o.glyph).join("") +
    Object.values(TRANSLATIONS).flatMap((table) => Object.values(table)).join("");
  void loadFontsFor([...new Set(everyText)].join(""));
  // The terminal view's chunk, so that the first tool launched does not wait for it (a failure is retried then).
  preloadTerminal().catch(() => undefined);
  return root;
}
