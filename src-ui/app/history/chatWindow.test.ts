import { describe, expect, it } from "vitest";
import { chatWindow } from "./chatWindow";

const tens = Array.from({ length: 10 }, () => 100);

describe("chatWindow", () => {
  it.each([
    {
      name: "at the end: the newest messages up to the view's top and the overscan above it",
      heights: tens, view: { fromBottom: 0, height: 300 }, overscan: { above: 600, below: 200 }, edge: 16,
      span: { first: 1, end: 10, above: 100, below: 0, nearTop: false },
    },
    {
      name: "scrolled back near the top: the newest below the overscan leave, and older ones are wanted",
      heights: tens, view: { fromBottom: 500, height: 300 }, overscan: { above: 600, below: 200 }, edge: 16,
      span: { first: 0, end: 8, above: 0, below: 200, nearTop: true },
    },
    {
      name: "in the middle without overscan: only what the view shows, a row ending at its edge left out",
      heights: tens, view: { fromBottom: 400, height: 200 }, overscan: { above: 0, below: 0 }, edge: 0,
      span: { first: 4, end: 6, above: 400, below: 400, nearTop: false },
    },
    {
      name: "rows of different heights: a tall one reaching into the view is in",
      heights: [50, 400, 30], view: { fromBottom: 0, height: 100 }, overscan: { above: 0, below: 0 }, edge: 0,
      span: { first: 1, end: 3, above: 50, below: 0, nearTop: false },
    },
    {
      name: "a view not laid out takes nothing, its room all above",
      heights: tens, view: { fromBottom: 0, height: 0 }, overscan: { above: 600, below: 200 }, edge: 16,
      span: { first: 10, end: 10, above: 1000, below: 0, nearTop: false },
    },
    {
      name: "a chat shorter than the view takes all and wants older messages",
      heights: [40, 40], view: { fromBottom: 0, height: 300 }, overscan: { above: 600, below: 200 }, edge: 16,
      span: { first: 0, end: 2, above: 0, below: 0, nearTop: true },
    },
    {
      name: "no messages",
      heights: [], view: { fromBottom: 0, height: 300 }, overscan: { above: 600, below: 200 }, edge: 16,
      span: { first: 0, end: 0, above: 0, below: 0, nearTop: true },
    },
  ])("$name", ({ heights, view, overscan, edge, span }) => {
    expect(chatWindow(heights, view, overscan, edge)).toEqual(span);
  });

  // Older messages go in above: the span keeps the same messages counted from the end, and the room below them.
  it("keeps its span from the end when older messages go in above", () => {
    const view = { fromBottom: 250, height: 300 };
    const before = chatWindow(tens, view, { above: 100, below: 100 }, 16);
    const after = chatWindow([...Array.from({ length: 5 }, () => 70), ...tens], view, { above: 100, below: 100 }, 16);
    expect([after.first - 5, after.end - 5, after.below]).toEqual([before.first, before.end, before.below]);
  });
});
