// The composer: a text box for a long prompt with pasted screenshots, sent in one piece. It floats over the window,
// shrinks to a round button, or docks as a strip along the bottom of the centre column.
import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { convertFileSrc } from "../api/pageApi";
import type { TranslationKey } from "../i18n/types";
import { useTranslate } from "../i18n/useTranslate";
import { pressKeepsFocus, pressOnEnterOrSpace } from "../shared/buttonKeys";
import { useAppDispatch, type ComposerDock } from "../shared/store";
import { useShownFor } from "../shared/useShownFor";
import { ComposerContextMenu, type ComposerMenuState } from "./ComposerContextMenu";
import { collapsedPosition, expandedPosition } from "./geometry";
import { CollapseIcon, DockIcon, PenIcon, SendIcon } from "./icons";
import { ImagePreview } from "./ImagePreview";
import { sendDraft } from "./route";
import { useComposerDrag } from "./useComposerDrag";
import { useDockedBody, useDockInsets } from "./useDock";
import { useDraft, type DraftSource, type Thumb } from "./useDraft";
import "./composer.css";

export const HINT_MS = 2500;

export type Hint = "empty" | "failed" | "too_large";

const HINT_KEYS: Record<Hint, TranslationKey> = {
  empty: "gambit.send_empty_hint",
  failed: "gambit.send_failed_hint",
  too_large: "gambit.image_too_large_hint",
};

export interface DedadaProps extends DraftSource {
  initialX: number;
  initialY: number;
  /** The form the composer opens in; it is kept in the store as it changes. Read on the first render only. */
  initialDock: ComposerDock;
  onSend: (text: string) => boolean;
  leftPanelHidden: boolean;
  rightPanelHidden: boolean;
}

export function Dedada(props: DedadaProps) {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  const [dockAtOpen] = useState(props.initialDock);
  const [collapsed, setCollapsed] = useState(false);
  const [docked, setDocked] = useState(dockAtOpen.docked);
  const [preview, setPreview] = useState<string | null>(null);
  const [menu, setMenu] = useState<ComposerMenuState | null>(null);
  const [hint, showHint] = useShownFor<Hint>(HINT_MS);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const draft = useDraft(props, areaRef);
  const place = useComposerDrag({ x: props.initialX, y: props.initialY }, dockAtOpen.height, collapsed);
  const { pos, size } = place;

  useEffect(() => dispatch({ type: "SET_COMPOSER_DOCK", dock: { docked, height: place.dockHeight } }), [docked, place.dockHeight]);
  useDockedBody(docked && !collapsed, place.liveDockHeight);
  const insets = useDockInsets(docked && !collapsed, props.leftPanelHidden, props.rightPanelHidden);

  // The text area takes the keyboard when the composer opens and whenever it comes back from the round button.
  useEffect(() => {
    if (!collapsed) areaRef.current?.focus();
  }, [collapsed]);

  const send = (): void => {
    const outcome = sendDraft(draft.text, props.onSend);
    if (outcome === "sent") draft.change("");
    else showHint(outcome);
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>): void => {
    if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey) || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  const onContextMenu = (e: ReactMouseEvent<HTMLTextAreaElement>): void => {
    e.preventDefault();
    const { start, end } = draft.selection();
    setMenu({ x: e.clientX, y: e.clientY, hasSelection: start !== end });
  };

  const menuActions = {
    onCut: draft.cutSelection,
    onCopy: draft.copySelection,
    onPaste: draft.pasteClipboard,
    onSelectAll: () => {
      areaRef.current?.focus();
      areaRef.current?.select();
    },
  };

  const collapse = (): void => {
    setMenu(null);
    place.setPos(collapsedPosition(pos, size));
    setCollapsed(true);
  };

  const expand = (): void => {
    place.setPos((ball) => expandedPosition(ball, size, { width: window.innerWidth, height: window.innerHeight }));
    setCollapsed(false);
  };

  const toggleDock = (): void => {
    setDocked((d) => !d);
    place.resetLiveDockHeight();
  };

  const openPreview = (path: string): void => {
    const at = draft.text.indexOf(path);
    const area = areaRef.current;
    if (area && at >= 0) {
      area.focus();
      area.setSelectionRange(at, at + path.length);
    }
    setPreview(path);
  };

  if (collapsed) {
    return (
      <button
        type="button"
        className={place.dragging ? "gambit-ball gambit-dragging" : "gambit-ball"}
        aria-label={t("gambit.title")}
        style={{ transform: `translate(${pos.x}px, ${pos.y}px)` }}
        onPointerDown={(e) => place.startDrag(e, "move", expand)}
        onKeyDown={pressOnEnterOrSpace(expand)}
      >
        <PenIcon />
      </button>
    );
  }

  const classes = ["gambit", "shape-floating"];
  if (docked) classes.push("gambit--docked");
  if (place.dragging) classes.push("gambit-dragging");
  const style = docked
    ? { left: insets.left, right: insets.right, bottom: 8, height: place.liveDockHeight }
    : { transform: `translate(${pos.x}px, ${pos.y}px)`, width: size.w, height: size.h };
  const onHeaderDown = (e: ReactPointerEvent): void => {
    if (docked || (e.target instanceof Element && e.target.closest("button"))) return;
    place.startDrag(e, "move");
  };

  return (
    <div className={classes.join(" ")} style={style} role="dialog" aria-label={t("gambit.title")}>
      {docked && <div className="gambit-dock-grip" onPointerDown={(e) => place.startDrag(e, "dock")} />}
      <div className="gambit-header" onPointerDown={onHeaderDown}>
        <button type="button" className="gambit-icon-btn gambit-dock-btn" aria-label="Dock" aria-pressed={docked} onClick={toggleDock}>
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
        value={draft.text}
        placeholder={t("gambit.placeholder")}
        spellCheck={false}
        onChange={(e) => draft.change(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={(e) => draft.onPaste(e, () => showHint("too_large"))}
        onContextMenu={onContextMenu}
      />
      <ComposerFooter thumbs={draft.thumbs} hint={hint} empty={draft.text.trim() === ""} onThumb={openPreview} onSend={send} />
      {!docked && <div className="gambit-resize-grip" onPointerDown={(e) => place.startDrag(e, "resize")} />}
      {menu !== null && <ComposerContextMenu menu={menu} onClose={() => setMenu(null)} {...menuActions} />}
      {preview !== null && (
        <ImagePreview
          url={draft.thumbs.find((x) => x.path === preview)?.url ?? convertFileSrc(preview)}
          onClose={() => setPreview(null)}
        />
      )}
    </div>
  );
}

/** The pasted images' thumbnails, the hint and the send button. */
function ComposerFooter(props: {
  thumbs: readonly Thumb[];
  hint: Hint | null;
  empty: boolean;
  onThumb: (path: string) => void;
  onSend: () => void;
}) {
  const t = useTranslate();
  const { hint } = props;
  const sendClass = ["gambit-send", props.empty ? "is-empty" : "", hint === "failed" ? "is-failed" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div className="gambit-footer">
      <div className="gambit-thumbs">
        {props.thumbs.map(({ path, url }) => (
          <img
            key={path}
            className="gambit-thumb"
            src={url}
            alt=""
            title={path}
            data-path={path}
            role="button"
            tabIndex={0}
            aria-label={path}
            onMouseDown={pressKeepsFocus}
            onClick={() => props.onThumb(path)}
            onKeyDown={pressOnEnterOrSpace(() => props.onThumb(path))}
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
      <button type="button" className={sendClass} aria-label="Send" onClick={props.onSend}>
        <SendIcon />
      </button>
    </div>
  );
}
