// A DOS game in a tab: the game picker, then the emulator's canvas with the loading splash and the key hints. The
// centre panel keeps one mounted per game tab while other tabs are shown, so the game keeps running; F10 pauses it.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { useLatest } from "../shared/useLatest";
import { isShellPresent } from "../api/backendApi";
import { gameTitle } from "../shared/gameItem";
import { randomUuid, useAppState } from "../shared/store";
import { LoadingSplash } from "../shared/LoadingSplash";
import { buildGameList, type GameListItem } from "./catalog";
import { DosRun, type FrameStats, type SelectedGame } from "./dosRun";
import { markHidden, registerHotkeyPlayer, type HotkeyPlayer } from "./gameHotkeys";
import "./DosPlayer.css";

export const SPLASH_FADE_MS = 600;
export const REFOCUS_AFTER_SHOW_MS = 100;

/** The title shown while a game loads. */
export function selectedGameTitle(game: { name: string; title?: string }, lang: string): string {
  if (game.title !== undefined && game.title !== "") return game.title;
  const name = game.name.toLowerCase();
  const zh = lang.startsWith("zh");
  if (name.includes("pal")) return zh ? "仙剑奇侠传" : "Sword and Fairy";
  if (name.includes("stardom")) return zh ? "明星志愿" : "Stardom";
  return gameTitle(game.name);
}

/** The game a tab opens without the picker: the row named by the tab, or the only row; null shows the picker. */
export function chooseGame(list: readonly GameListItem[], toolData: string | undefined): GameListItem | null {
  if (toolData !== undefined && toolData !== "") {
    const wanted = toolData.toLowerCase();
    const match = list.find((row) => row.name.toLowerCase() === wanted);
    if (match !== undefined) return match;
  }
  return list.length === 1 ? (list[0] as GameListItem) : null;
}

// The runs of the mounted players, by tab id, for the benchmark's figures.
const liveRuns = new Map<string, DosRun>();
(globalThis as { __tasvenDosStats?: (id: string) => FrameStats | null }).__tasvenDosStats = (id) =>
  liveRuns.get(id)?.stats ?? null;

function Picker({ list, onPick }: { list: readonly GameListItem[]; onPick: (row: GameListItem) => void }): ReactElement {
  return (
    <div className="dos-picker">
      {list.map((row) => (
        <button key={row.name} type="button" className="dos-picker-card" data-game={row.name} onClick={() => onPick(row)}>
          {row.icon !== "" ? (
            <img className="dos-picker-icon" src={row.icon} alt="" draggable={false} />
          ) : (
            <span className="dos-picker-icon dos-picker-emoji" aria-hidden="true">
              🎮
            </span>
          )}
          <span className="dos-picker-title">{row.title !== "" ? row.title : row.name.replace(/\.jsdos$/i, "")}</span>
        </button>
      ))}
    </div>
  );
}

interface Selection extends SelectedGame {
  selectedAt: number;
}

export function DosPlayer({ sessionId }: { sessionId: string }): ReactElement {
  const { state, dispatch } = useAppState();
  const { terminals, activeTerminalId, currentLang } = state;
  const tab = terminals.find((t) => t.id === sessionId);
  const toolData = tab?.toolData;

  const [list, setList] = useState<readonly GameListItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Selection | null>(null);
  const [splash, setSplash] = useState(true);
  const [fading, setFading] = useState(false);
  const [muted, setMuted] = useState(false);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const runRef = useRef<DosRun | null>(null);

  // The latest store state for the event handlers, which outlive renders.
  const live = useLatest({ terminals, activeTerminalId, muted, isHidden: tab?.isHidden === true });

  // ---- The game list, on mount and for each language, until a game is selected ----
  const selectedRef = useLatest(selected);
  useEffect(() => {
    if (selectedRef.current !== null) return undefined;
    let current = true;
    if (!isShellPresent()) {
      setList([]);
      return undefined;
    }
    buildGameList(currentLang)
      .catch(() => [] as GameListItem[])
      .then((rows) => {
        if (current) setList(rows);
      });
    return () => {
      current = false;
    };
  }, [currentLang]);

  const select = useCallback((row: GameListItem): void => {
    setError(null);
    setSplash(true);
    setFading(false);
    setSelected({ name: row.name, url: row.path, title: row.title, dosbox_conf: row.dosbox_conf, selectedAt: Date.now() });
  }, []);

  // ---- Choosing without the picker ----
  useEffect(() => {
    if (list === null || selected !== null) return;
    const row = chooseGame(list, toolData);
    if (row !== null) select(row);
    else if (list.length === 0) dispatch({ type: "SET_TERMINAL_TOOL", id: sessionId, tool: null });
  }, [list, selected, toolData, select, dispatch, sessionId]);

  // ---- Starting the selected game ----
  useEffect(() => {
    const canvas = canvasRef.current;
    if (selected === null || canvas === null) return undefined;
    const isActiveTab = (): boolean => live.current.activeTerminalId === sessionId;
    const run = new DosRun(
      selected,
      canvas,
      {
        shellPresent: isShellPresent(),
        isActiveTab,
        isActiveForInput: () => isActiveTab() && !live.current.isHidden,
        isMuted: () => live.current.muted,
        onError: (text) => setError((shown) => shown ?? text),
        onStarted: () => setFading(true),
      },
      selected.selectedAt,
    );
    runRef.current = run;
    liveRuns.set(sessionId, run);
    void run.start();
    return () => {
      run.cancel();
      if (runRef.current === run) runRef.current = null;
      if (liveRuns.get(sessionId) === run) liveRuns.delete(sessionId);
    };
  }, [selected, sessionId]);

  useEffect(() => {
    if (!fading) return undefined;
    const timer = setTimeout(() => setSplash(false), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [fading]);

  // ---- F9 and F10 ----
  useEffect(() => {
    if (selected === null) return undefined;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const player: HotkeyPlayer = {
      isActiveTab: () => live.current.activeTerminalId === sessionId,
      onMute: () => {
        const nowMuted = !live.current.muted;
        live.current.muted = nowMuted;
        setMuted(nowMuted);
        if (nowMuted) runRef.current?.suspendSound();
        else if (player.isActiveTab()) runRef.current?.resumeSound();
      },
      onBossKey: () => {
        const run = runRef.current;
        if (player.isActiveTab()) {
          run?.pause();
          markHidden(player);
          dispatch({ type: "SET_TERMINAL_HIDDEN", id: sessionId, isHidden: true });
          // A tab hidden by its own boss key stays out of sight: the next tab is a visible one.
          const next = live.current.terminals.find((t) => t.id !== sessionId && t.isHidden !== true);
          if (next !== undefined) dispatch({ type: "SET_ACTIVE_TERMINAL", id: next.id });
          else dispatch({ type: "ADD_TERMINAL", session: { id: randomUuid(), tool: null, folderPath: null } });
          return;
        }
        dispatch({ type: "SET_TERMINAL_HIDDEN", id: sessionId, isHidden: false });
        dispatch({ type: "SET_ACTIVE_TERMINAL", id: sessionId });
        run?.resume();
        if (!live.current.muted) run?.resumeSound();
        const timer = setTimeout(() => {
          timers.delete(timer);
          runRef.current?.focus();
        }, REFOCUS_AFTER_SHOW_MS);
        timers.add(timer);
      },
    };
    const unregister = registerHotkeyPlayer(player);
    return () => {
      unregister();
      for (const timer of timers) clearTimeout(timer);
    };
  }, [selected, sessionId, dispatch]);

  if (selected === null) {
    if (list === null) return <div className="dos-player dos-player-message">Loading...</div>;
    return (
      <div className="dos-player">
        {list.length > 0 && chooseGame(list, toolData) === null ? <Picker list={list} onPick={select} /> : null}
      </div>
    );
  }

  if (error !== null) {
    return (
      <div className="dos-player dos-player-message dos-player-error" role="alert">
        {error}
      </div>
    );
  }

  const zh = currentLang.startsWith("zh");
  return (
    <div className="dos-player" data-game={selected.name} data-muted={muted ? "true" : "false"}>
      <canvas
        ref={canvasRef}
        className="dos-canvas"
        tabIndex={0}
        // The canvas takes raw keys: no input method, no autocomplete.
        {...{ inputMode: "none", autoComplete: "off" }}
      />
      {splash && (
        <LoadingSplash
          sessionId={sessionId}
          label={selectedGameTitle(selected, currentLang)}
          fading={fading}
          background="var(--bg-app)"
        />
      )}
      {!splash && (
        <div className="dos-hint-pill">
          <span>[F9] {zh ? "静音" : "Mute"}</span>
          <span className="dos-hint-separator">·</span>
          <span>[F10] {zh ? "老板键" : "Boss Key"}</span>
        </div>
      )}
    </div>
  );
}
