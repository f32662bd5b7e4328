// The interface language popover, opened from the Explorer header's language button.
import { useEffect, useRef, type Dispatch, type KeyboardEvent } from "react";
import { pressOnEnterOrSpace } from "../shared/buttonKeys";
import { createPortal } from "react-dom";
import { useFocusReturn } from "../shared/focusRule";
import { useFontsLoadedFor } from "../shared/fonts";
import type { Action } from "../shared/store";
import { anchorRect, usePopoverDismiss } from "../shared/usePopoverDismiss";
import "../shared/popover.css";
import "./LanguageMenu.css";

export interface LanguageOption {
  code: string;
  label: string;
  glyph: string;
}

/** Menu order. Labels are each language's own name, so they are never translated. */
export const LANGUAGE_OPTIONS: readonly LanguageOption[] = [
  { code: "en", label: "English", glyph: "A" },
  { code: "zh-CN", label: "简体中文", glyph: "文" },
  { code: "zh-TW", label: "繁體中文", glyph: "文" },
  { code: "ja", label: "日本語", glyph: "あ" },
  { code: "ko", label: "한국어", glyph: "가" },
  { code: "es", label: "Español", glyph: "Ñ" },
  { code: "fr", label: "Français", glyph: "Fr" },
  { code: "de", label: "Deutsch", glyph: "De" },
  { code: "pt", label: "Português", glyph: "Pt" },
  { code: "ru", label: "Русский", glyph: "Я" },
  { code: "vi", label: "Tiếng Việt", glyph: "Vi" },
];

/** Every character the menu draws: its names come from five scripts, each from its own font slices. */
const MENU_TEXT = [...new Set(LANGUAGE_OPTIONS.map((o) => o.glyph + o.label).join(""))].join("");

/** The header button's glyph; a stored code outside the list (kept by the store as it is) shows "A". */
export function languageGlyph(code: string): string {
  return LANGUAGE_OPTIONS.find((o) => o.code === code)?.glyph ?? "A";
}

/** Applies a language; the store saves it. */
export function selectLanguage(dispatch: Dispatch<Action>, code: string): void {
  dispatch({ type: "SET_LANG", lang: code });
}

export interface LanguageMenuProps {
  anchor: HTMLElement | null;
  currentLang: string;
  onSelect: (code: string) => void;
  onClose: () => void;
}

/** The item a menu key moves to from `from` among `count` items (they wrap); undefined for other keys. */
function menuKeyTarget(key: string, from: number, count: number): number | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case "ArrowDown":
      return from < 0 ? 0 : (from + 1) % count;
    case "ArrowUp":
      return from < 0 ? count - 1 : (from - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

export function LanguageMenu({ anchor, currentLang, onSelect, onClose }: LanguageMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  usePopoverDismiss(ref, anchor, onClose);
  // A choice or Escape made from the keyboard leaves it on the language button, not on nothing.
  useFocusReturn(ref);
  const { left, bottom } = anchorRect(anchor);
  const top = anchor ? bottom + 4 : 0;
  // The window is shown before these slices are loaded: the menu stays invisible rather than draw boxes.
  const fontsLoaded = useFontsLoadedFor(MENU_TEXT);
  // The keyboard goes to the chosen language once the menu is shown; the arrows move it from there.
  useEffect(() => {
    if (fontsLoaded) ref.current?.querySelector<HTMLElement>("[role=menuitemradio][tabindex=\"0\"]")?.focus();
  }, [fontsLoaded]);
  // The menu is one Tab stop, walked with the arrows. Tab leaves it as it leaves the button that opened it (the
  // browser moves on from where the focus is once the key's handlers ran) and closes it.
  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>): void => {
    if (event.key === "Tab") {
      anchor?.focus();
      onClose();
      return;
    }
    const items = [...(ref.current?.querySelectorAll<HTMLElement>("[role=menuitemradio]") ?? [])];
    const to = menuKeyTarget(event.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (to === undefined) return;
    event.preventDefault();
    items[to]!.focus();
  };
  const tabStop = LANGUAGE_OPTIONS.some((o) => o.code === currentLang) ? currentLang : LANGUAGE_OPTIONS[0]!.code;

  return createPortal(
    <div
      className="ctx-menu lang-dropdown"
      ref={ref}
      role="menu"
      style={{ top, left, visibility: fontsLoaded ? undefined : "hidden" }}
      onKeyDown={onMenuKey}
    >
      {LANGUAGE_OPTIONS.map((option) => {
        const active = option.code === currentLang;
        return (
          <div
            key={option.code}
            className={active ? "ctx-menu-item lang-active" : "ctx-menu-item"}
            role="menuitemradio"
            aria-checked={active}
            lang={option.code}
            tabIndex={option.code === tabStop ? 0 : -1}
            onClick={() => onSelect(option.code)}
            onKeyDown={pressOnEnterOrSpace(() => onSelect(option.code))}
          >
            <span className="lang-option-glyph" aria-hidden="true">
              {option.glyph}
            </span>
            <span className="lang-option-label">{option.label}</span>
            {active && (
              <span className="lang-option-check" aria-hidden="true">
                ✓
              </span>
            )}
          </div>
        );
      })}
    </div>,
    document.body,
  );
}
