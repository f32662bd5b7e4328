export { AppearanceButtons } from "./AppearanceButtons";
export { LANGUAGE_OPTIONS, LanguageMenu, languageGlyph, selectLanguage } from "./LanguageMenu";
export { hasWallpaper, ThemeMenu, themeMenuHandlers } from "./ThemeMenu";
