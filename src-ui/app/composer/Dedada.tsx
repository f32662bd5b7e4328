// The composer: a text box for a long prompt with pasted screenshots, sent in one piece. It floats over the window,
// shrinks to a round button, or docks as a strip along the bottom of the centre column.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent as ReactClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { convertFileSrc, copyToClipboard, readClipboardText } from "../api/pageApi";
import { backendApi } from "../api/backendApi";
import type { TranslationKey } from "../i18n/types";
import { useTranslate } from "../i18n/useTranslate";
import { ComposerContextMenu, type ComposerMenuState } from "./ComposerContextMenu";
import { imagePaths, insertPaths, replaceRange, type Splice } from "./draftText";
import {
  collapsedPosition,
  dockDragHeight,
  dockedInsets,
  dragPosition,
  expandedPosition,
  GAMBIT_BALL_SIZE,
  GAMBIT_DEFAULT_H,
  GAMBIT_DEFAULT_W,
  isDrag,
  readDockPrefs,
  resizeFloating,
  writeDockPrefs,
  type Point,
  type Size,
} from "./geometry";
import { ImagePreview } from "./ImagePreview";
import { clipboardImages, saveImages } from "./pastedImages";
import { sendDraft } from "./route";
import "./composer.css";

export const HINT_MS = 2500;

export type Hint = "empty" | "failed" | "too_large";

const HINT_KEYS: Record<Hint, TranslationKey> = {
  empty: "gambit.send_empty_hint",
  failed: "gambit.send_failed_hint",
  too_large: "gambit.image_too_large_hint",
};

export interface DedadaProps {
  /** Whose draft the composer shows: the tab id. */
  draftKey: string;
  /** The stored draft of `draftKey`, read when the composer turns to that key. */
  draft: string;
  initialX: number;
  initialY: number;
  /** Each change of the draft of `key`, for the store to keep. */
  onDraftChange: (key: string, text: string) => void;
  onSend: (text: string) => boolean;
  leftPanelHidden: boolean;
  rightPanelHidden: boolean;
}

type Drag =
  | { kind: "move"; x0: number; y0: number; from: Point; moved: boolean }
  | { kind: "resize"; x0: number; y0: number; from: Size }
  | { kind: "dock"; y0: number; from: number; last: number };

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** The docked strip's side insets, measured from the side panels that are shown. */
function useDockInsets(active: boolean, leftHidden: boolean, rightHidden: boolean): { left: number; right: number } {
  const [insets, setInsets] = useState({ left: 8, right: 8 });
  useLayoutEffect(() => {
    if (!active) return undefined;
    const measure = (): void => {
      const left = leftHidden ? null : document.querySelector(".panel-left")?.getBoundingClientRect().right ?? null;
      const right = rightHidden ? null : document.querySelector(".panel-right")?.getBoundingClientRect().left ?? null;
      const next = dockedInsets(left, right, window.innerWidth);
      setInsets((cur) => (cur.left === next.left && cur.right === next.right ? cur : next));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [active, leftHidden, rightHidden]);
  return insets;
}

/** While docked, the page makes room for the strip below its content. */
function useDockedBody(docked: boolean, height: number): void {
  useLayoutEffect(() => {
    if (!docked) return undefined;
    document.body.classList.add("gambit-docked");
    return () => {
      document.body.classList.remove("gambit-docked");
      document.documentElement.style.removeProperty("--gambit-dock-h");
    };
  }, [docked]);
  useLayoutEffect(() => {
    if (docked) document.documentElement.style.setProperty("--gambit-dock-h", `${height}px`);
  }, [docked, height]);
}

export function Dedada(props: DedadaProps) {
  const { onSend } = props;
  const t = useTranslate();
  const [prefs] = useState(() => readDockPrefs());
  const [pos, setPos] = useState<Point>({ x: props.initialX, y: props.initialY });
  const [size, setSize] = useState<Size>({ w: GAMBIT_DEFAULT_W, h: GAMBIT_DEFAULT_H });
  const [collapsed, setCollapsed] = useState(false);
  const [docked, setDocked] = useState(prefs.docked);
  const [dockHeight, setDockHeight] = useState(prefs.height);
  const [liveDockHeight, setLiveDockHeight] = useState(prefs.height);
  const [dragging, setDragging] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [menu, setMenu] = useState<ComposerMenuState | null>(null);
  const [hint, setHint] = useState<Hint | null>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const dragRef = useRef<Drag | null>(null);

  // The composer owns the draft of the tab it shows: the text area draws from this state, so that a key redraws the
  // composer alone, and each change goes out to the store, which may take its time. The stored draft is read only
  // when the composer turns to another tab; nothing the store hands back later replaces what was typed.
  const [draft, setDraft] = useState(props.draft);
  const [draftKey, setDraftKey] = useState(props.draftKey);
  if (props.draftKey !== draftKey) {
    setDraftKey(props.draftKey);
    setDraft(props.draft);
  }
  const storeChange = useRef(props.onDraftChange);
  storeChange.current = props.onDraftChange;

  // The latest values, for work that ends after the render that started it: a paste being saved, the window
  // listeners of a drag.
  const latest = useRef({ draft, draftKey, change: (_text: string) => {}, pos, size, collapsed });

  // Bound to one tab: a late change for a tab no longer shown goes to that tab's draft and leaves the text area alone.
  const onDraftChange = useCallback(
    (text: string) => {
      if (latest.current.draftKey === draftKey) setDraft(text);
      storeChange.current(draftKey, text);
    },
    [draftKey],
  );
  latest.current = { draft, draftKey, change: onDraftChange, pos, size, collapsed };

  useEffect(() => writeDockPrefs({ docked, height: dockHeight }), [docked, dockHeight]);
  useDockedBody(docked && !collapsed, liveDockHeight);
  const insets = useDockInsets(docked && !collapsed, props.leftPanelHidden, props.rightPanelHidden);

  useEffect(() => {
    if (hint === null) return undefined;
    const timer = setTimeout(() => setHint(null), HINT_MS);
    return () => clearTimeout(timer);
  }, [hint]);

  // The text area takes the keyboard when the composer opens and whenever it comes back from the round button.
  useEffect(() => {
    if (!collapsed) areaRef.current?.focus();
  }, [collapsed]);

  // Recomputed only when the list itself changes, not on every key.
  const paths = useMemo(() => imagePaths(draft), [draft]);
  const pathsKey = paths.join("\n");
  const thumbs = useMemo(
    () => (pathsKey === "" ? [] : pathsKey.split("\n").map((path) => ({ path, url: convertFileSrc(path) }))),
    [pathsKey],
  );

  // The caret of a splice is put once the text area shows the new text; a splice into another tab's draft (a
  // paste that finished after a tab switch) moves nothing here.
  const pendingCaret = useRef<number | null>(null);
  const applySplice = (splice: Splice, change: (text: string) => void): void => {
    if (change === latest.current.change) pendingCaret.current = splice.caret;
    change(splice.text);
  };
  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    const area = areaRef.current;
    if (caret === null || !area) return;
    pendingCaret.current = null;
    area.focus();
    area.setSelectionRange(caret, caret);
  }, [draft]);

  const send = (): void => {
    const outcome = sendDraft(draft, onSend);
    if (outcome === "sent") onDraftChange("");
    else setHint(outcome);
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>): void => {
    if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey) || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  const selection = (): { start: number; end: number } => {
    const area = areaRef.current;
    if (!area) return { start: draft.length, end: draft.length };
    return { start: area.selectionStart, end: area.selectionEnd };
  };

  const onPaste = (e: ReactClipboardEvent<HTMLTextAreaElement>): void => {
    const images = clipboardImages(e.clipboardData?.items);
    if (images.length === 0) return;
    e.preventDefault();
    const { start, end } = selection();
    const pastedInto = latest.current;
    void saveImages(images, backendApi.saveClipboardImage).then(({ paths: saved, tooLarge }) => {
      if (tooLarge) setHint("too_large");
      if (saved.length === 0) return;
      // Typing while the images were saved is kept; a tab switched meanwhile gets nothing of this paste.
      const now = latest.current;
      const text = now.draftKey === pastedInto.draftKey ? now.draft : pastedInto.draft;
      const at = Math.min(start, text.length);
      applySplice(insertPaths(text, at, Math.min(Math.max(end, at), text.length), saved), pastedInto.change);
    });
  };

  // --- Context menu ---------------------------------------------------------------------------------------------

  const onContextMenu = (e: ReactMouseEvent<HTMLTextAreaElement>): void => {
    e.preventDefault();
    const { start, end } = selection();
    setMenu({ x: e.clientX, y: e.clientY, hasSelection: start !== end });
  };

  const copySelection = (): void => {
    const { start, end } = selection();
    const text = draft.slice(start, end);
    if (text !== "") void copyToClipboard(text);
  };

  const menuActions = {
    onCut: () => {
      copySelection();
      const { start, end } = selection();
      applySplice(replaceRange(draft, start, end, ""), onDraftChange);
    },
    onCopy: copySelection,
    onPaste: () => {
      const { start, end } = areaRef.current ? selection() : { start: -1, end: -1 };
      const change = onDraftChange;
      void readClipboardText().then((text) => {
        if (text === "") return;
        const now = latest.current;
        const at = start < 0 ? now.draft.length : Math.min(start, now.draft.length);
        const to = start < 0 ? at : Math.min(Math.max(end, at), now.draft.length);
        applySplice(replaceRange(now.draft, at, to, text), change);
      });
    },
    onSelectAll: () => {
      areaRef.current?.focus();
      areaRef.current?.select();
    },
  };

  // --- Dragging -------------------------------------------------------------------------------------------------

  const endDrag = useRef<() => void>(() => undefined);
  const startDrag = (e: ReactPointerEvent, drag: Drag): void => {
    if (e.button !== 0) return;
    e.preventDefault();
    // A second pointer pressed mid-drag: the first drag ends where it stands, or its listeners would stay forever.
    endDrag.current();
    // Moves and the release keep coming while the pointer is outside the window.
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // Not a live pointer (a synthetic event): the window's own events still end the drag.
    }
    dragRef.current = drag;
    setDragging(true);
    const onMove = (ev: PointerEvent): void => {
      const d = dragRef.current;
      if (!d) return;
      if (d.kind === "move") {
        const dx = ev.clientX - d.x0;
        const dy = ev.clientY - d.y0;
        if (isDrag(dx, dy)) d.moved = true;
        const box = latest.current.collapsed ? { w: GAMBIT_BALL_SIZE, h: GAMBIT_BALL_SIZE } : latest.current.size;
        setPos(dragPosition(d.from, dx, dy, box, viewport()));
      } else if (d.kind === "resize") {
        setSize(resizeFloating(d.from, ev.clientX - d.x0, ev.clientY - d.y0, latest.current.pos, viewport()));
      } else {
        d.last = dockDragHeight(d.from, d.y0, ev.clientY, window.innerHeight);
        setLiveDockHeight(d.last);
      }
    };
    const onUp = (): void => {
      const d = dragRef.current;
      endDrag.current();
      if (d?.kind === "move" && !d.moved && latest.current.collapsed) expand();
    };
    endDrag.current = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
      endDrag.current = () => undefined;
      const d = dragRef.current;
      dragRef.current = null;
      setDragging(false);
      // The docked form keeps the height it was shown at.
      if (d?.kind === "dock") setDockHeight(d.last);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };
  useEffect(() => () => endDrag.current(), []);

  const onHeaderDown = (e: ReactPointerEvent): void => {
    if (docked || (e.target instanceof Element && e.target.closest("button"))) return;
    startDrag(e, { kind: "move", x0: e.clientX, y0: e.clientY, from: pos, moved: false });
  };

  const collapse = (): void => {
    setMenu(null);
    setPos(collapsedPosition(pos, size));
    setCollapsed(true);
  };

  function expand(): void {
    setPos((ball) => expandedPosition(ball, latest.current.size, viewport()));
    setCollapsed(false);
  }

  const toggleDock = (): void => {
    setDocked((d) => !d);
    setLiveDockHeight(dockHeight);
  };

  const openPreview = (path: string): void => {
    const at = draft.indexOf(path);
    const area = areaRef.current;
    if (area && at >= 0) {
      area.focus();
      area.setSelectionRange(at, at + path.length);
    }
    setPreview(path);
  };

  // --- Rendering ------------------------------------------------------------------------------------------------

  if (collapsed) {
    return (
      <button
        type="button"
        className={dragging ? "gambit-ball gambit-dragging" : "gambit-ball"}
        aria-label={t("gambit.title")}
        style={{ transform: `translate(${pos.x}px, ${pos.y}px)` }}
        onPointerDown={(e) => startDrag(e, { kind: "move", x0: e.clientX, y0: e.clientY, from: pos, moved: false })}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") expand();
        }}
      >
        <PenIcon />
      </button>
    );
  }

  const classes = ["gambit", "shape-floating"];
  if (docked) classes.push("gambit--docked");
  if (dragging) classes.push("gambit-dragging");
  const style = docked
    ? { left: insets.left, right: insets.right, bottom: 8, height: liveDockHeight }
    : { transform: `translate(${pos.x}px, ${pos.y}px)`, width: size.w, height: size.h };
  const trimmedEmpty = draft.trim() === "";
  const sendClass = ["gambit-send", trimmedEmpty ? "is-empty" : "", hint === "failed" ? "is-failed" : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <div className={classes.join(" ")} style={style} role="dialog" aria-label={t("gambit.title")}>
      {docked && (
        <div
          className="gambit-dock-grip"
          onPointerDown={(e) => startDrag(e, { kind: "dock", y0: e.clientY, from: liveDockHeight, last: liveDockHeight })}
        />
      )}
      <div className="gambit-header" onPointerDown={onHeaderDown}>
        <button
          type="button"
          className="gambit-icon-btn gambit-dock-btn"
          aria-label="Dock"
          aria-pressed={docked}
          onClick={toggleDock}
        >
          <DockIcon />
        </button>
        {!docked && <span className="gambit-title">{t("gambit.title")}</span>}
        {!docked && (
          <button type="button" className="gambit-icon-btn gambit-collapse-btn" aria-label="Collapse" onClick={collapse}>
            <CollapseIcon />
          </button>
        )}
      </div>
      <textarea
        ref={areaRef}
        className="gambit-textarea"
        value={draft}
        placeholder={t("gambit.placeholder")}
        spellCheck={false}
        onChange={(e) => onDraftChange(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onContextMenu={onContextMenu}
      />
      <div className="gambit-footer">
        <div className="gambit-thumbs">
          {thumbs.map(({ path, url }) => (
            <img
              key={path}
              className="gambit-thumb"
              src={url}
              alt=""
              title={path}
              data-path={path}
              onClick={() => openPreview(path)}
              onError={(e) => {
                e.currentTarget.style.display = "none";
              }}
            />
          ))}
        </div>
        {hint !== null && (
          <span className={`gambit-hint gambit-hint--${hint}`} role="status">
            {t(HINT_KEYS[hint])}
          </span>
        )}
        <button type="button" className={sendClass} aria-label="Send" onClick={send}>
          <SendIcon />
        </button>
      </div>
      {!docked && (
        <div
          className="gambit-resize-grip"
          onPointerDown={(e) => startDrag(e, { kind: "resize", x0: e.clientX, y0: e.clientY, from: size })}
        />
      )}
      {menu !== null && <ComposerContextMenu menu={menu} onClose={() => setMenu(null)} {...menuActions} />}
      {preview !== null && (
        <ImagePreview url={thumbs.find((x) => x.path === preview)?.url ?? convertFileSrc(preview)} onClose={() => setPreview(null)} />
      )}
    </div>
  );
}

function PenIcon() {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
      <path d="M4 20h4L19 9l-4-4L4 16v4z" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
      <path d="M13.5 6.5l4 4" stroke="currentColor" strokeWidth="1.8" />
    </svg>
  );
}

function DockIcon() {
  return (
    <svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">
      <rect x="2" y="2.5" width="12" height="11" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <path d="M2.5 10h11" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function CollapseIcon() {
  return (
    <svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">
      <path d="M3.5 8h9" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

function SendIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M2 8l11-5-4 11-2-4.5L2 8z" fill="currentColor" />
    </svg>
  );
}
