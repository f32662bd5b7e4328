// The icon of every tool key, shared by the tab strip, the launchpad and the library. Every icon is 1em square and
// never shrinks, so it sizes with the text beside it.
import type { ReactElement, ReactNode } from "react";
import { toolInfo } from "./tools";

function InlineSvg({ children, className }: { children: ReactNode; className?: string }): ReactElement {
  return (
    <svg
      className={className === undefined ? "tool-icon" : `tool-icon ${className}`}
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

// Our own marks for the agent tools: a rounded tile in a colour of its own with a letter.
function LetterLogo({ letter, fill }: { letter: string; fill: string }): ReactElement {
  return (
    <InlineSvg>
      <rect x="1" y="1" width="22" height="22" rx="6" fill={fill} />
      <text
        x="12"
        y="12.5"
        textAnchor="middle"
        dominantBaseline="central"
        fontFamily="system-ui, sans-serif"
        fontWeight="700"
        fontSize={14}
        fill="#fff"
      >
        {letter}
      </text>
    </InlineSvg>
  );
}

/** The program's own mark, pulsing gently: the installer card invites, the other cards just sit there. */
function InstallerLogo(): ReactElement {
  return (
    <InlineSvg className="tool-icon--accent tool-icon--pulse">
      <rect x="2" y="2" width="20" height="20" rx="6" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M7.5 8h9M12 8v9" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" />
    </InlineSvg>
  );
}

function ToolImage({ src, variant }: { src: string; variant: "cover" | "contain" }): ReactElement {
  return <img className={`tool-icon tool-icon--img tool-icon--${variant}`} src={src} alt="" loading="eager" />;
}

/** The terminal image of the operating system the page runs on, judged from the user-agent text. */
export function terminalIconUrl(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("win")) return "/icons/tools/terminal-powershell.svg";
  if (ua.includes("mac")) return "/icons/tools/terminal-macos.svg";
  return "/icons/tools/terminal-linux.svg";
}

function currentUserAgent(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent;
}

function GridIcon({ kind, panes }: { kind: "agents" | "split"; panes: 2 | 3 | 4 }): ReactElement {
  if (kind === "agents") {
    const lines = panes === 4 ? ["M12 3v18", "M3 12h18"] : panes === 2 ? ["M12 3v18"] : ["M9 3v18", "M15 3v18"];
    return (
      <InlineSvg className="tool-icon--accent">
        <rect x="3" y="3" width="18" height="18" rx="3" fill="none" stroke="currentColor" strokeWidth="2" />
        {lines.map((d) => (
          <path key={d} d={d} stroke="currentColor" strokeWidth="2" />
        ))}
      </InlineSvg>
    );
  }
  if (panes === 2) {
    return (
      <InlineSvg className="tool-icon--accent">
        <rect x="3" y="3" width="8" height="18" rx="2" fill="currentColor" />
        <rect x="13" y="3" width="8" height="18" rx="2" fill="currentColor" />
      </InlineSvg>
    );
  }
  if (panes === 3) {
    return (
      <InlineSvg className="tool-icon--accent">
        <rect x="2.5" y="3" width="5.3" height="18" rx="1.5" fill="currentColor" />
        <rect x="9.35" y="3" width="5.3" height="18" rx="1.5" fill="currentColor" />
        <rect x="16.2" y="3" width="5.3" height="18" rx="1.5" fill="currentColor" />
      </InlineSvg>
    );
  }
  return (
    <InlineSvg className="tool-icon--accent">
      <rect x="3" y="3" width="8" height="8" rx="2" fill="currentColor" />
      <rect x="13" y="3" width="8" height="8" rx="2" fill="currentColor" />
      <rect x="3" y="13" width="8" height="8" rx="2" fill="currentColor" />
      <rect x="13" y="13" width="8" height="8" rx="2" fill="currentColor" />
    </InlineSvg>
  );
}

function HyperAgentIcon(): ReactElement {
  return (
    <InlineSvg className="tool-icon--accent">
      <path d="M12 12L5.5 5.5M12 12l6.5-6.5M12 12l-6.5 6.5M12 12l6.5 6.5" stroke="currentColor" strokeWidth="1.6" />
      <circle cx="12" cy="12" r="3.2" fill="currentColor" />
      {[
        [4.5, 4.5],
        [19.5, 4.5],
        [4.5, 19.5],
        [19.5, 19.5],
      ].map(([cx, cy]) => (
        <circle key={`${cx},${cy}`} cx={cx} cy={cy} r="2.3" fill="none" stroke="currentColor" strokeWidth="1.6" />
      ))}
    </InlineSvg>
  );
}

function ClockIcon(): ReactElement {
  return (
    <InlineSvg>
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M12 7v5l3.5 2" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </InlineSvg>
  );
}

function PlusIcon({ active }: { active: boolean }): ReactElement {
  return (
    <InlineSvg className={active ? "tool-icon--accent" : "tool-icon--text"}>
      <path d="M12 5v14M5 12h14" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" />
    </InlineSvg>
  );
}

export function ArcadeIcon({ iconUrl }: { iconUrl?: string }): ReactElement {
  if (iconUrl !== undefined && iconUrl !== "") return <ToolImage src={iconUrl} variant="cover" />;
  return (
    <span className="tool-icon tool-icon--emoji" aria-hidden="true">
      🎮
    </span>
  );
}

export interface ToolIconOptions {
  /** Only the empty tab's plus sign depends on it. */
  active?: boolean;
  /** The game's catalogue icon, for arcade tabs. */
  arcadeIconUrl?: string;
}

export function toolIcon(tool: string | null | undefined, options: ToolIconOptions = {}): ReactElement {
  const info = toolInfo(tool);
  if (info.grid !== undefined) return <GridIcon kind={info.grid.kind} panes={info.grid.panes} />;
  const mark = info.mark;
  if (mark === undefined) return <PlusIcon active={options.active === true} />;
  if ("letter" in mark) return <LetterLogo letter={mark.letter} fill={mark.fill} />;
  if ("image" in mark) return <ToolImage src={mark.image} variant={mark.fit} />;
  switch (mark.drawn) {
    case "system-shell":
      return <ToolImage src={terminalIconUrl(currentUserAgent())} variant="cover" />;
    case "program":
      return <InstallerLogo />;
    case "hub":
      return <HyperAgentIcon />;
    case "clock":
      return <ClockIcon />;
    case "gamepad":
      return <ArcadeIcon iconUrl={options.arcadeIconUrl} />;
  }
}
