// The language and appearance buttons of the window's header, each opening its menu; one menu is open at a time.
import { useMemo, useRef, useState, type ReactElement } from "react";
import { useAppState } from "../shared/store";
import { LanguageMenu, languageGlyph, selectLanguage } from "./LanguageMenu";
import { hasWallpaper, ThemeMenu, themeMenuHandlers } from "./ThemeMenu";

type OpenMenu = "none" | "lang" | "theme";

export function AppearanceButtons(): ReactElement {
  const { state, dispatch } = useAppState();
  // One flag for both menus: opening one always closes the other.
  const [openMenu, setOpenMenu] = useState<OpenMenu>("none");
  const langButton = useRef<HTMLButtonElement>(null);
  const themeButton = useRef<HTMLButtonElement>(null);
  const handlers = useMemo(() => themeMenuHandlers(dispatch), [dispatch]);
  const toggle = (menu: Exclude<OpenMenu, "none">) => setOpenMenu((open) => (open === menu ? "none" : menu));
  const close = () => setOpenMenu("none");

  return (
    <>
      <button
        ref={langButton}
        type="button"
        className="icon-btn xs lang-btn lang-glyph"
        aria-label="Language"
        aria-haspopup="menu"
        aria-expanded={openMenu === "lang"}
        onClick={() => toggle("lang")}
      >
        {languageGlyph(state.currentLang)}
      </button>
      <button
        ref={themeButton}
        type="button"
        className="icon-btn xs theme-btn"
        aria-label="Appearance"
        aria-haspopup="dialog"
        aria-expanded={openMenu === "theme"}
        onClick={() => toggle("theme")}
      >
        <FourSquaresIcon />
      </button>
      {openMenu === "lang" && (
        <LanguageMenu
          anchor={langButton.current}
          currentLang={state.currentLang}
          onSelect={(code) => {
            selectLanguage(dispatch, code);
            close();
          }}
          onClose={close}
        />
      )}
      {openMenu === "theme" && (
        <ThemeMenu
          anchor={themeButton.current}
          currentTheme={state.currentTheme}
          currentShape={state.currentShape}
          currentIconTheme={state.iconTheme}
          hasBg={hasWallpaper(state.bgType, state.bgPath)}
          termColorScheme={state.termColorScheme}
          wallpaperDim={state.wallpaperDim}
          {...handlers}
          onPickBg={() => void handlers.onPickBg()}
          onClose={close}
        />
      )}
    </>
  );
}

function FourSquaresIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="3" y="3" width="7.5" height="7.5" rx="2" />
      <rect x="13.5" y="3" width="7.5" height="7.5" rx="2" />
      <rect x="3" y="13.5" width="7.5" height="7.5" rx="2" />
      <rect x="13.5" y="13.5" width="7.5" height="7.5" rx="2" />
    </svg>
  );
}
