// The composer's draft: the text of the tab it shows, the pastes that wait for the clipboard or the backend, and the
// caret a splice leaves.
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent as ReactClipboardEvent,
  type RefObject,
} from "react";
import { convertFileSrc, copyToClipboard, readClipboardText } from "../api/pageApi";
import { backendApi } from "../api/backendApi";
import { imagePaths, insertPaths, replaceRange, type Splice } from "./draftText";
import { clipboardImages, saveImages } from "./pastedImages";

export interface DraftSource {
  /** Whose draft the composer shows: the tab id. */
  draftKey: string;
  /** The stored draft of `draftKey`, read when the composer turns to that key. */
  draft: string;
  /** Each change of the draft of `key`, for the store to keep. */
  onDraftChange: (key: string, text: string) => void;
}

/** The draft as a piece of work that waits found it when it started. */
interface DraftAt {
  draft: string;
  draftKey: string;
  change: (text: string) => void;
}

export interface Thumb {
  path: string;
  url: string;
}

export interface Draft {
  text: string;
  change: (text: string) => void;
  thumbs: readonly Thumb[];
  selection: () => { start: number; end: number };
  /** The text area's paste: images are saved and their paths go in; text is left to the text area. */
  onPaste: (e: ReactClipboardEvent<HTMLTextAreaElement>, tooLarge: () => void) => void;
  cutSelection: () => void;
  copySelection: () => void;
  /** Clipboard text at the selection, or at the end when the text area is gone. */
  pasteClipboard: () => void;
}

export function useDraft(source: DraftSource, areaRef: RefObject<HTMLTextAreaElement | null>): Draft {
  // The composer owns the draft of the tab it shows: the text area draws from this state, so that a key redraws the
  // composer alone, and each change goes out to the store, which may take its time. The stored draft is read only
  // when the composer turns to another tab; nothing the store hands back later replaces what was typed.
  const [draft, setDraft] = useState(source.draft);
  const [draftKey, setDraftKey] = useState(source.draftKey);
  if (source.draftKey !== draftKey) {
    setDraftKey(source.draftKey);
    setDraft(source.draft);
  }
  const storeChange = useRef(source.onDraftChange);
  storeChange.current = source.onDraftChange;
  const latest = useRef<DraftAt>({ draft, draftKey, change: () => {} });

  // Bound to one tab: a late change for a tab no longer shown goes to that tab's draft and leaves the text area alone.
  const change = useCallback(
    (text: string) => {
      if (latest.current.draftKey === draftKey) setDraft(text);
      storeChange.current(draftKey, text);
    },
    [draftKey],
  );
  latest.current = { draft, draftKey, change };

  // The caret of a splice is put once the text area shows the new text; a splice into another tab's draft moves
  // nothing here.
  const pendingCaret = useRef<number | null>(null);
  const applySplice = (splice: Splice, to: (text: string) => void): void => {
    if (to === latest.current.change) pendingCaret.current = splice.caret;
    to(splice.text);
  };
  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    const area = areaRef.current;
    if (caret === null || !area) return;
    pendingCaret.current = null;
    area.focus();
    area.setSelectionRange(caret, caret);
  }, [draft]);

  /**
   * Work that waited (a clipboard read, an image save) splices into the draft of the tab it started in: typing there
   * meanwhile is kept, and a tab shown since gets nothing of it.
   */
  const spliceAfterWait = (started: DraftAt, make: (text: string) => Splice): void => {
    const now = latest.current;
    applySplice(make(now.draftKey === started.draftKey ? now.draft : started.draft), started.change);
  };

  const selection = (): { start: number; end: number } => {
    const area = areaRef.current;
    if (!area) return { start: draft.length, end: draft.length };
    return { start: area.selectionStart, end: area.selectionEnd };
  };

  // Recomputed only when the list itself changes, not on every key.
  const paths = useMemo(() => imagePaths(draft), [draft]);
  const pathsKey = paths.join("\n");
  const thumbs = useMemo(
    () => (pathsKey === "" ? [] : pathsKey.split("\n").map((path) => ({ path, url: convertFileSrc(path) }))),
    [pathsKey],
  );

  const onPaste = (e: ReactClipboardEvent<HTMLTextAreaElement>, tooLarge: () => void): void => {
    const images = clipboardImages(e.clipboardData?.items);
    if (images.length === 0) return;
    e.preventDefault();
    const { start, end } = selection();
    const started = latest.current;
    void saveImages(images, backendApi.saveClipboardImage).then(({ paths: saved, tooLarge: refused }) => {
      if (refused) tooLarge();
      if (saved.length === 0) return;
      spliceAfterWait(started, (text) => {
        const at = Math.min(start, text.length);
        return insertPaths(text, at, Math.min(Math.max(end, at), text.length), saved);
      });
    });
  };

  const copySelection = (): void => {
    const { start, end } = selection();
    const text = draft.slice(start, end);
    if (text !== "") void copyToClipboard(text);
  };

  const cutSelection = (): void => {
    copySelection();
    const { start, end } = selection();
    applySplice(replaceRange(draft, start, end, ""), change);
  };

  const pasteClipboard = (): void => {
    const { start, end } = areaRef.current ? selection() : { start: -1, end: -1 };
    const started = latest.current;
    void readClipboardText().then((pasted) => {
      if (pasted === "") return;
      spliceAfterWait(started, (text) => {
        const at = start < 0 ? text.length : Math.min(start, text.length);
        const to = start < 0 ? at : Math.min(Math.max(end, at), text.length);
        return replaceRange(text, at, to, pasted);
      });
    });
  };

  return { text: draft, change, thumbs, selection, onPaste, cutSelection, copySelection, pasteClipboard };
}
