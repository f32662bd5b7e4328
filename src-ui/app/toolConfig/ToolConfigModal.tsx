// The launch settings dialog of one agent tool, opened by the library's gear button and drawn by the centre panel
// over the whole window. It shows every default that nothing overrides and stores only what differs from them.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { backendApi } from "../api/backendApi";
import { useTranslate } from "../i18n/useTranslate";
import {
  defaultsFor,
  emptyToolConfig,
  entryToStore,
  formFromEntry,
  mergeToolConfig,
  readsHistory,
  type ToolConfigForm,
} from "./toolConfigModel";
import "../shared/formCard.css";
import "./ToolConfigModal.css";
import { usePopoverEscape } from "../shared/usePopoverEscape";

export interface ToolConfigModalProps {
  toolKey: string;
  toolLabel: string;
  onClose: () => void;
}

export function ToolConfigModal({ toolKey, toolLabel, onClose }: ToolConfigModalProps): ReactElement {
  const t = useTranslate();
  const [form, setForm] = useState<ToolConfigForm>(() => formFromEntry(defaultsFor(toolKey)));
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const open = useRef(true);
  usePopoverEscape(onClose);

  useEffect(() => {
    open.current = true;
    // A backend client that throws at once (no channel) counts as a failed read, like a rejection.
    Promise.resolve()
      .then(() => backendApi.getToolConfig(toolKey))
      .then(
        (stored) => {
          if (open.current) setForm(formFromEntry(mergeToolConfig(stored, defaultsFor(toolKey))));
        },
        () => {
          // Nothing stored can be read: the defaults stand, as if nothing were stored.
        },
      )
      .finally(() => {
        if (open.current) setLoading(false);
      });
    return () => {
      open.current = false;
    };
  }, [toolKey]);

  const store = (entry: typeof emptyToolConfig, onStored: () => void): void => {
    setSaving(true);
    Promise.resolve()
      .then(() => backendApi.setToolConfig(toolKey, { ...entry, extra_args: [...entry.extra_args] }))
      .then(
        () => {
          if (open.current) onStored();
        },
        () => {
          // The dialog stays as edited; the user may try again or cancel.
        },
      )
      .finally(() => {
        if (open.current) setSaving(false);
      });
  };

  const save = (): void => store(entryToStore(form, defaultsFor(toolKey)), onClose);
  const reset = (): void => store(emptyToolConfig, () => setForm(formFromEntry(defaultsFor(toolKey))));

  const field = (key: keyof ToolConfigForm) => ({
    value: form[key],
    spellCheck: false,
    onChange: (event: { target: { value: string } }) => {
      const value = event.target.value;
      setForm((current) => ({ ...current, [key]: value }));
    },
  });

  return (
    <div className="tool-config-backdrop" data-tool={toolKey} onClick={onClose}>
      <div
        className="tool-config-modal form-card"
        role="dialog"
        aria-label={toolLabel}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="tool-config-header form-card-header">
          <span className="tool-config-title">{toolLabel}</span>
          <button type="button" className="tool-config-close form-card-close" aria-label="close" onClick={onClose}>
            ×
          </button>
        </div>
        {!loading && (
          <div className="tool-config-fields">
            <label className="tool-config-field">
              <span>{t("tool_config.command")}</span>
              <input type="text" name="command" {...field("command")} />
            </label>
            <label className="tool-config-field">
              <span>{t("tool_config.extra_args")}</span>
              <textarea name="extra_args" rows={3} {...field("extraArgsText")} />
            </label>
            <label className="tool-config-field">
              <span>{t("tool_config.default_cwd")}</span>
              <input type="text" name="default_cwd" {...field("defaultCwd")} />
            </label>
            {readsHistory(toolKey) && (
              <label className="tool-config-field">
                <span>{t("tool_config.history_path")}</span>
                <input type="text" name="history_path" {...field("historyPath")} />
              </label>
            )}
          </div>
        )}
        <div className="tool-config-buttons">
          <button type="button" className="tool-config-reset" disabled={saving || loading} onClick={reset}>
            {t("tool_config.reset")}
          </button>
          <button type="button" className="tool-config-cancel" disabled={saving} onClick={onClose}>
            {t("tool_config.cancel")}
          </button>
          <button type="button" className="tool-config-save" disabled={saving || loading} onClick={save}>
            {t("tool_config.save")}
          </button>
        </div>
      </div>
    </div>
  );
}
