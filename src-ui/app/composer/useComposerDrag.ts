// Where the composer stands and how big it is, and the three drags that change it: moving the floating form or the
// round button, resizing the floating form, and the docked strip's height.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useLatest } from "../shared/useLatest";
import {
  dockDragHeight,
  dragPosition,
  GAMBIT_BALL_SIZE,
  GAMBIT_DEFAULT_H,
  GAMBIT_DEFAULT_W,
  isDrag,
  resizeFloating,
  type Point,
  type Size,
} from "./geometry";

export type DragKind = "move" | "resize" | "dock";

type Drag =
  | { kind: "move"; x0: number; y0: number; from: Point; moved: boolean }
  | { kind: "resize"; x0: number; y0: number; from: Size }
  | { kind: "dock"; y0: number; from: number; last: number };

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

export interface ComposerPlace {
  pos: Point;
  setPos: (update: Point | ((current: Point) => Point)) => void;
  size: Size;
  /** The docked strip's height the user left it at. */
  dockHeight: number;
  /** The docked strip's height as shown, which follows a dock drag as it runs. */
  liveDockHeight: number;
  /** Shows the strip at its kept height again (after docking). */
  resetLiveDockHeight: () => void;
  dragging: boolean;
  /**
   * A left press starts a drag of `kind`; it ends on release, cancel, a second press or unmount. A move released
   * without moving is a click: `onClick` runs.
   */
  startDrag: (e: ReactPointerEvent, kind: DragKind, onClick?: () => void) => void;
}

export function useComposerDrag(
  start: Point,
  startDockHeight: number,
  collapsed: boolean,
): ComposerPlace {
  const [pos, setPos] = useState<Point>(start);
  const [size, setSize] = useState<Size>({ w: GAMBIT_DEFAULT_W, h: GAMBIT_DEFAULT_H });
  const [dockHeight, setDockHeight] = useState(startDockHeight);
  const [liveDockHeight, setLiveDockHeight] = useState(startDockHeight);
  const [dragging, setDragging] = useState(false);
  // The window listeners of a drag read the values of the render they run after.
  const latest = useLatest({ pos, size, collapsed, liveDockHeight });
  const dragRef = useRef<Drag | null>(null);
  const endDrag = useRef<() => void>(() => undefined);

  const begin = (e: ReactPointerEvent, kind: DragKind): Drag => {
    const now = latest.current;
    if (kind === "move") return { kind, x0: e.clientX, y0: e.clientY, from: now.pos, moved: false };
    if (kind === "resize") return { kind, x0: e.clientX, y0: e.clientY, from: now.size };
    return { kind, y0: e.clientY, from: now.liveDockHeight, last: now.liveDockHeight };
  };

  const startDrag = (e: ReactPointerEvent, kind: DragKind, onClick?: () => void): void => {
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
    dragRef.current = begin(e, kind);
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
      if (d?.kind === "move" && !d.moved) onClick?.();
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

  return {
    pos,
    setPos,
    size,
    dockHeight,
    liveDockHeight,
    resetLiveDockHeight: () => setLiveDockHeight(dockHeight),
    dragging,
    startDrag,
  };
}
