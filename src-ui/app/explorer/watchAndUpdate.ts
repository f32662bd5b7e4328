// Two background duties of the Explorer panel: keeping the backend's one file watcher on the workspace folder, and
// asking the product web site whether a newer version exists.
import { backendApi, listen, type FsRefreshPayload, type Unlisten } from "../api/backendApi";
import { dispatchFsRefresh } from "./treeModel";

/**
 * Starts the watcher for `folder` and re-raises its events as page "fs-refresh" events; a set-up that fails (the
 * backend refuses roots and the home folder) is reported to `onFailed` with its error, unless cleaned up already.
 * Returns the clean-up, which must run before the next folder's set-up: the backend has one watcher, and a stop that
 * arrives after the next start would end the new one. A set-up that completes after its clean-up leaves no
 * subscription behind.
 */
export function watchFolder(folder: string, onFailed: (error: unknown) => void = () => undefined): () => void {
  let cancelled = false;
  let unlisten: Unlisten | null = null;
  void (async () => {
    try {
      await backendApi.startFsWatcher(folder);
      if (cancelled) return;
      const release = await listen<FsRefreshPayload>("fs-refresh", (payload) => dispatchFsRefresh(payload.dirPath));
      if (cancelled) {
        void release();
        return;
      }
      unlisten = release;
    } catch (error) {
      console.warn("[Explorer] fs watcher setup failed:", error);
      if (!cancelled) onFailed(error);
    }
  })();
  return () => {
    cancelled = true;
    if (unlisten !== null) void unlisten();
    unlisten = null;
    backendApi.stopFsWatcher().catch(() => undefined);
  };
}

/**
 * Whether version text `a` is newer than `b`: dot-separated numbers, the first three positions compared in order, a
 * missing one counting as 0. A part that is not a number decides nothing.
 */
export function isNewerVersion(a: string, b: string): boolean {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < 3; i++) {
    const x = Number(pa[i] ?? "0");
    const y = Number(pb[i] ?? "0");
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

export const UPDATE_CHECK_TIMEOUT_MS = 5000;

/**
 * Reads "/version.json" under `siteBase` and compares its `version` with the application's. Every failure (no
 * network, a time-out, a body that is not JSON) answers false without a message: being offline is normal.
 */
export async function checkForUpdate(
  siteBase: string,
  appVersion: () => Promise<string>,
  fetchImpl: typeof fetch = fetch,
  timeoutMs = UPDATE_CHECK_TIMEOUT_MS,
): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const url = `${siteBase.replace(/\/+$/, "")}/version.json`;
    const [current, remote] = await Promise.all([
      appVersion(),
      fetchImpl(url, { signal: abort.signal, cache: "no-store" }).then((r) => r.json() as Promise<unknown>),
    ]);
    const version = (remote as { version?: unknown } | null)?.version;
    return typeof version === "string" && version !== "" && isNewerVersion(version, current);
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
