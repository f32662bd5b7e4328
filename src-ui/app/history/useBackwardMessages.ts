// The messages of a session file read from its end: the newest first, older ones a range at a time as the reader
// scrolls up. Each step happens once: the file's lines come from BackwardLines (blank ones left out there), each line
// is parsed once, and the messages are put in front of those read before.
import { useCallback, useEffect, useRef, useState } from "react";
import type { SavedSession } from "../api/backendApi";
import { parseChatSliced, type ChatMessage } from "./chatParse";
import { BackwardLines, sessionFileRanges } from "./sessionFile";

// Messages put in the list before the reader scrolls: enough to fill the view and some way above it.
const FIRST_PAGE = 60;

export interface BackwardMessages {
  /** The messages read so far, oldest first. */
  messages: ChatMessage[];
  loading: boolean;
  /** The file is longer than what is read of it. */
  leftOut: boolean;
  /** Reads the next older messages, unless a read is under way or nothing older is left. */
  readOlder: () => void;
  /** Tells whether the view is at the top of what is read: a first page that does not fill it reads on. */
  setAtTop: (atTop: boolean) => void;
}

/** The messages of `record`'s session file, read anew whenever `record` changes (a record without a file gives none). */
export function useBackwardMessages(record: SavedSession | undefined): BackwardMessages {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [leftOut, setLeftOut] = useState(false);
  // The next older messages of the current record ([] once nothing older is left), whether a read is under way, and
  // whether the view is at the top of what is read.
  const olderRef = useRef<(() => Promise<ChatMessage[]>) | undefined>(undefined);
  const readingRef = useRef(false);
  const atTopRef = useRef(false);

  const readOlder = useCallback((): void => {
    const older = olderRef.current;
    if (older === undefined || readingRef.current) return;
    readingRef.current = true;
    older().then(
      (more) => {
        // A read for a record no longer shown is dropped.
        if (olderRef.current !== older) return;
        readingRef.current = false;
        if (more.length > 0) setMessages((m) => [...more, ...m]);
      },
      (error: unknown) => {
        if (olderRef.current !== older) return;
        readingRef.current = false;
        console.error("Failed to read history jsonl", error);
      },
    );
  }, []);

  const setAtTop = useCallback((atTop: boolean): void => {
    atTopRef.current = atTop;
  }, []);

  useEffect(() => {
    let stale = false;
    setMessages([]);
    setLeftOut(false);
    olderRef.current = undefined;
    readingRef.current = false;
    atTopRef.current = false;
    const filePath = record?.file_path;
    if (filePath === null || filePath === undefined || filePath === "") {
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
    // The first page: drawn as soon as the newest range gives messages, then filled from older ranges (the last
    // messages of a session may lie far apart, behind long tool output).
    const firstPage = async (): Promise<void> => {
      let count = 0;
      while (count < FIRST_PAGE && !lines.done && !stale) {
        const more = await older();
        if (stale || more.length === 0) continue;
        count += more.length;
        setMessages((m) => [...more, ...m]);
        setLoading(false);
      }
    };
    firstPage().then(
      () => {
        if (stale) return;
        olderRef.current = older;
        setLoading(false);
        // A first page that does not fill the view asks for older messages at once.
        if (atTopRef.current) readOlder();
      },
      (error: unknown) => {
        if (stale) return;
        console.error("Failed to read history jsonl", error);
        setLoading(false);
      },
    );
    return () => {
      stale = true;
    };
  }, [record, readOlder]);

  return { messages, loading, leftOut, readOlder, setAtTop };
}
