// The History tab of the right panel: the cached saved sessions, newest first, with a search field.
import "./history.css";
import { useEffect, useState, useSyncExternalStore, type ReactElement } from "react";
import { isShellPresent, type SavedSession } from "../api/backendApi";
import { useAppDispatch, useAppState } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import { toolIcon } from "../shared/toolIcons";
import { pressOnEnterOrSpace } from "../shared/buttonKeys";
import {
  ensureHistoryLoaded,
  getHistorySnapshot,
  hasHistoryMark,
  relativeDate,
  sampleSessions,
  subscribeHistory,
  toolLabel,
  visibleSessions,
} from "./historyCache";

const SKELETON_CARDS = 6;

function HistoryToolIcon({ tool }: { tool: string }): ReactElement {
  if (hasHistoryMark(tool)) return toolIcon(tool);
  return <span className="history-card-tool-square" aria-hidden="true" />;
}

function MagnifierGlyph(): ReactElement {
  return (
    <svg className="agent-session-search-icon" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="11" cy="11" r="7" />
      <path d="M20 20l-3.5-3.5" strokeLinecap="round" />
    </svg>
  );
}

export function SessionHistory({ now = Date.now }: { now?: () => number }): ReactElement {
  const cache = useSyncExternalStore(subscribeHistory, getHistorySnapshot);
  const [search, setSearch] = useState("");
  const dispatch = useAppDispatch();
  const lang = useAppState().state.currentLang;
  const t = useTranslate();

  useEffect(() => {
    ensureHistoryLoaded();
  }, []);

  const inShell = isShellPresent();
  const at = now();
  const source = !inShell && cache.sessions.length === 0 ? sampleSessions(at) : cache.sessions;
  const cards = visibleSessions(source, search);
  const open = (record: SavedSession): void =>
    dispatch({ type: "OPEN_HISTORY_TAB", sessionData: JSON.stringify(record), folderPath: record.cwd });

  let content: ReactElement | ReactElement[];
  if (inShell && (cache.status === "idle" || cache.status === "loading") && cache.sessions.length === 0) {
    content = Array.from({ length: SKELETON_CARDS }, (_, i) => (
      <div key={i} className="history-card history-card-skeleton" aria-hidden="true">
        <div className="skeleton-bar skeleton-bar-title" />
        <div className="skeleton-bar skeleton-bar-meta" />
      </div>
    ));
  } else if (cards.length === 0) {
    content = (
      <div className="task-empty">
        <span className="task-empty-text">{t("menu.no_recent")}</span>
      </div>
    );
  } else {
    content = cards.map((record) => (
      <div
        key={record.id}
        className="history-card"
        role="button"
        tabIndex={0}
        onClick={() => open(record)}
        onKeyDown={pressOnEnterOrSpace(() => open(record))}
      >
        <div className="history-card-content">
          <div className="history-card-title">{record.name}</div>
          <div className="history-card-meta">
            <span className="history-card-tool-wrap">
              <HistoryToolIcon tool={record.tool} />
              {toolLabel(record.tool)}
            </span>
            {/* The line breaks only between its parts, each kept whole with its "·": a narrow panel shows the
                turns on a line of their own rather than cut off. */}{" "}
            <span className="history-card-meta-part">· {relativeDate(record.saved_at, at, t, lang)}</span>
            {record.turn_count ? (
              <>
                {" "}
                <span className="history-card-meta-part">· {t("task.turns", { count: record.turn_count })}</span>
              </>
            ) : null}
          </div>
        </div>
      </div>
    ));
  }

  return (
    <>
      <div className="agent-session-search-wrap">
        <MagnifierGlyph />
        <input
          className="agent-session-search"
          type="text"
          value={search}
          placeholder={t("task.search_sessions")}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="task-list history-list">{content}</div>
    </>
  );
}
