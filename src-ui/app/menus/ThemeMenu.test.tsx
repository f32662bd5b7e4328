import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider, appReducer, loadInitialState, type Action, type UiState } from "../shared/store";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import {
  COLOUR_THEME_OPTIONS,
  ICON_THEME_OPTIONS,
  ThemeMenu,
  themeMenuHandlers,
  type ThemeMenuHandlers,
  type ThemeMenuProps,
} from "./ThemeMenu";

/** A dispatch through the store's reducer, which saves the choices. */
const storeDispatch = () => vi.fn((action: Action) => void appReducer({ wallpaperDim: 30 } as UiState, action));

function storageSnapshot(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i += 1) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeShell();
  localStorage.clear();
});

type Call = (h: ThemeMenuHandlers) => void;

describe("themeMenuHandlers", () => {
  // The handlers only tell the store; the store saves each choice.
  it.each<[string, Call, Action, Record<string, string>, Record<string, string>]>([
    ["colour theme", (h) => h.onSelectTheme("mint"), { type: "SET_THEME", theme: "mint" }, {}, { "tq-theme": "mint" }],
    ["shape", (h) => h.onSelectShape("blade"), { type: "SET_SHAPE", shape: "blade" }, {}, { "tq-shape": "blade" }],
    ["dimming", (h) => h.onSetWallpaperDim(45), { type: "SET_WALLPAPER_DIM", dim: 45 }, {}, { "tq-wallpaper-dim": "45" }],
    ["icon theme", (h) => h.onSelectIconTheme("fluent"), { type: "SET_ICON_THEME", theme: "fluent" }, {}, { "tq-icon-theme": "fluent" }],
    ["terminal colour", (h) => h.onSelectScheme("cyan"), { type: "SET_TERM_SCHEME", scheme: "cyan" }, {}, { "tq-term-scheme": "cyan" }],
    [
      "default terminal colour removes the key",
      (h) => h.onSelectScheme(""),
      { type: "SET_TERM_SCHEME", scheme: "" },
      { "tq-term-scheme": "red" },
      {},
    ],
    [
      "clearing the wallpaper keeps the first-run mark",
      (h) => h.onClearBg(),
      { type: "CLEAR_BG" },
      { "tq-bg-path": "/home/u/a.png", "tq-bg-type": "image", "tq-bg-init": "1" },
      { "tq-bg-init": "1" },
    ],
  ])("%s", (_name, call, action, before, after) => {
    for (const [key, value] of Object.entries(before)) localStorage.setItem(key, value);
    const dispatch = storeDispatch();
    call(themeMenuHandlers(dispatch));
    expect(dispatch.mock.calls).toEqual([[action]]);
    expect(storageSnapshot()).toEqual(after);
  });

  it.each<[string, Call, Action["type"]]>([
    ["icon theme", (h) => h.onSelectIconTheme("material"), "SET_ICON_THEME"],
    ["terminal colour", (h) => h.onSelectScheme("red"), "SET_TERM_SCHEME"],
    ["default terminal colour", (h) => h.onSelectScheme(""), "SET_TERM_SCHEME"],
    ["clearing the wallpaper", (h) => h.onClearBg(), "CLEAR_BG"],
  ])("%s still applies when local storage throws", (_name, call, type) => {
    const broken = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(broken);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(broken);
    const dispatch = storeDispatch();
    expect(() => call(themeMenuHandlers(dispatch))).not.toThrow();
    expect(dispatch).toHaveBeenCalledWith(expect.objectContaining({ type }));
  });

  it.each([
    [120, 80],
    [80, 80],
    [-5, 0],
    [35, 35],
    [Number.NaN, 30],
  ])("dimming %s ends in the store as %s", (dim, stored) => {
    let state = loadInitialState();
    expect(state.wallpaperDim).toBe(30);
    themeMenuHandlers((action) => (state = appReducer(state, action))).onSetWallpaperDim(dim);
    expect(state.wallpaperDim).toBe(stored);
  });
});

describe("wallpaper picker", () => {
  const FILTERS = [{ name: "Background", extensions: ["jpg", "jpeg", "png", "gif", "webp", "mp4", "webm"] }];

  it.each([
    ["an image", "/home/u/pics/sea.jpeg", "image"],
    ["a video in capitals", "/home/u/clips/WAVES.MP4", "video"],
    ["a webm video", "C:\\clips\\loop.webm", "video"],
    ["a name without a dot", "/home/u/pics/sunset", "image"],
  ])("choosing %s stores and applies it", async (_name, path, kind) => {
    const shell = installFakeShell({ "plugin:dialog|open": () => path });
    const dispatch = storeDispatch();
    await themeMenuHandlers(dispatch).onPickBg();
    expect(shell.invoke).toHaveBeenCalledWith("plugin:dialog|open", { multiple: false, filters: FILTERS });
    expect(dispatch.mock.calls).toEqual([[{ type: "SET_BG", path, bgType: kind }]]);
    expect(storageSnapshot()).toEqual({ "tq-bg-path": path, "tq-bg-type": kind });
  });

  it.each([
    ["cancelled", null],
    ["an unexpected list", ["/a.png", "/b.png"]],
    ["an empty path", ""],
  ])("a dialog answer that is %s changes nothing", async (_name, answer) => {
    installFakeShell({ "plugin:dialog|open": () => answer });
    const error = vi.spyOn(console, "error");
    const dispatch = storeDispatch();
    await themeMenuHandlers(dispatch).onPickBg();
    expect(dispatch).not.toHaveBeenCalled();
    expect(storageSnapshot()).toEqual({});
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    ["the dialog fails", true],
    ["there is no shell", false],
  ])("when %s the failure is logged and nothing changes", async (_name, withShell) => {
    if (withShell) {
      installFakeShell({
        "plugin:dialog|open": () => {
          throw "portal unavailable";
        },
      });
    }
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const dispatch = storeDispatch();
    await expect(themeMenuHandlers(dispatch).onPickBg()).resolves.toBeUndefined();
    expect(dispatch).not.toHaveBeenCalled();
    expect(storageSnapshot()).toEqual({});
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]![0]).toBe("[ThemeMenu] Background picker failed:");
  });
});

function menuProps(overrides: Partial<ThemeMenuProps> = {}): ThemeMenuProps {
  return {
    anchor: null,
    currentTheme: "dark",
    currentShape: "panel",
    currentIconTheme: "devicon",
    hasBg: false,
    termColorScheme: "",
    wallpaperDim: 30,
    onSelectTheme: vi.fn(),
    onSelectShape: vi.fn(),
    onSelectIconTheme: vi.fn(),
    onPickBg: vi.fn(),
    onClearBg: vi.fn(),
    onSelectScheme: vi.fn(),
    onSetWallpaperDim: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
}

function renderMenu(props: ThemeMenuProps) {
  render(
    <AppProvider>
      <ThemeMenu {...props} />
    </AppProvider>,
  );
  return document.body.querySelector<HTMLElement>(".ctx-menu.theme-menu")!;
}

describe("ThemeMenu", () => {
  it("shows the nine swatches in menu order with their colours and English labels", () => {
    localStorage.setItem("tq-lang", "en");
    const menu = renderMenu(menuProps({ currentTheme: "cobalt" }));
    const swatches = [...menu.querySelectorAll<HTMLElement>(".theme-swatch")];
    expect(swatches.map((s) => s.textContent)).toEqual([
      "Light", "Dark", "Code Dark", "Sakura", "Lavender", "Mint", "Obsidian", "Cobalt", "Moss",
    ]);
    expect(swatches.map((s) => s.style.getPropertyValue("--swatch-ring"))).toEqual(COLOUR_THEME_OPTIONS.map((o) => o.ring));
    expect(swatches.filter((s) => s.classList.contains("active")).map((s) => s.dataset.themeCode)).toEqual(["cobalt"]);
  });

  it.each([
    ["no anchor", null, { top: "6px", left: "8px" }],
    ["anchor far right", { left: 300, bottom: 40 }, { top: "46px", left: "180px" }],
    ["anchor near the left edge", { left: 50, bottom: 40 }, { top: "46px", left: "8px" }],
  ])("is placed below the anchor: %s", (_name, rect, expected) => {
    let anchor: HTMLElement | null = null;
    if (rect !== null) {
      anchor = document.createElement("button");
      anchor.getBoundingClientRect = () => ({ ...rect, top: 0, right: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) });
    }
    const menu = renderMenu(menuProps({ anchor }));
    expect(menu.parentElement).toBe(document.body);
    expect({ top: menu.style.top, left: menu.style.left }).toEqual(expected);
  });

  it.each([
    ["no wallpaper: the button picks one", false, "onPickBg", "Choose wallpaper"],
    ["a wallpaper: the button removes it", true, "onClearBg", "Remove wallpaper"],
  ] as const)("%s", (_name, hasBg, handler, label) => {
    const props = menuProps({ hasBg });
    const menu = renderMenu(props);
    const button = menu.querySelector<HTMLElement>(".theme-bg-btn")!;
    expect(button.classList.contains("has-bg")).toBe(hasBg);
    expect(button.getAttribute("aria-label")).toBe(label);
    fireEvent.click(button);
    expect(props[handler]).toHaveBeenCalledTimes(1);
    // The slider is there either way.
    expect(menu.querySelector('input[type="range"][aria-label="Wallpaper dim"]')).not.toBeNull();
  });

  it.each([
    ["reset chip while a colour is set", "red", 0, ""],
    ["reset chip while already default", "", 0, ""],
    ["another colour", "red", 2, "orange"],
    ["the active colour turns back to the default", "red", 1, ""],
  ])("terminal colour chips: %s", (_name, current, chipIndex, expected) => {
    const props = menuProps({ termColorScheme: current });
    const menu = renderMenu(props);
    const chips = [...menu.querySelectorAll<HTMLElement>(".term-fg-chip")];
    expect(chips).toHaveLength(9);
    expect(chips.every((c) => c.textContent === "Aa")).toBe(true);
    fireEvent.click(chips[chipIndex]!);
    expect(props.onSelectScheme).toHaveBeenCalledWith(expected);
  });

  it("icon style chips show the folder sample, masked for tinted themes, and the name when it fails to load", () => {
    const props = menuProps({ currentIconTheme: "fluent" });
    const menu = renderMenu(props);
    const chips = [...menu.querySelectorAll<HTMLElement>(".icon-theme-chip")];
    expect(chips.map((c) => c.getAttribute("aria-label"))).toEqual(ICON_THEME_OPTIONS.map((o) => o.id));
    expect(chips.filter((c) => c.classList.contains("active")).map((c) => c.title)).toEqual(["fluent"]);

    const material = chips[1]!;
    expect(material.querySelector("img")!.getAttribute("src")).toBe("/icons/themes/material/folder-closed.svg");
    const devicon = chips[4]!;
    expect(devicon.querySelector<HTMLElement>(".icon-theme-mask")!.style.maskImage).toContain(
      "/icons/themes/devicon/folder-closed.svg",
    );

    for (const chip of [material, devicon]) fireEvent.error(chip.querySelector("img")!);
    expect([material.textContent, devicon.textContent]).toEqual(["material", "devicon"]);
    expect(devicon.querySelector(".icon-theme-mask")).toBeNull();

    fireEvent.click(devicon);
    expect(props.onSelectIconTheme).toHaveBeenCalledWith("devicon");
  });

  it.each([
    ["outside", () => fireEvent.mouseDown(document.body), 1],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" }), 1],
    ["another key", () => fireEvent.keyDown(document, { key: "Enter" }), 0],
    ["inside", () => fireEvent.mouseDown(document.querySelector(".theme-swatch")!), 0],
  ])("a press %s asks to close %i time(s)", (_name, press, calls) => {
    const props = menuProps();
    renderMenu(props);
    act(press);
    expect(props.onClose).toHaveBeenCalledTimes(calls);
  });
});
