// The page's own text fields: keys typed there belong to them, and the focus rule (focusRule.ts) lets no terminal
// take the keyboard from one.

/**
 * Whether `el` is one of the page's own text fields (a task title, a rename, a dialog's field, an editable text; not
 * a terminal's own input, the text area inside its ".xterm" element): keys typed there belong to it, and no terminal
 * may take the keyboard from it.
 */
export function isPageField(el: Element | null): boolean {
  if (el === null || el.closest(".xterm") !== null) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return true;
  // Editable text is the nearest element that says whether it is editable, and what lies in it unless it says no.
  const editing = el.closest("[contenteditable]");
  return editing !== null && editing.getAttribute("contenteditable") !== "false";
}
