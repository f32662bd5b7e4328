export { Launchpad, type LibraryTab } from "./Launchpad";
export { COURSE_PATH, useLaunchpadState } from "./useLaunchpadState";
// The launch list, pinned cards and remembered folders: the centre panel and the tab strip share them.
export * from "./launch";
