import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./App";
import { afterFirstPaint, invokeCommand, isShellPresent } from "./api/pageApi";
import { installPageGuards, warmFonts } from "./layout/pageGuards";
import "./styles.css";

/**
 * Mounts the interface into `container` and, inside the shell, asks for the window to be shown once the first
 * screen has been painted, so the user never sees an empty window. Called exactly once per page, outside React:
 * an effect would run twice under StrictMode. Resolves to the React root (tests unmount it).
 */
export async function boot(container: HTMLElement): Promise<Root> {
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

  if (!isShellPresent()) return root;
  await afterFirstPaint();
  try {
    await invokeCommand("show_main_window");
  } catch (error) {
    console.error("[boot] show_main_window failed:", error);
  }
  return root;
}
