import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_CODES } from "../i18n";
import { POPOVER_FONTS_WAIT_MS } from "../shared/fonts";
import { appReducer, type Action, type UiState } from "../shared/store";
import { LANGUAGE_OPTIONS, LanguageMenu, languageGlyph, selectLanguage, type LanguageMenuProps } from "./LanguageMenu";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("languageGlyph", () => {
  it.each([
    ["en", "A"],
    ["zh-CN", "文"],
    ["zh-TW", "文"],
    ["ja", "あ"],
    ["ko", "가"],
    ["es", "Ñ"],
    ["fr", "Fr"],
    ["de", "De"],
    ["pt", "Pt"],
    ["ru", "Я"],
    ["vi", "Vi"],
    // A stored code outside the list is kept by the store; its button reads like English.
    ["xx", "A"],
    ["", "A"],
    ["constructor", "A"],
  ])("%j → %j", (code, glyph) => {
    expect(languageGlyph(code)).toBe(glyph);
  });

  it("offers exactly the languages that have translation tables, in the same order", () => {
    expect(LANGUAGE_OPTIONS.map((o) => o.code)).toEqual([...LANGUAGE_CODES]);
  });
});

/** A dispatch through the store's reducer, which saves the choice. */
const storeDispatch = () => vi.fn((action: Action) => void appReducer({} as UiState, action));

describe("selectLanguage", () => {
  it.each([
    ["en", { "tq-lang": "en" }],
    ["ja", { "tq-lang": "ja" }],
    ["zh-TW", { "tq-lang": "zh-TW" }],
  ])("%s dispatches SET_LANG and writes %j", (code, written) => {
    const dispatch = storeDispatch();
    selectLanguage(dispatch, code);
    expect(dispatch.mock.calls).toEqual([[{ type: "SET_LANG", lang: code }]]);
    expect({ ...localStorage }).toEqual(written);
  });

  it("the last choice is the stored one", () => {
    selectLanguage(storeDispatch(), "ko");
    selectLanguage(storeDispatch(), "en");
    expect({ ...localStorage }).toEqual({ "tq-lang": "en" });
  });

  it("still applies the language when local storage throws", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const dispatch = storeDispatch();
    expect(() => selectLanguage(dispatch, "fr")).not.toThrow();
    expect(dispatch).toHaveBeenCalledWith({ type: "SET_LANG", lang: "fr" });
  });
});

function renderMenu(overrides: Partial<LanguageMenuProps> = {}) {
  const props: LanguageMenuProps = { anchor: null, currentLang: "de", onSelect: vi.fn(), onClose: vi.fn(), ...overrides };
  render(<LanguageMenu {...props} />);
  return { props, menu: document.body.querySelector<HTMLElement>(".ctx-menu.lang-dropdown")! };
}

describe("LanguageMenu", () => {
  it("lists the eleven languages with glyph and label, marking only the current one", () => {
    const { menu } = renderMenu({ currentLang: "de" });
    expect(menu.parentElement).toBe(document.body);
    const rows = [...menu.querySelectorAll<HTMLElement>(".ctx-menu-item")];
    expect(rows.map((r) => r.textContent)).toEqual([
      "AEnglish", "文简体中文", "文繁體中文", "あ日本語", "가한국어", "ÑEspañol", "FrFrançais", "DeDeutsch✓",
      "PtPortuguês", "ЯРусский", "ViTiếng Việt",
    ]);
    expect(rows.filter((r) => r.classList.contains("lang-active")).map((r) => r.lang)).toEqual(["de"]);
  });

  it("a stored code outside the list marks no row", () => {
    const { menu } = renderMenu({ currentLang: "xx" });
    expect(menu.querySelectorAll(".lang-active")).toHaveLength(0);
    expect(menu.textContent).not.toContain("✓");
  });

  it.each([
    ["no anchor", null, { top: "0px", left: "0px" }],
    ["below the anchor", { left: 210, bottom: 36 }, { top: "40px", left: "210px" }],
  ])("is placed %s", (_name, rect, expected) => {
    let anchor: HTMLElement | null = null;
    if (rect !== null) {
      anchor = document.createElement("button");
      anchor.getBoundingClientRect = () => ({ ...rect, top: 0, right: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) });
    }
    const { menu } = renderMenu({ anchor });
    expect({ top: menu.style.top, left: menu.style.left }).toEqual(expected);
  });

  it("a click on a row selects its code", () => {
    const { menu, props } = renderMenu();
    fireEvent.click([...menu.querySelectorAll(".ctx-menu-item")][9]!);
    expect(props.onSelect).toHaveBeenCalledWith("ru");
  });

  it.each([
    ["press outside", () => fireEvent.mouseDown(document.body), 1],
    ["press on the anchor", (anchor: HTMLElement) => fireEvent.mouseDown(anchor), 0],
    ["press on a row", () => fireEvent.mouseDown(document.querySelector(".ctx-menu-item")!), 0],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" }), 1],
  ])("%s: asks to close %i time(s)", (_name, press, calls) => {
    const anchor = document.body.appendChild(document.createElement("button"));
    const { props } = renderMenu({ anchor });
    act(() => press(anchor));
    expect(props.onClose).toHaveBeenCalledTimes(calls);
    anchor.remove();
  });

  it("stops listening once it is gone", () => {
    const { props } = renderMenu();
    cleanup();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

// The window is shown before the slices of the menu's native names are loaded; on a machine without CJK fonts the
// menu would draw a box per character in the meantime.
describe("LanguageMenu before its fonts are loaded", () => {
  let settle: () => void;
  let load: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    const pending = new Promise<void>((resolve) => (settle = resolve));
    let loaded = false;
    void pending.then(() => (loaded = true));
    load = vi.fn(async () => {
      await pending;
      return [];
    });
    const check = vi.fn(() => loaded);
    Object.defineProperty(document, "fonts", { value: { load, check }, configurable: true });
  });
  afterEach(() => {
    delete (document as { fonts?: unknown }).fonts;
    vi.useRealTimers();
  });

  it("stays invisible until the slices of every name are loaded", async () => {
    const { menu } = renderMenu();
    expect(menu.style.visibility).toBe("hidden");
    const asked = load.mock.calls.find(([font]) => font === '500 14px "Noto Sans KR"')?.[1] as string;
    for (const option of LANGUAGE_OPTIONS) for (const ch of option.label) expect(asked).toContain(ch);
    await act(async () => settle());
    expect(menu.style.visibility).toBe("");
  });

  it("is drawn anyway once the wait is over if a font never loads", async () => {
    vi.useFakeTimers();
    const { menu } = renderMenu();
    await act(async () => vi.advanceTimersByTimeAsync(POPOVER_FONTS_WAIT_MS - 100));
    expect(menu.style.visibility).toBe("hidden");
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(menu.style.visibility).toBe("");
  });
});
