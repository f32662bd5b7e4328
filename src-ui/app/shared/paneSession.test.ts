import { describe, expect, it } from "vitest";
import { folderReportActions, parsePaneSessionId } from "./paneSession";

describe("pane session ids", () => {
  it.each([
    ["T::pane-2", { tabId: "T", grid: "agents", paneIdx: 2 }],
    ["T::split-4", { tabId: "T", grid: "split", paneIdx: 4 }],
    ["T", undefined],
    ["T::pane-2x", undefined],
    ["T::other-1", undefined],
  ])("%s", (id, parsed) => expect(parsePaneSessionId(id)).toEqual(parsed));

  // A report used to be dropped unless its tab was the one shown, and a pane's report set the tab's folder whether
  // or not the pane was the one the user worked in, leaving the pane's own folder as it started.
  const focused = (tabId: string) => (tabId === "a" ? 2 : undefined);
  it.each([
    ["a tab's own session, shown or not", "b", [{ type: "SET_FOLDER", path: "/w", id: "b" }]],
    ["the focused pane", "a::split-2", [{ type: "SET_PANE_FOLDER", tabId: "a", paneIdx: 2, path: "/w" }, { type: "SET_FOLDER", path: "/w", id: "a" }]],
    ["another pane of that tab", "a::split-1", [{ type: "SET_PANE_FOLDER", tabId: "a", paneIdx: 1, path: "/w" }]],
    // A multi-agent pane's folder was kept in the store where nothing read it.
    ["the focused multi-agent pane", "a::pane-2", [{ type: "SET_FOLDER", path: "/w", id: "a" }]],
    ["another multi-agent pane", "a::pane-1", []],
    // A tab whose id starts with another tab's id is not that tab.
    ["a pane of a tab named like another", "ab::split-2", [{ type: "SET_PANE_FOLDER", tabId: "ab", paneIdx: 2, path: "/w" }]],
  ] as const)("a folder reported by %s", (_name, session, actions) => {
    expect(folderReportActions(session, "/w", focused)).toEqual(actions);
  });
});
