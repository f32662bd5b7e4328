// The terminal view with its emulator is most of the interface's script, and the first screen (the launchpad)
// shows none: it comes in a chunk of its own, so the start parses and runs only what that screen needs. Boot
// fetches the chunk as soon as the window is shown; a terminal opened before it has arrived shows its loading
// splash meanwhile, the same one the view itself shows until its tool answers.
import { lazy, Suspense, type ComponentType } from "react";
import { useTranslate } from "../i18n/useTranslate";
import { splashLabel } from "./overlayRules";
import { LoadingSplash } from "../shared/LoadingSplash";
import { terminalBackgroundOf } from "./terminalTheme";
import type { VadoTerminalProps } from "./VadoTerminal";

type ViewModule = { VadoTerminal: ComponentType<VadoTerminalProps> };

let loaded: ViewModule | undefined;
let loading: Promise<ViewModule> | undefined;

/** Fetches the terminal view's chunk once; later calls share the first. */
export function preloadTerminal(): Promise<ViewModule> {
  loading ??= import("./VadoTerminal").then(
    (module) => (loaded = module),
    (error: unknown) => {
      loading = undefined; // a later mount tries again
      throw error;
    },
  );
  return loading;
}

type LazyModule = { default: ComponentType<VadoTerminalProps> };

// Once the chunk is in, the thenable settles synchronously, so React renders the view at once instead of
// suspending for a microtask and committing the placeholder first.
const LazyView = lazy((): Promise<LazyModule> => {
  const view = loaded?.VadoTerminal;
  if (view) return { then: (resolve: (m: LazyModule) => void) => resolve({ default: view }) } as Promise<LazyModule>;
  return preloadTerminal().then((m) => ({ default: m.VadoTerminal }));
});

function ViewPlaceholder({ sessionId, tool, toolName, theme, hasBg = false }: VadoTerminalProps) {
  const t = useTranslate();
  const background = terminalBackgroundOf(theme);
  return (
    <div className="vado-terminal" style={{ background: hasBg ? "transparent" : background }}>
      <LoadingSplash sessionId={sessionId} label={splashLabel(tool, toolName, t)} fading={false} background={background} />
    </div>
  );
}

export function VadoTerminal(props: VadoTerminalProps) {
  return (
    <Suspense fallback={<ViewPlaceholder {...props} />}>
      <LazyView {...props} />
    </Suspense>
  );
}
