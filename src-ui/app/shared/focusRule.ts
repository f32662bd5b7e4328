// Who gets the keyboard, decided here for the whole page. The terminal views ask `terminalMayTakeKeyboard` before they
// take it (a view that opens, or becomes the active pane), and the page's listeners (`useFocusRule`, installed once by
// the centre panel) give it back to the shown terminal:
// - a page field (a task title, a rename, a dialog's field) keeps the keyboard;
// - a control the user reached with the keyboard keeps it until the user moves the focus or presses the pointer: a
//   keyboard user walks to buttons and rows that way, and a terminal taking them the focus would catch the keyboard
//   (Tab in a terminal is the shell's);
// - after a pointer press, or a focus the page moved elsewhere, the shown terminal gets it back;
// - a focus that falls to nothing (its control removed, a menu closed) goes back to the control that opened the menu,
//   else to the shown terminal, so that typed keys never go nowhere.
import { useEffect, useLayoutEffect, type RefObject } from "react";
import { isPageField } from "./pageField";
import { focusTerminal } from "./terminalRegistry";
import { useLatest } from "./useLatest";

export const REFOCUS_DELAY_MS = 10;

// Whether the latest press was a key outside the terminals (rather than a pointer press or a key typed into a
// terminal): focus moves made then are the keyboard's, also those a key's action made (Enter opening a menu that
// focuses its chosen item).
let keyboardLed = false;
// The control the keyboard last put the focus on. It holds the keyboard only while it has the focus.
let keyboardControl: Element | null = null;
// While a pointer is pressed the focus follows the pointer; the refocus after its release decides.
let pointerPressed = false;

function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".xterm") !== null;
}

function nothingFocused(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

/** Whether `el` has the focus because the user put it there with the keyboard. */
export function keyboardHolds(el: Element | null): boolean {
  return el !== null && el === keyboardControl && el === document.activeElement;
}

/**
 * Whether a terminal may take the keyboard now: not from a page field, not from a control the user reached with the
 * keyboard. A terminal that opens, or becomes the active pane behind such a control, leaves the focus where it is.
 */
export function terminalMayTakeKeyboard(): boolean {
  const active = document.activeElement;
  return !isPageField(active) && !keyboardHolds(active);
}

/**
 * A popover whose focus the keyboard placed hands the keyboard back to the control that opened it when it closes
 * (a choice made, Escape): the focus would otherwise fall to nothing. Run before the popover's elements leave the
 * page, while its focused element is still in it.
 */
export function useFocusReturn(popover: RefObject<HTMLElement | null>, opener: HTMLElement | null | undefined): void {
  const openerRef = useLatest(opener);
  useLayoutEffect(() => {
    const root = popover.current;
    return () => {
      const back = openerRef.current;
      const active = document.activeElement;
      if (root === null || !back?.isConnected || !keyboardHolds(active) || !root.contains(active)) return;
      back.focus();
    };
  }, [popover]);
}

/**
 * The page's side of the rule: the shown terminal (the active tab's, or its focused pane's) gets the keyboard back
 * after a pointer press or a focus elsewhere, unless a page field or a control the keyboard reached holds it, and
 * whenever the focus falls to nothing. Event-driven only: nothing runs while the page is idle.
 */
export function useFocusRule(shownTerminalId: string): void {
  const shown = useLatest(shownTerminalId);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const cancel = (): void => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
    const giveBack = (): void => {
      if (terminalMayTakeKeyboard()) focusTerminal(shown.current);
    };
    const scheduleGiveBack = (): void => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        giveBack();
      }, REFOCUS_DELAY_MS);
      timers.add(timer);
    };

    const onKeyDown = (event: KeyboardEvent): void => {
      if (nothingFocused() && event.key !== "Tab") {
        // A key with nowhere to go (a fall the page was not told of): the shown terminal takes this key's successors.
        focusTerminal(shown.current);
        return;
      }
      // Keys typed into a terminal are the program's (Tab there is completion) and move no focus of the page.
      keyboardLed = !inTerminal(event.target);
    };
    const onPointerDown = (): void => {
      keyboardLed = false;
      keyboardControl = null;
      pointerPressed = true;
    };
    const onPointerUp = (): void => {
      pointerPressed = false;
      scheduleGiveBack();
    };
    const onFocusIn = (event: FocusEvent): void => {
      const target = event.target instanceof Element ? event.target : null;
      if (target === null || inTerminal(target)) {
        keyboardControl = null;
        return;
      }
      // The focus entering one of the page's fields is the latest word on where keys go: a give-back still pending
      // from the click that opened the field (the task board's "+", a rename, a dialog) must not take it away, also
      // when its timer runs late on a busy machine, after the field was filled and closed.
      if (isPageField(target)) {
        cancel();
        return;
      }
      if (keyboardLed) {
        keyboardControl = target;
        cancel();
        return;
      }
      scheduleGiveBack();
    };
    const onFocusOut = (event: FocusEvent): void => {
      // Focus moving to another element, or the window losing it (the element stays the document's active one), is
      // no fall; nor is a focus that follows a pressed pointer.
      if (event.relatedTarget !== null || pointerPressed) return;
      queueMicrotask(() => {
        if (nothingFocused()) focusTerminal(shown.current);
      });
    };

    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("pointerup", onPointerUp, true);
    window.addEventListener("pointercancel", onPointerUp, true);
    window.addEventListener("focusin", onFocusIn);
    window.addEventListener("focusout", onFocusOut);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("pointerup", onPointerUp, true);
      window.removeEventListener("pointercancel", onPointerUp, true);
      window.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("focusout", onFocusOut);
      cancel();
      keyboardLed = false;
      keyboardControl = null;
      pointerPressed = false;
    };
  }, []);
}
