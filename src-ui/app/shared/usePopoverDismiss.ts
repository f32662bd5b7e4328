// Shared closing rule of the header popovers: a press anywhere outside the popover and the button that opened it,
// or Escape, asks the owner to close it.
import { useEffect, type RefObject } from "react";
import { useLatest } from "./useLatest";
import { usePopoverEscape } from "./usePopoverEscape";

export interface AnchorRect {
  left: number;
  bottom: number;
}

/** The anchor's box on screen; a missing anchor counts as the top-left corner. */
export function anchorRect(anchor: HTMLElement | null | undefined): AnchorRect {
  if (!anchor) return { left: 0, bottom: 0 };
  const rect = anchor.getBoundingClientRect();
  return { left: rect.left, bottom: rect.bottom };
}

export function usePopoverDismiss(
  popover: RefObject<HTMLElement | null>,
  anchor: HTMLElement | null | undefined,
  onClose: () => void,
): void {
  // The latest callback without re-subscribing on every render of the owner.
  const closeRef = useLatest(onClose);
  usePopoverEscape(onClose);

  useEffect(() => {
    const inside = (target: EventTarget | null): boolean => {
      if (!(target instanceof Node)) return false;
      return Boolean(popover.current?.contains(target) || anchor?.contains(target));
    };
    // The anchor is excluded so that its own click can toggle the popover; a press on it would otherwise close
    // the popover first and the click would open it again at once.
    const onMouseDown = (e: MouseEvent): void => {
      if (!inside(e.target)) closeRef.current();
    };
    // Capture phase: the terminal and other widgets stop the propagation of their own presses.
    document.addEventListener("mousedown", onMouseDown, true);
    return () => document.removeEventListener("mousedown", onMouseDown, true);
  }, [popover, anchor]);
}
