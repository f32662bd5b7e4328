// The overlays a terminal view draws over its emulator besides the loading splash (shared/LoadingSplash):
// the launch-failed view and the exit banner.
import { startFailureText } from "./terminalRules";

function InfoIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <line x1="12" y1="11" x2="12" y2="17" strokeLinecap="round" />
      <circle cx="12" cy="7.5" r="0.6" fill="currentColor" />
    </svg>
  );
}

export interface LaunchFailedViewProps {
  title: string;
  /** Why the session could not be started, or null when it started and then ended without output. */
  startFailure: string | null;
  background: string;
}

// These texts stay English in every interface language: they are the ones users quote when asking for help.
export function LaunchFailedView({ title, startFailure, background }: LaunchFailedViewProps) {
  const startFailed = startFailure !== null;
  return (
    <div className="vado-launch-failed" style={{ background }}>
      <div className="launch-failed-box">
        <span className="launch-failed-icon">
          <InfoIcon size={48} />
        </span>
        <div className="launch-failed-title">{title}</div>
        <div className="launch-failed-hint">
          {startFailed ? "Could not connect to backend" : "Process exited unexpectedly"}
        </div>
        {/* The same line the emulator got, which this view covers. */}
        {startFailed && <div className="launch-failed-reason">{startFailureText(startFailure)}</div>}
        <div className="launch-failed-sub">Make sure the tool is installed and available in your PATH</div>
      </div>
    </div>
  );
}

export function ExitBanner() {
  return (
    <div className="vado-process-exited-banner" role="status">
      <InfoIcon size={14} />
      <span>Process exited — close this tab and open a new one to continue</span>
    </div>
  );
}
