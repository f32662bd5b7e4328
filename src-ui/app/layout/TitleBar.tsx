import type { ReactNode } from "react";
import { backendApi, isShellPresent } from "../api/backendApi";
import { useAppState, type Action } from "../shared/store";
import { toolInfo } from "../shared/tools";

/**
 * The attribute the shell's page script watches: a left press on an element that carries it itself (not on a
 * child) moves the window, a double click toggles maximized. Only free space carries it, so the buttons stay
 * clickable.
 */
export const DRAG_REGION_ATTRIBUTE = "data-tasven-drag-region";
const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

const ICON_PROPS = { width: 16, height: 16, viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", "aria-hidden": true } as const;

const GridIcon = () => (
  <svg {...ICON_PROPS} strokeWidth="1.3">
    <rect x="2" y="2" width="5" height="5" rx="1" />
    <rect x="9" y="2" width="5" height="5" rx="1" />
    <rect x="2" y="9" width="5" height="5" rx="1" />
    <rect x="9" y="9" width="5" height="5" rx="1" />
  </svg>
);

const ColumnsIcon = () => (
  <svg {...ICON_PROPS} strokeWidth="1.3">
    <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
    <path d="M8 2.5v11" />
  </svg>
);

const LeftPanelIcon = () => (
  <svg {...ICON_PROPS} strokeWidth="1.3">
    <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
    <path d="M5.5 2.5v11" />
  </svg>
);

const RightPanelIcon = () => (
  <svg {...ICON_PROPS} strokeWidth="1.3">
    <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
    <path d="M10.5 2.5v11" />
  </svg>
);

interface LayoutButtonProps {
  label: string;
  active: boolean;
  onClick: () => void;
  children: ReactNode;
}

function LayoutButton({ label, active, onClick, children }: LayoutButtonProps) {
  return (
    <button
      type="button"
      className={`titlebar-btn titlebar-btn--layout${active ? " is-active" : ""}`}
      aria-label={label}
      title={label}
      aria-pressed={active}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// Outside the shell there is no window to move; any failure inside it (window gone, refused) has nothing the
// user could do about it, so it is ignored.
function windowCommand(call: () => Promise<unknown>): void {
  if (!isShellPresent()) return;
  call().catch(() => undefined);
}

export function TitleBar() {
  const { state, dispatch } = useAppState();
  const activeTab = state.terminals.find((t) => t.id === state.activeTerminalId);
  // The grid/columns choice applies only to four panes.
  const showGridChoice = toolInfo(activeTab?.tool).grid?.panes === 4;
  const send = (action: Action) => () => dispatch(action);

  return (
    <header className="titlebar" {...dragRegion}>
      <div className="titlebar-drag-space" {...dragRegion} />
      <div className="titlebar-layout-toggles">
        {showGridChoice && (
          <>
            <LayoutButton
              label="Multi-agent 2x2 grid"
              active={state.multiAgentLayout === "grid"}
              onClick={send({ type: "SET_MULTI_AGENT_LAYOUT", layout: "grid" })}
            >
              <GridIcon />
            </LayoutButton>
            <LayoutButton
              label="Multi-agent vertical columns"
              active={state.multiAgentLayout === "columns"}
              onClick={send({ type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" })}
            >
              <ColumnsIcon />
            </LayoutButton>
          </>
        )}
        <LayoutButton label="Toggle left panel" active={!state.leftPanelHidden} onClick={send({ type: "TOGGLE_LEFT_PANEL" })}>
          <LeftPanelIcon />
        </LayoutButton>
        <LayoutButton label="Toggle right panel" active={!state.rightPanelHidden} onClick={send({ type: "TOGGLE_RIGHT_PANEL" })}>
          <RightPanelIcon />
        </LayoutButton>
      </div>
      <div className="titlebar-controls">
        <button type="button" className="titlebar-btn" id="t-min" aria-label="Minimize" onClick={() => windowCommand(backendApi.windowMinimize)}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 5h10" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button type="button" className="titlebar-btn" id="t-max" aria-label="Maximize" onClick={() => windowCommand(backendApi.windowMaximize)}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button type="button" className="titlebar-btn close" id="t-close" aria-label="Close" onClick={() => windowCommand(backendApi.windowClose)}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 0l10 10M10 0 0 10" stroke="currentColor" strokeWidth="1.1" />
          </svg>
        </button>
      </div>
    </header>
  );
}
