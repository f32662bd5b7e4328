import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeAnswer } from "../testing/fakeShell";
import { ExplorerContextMenu, menuPlacement, type ContextMenuRequest } from "./ExplorerContextMenu";
import { getFileClipboard, pasteTarget, setFileClipboard } from "./fileClipboard";
import { FS_REFRESH_EVENT, type FsRefreshDetail } from "./treeModel";

describe("menu placement", () => {
  // A 1000 x 800 window; the menu is taken as 220 x 320.
  it.each([
    ["top left", 10, 10, { top: 10, left: 10 }],
    ["100 px from the right", 900, 10, { top: 10, right: 100 }],
    ["100 px from the bottom", 10, 700, { bottom: 100, left: 10 }],
    ["bottom right corner", 990, 790, { bottom: 10, right: 10 }],
    ["exactly fitting", 780, 480, { top: 480, left: 780 }],
    ["beyond the window", 1200, 900, { bottom: 0, right: 0 }],
  ])("%s", (_name, x, y, expected) => {
    expect(menuPlacement(x, y, 1000, 800)).toEqual(expected);
  });
});

describe("paste target", () => {
  it.each([
    ["/w/proj/src/main.c", false, "/w/proj/src"],
    ["/w/proj/src", true, "/w/proj/src"],
    ["/w/a.txt", false, "/w"],
  ])("%s (folder: %s) pastes into %s", (path, isDir, target) => {
    expect(pasteTarget(path, isDir)).toBe(target);
  });
});

let refreshed: string[];
const recordRefresh = (e: Event) => refreshed.push((e as CustomEvent<FsRefreshDetail>).detail.dirPath);

function request(path: string, isDir: boolean, onRename = vi.fn()): ContextMenuRequest {
  return { x: 10, y: 10, absolutePath: path, relativePath: path.replace("/w/", ""), isDir, onRename };
}

function openMenu(req: ContextMenuRequest, answers: Record<string, FakeAnswer> = {}) {
  const shell = installFakeShell({ fs_paste: () => null, fs_delete: () => null, show_in_folder: () => null, ...answers });
  const onClose = vi.fn();
  render(
    <AppProvider>
      <ExplorerContextMenu request={req} onClose={onClose} />
    </AppProvider>,
  );
  return { shell, onClose };
}

const entry = (label: string) => screen.queryByRole("menuitem", { name: label });
const commands = (shell: ReturnType<typeof installFakeShell>) =>
  shell.invoke.mock.calls.map(([command, args]) => [command, args]).filter(([c]) => !String(c).startsWith("plugin:"));

beforeEach(() => {
  localStorage.setItem("tq-lang", "en");
  refreshed = [];
  setFileClipboard(null);
  window.addEventListener(FS_REFRESH_EVENT, recordRefresh);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  removeFakeShell();
  window.removeEventListener(FS_REFRESH_EVENT, recordRefresh);
});

describe("file clipboard", () => {
  it("a cut pasted on a file row moves into the file's folder, refreshes both folders and is used up", async () => {
    setFileClipboard({ action: "cut", path: "/w/proj/a.txt" });
    const { shell, onClose } = openMenu(request("/w/other/b.txt", false));
    await act(async () => fireEvent.click(entry("Paste")!));
    expect(commands(shell)).toEqual([["fs_paste", { action: "cut", srcPath: "/w/proj/a.txt", targetDir: "/w/other" }]]);
    expect(refreshed).toEqual(["/w/other", "/w/proj"]);
    expect(getFileClipboard()).toBeNull();
    expect(onClose).toHaveBeenCalled();
  });

  it("a copy pasted on a folder row goes into that folder and stays for a second paste", async () => {
    setFileClipboard({ action: "copy", path: "/w/proj/a.txt" });
    const first = openMenu(request("/w/other", true));
    await act(async () => fireEvent.click(entry("Paste")!));
    cleanup();
    const second = openMenu(request("/w/other", true));
    await act(async () => fireEvent.click(entry("Paste")!));
    const sent = [...commands(first.shell), ...commands(second.shell)];
    expect(sent.filter(([c]) => c === "fs_paste")).toHaveLength(2);
    expect(refreshed).toEqual(["/w/other", "/w/other"]);
    expect(getFileClipboard()).toEqual({ action: "copy", path: "/w/proj/a.txt" });
  });

  it("a failed cut-paste leaves the clipboard, refreshes nothing and logs the error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setFileClipboard({ action: "cut", path: "/w/proj/a.txt" });
    openMenu(request("/w/other", true), { fs_paste: () => { throw "Paste failed: exists"; } });
    await act(async () => fireEvent.click(entry("Paste")!));
    expect(getFileClipboard()).toEqual({ action: "cut", path: "/w/proj/a.txt" });
    expect(refreshed).toEqual([]);
    expect(error).toHaveBeenCalledWith("[Explorer] paste failed:", "Paste failed: exists");
  });

  it("Paste is offered only while the clipboard holds something; Cut and Copy fill it", () => {
    openMenu(request("/w/proj/a.txt", false));
    expect(entry("Paste")).toBeNull();
    fireEvent.click(entry("Cut")!);
    expect(getFileClipboard()).toEqual({ action: "cut", path: "/w/proj/a.txt" });
    fireEvent.click(entry("Copy")!);
    expect(getFileClipboard()).toEqual({ action: "copy", path: "/w/proj/a.txt" });
    cleanup();
    openMenu(request("/w/x", true));
    expect(entry("Paste")).not.toBeNull();
  });
});

describe("other entries", () => {
  it("Delete closes the menu before the command is sent, then refreshes the folder", async () => {
    const order: string[] = [];
    const { onClose } = openMenu(request("/w/proj/a.txt", false), {
      fs_delete: () => {
        order.push("fs_delete");
        return null;
      },
    });
    onClose.mockImplementation(() => order.push("close"));
    await act(async () => fireEvent.click(entry("Delete")!));
    expect(order).toEqual(["close", "fs_delete"]);
    expect(refreshed).toEqual(["/w/proj"]);
  });

  it("a failed delete refreshes nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    openMenu(request("/w/proj/a.txt", false), { fs_delete: () => { throw "Delete failed: no trash"; } });
    await act(async () => fireEvent.click(entry("Delete")!));
    expect(refreshed).toEqual([]);
    expect(error).toHaveBeenCalledWith("[Explorer] delete failed:", "Delete failed: no trash");
  });

  it("the path entries copy the absolute, relative and @reference forms", async () => {
    const copied: string[] = [];
    for (const label of ["Copy Absolute Path", "Copy Relative Path", "Copy as @reference"]) {
      const { shell } = openMenu(request("/w/proj/a.txt", false), {
        "plugin:clipboard-manager|write_text": (args) => copied.push((args as { text: string }).text),
      });
      await act(async () => fireEvent.click(entry(label)!));
      expect(shell.invoke).toHaveBeenCalled();
      cleanup();
    }
    expect(copied).toEqual(["/w/proj/a.txt", "proj/a.txt", "@proj/a.txt"]);
  });

  it("Rename closes and hands back to the row; Escape and a press outside close", () => {
    const onRename = vi.fn();
    const { onClose } = openMenu(request("/w/proj/a.txt", false, onRename));
    fireEvent.mouseDown(entry("Rename")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(entry("Rename")!);
    expect([onClose.mock.calls.length, onRename.mock.calls.length]).toEqual([1, 1]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  // The terminal's text area hands every key to its program and stops it there: the menu stayed open and the shell
  // got the Escape.
  it("Escape closes it while a terminal has the keys, and the terminal sees no Escape", () => {
    const { onClose } = openMenu(request("/w/proj/a.txt", false));
    const xterm = document.body.appendChild(document.createElement("div"));
    xterm.className = "xterm";
    const area = xterm.appendChild(document.createElement("textarea"));
    const program = vi.fn((e: Event) => e.stopPropagation());
    area.addEventListener("keydown", program);
    area.focus();
    fireEvent.keyDown(area, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(program).not.toHaveBeenCalled();
    xterm.remove();
  });
});
