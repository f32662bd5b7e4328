// Test stand-in for the translations: the English texts the terminal uses; any other key comes back as itself.
const ENGLISH: Record<string, string> = {
  "menu.copy": "Copy",
  "menu.paste": "Paste",
  "menu.select_all": "Select All",
  "tool.terminal": "Terminal",
  "tool.remote": "Remote Terminal",
  "tool.pennox": "Personality Test",
};

export function translate(key: string): string {
  return ENGLISH[key] ?? key;
}

export function useTranslate() {
  return translate;
}
