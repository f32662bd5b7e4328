// The keyboard goes back to the active tab's terminal after a click or a focus elsewhere on the page, except into
// the page's own text fields, and except where the user walked with Tab: a keyboard user reaches buttons and rows
// that way, and taking the focus from them would leave those controls out of reach.
import { useEffect } from "react";
import { isPageField } from "../shared/pageField";
import { focusTerminal } from "../shared/terminalRegistry";
import { useLatest } from "../shared/useLatest";

export const REFOCUS_DELAY_MS = 10;

export function useTerminalRefocus(activeTerminalId: string): void {
  const activeId = useLatest(activeTerminalId);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    // From a Tab press to the next press of a pointer, focus moves are the keyboard's.
    let tabbing = false;
    const cancel = (): void => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
    const onKeyDown = (event: KeyboardEvent): void => {
      // A Tab typed into a terminal is the shell's (completion) and moves no focus.
      if (event.key === "Tab" && !(event.target instanceof Element && event.target.closest(".xterm") !== null)) tabbing = true;
    };
    const onPointerDown = (): void => {
      tabbing = false;
    };
    const schedule = (event: Event): void => {
      // The focus entering one of the page's fields is the latest word on where keys go: a refocus still pending
      // from the click that opened the field (the task board's "+", a rename, a dialog) must not take it away, also
      // when its timer runs late on a busy machine, after the field was filled and closed.
      if (event.type === "focusin" && ((event.target instanceof Element && isPageField(event.target)) || tabbing)) {
        cancel();
        return;
      }
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (!isPageField(document.activeElement)) focusTerminal(activeId.current);
      }, REFOCUS_DELAY_MS);
      timers.add(timer);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("mousedown", onPointerDown, true);
    window.addEventListener("focusin", schedule);
    window.addEventListener("mouseup", schedule);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("mousedown", onPointerDown, true);
      window.removeEventListener("focusin", schedule);
      window.removeEventListener("mouseup", schedule);
      cancel();
    };
  }, []);
}
