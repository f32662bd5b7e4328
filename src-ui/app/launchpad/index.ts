export { Launchpad, type LibraryTab } from "./Launchpad";
// The launch list, pinned cards and remembered folders: the centre panel and the tab strip share them.
export * from "./launch";
