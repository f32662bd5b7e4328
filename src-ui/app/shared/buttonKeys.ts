// Enter and Space for elements drawn as role="button" where a real <button> cannot be used (they hold buttons of
// their own, which a <button> may not contain): the keys press them, as they press a button.
import type { KeyboardEvent } from "react";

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
