// A short notice at the top of the content area (too many sessions open, a test that timed out).
import type { ReactElement } from "react";

export function Toast({ text }: { text: string }): ReactElement {
  return (
    <div className="toast-notification" role="status">
      <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
        <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="1.8" />
        <path d="M12 11v5.5M12 7.6v.1" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
      <span>{text}</span>
    </div>
  );
}
