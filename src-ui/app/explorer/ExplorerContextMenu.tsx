// The right-click menu of the Explorer's rows: the row's path in three forms, the page-wide file clipboard, rename,
// delete (to the trash, see the backend) and reveal. Every change on disk is followed by a page "fs-refresh" for the
// folders concerned, so the tree does not wait for the file watcher.
import { useRef, type CSSProperties, type ReactNode } from "react";
import { usePopoverDismiss } from "../shared/usePopoverDismiss";
import { createPortal } from "react-dom";
import { backendApi, copyToClipboard } from "../api/backendApi";
import { useTranslate } from "../i18n/useTranslate";
import { getFileClipboard, pasteInto, pasteTarget, setFileClipboard } from "./fileClipboard";
import { dispatchFsRefresh, parentDir } from "./treeModel";
import "../shared/popover.css";
import "./ExplorerContextMenu.css";

export interface ContextMenuRequest {
  /** The pointer's window coordinates. */
  x: number;
  y: number;
  /** The row's path as listed: every character of its names as it is. */
  absolutePath: string;
  /** Relative to the tree's base folder: the workspace folder, or the drive or known folder. */
  relativePath: string;
  isDir: boolean;
  onRename: () => void;
}

export const MENU_WIDTH = 220;
export const MENU_HEIGHT = 320;

/**
 * Where the menu goes: below and right of the pointer, unless it would leave the window; then its bottom (right)
 * edge is pinned as far from the window's bottom (right) as the pointer is.
 */
export function menuPlacement(x: number, y: number, innerWidth: number, innerHeight: number): CSSProperties {
  const style: CSSProperties = {};
  if (y + MENU_HEIGHT > innerHeight) style.bottom = Math.max(0, innerHeight - y);
  else style.top = y;
  if (x + MENU_WIDTH > innerWidth) style.right = Math.max(0, innerWidth - x);
  else style.left = x;
  return style;
}

function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

const GLYPHS = {
  copy: <Glyph><rect x="8" y="8" width="12" height="12" rx="2" /><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2" /></Glyph>,
  at: <Glyph><circle cx="12" cy="12" r="4" /><path d="M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8" /></Glyph>,
  cut: <Glyph><circle cx="6" cy="6" r="3" /><circle cx="6" cy="18" r="3" /><path d="M20 4 8.1 15.9M14.5 14.5 20 20M8.1 8.1 12 12" /></Glyph>,
  paste: <Glyph><rect x="6" y="4" width="12" height="17" rx="2" /><path d="M9 4V3h6v1" /></Glyph>,
  rename: <Glyph><path d="M4 20h4L18.5 9.5a2.1 2.1 0 0 0-4-4L4 16z" /></Glyph>,
  trash: <Glyph><path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" /></Glyph>,
  folder: <Glyph><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" /></Glyph>,
};

export interface ExplorerContextMenuProps {
  request: ContextMenuRequest;
  onClose: () => void;
}

export function ExplorerContextMenu({ request, onClose }: ExplorerContextMenuProps) {
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  // A press outside or Escape closes it, also while a terminal has the keys: the terminal sees no Escape then.
  usePopoverDismiss(ref, undefined, onClose);

  const { absolutePath, relativePath, isDir } = request;
  const clipboard = getFileClipboard();

  const copyText = (text: string) => () => {
    void copyToClipboard(text);
    onClose();
  };
  const take = (action: "cut" | "copy") => () => {
    setFileClipboard({ action, path: absolutePath });
    onClose();
  };
  const paste = async () => {
    await pasteInto(pasteTarget(absolutePath, isDir));
    onClose();
  };
  const rename = () => {
    onClose();
    request.onRename();
  };
  const remove = async () => {
    onClose();
    try {
      await backendApi.fsDelete(absolutePath);
      dispatchFsRefresh(parentDir(absolutePath));
    } catch (error) {
      console.error("[Explorer] delete failed:", error);
    }
  };
  const reveal = async () => {
    onClose();
    try {
      await backendApi.showInFolder(absolutePath);
    } catch (error) {
      console.error("[Explorer] show in folder failed:", error);
    }
  };

  const item = (label: string, glyph: ReactNode, onClick: () => void, extra = "") => (
    <button type="button" role="menuitem" className={`ctx-menu-item${extra}`} onClick={onClick}>
      {glyph}
      <span>{label}</span>
    </button>
  );
  const divider = <div className="ctx-menu-divider" role="separator" />;

  return createPortal(
    <div
      className="ctx-menu explorer-ctx-menu"
      ref={ref}
      role="menu"
      style={menuPlacement(request.x, request.y, window.innerWidth, window.innerHeight)}
      onContextMenu={(e) => e.preventDefault()}
    >
      {item(t("menu.copy_abs"), GLYPHS.copy, copyText(absolutePath))}
      {item(t("menu.copy_rel"), GLYPHS.copy, copyText(relativePath))}
      {divider}
      {item(t("menu.copy_ref"), GLYPHS.at, copyText(`@${relativePath}`), " ctx-menu-hint")}
      {divider}
      {item(t("menu.cut"), GLYPHS.cut, take("cut"))}
      {item(t("menu.copy"), GLYPHS.copy, take("copy"))}
      {clipboard !== null && item(t("menu.paste"), GLYPHS.paste, () => void paste())}
      {divider}
      {item(t("menu.rename"), GLYPHS.rename, rename)}
      {item(t("menu.delete"), GLYPHS.trash, () => void remove())}
      {divider}
      {item(t("menu.show_in_folder"), GLYPHS.folder, () => void reveal())}
    </div>,
    document.body,
  );
}
