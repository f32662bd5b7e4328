// The personality tests under way, owned by the component that shows their tabs: a test ends with its tab, so
// nothing of it (a step, a time-out toast) comes after the tab was closed.
import { useCallback, useEffect, useRef } from "react";
import type { TranslateFn as Translate } from "../i18n/translate";
import type { Action, TerminalTab } from "../shared/store";
import { startPennoxTest, type PennoxRun } from "./pennox";

export interface PennoxTestsEnv {
  terminals: readonly TerminalTab[];
  dispatch: (action: Action) => void;
  lang: string;
  t: Translate;
  showToast: (text: string) => void;
}

/** Returns the start of a test in a given tab; every run still going ends when its tab closes or the owner unmounts. */
export function usePennoxTests(env: PennoxTestsEnv): (tabId: string, folder: string | undefined) => void {
  // The steps run long after the start: they read the tabs, the language and the toast of their own moment.
  const latest = useRef(env);
  latest.current = env;
  const runs = useRef(new Map<string, PennoxRun>());

  useEffect(() => {
    const open = new Set(env.terminals.map((tab) => tab.id));
    for (const [tabId, run] of runs.current) {
      if (!open.has(tabId)) {
        run.cancel();
        runs.current.delete(tabId);
      }
    }
  }, [env.terminals]);

  useEffect(() => {
    const current = runs.current;
    return () => {
      for (const run of current.values()) run.cancel();
      current.clear();
    };
  }, []);

  return useCallback((tabId, folder) => {
    runs.current.get(tabId)?.cancel();
    const run = startPennoxTest(
      {
        tab: (id) => latest.current.terminals.find((tab) => tab.id === id),
        dispatch: (action) => latest.current.dispatch(action),
        lang: latest.current.lang,
        t: (key, params) => latest.current.t(key, params),
        showToast: (text) => latest.current.showToast(text),
      },
      tabId,
      folder,
    );
    runs.current.set(tabId, run);
    void run.ended.then(() => {
      if (runs.current.get(tabId) === run) runs.current.delete(tabId);
    });
  }, []);
}
