// The page-wide file clipboard of the Explorer's context menu. Module state on purpose: it outlives the menu and the
// panel (a cut in one tab can be pasted after the Explorer was hidden) and ends with the page.
import { backendApi, type FsPasteAction } from "../api/backendApi";
import { dispatchFsRefresh, parentDir } from "./treeModel";

export interface FileClipboard {
  action: FsPasteAction;
  path: string;
}

let clipboard: FileClipboard | null = null;

export function getFileClipboard(): FileClipboard | null {
  return clipboard;
}

export function setFileClipboard(value: FileClipboard | null): void {
  clipboard = value;
}

/** The folder a paste on a row goes into: the row itself when it is a folder, else the file's folder. */
export function pasteTarget(absolutePath: string, isDir: boolean): string {
  return isDir ? absolutePath : parentDir(absolutePath);
}

/**
 * Pastes the clipboard into `targetDir`. A cut is used up by a successful paste; a copy stays and can be pasted
 * again; a failure leaves the clipboard as it was. Both folders concerned are refreshed after a success.
 */
export async function pasteInto(targetDir: string): Promise<void> {
  const entry = clipboard;
  if (entry === null) return;
  try {
    await backendApi.fsPaste(entry.action, entry.path, targetDir);
  } catch (error) {
    console.error("[Explorer] paste failed:", error);
    return;
  }
  dispatchFsRefresh(targetDir);
  if (entry.action === "cut") {
    dispatchFsRefresh(parentDir(entry.path));
    if (clipboard === entry) clipboard = null;
  }
}
