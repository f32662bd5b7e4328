import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DirEntry } from "../api/backendApi";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import type { ContextMenuRequest } from "./ExplorerContextMenu";
import { FileTree } from "./FileTree";
import { dispatchFsRefresh, FS_REFRESH_EVENT, parentDir, type FsRefreshDetail } from "./treeModel";

const file = (path: string, size = 10): DirEntry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: false, size });
const dir = (path: string): DirEntry => ({ ...file(path, 0), is_dir: true });

// A listing held in a promise answers when the test resolves it.
let disk: Record<string, DirEntry[] | Promise<DirEntry[]>>;
let shell: FakeShell;
let menus: ContextMenuRequest[];

function mount(node: React.ReactNode, iconTheme = "outline") {
  localStorage.setItem("tq-icon-theme", iconTheme);
  return render(<AppProvider>{node}</AppProvider>);
}
const listCalls = () => shell.invoke.mock.calls.filter(([c]) => c === "list_directory").map(([, a]) => (a as { path: string }).path);
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const header = (name: string) => screen.getByText(name).closest(".tree-dir-header")!;
const names = (root: Element) => [...root.querySelectorAll(".tree-fname, .tree-name")].map((n) => n.textContent);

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

// The tree as the Explorer draws a folder: its listing at the top, relative paths from that folder.
function tree(entries: DirEntry[], folder: string) {
  return <FileTree entries={entries} parentPath={folder} base={folder} onContextMenu={(r) => menus.push(r)} />;
}
// A tree whose one top row is the folder `path`.
const folder = (path = "/w/proj") => tree([dir(path)], parentDir(path));

describe("folder rows", () => {
  // Each click used to focus the row, taking the keyboard from the terminal and back, which delayed the folder's rows.
  it("open and close with Enter and Space; a mouse press does not take the focus", async () => {
    const { container } = mount(folder());
    const row = header("proj") as HTMLElement;
    expect(fireEvent.mouseDown(row)).toBe(false);
    row.focus();
    await act(async () => fireEvent.keyDown(row, { key: "Enter" }));
    expect(names(container)).toEqual(["proj", "src", "b.rs", "README.MD"]);
    await act(async () => fireEvent.keyDown(row, { key: " " }));
    expect(names(container)).toEqual(["proj"]);
  });

  it("list lazily, in folder-first order, and show icons by extension with size badges", async () => {
    const { container } = mount(folder());
    expect(listCalls()).toEqual([]);
    await act(async () => fireEvent.click(header("proj")));
    const rows = [...container.querySelectorAll(".file-tree-container > *")].slice(1).map((r) => r.textContent);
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
    expect(listCalls()).toEqual(["/w/proj", "/w/proj"]);
  });

  // The fault this guards against: in a folder no watcher follows (the home folder), a folder opened, closed and
  // opened again kept showing "(empty)" after a shell had made files in it.
  it.each([
    ["an empty listing", []],
    ["a failed listing", undefined],
  ])("a folder opened again after %s draws its kept rows at once, then what the disk holds now", async (_name, first) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    if (first === undefined) delete disk["/w/proj/src"];
    else disk["/w/proj/src"] = first;
    const { container } = mount(folder("/w/proj/src"));
    await act(async () => fireEvent.click(header("src")));
    expect(container.querySelector(".tree-note.empty")!.textContent).toBe("(empty)");
    fireEvent.click(header("src"));
    let answer: (list: DirEntry[]) => void = () => undefined;
    disk["/w/proj/src"] = new Promise((resolve) => (answer = resolve));
    await act(async () => fireEvent.click(header("src")));
    expect(container.querySelector(".tree-note")!.textContent).toBe("(empty)");
    await act(async () => answer([file("/w/proj/src/made.sh")]));
    expect(names(container)).toEqual(["src", "made.sh"]);
    expect(listCalls()).toEqual(["/w/proj/src", "/w/proj/src"]);
    expect(warn.mock.calls).toEqual(first === undefined ? [["[Explorer] list_directory failed:", "Read failed: No such file or directory"]] : []);
  });

  it("a listing asked on opening again is dropped when the folder closed and opened once more meanwhile", async () => {
    const { container } = mount(folder());
    await act(async () => fireEvent.click(header("proj")));
    const answers: ((list: DirEntry[]) => void)[] = [];
    for (let i = 0; i < 2; i++) {
      fireEvent.click(header("proj"));
      disk["/w/proj"] = new Promise((resolve) => answers.push(resolve));
      await act(async () => fireEvent.click(header("proj")));
    }
    await act(async () => answers[1]!([file("/w/proj/newest.ts")]));
    await act(async () => answers[0]!([file("/w/proj/older.ts")]));
    expect(names(container)).toEqual(["proj", "newest.ts"]);
  });

  it("an fs-refresh re-lists only the open row it names; a closed row forgets its listing", async () => {
    const { container } = mount(folder());
    await act(async () => fireEvent.click(header("proj")));
    await act(async () => fireEvent.click(header("src")));
    fireEvent.click(header("src"));
    disk["/w/proj"] = [...(disk["/w/proj"] as DirEntry[]), file("/w/proj/new.ts")];
    disk["/w/proj/src"] = [];
    dispatchFsRefresh("/w/proj//");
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
    mount(tree([file("/w/proj/a.txt")], "/w/proj/"));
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

  // The fault this guards against: a one-line field drops a line break from its text, so renaming a folder whose
  // name held one showed the name without it and saved it without it.
  it("keeps a line break in the name that the edit did not touch, shown in the field as its picture", async () => {
    mount(tree([dir("/w/proj/old\nnotes")], "/w/proj"));
    fireEvent.contextMenu(document.querySelector(".tree-dir-header")!);
    act(() => menus[0]!.onRename());
    const input = document.querySelector<HTMLInputElement>(".tree-rename-input")!;
    expect(input.value).toBe("old\u240anotes");
    fireEvent.change(input, { target: { value: "new\u240anotes" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(renames()).toEqual([{ path: "/w/proj/old\nnotes", newName: "new\nnotes" }]);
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
    const { container, unmount } = mount(tree([file("/w/x.py")], "/w"), "devicon");
    const mask = container.querySelector<HTMLElement>(".icon-svg.icon-svg-mask")!;
    expect(mask.getAttribute("role")).toBe("img");
    expect(mask.getAttribute("aria-label")).toBe("file");
    expect(mask.style.maskImage || mask.style.getPropertyValue("-webkit-mask-image")).toContain("/icons/themes/devicon/py.svg");
    unmount();
    const other = mount(tree([file("/w/x.py")], "/w"), "fluent");
    const img = other.container.querySelector<HTMLImageElement>("img.icon-svg")!;
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("/icons/themes/fluent/file.svg");
  });
});

describe("the drawn window", () => {
  // A scroller 240 px (10 rows) tall holding the tree; jsdom lays nothing out, so the tree's position follows the
  // scroll position as a browser's would.
  function mountScrolled(entries: DirEntry[]) {
    const view = mount(
      <div className="scroll-panel">
        <FileTree entries={entries} parentPath="/w" base="/w" onContextMenu={(r) => menus.push(r)} />
      </div>,
    );
    const scroller = view.container.querySelector<HTMLElement>(".scroll-panel")!;
    const tree = scroller.querySelector<HTMLElement>(".file-tree-container")!;
    let top = 0;
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 240 });
    Object.defineProperty(scroller, "scrollTop", { configurable: true, get: () => top, set: (v: number) => (top = v) });
    vi.spyOn(tree, "getBoundingClientRect").mockImplementation(() => new DOMRect(0, -top, 200, 0));
    const scrollTo = (px: number) =>
      act(() => {
        top = px;
        fireEvent.scroll(scroller);
      });
    act(() => fireEvent(window, new Event("resize")));
    scrollTo(0);
    return { ...view, scroller, tree, scrollTo, scrollTop: () => top };
  }
  // The height a drawn element takes with the margins standing for rows not drawn; a row's offset from the tree's top.
  const px = (v: string) => parseFloat(v || "0");
  const inner = (el: Element): number => {
    const style = (el as HTMLElement).style;
    if (style.height !== "") return px(style.height);
    if (el.matches(".tree-dir-header, .tree-file, .tree-note")) return 24;
    return [...el.children].reduce((sum, child) => sum + outer(child), 0);
  };
  const outer = (el: Element) => px((el as HTMLElement).style.marginTop) + px((el as HTMLElement).style.marginBottom) + inner(el);
  const offsetOf = (row: HTMLElement, tree: HTMLElement) => {
    let y = 0;
    for (let el: Element = row; el !== tree; el = el.parentElement!) {
      y += px((el as HTMLElement).style.marginTop);
      for (let sib = el.previousElementSibling; sib !== null; sib = sib.previousElementSibling) y += outer(sib);
    }
    return y;
  };
  const many = (dir: string, n: number) => Array.from({ length: n }, (_, i) => file(`${dir}/f${String(i).padStart(4, "0")}.ts`));

  it("draws the rows near the view of a nested open folder, each at its place in the whole tree", async () => {
    disk["/w/big"] = many("/w/big", 5000);
    const { container, tree, scrollTo } = mountScrolled([dir("/w/big"), file("/w/z.md")]);
    await act(async () => fireEvent.click(header("big")));
    expect(container.querySelectorAll(".tree-file").length).toBeLessThan(60);
    expect(names(container).slice(0, 3)).toEqual(["big", "f0000.ts", "f0001.ts"]);

    scrollTo(3000 * 24);
    const row = screen.getByText("f2999.ts").closest<HTMLElement>(".tree-file")!;
    expect(offsetOf(row, tree)).toBe(3000 * 24);
    expect(container.querySelectorAll(".tree-file").length).toBeLessThan(60);

    // The end: the last entry, then the file after the folder; the tree keeps its whole height.
    scrollTo(5002 * 24 - 240);
    expect(names(container).slice(-2)).toEqual(["f4999.ts", "z.md"]);
    expect(offsetOf(screen.getByText("z.md").closest<HTMLElement>(".tree-file")!, tree)).toBe(5001 * 24);
    expect(inner(tree)).toBe(5002 * 24);
  });

  it("renames in place a row scrolled into view, and keeps the field while it is scrolled away", async () => {
    disk["/w/big"] = many("/w/big", 500);
    const { container, scrollTo, scrollTop } = mountScrolled([dir("/w/big")]);
    await act(async () => fireEvent.click(header("big")));
    scrollTo(400 * 24);
    fireEvent.contextMenu(screen.getByText("f0401.ts"));
    act(() => menus[0]!.onRename());
    const input = document.querySelector<HTMLInputElement>(".tree-rename-input")!;
    expect(input.closest(".tree-file")!.querySelector(".tree-badge")!.textContent).toBe("10 B");
    scrollTo(0);
    expect(document.querySelector(".tree-rename-input")).toBe(input);
    expect(container.querySelectorAll(".tree-file").length).toBeLessThan(60);
    fireEvent.change(input, { target: { value: "renamed.ts" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(shell.invoke.mock.calls.filter(([c]) => c === "fs_rename").map(([, a]) => a)).toEqual([{ path: "/w/big/f0401.ts", newName: "renamed.ts" }]);
    expect(scrollTop()).toBe(0);
  });

  it("a row element taken over by another entry shows, opens the menu of and renames that entry", async () => {
    disk["/w/big"] = many("/w/big", 500);
    const { scrollTo } = mountScrolled([dir("/w/big")]);
    await act(async () => fireEvent.click(header("big")));
    const element = screen.getByText("f0005.ts").closest(".tree-file")!;
    // The old row's rename field, left with Escape, must not come back on the element's next entry.
    fireEvent.contextMenu(element);
    act(() => menus[0]!.onRename());
    fireEvent.keyDown(document.querySelector(".tree-rename-input")!, { key: "Escape" });
    scrollTo(300 * 24);
    expect(element.isConnected).toBe(true);
    const shown = element.querySelector(".tree-fname")!.textContent!;
    expect(shown).not.toBe("f0005.ts");
    expect(element.querySelector(".tree-rename-input")).toBeNull();
    fireEvent.contextMenu(element);
    expect(menus[1]!.absolutePath).toBe(`/w/big/${shown}`);
    act(() => menus[1]!.onRename());
    const input = element.querySelector<HTMLInputElement>(".tree-rename-input")!;
    expect(input.value).toBe(shown);
    fireEvent.change(input, { target: { value: "renamed.ts" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(shell.invoke.mock.calls.filter(([c]) => c === "fs_rename").map(([, a]) => a)).toEqual([{ path: `/w/big/${shown}`, newName: "renamed.ts" }]);
  });

  it("brings a row put into rename mode back into view when it was scrolled away", async () => {
    disk["/w/big"] = many("/w/big", 500);
    const { scrollTo, scrollTop } = mountScrolled([dir("/w/big")]);
    await act(async () => fireEvent.click(header("big")));
    scrollTo(200 * 24);
    fireEvent.contextMenu(screen.getByText("f0210.ts"));
    scrollTo(0);
    act(() => menus[0]!.onRename());
    // Row 211 (the folder's row is row 0) ends at the bottom edge of the 240 px view.
    expect(scrollTop()).toBe(212 * 24 - 240);
    expect((document.querySelector<HTMLInputElement>(".tree-rename-input")!).value).toBe("f0210.ts");
  });

  it("a refresh of an open folder scrolled far down re-lists it and draws its new rows in place", async () => {
    disk["/w/big"] = many("/w/big", 1000);
    const { container, scrollTo } = mountScrolled([dir("/w/big")]);
    await act(async () => fireEvent.click(header("big")));
    scrollTo(990 * 24);
    disk["/w/big"] = [...many("/w/big", 1000), file("/w/big/zz-new.ts")];
    dispatchFsRefresh("/w/big");
    await settle();
    scrollTo(1002 * 24 - 240);
    expect(names(container).slice(-2)).toEqual(["f0999.ts", "zz-new.ts"]);
  });

  // Row elements pass from rows leaving the view to rows coming into it. The focus went along with the element: a
  // folder row reached with Tab and scrolled away showed another folder, and Enter opened that one (d0386 for d0002).
  describe("a folder row that holds the keyboard", () => {
    const folders = (n: number) => Array.from({ length: n }, (_, i) => dir(`/w/big/d${String(i).padStart(4, "0")}`));
    const focusedName = () => document.activeElement?.closest(".tree-dir-header")?.querySelector(".tree-name")?.textContent ?? null;

    it("stays the same folder while the tree scrolls, and Enter opens that folder", async () => {
      disk["/w/big"] = folders(500);
      disk["/w/big/d0002"] = [file("/w/big/d0002/inside.txt")];
      const { container, scrollTo } = mountScrolled([dir("/w/big")]);
      await act(async () => fireEvent.click(header("big")));
      (header("d0002") as HTMLElement).focus();
      for (const rows of [400, 120, 0, 480]) {
        scrollTo(rows * 24);
        expect(focusedName()).toBe("d0002");
      }
      expect(container.querySelectorAll(".tree-dir").length).toBeLessThan(60);
      await act(async () => fireEvent.keyDown(document.activeElement!, { key: "Enter" }));
      expect(listCalls()).toEqual(["/w/big", "/w/big/d0002"]);
      scrollTo(0);
      expect(screen.getByText("inside.txt")).not.toBeNull();
    });

    // A row that goes under the keyboard hands it to the folder row that now stands in its place, deliberately: that
    // row is the one kept drawn and opened by Enter, wherever the tree scrolls.
    it("hands the focus to the row that took its place when its folder closes under it, and keeps it there", async () => {
      disk["/w/big"] = folders(500);
      disk["/w/next"] = [file("/w/next/in-next.txt")];
      const { scrollTo } = mountScrolled([dir("/w/big"), dir("/w/next")]);
      await act(async () => fireEvent.click(header("big")));
      act(() => (header("d0000") as HTMLElement).focus());
      await act(async () => fireEvent.click(header("big")));
      expect(focusedName()).toBe("next");
      await act(async () => fireEvent.click(header("big")));
      scrollTo(250 * 24);
      expect(focusedName()).toBe("next");
      await act(async () => fireEvent.keyDown(document.activeElement!, { key: "Enter" }));
      expect(listCalls()).toContain("/w/next");
      // The next row reached with the keyboard is taken and kept as usual.
      scrollTo(0);
      act(() => (header("d0001") as HTMLElement).focus());
      scrollTo(400 * 24);
      expect(focusedName()).toBe("d0001");
    });
  });
});

describe("a press on a folder row", () => {
  // The row's press keeps the focus off the row (the terminal keeps the keyboard), which also kept an open rename or
  // task title from losing the focus: the press no longer ended the edit, as a press anywhere else does.
  it("ends a rename being typed, and the title being typed in a field of the page", async () => {
    mount(tree([dir("/w/proj/src"), file("/w/proj/a.txt")], "/w/proj"));
    fireEvent.contextMenu(screen.getByText("a.txt"));
    act(() => menus[0]!.onRename());
    const input = document.querySelector<HTMLInputElement>(".tree-rename-input")!;
    fireEvent.change(input, { target: { value: "b.txt" } });
    expect(fireEvent.mouseDown(header("src"))).toBe(false);
    expect(shell.invoke.mock.calls.filter(([c]) => c === "fs_rename").map(([, a]) => a)).toEqual([{ path: "/w/proj/a.txt", newName: "b.txt" }]);
    expect(document.querySelector(".tree-rename-input")).toBeNull();

    const title = document.body.appendChild(document.createElement("input"));
    title.focus();
    fireEvent.mouseDown(header("src"));
    expect(document.activeElement).not.toBe(title);
    title.remove();
  });

  it("leaves a terminal's own input with the keyboard", () => {
    mount(tree([dir("/w/proj/src")], "/w/proj"));
    const term = document.body.appendChild(document.createElement("div"));
    term.className = "xterm";
    const keys = term.appendChild(document.createElement("textarea"));
    keys.focus();
    fireEvent.mouseDown(header("src"));
    expect(document.activeElement).toBe(keys);
    term.remove();
  });
});
