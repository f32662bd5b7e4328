// What an empty tab shows: the launchpad page (pinned cards) and, one slide to the right, the library page where
// the pins are chosen. Its state lives in useLaunchpadState, which the centre panel holds so that it survives tab
// switches; this file draws it.
import { type MouseEvent, type ReactElement, type ReactNode } from "react";
import { gameTitle, type GameListItem } from "../shared/gameItem";
import {
  CONFIGURABLE_TOOLS,
  MAX_PINNED,
  shortenPath,
  type LastCwdByTool,
  type LaunchItem,
} from "./launch";
import { toolInfo, type Translate } from "../shared/tools";
import { ArcadeIcon } from "../shared/toolIcons";
import { pressOnEnterOrSpace } from "../shared/buttonKeys";
import { WallpaperLayer } from "../shared/WallpaperLayer";

export type LibraryTab = "agents" | "games";

export interface LaunchpadProps {
  items: readonly LaunchItem[];
  pinned: readonly string[];
  games: readonly GameListItem[];
  gamesLoading: boolean;
  installedTools: Readonly<Record<string, boolean>>;
  lastCwdByTool: LastCwdByTool;
  libraryShown: boolean;
  libraryTab: LibraryTab;
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
  t: Translate;
  onAgentCard: (item: LaunchItem) => void;
  onFolderButton: (item: LaunchItem) => void;
  onGameCard: (game: GameListItem) => void;
  onTogglePin: (pin: string) => void;
  onToggleLibrary: () => void;
  onLibraryTab: (tab: LibraryTab) => void;
  onConfigure: (toolKey: string, toolLabel: string) => void;
  onOpenRemote: () => void;
  /** The wallpaper's image or video could not be loaded. */
  onWallpaperError: () => void;
  /** Drawn over the launchpad page (the remote form). */
  overlay?: ReactNode;
}

/** The terminal card is never disabled; tools the check never reported on count as installed. */
export function isCardDisabled(key: string, installedTools: Readonly<Record<string, boolean>>): boolean {
  return !toolInfo(key).systemShell && installedTools[key] === false;
}

function agentPin(key: string): string {
  return `agent:${key}`;
}

function gamePin(name: string): string {
  return `game:${name}`;
}

function GlobeIcon(): ReactElement {
  return (
    <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path d="M3 12h18M12 3c3 3.2 3 14.8 0 18M12 3c-3 3.2-3 14.8 0 18" fill="none" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

function FolderIcon(): ReactElement {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2h8.4A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.7"
        strokeLinejoin="round"
      />
    </svg>
  );
}

function GearIcon(): ReactElement {
  return (
    <svg viewBox="0 0 24 24" width="13" height="13" aria-hidden="true">
      <circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path
        d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"
        stroke="currentColor"
        strokeWidth="1.8"
        strokeLinecap="round"
      />
    </svg>
  );
}

function ModeSwitchIcon({ back }: { back: boolean }): ReactElement {
  if (back) {
    return (
      <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
        <path d="M15 5l-7 7 7 7" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
      {[5, 12, 19].flatMap((y) => [5, 12, 19].map((x) => <circle key={`${x},${y}`} cx={x} cy={y} r="1.8" fill="currentColor" />))}
    </svg>
  );
}

function AgentCard({
  item,
  disabled,
  cwd,
  t,
  onCard,
  onFolder,
  onOpenRemote,
}: {
  item: LaunchItem;
  disabled: boolean;
  cwd: string | undefined;
  t: Translate;
  onCard: () => void;
  onFolder: () => void;
  onOpenRemote: () => void;
}): ReactElement {
  const openRemote = (event: MouseEvent): void => {
    event.stopPropagation();
    onOpenRemote();
  };
  const pickFolder = (event: MouseEvent): void => {
    event.stopPropagation();
    if (!disabled) onFolder();
  };
  const start = (): void => {
    if (!disabled) onCard();
  };
  return (
    <div
      className={disabled ? "launchpad-card-group launchpad-card-disabled" : "launchpad-card-group"}
      data-key={item.key}
    >
      <div
        className="launchpad-card"
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-disabled={disabled}
        onClick={start}
        onKeyDown={pressOnEnterOrSpace(start)}
      >
        <span className="launchpad-icon">{item.icon}</span>
        <span className="launchpad-card-text">
          <span className="launchpad-card-label">
            <span className="launchpad-card-label-text">{item.label}</span>
            {toolInfo(item.key).systemShell && (
              <button
                type="button"
                className="remote-link-hint"
                title={t("tool.remote")}
                aria-label={t("tool.remote")}
                onClick={openRemote}
              >
                <GlobeIcon />
              </button>
            )}
          </span>
          {item.requiresCwd && cwd !== undefined && cwd !== "" && (
            <span className="launchpad-card-cwd" title={cwd}>
              {shortenPath(cwd)}
            </span>
          )}
        </span>
        {item.requiresCwd && (
          <button
            type="button"
            className="launchpad-folder-btn"
            aria-label="Choose folder"
            disabled={disabled}
            onClick={pickFolder}
          >
            <FolderIcon />
          </button>
        )}
      </div>
    </div>
  );
}

function GameCard({ game, onCard }: { game: GameListItem; onCard: () => void }): ReactElement {
  return (
    <div className="launchpad-card-group launchpad-card-group--game" data-game={game.name}>
      <div className="launchpad-card" role="button" tabIndex={0} onClick={onCard} onKeyDown={pressOnEnterOrSpace(onCard)}>
        <span className="launchpad-icon launchpad-icon--game">
          <ArcadeIcon iconUrl={game.icon} />
        </span>
        <span className="launchpad-card-text">
          <span className="launchpad-card-label">
            <span className="launchpad-card-label-text">{gameTitle(game.name, game.title)}</span>
          </span>
        </span>
      </div>
    </div>
  );
}

function LibraryTile({
  pinned,
  icon,
  name,
  onToggle,
  gear,
}: {
  pinned: boolean;
  icon: ReactNode;
  name: string;
  onToggle: () => void;
  gear?: ReactNode;
}): ReactElement {
  return (
    <div
      className={pinned ? "library-item is-pinned" : "library-item"}
      role="button"
      tabIndex={0}
      aria-pressed={pinned}
      onClick={onToggle}
      onKeyDown={pressOnEnterOrSpace(onToggle)}
    >
      <span className="library-item-icon">{icon}</span>
      <span className="library-item-name">{name}</span>
      {gear}
    </div>
  );
}

export function Launchpad(props: LaunchpadProps): ReactElement {
  const { items, pinned, games, installedTools, lastCwdByTool, libraryShown, libraryTab, t } = props;
  const showWallpaper = props.hasBg && props.bgUrl !== "";

  const pinnedSet = new Set(pinned);
  const pinnedItems = items.filter((item) => pinnedSet.has(agentPin(item.key)));
  const pinnedGames = games.filter((game) => pinnedSet.has(gamePin(game.name)));
  const agents = items.filter((item) => item.type === "ai-cli");
  const utilities = items.filter((item) => item.type === "utility");

  const containerClass = ["launchpad-container", showWallpaper ? "launchpad-has-bg" : ""].filter(Boolean).join(" ");

  return (
    <div className={containerClass}>
      {showWallpaper && (
        <div className="launchpad-wallpaper">
          <WallpaperLayer
            url={props.bgUrl}
            kind={props.bgType === "video" ? "video" : "image"}
            onError={props.onWallpaperError}
          />
        </div>
      )}
      <div className={libraryShown ? "launchpad-slider-track slide-to-games" : "launchpad-slider-track"}>
        {/* The page slid out of view takes no focus: Tab must not walk into cards nobody sees. */}
        <section className="launchpad-page" aria-hidden={libraryShown} inert={libraryShown}>
          <div className="launchpad-inner">
            {pinnedItems.length + pinnedGames.length > 0 && (
              <div className="launchpad-grid">
                {pinnedItems.map((item) => (
                  <AgentCard
                    key={item.key}
                    item={item}
                    disabled={isCardDisabled(item.key, installedTools)}
                    cwd={lastCwdByTool[item.key]}
                    t={t}
                    onCard={() => props.onAgentCard(item)}
                    onFolder={() => props.onFolderButton(item)}
                    onOpenRemote={props.onOpenRemote}
                  />
                ))}
                {pinnedGames.map((game) => (
                  <GameCard key={game.name} game={game} onCard={() => props.onGameCard(game)} />
                ))}
              </div>
            )}
          </div>
          {props.overlay}
        </section>
        <section className="launchpad-page library-page" aria-hidden={!libraryShown} inert={!libraryShown}>
          <div className="library-header">
            <div className="library-tabs">
              {(["agents", "games"] as const).map((tab) => (
                <button
                  key={tab}
                  type="button"
                  className={libraryTab === tab ? "library-tab active" : "library-tab"}
                  onClick={() => props.onLibraryTab(tab)}
                >
                  {tab === "agents" ? "Agents" : "Games"}
                </button>
              ))}
            </div>
            <span className="library-counter">
              {pinned.length}/{MAX_PINNED}
            </span>
          </div>
          {libraryTab === "agents" ? (
            <div className="library-body">
              <div className="library-grid">
                {agents.map((item) => (
                  <LibraryTile
                    key={item.key}
                    pinned={pinnedSet.has(agentPin(item.key))}
                    icon={item.icon}
                    name={item.label}
                    onToggle={() => props.onTogglePin(agentPin(item.key))}
                    gear={
                      CONFIGURABLE_TOOLS.has(item.key) ? (
                        <button
                          type="button"
                          className="library-gear-btn"
                          title="Configure launch path / args"
                          onClick={(event) => {
                            event.stopPropagation();
                            props.onConfigure(item.key, item.label);
                          }}
                        >
                          <GearIcon />
                        </button>
                      ) : undefined
                    }
                  />
                ))}
              </div>
              <div className="library-section-title">{t("library.agent_tools")}</div>
              <div className="library-grid library-grid--tools">
                {utilities.map((item) => (
                  <LibraryTile
                    key={item.key}
                    pinned={pinnedSet.has(agentPin(item.key))}
                    icon={item.icon}
                    name={item.label}
                    onToggle={() => props.onTogglePin(agentPin(item.key))}
                  />
                ))}
              </div>
            </div>
          ) : (
            <div className="library-body">
              <div className="library-grid">
                {props.gamesLoading && games.length === 0
                  ? Array.from({ length: 6 }, (_, i) => (
                      <div key={i} className="library-item library-item-skeleton" aria-hidden="true">
                        <span className="library-skeleton-block" />
                        <span className="library-skeleton-line" />
                      </div>
                    ))
                  : games.map((game) => (
                      <LibraryTile
                        key={game.name}
                        pinned={pinnedSet.has(gamePin(game.name))}
                        icon={<ArcadeIcon iconUrl={game.icon} />}
                        name={gameTitle(game.name, game.title)}
                        onToggle={() => props.onTogglePin(gamePin(game.name))}
                      />
                    ))}
              </div>
              {!props.gamesLoading && games.length === 0 ? <p className="library-empty">{t("library.no_games")}</p> : null}
            </div>
          )}
        </section>
      </div>
      <button
        type="button"
        className="mode-switch-btn"
        aria-label={libraryShown ? "Back" : "Library"}
        onClick={props.onToggleLibrary}
      >
        <ModeSwitchIcon back={libraryShown} />
      </button>
    </div>
  );
}
