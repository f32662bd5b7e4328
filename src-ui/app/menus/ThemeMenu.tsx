// The appearance popover, opened from the Explorer header's theme button: colour theme, shape, wallpaper and its
// dimming, the terminals' foreground colour and the file-icon style. It keeps no state of its own: everything it
// shows comes from the store through its props, so a choice shows in the open menu at once.
import { useRef, useState, type CSSProperties, type Dispatch } from "react";
import { createPortal } from "react-dom";
import { openDialog } from "../api/pageApi";
import { useTranslate } from "../i18n/useTranslate";
import type { Action } from "../shared/store";
import { terminalForegroundColours } from "../theme/terminalColours";
import { ICON_THEME_IDS, MASK_TINT_THEMES, type IconThemeId, type ShapeId, type ThemeId } from "../theme/themes";
import { anchorRect, usePopoverDismiss } from "../shared/usePopoverDismiss";
import "../shared/popover.css";
import "./ThemeMenu.css";

export interface ColourThemeOption {
  code: ThemeId;
  labelKey: string;
  swatch: string;
  ring: string;
}

/** Menu order, which is not the order of THEME_IDS: light and dark lead. */
export const COLOUR_THEME_OPTIONS: readonly ColourThemeOption[] = [
  { code: "light", labelKey: "theme.color.light", swatch: "#FAFAF7", ring: "#c4956a" },
  { code: "dark", labelKey: "theme.color.dark", swatch: "#1a1917", ring: "#c4956a" },
  { code: "cappuccino", labelKey: "theme.color.cappuccino", swatch: "#1a1a1a", ring: "#4a4a4a" },
  { code: "sakura", labelKey: "theme.color.sakura", swatch: "#221b28", ring: "#f8b4c8" },
  { code: "lavender", labelKey: "theme.color.lavender", swatch: "#221f2e", ring: "#c8b6ff" },
  { code: "mint", labelKey: "theme.color.mint", swatch: "#142623", ring: "#7ae8c8" },
  { code: "obsidian", labelKey: "theme.color.obsidian", swatch: "#0a0a0a", ring: "#5a5a5a" },
  { code: "cobalt", labelKey: "theme.color.cobalt", swatch: "#0a1020", ring: "#5a85b8" },
  { code: "moss", labelKey: "theme.color.moss", swatch: "#0b1612", ring: "#6a9878" },
];

/** Shape names are design terms and stay untranslated. */
export const SHAPE_OPTIONS: readonly { code: ShapeId; label: string }[] = [
  { code: "soft", label: "Soft" },
  { code: "slab", label: "Slab" },
  { code: "sharp", label: "Sharp" },
  { code: "blade", label: "Blade" },
  { code: "panel", label: "Panel" },
];

export const ICON_THEME_OPTIONS: readonly { id: IconThemeId; folderSrc: string }[] = ICON_THEME_IDS.map((id) => ({
  id,
  folderSrc: `/icons/themes/${id}/folder-closed.svg`,
}));

export const WALLPAPER_DIALOG_FILTER = {
  name: "Background",
  extensions: ["jpg", "jpeg", "png", "gif", "webp", "mp4", "webm"],
};

export const DIM_STEP = 5;
const DIM_MAX = 80;

/** "video" for an .mp4 or .webm file in any letter case, else "image" (a name without "." included). */
export function wallpaperKind(path: string): "image" | "video" {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return "image";
  const ext = path.slice(dot + 1).toLowerCase();
  return ext === "mp4" || ext === "webm" ? "video" : "image";
}

export function hasWallpaper(bgType: string, bgPath: string): boolean {
  return bgType !== "none" && bgPath !== "";
}

export interface ThemeMenuHandlers {
  onSelectTheme: (theme: string) => void;
  onSelectShape: (shape: string) => void;
  onSelectIconTheme: (theme: string) => void;
  /** Settles once the dialog has answered and its choice (if any) is applied; it never rejects. */
  onPickBg: () => Promise<void>;
  onClearBg: () => void;
  onSelectScheme: (scheme: string) => void;
  onSetWallpaperDim: (dim: number) => void;
}

/**
 * What each control of the menu does: it tells the store, which saves the choice (a storage failure cannot cost
 * it).
 */
export function themeMenuHandlers(dispatch: Dispatch<Action>): ThemeMenuHandlers {
  return {
    onSelectTheme: (theme) => dispatch({ type: "SET_THEME", theme }),
    onSelectShape: (shape) => dispatch({ type: "SET_SHAPE", shape }),
    onSelectIconTheme: (theme) => dispatch({ type: "SET_ICON_THEME", theme }),
    onPickBg: async () => {
      let picked: string | string[] | null;
      try {
        picked = await openDialog({ multiple: false, filters: [WALLPAPER_DIALOG_FILTER] });
      } catch (error) {
        console.error("[ThemeMenu] Background picker failed:", error);
        return;
      }
      // Only a single path text is a choice; a cancelled dialog (null) or anything else changes nothing.
      if (typeof picked !== "string" || picked === "") return;
      const kind = wallpaperKind(picked);
      dispatch({ type: "SET_BG", path: picked, bgType: kind });
    },
    onClearBg: () => dispatch({ type: "CLEAR_BG" }),
    onSelectScheme: (scheme) => dispatch({ type: "SET_TERM_SCHEME", scheme }),
    onSetWallpaperDim: (dim) => dispatch({ type: "SET_WALLPAPER_DIM", dim }),
  };
}

export interface ThemeMenuProps extends Omit<ThemeMenuHandlers, "onPickBg"> {
  anchor: HTMLElement | null;
  currentTheme: string;
  currentShape: string;
  currentIconTheme: string;
  hasBg: boolean;
  termColorScheme: string;
  wallpaperDim: number;
  onPickBg: () => void;
  onClose: () => void;
}

function PictureIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <circle cx="9" cy="10" r="2" />
      <path d="M21 16l-5-5-9 9" strokeLinejoin="round" />
    </svg>
  );
}

function CrossIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" aria-hidden="true">
      <path d="M6 6l12 12M18 6L6 18" strokeLinecap="round" />
    </svg>
  );
}

/**
 * The closed-folder sample of one icon theme. The theme's name stands in when the sample cannot be loaded, so a
 * missing icon set still leaves a choosable chip.
 */
function IconThemePreview({ id, src }: { id: string; src: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="icon-theme-name">{id}</span>;
  if (MASK_TINT_THEMES.includes(id)) {
    const mask = `url("${src}")`;
    const style: CSSProperties = { maskImage: mask, WebkitMaskImage: mask };
    return (
      <>
        <span className="icon-theme-mask" style={style} aria-hidden="true" />
        {/* A mask reports no load failure; this invisible probe of the same file does. */}
        <img className="icon-theme-probe" src={src} alt="" aria-hidden="true" onError={() => setFailed(true)} />
      </>
    );
  }
  return <img className="icon-theme-img" src={src} alt="" width={22} height={22} onError={() => setFailed(true)} />;
}

export function ThemeMenu(props: ThemeMenuProps) {
  const { anchor, currentTheme, currentShape, currentIconTheme, hasBg, termColorScheme, wallpaperDim } = props;
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  usePopoverDismiss(ref, anchor, props.onClose);
  const { left, bottom } = anchorRect(anchor);
  const style: CSSProperties = { top: bottom + 6, left: Math.max(8, left - 120) };

  return createPortal(
    <div className="ctx-menu theme-menu" ref={ref} role="dialog" aria-label="Appearance" style={style}>
      <div className="theme-section-title">{t("theme.section.color")}</div>
      <div className="theme-swatch-grid">
        {COLOUR_THEME_OPTIONS.map((option) => (
          <button
            key={option.code}
            type="button"
            className={option.code === currentTheme ? "theme-swatch active" : "theme-swatch"}
            style={{ background: option.swatch, "--swatch-ring": option.ring } as CSSProperties}
            aria-pressed={option.code === currentTheme}
            data-theme-code={option.code}
            onClick={() => props.onSelectTheme(option.code)}
          >
            <span className="theme-swatch-label">{t(option.labelKey)}</span>
          </button>
        ))}
      </div>

      <div className="theme-section-title">{t("theme.section.shape")}</div>
      <div className="theme-chip-row">
        {SHAPE_OPTIONS.map((option) => (
          <button
            key={option.code}
            type="button"
            className={option.code === currentShape ? "theme-shape-chip active" : "theme-shape-chip"}
            aria-pressed={option.code === currentShape}
            onClick={() => props.onSelectShape(option.code)}
          >
            {option.label}
          </button>
        ))}
      </div>

      <div className="theme-bg-row">
        <button
          type="button"
          className={hasBg ? "theme-bg-btn has-bg" : "theme-bg-btn"}
          aria-label={hasBg ? "Remove wallpaper" : "Choose wallpaper"}
          onClick={hasBg ? props.onClearBg : props.onPickBg}
        >
          {hasBg ? <CrossIcon /> : <PictureIcon />}
        </button>
        <input
          className="theme-dim-slider"
          type="range"
          min={0}
          max={DIM_MAX}
          step={DIM_STEP}
          value={wallpaperDim}
          aria-label="Wallpaper dim"
          onChange={(e) => {
            const dim = Number.parseInt(e.currentTarget.value, 10);
            if (Number.isInteger(dim)) props.onSetWallpaperDim(dim);
          }}
        />
        <span className="theme-dim-value">{wallpaperDim}%</span>
      </div>

      <div className="theme-chip-row term-fg-row">
        <button
          type="button"
          className={termColorScheme === "" ? "term-fg-chip reset active" : "term-fg-chip reset"}
          aria-label="Default terminal colour"
          aria-pressed={termColorScheme === ""}
          onClick={() => props.onSelectScheme("")}
        >
          Aa
        </button>
        {terminalForegroundColours.map((colour) => {
          const active = colour.id === termColorScheme;
          return (
            <button
              key={colour.id}
              type="button"
              className={active ? "term-fg-chip active" : "term-fg-chip"}
              style={{ color: colour.fg }}
              aria-label={`Terminal colour ${colour.id}`}
              aria-pressed={active}
              // The active chip toggles back to the default, like the reset chip.
              onClick={() => props.onSelectScheme(active ? "" : colour.id)}
            >
              Aa
            </button>
          );
        })}
      </div>

      <div className="theme-section-title">{t("theme.section.icons")}</div>
      <div className="theme-chip-row icon-theme-row">
        {ICON_THEME_OPTIONS.map((option) => (
          <button
            key={option.id}
            type="button"
            className={option.id === currentIconTheme ? "icon-theme-chip active" : "icon-theme-chip"}
            title={option.id}
            aria-label={option.id}
            aria-pressed={option.id === currentIconTheme}
            onClick={() => props.onSelectIconTheme(option.id)}
          >
            <IconThemePreview id={option.id} src={option.folderSrc} />
          </button>
        ))}
      </div>
    </div>,
    document.body,
  );
}
