// Which messages of a chat are in the page, as plain arithmetic apart from React (ChatList draws them). A chat is
// read from its end and grows at its top, so every distance here is counted from the list's bottom: the view stays
// where it is when older messages go in above it, and what lies above the view may change its height freely.

/** Where the view is: its bottom's distance from the list's bottom, and its height. */
export interface ChatView {
  fromBottom: number;
  height: number;
}

/** How far past the view's top and bottom messages are put in the page before they come into view. */
export interface Overscan {
  above: number;
  below: number;
}

/** The messages in the page, `first` up to before `end`, and the room the others take above and below them. */
export interface ChatSpan {
  first: number;
  end: number;
  above: number;
  below: number;
  /** The view's top is within `overscan.above` of the list's top: time to read older messages. */
  nearTop: boolean;
}

function sum(heights: readonly number[], from: number, to: number): number {
  let total = 0;
  for (let i = from; i < to; i++) total += heights[i]!;
  return total;
}

/**
 * The messages, oldest first with the given `heights`, that reach into the view widened by `overscan`; `edge` is the
 * room above the first message and below the last. A view of no height (not laid out yet) takes none.
 */
export function chatWindow(heights: readonly number[], view: ChatView, overscan: Overscan, edge: number): ChatSpan {
  const n = heights.length;
  const all = sum(heights, 0, n);
  if (view.height <= 0) return { first: n, end: n, above: all, below: 0, nearTop: false };
  const low = view.fromBottom - overscan.below;
  const high = view.fromBottom + view.height + overscan.above;
  let first = n;
  let end = n;
  let bottom = edge;
  for (let i = n - 1; i >= 0; i--) {
    const top = bottom + heights[i]!;
    if (top > low && bottom < high) {
      if (first === n) end = i + 1;
      first = i;
    } else if (first < n) {
      break;
    }
    bottom = top;
  }
  if (first === n) end = n;
  const above = sum(heights, 0, first);
  const nearTop = all + 2 * edge - (view.fromBottom + view.height) < overscan.above;
  return { first, end, above, below: all - above - sum(heights, first, end), nearTop };
}
