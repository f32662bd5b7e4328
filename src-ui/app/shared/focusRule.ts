// Who gets the keyboard, decided here for the whole page. The terminal views ask `terminalMayTakeKeyboard` before they
// take it (a view that opens, or becomes the active pane), and the page's listeners (`useFocusRule`, installed once by
// the centre panel) give it back to the shown terminal:
// - a page field (a task title, a rename, a dialog's field) keeps the keyboard;
// - a control the user reached with the keyboard keeps it until the user moves the focus or presses the pointer: a
//   keyboard user walks to buttons and rows that way, and a terminal taking the focus from them would catch the
//   keyboard (Tab in a terminal is the shell's);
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
// While a pointer is pressed the focus follows the pointer; the give-back after its release decides.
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
 * Whether the page field `field` still has the keyboard. Work that ends late (a paste saved, a clipboard read) puts
 * its caret into its field only then: wherever the user put the focus meanwhile (a terminal, another control) keeps it.
 */
export function fieldKeepsKeyboard(field: Element | null): boolean {
  return field !== null && field === document.activeElement;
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
    const scheduleGiveBack = (): void => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (terminalMayTakeKeyboard()) focusTerminal(shown.current);
      }, REFOCUS_DELAY_MS);
      timers.add(timer);
    };
    // The engine says nothing when it takes a focused element out of the page (no blur, no focusout): while the focus
    // is on the page's own elements, the page's changes are watched for the one that leaves it on nothing. No
    // watching while a terminal has the keyboard, which is when output changes the page the most.
    let watcher: MutationObserver | null = null;
    const stopWatching = (): void => {
      watcher?.disconnect();
      watcher = null;
    };
    const catchFall = (): void => {
      if (pointerPressed || !nothingFocused()) return;
      stopWatching();
      focusTerminal(shown.current);
    };
    const watchForFall = (): void => {
      if (watcher !== null || typeof MutationObserver === "undefined") return;
      watcher = new MutationObserver(catchFall);
      watcher.observe(document.body, { childList: true, subtree: true });
    };

    const onKeyDown = (event: KeyboardEvent): void => {
      // Keys typed into a terminal are the program's (Tab there is completion) and move no focus of the page.
      keyboardLed = !inTerminal(event.target);
      // A key with nowhere to go (a fall nothing told of): the shown terminal takes the keys from here on. Tab is left
      // to walk the page's controls from the start.
      if (nothingFocused() && event.key !== "Tab") focusTerminal(shown.current);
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
        stopWatching();
        return;
      }
      watchForFall();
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
      // A focus moving to another element, or the window losing it (the element stays the document's active one),
      // is no fall; a script's blur() is.
      if (event.relatedTarget === null) queueMicrotask(catchFall);
    };

    const listeners: Array<[string, (event: never) => void, boolean]> = [
      ["keydown", onKeyDown, true],
      ["pointerdown", onPointerDown, true],
      ["pointerup", onPointerUp, true],
      ["pointercancel", onPointerUp, true],
      ["focusin", onFocusIn, false],
      ["focusout", onFocusOut, false],
    ];
    for (const [type, listener, capture] of listeners) window.addEventListener(type, listener as EventListener, capture);
    return () => {
      for (const [type, listener, capture] of listeners) window.removeEventListener(type, listener as EventListener, capture);
      cancel();
      stopWatching();
      keyboardLed = false;
      keyboardControl = null;
      pointerPressed = false;
    };
  }, []);
}
