// What one press of Send does with the draft.

export type SendOutcome = "empty" | "failed" | "sent";

/** One press of Send: an all-white-space draft is not sent; otherwise its trimmed text is. */
export function sendDraft(draft: string, onSend: (text: string) => boolean): SendOutcome {
  const text = draft.trim();
  if (text === "") return "empty";
  return onSend(text) ? "sent" : "failed";
}
