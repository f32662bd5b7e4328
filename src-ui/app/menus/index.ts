export { LANGUAGE_OPTIONS, LanguageMenu, languageGlyph, selectLanguage } from "./LanguageMenu";
export { hasWallpaper, MASK_TINT_THEMES, ThemeMenu, themeMenuHandlers } from "./ThemeMenu";
