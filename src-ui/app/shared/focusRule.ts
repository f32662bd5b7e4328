// Who gets the keyboard, decided here for the whole page. The terminal views ask `terminalMayTakeKeyboard` before they
// take it (a view that opens, or becomes the working pane), and the page's listeners (`useFocusRule`, installed once by
// the centre panel) give it back to the shown tab:
// - a page field (a task title, a rename, a dialog's field) keeps the keyboard;
// - a control the user reached with the keyboard keeps it until the user moves the focus or presses the pointer: a
//   keyboard user walks to buttons and rows that way, and a terminal taking the focus from them would catch the
//   keyboard (Tab in a terminal is the shell's);
// - after a pointer press, or a focus the page moved elsewhere, the shown terminal gets it back; a press on the tab
//   strip hands it to the shown tab even without a terminal, so that Space or Enter never presses the strip's button
//   again;
// - a focus that falls to nothing goes to the nearest neighbour of the control that went (the next row, the next
//   card), else back to what opened the dialog or menu that closed, else to the shown tab: its terminal, else its
//   panel; never into a hidden terminal, and never while the key that made it fall is still down, so that a field's
//   Enter or Escape reaches no terminal.
// The shown tab's terminal is a grid's working pane, the pane the grid reports entered (`enterPane`); while none is,
// the first pane with a view.
import { useEffect, useLayoutEffect, type RefObject } from "react";
import { isPageField } from "./pageField";
import { focusTerminal, getWorkingPane, paneViews, setWorkingPane } from "./terminalRegistry";

/** The pause between a pointer's release (or a focus the page moved) and the give-back to the shown tab. */
export const GIVE_BACK_DELAY_MS = 10;

/** A region whose controls, pressed with the pointer, hand the keyboard on to the shown tab (the tab strip). */
export const PASSES_KEYS = "data-passes-keys";
/**
 * A list whose members hand the focus to each other when one goes (the tree's folder rows, the task cards); its value
 * is the selector of the members. Other controls in it (a card's buttons, a rename field) are no members.
 */
export const FOCUS_GROUP = "data-focus-group";
const FOCUS_GROUP_SELECTOR = `[${FOCUS_GROUP}]`;
// Dialogs and menus: when one closes under the focus, the focus goes back to what had it before it opened.
const POPUP_SELECTOR = '[role="dialog"], [role="menu"]';

// Whether the latest press was a key outside the terminals (rather than a pointer press or a key typed into a
// terminal): focus moves made then are the keyboard's, also those a key's action made (Enter opening a menu that
// focuses its chosen item).
let keyboardLed = false;
// The control the keyboard last put the focus on. It holds the keyboard only while it has the focus.
let keyboardControl: Element | null = null;
// While a pointer is pressed the focus follows the pointer; the give-back after its release decides.
let pointerPressed = false;
// The Enter or Escape pressed outside the terminals that is still down: a focus handed to a terminal now would take
// its keypress (a rename committed with Enter would also run the shell's line, one cancelled with Escape would send
// the shell an escape), so the hand-over waits for its release.
const FIELD_KEYS = new Set(["Enter", "Escape"]);
let keyDown: string | null = null;
// The shown tab, as the latest `useFocusRule` saw it.
let shownTab: { id: string; panel: RefObject<HTMLElement | null> | undefined } | null = null;
// The last page control that had the focus, its neighbours in its focus group when it got it, and what had the focus
// before the dialog or menu it is in opened.
let lastControl: Element | null = null;
let neighbours: Element[] = [];
let popupOpener: { popup: Element; opener: Element } | null = null;

function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".xterm") !== null;
}

function nothingFocused(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

/** Whether `el` is drawn: no ancestor of it is hidden (a hidden tab's content, a page slid out of view). */
export function isShown(el: Element): boolean {
  if (!el.isConnected) return false;
  for (let at: Element | null = el; at !== null; at = at.parentElement) {
    if (at instanceof HTMLElement && (at.hidden || at.inert || at.style.display === "none")) return false;
  }
  return true;
}

function focusable(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && isShown(el);
}

/** The members of `el`'s focus group that follow it, nearest first, then those before it, nearest first. */
function neighboursOf(el: Element): Element[] {
  const group = el.closest(FOCUS_GROUP_SELECTOR);
  const members = group?.getAttribute(FOCUS_GROUP) ?? "";
  if (group === null || members === "" || !el.matches(members)) return [];
  const all = [...group.querySelectorAll(members)];
  const at = all.indexOf(el);
  if (at < 0) return [];
  return [...all.slice(at + 1), ...all.slice(0, at).reverse()];
}

/**
 * Gives the keyboard to tab `id`'s terminal: its own, a grid's working pane, else, while no pane of the grid is the
 * working one, its first pane with a view. A working pane without a view (its tool not chosen yet) takes nothing, and
 * no other pane takes it in its place. True when a view took it.
 */
function focusTabTerminal(id: string): boolean {
  if (focusTerminal(id)) return true;
  if (getWorkingPane(id) !== undefined) return false;
  const first = paneViews(id)[0];
  return first !== undefined && focusTerminal(first.id);
}

/**
 * Makes pane `paneIdx` of grid tab `tabId` the one the user works in (a press or a focus that entered it), or none
 * (null: the pane closed, the grid went). The shown tab's terminal is that pane's from then on.
 */
export function enterPane(tabId: string, paneIdx: number | null): void {
  setWorkingPane(tabId, paneIdx);
}

/**
 * Gives the keyboard to the shown tab: its terminal (a grid's working pane), else its panel, from which Tab walks to
 * its first control. True when something took it.
 */
function focusShownTab(): boolean {
  if (shownTab === null) return false;
  if (focusTabTerminal(shownTab.id)) return true;
  const panel = shownTab.panel?.current;
  if (!focusable(panel)) return false;
  panel.focus();
  return true;
}

/** Where a focus that fell to nothing goes: the gone control's neighbour, the closed popup's opener, the shown tab. */
function restoreFocus(): void {
  const gone = lastControl !== null && !lastControl.isConnected;
  if (gone) {
    const next = neighbours.find((el) => el.isConnected && el.closest(FOCUS_GROUP_SELECTOR) !== null && focusable(el));
    if (next instanceof HTMLElement) {
      next.focus();
      return;
    }
  }
  // Only a popup that closed under the focus: one closed earlier (its focus handed back by its owner) is no word on
  // this fall.
  const back = popupOpener;
  popupOpener = null;
  const closedUnderFocus = back !== null && lastControl !== null && back.popup.contains(lastControl);
  if (closedUnderFocus && !back.popup.isConnected && focusable(back.opener)) {
    back.opener.focus();
    return;
  }
  focusShownTab();
}

/**
 * Hands the focus on from a control that goes or changes under the keyboard (a row whose element shows another row
 * now): to `next` when there is one, else as a fall to nothing would. The keyboard keeps holding the focus when it
 * held the control, so no terminal takes it from the neighbour.
 */
export function passFocus(next: HTMLElement | null): void {
  const held = keyboardHolds(document.activeElement);
  if (next !== null && focusable(next)) next.focus();
  else {
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    restoreFocus();
  }
  if (held && document.activeElement !== null && !inTerminal(document.activeElement)) keyboardControl = document.activeElement;
}

/** Whether `el` has the focus because the user put it there with the keyboard. */
export function keyboardHolds(el: Element | null): boolean {
  return el !== null && el === keyboardControl && el === document.activeElement;
}

/**
 * Whether a terminal may take the keyboard now: not from a page field, not from a control the user reached with the
 * keyboard. A terminal that opens, or becomes the working pane behind such a control, leaves the focus where it is.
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
 * A popover whose focus the keyboard placed hands the keyboard back to the control that had it when the popover took
 * it (the rule's memory of its opener) as it closes (a choice made, Escape), at once, while the key is still down.
 * An opener in a terminal waits for the key's release like any other hand-over to a terminal. Run before the
 * popover's elements leave the page, while its focused element is still in it.
 */
export function useFocusReturn(popover: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const root = popover.current;
    return () => {
      const back = popupOpener?.popup === root ? popupOpener.opener : null;
      const active = document.activeElement;
      if (root === null || !(back instanceof HTMLElement) || !back.isConnected || inTerminal(back)) return;
      if (!keyboardHolds(active) || !root.contains(active)) return;
      popupOpener = null;
      back.focus();
    };
  }, [popover]);
}

/**
 * The page's side of the rule: the shown tab (its terminal, a grid's working pane) gets the keyboard back after a
 * pointer press or a focus elsewhere, unless a page field or a control the keyboard reached holds it, and whenever the
 * focus falls to nothing. `panel` is the element that holds the shown tab's content: a tab without a terminal takes
 * the keyboard there. Event-driven only: nothing runs while the page is idle.
 */
export function useFocusRule(shownTerminalId: string, panel?: RefObject<HTMLElement | null>): void {
  shownTab = { id: shownTerminalId, panel };
  // A tab that hides takes the focus of its content along (a hidden terminal would still get the keys typed after):
  // the shown tab takes it.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!(active instanceof HTMLElement) || active === document.body || isShown(active)) return;
    active.blur();
    focusShownTab();
  }, [shownTerminalId]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const cancel = (): void => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
    // A hand-over asked while a key pressed outside the terminals is down runs at its release.
    let afterKey: (() => void) | null = null;
    const whenNoKeyDown = (move: () => void): void => {
      if (keyDown === null) move();
      else afterKey = move;
    };
    const giveBack = (): void => {
      if (!terminalMayTakeKeyboard()) return;
      const active = document.activeElement;
      // A control of the shown tab pressed with the pointer keeps the focus when the tab has no terminal; one of the
      // tab strip, or nothing, hands it to the tab.
      if (shownTab !== null && focusTabTerminal(shownTab.id)) return;
      if (nothingFocused()) restoreFocus();
      else if (active?.closest(`[${PASSES_KEYS}]`)) focusShownTab();
    };
    const scheduleGiveBack = (): void => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        whenNoKeyDown(giveBack);
      }, GIVE_BACK_DELAY_MS);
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
      whenNoKeyDown(() => {
        if (nothingFocused()) restoreFocus();
      });
    };
    const watchForFall = (): void => {
      if (watcher !== null || typeof MutationObserver === "undefined") return;
      watcher = new MutationObserver(catchFall);
      watcher.observe(document.body, { childList: true, subtree: true });
    };

    const onKeyDown = (event: KeyboardEvent): void => {
      // A key that reached a terminal nobody sees (its tab hid under the focus) goes nowhere; the shown tab takes the
      // keys from here on.
      if (inTerminal(event.target) && !isShown(event.target as Element)) {
        event.preventDefault();
        event.stopPropagation();
        (event.target as HTMLElement).blur();
        focusShownTab();
        return;
      }
      // Keys typed into a terminal are the program's (Tab there is completion) and move no focus of the page.
      keyboardLed = !inTerminal(event.target);
      if (keyboardLed && FIELD_KEYS.has(event.key)) keyDown = event.code || event.key;
      // A key with nowhere to go (a fall nothing told of): the shown tab takes the keys from here on. Tab is left to
      // walk the page's controls from the start.
      if (nothingFocused() && event.key !== "Tab") restoreFocus();
    };
    const onKeyUp = (event: KeyboardEvent): void => {
      if (keyDown === null || keyDown !== (event.code || event.key)) return;
      keyDown = null;
      const move = afterKey;
      afterKey = null;
      move?.();
    };
    // The pointer's release can miss the page (the window moved by its title bar, a drag the system took over): a
    // pointer moving with no button down, or the window losing the focus, ends the press all the same.
    const onPointerMove = (event: PointerEvent): void => {
      if (pointerPressed && !event.buttons) onPointerUp();
    };
    const onWindowBlur = (): void => {
      pointerPressed = false;
      keyDown = null;
      afterKey = null;
    };
    const onPointerDown = (): void => {
      // A release the page never saw (the key let go in another window) ends with the next press.
      keyDown = null;
      afterKey = null;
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
      const popup = target?.closest(POPUP_SELECTOR) ?? null;
      const from = event.relatedTarget instanceof Element ? event.relatedTarget : lastControl;
      if (popup !== null && from !== null && !popup.contains(from) && popupOpener?.popup !== popup) {
        popupOpener = { popup, opener: from };
      }
      if (target === null || inTerminal(target)) {
        keyboardControl = null;
        lastControl = target;
        neighbours = [];
        stopWatching();
        return;
      }
      lastControl = target;
      neighbours = neighboursOf(target);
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
      ["keyup", onKeyUp, true],
      ["pointerdown", onPointerDown, true],
      ["pointerup", onPointerUp, true],
      ["pointercancel", onPointerUp, true],
      ["pointermove", onPointerMove, true],
      ["blur", onWindowBlur, false],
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
      keyDown = null;
      lastControl = null;
      neighbours = [];
      popupOpener = null;
      shownTab = null;
    };
  }, []);
}
