/** Whether `navigator.platform` names a Mac, whose menus show ⌘ where others show Ctrl. */
export function isMacPlatform(platform: string): boolean {
  return platform.toUpperCase().includes("MAC");
}
