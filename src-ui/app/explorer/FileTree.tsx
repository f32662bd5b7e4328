// The rows of the Explorer's tree. A folder row lists its folder when first opened and afterwards only when a page
// "fs-refresh" names it; a closed row then forgets its listing instead of listing again. File rows show an icon by
// extension and a size badge. Both rows rename in place.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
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
  onFsRefresh,
  parentDir,
  relativeTo,
  sortEntries,
} from "./treeModel";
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

export interface FolderNodeProps {
  name: string;
  path: string;
  /** The folder that relative paths of this row and the rows below it start from. */
  base: string;
  onContextMenu: OpenContextMenu;
}

export function FolderNode({ name, path, base, onContextMenu }: FolderNodeProps) {
  const theme = useAppState().state.iconTheme;
  const [open, setOpen] = useState(false);
  const [children, setChildren] = useState<DirEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const mounted = useMounted();
  const openRef = useRef(open);
  openRef.current = open;
  // Answers of listings older than the last one asked are dropped.
  const generation = useRef(0);

  useEffect(
    () =>
      onFsRefresh(path, () => {
        const asked = ++generation.current;
        if (!openRef.current) {
          setChildren(null);
          return;
        }
        backendApi.listDirectory(path).then(
          (list) => {
            if (mounted.current && asked === generation.current) setChildren(list);
          },
          () => {
            if (mounted.current && asked === generation.current) setChildren([]);
          },
        );
      }),
    [path, mounted],
  );

  const toggle = async () => {
    if (renaming || loading) return;
    if (!open && children === null) {
      const asked = ++generation.current;
      setLoading(true);
      let list: DirEntry[];
      try {
        list = await backendApi.listDirectory(path);
      } catch (error) {
        console.warn("[Explorer] list_directory failed:", error);
        list = [];
      }
      if (!mounted.current) return;
      setLoading(false);
      if (asked === generation.current) setChildren(list);
    }
    setOpen((o) => !o);
  };

  const slashed = path.replace(/\\/g, "/");
  const menu = rowMenu(path, base, true, onContextMenu, () => setRenaming(true));

  return (
    <div className="tree-dir">
      <div className={renaming ? "tree-dir-header renaming" : "tree-dir-header"} onClick={() => void toggle()} onContextMenu={menu}>
        <span className={open ? "tree-arrow" : "tree-arrow closed"} aria-hidden="true">
          <svg width="10" height="10" viewBox="0 0 10 10"><path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.5" /></svg>
        </span>
        <span className="tree-icon">
          <ThemedIcon src={iconPath(theme, open ? "folder-open.svg" : "folder-closed.svg")} alt="dir" />
        </span>
        {!renaming && <span className="tree-name">{name}</span>}
        {renaming && (
          <RenameField
            initial={name}
            onDone={(text) => {
              setRenaming(false);
              void commitRename(slashed, name, text, parentDir(slashed));
            }}
          />
        )}
      </div>
      {open && (
        <div className="tree-children">
          {loading ? (
            <div className="tree-note">Loading...</div>
          ) : children === null || children.length === 0 ? (
            <div className="tree-note empty">(empty)</div>
          ) : (
            sortEntries(children).map((entry) =>
              entry.is_dir ? (
                <FolderNode key={entry.path} name={entry.name} path={entry.path} base={base} onContextMenu={onContextMenu} />
              ) : (
                <FileNode key={entry.path} entry={entry} parentPath={path} base={base} onContextMenu={onContextMenu} />
              ),
            )
          )}
        </div>
      )}
    </div>
  );
}

export interface FileNodeProps {
  entry: DirEntry;
  parentPath: string;
  base: string;
  onContextMenu: OpenContextMenu;
}

export function FileNode({ entry, parentPath, base, onContextMenu }: FileNodeProps) {
  const theme = useAppState().state.iconTheme;
  const [renaming, setRenaming] = useState(false);
  const menu = rowMenu(entry.path, base, false, onContextMenu, () => setRenaming(true));
  return (
    <div className={renaming ? "tree-file renaming" : "tree-file"} onContextMenu={menu}>
      <span className="tree-icon">
        <ThemedIcon src={iconPath(theme, iconFileFor(entry.name))} alt="file" fallback={iconPath(theme, "file.svg")} />
      </span>
      {!renaming && <span className="tree-fname">{entry.name}</span>}
      {renaming && (
        <RenameField
          initial={entry.name}
          onDone={(text) => {
            setRenaming(false);
            void commitRename(entry.path, entry.name, text, normalizeDir(parentPath));
          }}
        />
      )}
      <span className="tree-badge">{formatFileSize(entry.size)}</span>
    </div>
  );
}
