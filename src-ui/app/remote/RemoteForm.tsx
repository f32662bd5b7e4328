// The remote connection form, drawn over the launchpad page while open. Its state lives in the centre panel
// (`useRemoteForm`), so this component only draws it and hands it the centre panel's `launchTool` and the tab whose
// launchpad it is drawn on, where its connection starts however long the connect takes.
import { useEffect, useRef, type KeyboardEvent, type ReactElement } from "react";
import { useTranslate } from "../i18n/useTranslate";
import { useLaunchTool } from "../shared/launchContext";
import { toolIcon } from "../shared/toolIcons";
import { pressOnEnterOrSpace } from "../shared/buttonKeys";
import { DEFAULT_PORTS } from "./remoteModel";
import type { RemoteFormController } from "./useRemoteForm";
import "../shared/formCard.css";
import "./RemoteForm.css";
import { usePopoverEscape } from "../shared/usePopoverEscape";

const STATUS_TEXT = {
  idle: "remote.connect",
  connecting: "remote.connecting",
  failed: "remote.connect_failed",
} as const;

export function RemoteForm({ form, tabId }: { form: RemoteFormController; tabId: string }): ReactElement | null {
  const t = useTranslate();
  const launch = useLaunchTool();
  const hostField = useRef<HTMLInputElement>(null);
  const { fields, status, isOpen } = form;

  useEffect(() => {
    if (isOpen) hostField.current?.focus();
  }, [isOpen]);
  usePopoverEscape(form.close, isOpen);

  if (!isOpen) return null;

  const ssh = fields.protocol === "ssh";
  const blocked = fields.host.trim() === "" || (ssh && fields.user.trim() === "") || status !== "idle";
  const onKeyDown = (event: KeyboardEvent): void => {
    // Enter in a text field; on a button it keeps pressing that button.
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) {
      event.preventDefault();
      form.connect(tabId, launch);
    }
  };
  const placeholder = t("remote.host_placeholder");

  return (
    <div className="remote-form-backdrop">
      <div className="remote-form-stack">
        <div className="remote-form-card form-card shape-card" role="dialog" aria-label={t("remote.title")} onKeyDown={onKeyDown}>
          <div className="remote-form-header form-card-header">
            <span className="remote-form-icon">{toolIcon("terminal")}</span>
            <span className="remote-form-title">{t("remote.title")}</span>
            <button type="button" className="remote-form-close form-card-close" aria-label="close" onClick={form.close}>
              ×
            </button>
          </div>
          <div className="remote-protocol-toggle">
            {(["ssh", "ws"] as const).map((protocol) => (
              <button
                key={protocol}
                type="button"
                className={fields.protocol === protocol ? "remote-proto-btn active" : "remote-proto-btn"}
                onClick={() => form.setProtocol(protocol)}
              >
                {protocol === "ssh" ? "SSH" : "WebSocket"}
              </button>
            ))}
          </div>
          <label className="remote-form-label" htmlFor="remote-host">
            {t("remote.host")}
          </label>
          <div className="remote-host-row">
            <input
              id="remote-host"
              ref={hostField}
              className="remote-host-input"
              type="text"
              spellCheck={false}
              autoComplete="off"
              placeholder={placeholder === "" ? "192.168.1.100" : placeholder}
              value={fields.host}
              onChange={(e) => form.setField("host", e.target.value)}
            />
            <span className="remote-host-colon">:</span>
            <input
              className="remote-port-input"
              type="text"
              inputMode="numeric"
              spellCheck={false}
              autoComplete="off"
              aria-label="port"
              placeholder={String(DEFAULT_PORTS[fields.protocol])}
              value={fields.portText}
              onChange={(e) => form.setField("portText", e.target.value)}
            />
          </div>
          {ssh && (
            <>
              <label className="remote-form-label" htmlFor="remote-user">
                {t("remote.username")}
              </label>
              <input
                id="remote-user"
                className="remote-user-input"
                type="text"
                spellCheck={false}
                autoComplete="off"
                placeholder="root"
                value={fields.user}
                onChange={(e) => form.setField("user", e.target.value)}
              />
              <label className="remote-form-label" htmlFor="remote-password">
                {t("remote.password")}
              </label>
              <input
                id="remote-password"
                className="remote-password-input"
                type="password"
                autoComplete="off"
                value={fields.password}
                onChange={(e) => form.setField("password", e.target.value)}
              />
            </>
          )}
          <button
            type="button"
            className={`remote-connect-btn status-${status}`}
            disabled={blocked}
            onClick={() => form.connect(tabId, launch)}
          >
            {t(STATUS_TEXT[status])}
          </button>
        </div>
        {form.history.length > 0 && (
          <div className="remote-history-pills">
            {form.history.map((entry) => (
              <div
                key={entry.id}
                className={`remote-pill remote-pill-${entry.protocol}`}
                role="button"
                tabIndex={0}
                title={entry.user !== "" ? `${entry.user}@${entry.host}` : entry.host}
                onClick={() => form.connectFromHistory(entry, tabId, launch)}
                onKeyDown={pressOnEnterOrSpace(() => form.connectFromHistory(entry, tabId, launch))}
              >
                <span className="remote-pill-protocol">{entry.protocol.toUpperCase()}</span>
                <span className="remote-pill-host">{entry.host}</span>
                <button
                  type="button"
                  className="remote-pill-close"
                  aria-label="remove"
                  onClick={(event) => {
                    event.stopPropagation();
                    form.removeFromHistory(entry.id);
                  }}
                >
                  ×
                </button>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
