// The composer's right-click menu: cut, copy, paste, select all. Drawn into the document body at the pointer.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import { useLatest } from "../shared/useLatest";
import { createPortal } from "react-dom";
import { useTranslate } from "../i18n/useTranslate";
import { isMacPlatform } from "../shared/platform";
import { usePopoverDismiss } from "../shared/usePopoverDismiss";

export interface ComposerMenuState {
  x: number;
  y: number;
  hasSelection: boolean;
}

export const MENU_ROOM_W = 168;
export const MENU_ROOM_H = 156;

/** Moved left and up so that the menu stays inside the window. */
export function composerMenuPosition(x: number, y: number, innerWidth: number, innerHeight: number) {
  return { left: Math.min(x, innerWidth - MENU_ROOM_W), top: Math.min(y, innerHeight - MENU_ROOM_H) };
}

export interface ComposerContextMenuProps {
  menu: ComposerMenuState;
  onClose: () => void;
  onCut: () => void;
  onCopy: () => void;
  onPaste: () => void;
  onSelectAll: () => void;
}

export function ComposerContextMenu({ menu, onClose, onCut, onCopy, onPaste, onSelectAll }: ComposerContextMenuProps) {
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useLatest(onClose);
  // A press outside or Escape; besides, anything that would leave the menu floating away from its text.
  usePopoverDismiss(ref, undefined, onClose);
  useEffect(() => {
    const close = (): void => closeRef.current();
    window.addEventListener("wheel", close, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("wheel", close, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, []);

  const key = isMacPlatform(navigator.platform) ? "⌘" : "Ctrl";
  const { left, top } = composerMenuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);

  // On press, with the default prevented: the text area keeps its focus and selection.
  const item = (label: string, hint: string, action: () => void, enabled = true) => (
    <div
      className={enabled ? "term-ctx-item" : "term-ctx-item disabled"}
      role="menuitem"
      aria-disabled={!enabled}
      onMouseDown={(e: ReactMouseEvent) => {
        e.preventDefault();
        if (!enabled) return;
        action();
        closeRef.current();
      }}
    >
      <span>{label}</span>
      <span className="term-ctx-hint">
        {key}+{hint}
      </span>
    </div>
  );

  return createPortal(
    <div className="term-ctx-menu gambit-ctx-menu" ref={ref} role="menu" style={{ left, top }}>
      {item(t("menu.cut"), "X", onCut, menu.hasSelection)}
      {item(t("menu.copy"), "C", onCopy, menu.hasSelection)}
      {item(t("menu.paste"), "V", onPaste)}
      <div className="term-ctx-sep" role="separator" />
      {item(t("menu.select_all"), "A", onSelectAll)}
    </div>,
    document.body,
  );
}
