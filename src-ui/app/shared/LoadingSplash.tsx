// The loading splash of a terminal view, a game and a saved chat while they load.
import "./LoadingSplash.css";

const CJK = /[\u4e00-\u9fff\u3040-\u30ff\uac00-\ud7af]/;

/** The label's script, for its font and spacing. */
export function labelLang(text: string): "zh" | "en" {
  return CJK.test(text) ? "zh" : "en";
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
