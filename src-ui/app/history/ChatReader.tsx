// The history tab's content: a saved session's own file read back as chat bubbles, with Close and "Continue this
// session". Texts from the file are shown as text only.
import "./history.css";
import { memo, useMemo, type ReactElement } from "react";
import type { SavedSession } from "../api/backendApi";
import { randomUuid, useAppDispatch, useAppState } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import { LoadingSplash } from "../shared/LoadingSplash";
import type { ChatMessage } from "./chatParse";
import { ChatList } from "./ChatList";
import { useBackwardMessages } from "./useBackwardMessages";

/** The record a history tab carries, or undefined when its text is empty or not a JSON object. */
export function parseRecord(toolData: string | undefined): SavedSession | undefined {
  if (toolData === undefined || toolData === "") return undefined;
  try {
    const value: unknown = JSON.parse(toolData);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as SavedSession) : undefined;
  } catch {
    return undefined;
  }
}

function ClockGlyph(): ReactElement {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" strokeLinecap="round" />
    </svg>
  );
}

/** A stretch of whole lines of a text, and whether the spaces in it must be kept as they are. */
export interface LineRun {
  text: string;
  keepSpaces: boolean;
}

// A line whose spaces matter: indented, with a run of spaces, or with a tab.
const SPACED_LINE = /^[ \t]|[ \t]{2}|\t/;

/**
 * A text cut into stretches of whole lines: those whose spaces matter (code, tables) and the rest. The rest is drawn
 * with its spaces folded, which the web view lays out several times faster. A stretch that ends in an empty line gets one more line
 * break, as a block drops the break at its very end.
 */
export function lineRuns(text: string): LineRun[] {
  const runs: LineRun[] = [];
  for (const line of text.split("\n")) {
    const keepSpaces = SPACED_LINE.test(line);
    const last = runs.at(-1);
    if (last !== undefined && last.keepSpaces === keepSpaces) last.text += `\n${line}`;
    else runs.push({ text: line, keepSpaces });
  }
  for (const run of runs.slice(0, -1)) if (run.text.endsWith("\n") || run.text === "") run.text += "\n";
  return runs;
}

function TextLines({ text }: { text: string }): ReactElement {
  return (
    <>
      {lineRuns(text).map((run, i) => (
        <div key={i} className={run.keepSpaces ? "chat-lines keep-spaces" : "chat-lines"}>
          {run.text}
        </div>
      ))}
    </>
  );
}

// Memoized: a message never changes once read, and the list draws again at every step of a scroll.
const MessageRow = memo(function MessageRow({ message }: { message: ChatMessage }): ReactElement {
  return (
    <div className={`chat-message-row ${message.role}`}>
      <div className="chat-bubble">
        {message.thinking !== undefined && (
          <div className="chat-thinking">
            <div className="chat-thinking-header">
              <ClockGlyph />
              Thinking Process
            </div>
            <TextLines text={message.thinking} />
          </div>
        )}
        {message.content !== "" && (
          <div className="chat-text">
            <TextLines text={message.content} />
          </div>
        )}
      </div>
    </div>
  );
});

const drawRow = (message: ChatMessage): ReactElement => <MessageRow message={message} />;

export function ChatReader({ sessionId }: { sessionId: string }): ReactElement | null {
  const { state } = useAppState();
  const dispatch = useAppDispatch();
  const t = useTranslate();
  const tab = state.terminals.find((x) => x.id === sessionId);
  const toolData = tab?.toolData;
  // Parsed once per record text: a new record (a new object) reads its file anew.
  const record = useMemo(() => parseRecord(toolData), [toolData]);
  const { messages, loading, leftOut, readOlder } = useBackwardMessages(record);

  if (record === undefined) return null;

  const close = (): void => dispatch({ type: "REMOVE_TERMINAL", id: sessionId });

  const resume = (): void => {
    const token = record.session_token;
    if (token === null || token === undefined || token === "") return;
    // The new tab's terminal view resumes the session itself, with its own fitted size, so that nothing starts a
    // fresh session under the same id first.
    dispatch({
      type: "ADD_TERMINAL",
      session: { id: randomUuid(), tool: record.tool, folderPath: record.cwd, resume: { savedSessionId: record.id, sessionToken: token } },
    });
    dispatch({ type: "REMOVE_TERMINAL", id: sessionId });
  };

  return (
    <div className="chat-reader-container">
      <div className="chat-reader-header">
        {leftOut && <div className="chat-left-out-note">{t("history.older_part_left_out")}</div>}
        <div className="chat-reader-actions">
          <button type="button" className="chat-reader-btn btn-secondary" onClick={close}>
            <span aria-hidden="true">✕</span> {t("action.close")}
          </button>
          <button type="button" className="chat-reader-btn btn-primary" onClick={resume}>
            <span aria-hidden="true">↑</span> {t("action.resume_terminal")}
          </button>
        </div>
      </div>
      <div className="chat-reader-stage">
        {messages.length > 0 ? (
          // Another record is another list, which opens at its own end.
          <ChatList key={toolData} messages={messages} row={drawRow} onNearTop={readOlder} />
        ) : (
          <div className="chat-reader-body">
            {!loading && <div className="chat-empty-state">No readable conversation records found.</div>}
          </div>
        )}
        {/* Until the first bubbles, which the list draws in the frame the splash leaves. */}
        {messages.length === 0 && loading && (
          <LoadingSplash sessionId={sessionId} label={record.name ?? ""} fading={false} background="var(--bg-panel)" />
        )}
      </div>
    </div>
  );
}
