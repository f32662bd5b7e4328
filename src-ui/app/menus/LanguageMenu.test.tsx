import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_CODES } from "../i18n";
import { useFocusRule } from "../shared/focusRule";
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

// The language button with its menu, on a page that follows the focus rule.
function MenuFromButton({ onSelect }: { onSelect: (code: string) => void }) {
  useFocusRule("t");
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = () => setOpen(false);
  return (
    <>
      <button ref={button} className="lang-btn" onClick={() => setOpen((o) => !o)}>
        A
      </button>
      <button className="next">B</button>
      {open && <LanguageMenu anchor={button.current} currentLang="de" onSelect={(c) => (onSelect(c), close())} onClose={close} />}
    </>
  );
}

// The menu's usual keys: it was a row of Tab stops where arrows did nothing, Tab past the last item left it open, and a
// choice or Escape dropped the focus to the page's body instead of the language button.
describe("LanguageMenu from the keyboard", () => {
  const focusedLang = () => (document.activeElement as HTMLElement | null)?.getAttribute("lang");
  function openByKey(onSelect = vi.fn()) {
    const { container } = render(<MenuFromButton onSelect={onSelect} />);
    const button = container.querySelector<HTMLElement>(".lang-btn")!;
    button.focus();
    fireEvent.keyDown(button, { key: "Enter" });
    fireEvent.click(button);
    return { button, next: container.querySelector<HTMLElement>(".next")!, onSelect };
  }
  const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });

  it("is one Tab stop, on the current language, which holds the focus", () => {
    openByKey();
    const stops = [...document.querySelectorAll<HTMLElement>(".lang-dropdown [role=menuitemradio]")].filter((i) => i.tabIndex === 0);
    expect(stops.map((i) => i.lang)).toEqual(["de"]);
    expect(focusedLang()).toBe("de");
  });

  it("walks the items with the arrows, Home and End, round the ends", () => {
    openByKey();
    const walk = ["ArrowDown", "ArrowUp", "ArrowUp", "End", "ArrowDown", "Home", "ArrowUp"].map((k) => (key(k), focusedLang()));
    expect(walk).toEqual(["pt", "de", "fr", "vi", "en", "en", "vi"]);
  });

  it.each([
    { how: "a choice with Enter", keys: ["ArrowDown", "Enter"], chosen: ["pt"] },
    { how: "a choice with Space", keys: [" "], chosen: ["de"] },
    { how: "Escape", keys: ["Escape"], chosen: [] },
  ])("$how closes it and leaves the focus on the language button", ({ keys, chosen }) => {
    const { button, onSelect } = openByKey();
    for (const k of keys) key(k);
    expect(document.querySelector(".lang-dropdown")).toBeNull();
    expect(onSelect.mock.calls.map(([code]) => code)).toEqual(chosen);
    expect(document.activeElement).toBe(button);
  });

  it("Tab past it closes it, from the language button on", () => {
    const { button } = openByKey();
    key("Tab");
    expect(document.querySelector(".lang-dropdown")).toBeNull();
    // The browser's own Tab then moves on from the button.
    expect(document.activeElement).toBe(button);
  });

  it("a choice made with the pointer leaves the focus to the page's rule, not on the button", () => {
    const { container } = render(<MenuFromButton onSelect={vi.fn()} />);
    const button = container.querySelector<HTMLElement>(".lang-btn")!;
    fireEvent.pointerDown(button);
    fireEvent.click(button);
    const item = document.querySelector<HTMLElement>('.lang-dropdown [lang="ja"]')!;
    fireEvent.pointerDown(item);
    item.focus();
    fireEvent.click(item);
    expect(document.querySelector(".lang-dropdown")).toBeNull();
    expect(document.activeElement).not.toBe(button);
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
