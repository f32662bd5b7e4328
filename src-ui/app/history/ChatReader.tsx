// The history tab's content: a saved session's own file read back as chat bubbles, with Close and "Continue this
// session". Texts from the file are shown as text only.
import "./history.css";
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement, type UIEvent } from "react";
import type { SavedSession } from "../api/backendApi";
import { randomUuid, useAppDispatch, useAppState } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import { LoadingSplash } from "../terminal";
import { parseChatSliced, type ChatMessage } from "./chatParse";
import { BackwardLines, sessionFileRanges } from "./sessionFile";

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

// A long session is read and drawn from its end: the newest messages first, older ones a page at a time as the
// reader scrolls up (read from the file a range at a time when the ones at hand run out), so that a file of tens of
// thousands of lines is never read, parsed or laid out all at once.
export const FIRST_PAGE = 60;
export const OLDER_PAGE = 100;
const TOP_MARGIN_PX = 200;
const MAX_HOLD_FRAMES = 300;
const EMPTY_VIEW = { messages: [], start: 0 };

function ClockGlyph(): ReactElement {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" strokeLinecap="round" />
    </svg>
  );
}

function MessageRow({ message }: { message: ChatMessage }): ReactElement {
  return (
    <div className={`chat-message-row ${message.role}`}>
      <div className="chat-bubble">
        {message.thinking !== undefined && (
          <div className="chat-thinking">
            <div className="chat-thinking-header">
              <ClockGlyph />
              Thinking Process
            </div>
            {message.thinking}
          </div>
        )}
        {message.content !== "" && <div className="chat-text">{message.content}</div>}
      </div>
    </div>
  );
}

export function ChatReader({ sessionId }: { sessionId: string }): ReactElement | null {
  const { state } = useAppState();
  const dispatch = useAppDispatch();
  const t = useTranslate();
  const tab = state.terminals.find((x) => x.id === sessionId);
  const toolData = tab?.toolData;
  const record = parseRecord(toolData);
  // The messages read so far (oldest first) and the first of them that is drawn.
  const [view, setView] = useState<{ messages: ChatMessage[]; start: number }>(EMPTY_VIEW);
  const [loading, setLoading] = useState(true);
  const [leftOut, setLeftOut] = useState(false);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Height of the body before older messages were prepended: the view stays on the same message.
  const anchorRef = useRef<number | null>(null);
  // The next older messages of the current record ([] once nothing older is left), and whether a read is under way.
  const olderRef = useRef<(() => Promise<ChatMessage[]>) | undefined>(undefined);
  const readingRef = useRef(false);
  // The body is held at its end while the first page is drawn: rows outside the view are laid out only once they
  // come into it (content-visibility), so the end moves for a few frames. Any input of the user's lets go.
  const pinRef = useRef(false);

  useEffect(() => {
    let stale = false;
    setView(EMPTY_VIEW);
    setLeftOut(false);
    olderRef.current = undefined;
    readingRef.current = false;
    const current = parseRecord(toolData);
    const filePath = current?.file_path;
    if (current === undefined || filePath === null || filePath === undefined || filePath === "") {
      setLoading(false);
      return;
    }
    setLoading(true);
    const lines = new BackwardLines(sessionFileRanges(filePath));
    const older = async (): Promise<ChatMessage[]> => {
      // A range may hold no whole line, or only lines that give no message: go on until one gives some.
      while (!lines.done && !stale) {
        const parsed = await parseChatSliced(await lines.older(), () => stale);
        if (lines.leftOut) setLeftOut(true);
        if (parsed !== undefined && parsed.length > 0) return parsed;
      }
      return [];
    };
    let pinFrame = 0;
    let firstPageDone = false;
    const holdEnd = (): void => {
      let lastHeight = -1;
      let stable = 0;
      let frames = 0;
      const hold = (): void => {
        const body = bodyRef.current;
        if (stale || !pinRef.current || body === null) return;
        body.scrollTop = body.scrollHeight;
        stable = body.scrollHeight === lastHeight ? stable + 1 : 0;
        lastHeight = body.scrollHeight;
        // Let go once the end has kept still for a few frames after the first page is complete.
        if ((firstPageDone && stable >= 3) || ++frames > MAX_HOLD_FRAMES) {
          pinRef.current = false;
          return;
        }
        pinFrame = requestAnimationFrame(hold);
      };
      pinFrame = requestAnimationFrame(hold);
    };
    // The first page: drawn as soon as the newest range gives messages, then filled from older ranges (the last
    // messages of a session may lie far apart, behind long tool output).
    const firstPage = async (): Promise<void> => {
      let count = 0;
      while (count < FIRST_PAGE && !lines.done && !stale) {
        const messages = await older();
        if (stale || messages.length === 0) continue;
        count += messages.length;
        setView((v) => {
          const all = [...messages, ...v.messages];
          return { messages: all, start: Math.max(0, all.length - FIRST_PAGE) };
        });
        if (count === messages.length) {
          setLoading(false);
          pinRef.current = true;
          holdEnd();
        }
      }
    };
    firstPage().then(
      () => {
        firstPageDone = true;
        if (stale) return;
        olderRef.current = older;
        setLoading(false);
      },
      (error: unknown) => {
        firstPageDone = true;
        if (stale) return;
        console.error("Failed to read history jsonl", error);
        setLoading(false);
      },
    );
    return () => {
      stale = true;
      pinRef.current = false;
      cancelAnimationFrame(pinFrame);
    };
  }, [toolData]);

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (body === null) return;
    // Placed before the page is painted, so that it never shows the first page's top for a frame.
    if (pinRef.current) {
      body.scrollTop = body.scrollHeight;
      return;
    }
    if (anchorRef.current === null) return;
    body.scrollTop += body.scrollHeight - anchorRef.current;
    anchorRef.current = null;
  }, [view]);

  if (record === undefined) return null;

  // Draws older messages above, read first when none are at hand; the body keeps its place.
  const showOlder = (prepended: ChatMessage[] = []): void => {
    anchorRef.current = bodyRef.current?.scrollHeight ?? null;
    setView((v) => ({ messages: [...prepended, ...v.messages], start: Math.max(0, v.start + prepended.length - OLDER_PAGE) }));
  };

  const onScroll = (event: UIEvent<HTMLDivElement>): void => {
    if (event.currentTarget.scrollTop > TOP_MARGIN_PX) return;
    // Held at the end, the body comes near its top only when the user takes it there (a scrollbar drag).
    pinRef.current = false;
    if (view.start > 0) {
      showOlder();
      return;
    }
    const older = olderRef.current;
    if (older === undefined || readingRef.current) return;
    readingRef.current = true;
    older().then(
      (messages) => {
        // A read for a record the tab no longer shows is dropped.
        if (olderRef.current !== older) return;
        readingRef.current = false;
        if (messages.length > 0) showOlder(messages);
      },
      (error: unknown) => {
        if (olderRef.current !== older) return;
        readingRef.current = false;
        console.error("Failed to read history jsonl", error);
      },
    );
  };

  const letGo = (): void => {
    pinRef.current = false;
  };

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

  const { messages } = view;
  const visible = messages.slice(view.start);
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
      <div
        className="chat-reader-body"
        ref={bodyRef}
        onScroll={onScroll}
        onWheel={letGo}
        onPointerDown={letGo}
        onKeyDown={letGo}
        onTouchStart={letGo}
      >
        {loading && <LoadingSplash sessionId={sessionId} label={record.name ?? ""} fading={false} background="var(--bg-panel)" />}
        {!loading && messages.length === 0 && <div className="chat-empty-state">No readable conversation records found.</div>}
        {!loading && visible.map((m) => <MessageRow key={m.id} message={m} />)}
      </div>
    </div>
  );
}
