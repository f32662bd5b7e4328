// The terminal's right-click menu: copy, paste, select all. Drawn into the document body so no overflow rule of the
// terminal's containers can clip it.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import { useLatest } from "../shared/useLatest";
import { createPortal } from "react-dom";
import { useTranslate } from "../i18n/useTranslate";
import { usePopoverEscape } from "../shared/usePopoverEscape";
import { menuPosition } from "./overlayRules";
import { isMacPlatform } from "../shared/platform";

export interface TerminalMenuState {
  x: number;
  y: number;
  hasSelection: boolean;
}

export interface TerminalContextMenuProps {
  menu: TerminalMenuState;
  onClose: () => void;
  onCopy: () => void;
  onPaste: () => void;
  onSelectAll: () => void;
}

export function TerminalContextMenu({ menu, onClose, onCopy, onPaste, onSelectAll }: TerminalContextMenuProps) {
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useLatest(onClose);
  // Escape from the first moment: the terminal keeps the keyboard focus while the menu is open.
  usePopoverEscape(onClose);

  useEffect(() => {
    const onMouseDown = (e: MouseEvent): void => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      closeRef.current();
    };
    // Started one tick later, so the press that opened the menu cannot also close it.
    const timer = setTimeout(() => {
      document.addEventListener("mousedown", onMouseDown);
    }, 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onMouseDown);
    };
  }, []);

  const key = isMacPlatform(navigator.platform) ? "⌘" : "Ctrl";
  const { left, top } = menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);

  // Acting on mouse-down with the default prevented keeps the keyboard focus in the terminal.
  const act = (action: () => void) => (e: ReactMouseEvent) => {
    e.preventDefault();
    action();
  };

  return createPortal(
    <div className="term-ctx-menu" ref={ref} role="menu" style={{ left, top }}>
      <div
        className={menu.hasSelection ? "term-ctx-item" : "term-ctx-item disabled"}
        role="menuitem"
        aria-disabled={!menu.hasSelection}
        onMouseDown={menu.hasSelection ? act(onCopy) : (e) => e.preventDefault()}
      >
        <span>{t("menu.copy")}</span>
        <span className="term-ctx-hint">{key}+C</span>
      </div>
      <div className="term-ctx-item" role="menuitem" onMouseDown={act(onPaste)}>
        <span>{t("menu.paste")}</span>
        <span className="term-ctx-hint">{key}+V</span>
      </div>
      <div className="term-ctx-sep" role="separator" />
      <div className="term-ctx-item" role="menuitem" onMouseDown={act(onSelectAll)}>
        <span>{t("menu.select_all")}</span>
        <span className="term-ctx-hint">{key}+A</span>
      </div>
    </div>,
    document.body,
  );
}
