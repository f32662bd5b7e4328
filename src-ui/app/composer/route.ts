// Where a composed text goes: the active tab's terminal, or in a grid tab the pane the user last pressed.
import type { TerminalTab } from "../shared/store";
import { sendTargetId } from "../shared/sendTarget";
import { getFocusedPane, getTerminalHandle } from "../terminal";

/** Pastes and submits the text; false when there is no tab, no focused pane in a grid, or no terminal. */
export function sendToTab(tab: TerminalTab | undefined, text: string): boolean {
  if (tab === undefined) return false;
  const target = sendTargetId(tab, getFocusedPane(tab.id));
  const handle = target === undefined ? undefined : getTerminalHandle(target);
  return handle === undefined ? false : handle.paste(text);
}

export type SendOutcome = "empty" | "failed" | "sent";

/** One press of Send: an all-white-space draft is not sent; otherwise its trimmed text is. */
export function sendDraft(draft: string, onSend: (text: string) => boolean): SendOutcome {
  const text = draft.trim();
  if (text === "") return "empty";
  return onSend(text) ? "sent" : "failed";
}
