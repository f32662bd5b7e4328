import { describe, expect, it } from "vitest";
import {
  collapsedPosition,
  dockDragHeight,
  dockedInsets,
  dragPosition,
  expandedPosition,
  isDrag,
  resizeFloating,
  startPosition,
} from "./geometry";

const view = { width: 1600, height: 900 };

describe("start position", () => {
  it.each([
    ["follows the cursor", { x: 300, y: 200 }, { x: 300, y: 200 }],
    ["stays 8 px from the right edge", { x: 1500, y: 200 }, { x: 1600 - 520 - 8, y: 200 }],
    ["stays 8 px from the bottom edge", { x: 300, y: 850 }, { x: 300, y: 900 - 180 - 8 }],
    ["stays below the title bar", { x: 2, y: 5 }, { x: 8, y: 40 }],
    ["without a cursor", null, { x: 120, y: 120 }],
  ])("%s", (_name, cursor, expected) => {
    expect(startPosition(cursor, view)).toEqual(expected);
  });
});

describe("dragging", () => {
  const size = { w: 520, h: 180 };
  it.each([
    ["moves freely inside", { x: 100, y: 100 }, 50, 60, size, { x: 150, y: 160 }],
    ["stops at the left edge", { x: 100, y: 100 }, -500, 0, size, { x: 0, y: 100 }],
    ["never above y = 30", { x: 100, y: 100 }, 0, -500, size, { x: 100, y: 30 }],
    ["stops at the right and bottom edges", { x: 100, y: 100 }, 5000, 5000, size, { x: 1080, y: 720 }],
    ["the round button uses its own size", { x: 100, y: 100 }, 5000, 5000, { w: 48, h: 48 }, { x: 1552, y: 852 }],
    // A composer wider than the window is pinned at the left edge, not pushed off it.
    ["a window narrower than the composer", { x: 0, y: 30 }, 10, 10, { w: 2000, h: 1000 }, { x: 0, y: 30 }],
  ])("%s", (_name, start, dx, dy, box, expected) => {
    expect(dragPosition(start, dx, dy, box, view)).toEqual(expected);
  });

  it.each([
    [3, 0, false],
    [2, -1, false],
    [-2, 2, true],
    [0, 4, true],
  ])("a move of (%i, %i) is a drag: %s", (dx, dy, expected) => {
    expect(isDrag(dx, dy)).toBe(expected);
  });
});

describe("resizing the floating form", () => {
  it.each([
    ["grows with the grip", { w: 520, h: 180 }, 100, 50, { x: 100, y: 100 }, { w: 620, h: 230 }],
    ["not below 320 x 120", { w: 520, h: 180 }, -400, -400, { x: 100, y: 100 }, { w: 320, h: 120 }],
    ["not past the window's edges", { w: 520, h: 180 }, 5000, 5000, { x: 1000, y: 500 }, { w: 600, h: 400 }],
  ])("%s", (_name, start, dx, dy, at, expected) => {
    expect(resizeFloating(start, dx, dy, at, view)).toEqual(expected);
  });
});

describe("collapsing and expanding", () => {
  it("centres the round button on the collapse button", () => {
    // The collapse button's centre is 20 px left of the right edge and 14 px below the top.
    const ball = collapsedPosition({ x: 300, y: 200 }, { w: 520, h: 180 });
    expect({ x: ball.x + 24, y: ball.y + 24 }).toEqual({ x: 300 + 520 - 20, y: 214 });
  });

  it.each([
    ["in the middle", { x: 300, y: 200 }, { w: 520, h: 180 }],
    ["a resized composer", { x: 40, y: 300 }, { w: 700, h: 400 }],
    ["at the top limit", { x: 8, y: 30 }, { w: 520, h: 180 }],
  ])("comes back to the same place: %s", (_name, at, size) => {
    expect(expandedPosition(collapsedPosition(at, size), size, view)).toEqual(at);
  });

  it.each([
    ["a ball moved to the top-left corner", { x: 0, y: 30 }, { x: 8, y: 40 }],
    ["a ball moved to the bottom-right corner", { x: 1552, y: 852 }, { x: 1600 - 520 - 8, y: 900 - 180 - 8 }],
  ])("expands inside the window: %s", (_name, ball, expected) => {
    expect(expandedPosition(ball, { w: 520, h: 180 }, view)).toEqual(expected);
  });
});

describe("docked height", () => {
  it.each([
    ["a drag up grows it", 200, 700, 600, 300],
    ["a drag down shrinks it", 200, 600, 650, 150],
    ["not below 120", 200, 600, 800, 120],
    ["not above 70 % of the window, rounded down", 200, 600, 0, 630],
  ])("%s", (_name, h0, y0, y, expected) => {
    expect(dockDragHeight(h0, y0, y, view.height)).toBe(expected);
  });

  it("rounds the largest height down to whole pixels", () => {
    expect(dockDragHeight(200, 900, 0, 901)).toBe(630);
  });

  it.each([
    ["both panels shown", 320, 1280, { left: 328, right: 328 }],
    ["left panel hidden", null, 1280, { left: 8, right: 328 }],
    ["both hidden", null, null, { left: 8, right: 8 }],
  ])("spans the centre column: %s", (_name, leftRight, rightLeft, expected) => {
    expect(dockedInsets(leftRight, rightLeft, 1600)).toEqual(expected);
  });
});
