import { afterEach, describe, expect, it } from "vitest";
import type { TerminalTab } from "../shared/store";
import { registerTerminalHandle, setWorkingPane, type TerminalHandle } from "../shared/terminalRegistry";
import { sendToTab } from "../shared/sendTarget";
import { sendDraft } from "./route";

// Terminal views that record what was pasted into them; `ready: false` is a view without an emulator yet.
function mountViews(ids: string[], ready = true) {
  const pasted: Record<string, string[]> = {};
  const unregister = ids.map((id) => {
    pasted[id] = [];
    const handle: TerminalHandle = {
      paste: (text) => {
        if (ready) pasted[id]!.push(text);
        return ready;
      },
      cursorScreenPos: () => null,
    };
    return registerTerminalHandle(id, handle);
  });
  cleanups.push(() => unregister.forEach((u) => u()));
  return pasted;
}

const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((c) => c()));

const tab = (id: string, tool: string | null): TerminalTab => ({ id, tool, folderPath: null });

describe("send routing", () => {
  it.each([
    ["a terminal tab goes to its own session", tab("t1", "claude"), undefined, "t1"],
    ["a shell tab", tab("t2", "terminal"), undefined, "t2"],
    ["a multi-agent tab's focused pane", tab("m", "multi-agent"), 2, "m::pane-2"],
    ["a two-agent tab", tab("m2", "two-agent"), 1, "m2::pane-1"],
    ["a three-agent tab", tab("m3", "three-agent"), 3, "m3::pane-3"],
    ["a two-split tab", tab("s2", "two-split"), 2, "s2::split-2"],
    ["a three-split tab", tab("s3", "three-split"), 1, "s3::split-1"],
    ["a four-split tab's focused pane", tab("s", "four-split"), 4, "s::split-4"],
  ])("%s", (_name, t, pane, target) => {
    // Every session the tab could have, so a text sent to the wrong one shows.
    const pasted = mountViews([t.id, ...[1, 2, 3, 4].flatMap((n) => [`${t.id}::pane-${n}`, `${t.id}::split-${n}`])]);
    if (pane !== undefined) setWorkingPane(t.id, pane);
    cleanups.push(() => setWorkingPane(t.id, null));
    expect(sendToTab(t, "line one\nline two")).toBe(true);
    const received = Object.entries(pasted).filter(([, texts]) => texts.length > 0);
    expect(received).toEqual([[target, ["line one\nline two"]]]);
  });

  it.each([
    ["no active tab", undefined, [], undefined],
    ["a grid tab without a focused pane", tab("g", "four-split"), ["g::split-1", "g"], undefined],
    ["a multi-agent tab without a focused pane", tab("a", "multi-agent"), ["a::pane-1", "a"], undefined],
    ["a focused pane whose view is gone", tab("h", "two-split"), ["h::split-1"], 2],
    ["a tab without a terminal view", tab("l", null), [], undefined],
  ])("fails for %s", (_name, t, views, pane) => {
    const pasted = mountViews(views);
    if (t !== undefined && pane !== undefined) setWorkingPane(t.id, pane);
    cleanups.push(() => t && setWorkingPane(t.id, null));
    expect(sendToTab(t, "hello")).toBe(false);
    expect(Object.values(pasted).flat()).toEqual([]);
  });

  it("fails when the view has no emulator yet", () => {
    mountViews(["early"], false);
    expect(sendToTab(tab("early", "terminal"), "hello")).toBe(false);
  });
});

describe("one press of Send", () => {
  it.each([
    ["only spaces and newlines are not sent", "  \n\t \n", true, "empty", []],
    ["the text is trimmed, inner newlines kept", "\n  fix it\n\nthen test  \n", true, "sent", ["fix it\n\nthen test"]],
    ["a refused send is a failure", "hello", false, "failed", ["hello"]],
  ])("%s", (_name, draft, accepted, outcome, sent) => {
    const got: string[] = [];
    expect(
      sendDraft(draft, (text) => {
        got.push(text);
        return accepted;
      }),
    ).toBe(outcome);
    expect(got).toEqual(sent);
  });
});
