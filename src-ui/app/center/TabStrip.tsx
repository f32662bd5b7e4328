// The row of tabs above the centre panel's content: icon, title, status dots and close button per tab, and the
// new-tab button. It only reports clicks; the centre panel decides what they do.
import { useLayoutEffect, useRef, useState, type MouseEvent, type ReactElement, type WheelEvent } from "react";
import type { CatalogEntry } from "../games";
import type { TerminalTab } from "../shared/store";
import { PASSES_KEYS } from "../shared/focusRule";
import { toolIcon } from "../shared/toolIcons";
import { testStepTitle, toolInfo, toolLabel, type Translate } from "../shared/tools";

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
  const info = toolInfo(tool);
  const step = testStepTitle(tool, t);
  if (step !== undefined) return { icon, title: step };
  if (info.remote) return { icon, title: remoteTitle(tab.toolData, t) };
  if (info.view === "chat") return { icon, title: nonEmptyText(parseRecord(tab.toolData)?.name) ?? "History" };
  if (info.view === "game") {
    const file = (tab.toolData ?? "").toLowerCase();
    const entry = file === "" ? undefined : catalog.find((e) => (e.file ?? "").toLowerCase() === file);
    if (entry === undefined) return { icon, title: "Tasven Play" };
    return { icon: toolIcon(tool, { arcadeIconUrl: entry.icon }), title: entry.title };
  }
  const label = toolLabel(tool, t) ?? t("tab.new");
  if (toolInfo(tool).titledByFolder) return { icon, title: folderBaseName(tab.folderPath) ?? label };
  return { icon, title: label };
}

export type DotState = "idle" | "working" | "waiting";

/** Which dots a tab shows, if any: only an agent that reports its state has them; the personality test is always busy. */
export function tabDotState(tab: TerminalTab): DotState | undefined {
  if (toolInfo(tab.tool).testStep !== undefined) return "working";
  if (!toolInfo(tab.tool).reportsStatus) return undefined;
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

/**
 * Where a strip scrolled to `scroll` with `view` pixels in sight must scroll so that the span from `start` to `end`
 * (offsets in the strip's content) is in sight: not at all when it is, else by the least that brings it in, its
 * start first when it is wider than the view.
 */
export function scrollToShowSpan(start: number, end: number, scroll: number, view: number): number {
  if (start < scroll || end - start > view) return start;
  if (end > scroll + view) return end - view;
  return scroll;
}

// A wheel line is about this many pixels, for wheels that count in lines.
const WHEEL_LINE_PX = 16;
// The room the strip's side buttons take over the tabs: the active tab is brought in clear of them.
const SIDE_BUTTON_PX = 24;

function ChevronGlyph({ points }: { points: string }): ReactElement {
  return (
    <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
      <polyline points={points} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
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
  // Tabs that do not fit the strip at their narrowest scroll in it: the active one is kept in sight, a wheel that
  // turns up or down moves the strip sideways, and a side with more tabs beyond it shows a button that scrolls there.
  const strip = useRef<HTMLDivElement>(null);
  const [beyond, setBeyond] = useState({ before: false, after: false });
  const noteBeyond = (): void => {
    const box = strip.current;
    if (box === null) return;
    const before = box.scrollLeft > 0.5;
    const after = box.scrollLeft + box.clientWidth < box.scrollWidth - 0.5;
    setBeyond((was) => (was.before === before && was.after === after ? was : { before, after }));
  };
  const scrollAlong = (direction: -1 | 1): void => {
    const box = strip.current;
    if (box !== null) box.scrollLeft += direction * Math.max(SIDE_BUTTON_PX, box.clientWidth - 3 * SIDE_BUTTON_PX);
  };
  useLayoutEffect(() => {
    const box = strip.current;
    if (box === null) return undefined;
    const showActive = (): void => {
      const active = box.querySelector<HTMLElement>(".chrome-tab.active");
      if (active !== null) {
        const start = Math.max(0, active.offsetLeft - SIDE_BUTTON_PX);
        const end = active.offsetLeft + active.offsetWidth + SIDE_BUTTON_PX;
        const next = scrollToShowSpan(start, end, box.scrollLeft, box.clientWidth);
        if (next !== box.scrollLeft) box.scrollLeft = next;
      }
      noteBeyond();
    };
    showActive();
    // A narrower window narrows the strip too.
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(showActive);
    resize?.observe(box);
    return () => resize?.disconnect();
  }, [activeTerminalId, terminals.length]);
  const onWheel = (event: WheelEvent): void => {
    if (event.deltaX !== 0 || event.deltaY === 0 || strip.current === null) return;
    strip.current.scrollLeft += event.deltaMode === 1 ? event.deltaY * WHEEL_LINE_PX : event.deltaY;
  };
  return (
    <div className="chrome-tabs-header" {...{ [PASSES_KEYS]: true }}>
      <div className="chrome-tabs-frame">
        <div className="chrome-tabs-scroll" role="tablist" ref={strip} onWheel={onWheel} onScroll={noteBeyond}>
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
        </div>
        {beyond.before && (
          <button type="button" className="chrome-tabs-more before" aria-label="Earlier tabs" onClick={() => scrollAlong(-1)}>
            <ChevronGlyph points="7.5 2.5 4 6 7.5 9.5" />
          </button>
        )}
        {beyond.after && (
          <button type="button" className="chrome-tabs-more after" aria-label="Later tabs" onClick={() => scrollAlong(1)}>
            <ChevronGlyph points="4.5 2.5 8 6 4.5 9.5" />
          </button>
        )}
      </div>
      <button type="button" className="chrome-tab-new" aria-label="New tab" onClick={onNewTab}>
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M8 3v10M3 8h10" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}
