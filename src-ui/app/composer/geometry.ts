// Where the composer sits and how big it is: start position, dragging, resizing, collapsing and the docked strip.
// Pure functions of the window size, so the rules can be checked without a layout engine.
import { DOCK_MIN_H } from "../shared/settings";

export const GAMBIT_DEFAULT_W = 520;
export const GAMBIT_DEFAULT_H = 180;
export const GAMBIT_MIN_W = 320;
export const GAMBIT_MIN_H = 120;
export const GAMBIT_BALL_SIZE = 48;
/** The collapse button's centre, measured from the composer's right and top edges. */
export const COLLAPSE_BTN_DX = 20;
export const COLLAPSE_BTN_DY = 14;
export const DOCK_MAX_FRACTION = 0.7;
/** Movement (|dx| + |dy|) after which a press on the collapsed button is a drag rather than a click. */
export const DRAG_THRESHOLD_PX = 3;
/** Nothing is dragged above this line: the title bar stays reachable. */
export const TOP_LIMIT = 30;

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  w: number;
  h: number;
}

export interface Viewport {
  width: number;
  height: number;
}

const BALL_RADIUS = GAMBIT_BALL_SIZE / 2;

/** Near the terminal's cursor, kept inside the window; {120, 120} when there is no cursor to follow. */
export function startPosition(cursor: Point | null | undefined, view: Viewport): Point {
  if (!cursor) return { x: 120, y: 120 };
  return {
    x: Math.max(8, Math.min(cursor.x, view.width - GAMBIT_DEFAULT_W - 8)),
    y: Math.max(40, Math.min(cursor.y, view.height - GAMBIT_DEFAULT_H - 8)),
  };
}

/** Whether a press that has moved by (dx, dy) counts as a drag. */
export function isDrag(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** The position while dragging from `start` by (dx, dy): inside the window, never above the title bar. */
export function dragPosition(start: Point, dx: number, dy: number, size: Size, view: Viewport): Point {
  return {
    x: Math.min(Math.max(0, start.x + dx), Math.max(0, view.width - size.w)),
    y: Math.min(Math.max(TOP_LIMIT, start.y + dy), Math.max(TOP_LIMIT, view.height - size.h)),
  };
}

/** The floating size while dragging the corner grip: never under the minimum, never past the window's edge. */
export function resizeFloating(start: Size, dx: number, dy: number, at: Point, view: Viewport): Size {
  return {
    w: Math.max(GAMBIT_MIN_W, Math.min(start.w + dx, view.width - at.x)),
    h: Math.max(GAMBIT_MIN_H, Math.min(start.h + dy, view.height - at.y)),
  };
}

/** The round button's position: centred where the collapse button was. */
export function collapsedPosition(at: Point, size: Size): Point {
  return { x: at.x + size.w - COLLAPSE_BTN_DX - BALL_RADIUS, y: at.y + COLLAPSE_BTN_DY - BALL_RADIUS };
}

/** The inverse of `collapsedPosition`, then kept inside the window. */
export function expandedPosition(ball: Point, size: Size, view: Viewport): Point {
  const x = ball.x + BALL_RADIUS - (size.w - COLLAPSE_BTN_DX);
  const y = ball.y + BALL_RADIUS - COLLAPSE_BTN_DY;
  return {
    x: Math.max(8, Math.min(x, view.width - size.w - 8)),
    y: Math.max(TOP_LIMIT, Math.min(y, view.height - size.h - 8)),
  };
}

/** The docked height while dragging its top strip up by (startPointerY - pointerY). */
export function dockDragHeight(startHeight: number, startPointerY: number, pointerY: number, viewHeight: number): number {
  return Math.max(DOCK_MIN_H, Math.min(startHeight + (startPointerY - pointerY), Math.floor(viewHeight * DOCK_MAX_FRACTION)));
}

/** The docked strip's horizontal extent: 8 px clear of each shown side panel, or of the window's edge. */
export function dockedInsets(
  leftPanelRight: number | null,
  rightPanelLeft: number | null,
  viewWidth: number,
): { left: number; right: number } {
  return {
    left: (leftPanelRight ?? 0) + 8,
    right: (rightPanelLeft === null ? 0 : viewWidth - rightPanelLeft) + 8,
  };
}
