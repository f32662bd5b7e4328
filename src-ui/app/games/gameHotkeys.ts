// F9 (mute) and F10 (boss key) for every player that has a game, through one window listener: with two game tabs a
// press must reach exactly one player. Otherwise the active player would hide its tab and the other, hidden one would
// bring itself back on the same F10, and one F9 would toggle two games.

export interface HotkeyPlayer {
  /** Whether the player's tab is the store's active tab. */
  isActiveTab(): boolean;
  onMute(): void;
  onBossKey(): void;
}

interface Entry {
  player: HotkeyPlayer;
  // Raised when the player registers and when it hides its tab: among players whose tab is not active, the one that
  // went out of sight last is the one the keys bring back.
  order: number;
}

const entries: Entry[] = [];
let counter = 0;

/** The player that answers a press: the active tab's, else the one that went out of sight last. */
export function answeringPlayer(): HotkeyPlayer | null {
  let best: Entry | null = null;
  for (const entry of entries) {
    if (entry.player.isActiveTab()) return entry.player;
    if (best === null || entry.order > best.order) best = entry;
  }
  return best?.player ?? null;
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.code !== "F9" && event.code !== "F10") return;
  const player = answeringPlayer();
  if (player === null) return;
  event.preventDefault();
  if (event.code === "F9") player.onMute();
  else player.onBossKey();
}

/** Adds a player; the returned function removes it. The listener lives while any player does. */
export function registerHotkeyPlayer(player: HotkeyPlayer): () => void {
  const entry: Entry = { player, order: ++counter };
  if (entries.length === 0) window.addEventListener("keydown", onKeyDown, true);
  entries.push(entry);
  return () => {
    const at = entries.indexOf(entry);
    if (at < 0) return;
    entries.splice(at, 1);
    if (entries.length === 0) window.removeEventListener("keydown", onKeyDown, true);
  };
}

/** Marks `player` as the last to go out of sight (its tab was just hidden). */
export function markHidden(player: HotkeyPlayer): void {
  const entry = entries.find((e) => e.player === player);
  if (entry !== undefined) entry.order = ++counter;
}
