import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DirEntry } from "../api/backendApi";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import type { ContextMenuRequest } from "./ExplorerContextMenu";
import { FileNode, FolderNode } from "./FileTree";
import { dispatchFsRefresh, FS_REFRESH_EVENT, type FsRefreshDetail } from "./treeModel";

const file = (path: string, size = 10): DirEntry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: false, size });
const dir = (path: string): DirEntry => ({ ...file(path, 0), is_dir: true });

let disk: Record<string, DirEntry[]>;
let shell: FakeShell;
let menus: ContextMenuRequest[];

function mount(node: React.ReactNode, iconTheme = "outline") {
  localStorage.setItem("tq-icon-theme", iconTheme);
  return render(<AppProvider>{node}</AppProvider>);
}
const listCalls = () => shell.invoke.mock.calls.filter(([c]) => c === "list_directory").map(([, a]) => (a as { path: string }).path);
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const header = (name: string) => screen.getByText(name).closest(".tree-dir-header")!;

beforeEach(() => {
  menus = [];
  disk = {
    "/w/proj": [file("/w/proj/b.rs"), dir("/w/proj/src"), file("/w/proj/README.MD", 2048)],
    "/w/proj/src": [file("/w/proj/src/main.c")],
  };
  shell = installFakeShell({
    list_directory: (args) => {
      const listing = disk[(args as { path: string }).path];
      if (listing === undefined) throw "Read failed: No such file or directory";
      return listing;
    },
    fs_rename: () => null,
  });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  localStorage.clear();
});

function folder(path = "/w/proj") {
  return <FolderNode name={path.slice(path.lastIndexOf("/") + 1)} path={path} base="/w" onContextMenu={(r) => menus.push(r)} />;
}

describe("folder rows", () => {
  it("list lazily, once, in folder-first order, and show icons by extension with size badges", async () => {
    const { container } = mount(folder());
    expect(listCalls()).toEqual([]);
    await act(async () => fireEvent.click(header("proj")));
    const rows = [...container.querySelectorAll(".tree-children > *")].map((r) => r.textContent);
    expect(rows).toEqual(["src", "b.rs10 B", "README.MD2.0 KB"]);
    const icons = [...container.querySelectorAll("img.icon-svg")].map((i) => i.getAttribute("src"));
    expect(icons).toEqual([
      "/icons/themes/outline/folder-open.svg",
      "/icons/themes/outline/folder-closed.svg",
      "/icons/themes/outline/rs.svg",
      "/icons/themes/outline/md.svg",
    ]);
    fireEvent.click(header("proj"));
    await act(async () => fireEvent.click(header("proj")));
    expect(listCalls()).toEqual(["/w/proj"]);
  });

  it("a failed listing shows (empty) and is not asked again on reopening", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    mount(folder("/w/gone"));
    await act(async () => fireEvent.click(header("gone")));
    expect(screen.getByText("(empty)")).toBeTruthy();
    fireEvent.click(header("gone"));
    await act(async () => fireEvent.click(header("gone")));
    expect(listCalls()).toEqual(["/w/gone"]);
    expect(warn).toHaveBeenCalledWith("[Explorer] list_directory failed:", "Read failed: No such file or directory");
  });

  it("an fs-refresh re-lists only the open row it names; a closed row forgets its listing", async () => {
    const { container } = mount(folder());
    await act(async () => fireEvent.click(header("proj")));
    await act(async () => fireEvent.click(header("src")));
    fireEvent.click(header("src"));
    disk["/w/proj"] = [...disk["/w/proj"]!, file("/w/proj/new.ts")];
    disk["/w/proj/src"] = [];
    dispatchFsRefresh("/w/proj\\");
    dispatchFsRefresh("/w/proj/src/");
    await settle();
    expect(listCalls()).toEqual(["/w/proj", "/w/proj/src", "/w/proj"]);
    expect(container.textContent).toContain("new.ts");
    await act(async () => fireEvent.click(header("src")));
    expect(listCalls()).toEqual(["/w/proj", "/w/proj/src", "/w/proj", "/w/proj/src"]);
  });

  it("a right click opens the menu with slashed, relative paths and does not reach enclosing rows", async () => {
    mount(folder());
    await act(async () => fireEvent.click(header("proj")));
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
    fireEvent(header("src"), event);
    expect(event.defaultPrevented).toBe(true);
    expect(menus).toHaveLength(1);
    expect(menus[0]).toMatchObject({ x: 40, y: 50, absolutePath: "/w/proj/src", relativePath: "proj/src", isDir: true });
  });
});

describe("rename in place", () => {
  const renamed: string[] = [];
  const record = (e: Event) => renamed.push((e as CustomEvent<FsRefreshDetail>).detail.dirPath);
  beforeEach(() => {
    renamed.length = 0;
    window.addEventListener(FS_REFRESH_EVENT, record);
  });
  afterEach(() => window.removeEventListener(FS_REFRESH_EVENT, record));

  function startRename(text: string) {
    mount(<FileNode entry={file("/w/proj/a.txt")} parentPath="/w/proj/" base="/w" onContextMenu={(r) => menus.push(r)} />);
    fireEvent.contextMenu(screen.getByText("a.txt"));
    act(() => menus[0]!.onRename());
    const input = document.querySelector<HTMLInputElement>(".tree-rename-input")!;
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
    fireEvent.change(input, { target: { value: text } });
    return input;
  }
  const renames = () => shell.invoke.mock.calls.filter(([c]) => c === "fs_rename").map(([, a]) => a);

  it.each([
    ["  b.txt  ", [{ path: "/w/proj/a.txt", newName: "b.txt" }]],
    ["   ", []],
    ["a.txt", []],
  ])("Enter with %j renames %j", async (text, expected) => {
    const input = startRename(text);
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    fireEvent.blur(input);
    expect(renames()).toEqual(expected);
    expect(renamed).toEqual(expected.length > 0 ? ["/w/proj"] : []);
    expect(document.querySelector(".tree-rename-input")).toBeNull();
  });

  it("Escape leaves without renaming; a failure is logged and refreshes nothing", async () => {
    fireEvent.keyDown(startRename("c.txt"), { key: "Escape" });
    expect(renames()).toEqual([]);
    cleanup();
    menus = [];
    shell = installFakeShell({ fs_rename: () => { throw "Rename failed: exists"; } });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const input = startRename("c.txt");
    await act(async () => fireEvent.blur(input));
    expect(error).toHaveBeenCalledWith("[Explorer] rename failed:", "Rename failed: exists");
    expect(renamed).toEqual([]);
  });
});

describe("themed icons", () => {
  it("devicon paints a mask in the accent colour; other themes fall back to their file.svg", () => {
    const { container, unmount } = mount(<FileNode entry={file("/w/x.py")} parentPath="/w" base="/w" onContextMenu={() => undefined} />, "devicon");
    const mask = container.querySelector<HTMLElement>(".icon-svg.icon-svg-mask")!;
    expect(mask.getAttribute("role")).toBe("img");
    expect(mask.getAttribute("aria-label")).toBe("file");
    expect(mask.style.maskImage || mask.style.getPropertyValue("-webkit-mask-image")).toContain("/icons/themes/devicon/py.svg");
    unmount();
    const other = mount(<FileNode entry={file("/w/x.py")} parentPath="/w" base="/w" onContextMenu={() => undefined} />, "fluent");
    const img = other.container.querySelector<HTMLImageElement>("img.icon-svg")!;
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("/icons/themes/fluent/file.svg");
  });
});
