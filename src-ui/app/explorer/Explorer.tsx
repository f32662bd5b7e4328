// The left panel. Its header carries the brand, the update notice, the language and theme menus and the composer
// toggle; below it two tabs: "My Computer" (known folders and drives) and "Workspace" (the active tab's folder, kept
// in step with the disk by the backend's file watcher).
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getAppVersion, openDialog } from "../api/pageApi";
import { backendApi, type DirEntry, type DriveInfo } from "../api/backendApi";
import { PRODUCT_SITE_BASE_URL, PRODUCT_SITE_CONFIGURED } from "../shared/productSite";
import { ExplorerContextMenu, type ContextMenuRequest } from "./ExplorerContextMenu";
import { FileTree } from "./FileTree";
import { onFsRefresh } from "./treeModel";
import { listFolder } from "./folderListing";
import { keepListing } from "./keptListings";
import { checkForUpdate, watchFolder } from "./watchAndUpdate";
import { useTranslate } from "../i18n/useTranslate";
import { ScrollPanel } from "../shared/ScrollPanel";
import { randomUuid, useAppState } from "../shared/store";
import { toolInfo } from "../shared/tools";
import "./Explorer.css";

type ExplorerTab = "workspace" | "computer";


function BrandLogo() {
  return (
    <svg className="brand-logo" width="18" height="18" viewBox="0 0 48 48" fill="none" aria-hidden="true">
      <g className="brand-logo-steam" stroke="currentColor" strokeWidth="3" strokeLinecap="round">
        <path d="M17 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
        <path d="M23 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
        <path d="M29 17c-2-2.5 2-4.5 0-7s2-4.5 0-7" />
      </g>
      <path d="M10 21h26v9a10 10 0 0 1-10 10h-6a10 10 0 0 1-10-10z" stroke="currentColor" strokeWidth="3" strokeLinejoin="round" />
      <path d="M36 24h2.5a4.5 4.5 0 0 1 0 9H35" stroke="currentColor" strokeWidth="3" />
    </svg>
  );
}

function DownloadIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />
    </svg>
  );
}

function FolderGlyph({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" aria-hidden="true">
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    </svg>
  );
}

function EmptyState() {
  return (
    <div className="empty-state">
      <span style={{ opacity: 0.3 }}>
        <FolderGlyph size={32} />
      </span>
    </div>
  );
}

function SkeletonRows() {
  return (
    <div className="explorer-skeleton" aria-hidden="true">
      {Array.from({ length: 12 }, (_, i) => (
        <div key={i} className="explorer-skeleton-row" style={{ opacity: Math.max(0.1, 1 - 0.08 * i) }}>
          <span className="shimmer-box explorer-skeleton-icon" />
          <span className="shimmer-box explorer-skeleton-bar" style={{ width: `${30 + ((7 * i) % 40)}%` }} />
        </div>
      ))}
    </div>
  );
}

function ComposeIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M12 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6" strokeLinecap="round" />
      <path d="M17.5 3.5a2.1 2.1 0 0 1 3 3L12 15l-4 1 1-4z" strokeLinejoin="round" />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" aria-hidden="true">
      <path d="M6 6l12 12M18 6L6 18" strokeLinecap="round" />
    </svg>
  );
}

/** `menus`: the header's appearance buttons, composed by the page. */
export function Explorer({ menus }: { menus?: ReactNode }) {
  const { state, dispatch } = useAppState();
  const t = useTranslate();

  const [tab, setTab] = useState<ExplorerTab>("workspace");
  // Counts the times the Workspace tab was chosen: each lists the root again.
  const [workspaceChosen, setWorkspaceChosen] = useState(0);
  // The folder the watcher could not follow, with the error, while it is the workspace folder.
  const [unwatched, setUnwatched] = useState<{ folder: string; error: string } | null>(null);
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [rootListing, setRootListing] = useState<DirEntry[] | null>(null);
  const [menuRequest, setMenuRequest] = useState<ContextMenuRequest | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);

  const activeTab = state.terminals.find((t) => t.id === state.activeTerminalId);
  const folder = activeTab?.folderPath ?? "";
  const tool = activeTab?.tool ?? null;
  const hasWorkspace = tool !== null && !toolInfo(tool).noWorkspace;

  // The root listing follows the folder; an answer for a folder that is no longer current, or for an older asking of
  // it, is dropped, and the old listing stays on screen until the new one arrives. The last listings of a few folders
  // are kept while the panel lives: coming back to a tab, or choosing the Workspace tab again, draws its folder at once
  // and lists it again behind, and an unchanged answer keeps the rows drawn (a new listing lays every row out again).
  const keptListings = useRef(new Map<string, DirEntry[]>());
  useEffect(() => {
    if (folder === "") {
      setRootListing(null);
      return;
    }
    const kept = keptListings.current.get(folder);
    if (kept !== undefined) setRootListing(kept);
    let live = true;
    let asked = 0;
    const list = () => {
      const mine = ++asked;
      const current = () => live && mine === asked;
      listFolder(folder).then(
        (entries) => current() && setRootListing(keepListing(keptListings.current, folder, entries)),
        () => current() && setRootListing([]),
      );
    };
    list();
    const stop = onFsRefresh(folder, list);
    return () => {
      live = false;
      stop();
    };
  }, [folder, workspaceChosen]);

  // React runs this clean-up before the next folder's set-up, so the stop always reaches the backend first. A folder
  // the watcher refuses is shown all the same, listed again only when opened again, and the panel says so.
  useEffect(() => {
    if (folder === "") return undefined;
    return watchFolder(folder, (error) => setUnwatched({ folder, error: String(error) }));
  }, [folder]);

  useEffect(() => {
    if (tab !== "computer" || drives.length > 0) return;
    let live = true;
    backendApi.listDrives().then(
      (list) => live && setDrives(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [tab, drives.length]);

  useEffect(() => {
    if (!PRODUCT_SITE_CONFIGURED) return;
    let live = true;
    void checkForUpdate(PRODUCT_SITE_BASE_URL, getAppVersion).then((newer) => live && newer && setUpdateAvailable(true));
    return () => {
      live = false;
    };
  }, []);

  // A tab without a local folder (a remote one, an agent working from its own configuration) shows the computer
  // instead. Nothing switches back.
  useEffect(() => {
    if (tool !== null && toolInfo(tool).noWorkspace) setTab("computer");
  }, [activeTab?.id, tool]);

  const driveRows = useMemo(
    () => drives.map((drive) => ({ name: t(`drive.${drive.kind}`, { label: drive.label }), path: drive.path, is_dir: true, size: 0 })),
    // `t` is made anew on each render; the language is what it depends on.
    [drives, state.currentLang],
  );

  const chooseFolder = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ directory: true });
    } catch (error) {
      console.error("[Explorer] Failed to open folder:", error);
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (typeof path !== "string" || path === "" || activeTab === undefined || activeTab.tool === null) return;
    dispatch({ type: "SET_FOLDER", path, id: activeTab.id });
    dispatch({ type: "RESTART_TERMINAL", id: activeTab.id, newId: randomUuid() });
  };

  let content;
  if (tab === "workspace" && !hasWorkspace) {
    content = <EmptyState />;
  } else if (tab === "computer") {
    content =
      drives.length === 0 ? (
        <div className="explorer-loading">Loading drives...</div>
      ) : (
        <ScrollPanel>
          <FileTree key="computer" entries={driveRows} parentPath="" base={null} onContextMenu={setMenuRequest} />
        </ScrollPanel>
      );
  } else if (folder === "") {
    content = <EmptyState />;
  } else if (rootListing === null) {
    content = <SkeletonRows />;
  } else {
    content = (
      <ScrollPanel>
        <FileTree key={folder} entries={rootListing} parentPath={folder} base={folder} onContextMenu={setMenuRequest} />
      </ScrollPanel>
    );
  }

  return (
    <div className="explorer-panel">
      <div className="panel-header">
        <div className="brand">
          <BrandLogo />
          <span className="brand-title">{t("app.title")}</span>
        </div>
        {updateAvailable && (
          <button
            type="button"
            className="icon-btn xs update-check-btn update-available"
            aria-label="Update available"
            onClick={() => void backendApi.openUrl(PRODUCT_SITE_BASE_URL).catch(() => undefined)}
          >
            <DownloadIcon />
          </button>
        )}
        <div className="window-controls">
          {menus}
          <button
            type="button"
            className={state.gambitOpen ? "icon-btn xs active" : "icon-btn xs"}
            aria-label="Composer"
            aria-pressed={state.gambitOpen}
            onClick={() => dispatch({ type: "TOGGLE_GAMBIT" })}
          >
            {state.gambitOpen ? <CloseIcon /> : <ComposeIcon />}
          </button>
        </div>
      </div>

      <div className="explorer-tabs" role="tablist">
        {(["computer", "workspace"] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? "explorer-tab active" : "explorer-tab"}
            onClick={() => {
              setTab(id);
              if (id === "workspace") setWorkspaceChosen((n) => n + 1);
            }}
          >
            {t(`explorer.tab.${id}`)}
          </button>
        ))}
      </div>

      {tab === "workspace" && hasWorkspace && (
        <button
          type="button"
          className="workspace-dir-btn"
          onClick={(e) => {
            e.stopPropagation();
            void chooseFolder();
          }}
        >
          <FolderGlyph size={14} />
          <span className="workspace-dir-path">{folder !== "" ? folder : t("explorer.workspace.select-dir")}</span>
        </button>
      )}

      {tab === "workspace" && hasWorkspace && unwatched !== null && unwatched.folder === folder && (
        <div className="explorer-notice" role="status" title={unwatched.error}>
          {t("explorer.workspace.not-watched")}
        </div>
      )}

      <div className="panel-content explorer-content">{content}</div>

      {menuRequest !== null && <ExplorerContextMenu request={menuRequest} onClose={() => setMenuRequest(null)} />}

    </div>
  );
}
