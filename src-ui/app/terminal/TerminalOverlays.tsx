// The three overlays a terminal view draws over its emulator: loading splash, launch-failed view, exit banner.
import { labelLang } from "./overlayRules";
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

export interface LoadingSplashProps {
  sessionId: string;
  label: string;
  fading: boolean;
  background: string;
}

export function LoadingSplash({ sessionId, label, fading, background }: LoadingSplashProps) {
  const maskId = `splashMask-${sessionId}`;
  return (
    <div className={fading ? "vado-loading-splash fade-out" : "vado-loading-splash"} style={{ background }}>
      <svg className="splash-logo" width="48" height="48" viewBox="0 0 48 48" fill="none" aria-hidden="true">
        <defs>
          <mask id={maskId}>
            <linearGradient id={`${maskId}-fade`} x1="0" y1="1" x2="0" y2="0">
              <stop offset="0" stopColor="#fff" />
              <stop offset="1" stopColor="#000" />
            </linearGradient>
            <rect x="0" y="0" width="48" height="20" fill={`url(#${maskId}-fade)`} />
          </mask>
        </defs>
        <g className="splash-steam" mask={`url(#${maskId})`} stroke="currentColor" strokeWidth="1.6" strokeLinecap="round">
          <path d="M17 18c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
          <path d="M23 18c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
          <path d="M29 18c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
        </g>
        <path className="splash-body" d="M10 21h26v9a10 10 0 0 1-10 10h-6a10 10 0 0 1-10-10z" fill="currentColor" />
        <path
          className="splash-outline"
          d="M10 21h26v9a10 10 0 0 1-10 10h-6a10 10 0 0 1-10-10z"
          pathLength={1}
          stroke="currentColor"
          strokeWidth="2"
          strokeLinejoin="round"
        />
        <path className="splash-loop" d="M36 24h2.5a4.5 4.5 0 0 1 0 9H35" pathLength={1} stroke="currentColor" strokeWidth="2" />
      </svg>
      <div className="splash-label" lang={labelLang(label)}>
        {label}
      </div>
      <div className="splash-dots" aria-hidden="true">
        <span className="splash-dot" />
        <span className="splash-dot" />
        <span className="splash-dot" />
      </div>
    </div>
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
