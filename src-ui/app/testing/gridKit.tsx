// Test kit for the grids: the real store around a grid for one tab and a fake shell that answers the backend
// commands. The terminal view is the centre panel's stand-in (jsdom cannot run the emulator); tests install it with
//   vi.mock("../terminal/VadoTerminal", () => import("../testing/centerTestKit").then((m) => m.vadoModule));
import { act, render, type RenderResult } from "@testing-library/react";
import { StoreProbe, type StoreWindow } from "./testStore";
import { AppProvider, useAppState, type TerminalTab } from "../shared/store";
import { installFakeShell, type FakeAnswer, type FakeShell } from "./fakeShell";
import { FourSplitGrid } from "../grid/FourSplitGrid";
import { MultiAgentGrid } from "../grid/MultiAgentGrid";
import { kit } from "./centerTestKit";

export type GridKind = "multi" | "split";

function Host({ kind, tabId, shown, paneCount }: { kind: GridKind; tabId: string; shown: boolean; paneCount?: number }) {
  const { state } = useAppState();
  const tab = state.terminals.find((t) => t.id === tabId);
  if (!shown || tab === undefined) return null;
  const Grid = kind === "multi" ? MultiAgentGrid : FourSplitGrid;
  return <Grid tab={tab} hasBg={false} bgUrl="" bgType="none" paneCount={paneCount} />;
}

export interface GridHarness {
  view: RenderResult;
  shell: FakeShell;
  store: StoreWindow;
  /** Commands the shell received, with their arguments, leaving out the ones in `except`. */
  calls(except?: readonly string[]): Array<[string, unknown]>;
  clearCalls(): void;
  /** Shows or removes the grid; the tab stays in the store. */
  setShown(shown: boolean): void;
  pane(n: number): HTMLElement;
  q(selector: string): HTMLElement | null;
}

/**
 * Renders a grid of `kind` for a tab "T" (added to the real store as `tab`) with the shell answering `answers`
 * (every command not named there answers null).
 */
export async function renderGrid(
  kind: GridKind,
  tab: Partial<TerminalTab>,
  answers: Record<string, FakeAnswer> = {},
  paneCount?: number,
): Promise<GridHarness> {
  kit.mounted = [];
  kit.unmounted = [];
  kit.outputs.clear();
  const all: Record<string, FakeAnswer> = new Proxy(answers, {
    get: (target, name: string) => target[name] ?? (() => null),
  });
  const shell = installFakeShell(all);
  const store: Partial<StoreWindow> = {};
  const ui = (shown: boolean) => (
    <AppProvider>
      <StoreProbe into={store} />
      <Host kind={kind} tabId="T" shown={shown} paneCount={paneCount} />
    </AppProvider>
  );
  let view!: RenderResult;
  await act(async () => {
    view = render(ui(true));
  });
  const full = store as StoreWindow;
  await act(async () => {
    full.dispatch({ type: "ADD_TERMINAL", session: { id: "T", tool: kind === "multi" ? "multi-agent" : "four-split", folderPath: null, ...tab } });
  });
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  return {
    view,
    shell,
    store: full,
    calls: (except = ["check_tools_installed"]) =>
      shell.invoke.mock.calls.filter(([name]) => !except.includes(name)).map(([name, args]) => [name, args]),
    clearCalls: () => shell.invoke.mockClear(),
    setShown: (shown) => view.rerender(ui(shown)),
    pane: (n) => {
      const found = q(`.multi-agent-pane.pane-slot-${n}`);
      if (found === null) throw new Error(`no pane ${n}`);
      return found;
    },
    q,
  };
}

export function tabOf(store: StoreWindow): TerminalTab {
  return store.state.terminals.find((t) => t.id === "T")!;
}
