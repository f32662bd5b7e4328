// The completion-marker relay between the panes of a multi-agent tab. An agent that finishes a task another pane
// dispatched prints "[TASVEN-DONE:pane-A->pane-B]"; the relay marks pane A as done and types a short notice into
// pane B, so the waiting agent starts a new turn without polling. The grid hands it each output chunk of each of its
// agent panes, with that pane's own scan state.
import type { Action, UiState } from "../shared/store";
import type { TerminalHandle } from "../shared/terminalRegistry";
import { paneSessionId, parsePaneSessionId } from "../shared/paneSession";

/** The relay keeps this much of the newest escape-stripped output per view. */
export const MARKER_BUFFER_LIMIT = 8192;

const MARKER_START = "[TASVEN-DONE:pane";
// The pane ids in the "pane-N" form of the MCP tools and in the bare "paneN" form: agents copy whichever form they
// saw, and the context text itself shows both.
const MARKER = /\[TASVEN-DONE:pane-?(\d+)->pane-?(\d+)\]/g;

// Applied in this order to the whole chunk. A sequence cut across two chunks stays in the buffer as text.
const CONTROL_SEQUENCE = /\x1b\[[\d;?]*[@-~]/g;
const OS_COMMAND = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const OTHER_ESCAPE = /\x1b[@-Z\\-_]/g;

export interface MarkerScanState {
  /** The newest escape-stripped output, at most MARKER_BUFFER_LIMIT characters. */
  buffer: string;
  /** Where the next scan starts; everything before it was scanned and used already. */
  position: number;
}

export interface MarkerScanContext {
  sessionId: string;
  /** The latest store state the view has seen. */
  state: Pick<UiState, "terminals">;
  dispatch: (action: Action) => void;
  getHandle: (sessionId: string) => TerminalHandle | undefined;
  /** Milliseconds since the Unix epoch; Date.now unless a test pins the clock. */
  now?: () => number;
}

export function newMarkerScanState(): MarkerScanState {
  return { buffer: "", position: 0 };
}

export function stripEscapes(chunk: string): string {
  return chunk.replace(CONTROL_SEQUENCE, "").replace(OS_COMMAND, "").replace(OTHER_ESCAPE, "");
}

/** The notice typed into the dispatching pane when pane `finished` reports its task done. */
export function completionNotice(finished: number): string {
  return `[From pane ${finished}] Task complete.`;
}

/** Appends one output chunk to the view's scan state and acts on every complete marker not acted on before. */
export function scanCompletionMarkers(scan: MarkerScanState, chunk: string, ctx: MarkerScanContext): void {
  let buffer = scan.buffer + stripEscapes(chunk);
  if (buffer.length > MARKER_BUFFER_LIMIT) {
    const surplus = buffer.length - MARKER_BUFFER_LIMIT;
    buffer = buffer.slice(surplus);
    scan.position = Math.max(0, scan.position - surplus);
  }
  scan.buffer = buffer;

  // The cheap test first: almost every chunk of every view ends here.
  const tail = buffer.slice(scan.position);
  if (!tail.includes(MARKER_START)) return;

  // Only multi-agent panes relay: split panes have no MCP server to hand tasks over with.
  const pane = parsePaneSessionId(ctx.sessionId);
  if (pane?.grid !== "agents") return;
  const { tabId } = pane;
  const panes = ctx.state.terminals.find((t) => t.id === tabId)?.multiAgent?.panes ?? [];
  const slot = (n: number) => panes.find((p) => p.paneIdx === n);
  const now = ctx.now ?? Date.now;

  let consumed = -1;
  for (const match of tail.matchAll(MARKER)) {
    const finished = Number(match[1]);
    const dispatcher = Number(match[2]);
    const a = slot(finished);
    if (a?.sentinelEnabled) {
      ctx.dispatch({ type: "SET_PANE_COMPLETION", tabId, paneIdx: finished, ts: now() });
      const b = slot(dispatcher);
      if (b?.sentinelEnabled && b.tool !== null && dispatcher !== finished) {
        ctx.getHandle(paneSessionId(tabId, "agents", dispatcher))?.paste(completionNotice(finished));
      }
    }
    consumed = match.index + match[0].length;
  }
  // An incomplete marker keeps the position before it, so its second half completes it in a later chunk.
  if (consumed >= 0) scan.position += consumed;
}
