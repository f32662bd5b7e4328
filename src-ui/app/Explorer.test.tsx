import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Explorer } from "./Explorer";
import { StoreProbe, type StoreWindow } from "./layout/testStore";
import { AppProvider, type UiState } from "./store";
import { installFakeShell, removeFakeShell } from "./testing/fakeShell";

let store: Partial<StoreWindow>;

function renderExplorer(stored: Record<string, string> = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  store = {};
  return render(
    <AppProvider>
      <StoreProbe into={store} />
      <Explorer />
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
  it("shows the brand and the three controls; the body is a placeholder", () => {
    const { container } = renderExplorer({ "tq-lang": "ja" });
    const header = container.querySelector(".explorer-panel > .panel-header")!;
    expect(header.querySelector(".brand svg")).not.toBeNull();
    expect(header.querySelector(".brand")!.textContent).toBe("Tasven CLI");
    const buttons = [...header.querySelectorAll(".window-controls > button")];
    expect(buttons.map((b) => b.className)).toEqual(["icon-btn xs lang-btn lang-glyph", "icon-btn xs theme-btn", "icon-btn xs"]);
    expect(langButton().textContent).toBe("あ");
    expect(container.querySelector('[data-placeholder="explorer-body"]')).not.toBeNull();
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
    ["de", "De", "Farben", { "tq-lang": "de", "tq-native-lang": "de" }],
    ["en", "A", "Colors", { "tq-lang": "en" }],
    ["ko", "가", "색상", { "tq-lang": "ko", "tq-native-lang": "ko" }],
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
    expect(localStorage.getItem("tq-native-lang")).toBe(stored["tq-native-lang"] ?? null);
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
