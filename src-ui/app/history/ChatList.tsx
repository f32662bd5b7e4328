// The chat reader's list of bubbles, held at its end from the first frame it draws and drawn once: only the messages
// in and near the view are in the page (a long session laid out whole stops the page), and older messages go in above
// without moving what the view shows.
//
// The scroller lays its content out from the bottom (a column in reverse, one child): it opens at the end with no
// scrolling to do, and it measures its scroll position from the end, so whatever changes above the view (older
// messages read, heights not known yet) leaves the view where it is. Before a frame is painted the list measures its
// view and the rows it drew and draws again until the rows fill the view, so the first frame with bubbles is the
// final one.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from "react";
import type { ChatMessage } from "./chatParse";
import { chatWindow, type ChatView } from "./chatWindow";

// Drawn ahead of the view: far above it, as the reader mostly scrolls back, and a little below it.
const OVERSCAN = { above: 600, below: 200 };
// The room above the first and below the last bubble (.chat-reader-edge).
const EDGE_PX = 16;
// The height of a bubble not measured yet, until some are.
const FIRST_GUESS_PX = 120;

export interface ChatListProps {
  messages: readonly ChatMessage[];
  row: (message: ChatMessage) => ReactElement;
  /** The view has come near the oldest message read. */
  onNearTop: () => void;
}

function sameView(a: ChatView, b: ChatView): boolean {
  return Math.abs(a.fromBottom - b.fromBottom) < 0.5 && Math.abs(a.height - b.height) < 0.5;
}

// Memoized: the reader draws again on every change of the page's state, the list only when its messages change.
export const ChatList = memo(function ChatList({ messages, row, onNearTop }: ChatListProps): ReactElement {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ChatView>({ fromBottom: 0, height: 0 });
  // Measured heights by the message's place from the end, which older messages going in above do not change; the
  // width they were measured at.
  const heights = useRef(new Map<number, number>());
  const measuredWidth = useRef(0);
  const [measures, setMeasures] = useState(0);
  const n = messages.length;

  const sizes = useMemo(() => {
    const known = heights.current;
    let guess = FIRST_GUESS_PX;
    if (known.size > 0) {
      let total = 0;
      for (const h of known.values()) total += h;
      guess = total / known.size;
    }
    return messages.map((_, i) => known.get(n - 1 - i) ?? guess);
    // `measures` counts the changes of `heights`.
  }, [messages, n, measures]);
  const span = chatWindow(sizes, view, OVERSCAN, EDGE_PX);

  // Where the view is; nothing while it is not laid out (its tab hidden), so the rows drawn stay.
  const noteView = (): void => {
    const box = scroller.current;
    if (box === null || box.clientHeight === 0) return;
    const next = { fromBottom: Math.max(0, -box.scrollTop), height: box.clientHeight };
    setView((was) => (sameView(was, next) ? was : next));
  };

  // After every render, before it is painted: the rows' heights as drawn, and the view. A change draws again at once.
  useLayoutEffect(() => {
    const box = scroller.current;
    if (box === null) return;
    const width = box.clientWidth;
    if (width > 0 && width !== measuredWidth.current) {
      // Bubbles wrap anew at another width: what was measured at the old one no longer holds.
      measuredWidth.current = width;
      heights.current.clear();
    }
    let changed = false;
    for (const element of box.querySelectorAll<HTMLElement>("[data-from-end]")) {
      const height = element.getBoundingClientRect().height;
      const place = Number(element.dataset.fromEnd);
      if (height > 0 && heights.current.get(place) !== height) {
        heights.current.set(place, height);
        changed = true;
      }
    }
    if (changed) setMeasures((m) => m + 1);
    noteView();
  });

  // The view's size follows the reader's; a tab shown again lays the list out anew.
  useEffect(() => {
    const box = scroller.current;
    if (box === null || typeof ResizeObserver === "undefined") return undefined;
    const resize = new ResizeObserver(() => setMeasures((m) => m + 1));
    resize.observe(box);
    return () => resize.disconnect();
  }, []);

  useEffect(() => {
    if (span.nearTop) onNearTop();
  }, [span.nearTop, n, onNearTop]);

  const drawn: ReactElement[] = [];
  for (let i = span.first; i < span.end; i++) {
    const place = n - 1 - i;
    drawn.push(
      <div key={place} data-from-end={place}>
        {row(messages[i]!)}
      </div>,
    );
  }
  return (
    <div className="chat-reader-body" ref={scroller} onScroll={noteView}>
      <div className="chat-list">
        <div className="chat-reader-edge" />
        {span.above > 0 && <div style={{ height: span.above }} />}
        {drawn}
        {span.below > 0 && <div style={{ height: span.below }} />}
        <div className="chat-reader-edge" />
      </div>
    </div>
  );
});
