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
  /** The messages read so far of the current record, oldest first. */
  messages: ChatMessage[];
  loading: boolean;
  /** The file is longer than what is read of it. */
  leftOut: boolean;
  /**
   * Reads the next older messages, unless a read is under way or nothing older is left; asked while the first page is
   * being read, it reads on once that is done.
   */
  readOlder: () => void;
}

/** What has been read, and of which record: another record's messages are never shown as the current one's. */
interface Read {
  record: SavedSession | undefined;
  messages: ChatMessage[];
  loading: boolean;
  leftOut: boolean;
}

const hasFile = (record: SavedSession | undefined): boolean =>
  record?.file_path !== null && record?.file_path !== undefined && record.file_path !== "";

/** The messages of `record`'s session file, read anew whenever `record` changes (a record without a file gives none). */
export function useBackwardMessages(record: SavedSession | undefined): BackwardMessages {
  const [read, setRead] = useState<Read>({ record, messages: [], loading: hasFile(record), leftOut: false });
  // The next older messages of the current record ([] once nothing older is left), whether a read is under way, and
  // whether older messages were asked for before the first page was done.
  const olderRef = useRef<(() => Promise<ChatMessage[]>) | undefined>(undefined);
  const readingRef = useRef(false);
  const wantedRef = useRef(false);

  const readOlder = useCallback((): void => {
    const older = olderRef.current;
    if (older === undefined) {
      wantedRef.current = true;
      return;
    }
    if (readingRef.current) return;
    readingRef.current = true;
    older().then(
      (more) => {
        // A read for a record no longer shown is dropped.
        if (olderRef.current !== older) return;
        readingRef.current = false;
        if (more.length > 0) setRead((r) => ({ ...r, messages: [...more, ...r.messages] }));
      },
      (error: unknown) => {
        if (olderRef.current !== older) return;
        readingRef.current = false;
        console.error("Failed to read history jsonl", error);
      },
    );
  }, []);

  useEffect(() => {
    let stale = false;
    olderRef.current = undefined;
    readingRef.current = false;
    wantedRef.current = false;
    const filePath = record?.file_path;
    setRead({ record, messages: [], loading: hasFile(record), leftOut: false });
    if (filePath === null || filePath === undefined || filePath === "") return undefined;
    const update = (change: (r: Read) => Read): void => setRead((r) => (r.record === record ? change(r) : r));
    const lines = new BackwardLines(sessionFileRanges(filePath));
    const older = async (): Promise<ChatMessage[]> => {
      // A range may hold no whole line, or only lines that give no message: go on until one gives some.
      while (!lines.done && !stale) {
        const parsed = await parseChatSliced(await lines.older(), () => stale);
        if (lines.leftOut) update((r) => (r.leftOut ? r : { ...r, leftOut: true }));
        if (parsed !== undefined && parsed.length > 0) return parsed;
      }
      return [];
    };
    // The first page: drawn as soon as the newest range gives messages, then filled from older ranges (the last
    // messages of a session may lie far apart, behind long tool output), which go in above them.
    const firstPage = async (): Promise<void> => {
      let count = 0;
      while (count < FIRST_PAGE && !lines.done && !stale) {
        const more = await older();
        if (stale || more.length === 0) continue;
        count += more.length;
        update((r) => ({ ...r, messages: [...more, ...r.messages], loading: false }));
      }
    };
    firstPage().then(
      () => {
        if (stale) return;
        olderRef.current = older;
        update((r) => ({ ...r, loading: false }));
        if (wantedRef.current) readOlder();
      },
      (error: unknown) => {
        if (stale) return;
        console.error("Failed to read history jsonl", error);
        update((r) => ({ ...r, loading: false }));
      },
    );
    return () => {
      stale = true;
    };
  }, [record, readOlder]);

  // Until the effect has run for a new record, what was read belongs to the one before.
  if (read.record !== record) return { messages: [], loading: hasFile(record), leftOut: false, readOlder };
  return { messages: read.messages, loading: read.loading, leftOut: read.leftOut, readOlder };
}
