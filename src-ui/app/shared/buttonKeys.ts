// Enter and Space for elements drawn as role="button" where a real <button> cannot be used (they hold buttons of
// their own, which a <button> may not contain): the keys press them, as they press a button; and the mouse press that
// leaves the focus where it was.
import type { KeyboardEvent, MouseEvent } from "react";
import { isPageField } from "./pageField";

/**
 * The `onKeyDown` of a role="button" element. Keys that reach it from a control inside (the folder button of a
 * card, the close button of a pill) are that control's: it already acts on them. A held key presses once.
 */
export function pressOnEnterOrSpace(press: () => void): (event: KeyboardEvent<HTMLElement>) => void {
  return (event) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    // Space would otherwise scroll the list the element sits in.
    event.preventDefault();
    if (event.repeat) return;
    press();
  };
}

/**
 * The `onMouseDown` of a focusable row, card or thumbnail that the mouse does not focus: a click leaves the keyboard
 * where it was (the terminal), only Tab puts it there. Taking the focus on each click moved it from the terminal and back
 * 10 ms later, which programs that follow the focus see. A page field that holds the keyboard still loses it, as on a
 * click anywhere else, so an open rename or title edit ends. A press on one of the element's own controls (a button,
 * the notes) focuses that control as usual.
 */
export function pressKeepsFocus(event: MouseEvent<HTMLElement>): void {
  const target = event.target instanceof Element ? event.target : null;
  const control = target?.closest("button, input, textarea, select, a[href], [tabindex]");
  if (control !== event.currentTarget) return;
  event.preventDefault();
  const active = document.activeElement;
  if (active instanceof HTMLElement && isPageField(active) && !event.currentTarget.contains(active)) active.blur();
}
