// The left panel. Its header carries the brand, the language and theme menus and the composer toggle; the two
// tabs with the folder trees below it are not built yet, so a plain body keeps their place.
import { useMemo, useRef, useState } from "react";
import { useTranslate } from "./i18n/useTranslate";
import { LanguageMenu, languageGlyph, selectLanguage } from "./LanguageMenu";
import { useAppState } from "./store";
import { hasWallpaper, ThemeMenu, themeMenuHandlers } from "./ThemeMenu";
import "./Explorer.css";

type OpenMenu = "none" | "lang" | "theme";

function BrandLogo() {
  return (
    <svg className="brand-logo" width="18" height="18" viewBox="0 0 48 48" fill="none" aria-hidden="true">
      <g className="brand-logo-steam" stroke="currentColor" strokeWidth="3" strokeLinecap="round">
        <path d="M17 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
        <path d="M23 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
        <path d="M29 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
      </g>
      <path d="M10 21h26v9a10 10 0 0 1-10 10h-6a10 10 0 0 1-10-10z" stroke="currentColor" strokeWidth="3" strokeLinejoin="round" />
      <path d="M36 24h2.5a4.5 4.5 0 0 1 0 9H35" stroke="currentColor" strokeWidth="3" />
    </svg>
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

function ComposeIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M12 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6" strokeLinecap="round" />
      <path d="M17.5 3.5a2.1 2.1 0 0 1 3 3L12 15l-4 1 1-4z" strokeLinejoin="round" />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" aria-hidden="true">
      <path d="M6 6l12 12M18 6L6 18" strokeLinecap="round" />
    </svg>
  );
}

export function Explorer() {
  const { state, dispatch } = useAppState();
  const t = useTranslate();
  // One flag for both menus: opening one always closes the other.
  const [openMenu, setOpenMenu] = useState<OpenMenu>("none");
  const langButton = useRef<HTMLButtonElement>(null);
  const themeButton = useRef<HTMLButtonElement>(null);
  const handlers = useMemo(() => themeMenuHandlers(dispatch), [dispatch]);

  const toggle = (menu: Exclude<OpenMenu, "none">) => setOpenMenu((open) => (open === menu ? "none" : menu));
  const close = () => setOpenMenu("none");

  return (
    <div className="explorer-panel">
      <div className="panel-header">
        <div className="brand">
          <BrandLogo />
          <span className="brand-title">{t("app.title")}</span>
        </div>
        <div className="window-controls">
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
          <button
            type="button"
            className={state.gambitOpen ? "icon-btn xs active" : "icon-btn xs"}
            aria-label="Composer"
            aria-pressed={state.gambitOpen}
            onClick={() => dispatch({ type: "TOGGLE_GAMBIT" })}
          >
            {state.gambitOpen ? <CloseIcon /> : <ComposeIcon />}
          </button>
        </div>
      </div>

      {/* The My Computer / Workspace tabs and their trees take this place once the explorer commands exist. */}
      <div className="panel-content explorer-content explorer-body-placeholder" data-placeholder="explorer-body" />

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
    </div>
  );
}
