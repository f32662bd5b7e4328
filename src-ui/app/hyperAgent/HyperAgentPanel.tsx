// The Hyper-Agent tab: starts the global MCP endpoint through which an outside orchestrator reaches every pane of
// every tab, shows whether it runs, and hands the user the orchestrator's rule text until it was copied once.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { backendApi, copyToClipboard, type McpEndpoint } from "../api/backendApi";
import { useTranslate } from "../i18n/useTranslate";
import { SETTING_KEYS } from "../shared/settings";
import { useAppState } from "../shared/store";
import { WallpaperLayer } from "../shared/WallpaperLayer";
import { buildHyperAgentRule } from "./hyperAgentRule";
import "./HyperAgentPanel.css";

export { buildHyperAgentRule };

export const SETUP_DONE_KEY = SETTING_KEYS.hyperAgentSetupDone;
export const COPIED_MS = 1500;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function isEndpoint(value: unknown): value is McpEndpoint {
  return typeof value === "object" && value !== null && typeof (value as { url?: unknown }).url === "string";
}

type Status = { kind: "starting" } | { kind: "running"; endpoint: McpEndpoint } | { kind: "failed"; error: string };

function CopyIcon(): ReactElement {
  return (
    <svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true">
      <rect x="8" y="8" width="12" height="12" rx="2" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path d="M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8" fill="none" stroke="currentColor" strokeWidth="1.8" />
    </svg>
  );
}

function CheckIcon(): ReactElement {
  return (
    <svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true">
      <path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function HyperAgentPanel({ hasBg, bgUrl, bgType }: { hasBg: boolean; bgUrl: string; bgType: string }): ReactElement {
  const t = useTranslate();
  const [status, setStatus] = useState<Status>({ kind: "starting" });
  const [copied, setCopied] = useState(false);
  const { state, dispatch } = useAppState();
  // Shown as done only once the "copied" mark has had its moment.
  const setupDone = state.hyperAgentSetupDone && !copied;
  const alive = useRef(true);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    alive.current = true;
    // The backend hands out the running endpoint when there is one, so every mount may ask.
    backendApi.startHyperAgentServer().then(
      (result: unknown) => {
        if (!alive.current) return;
        const endpoint = (result as { endpoint?: unknown } | null)?.endpoint;
        if (isEndpoint(endpoint)) setStatus({ kind: "running", endpoint });
        else setStatus({ kind: "failed", error: "start_hyper_agent_server gave no endpoint" });
      },
      (error: unknown) => {
        if (alive.current) setStatus({ kind: "failed", error: errorText(error) });
      },
    );
    return () => {
      alive.current = false;
      clearTimeout(copyTimer.current);
    };
  }, []);

  const rule = status.kind === "running" ? buildHyperAgentRule(status.endpoint.url) : "";

  const copyRule = async (): Promise<void> => {
    if (rule === "") return;
    try {
      await copyToClipboard(rule);
      if (!alive.current) return;
      setCopied(true);
      dispatch({ type: "SET_HYPER_AGENT_SETUP_DONE", done: true });
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.warn("[hyper-agent] copy failed:", error);
    }
  };

  const showSetupAgain = (): void => {
    dispatch({ type: "SET_HYPER_AGENT_SETUP_DONE", done: false });
  };

  const running = status.kind === "running";
  const dotClass = `hyper-agent-dot is-${status.kind}`;

  return (
    <div className="hyper-agent-panel">
      {hasBg && bgUrl !== "" && (
        <div className="launchpad-bg">
          <WallpaperLayer url={bgUrl} kind={bgType === "video" ? "video" : "image"} />
        </div>
      )}
      <div className="hyper-agent-content">
        <div className="hyper-agent-status" role="status">
          <span className={dotClass} aria-hidden="true" />
          <div className="hyper-agent-status-text">
            {status.kind === "failed" && <span className="hyper-agent-error">{status.error}</span>}
            {running && <span>{t("hyper_agent.ready")}</span>}
            {running && setupDone && (
              <button type="button" className="hyper-agent-show-again" onClick={showSetupAgain}>
                {t("hyper_agent.show_setup_again")}
              </button>
            )}
          </div>
        </div>
        {running && !setupDone && (
          <div className="hyper-agent-rule-box">
            <div className="hyper-agent-rule-head">
              <span>{t("hyper_agent.first_time_hint")}</span>
              <button
                type="button"
                className={copied ? "hyper-agent-copy is-copied" : "hyper-agent-copy"}
                aria-label="Copy"
                onClick={() => void copyRule()}
              >
                {copied ? <CheckIcon /> : <CopyIcon />}
              </button>
            </div>
            <pre className="hyper-agent-rule">{rule}</pre>
          </div>
        )}
      </div>
    </div>
  );
}

export default HyperAgentPanel;
