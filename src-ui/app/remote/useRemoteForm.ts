// The remote form's state and its two ways to connect. The centre panel holds it for the life of the page, so the
// fields survive the form being closed and tabs being switched; the form itself only draws it.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi, isShellPresent } from "../api/backendApi";
import type { BoundLaunchTool } from "../shared/launchContext";
import { randomUuid } from "../shared/store";
import {
  addRemoteHistory,
  DEFAULT_PORTS,
  isSafeRemoteWord,
  loadRemoteConfig,
  loadRemoteHistory,
  parsePort,
  pillFallbackPassword,
  remoteToolData,
  removeRemoteHistory,
  saveRemoteConfig,
  saveRemoteHistory,
  type RemoteConfig,
  type RemoteHistoryEntry,
  type RemoteProtocol,
  type RemoteTarget,
} from "./remoteModel";

export type RemoteStatus = "idle" | "connecting" | "failed";

export const FAILED_SHOWN_MS = 3000;

export interface RemoteFields {
  protocol: RemoteProtocol;
  host: string;
  portText: string;
  user: string;
  password: string;
}

export interface RemoteFormController {
  isOpen: boolean;
  fields: RemoteFields;
  status: RemoteStatus;
  history: readonly RemoteHistoryEntry[];
  open: () => void;
  close: () => void;
  setField: (name: "host" | "portText" | "user" | "password", value: string) => void;
  /** Switches the protocol and puts its default port into the port field. */
  setProtocol: (protocol: RemoteProtocol) => void;
  /** Connects in the tab `tabId` (the form's own), also when another tab is shown by the time the target answers. */
  connect: (tabId: string, launch: BoundLaunchTool) => void;
  connectFromHistory: (entry: RemoteHistoryEntry, tabId: string, launch: BoundLaunchTool) => void;
  removeFromHistory: (id: string) => void;
}

const START_FIELDS: RemoteFields = { protocol: "ssh", host: "", portText: "22", user: "root", password: "" };

function ignore(): void {
  // Credential store failures are not the form's concern: the connection works without a stored password.
}

/** Asks whether the port takes TCP connections; a rejection counts as closed. */
async function portOpen(host: string, port: number): Promise<boolean> {
  try {
    return (await backendApi.checkNetworkPort(host, port)) === true;
  } catch {
    return false;
  }
}

function storePassword(host: string, user: string, password: string): void {
  if (!isShellPresent() || password === "") return;
  Promise.resolve()
    .then(() => backendApi.savePassword(host, user, password))
    .catch(ignore);
}

export function useRemoteForm(): RemoteFormController {
  const [isOpen, setOpen] = useState(false);
  const [fields, setFields] = useState<RemoteFields>(START_FIELDS);
  const [status, setStatus] = useState<RemoteStatus>("idle");
  const [history, setHistory] = useState<readonly RemoteHistoryEntry[]>(loadRemoteHistory);
  const failTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set from a connect's start to its launch or failure. A ref, not the status: two presses handled before the
  // status redraws would both read "idle".
  const connecting = useRef(false);

  // The last settings, once; the stored password only for that same host and user.
  useEffect(() => {
    const last = loadRemoteConfig();
    setFields((current) => ({
      ...current,
      protocol: last.protocol ?? current.protocol,
      host: last.host ?? current.host,
      portText: last.port ?? current.portText,
      user: last.username ?? current.user,
    }));
    if (isShellPresent() && last.host !== undefined && last.username !== undefined) {
      const { host, username } = last;
      Promise.resolve()
        .then(() => backendApi.loadPassword(host, username))
        .then((password) => {
          if (typeof password === "string" && password !== "") {
            // Only while the form still names them: a quick edit before the answer keeps its own password field.
            setFields((current) =>
              current.host === host && current.user === username && current.password === "" ? { ...current, password } : current,
            );
          }
        })
        .catch(ignore);
    }
    return () => clearTimeout(failTimer.current);
  }, []);

  const record = (target: RemoteTarget): void => {
    setHistory((list) => {
      const next = addRemoteHistory(list, target, randomUuid);
      saveRemoteHistory(next);
      return next;
    });
  };

  const fail = (): void => {
    connecting.current = false;
    setStatus("failed");
    clearTimeout(failTimer.current);
    failTimer.current = setTimeout(() => setStatus("idle"), FAILED_SHOWN_MS);
  };

  const connect = (tabId: string, launch: BoundLaunchTool): void => {
    const { protocol, password } = fields;
    const host = fields.host.trim();
    const user = fields.user.trim();
    if (host === "" || (protocol === "ssh" && user === "")) return;
    // Enter runs this too; a connect under way is not started twice.
    if (connecting.current || status !== "idle") return;
    // Names ssh would misread fail here, before anything is recorded or started.
    if (!isSafeRemoteWord(host) || (protocol === "ssh" && !isSafeRemoteWord(user))) {
      fail();
      return;
    }
    connecting.current = true;
    setStatus("connecting");
    record({ protocol, host, port: fields.portText.trim(), user });
    const port = parsePort(fields.portText, protocol);
    void (async () => {
      if (port === null || !(await portOpen(host, port))) {
        fail();
        return;
      }
      const config: RemoteConfig = { protocol, host, port, username: user };
      saveRemoteConfig(config);
      storePassword(host, user, password);
      launch(tabId, "remote", remoteToolData(config, password));
      setOpen(false);
      setStatus("idle");
      connecting.current = false;
    })();
  };

  const connectFromHistory = (entry: RemoteHistoryEntry, tabId: string, launch: BoundLaunchTool): void => {
    const host = entry.host.trim();
    const user = entry.user;
    // A pill pressed twice, or while the form connects, starts one connection.
    if (connecting.current || status !== "idle") return;
    if (!isSafeRemoteWord(host) || (entry.protocol === "ssh" && !isSafeRemoteWord(user.trim()))) {
      fail();
      return;
    }
    // Decided from the form as it was before the pill's values replace it.
    const fallback = pillFallbackPassword(entry, fields);
    setFields((current) => ({
      ...current,
      protocol: entry.protocol,
      host: entry.host,
      portText: entry.port,
      user: entry.protocol === "ssh" ? entry.user : current.user,
    }));
    connecting.current = true;
    setStatus("connecting");
    record(entry);
    const port = parsePort(entry.port, entry.protocol);
    void (async () => {
      if (port === null || !(await portOpen(host, port))) {
        fail();
        return;
      }
      const config: RemoteConfig = { protocol: entry.protocol, host, port, username: user };
      saveRemoteConfig(config);
      const chosen =
        isShellPresent() && host !== "" && user !== ""
          ? Promise.resolve()
              .then(() => backendApi.loadPassword(host, user))
              .then((stored) => (typeof stored === "string" && stored !== "" ? stored : fallback))
              .catch(() => fallback)
          : Promise.resolve(fallback);
      setOpen(false);
      setStatus("idle");
      const password = await chosen;
      storePassword(host, user, password);
      launch(tabId, "remote", remoteToolData(config, password));
      connecting.current = false;
    })();
  };

  const removeFromHistory = (id: string): void => {
    setHistory((list) => {
      const next = removeRemoteHistory(list, id);
      saveRemoteHistory(next);
      return next;
    });
  };

  return {
    isOpen,
    fields,
    status,
    history,
    open: useCallback(() => setOpen(true), []),
    close: useCallback(() => setOpen(false), []),
    setField: (name, value) => setFields((current) => ({ ...current, [name]: value })),
    setProtocol: (protocol) =>
      setFields((current) => ({ ...current, protocol, portText: String(DEFAULT_PORTS[protocol]) })),
    connect,
    connectFromHistory,
    removeFromHistory,
  };
}
