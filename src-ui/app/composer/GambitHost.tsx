// Shows the composer while it is toggled on, near the active terminal's cursor, with the active tab's draft, and
// hands a send to the active tab's terminal or the working pane of a grid tab.
import { startTransition, useCallback, useMemo } from "react";
import { useAppState } from "../shared/store";
import { getTerminalHandle } from "../shared/terminalRegistry";
import { Dedada } from "./Dedada";
import { startPosition } from "./geometry";
import { sendToTab } from "../shared/sendTarget";

export function GambitHost() {
  const { state, dispatch } = useAppState();
  const { gambitOpen, terminals, activeTerminalId, leftPanelHidden, rightPanelHidden, composerDock } = state;
  const tab = terminals.find((x) => x.id === activeTerminalId);
  const tabId = tab?.id;

  // The store keeps each tab's draft for when the composer shows that tab again. Its update redraws the whole
  // window; as a transition it waits until the key's own frame is out.
  const onDraftChange = useCallback(
    (id: string, draft: string) => startTransition(() => dispatch({ type: "SET_GAMBIT_DRAFT", id, draft })),
    [dispatch],
  );

  // Only the composer's first render uses it; a composer already shown keeps its own place.
  const start = useMemo(
    () =>
      gambitOpen && tabId !== undefined
        ? startPosition(getTerminalHandle(tabId)?.cursorScreenPos(), { width: window.innerWidth, height: window.innerHeight })
        : null,
    [gambitOpen, tabId],
  );

  if (!gambitOpen || tab === undefined || start === null) return null;
  return (
    <Dedada
      draftKey={tab.id}
      draft={tab.gambitDraft ?? ""}
      initialX={start.x}
      initialY={start.y}
      initialDock={composerDock}
      onDraftChange={onDraftChange}
      onSend={(text) => sendToTab(tab, text)}
      leftPanelHidden={leftPanelHidden}
      rightPanelHidden={rightPanelHidden}
    />
  );
}
