// The Explorer's tree. A folder row lists its folder when opened, and again while open when a page "fs-refresh" names
// it; a closed row then forgets its listing instead of listing again. A row opened again draws the rows it kept at once
// and lists its folder behind them: a folder the watcher does not follow (the home folder, a drive) would otherwise
// show what it held when first opened for as long as the tree lives. File rows show an icon by extension and a size
// badge. Both rows rename in place.
//
// The tree keeps every folder row's state itself and draws only the rows near the scroller's viewport (treeWindow.ts):
// a folder of 5,000 entries drawn whole took about a second to appear, froze the page as long, and every later change
// of the page's state (switching tabs, docking the composer) walked all its rows again.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { backendApi, type DirEntry } from "../api/backendApi";
import { useAppState } from "../shared/store";
import { MASK_TINT_THEMES } from "../menus";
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
import { sameListing } from "./listingForm";
import {
  assignSlots,
  closedTree,
  flattenTree,
  isInside,
  levelRowsToDraw,
  pathsOf,
  ROW_HEIGHT,
  rowWindow,
  scrollToShow,
  type DirRow,
  type FileRow,
  type FlatTree,
  type FolderState,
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

/** Renames `path` to the trimmed text when it is a real change; refreshes `parent` after a success. */
async function commitRename(path: string, current: string, text: string | null, parent: string): Promise<void> {
  if (text === null) return;
  const name = text.trim();
  if (name === "" || name === current) return;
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
    const absolutePath = path.replace(/\\/g, "/");
    onContextMenu({ x: e.clientX, y: e.clientY, absolutePath, relativePath: relativeTo(base, absolutePath), isDir, onRename: rename });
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
    if (!isInside(inner, key)) continue;
    const rest = inner.slice(key.length + 1);
    const cut = rest.indexOf("\n");
    if (!kept.has(cut < 0 ? rest : rest.slice(0, cut))) folders.delete(inner);
  }
}

function scrollerOf(tree: HTMLElement | null): HTMLElement | null {
  return tree?.closest<HTMLElement>(".scroll-panel") ?? null;
}

/** The first row's distance from the top of the scroller's content. */
function treeTop(tree: HTMLElement, scroller: HTMLElement): number {
  const padding = parseFloat(getComputedStyle(tree).paddingTop) || 0;
  return tree.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop + padding;
}

/** What the rows do; the same object for the tree's whole life, so file rows that did not change are not drawn again. */
interface TreeActions {
  toggle: (row: DirRow) => void;
  startRename: (key: string) => void;
  finishRename: () => void;
  onContextMenu: OpenContextMenu;
}

interface TreeView {
  flat: FlatTree;
  lo: number;
  hi: number;
  /** The row kept drawn wherever the view is: the one being renamed (its field holds the focus), or -1. */
  pinned: number;
  theme: string;
  renaming: string | null;
  actions: TreeActions;
}

/**
 * The drawn rows of one level (the rows directly inside a folder, from row `first` up to `end`): the rows not drawn
 * before, between and after them are stood for by margins, so every drawn row sits where the whole tree would put it.
 * With nothing drawn, `empty` gives the level its height. Rows keep their elements while drawn and rows coming into view
 * take over the elements of rows leaving it (`assignSlots`); everything a row element shows comes from its row, and the
 * rename field is keyed by its row, so a reused element keeps nothing of the row it showed before.
 */
function Level({ view, level, first, end }: { view: TreeView; level: readonly number[]; first: number; end: number }) {
  const rows = view.flat.rows;
  const drawn = levelRowsToDraw(rows, level, view.lo, view.hi, view.pinned);
  const slots = useRef<ReadonlyMap<string, string>>(new Map());
  const assigned = assignSlots(
    slots.current,
    drawn.map((index) => rows[index]!),
  );
  slots.current = assigned;
  let next = first;
  return drawn.map((index, i) => {
    const row = rows[index]!;
    const above = index > next ? (index - next) * ROW_HEIGHT : 0;
    next = row.end;
    const below = i === drawn.length - 1 && end > next ? (end - next) * ROW_HEIGHT : 0;
    return <Row key={assigned.get(row.key)} view={view} index={index} row={row} above={above} below={below} />;
  });
}

/** The margins standing for the rows not drawn above and below a row. */
function gaps(above: number, below: number): CSSProperties | undefined {
  if (above === 0 && below === 0) return undefined;
  return { marginTop: above === 0 ? undefined : above, marginBottom: below === 0 ? undefined : below };
}

function Row({ view, index, row, above, below }: { view: TreeView; index: number; row: TreeRow; above: number; below: number }) {
  if (row.kind === "note")
    return (
      <div className={row.text === "(empty)" ? "tree-note empty" : "tree-note"} style={gaps(above, below)}>
        {row.text}
      </div>
    );
  if (row.kind === "file")
    return <FileRowView row={row} theme={view.theme} renaming={view.renaming === row.key} above={above} below={below} actions={view.actions} />;
  return <DirRowView view={view} index={index} row={row} style={gaps(above, below)} />;
}

function DirRowView({ view, index, row, style }: { view: TreeView; index: number; row: DirRow; style: CSSProperties | undefined }) {
  const { entry, key } = row;
  const { actions } = view;
  const renaming = view.renaming === key;
  const slashed = entry.path.replace(/\\/g, "/");
  const menu = rowMenu(entry.path, row.base, true, actions.onContextMenu, () => actions.startRename(key));
  let children: ReactNode = null;
  if (row.kids !== null) {
    const empty = levelRowsToDraw(view.flat.rows, row.kids, view.lo, view.hi, view.pinned).length === 0;
    children = (
      <div className="tree-children" style={empty ? { height: (row.end - index - 1) * ROW_HEIGHT } : undefined}>
        {!empty && <Level view={view} level={row.kids} first={index + 1} end={row.end} />}
      </div>
    );
  }
  return (
    <div className="tree-dir" style={style}>
      <div className={renaming ? "tree-dir-header renaming" : "tree-dir-header"} onClick={() => actions.toggle(row)} onContextMenu={menu}>
        <span className={row.open ? "tree-arrow" : "tree-arrow closed"} aria-hidden="true">
          <svg width="10" height="10" viewBox="0 0 10 10"><path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.5" /></svg>
        </span>
        <span className="tree-icon">
          <ThemedIcon src={iconPath(view.theme, row.open ? "folder-open.svg" : "folder-closed.svg")} alt="dir" />
        </span>
        {!renaming && <span className="tree-name">{entry.name}</span>}
        {renaming && (
          <RenameField
            key={key}
            initial={entry.name}
            onDone={(text) => {
              actions.finishRename();
              void commitRename(slashed, entry.name, text, parentDir(slashed));
            }}
          />
        )}
      </div>
      {children}
    </div>
  );
}

interface FileRowProps {
  row: FileRow;
  theme: string;
  renaming: boolean;
  above: number;
  below: number;
  actions: TreeActions;
}

const FileRowView = memo(function FileRowView({ row, theme, renaming, above, below, actions }: FileRowProps) {
  const { entry, key } = row;
  const menu = rowMenu(entry.path, row.base, false, actions.onContextMenu, () => actions.startRename(key));
  return (
    <div className={renaming ? "tree-file renaming" : "tree-file"} style={gaps(above, below)} onContextMenu={menu}>
      <span className="tree-icon">
        <ThemedIcon src={iconPath(theme, iconFileFor(entry.name))} alt="file" fallback={iconPath(theme, "file.svg")} />
      </span>
      {!renaming && <span className="tree-fname">{entry.name}</span>}
      {renaming && (
        <RenameField
          key={key}
          initial={entry.name}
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
  const [folders, setFolders] = useState<ReadonlyMap<string, FolderState>>(() => new Map());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [[lo, hi], setRange] = useState<[number, number]>(() => rowWindow(0, 0));
  const container = useRef<HTMLDivElement>(null);
  const mounted = useMounted();
  const foldersRef = useRef(folders);
  foldersRef.current = folders;
  // Per folder row, the number of the last listing asked: older answers are dropped.
  const generations = useRef(new Map<string, number>());
  const ask = (key: string) => {
    const asked = (generations.current.get(key) ?? 0) + 1;
    generations.current.set(key, asked);
    return asked;
  };
  const current = (key: string, asked: number) => generations.current.get(key) === asked;

  const update = useCallback((change: (next: Map<string, FolderState>) => void) => {
    setFolders((prev) => {
      const next = new Map(prev);
      change(next);
      return next;
    });
  }, []);

  const flat = useMemo(
    () => (folders.size === 0 ? closedTree(entries, parentPath, base) : flattenTree(entries, parentPath, base, folders)),
    [entries, parentPath, base, folders],
  );
  const flatRef = useRef(flat);
  flatRef.current = flat;

  // A top row that leaves the listing starts closed and unloaded if it comes back.
  useEffect(() => {
    if (foldersRef.current.size === 0) return;
    const top = pathsOf(entries);
    const gone = [...foldersRef.current.keys()].filter((key) => {
      const cut = key.indexOf("\n", 1);
      return !top.has(cut < 0 ? key.slice(1) : key.slice(1, cut));
    });
    if (gone.length > 0) update((next) => gone.forEach((key) => next.delete(key)));
  }, [entries, update]);

  // Lists the folder of a row that holds a listing again and puts the answer in its place, unless a newer listing was
  // asked meanwhile. An unchanged answer keeps the rows drawn.
  const relist = (key: string, path: string) => {
    const asked = ask(key);
    void listSorted(path, false).then((list) => {
      if (!mounted.current || !current(key, asked)) return;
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
  const toggle = (row: DirRow) => {
    const { key, entry } = row;
    const state = foldersRef.current.get(key);
    if (renaming === key || state?.loading === true) return;
    if (state?.open === true || (state !== undefined && state.children !== null)) {
      const opening = state.open !== true;
      update((next) => {
        const now = next.get(key);
        if (now === undefined) return;
        next.set(key, { ...now, open: !now.open });
        if (now.open) dropLeftRows(next, key, null);
      });
      if (opening) relist(key, state.path);
      return;
    }
    update((next) => next.set(key, { path: entry.path, open: false, loading: true, children: null }));
    void (async () => {
      let list: DirEntry[];
      let asked: number;
      do {
        asked = ask(key);
        list = await listSorted(entry.path, true);
        if (!mounted.current || foldersRef.current.get(key)?.loading !== true) return;
      } while (!current(key, asked));
      update((next) => {
        const now = next.get(key);
        if (now !== undefined) next.set(key, { ...now, loading: false, children: list, open: !now.open });
      });
    })();
  };

  useEffect(
    () =>
      onAnyFsRefresh((dir) => {
        for (const [key, state] of foldersRef.current) {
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
      }),
    [update, mounted],
  );

  // The drawn range follows the scroller; it changes only when the view leaves a step of rows.
  useLayoutEffect(() => {
    const tree = container.current;
    const scroller = scrollerOf(tree);
    if (tree === null || scroller === null) return;
    const measure = () => {
      const next = rowWindow(scroller.scrollTop - treeTop(tree, scroller), scroller.clientHeight);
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
  }, []);

  // A row put into rename mode is brought into view (it may have been scrolled away since its menu opened).
  const startRename = (key: string) => {
    setRenaming(key);
    const tree = container.current;
    const scroller = scrollerOf(tree);
    const index = flatRef.current.rows.findIndex((row) => row.key === key);
    if (tree === null || scroller === null || index < 0) return;
    const top = scrollToShow(index, scroller.scrollTop, scroller.clientHeight, treeTop(tree, scroller));
    if (top !== scroller.scrollTop) scroller.scrollTop = top;
  };

  const pinned = useMemo(() => (renaming === null ? -1 : flat.rows.findIndex((row) => row.key === renaming)), [flat, renaming]);
  // The actions read the latest render's functions, so their object never changes.
  const latest = useRef({ toggle, startRename, onContextMenu });
  latest.current = { toggle, startRename, onContextMenu };
  const actions = useMemo<TreeActions>(
    () => ({
      toggle: (row) => latest.current.toggle(row),
      startRename: (key) => latest.current.startRename(key),
      finishRename: () => setRenaming(null),
      onContextMenu: (request) => latest.current.onContextMenu(request),
    }),
    [],
  );
  const view: TreeView = { flat, lo, hi, pinned, theme, renaming, actions };
  const empty = levelRowsToDraw(flat.rows, flat.top, lo, hi, pinned).length === 0;
  return (
    <div ref={container} className="file-tree-container" style={empty ? { height: flat.rows.length * ROW_HEIGHT } : undefined}>
      {!empty && <Level view={view} level={flat.top} first={0} end={flat.rows.length} />}
    </div>
  );
}

export interface FolderNodeProps {
  name: string;
  path: string;
  /** The folder that relative paths of this row and the rows below it start from. */
  base: string;
  onContextMenu: OpenContextMenu;
}

/** One folder row with everything below it, as a tree of its own. */
export function FolderNode({ name, path, base, onContextMenu }: FolderNodeProps) {
  const entries = useMemo(() => [{ name, path, is_dir: true, size: 0 }], [name, path]);
  return <FileTree entries={entries} parentPath={parentDir(path)} base={base} onContextMenu={onContextMenu} />;
}

export interface FileNodeProps {
  entry: DirEntry;
  parentPath: string;
  base: string;
  onContextMenu: OpenContextMenu;
}

/** One file row, as a tree of its own. */
export function FileNode({ entry, parentPath, base, onContextMenu }: FileNodeProps) {
  const entries = useMemo(() => [entry], [entry]);
  return <FileTree entries={entries} parentPath={parentPath} base={base} onContextMenu={onContextMenu} />;
}
