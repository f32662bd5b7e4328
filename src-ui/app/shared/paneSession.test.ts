import { describe, expect, it } from "vitest";
import { parsePaneSessionId, sessionOfTab } from "./paneSession";

describe("pane session ids", () => {
  it.each([
    ["T::pane-2", { tabId: "T", grid: "agents", paneIdx: 2 }],
    ["T::split-4", { tabId: "T", grid: "split", paneIdx: 4 }],
    ["T", undefined],
    ["T::pane-2x", undefined],
    ["T::other-1", undefined],
  ])("%s", (id, parsed) => expect(parsePaneSessionId(id)).toEqual(parsed));

  it.each([
    ["a", "a", true],
    ["a::split-1", "a", true],
    // A tab whose id starts with another tab's id is not that tab.
    ["ab::pane-1", "a", false],
    ["ab", "a", false],
    ["a", undefined, false],
  ] as const)("%s belongs to tab %s: %s", (session, tab, yes) => expect(sessionOfTab(session, tab)).toBe(yes));
});
