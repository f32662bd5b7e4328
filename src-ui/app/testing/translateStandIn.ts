// Test stand-in for the translations: the English texts the terminal uses; any other key comes back as itself.
import { fillPlaceholders, type TranslateParams } from "../i18n/translate";

const ENGLISH: Record<string, string> = {
  "menu.copy": "Copy",
  "menu.paste": "Paste",
  "menu.select_all": "Select All",
  "tool.terminal": "Terminal",
  "tool.remote": "Remote Terminal",
  "tool.pennox": "Personality Test",
  "session.folder_missing": "The session's folder {folder} no longer exists; it continues in {cwd}",
};

export function translate(key: string, params?: TranslateParams): string {
  const text = ENGLISH[key] ?? key;
  return params === undefined ? text : fillPlaceholders(text, params);
}

export function useTranslate() {
  return translate;
}
