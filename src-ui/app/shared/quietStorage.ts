// Local-storage writes of the menus' handlers. Reaching `window.localStorage` can itself throw (storage disabled,
// opaque origin, quota), so each access sits in its own guard: a failure only loses persistence, never the choice.

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice stays in effect for this session.
  }
}

export function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As above.
  }
}
