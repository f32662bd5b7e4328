// The remote form's state and its one way to connect, which both the form and a history pill use. The centre panel
// holds it for the life of the page, so the fields survive the form being closed and tabs being switched; the form
// itself only draws it. The last connection and the history are the store's.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi, isShellPresent } from "../api/backendApi";
import type { BoundLaunchTool } from "../shared/launchContext";
import { randomUuid, useAppState } from "../shared/store";
import type { RemoteConfig, RemoteHistoryEntry, RemoteProtocol, RemoteTarget } from "../shared/remoteSettings";
import { DEFAULT_PORTS, isSafeRemoteWord, parsePort, pillFallbackPassword, remoteToolData } from "./remoteModel";

export type RemoteStatus = "idle" | "connecting" | "failed";

export const FAILED_SHOWN_MS = 3000;
/** How long a pill waits for the credential store (a locked keyring may never answer) before it connects without. */
export const PASSWORD_LOOKUP_MS = 5000;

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

/** The credential store's password for host and user; `fallback` when it has none, fails, or takes too long. */
function storedPasswordOr(host: string, user: string, fallback: string): Promise<string> {
  if (!isShellPresent() || host === "" || user === "") return Promise.resolve(fallback);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), PASSWORD_LOOKUP_MS);
    Promise.resolve()
      .then(() => backendApi.loadPassword(host, user))
      .then(
        (stored) => resolve(typeof stored === "string" && stored !== "" ? stored : fallback),
        () => resolve(fallback),
      )
      .finally(() => clearTimeout(timer));
  });
}

export function useRemoteForm(): RemoteFormController {
  const { state, dispatch } = useAppState();
  const [isOpen, setOpen] = useState(false);
  // The last settings fill the fields once.
  const [fields, setFields] = useState<RemoteFields>(() => {
    const last = state.remoteLast;
    return {
      ...START_FIELDS,
      protocol: last.protocol ?? START_FIELDS.protocol,
      host: last.host ?? START_FIELDS.host,
      portText: last.port ?? START_FIELDS.portText,
      user: last.username ?? START_FIELDS.user,
    };
  });
  const [status, setStatus] = useState<RemoteStatus>("idle");
  const failTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set while a connect runs, from its start to its end however it ends. A ref, not the status: two presses handled
  // before the status redraws would both read "idle".
  const underWay = useRef(false);

  // The stored password only for the last settings' own host and user.
  useEffect(() => {
    const { host, username } = state.remoteLast;
    if (isShellPresent() && host !== undefined && username !== undefined) {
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

  const fail = (): void => {
    setStatus("failed");
    clearTimeout(failTimer.current);
    failTimer.current = setTimeout(() => setStatus("idle"), FAILED_SHOWN_MS);
  };

  /**
   * Connects to `target` in the tab `tabId`: checks the names, tests the port, closes the form (the password store
   * may take its time, and the user may go on meanwhile) and starts the tab with the password `passwordFor` gives.
   * Only a start that happened records the target and keeps the settings and the password. A failure shows on the
   * form, opened again when it had closed; a start the tab no longer takes (it is gone, or the user started something
   * there meanwhile) ends quietly. One at a time; whatever ends it (a start, a failure, a throw) lets the next one
   * run. `starting` runs once the target passed the checks.
   */
  const run = (
    target: RemoteTarget,
    tabId: string,
    launch: BoundLaunchTool,
    passwordFor: (host: string, user: string) => Promise<string>,
    starting?: () => void,
  ): void => {
    if (underWay.current || status !== "idle") return;
    const { protocol } = target;
    const host = target.host.trim();
    const user = target.user.trim();
    // Names ssh would misread fail here, before anything is recorded or started.
    if (!isSafeRemoteWord(host) || (protocol === "ssh" && !isSafeRemoteWord(user))) {
      fail();
      return;
    }
    starting?.();
    underWay.current = true;
    setStatus("connecting");
    const port = parsePort(target.port, protocol);
    void (async () => {
      try {
        if (port === null || !(await portOpen(host, port))) {
          fail();
          return;
        }
        const config: RemoteConfig = { protocol, host, port, username: user };
        setOpen(false);
        setStatus("idle");
        const password = await passwordFor(host, user);
        if (!launch(tabId, "remote", remoteToolData(config, password))) return;
        dispatch({ type: "ADD_REMOTE_HISTORY", target, newId: randomUuid() });
        dispatch({ type: "SET_REMOTE_LAST", config });
        storePassword(host, user, password);
      } catch (error) {
        console.error("[RemoteForm] connect failed:", error);
        setOpen(true);
        fail();
      } finally {
        underWay.current = false;
      }
    })();
  };

  const connect = (tabId: string, launch: BoundLaunchTool): void => {
    const { protocol, password } = fields;
    const target = { protocol, host: fields.host.trim(), port: fields.portText.trim(), user: fields.user.trim() };
    // Enter runs this too, with a field left blank.
    if (target.host === "" || (protocol === "ssh" && target.user === "")) return;
    run(target, tabId, launch, () => Promise.resolve(password));
  };

  const connectFromHistory = (entry: RemoteHistoryEntry, tabId: string, launch: BoundLaunchTool): void => {
    // Decided from the form as it was before the pill's values replace it.
    const fallback = pillFallbackPassword(entry, fields);
    run(entry, tabId, launch, (host, user) => storedPasswordOr(host, user, fallback), () =>
      setFields((current) => ({
        ...current,
        protocol: entry.protocol,
        host: entry.host,
        portText: entry.port,
        user: entry.protocol === "ssh" ? entry.user : current.user,
      })),
    );
  };

  return {
    isOpen,
    fields,
    status,
    history: state.remoteHistory,
    open: useCallback(() => setOpen(true), []),
    close: useCallback(() => setOpen(false), []),
    setField: (name, value) => setFields((current) => ({ ...current, [name]: value })),
    setProtocol: (protocol) =>
      setFields((current) => ({ ...current, protocol, portText: String(DEFAULT_PORTS[protocol]) })),
    connect,
    connectFromHistory,
    removeFromHistory: (id) => dispatch({ type: "REMOVE_REMOTE_HISTORY", id }),
  };
}
