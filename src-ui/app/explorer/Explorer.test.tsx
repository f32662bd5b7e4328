import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Explorer } from "./Explorer";
import { AppearanceButtons } from "../menus";
import { StoreProbe, type StoreWindow } from "../testing/testStore";
import { AppProvider, type UiState } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeAnswer } from "../testing/fakeShell";
import { setFileClipboard } from "./fileClipboard";

let store: Partial<StoreWindow>;

function renderExplorer(stored: Record<string, string> = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  store = {};
  return render(
    <AppProvider>
      <StoreProbe into={store} />
      <Explorer menus={<AppearanceButtons />} />
    </AppProvider>,
  );
}

const langButton = () => document.querySelector<HTMLElement>(".panel-header .lang-btn")!;
const themeButton = () => screen.getByRole("button", { name: "Appearance" });
const langMenu = () => document.querySelector(".lang-dropdown");
const themeMenu = () => document.querySelector(".theme-menu");

/** A full click as a user makes it: the press reaches the document's listeners before the click. */
function press(el: Element) {
  fireEvent.mouseDown(el);
  fireEvent.click(el);
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeShell();
  localStorage.clear();
});

describe("Explorer header", () => {
  it("shows the brand, the three controls and the two tabs", () => {
    const { container } = renderExplorer({ "tq-lang": "ja" });
    const header = container.querySelector(".explorer-panel > .panel-header")!;
    expect(header.querySelector(".brand svg")).not.toBeNull();
    expect(header.querySelector(".brand")!.textContent).toBe("Tasven CLI");
    const buttons = [...header.querySelectorAll(".window-controls > button")];
    expect(buttons.map((b) => b.className)).toEqual(["icon-btn xs lang-btn lang-glyph", "icon-btn xs theme-btn", "icon-btn xs"]);
    expect(langButton().textContent).toBe("あ");
    expect([...container.querySelectorAll(".explorer-tabs .explorer-tab")].map((b) => b.className)).toEqual([
      "explorer-tab",
      "explorer-tab active",
    ]);
  });

  it("the composer button toggles the composer and shows its state", () => {
    renderExplorer();
    const composer = screen.getByRole("button", { name: "Composer" });
    const glyph = () => composer.querySelector("svg")!.innerHTML;
    const closedGlyph = glyph();
    fireEvent.click(composer);
    expect(store.state!.gambitOpen).toBe(true);
    expect(composer.classList.contains("active")).toBe(true);
    expect(glyph()).not.toBe(closedGlyph);
    fireEvent.click(composer);
    expect(store.state!.gambitOpen).toBe(false);
    expect(composer.classList.contains("active")).toBe(false);
  });
});

describe("opening and closing the menus", () => {
  it.each([
    ["its own button again", () => press(themeButton()), "none"],
    ["a press outside", () => fireEvent.mouseDown(document.body), "none"],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" }), "none"],
    ["a press inside", () => press(document.querySelector(".theme-shape-chip")!), "theme"],
    ["the language button", () => press(langButton()), "lang"],
  ])("the theme menu, then %s", (_name, action, open) => {
    renderExplorer();
    press(themeButton());
    expect(themeMenu()).not.toBeNull();
    act(action);
    expect([themeMenu() !== null, langMenu() !== null]).toEqual([open === "theme", open === "lang"]);
  });

  it.each([
    ["its own button again", () => press(langButton()), "none"],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" }), "none"],
    ["a press outside", () => fireEvent.mouseDown(document.body), "none"],
    ["the theme button", () => press(themeButton()), "theme"],
  ])("the language menu, then %s", (_name, action, open) => {
    renderExplorer();
    press(langButton());
    expect(langMenu()).not.toBeNull();
    act(action);
    expect([themeMenu() !== null, langMenu() !== null]).toEqual([open === "theme", open === "lang"]);
  });
});

describe("language menu in the panel", () => {
  it.each<[string, string, string, Record<string, string>]>([
    ["de", "De", "Farben", { "tq-lang": "de" }],
    ["en", "A", "Colors", { "tq-lang": "en" }],
    ["ko", "가", "색상", { "tq-lang": "ko" }],
  ])("choosing %s closes the menu, changes the glyph and the texts, and is stored", (code, glyph, heading, stored) => {
    renderExplorer({ "tq-lang": "zh-CN" });
    press(langButton());
    const rows = [...document.querySelectorAll<HTMLElement>(".lang-dropdown .ctx-menu-item")];
    expect(rows).toHaveLength(11);
    press(rows.find((r) => r.lang === code)!);
    expect(langMenu()).toBeNull();
    expect(store.state!.currentLang).toBe(code);
    expect(langButton().textContent).toBe(glyph);
    press(themeButton());
    expect(document.querySelector(".theme-section-title")!.textContent).toBe(heading);
    expect(localStorage.getItem("tq-lang")).toBe(stored["tq-lang"]);
  });
});

describe("theme menu in the panel", () => {
  function openThemeMenu(stored: Record<string, string> = {}) {
    renderExplorer({ "tq-lang": "en", "tq-bg-init": "1", ...stored });
    press(themeButton());
    return themeMenu()!;
  }

  it.each<[string, string, keyof UiState, string, string | null]>([
    ["colour theme", ".theme-swatch[data-theme-code=\"sakura\"]", "currentTheme", "sakura", null],
    ["shape", ".theme-shape-chip:nth-child(3)", "currentShape", "sharp", null],
    ["icon theme", '.icon-theme-chip[title="symbols"]', "iconTheme", "symbols", "tq-icon-theme"],
    ["terminal colour", '.term-fg-chip[aria-label="Terminal colour green"]', "termColorScheme", "green", "tq-term-scheme"],
  ])("%s: applies at once and the open menu shows it", (_name, selector, field, value, key) => {
    const menu = openThemeMenu();
    const control = menu.querySelector<HTMLElement>(selector)!;
    press(control);
    expect(store.state![field]).toBe(value);
    expect(control.classList.contains("active")).toBe(true);
    expect(menu.querySelectorAll(`.active`)).toHaveLength(4);
    expect(themeMenu()).toBe(menu);
    if (key !== null) expect(localStorage.getItem(key)).toBe(value);
  });

  it.each([
    ["45", 45],
    ["0", 0],
    ["80", 80],
    // Outside the slider's range the input itself clamps, and the store clamps again behind it.
    ["95", 80],
    ["-10", 0],
  ])("dimming slider set to %s shows and stores %i", (input, dim) => {
    const menu = openThemeMenu();
    const slider = menu.querySelector<HTMLInputElement>('input[aria-label="Wallpaper dim"]')!;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["0", "80", "5", "30"]);
    fireEvent.change(slider, { target: { value: input } });
    expect(store.state!.wallpaperDim).toBe(dim);
    expect(menu.querySelector(".theme-dim-value")!.textContent).toBe(`${dim}%`);
  });

  it("removing the wallpaper turns the button into the picker, and a picked video brings it back", async () => {
    installFakeShell({ "plugin:dialog|open": () => "/home/u/clips/rain.webm" });
    const menu = openThemeMenu({ "tq-bg-path": "/wallpapers/default.png", "tq-bg-type": "image" });
    const bgButton = () => menu.querySelector<HTMLElement>(".theme-bg-btn")!;
    expect(bgButton().classList.contains("has-bg")).toBe(true);

    press(bgButton());
    expect([store.state!.bgPath, store.state!.bgType]).toEqual(["", "none"]);
    expect(bgButton().classList.contains("has-bg")).toBe(false);
    expect([localStorage.getItem("tq-bg-path"), localStorage.getItem("tq-bg-init")]).toEqual([null, "1"]);

    await act(async () => press(bgButton()));
    expect([store.state!.bgPath, store.state!.bgType]).toEqual(["/home/u/clips/rain.webm", "video"]);
    expect(bgButton().classList.contains("has-bg")).toBe(true);
    expect(themeMenu()).toBe(menu);
  });
});

describe("panel body", () => {
  const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  const entries = (dir: string, ...names: string[]) => names.map((name) => ({ name, path: `${dir}/${name}`, is_dir: !name.includes("."), size: 1 }));
  const calls = (shell: ReturnType<typeof installFakeShell>) =>
    shell.invoke.mock.calls.map(([c, a]) => `${c}${a && "path" in a ? ` ${(a as { path: string }).path}` : ""}`);

  function openPanel(answers: Record<string, FakeAnswer> = {}) {
    const shell = installFakeShell({
      list_directory: (args) => entries((args as { path: string }).path, "src", "a.txt"),
      start_fs_watcher: () => null,
      stop_fs_watcher: () => null,
      list_drives: () => [{ path: "/home/u", label: "Home", kind: "home" }],
      "plugin:app|version": () => "1.8.8",
      ...answers,
    });
    const view = renderExplorer({ "tq-lang": "en" });
    act(() => {
      store.dispatch!({ type: "ADD_TERMINAL", session: { id: "a", tool: "claude", folderPath: "/w/a" } });
      store.dispatch!({ type: "ADD_TERMINAL", session: { id: "b", tool: "codex", folderPath: "/w/b" } });
      store.dispatch!({ type: "ADD_TERMINAL", session: { id: "r", tool: "remote", folderPath: null } });
      store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: "a" });
    });
    return { shell, ...view };
  }
  const activate = (id: string) => act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id }));
  const tabButton = (name: string) => screen.getByRole("tab", { name });

  it("lists the active tab's folder and stops the old watcher before starting the new one", async () => {
    const { shell, container } = openPanel();
    await flush();
    expect(container.querySelector(".workspace-dir-path")!.textContent).toBe("/w/a");
    expect([...container.querySelectorAll(".file-tree-container > *")].map((r) => r.textContent)).toEqual(["src", "a.txt1 B"]);
    shell.invoke.mockClear();
    activate("b");
    await flush();
    const sent = calls(shell);
    expect(sent.indexOf("stop_fs_watcher")).toBeLessThan(sent.indexOf("start_fs_watcher /w/b"));
    expect(sent).toContain("list_directory /w/b");
  });

  it("drops a root listing that answers after the folder changed", async () => {
    let answerA: (list: unknown) => void = () => undefined;
    const { container } = openPanel({
      list_directory: (args) => {
        const path = (args as { path: string }).path;
        return path === "/w/a" ? new Promise((resolve) => (answerA = resolve)) : entries(path, "b-only.txt");
      },
    });
    await flush();
    expect(container.querySelectorAll(".shimmer-box")).toHaveLength(24);
    activate("b");
    await flush();
    answerA(entries("/w/a", "a-only.txt"));
    await flush();
    expect(container.querySelector(".file-tree-container")!.textContent).toBe("b-only.txt1 B");
  });

  it("the folder button sets the folder, then restarts the tab under a new id", async () => {
    installFakeShell({
      "plugin:dialog|open": () => "/w/chosen",
      list_directory: () => [],
      start_fs_watcher: () => null,
      stop_fs_watcher: () => null,
    });
    const { container } = renderExplorer({ "tq-lang": "en" });
    act(() => store.dispatch!({ type: "ADD_TERMINAL", session: { id: "a", tool: "claude", folderPath: null } }));
    expect(container.querySelector(".workspace-dir-path")!.textContent).toBe("Click to select working directory");
    await act(async () => fireEvent.click(container.querySelector(".workspace-dir-btn")!));
    const tab = store.state!.terminals.find((t) => t.folderPath === "/w/chosen")!;
    expect(tab.id).not.toBe("a");
    expect(store.state!.activeTerminalId).toBe(tab.id);
  });

  it("a remote tab switches to My Computer, and returning to a folder tab stays there", async () => {
    const { container } = openPanel();
    activate("r");
    await flush();
    expect(tabButton("My Computer").className).toBe("explorer-tab active");
    expect(container.querySelector(".file-tree-container")!.textContent).toBe("Home");
    activate("a");
    await flush();
    expect(tabButton("My Computer").className).toBe("explorer-tab active");
  });

  it("an empty drive list keeps the loading text and is asked again on the next visit", async () => {
    const { shell, container } = openPanel({ list_drives: () => [] });
    fireEvent.click(tabButton("My Computer"));
    await flush();
    expect(container.querySelector(".explorer-loading")!.textContent).toBe("Loading drives...");
    fireEvent.click(tabButton("Workspace"));
    fireEvent.click(tabButton("My Computer"));
    await flush();
    expect(calls(shell).filter((c) => c === "list_drives")).toHaveLength(2);
  });

  it("choosing the Workspace tab again lists the root again, and draws the listing held meanwhile", async () => {
    const { shell, container } = openPanel();
    await flush();
    fireEvent.click(tabButton("My Computer"));
    await flush();
    shell.invoke.mockClear();
    fireEvent.click(tabButton("Workspace"));
    expect(container.querySelector(".file-tree-container")!.textContent).toBe("srca.txt1 B");
    await flush();
    expect(calls(shell).filter((c) => c.startsWith("list_directory"))).toEqual(["list_directory /w/a"]);
  });

  it.each([
    ["en", "Not watched: reopen a folder to see changes on disk"],
    ["ja", "監視していません：フォルダーを開き直すとディスク上の変更が表示されます"],
  ])("a folder the watcher refuses shows the notice in %s, and only while it is the workspace folder", async (lang, text) => {
    const refusal = "Refusing to watch /w/a (user home directory). Pick a specific project folder instead.";
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { container } = openPanel({
      start_fs_watcher: (args) => {
        if ((args as { path: string }).path === "/w/a") throw refusal;
        return null;
      },
    });
    act(() => store.dispatch!({ type: "SET_LANG", lang: lang as "en" | "ja" }));
    await flush();
    const notice = () => container.querySelector<HTMLElement>(".explorer-notice");
    expect(notice()!.textContent).toBe(text);
    expect(notice()!.title).toBe(refusal);
    expect(warn).toHaveBeenCalledWith("[Explorer] fs watcher setup failed:", refusal);
    activate("b");
    await flush();
    expect(notice()).toBeNull();
    // Back on the refused folder, the notice stays off the My Computer tab and comes back with the Workspace tab.
    fireEvent.click(container.querySelector(".explorer-tab")!);
    activate("a");
    await flush();
    expect(notice()).toBeNull();
    fireEvent.click(container.querySelectorAll(".explorer-tab")[1]!);
    expect(notice()!.textContent).toBe(text);
  });

  // The fault this guards against: the tree turned every backslash of a path into "/", so the menu of the folder
  // `a\b` (a backslash is an ordinary character of a Linux name) deleted, renamed, moved and revealed the folder `a/b`
  // beside it, and copied that folder's paths.
  describe("a folder whose name holds a backslash, beside the folder that path would name with a slash", () => {
    const backslashed = "/w/a/a\\b";
    const withTheFolders = {
      list_directory: (args: unknown) => {
        const path = (args as { path: string }).path;
        if (path === "/w/a") return [{ name: "a", path: "/w/a/a", is_dir: true, size: 0 }, { name: "a\\b", path: backslashed, is_dir: true, size: 0 }];
        return path === "/w/a/a" ? [{ name: "b", path: "/w/a/a/b", is_dir: true, size: 0 }] : [];
      },
      "plugin:clipboard-manager|write_text": () => null,
      fs_rename: () => null,
      fs_paste: () => null,
      fs_delete: () => null,
      show_in_folder: () => null,
    };
    const ACTED_ON = new Set(["plugin:clipboard-manager|write_text", "fs_rename", "fs_paste", "fs_delete", "show_in_folder"]);

    async function choose(row: string, label: string) {
      fireEvent.contextMenu(screen.getByText(row));
      await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: label })));
    }

    afterEach(() => setFileClipboard(null));

    it.each<[string, (row: string) => Promise<void>, unknown[]]>([
      ["Copy Absolute Path", (row) => choose(row, "Copy Absolute Path"), [["plugin:clipboard-manager|write_text", { text: backslashed }]]],
      ["Copy Relative Path", (row) => choose(row, "Copy Relative Path"), [["plugin:clipboard-manager|write_text", { text: "a\\b" }]]],
      ["Copy as @reference", (row) => choose(row, "Copy as @reference"), [["plugin:clipboard-manager|write_text", { text: "@a\\b" }]]],
      [
        "Cut, then Paste on the other folder",
        async (row) => {
          await choose(row, "Cut");
          await choose("a", "Paste");
        },
        [["fs_paste", { action: "cut", srcPath: backslashed, targetDir: "/w/a/a" }]],
      ],
      [
        "Copy, then Paste on the folder itself",
        async (row) => {
          await choose(row, "Copy");
          await choose(row, "Paste");
        },
        [["fs_paste", { action: "copy", srcPath: backslashed, targetDir: backslashed }]],
      ],
      [
        "Rename",
        async (row) => {
          await choose(row, "Rename");
          const field = document.querySelector<HTMLInputElement>(".tree-rename-input")!;
          fireEvent.change(field, { target: { value: "c\\d" } });
          await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
        },
        [["fs_rename", { path: backslashed, newName: "c\\d" }]],
      ],
      ["Delete", (row) => choose(row, "Delete"), [["fs_delete", { path: backslashed }]]],
      ["Reveal in File Explorer", (row) => choose(row, "Reveal in File Explorer"), [["show_in_folder", { path: backslashed }]]],
    ])("%s acts on that folder's own path", async (_name, steps, expected) => {
      const { shell } = openPanel(withTheFolders);
      await flush();
      await act(async () => fireEvent.click(screen.getByText("a")));
      expect(screen.getByText("b")).toBeTruthy();
      shell.invoke.mockClear();
      await steps("a\\b");
      await flush();
      expect(shell.invoke.mock.calls.filter(([command]) => ACTED_ON.has(command))).toEqual(expected);
    });
  });

  it("an fs-refresh of the workspace folder lists the root again", async () => {
    const { shell } = openPanel();
    await flush();
    shell.invoke.mockClear();
    shell.emit("fs-refresh", { dirPath: "/w/a/" });
    shell.emit("fs-refresh", { dirPath: "/w/other" });
    await flush();
    expect(calls(shell)).toEqual(["list_directory /w/a"]);
  });
});
