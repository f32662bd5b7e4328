// The Explorer's tree. A folder row lists its folder when opened, and again while open when a page "fs-refresh" names
// it; a closed row then forgets its listing instead of listing again. A row opened again draws the rows it kept at once
// and lists its folder behind them: a folder the watcher does not follow (the home folder, a drive) would otherwise
// show what it held when first opened for as long as the tree lives. File rows show an icon by extension and a size
// badge. Both rows rename in place.
//
// The tree keeps every folder row's state itself and draws only the rows near the scroller's viewport (treeWindow.ts):
// a large folder drawn whole takes long to appear, freezes the page as long, and every later change of the page's
// state (switching tabs, docking the composer) walks all its rows again.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { backendApi, type DirEntry } from "../api/backendApi";
import { pressKeepsFocus, pressOnEnterOrSpace } from "../shared/buttonKeys";
import { FOCUS_GROUP, passFocus } from "../shared/focusRule";
import { useLatest } from "../shared/useLatest";
import { useAppState } from "../shared/store";
import { MASK_TINT_THEMES } from "../theme/themes";
import type { ContextMenuRequest } from "./ExplorerContextMenu";
import {
  dispatchFsRefresh,
  formatFileSize,
  iconFileFor,
  iconPath,
  normalizeDir,
  onAnyFsRefresh,
  parentDir,
  relativeTo,
} from "./treeModel";
import { listFolder } from "./folderListing";
import { fieldText, renamedName } from "./renaming";
import { sameListing } from "./keptListings";
import {
  assignSlots,
  childPathOf,
  closedTree,
  flattenTree,
  pathsOf,
  ROW_HEIGHT,
  rowWindow,
  scrollToShow,
  windowRows,
  type DirRow,
  type FileRow,
  type FolderState,
  type NoteRow,
  type TreeRow,
} from "./treeWindow";
import "./FileTree.css";

export type OpenContextMenu = (request: ContextMenuRequest) => void;

export interface ThemedIconProps {
  src: string;
  alt: string;
  fallback?: string;
}

export function ThemedIcon({ src, alt, fallback }: ThemedIconProps) {
  const theme = useAppState().state.iconTheme;
  if (MASK_TINT_THEMES.includes(theme)) {
    const mask = `url("${src}")`;
    const style: CSSProperties = { maskImage: mask, WebkitMaskImage: mask };
    return <span className="icon-svg icon-svg-mask" role="img" aria-label={alt} style={style} />;
  }
  return (
    <img
      className="icon-svg"
      src={src}
      alt={alt}
      onError={(e) => {
        const img = e.currentTarget;
        if (fallback !== undefined && !img.src.endsWith(fallback)) img.src = fallback;
      }}
    />
  );
}

/** The rename field: whole text selected; Enter or leaving commits, Escape cancels. Commits at most once. */
function RenameField({ initial, onDone }: { initial: string; onDone: (text: string | null) => void }) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      ref={ref}
      className="tree-rename-input"
      value={text}
      spellCheck={false}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={() => finish(text)}
    />
  );
}

/** Renames `path` to the name the field's text stands for when it is a real change; refreshes `parent` after a success. */
async function commitRename(path: string, current: string, text: string | null, parent: string): Promise<void> {
  if (text === null) return;
  const name = renamedName(current, text);
  if (name.trim() === "" || name === current) return;
  try {
    await backendApi.fsRename(path, name);
    dispatchFsRefresh(parent);
  } catch (error) {
    console.error("[Explorer] rename failed:", error);
  }
}

function rowMenu(path: string, base: string, isDir: boolean, onContextMenu: OpenContextMenu, rename: () => void) {
  return (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    onContextMenu({ x: e.clientX, y: e.clientY, absolutePath: path, relativePath: relativeTo(base, path), isDir, onRename: rename });
  };
}

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** A sorted listing, or an empty one after a failure (`warn`: with the console warning of a first opening). */
async function listSorted(path: string, warn: boolean): Promise<DirEntry[]> {
  try {
    return await listFolder(path);
  } catch (error) {
    if (warn) console.warn("[Explorer] list_directory failed:", error);
    return [];
  }
}

/** Drops the state of every row inside `key` that is no longer in `children` (or of all of them without a listing). */
function dropLeftRows(folders: Map<string, FolderState>, key: string, children: readonly DirEntry[] | null) {
  const kept = new Set(children?.map((entry) => entry.path));
  for (const inner of [...folders.keys()]) {
    const path = childPathOf(inner, key);
    if (path !== null && !kept.has(path)) folders.delete(inner);
  }
}

/**
 * The state of every folder row of the tree under `entries`, by row key, and the opening and closing of rows. A folder
 * lists its folder when first opened; opened again, it draws its kept listing and lists the folder behind it; while
 * open, it lists again when an fs-refresh names its folder, and closed it forgets its listing then.
 */
function useFolderStates(entries: readonly DirEntry[]) {
  const [folders, setFolders] = useState<ReadonlyMap<string, FolderState>>(() => new Map());
  // The handlers below run after the render that showed the rows they act on, so they read the state it committed.
  const committed = useRef(folders);
  useLayoutEffect(() => {
    committed.current = folders;
  }, [folders]);

  const mounted = useMounted();

  const { toggle, onRefresh, dropTopRows } = useMemo(() => {
    // Per folder row, the number of the last listing asked: older answers are dropped.
    const generations = new Map<string, number>();
    const ask = (key: string) => {
      const asked = (generations.get(key) ?? 0) + 1;
      generations.set(key, asked);
      return asked;
    };
    const current = (key: string, asked: number) => mounted.current && generations.get(key) === asked;
    const update = (change: (next: Map<string, FolderState>) => void) =>
      setFolders((prev) => {
        const next = new Map(prev);
        change(next);
        return next;
      });

    // Lists the folder of a row that holds a listing again and puts the answer in its place, unless a newer listing
    // was asked meanwhile. An unchanged answer keeps the rows drawn.
    const relist = (key: string, path: string) => {
      const asked = ask(key);
      void listSorted(path, false).then((list) => {
        if (!current(key, asked)) return;
        update((next) => {
          const now = next.get(key);
          if (now === undefined || now.loading) return;
          const children = now.children !== null && sameListing(now.children, list) ? now.children : list;
          next.set(key, { ...now, children });
          dropLeftRows(next, key, children);
        });
      });
    };

    // The listing of a row being opened is asked again when an fs-refresh for its folder arrives meanwhile.
    const open = async (key: string, path: string) => {
      update((next) => next.set(key, { path, open: false, loading: true, children: null }));
      let list: DirEntry[];
      let asked: number;
      do {
        asked = ask(key);
        list = await listSorted(path, true);
        // A row closed with its parent meanwhile lost its state: its listing goes nowhere.
        if (!mounted.current || committed.current.get(key)?.loading !== true) return;
      } while (!current(key, asked));
      update((next) => {
        const now = next.get(key);
        if (now?.loading === true) next.set(key, { ...now, loading: false, children: list, open: !now.open });
      });
    };

    const toggle = (row: DirRow) => {
      const { key, entry } = row;
      const state = committed.current.get(key);
      if (state?.loading === true) return;
      if (state === undefined || (!state.open && state.children === null)) {
        void open(key, entry.path);
        return;
      }
      update((next) => {
        const now = next.get(key);
        if (now === undefined) return;
        next.set(key, { ...now, open: !now.open });
        if (now.open) dropLeftRows(next, key, null);
      });
      if (!state.open) relist(key, state.path);
    };

    const onRefresh = (dir: string) => {
      for (const [key, state] of committed.current) {
        if (normalizeDir(state.path) !== dir) continue;
        if (state.open && !state.loading) {
          relist(key, state.path);
          continue;
        }
        // An opening under way asks again; a closed row forgets its listing, and an answer still to come with it.
        ask(key);
        if (!state.loading)
          update((next) => {
            const now = next.get(key);
            if (now !== undefined) next.set(key, { ...now, children: null });
          });
      }
    };

    // A top row that leaves the listing starts closed and unloaded if it comes back.
    const dropTopRows = (top: ReadonlySet<string>) => {
      const gone = [...committed.current.keys()].filter((key) => !top.has(childPathOf(key, "")!));
      if (gone.length > 0) update((next) => gone.forEach((key) => next.delete(key)));
    };

    return { toggle, onRefresh, dropTopRows };
  }, [mounted]);

  useEffect(() => {
    if (committed.current.size > 0) dropTopRows(pathsOf(entries));
  }, [entries, dropTopRows]);
  useEffect(() => onAnyFsRefresh(onRefresh), [onRefresh]);
  return { folders, toggle };
}

function scrollerOf(tree: HTMLElement | null): HTMLElement | null {
  return tree?.closest<HTMLElement>(".scroll-panel") ?? null;
}

/** The first row's distance from the top of the scroller's content. */
function treeTop(tree: HTMLElement, scroller: HTMLElement): number {
  const padding = parseFloat(getComputedStyle(tree).paddingTop) || 0;
  return tree.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop + padding;
}

/** The rows [lo, hi) to draw: they follow the scroller's scrolling and size, and change only when the view leaves a step. */
function useRowWindow(tree: RefObject<HTMLElement | null>): [number, number] {
  const [range, setRange] = useState<[number, number]>(() => rowWindow(0, 0));
  useLayoutEffect(() => {
    const container = tree.current;
    const scroller = scrollerOf(container);
    if (container === null || scroller === null) return;
    const measure = () => {
      const next = rowWindow(scroller.scrollTop - treeTop(container, scroller), scroller.clientHeight);
      setRange((prev) => (prev[0] === next[0] && prev[1] === next[1] ? prev : next));
    };
    measure();
    scroller.addEventListener("scroll", measure, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", measure);
      resize?.disconnect();
    };
  }, [tree]);
  return range;
}

/**
 * The drawn element each drawn row takes (`assignSlots`): rows coming into view take over the elements of rows leaving
 * it. Everything a row element shows comes from its row, and the rename field is keyed by its row, so a reused element
 * keeps nothing of the row it showed before.
 */
function useRowSlots(rows: readonly TreeRow[]): ReadonlyMap<string, string> {
  const last = useRef<ReadonlyMap<string, string>>(new Map());
  const slots = useMemo(() => assignSlots(last.current, rows), [rows]);
  useLayoutEffect(() => {
    last.current = slots;
  }, [slots]);
  return slots;
}

/** What the rows do; the same object for the tree's whole life, so rows that did not change are not drawn again. */
interface TreeActions {
  toggle: (row: DirRow) => void;
  /** The folder row `key` took the keyboard (Tab) or gave it up. */
  focusRow: (key: string, focused: boolean) => void;
  startRename: (key: string) => void;
  finishRename: () => void;
  onContextMenu: OpenContextMenu;
}

/** Each level of folders indents its rows by this much. */
const INDENT_PX = 12;

function indent(depth: number): CSSProperties | undefined {
  return depth === 0 ? undefined : { marginLeft: depth * INDENT_PX };
}

interface RowProps<R extends TreeRow> {
  row: R;
  theme: string;
  renaming: boolean;
  actions: TreeActions;
}

function NoteRowView({ row }: { row: NoteRow }) {
  return (
    <div className={row.text === "(empty)" ? "tree-note empty" : "tree-note"} style={indent(row.depth)}>
      {row.text}
    </div>
  );
}

const DirRowView = memo(function DirRowView({ row, theme, renaming, actions }: RowProps<DirRow>) {
  const { entry, key } = row;
  const menu = rowMenu(entry.path, row.base, true, actions.onContextMenu, () => actions.startRename(key));
  return (
    <div className="tree-dir" style={indent(row.depth)}>
      <div
        className={renaming ? "tree-dir-header renaming" : "tree-dir-header"}
        role="button"
        tabIndex={0}
        aria-expanded={row.open}
        data-row-key={key}
        // A mouse press leaves the keyboard where it was (the terminal); only Tab puts it on a row. A row that took
        // the focus on each click moved it away from the terminal and back, which made an opened folder draw late.
        onMouseDown={pressKeepsFocus}
        onFocus={() => actions.focusRow(key, true)}
        onBlur={() => actions.focusRow(key, false)}
        onClick={() => renaming || actions.toggle(row)}
        onKeyDown={pressOnEnterOrSpace(() => renaming || actions.toggle(row))}
        onContextMenu={menu}
      >
        <span className={row.open ? "tree-arrow" : "tree-arrow closed"} aria-hidden="true">
          <svg width="10" height="10" viewBox="0 0 10 10"><path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.5" /></svg>
        </span>
        <span className="tree-icon">
          <ThemedIcon src={iconPath(theme, row.open ? "folder-open.svg" : "folder-closed.svg")} alt="dir" />
        </span>
        {!renaming && <span className="tree-name">{entry.name}</span>}
        {renaming && (
          <RenameField
            key={key}
            initial={fieldText(entry.name)}
            onDone={(text) => {
              actions.finishRename();
              void commitRename(entry.path, entry.name, text, parentDir(entry.path));
            }}
          />
        )}
      </div>
    </div>
  );
});

const FileRowView = memo(function FileRowView({ row, theme, renaming, actions }: RowProps<FileRow>) {
  const { entry, key } = row;
  const menu = rowMenu(entry.path, row.base, false, actions.onContextMenu, () => actions.startRename(key));
  return (
    <div className={renaming ? "tree-file renaming" : "tree-file"} style={indent(row.depth)} onContextMenu={menu}>
      <span className="tree-icon">
        <ThemedIcon src={iconPath(theme, iconFileFor(entry.name))} alt="file" fallback={iconPath(theme, "file.svg")} />
      </span>
      {!renaming && <span className="tree-fname">{entry.name}</span>}
      {renaming && (
        <RenameField
          key={key}
          initial={fieldText(entry.name)}
          onDone={(text) => {
            actions.finishRename();
            void commitRename(entry.path, entry.name, text, normalizeDir(row.parentPath));
          }}
        />
      )}
      <span className="tree-badge">{formatFileSize(entry.size)}</span>
    </div>
  );
});

function RowView({ row, ...props }: RowProps<TreeRow>) {
  if (row.kind === "note") return <NoteRowView row={row} />;
  if (row.kind === "file") return <FileRowView row={row} {...props} />;
  return <DirRowView row={row} {...props} />;
}

function Spacer({ rows }: { rows: number }) {
  return <div className="tree-spacer" style={{ height: rows * ROW_HEIGHT }} />;
}

/** The folder row at `index` or the first after it, else the nearest before it: rows that can hold the focus. */
export function nearestFolderRow(rows: readonly TreeRow[], index: number): TreeRow | undefined {
  const after = rows.slice(Math.max(0, index)).find((row) => row.kind === "dir");
  return after ?? rows.slice(0, Math.max(0, index)).reverse().find((row) => row.kind === "dir");
}

export interface FileTreeProps {
  /** The top rows, in the order shown. */
  entries: readonly DirEntry[];
  /** The folder the top rows were listed in. */
  parentPath: string;
  /** The folder that relative paths start from; null: each top row is its own (drives and known folders). */
  base: string | null;
  onContextMenu: OpenContextMenu;
}

/**
 * The tree under `entries`. It lives inside a ".scroll-panel" scroller, whose scrolling and size choose the rows drawn;
 * without one it draws the first rows only.
 */
export function FileTree({ entries, parentPath, base, onContextMenu }: FileTreeProps) {
  const theme = useAppState().state.iconTheme;
  const { folders, toggle } = useFolderStates(entries);
  const [renaming, setRenaming] = useState<string | null>(null);
  // The folder row that holds the keyboard. It stays drawn wherever the view goes: its element, passed to a row
  // scrolling into view, would take the focus along to another folder, and Enter would open that one.
  const [keyboardRow, setKeyboardRow] = useState<string | null>(null);
  // Where that row stood in the tree when last seen: its neighbours take the focus when it goes.
  const keyboardRowAt = useRef(-1);
  const container = useRef<HTMLDivElement>(null);
  const [lo, hi] = useRowWindow(container);

  const rows = useMemo(
    () => (folders.size === 0 ? closedTree(entries, parentPath, base) : flattenTree(entries, parentPath, base, folders)),
    [entries, parentPath, base, folders],
  );
  // The row being renamed stays drawn wherever the view is: its field holds the focus.
  const pinned = useMemo(() => (renaming === null ? -1 : rows.findIndex((row) => row.key === renaming)), [rows, renaming]);
  const keyboardIndex = useMemo(
    () => (keyboardRow === null ? -1 : rows.findIndex((row) => row.key === keyboardRow)),
    [rows, keyboardRow],
  );
  if (keyboardIndex >= 0) keyboardRowAt.current = keyboardIndex;
  const { drawn, after } = useMemo(
    () => windowRows(rows.length, lo, hi, [pinned, keyboardIndex]),
    [rows, lo, hi, pinned, keyboardIndex],
  );
  const drawnRows = useMemo(() => drawn.map(({ index }) => rows[index]!), [rows, drawn]);
  const slots = useRowSlots(drawnRows);

  // A row put into rename mode is brought into view (it may have been scrolled away since its menu opened): when
  // renaming starts only, not again when rows open or close around the field.
  useLayoutEffect(() => {
    const tree = container.current;
    const scroller = scrollerOf(tree);
    if (tree === null || scroller === null || pinned < 0) return;
    const top = scrollToShow(pinned, scroller.scrollTop, scroller.clientHeight, treeTop(tree, scroller));
    if (top !== scroller.scrollTop) scroller.scrollTop = top;
  }, [renaming]);

  // A focused row that left the tree (its folder closed, deleted on disk, its listing changed) gives its element to
  // another row: the focus goes to the folder row that now stands where it stood, else the nearest one above, rather
  // than along with its element or into a terminal.
  useLayoutEffect(() => {
    if (keyboardRow === null || keyboardIndex >= 0) return;
    const active = document.activeElement;
    const tree = container.current;
    if (!(active instanceof HTMLElement) || tree === null || !tree.contains(active)) {
      setKeyboardRow(null);
      return;
    }
    const next = nearestFolderRow(rows, keyboardRowAt.current);
    setKeyboardRow(next?.key ?? null);
    const drawnRow = [...tree.querySelectorAll<HTMLElement>("[data-row-key]")].find((el) => el.dataset.rowKey === next?.key);
    passFocus(drawnRow ?? null);
  }, [keyboardRow, keyboardIndex]);

  const menuCallback = useLatest(onContextMenu);
  const actions = useMemo<TreeActions>(
    () => ({
      toggle,
      focusRow: (key, has) => setKeyboardRow((now) => (has ? key : now === key ? null : now)),
      startRename: setRenaming,
      finishRename: () => setRenaming(null),
      onContextMenu: (request) => menuCallback.current(request),
    }),
    [toggle],
  );

  const drawnElements: ReactNode[] = [];
  drawn.forEach(({ index, skipped }, i) => {
    if (skipped > 0) drawnElements.push(<Spacer key={`gap${i}`} rows={skipped} />);
    const row = rows[index]!;
    drawnElements.push(<RowView key={slots.get(row.key)} row={row} theme={theme} renaming={renaming === row.key} actions={actions} />);
  });
  if (after > 0) drawnElements.push(<Spacer key="gap-end" rows={after} />);
  return (
    <div ref={container} className="file-tree-container" {...{ [FOCUS_GROUP]: ".tree-dir-header" }}>
      {drawnElements}
    </div>
  );
}
