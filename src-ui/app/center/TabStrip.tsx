// The row of tabs above the centre panel's content: icon, title, status dots and close button per tab, and the
// new-tab button. It only reports clicks; the centre panel decides what they do.
import type { MouseEvent, ReactElement } from "react";
import type { CatalogEntry } from "../games";
import type { Translate } from "../launchpad";
import type { TerminalTab } from "../shared/store";
import { toolIcon } from "../shared/toolIcons";

/** The last component of a folder path, as a tab title; undefined for no folder. */
export function folderBaseName(path: string | null | undefined): string | undefined {
  if (path === null || path === undefined || path === "") return undefined;
  const stripped = path.replace(/\/+$/, "");
  if (stripped === "") return "/";
  return stripped.slice(stripped.lastIndexOf("/") + 1);
}

function parseRecord(text: string | undefined): Record<string, unknown> | undefined {
  if (text === undefined || text === "") return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    // A malformed record only costs the tab its detailed title.
    return undefined;
  }
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function remoteTitle(toolData: string | undefined, t: Translate): string {
  const record = parseRecord(toolData);
  const host = nonEmptyText(record?.host);
  const username = nonEmptyText(record?.username);
  if (record?.protocol === "ssh" && username !== undefined && host !== undefined) return `${username}@${host}`;
  return host ?? t("tool.remote");
}

/** Tools titled by their folder when they have one. */
const FOLDER_TITLED: Readonly<Record<string, { text?: string; key?: string }>> = {
  claude: { text: "Claude Code" },
  qwen: { text: "Qwen Code" },
  opencode: { text: "OpenCode" },
  codex: { text: "Codex CLI" },
  gemini: { text: "Gemini CLI" },
  terminal: { key: "tool.terminal" },
  "multi-agent": { key: "tool.multi_agent" },
  "two-agent": { key: "tool.two_agent" },
  "three-agent": { key: "tool.three_agent" },
  "two-split": { key: "tool.two_split" },
  "three-split": { key: "tool.three_split" },
  "four-split": { key: "tool.four_split" },
};

export interface TabDescription {
  icon: ReactElement;
  title: string;
}

export function describeTab(
  tab: TerminalTab,
  isActive: boolean,
  t: Translate,
  catalog: readonly CatalogEntry[],
): TabDescription {
  const tool = tab.tool;
  const icon = toolIcon(tool, { active: isActive });
  if (tool === null) return { icon, title: t("tab.new") };
  const folderTitled = FOLDER_TITLED[tool];
  if (folderTitled !== undefined) {
    const fallback = folderTitled.key !== undefined ? t(folderTitled.key) : (folderTitled.text ?? tool);
    return { icon, title: folderBaseName(tab.folderPath) ?? fallback };
  }
  switch (tool) {
    case "hermes":
      return { icon, title: "Hermes Agent" };
    case "openclaw":
      return { icon, title: "OpenClaw" };
    case "hyper-agent":
      return { icon, title: t("tool.hyper_agent") };
    case "insights_prerun":
      return { icon, title: `${t("tool.pennox")} (1/2)` };
    case "pennox":
      return { icon, title: `${t("tool.pennox")} (2/2)` };
    case "remote":
      return { icon, title: remoteTitle(tab.toolData, t) };
    case "history":
      return { icon, title: nonEmptyText(parseRecord(tab.toolData)?.name) ?? "History" };
    case "arcade": {
      const file = (tab.toolData ?? "").toLowerCase();
      const entry = file === "" ? undefined : catalog.find((e) => (e.file ?? "").toLowerCase() === file);
      if (entry === undefined) return { icon: toolIcon("arcade"), title: "Tasven Play" };
      return { icon: toolIcon("arcade", { arcadeIconUrl: entry.icon }), title: entry.title };
    }
    default:
      return { icon, title: t("tab.new") };
  }
}

export type DotState = "idle" | "working" | "waiting";

/** Which dots a tab shows, if any: only Claude Code reports its state; the personality test is always busy. */
export function tabDotState(tab: TerminalTab): DotState | undefined {
  if (tab.tool === "pennox" || tab.tool === "insights_prerun") return "working";
  if (tab.tool !== "claude") return undefined;
  if (tab.agentStatus === "wait_input") return "waiting";
  if (tab.agentStatus === "working") return "working";
  return "idle";
}

const DOT_DELAYS: Readonly<Record<DotState, readonly number[]>> = {
  idle: [0, 0.15, 0.3, 0.1, 0.25, 0.4, 0, 0.15, 0.3],
  working: [0, 1.05, 0.9, 0.15, 0.6, 0.75, 0.3, 0.45, 0.6],
  waiting: [0.3, 0.15, 0.3, 0.15, 0, 0.15, 0.3, 0.15, 0.3],
};

export function StatusDots({ state }: { state: DotState }): ReactElement {
  return (
    <span className={`tab-status-grid status-${state}`} aria-hidden="true">
      {DOT_DELAYS[state].map((delay, i) => (
        <span key={i} className="tab-status-dot" style={{ animationDelay: `${delay}s` }} />
      ))}
    </span>
  );
}

export interface TabStripProps {
  terminals: readonly TerminalTab[];
  activeTerminalId: string;
  t: Translate;
  catalog: readonly CatalogEntry[];
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onNewTab: () => void;
}

export function TabStrip({
  terminals,
  activeTerminalId,
  t,
  catalog,
  onSelect,
  onClose,
  onNewTab,
}: TabStripProps): ReactElement {
  return (
    <div className="chrome-tabs-header" role="tablist">
      {terminals.map((tab) => {
        const isActive = tab.id === activeTerminalId;
        if (tab.isHidden === true && !isActive) return null;
        const { icon, title } = describeTab(tab, isActive, t, catalog);
        const dots = tabDotState(tab);
        const close = (event: MouseEvent): void => {
          event.stopPropagation();
          onClose(tab.id);
        };
        return (
          <div
            key={tab.id}
            className={isActive ? "chrome-tab active" : "chrome-tab"}
            role="tab"
            aria-selected={isActive}
            data-tab-id={tab.id}
            title={title}
            onClick={() => onSelect(tab.id)}
          >
            <span className="tab-icon">{icon}</span>
            <span className="tab-title">{title}</span>
            <span className="tab-actions">
              {dots !== undefined && <StatusDots state={dots} />}
              <button type="button" className="tab-close-btn" aria-label={`Close ${title}`} onClick={close}>
                <svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true">
                  <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
                </svg>
              </button>
            </span>
          </div>
        );
      })}
      <button type="button" className="chrome-tab-new" aria-label="New tab" onClick={onNewTab}>
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M8 3v10M3 8h10" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}
