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
import { carryPlace, editBetween, imagePaths, insertPaths, replaceRange, type Edit, type Splice } from "./draftText";
import { clipboardImages, saveImages } from "./pastedImages";
import { fieldKeepsKeyboard } from "../shared/focusRule";
import { useLatest } from "../shared/useLatest";

export interface DraftSource {
  /** Whose draft the composer shows: the tab id. */
  draftKey: string;
  /** The stored draft of `draftKey`, read when the composer turns to that key. */
  draft: string;
  /** Each change of the draft of `key`, for the store to keep. */
  onDraftChange: (key: string, text: string) => void;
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

/** A paste that waits: the part of its tab's draft it replaces, carried along by every change of that draft since. */
interface Spot {
  start: number;
  end: number;
}

/** A tab's draft while pastes for it wait: its text as the composer last made it, and the places they go. */
interface Waiting {
  text: string;
  spots: Set<Spot>;
}

/**
 * Moves `spot` with `edit`. What the edit put in never becomes part of what the paste replaces: typed over a
 * selection, the paste comes first and the typing after it; typed inside one, the paste replaces the part before the
 * typing, or the part after it when the typing stands at the start.
 */
function carrySpot(spot: Spot, edit: Edit, edge: "before" | "after"): void {
  const start = carryPlace(spot.start, edit, edge);
  const end = Math.max(start, carryPlace(spot.end, edit, edge));
  const putEnd = edit.from + edit.inserted;
  if (edit.inserted > 0 && start <= edit.from && putEnd <= end && start < end) {
    const rightPart = putEnd < end && start === edit.from;
    spot.start = rightPart ? putEnd : start;
    spot.end = rightPart ? end : edit.from;
    return;
  }
  spot.start = start;
  spot.end = end;
}

export function useDraft(source: DraftSource, areaRef: RefObject<HTMLTextAreaElement | null>): Draft {
  // The composer owns the draft of the tab it shows: the text area draws from this state, so that a key redraws the
  // composer alone, and each change goes out to the store, which may take its time. The stored draft is read only
  // when the composer turns to another tab; nothing the store hands back later replaces what was typed.
  const [draft, setDraft] = useState(source.draft);
  const [draftKey, setDraftKey] = useState(source.draftKey);
  // Per tab, the drafts that pastes still wait for, kept here: the store may not have taken the last change yet.
  const waiting = useRef(new Map<string, Waiting>());
  if (source.draftKey !== draftKey) {
    setDraftKey(source.draftKey);
    setDraft(waiting.current.get(source.draftKey)?.text ?? source.draft);
  }
  const storeChange = useLatest(source.onDraftChange);
  const shownKey = useLatest(draftKey);

  /**
   * The draft of tab `key` becomes `text`; the pastes that wait for it move with the change. `edge` says where a
   * paste asked for at the very place of the change goes: before what the user typed there, after our own splice.
   */
  const changeOf = useCallback(
    (key: string, text: string, edge: "before" | "after" = "before") => {
      const wait = waiting.current.get(key);
      if (wait !== undefined) {
        const edit = editBetween(wait.text, text);
        for (const spot of wait.spots) carrySpot(spot, edit, edge);
        wait.text = text;
      }
      if (shownKey.current === key) setDraft(text);
      storeChange.current(key, text);
    },
    [shownKey, storeChange],
  );
  // Bound to one tab: a late change for a tab no longer shown goes to that tab's draft and leaves the text area alone.
  const change = useCallback((text: string) => changeOf(draftKey, text), [changeOf, draftKey]);

  // The caret of a splice is put once the text area shows the new text, and only while the text area has the
  // keyboard: a paste that settles after the user went on in a terminal or another control leaves the focus there. A
  // splice into another tab's draft moves nothing here.
  const pendingCaret = useRef<{ start: number; end: number } | null>(null);
  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    const area = areaRef.current;
    pendingCaret.current = null;
    if (caret === null || area === null || !fieldKeepsKeyboard(area)) return;
    area.setSelectionRange(caret.start, caret.end);
  }, [draft]);

  const selection = (): { start: number; end: number } => {
    const area = areaRef.current;
    if (!area) return { start: draft.length, end: draft.length };
    return { start: area.selectionStart, end: area.selectionEnd };
  };

  /**
   * Work that waits (a clipboard read, an image save) for the place `[start, end)` of the shown draft. What it
   * answers is spliced into the draft of the tab it began in as that draft is then, at the place carried along by
   * what was typed there since; a tab shown meanwhile gets nothing of it. The caret the user has then stays where it
   * is in the text, after the pasted part when it stood where the paste went.
   */
  const waitToSplice = <T,>(work: Promise<T>, start: number, end: number, make: (answer: T, text: string, at: Spot) => Splice | null): void => {
    const key = draftKey;
    const spot: Spot = { start, end };
    let wait = waiting.current.get(key);
    if (wait === undefined) {
      wait = { text: draft, spots: new Set() };
      waiting.current.set(key, wait);
    }
    wait.spots.add(spot);
    const settle = (answer: T | undefined, answered: boolean): void => {
      const now = waiting.current.get(key)!;
      now.spots.delete(spot);
      if (now.spots.size === 0) waiting.current.delete(key);
      const splice = answered ? make(answer as T, now.text, spot) : null;
      if (splice === null || splice.text === now.text) return;
      if (shownKey.current === key) {
        const edit = editBetween(now.text, splice.text);
        const caret = selection();
        pendingCaret.current = {
          start: carryPlace(caret.start, edit, "after"),
          end: Math.max(carryPlace(caret.start, edit, "after"), carryPlace(caret.end, edit, "after")),
        };
      }
      changeOf(key, splice.text, "after");
    };
    work.then(
      (answer) => settle(answer, true),
      (error: unknown) => {
        settle(undefined, false);
        console.error("[Dedada] paste failed", error);
      },
    );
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
    waitToSplice(saveImages(images, backendApi.saveClipboardImage), start, end, ({ paths: saved, tooLarge: refused }, text, at) => {
      if (refused) tooLarge();
      return saved.length === 0 ? null : insertPaths(text, at.start, at.end, saved);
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
    const splice = replaceRange(draft, start, end, "");
    pendingCaret.current = { start: splice.caret, end: splice.caret };
    change(splice.text);
  };

  const pasteClipboard = (): void => {
    const { start, end } = areaRef.current ? selection() : { start: draft.length, end: draft.length };
    waitToSplice(readClipboardText(), start, end, (pasted, text, at) =>
      pasted === "" ? null : replaceRange(text, at.start, at.end, pasted),
    );
  };

  return { text: draft, change, thumbs, selection, onPaste, cutSelection, copySelection, pasteClipboard };
}
