// An open popover owns the Escape key: it closes and nothing under it sees the press. The terminal's hidden text
// area hands every key it gets to the running program (an Escape interrupts an agent's turn) and stops it there,
// so the popover listens on the window in the capture phase, the first stop of every key event.
import { useEffect } from "react";
import { useLatest } from "./useLatest";

/**
 * One key-down as an open popover sees it: Escape closes it and is consumed (no default action, no further
 * propagation); any other key passes on untouched. True when the key was consumed.
 */
export function takePopoverKey(event: KeyboardEvent, close: () => void): boolean {
  if (event.key !== "Escape") return false;
  event.preventDefault();
  event.stopPropagation();
  close();
  return true;
}

/**
 * For as long as the calling popover is mounted and `open`, Escape closes it and reaches nothing else. `open` serves
 * owners that stay mounted while closed.
 */
export function usePopoverEscape(onClose: () => void, open = true): void {
  // The latest callback without re-subscribing on every render of the owner.
  const closeRef = useLatest(onClose);

  useEffect(() => {
    if (!open) return undefined;
    const onKeyDown = (e: KeyboardEvent): void => {
      takePopoverKey(e, () => closeRef.current());
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [open]);
}
