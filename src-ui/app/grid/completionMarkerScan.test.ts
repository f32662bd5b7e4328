import { describe, expect, it } from "vitest";
import type { Action, PaneSlot, TerminalTab } from "../shared/store";
import {
  MARKER_BUFFER_LIMIT,
  newMarkerScanState,
  scanCompletionMarkers,
  stripEscapes,
  type MarkerScanState,
} from "./completionMarkerScan";
import type { TerminalHandle } from "../shared/terminalRegistry";

const E = "\x1b";
const NOW = 1_700_000_000_000;
const DONE_2_TO_1 = "[TASVEN-DONE:pane-2->pane-1]";

function pane(paneIdx: number, tool: string | null, sentinelEnabled: boolean): PaneSlot {
  return { paneIdx, tool, sentinelEnabled };
}

/** A multi-agent tab "T" with four panes, the pane views that have a handle, and what the relay did to them. */
function fixture(panes: PaneSlot[], mounted: number[] = [1, 2, 3, 4]) {
  const tabs: TerminalTab[] = [{ id: "T", tool: "multi-agent", folderPath: "/w", multiAgent: { panes } }];
  const pasted: Array<[string, string]> = [];
  const actions: Action[] = [];
  const handles = new Map<string, TerminalHandle>();
  for (const n of mounted) {
    const id = `T::pane-${n}`;
    handles.set(id, {
      paste: (text) => {
        pasted.push([id, text]);
        return true;
      },
      cursorScreenPos: () => null,
    });
  }
  const scans = new Map<string, MarkerScanState>();
  /** Output of the session `sessionId`, chunk by chunk, through that view's own scan state. */
  const output = (sessionId: string, ...chunks: string[]): void => {
    const scan = scans.get(sessionId) ?? newMarkerScanState();
    scans.set(sessionId, scan);
    for (const chunk of chunks) {
      scanCompletionMarkers(scan, chunk, {
        sessionId,
        state: { terminals: tabs },
        dispatch: (a) => actions.push(a),
        getHandle: (id) => handles.get(id),
        now: () => NOW,
      });
    }
  };
  return { pasted, actions, output, scans };
}

const ON_1_2 = [pane(1, "claude", true), pane(2, "codex", true), pane(3, "gemini", true), pane(4, null, false)];
const completion = (paneIdx: number): Action => ({ type: "SET_PANE_COMPLETION", tabId: "T", paneIdx, ts: NOW });
const notice = (target: number, finished: number): [string, string] => [
  `T::pane-${target}`,
  `[From pane ${finished}] Task complete.`,
];

describe("completion-marker relay", () => {
  it.each([
    {
      name: "hyphenated marker from pane 2 to pane 1",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: [`working...\r\n${DONE_2_TO_1}\r\n`],
      actions: [completion(2)],
      pasted: [notice(1, 2)],
    },
    {
      name: "the same marker without hyphens",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: ["[TASVEN-DONE:pane2->pane1]"],
      actions: [completion(2)],
      pasted: [notice(1, 2)],
    },
    {
      name: "mixed forms, as agents copy the dispatcher's id off a [From pane-1] prefix",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: ["[TASVEN-DONE:pane-2->pane1]"],
      actions: [completion(2)],
      pasted: [notice(1, 2)],
    },
    {
      name: "a marker drawn in colour and under a title change",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: [`${E}]0;agent${E}\\${E}[1;32m[TASVEN-DONE:${E}[0mpane-2->pane-1]${E}[?25h`],
      actions: [completion(2)],
      pasted: [notice(1, 2)],
    },
    {
      name: "relay off in the dispatching pane: marked, nothing typed",
      panes: [pane(1, "claude", false), pane(2, "codex", true)],
      session: "T::pane-2",
      chunks: [DONE_2_TO_1],
      actions: [completion(2)],
      pasted: [],
    },
    {
      name: "relay off in the finishing pane: consumed without effect",
      panes: [pane(1, "claude", true), pane(2, "codex", false)],
      session: "T::pane-2",
      chunks: [DONE_2_TO_1],
      actions: [],
      pasted: [],
    },
    {
      name: "A = B: marked, nothing typed",
      panes: ON_1_2,
      session: "T::pane-3",
      chunks: ["[TASVEN-DONE:pane-3->pane-3]"],
      actions: [completion(3)],
      pasted: [],
    },
    {
      name: "the dispatching pane is empty",
      panes: [pane(1, null, true), pane(2, "codex", true)],
      session: "T::pane-2",
      chunks: [DONE_2_TO_1],
      actions: [completion(2)],
      pasted: [],
    },
    {
      name: "pane numbers that do not exist",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: ["[TASVEN-DONE:pane-9->pane-1][TASVEN-DONE:pane-2->pane-7]"],
      actions: [completion(2)],
      pasted: [],
    },
    {
      name: "the marker names other panes than the one that printed it",
      panes: ON_1_2,
      session: "T::pane-1",
      chunks: ["[TASVEN-DONE:pane-3->pane-2]"],
      actions: [completion(3)],
      pasted: [notice(2, 3)],
    },
    {
      name: "two markers in one chunk, in order",
      panes: ON_1_2,
      session: "T::pane-3",
      chunks: ["[TASVEN-DONE:pane-3->pane-1] and [TASVEN-DONE:pane-2->pane-3]"],
      actions: [completion(3), completion(2)],
      pasted: [notice(1, 3), notice(3, 2)],
    },
    {
      name: "a single tab",
      panes: ON_1_2,
      session: "T",
      chunks: [DONE_2_TO_1],
      actions: [],
      pasted: [],
    },
    {
      name: "an independent split pane",
      panes: ON_1_2,
      session: "T::split-2",
      chunks: [DONE_2_TO_1],
      actions: [],
      pasted: [],
    },
    {
      name: "a pane session id with trailing text",
      panes: ON_1_2,
      session: "T::pane-2x",
      chunks: [DONE_2_TO_1],
      actions: [],
      pasted: [],
    },
    {
      name: "a marker with a broken shape",
      panes: ON_1_2,
      session: "T::pane-2",
      chunks: ["[TASVEN-DONE:pane-2-> pane-1] [TASVEN-DONE:pane--2->pane-1] [TASVEN-DONE:pane-->pane-1]"],
      actions: [],
      pasted: [],
    },
  ])("$name", ({ panes, session, chunks, actions, pasted }) => {
    const f = fixture(panes);
    f.output(session, ...chunks);
    expect(f.actions).toEqual(actions);
    expect(f.pasted).toEqual(pasted);
  });

  it("marks the finishing pane also when the dispatching pane has no mounted view", () => {
    const f = fixture(ON_1_2, [2]);
    f.output("T::pane-2", DONE_2_TO_1);
    expect(f.actions).toEqual([completion(2)]);
    expect(f.pasted).toEqual([]);
  });

  it("acts on a marker cut at any point exactly once", () => {
    const text = `done ${DONE_2_TO_1} ok`;
    for (let cut = 1; cut < text.length; cut++) {
      const f = fixture(ON_1_2);
      f.output("T::pane-2", text.slice(0, cut), text.slice(cut), "more output\r\n");
      expect({ cut, actions: f.actions, pasted: f.pasted }).toEqual({ cut, actions: [completion(2)], pasted: [notice(1, 2)] });
    }
  });

  it("does not act again on a marker that stays in the buffer, and acts again on one printed anew", () => {
    const f = fixture(ON_1_2);
    f.output("T::pane-2", DONE_2_TO_1, "\r\nidle prompt> ", "typing");
    expect(f.actions).toHaveLength(1);
    f.output("T::pane-2", `\r\n${DONE_2_TO_1}\r\n`);
    expect(f.actions).toHaveLength(2);
    expect(f.pasted).toEqual([notice(1, 2), notice(1, 2)]);
  });

  it("keeps its place across the buffer's trimming: a used marker pushed out stays used, a new one counts", () => {
    const f = fixture(ON_1_2);
    f.output("T::pane-2", DONE_2_TO_1, "x".repeat(MARKER_BUFFER_LIMIT - 10), DONE_2_TO_1, "y".repeat(3000));
    expect(f.actions).toHaveLength(2);
    const scan = f.scans.get("T::pane-2")!;
    expect(scan.buffer.length).toBe(MARKER_BUFFER_LIMIT);
    f.output("T::pane-2", "z".repeat(MARKER_BUFFER_LIMIT), DONE_2_TO_1);
    expect(f.actions).toHaveLength(3);
  });

  it.each([
    // The marker's first half is the oldest text the buffer keeps: the second half still completes it.
    { after: MARKER_BUFFER_LIMIT - DONE_2_TO_1.length, acted: 1 },
    // One character more and its "[" has left the buffer.
    { after: MARKER_BUFFER_LIMIT - DONE_2_TO_1.length + 1, acted: 0 },
  ])("only the last 8192 characters can match ($after characters after the marker)", ({ after, acted }) => {
    const f = fixture(ON_1_2);
    const cut = 10;
    f.output("T::pane-2", DONE_2_TO_1.slice(0, cut), DONE_2_TO_1.slice(cut) + "z".repeat(after));
    expect(f.actions).toHaveLength(acted);
  });
});

describe("escape stripping", () => {
  it.each([
    ["colour", `${E}[38;2;1;2;3mred${E}[0m`, "red"],
    ["private mode", `${E}[?2004hprompt${E}[?2004l`, "prompt"],
    ["cursor move", `a${E}[10Gb${E}[Hc`, "abc"],
    ["title ended by BEL", `${E}]0;title\x07text`, "text"],
    ["hyperlink ended by ST", `${E}]8;;https://x${E}\\link${E}]8;;${E}\\`, "link"],
    ["other escapes", `${E}Dline${E}Mup${E}_x${E}\\`, "lineupx"],
    ["a control sequence cut at the chunk's end stays", `text${E}[38;2`, `text${E}[38;2`],
    ["plain text", "[TASVEN-DONE:pane-2->pane-1]", "[TASVEN-DONE:pane-2->pane-1]"],
  ])("%s", (_name, input, expected) => {
    expect(stripEscapes(input)).toBe(expected);
  });
});
