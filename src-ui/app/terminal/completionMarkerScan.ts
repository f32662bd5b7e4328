// Placeholder for the completion-marker relay between multi-agent panes, which is not built yet. The terminal view
// already hands it every output chunk together with the view's own scan state, so the relay can be dropped in here
// without touching the view.
import type { TerminalHandle } from "./terminalRegistry";

export interface MarkerScanState {
  buffer: string;
  position: number;
}

export interface MarkerScanContext {
  sessionId: string;
  /** The latest store state the view has seen. */
  state: unknown;
  dispatch: (action: never) => void;
  getHandle: (sessionId: string) => TerminalHandle | undefined;
}

export function newMarkerScanState(): MarkerScanState {
  return { buffer: "", position: 0 };
}

export function scanCompletionMarkers(_scan: MarkerScanState, _chunk: string, _ctx: MarkerScanContext): void {
  // Nothing yet: see the note at the top of this file.
}
