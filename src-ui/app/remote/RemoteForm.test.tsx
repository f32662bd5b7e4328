import { act, cleanup, fireEvent, render, renderHook } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LaunchToolContext } from "../shared/launchContext";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import { REMOTE_CONFIG_KEY, REMOTE_HISTORY_KEY, type RemoteHistoryEntry } from "../shared/remoteSettings";
import { RemoteForm } from "./RemoteForm";
import { FAILED_SHOWN_MS, PASSWORD_LOOKUP_MS, useRemoteForm, type RemoteFormController } from "./useRemoteForm";

let shell: FakeShell;
let openPorts: Set<string>;
let vault: Map<string, string>;
const launch = vi.fn();

function Host(): ReactElement {
  const form = useRemoteForm();
  return (
    <LaunchToolContext.Provider value={launch}>
      <button type="button" className="open-remote" onClick={form.open} />
      <RemoteForm form={form} tabId="t1" />
    </LaunchToolContext.Provider>
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem("tq-lang", "en");
  launch.mockReset();
  launch.mockReturnValue(true);
  openPorts = new Set();
  vault = new Map();
  shell = installFakeShell({
    check_network_port: (args) => {
      const { host, port } = args as { host: string; port: number };
      return openPorts.has(`${host}:${port}`);
    },
    save_password: (args) => {
      const { host, username, password } = args as Record<string, string>;
      vault.set(`${host}|${username}`, password!);
      return null;
    },
    load_password: (args) => {
      const { host, username } = args as Record<string, string>;
      return vault.get(`${host}|${username}`) ?? null;
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function openForm() {
  const view = render(
    <AppProvider>
      <Host />
    </AppProvider>,
  );
  await settle();
  fireEvent.click(view.container.querySelector(".open-remote")!);
  await settle();
  const q = <T extends HTMLElement = HTMLElement>(selector: string) => view.container.querySelector<T>(selector);
  const type = async (selector: string, value: string) => {
    fireEvent.change(q(selector)!, { target: { value } });
    await settle();
  };
  const click = async (selector: string) => {
    fireEvent.click(q(selector)!);
    await settle();
  };
  return { view, q, type, click };
}

function calls(command: string): unknown[] {
  return shell.invoke.mock.calls.filter(([c]) => c === command).map(([, args]) => args);
}

function storedHistory(): RemoteHistoryEntry[] {
  return JSON.parse(localStorage.getItem(REMOTE_HISTORY_KEY) ?? "[]") as RemoteHistoryEntry[];
}

describe("connecting from the form", () => {
  it("ssh: tests the default port, starts the tab with the password, keeps it only in the credential store", async () => {
    const log = vi.spyOn(console, "log");
    const info = vi.spyOn(console, "info");
    openPorts.add("h.example:22");
    const { q, type, click } = await openForm();
    expect(document.activeElement).toBe(q(".remote-host-input"));
    await type(".remote-host-input", "  h.example ");
    await type(".remote-port-input", "");
    await type(".remote-user-input", " alice ");
    await type(".remote-password-input", "s3cret pw");
    await click(".remote-connect-btn");

    expect(calls("check_network_port")).toEqual([{ host: "h.example", port: 22 }]);
    expect(launch.mock.calls).toEqual([
      ["t1", "remote", '{"protocol":"ssh","host":"h.example","port":22,"username":"alice","password":"s3cret pw"}'],
    ]);
    expect(vault.get("h.example|alice")).toBe("s3cret pw");
    expect(q(".remote-form-card")).toBeNull();
    expect(JSON.parse(localStorage.getItem(REMOTE_CONFIG_KEY)!)).toEqual({ protocol: "ssh", host: "h.example", port: 22, username: "alice" });
    expect(storedHistory()).toEqual([{ id: expect.any(String), protocol: "ssh", host: "h.example", port: "", user: "alice" }]);
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.getItem(localStorage.key(i)!)).not.toContain("s3cret");
    for (const spy of [log, info]) expect(JSON.stringify(spy.mock.calls)).not.toContain("s3cret");
  });

  it("WebSocket: default port 7681, user and password fields hidden, the user field's value and the password sent", async () => {
    openPorts.add("tty.example:7681");
    const { q, type, click } = await openForm();
    await type(".remote-password-input", "pw");
    await type(".remote-port-input", "2222");
    await click(".remote-proto-btn:nth-child(2)");
    expect(q(".remote-proto-btn.active")?.textContent).toBe("WebSocket");
    expect(q<HTMLInputElement>(".remote-port-input")?.value).toBe("7681");
    expect(q(".remote-user-input")).toBeNull();
    expect(q(".remote-password-input")).toBeNull();
    await type(".remote-host-input", "tty.example");
    fireEvent.keyDown(q(".remote-host-input")!, { key: "Enter" });
    await settle();
    expect(calls("check_network_port")).toEqual([{ host: "tty.example", port: 7681 }]);
    expect(launch.mock.calls).toEqual([
      ["t1", "remote", '{"protocol":"ws","host":"tty.example","port":7681,"username":"root","password":"pw"}'],
    ]);
  });

  // The target used to go into the history before its port was tried: every typo stayed there as a pill.
  it("a closed port shows the failure for 3 s, keeps the form and its values, starts and records nothing", async () => {
    const { q, type, click } = await openForm();
    await type(".remote-host-input", "down.example");
    await click(".remote-connect-btn");
    const button = q<HTMLButtonElement>(".remote-connect-btn")!;
    expect(button.className).toBe("remote-connect-btn status-failed");
    expect(button.textContent).toBe("Connection Failed");
    expect(button.disabled).toBe(true);
    expect(launch).not.toHaveBeenCalled();
    expect(storedHistory()).toEqual([]);
    expect(localStorage.getItem(REMOTE_CONFIG_KEY)).toBeNull();
    await settle(FAILED_SHOWN_MS - 1);
    expect(button.className).toBe("remote-connect-btn status-failed");
    await settle(1);
    expect(button.className).toBe("remote-connect-btn status-idle");
    expect(q<HTMLInputElement>(".remote-host-input")?.value).toBe("down.example");
  });

  it.each([
    ["a host read as an option", "-oProxyCommand=touch /tmp/owned", "root"],
    ["a host with a blank inside", "a b", "root"],
    ["a user read as an option", "h.example", "-oProxyCommand=x"],
    ["a user with a control character", "h.example", "ro\u0085ot"],
  ])("%s fails before anything is tested, recorded or started", async (_name, host, user) => {
    openPorts.add("h.example:22");
    const { q, type, click } = await openForm();
    await type(".remote-host-input", host);
    await type(".remote-user-input", user);
    await click(".remote-connect-btn");
    expect(q(".remote-connect-btn")?.className).toContain("status-failed");
    expect(shell.invoke).not.toHaveBeenCalledWith("check_network_port", expect.anything());
    expect(localStorage.getItem(REMOTE_HISTORY_KEY)).toBeNull();
    expect(launch).not.toHaveBeenCalled();
  });

  it("a blank host or user disables the button; Enter then and during a pending connect starts nothing more", async () => {
    let answer: ((open: boolean) => void) | undefined;
    shell = installFakeShell({ check_network_port: () => new Promise<boolean>((resolve) => (answer = resolve)) });
    const { q, type } = await openForm();
    expect(q<HTMLButtonElement>(".remote-connect-btn")?.disabled).toBe(true);
    await type(".remote-host-input", "h");
    await type(".remote-user-input", " ");
    expect(q<HTMLButtonElement>(".remote-connect-btn")?.disabled).toBe(true);
    fireEvent.keyDown(q(".remote-host-input")!, { key: "Enter" });
    await type(".remote-user-input", "u");
    fireEvent.keyDown(q(".remote-host-input")!, { key: "Enter" });
    await settle();
    expect(q(".remote-connect-btn")?.textContent).toBe("Connecting...");
    fireEvent.keyDown(q(".remote-user-input")!, { key: "Enter" });
    await settle();
    expect(calls("check_network_port")).toHaveLength(1);
    answer?.(true);
    await settle();
    expect(launch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the close button", (click: (sel: string) => Promise<void>) => click(".remote-form-close")],
    [
      "Escape",
      async () => {
        fireEvent.keyDown(document.querySelector(".remote-host-input")!, { key: "Escape" });
        await settle();
      },
    ],
  ])("%s closes the form and keeps the fields for the next opening", async (_, close) => {
    const { view, q, type, click } = await openForm();
    await type(".remote-host-input", "kept.example");
    await close(click);
    expect(q(".remote-form-card")).toBeNull();
    fireEvent.click(view.container.querySelector(".open-remote")!);
    await settle();
    expect(q<HTMLInputElement>(".remote-host-input")?.value).toBe("kept.example");
  });
});

describe("restoring the last settings", () => {
  it("fills the fields and the stored password of that host and user", async () => {
    localStorage.setItem(REMOTE_CONFIG_KEY, JSON.stringify({ protocol: "ssh", host: "last.example", port: 2022, username: "bob" }));
    vault.set("last.example|bob", "bobs pw");
    const { q } = await openForm();
    expect(q<HTMLInputElement>(".remote-host-input")?.value).toBe("last.example");
    expect(q<HTMLInputElement>(".remote-port-input")?.value).toBe("2022");
    expect(q<HTMLInputElement>(".remote-user-input")?.value).toBe("bob");
    expect(q<HTMLInputElement>(".remote-password-input")?.value).toBe("bobs pw");
  });
});

describe("history pills", () => {
  const pill = (over: Partial<RemoteHistoryEntry> = {}): RemoteHistoryEntry => ({
    id: "p1",
    protocol: "ssh",
    host: "db.example",
    port: "",
    user: "alice",
    ...over,
  });

  it.each<[string, { stored?: string; form: [string, string, string] }, string]>([
    ["the stored password wins over the form's", { stored: "vault pw", form: ["db.example", "alice", "typed"] }, "vault pw"],
    ["none stored, the form names the same host and user: the form's", { form: [" db.example", "alice ", "typed"] }, "typed"],
    // Handing the password typed for one host to another is the fault this guards against.
    ["none stored, the form names another host: none", { form: ["web.example", "alice", "typed"] }, ""],
    ["none stored, the form names another user: none", { form: ["db.example", "root", "typed"] }, ""],
  ])("%s", async (_name, { stored, form }, sent) => {
    openPorts.add("db.example:22");
    if (stored !== undefined) vault.set("db.example|alice", stored);
    localStorage.setItem(REMOTE_HISTORY_KEY, JSON.stringify([pill(), pill({ id: "p2", host: "other.example" })]));
    const { q, type, click } = await openForm();
    await type(".remote-host-input", form[0]);
    await type(".remote-user-input", form[1]);
    await type(".remote-password-input", form[2]);
    await click(".remote-pill-ssh");
    expect(launch.mock.calls).toEqual([
      ["t1", "remote", JSON.stringify({ protocol: "ssh", host: "db.example", port: 22, username: "alice", password: sent })],
    ]);
    expect(vault.get("db.example|alice")).toBe(sent === "" ? undefined : sent);
    expect(vault.get("web.example|alice")).toBeUndefined();
    expect(q(".remote-form-card")).toBeNull();
    expect(storedHistory().map((e) => e.id)).toEqual(["p1", "p2"]);
  });

  it("a pill with an empty port connects to the default and leaves the port field empty; its cross only removes it", async () => {
    localStorage.setItem(
      REMOTE_HISTORY_KEY,
      JSON.stringify([pill({ id: "w", protocol: "ws", host: "tty.example", user: "" }), pill()]),
    );
    const { q, click } = await openForm();
    expect(q(".remote-pill-ws")?.textContent).toContain("WStty.example");
    await click(".remote-pill-ssh .remote-pill-close");
    expect(storedHistory().map((e) => e.id)).toEqual(["w"]);
    expect(shell.invoke).not.toHaveBeenCalledWith("check_network_port", expect.anything());
    await click(".remote-pill-ws");
    expect(calls("check_network_port")).toEqual([{ host: "tty.example", port: 7681 }]);
    expect(q(".remote-connect-btn")?.className).toContain("status-failed");
    expect(q<HTMLInputElement>(".remote-port-input")?.value).toBe("");
    expect(q<HTMLInputElement>(".remote-host-input")?.value).toBe("tty.example");
    expect(launch).not.toHaveBeenCalled();
  });

  // A pill pressed while a connect was under way started a second one: two port checks and two tabs started.
  it("a second pill pressed while the first connects starts nothing more", async () => {
    openPorts.add("db.example:22");
    openPorts.add("other.example:22");
    localStorage.setItem(REMOTE_HISTORY_KEY, JSON.stringify([pill(), pill({ id: "p2", host: "other.example" })]));
    await openForm();
    const [first, second] = Array.from(document.querySelectorAll<HTMLElement>(".remote-pill-ssh"));
    fireEvent.click(first!);
    fireEvent.click(second!);
    await settle();
    expect(calls("check_network_port")).toEqual([{ host: "db.example", port: 22 }]);
    expect(launch.mock.calls.map(([tab, tool, data]) => [tab, tool, JSON.parse(data as string).host])).toEqual([
      ["t1", "remote", "db.example"],
    ]);
  });

  it.each(["Enter", " "])("%j on a pill connects as a click does; on its cross it only removes the pill", async (key) => {
    openPorts.add("db.example:22");
    localStorage.setItem(REMOTE_HISTORY_KEY, JSON.stringify([pill(), pill({ id: "p2", host: "other.example" })]));
    const { q } = await openForm();
    fireEvent.keyDown(q(".remote-pill-ssh .remote-pill-close")!, { key });
    await settle();
    expect(launch).not.toHaveBeenCalled();
    fireEvent.keyDown(q(".remote-pill-ssh")!, { key });
    await settle();
    expect(launch.mock.calls).toEqual([
      ["t1", "remote", JSON.stringify({ protocol: "ssh", host: "db.example", port: 22, username: "alice", password: "" })],
    ]);
  });
});

describe("one connect at a time, until it ends", () => {
  function renderForm() {
    const { result } = renderHook(() => useRemoteForm(), { wrapper: AppProvider });
    act(() => {
      result.current.setField("host", "h.example");
      result.current.setField("user", "alice");
    });
    return result;
  }
  const entry: RemoteHistoryEntry = { id: "p1", protocol: "ssh", host: "h.example", port: "", user: "alice" };

  // Two presses handled before the form redraws both see the status "idle": only the guard keeps the second out.
  it.each([
    ["the form twice", (form: RemoteFormController) => (form.connect("t1", launch), form.connect("t1", launch))],
    ["a pill, then the form", (form: RemoteFormController) => (form.connectFromHistory(entry, "t1", launch), form.connect("t1", launch))],
  ])("%s before a redraw starts one connect", async (_name, press) => {
    openPorts.add("h.example:22");
    const form = renderForm();
    act(() => void press(form.current));
    await settle();
    expect(calls("check_network_port")).toHaveLength(1);
    expect(launch).toHaveBeenCalledTimes(1);
  });

  // The target and settings were kept before the tab was started, and a start that failed showed its failure on a
  // form already closed: a pill and settings stayed of a connection that never ran.
  it.each([
    [
      "throws: the failure shows on the form, opened again",
      () => {
        throw new Error("no tab");
      },
      { status: "failed", isOpen: true, logged: [["[RemoteForm] connect failed:", new Error("no tab")]] },
    ],
    ["is refused (its tab runs something else by now): it ends quietly", () => false, { status: "idle", isOpen: false, logged: [] }],
  ])("a start that %s; nothing is kept and the next connect runs", async (_name, start, { status, isOpen, logged }) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    openPorts.add("h.example:22");
    launch.mockImplementationOnce(start);
    const form = renderForm();
    act(() => {
      form.current.open();
      form.current.setField("password", "pw");
    });
    act(() => form.current.connect("t1", launch));
    await settle();
    expect({ status: form.current.status, isOpen: form.current.isOpen }).toEqual({ status, isOpen });
    expect(storedHistory()).toEqual([]);
    expect(localStorage.getItem(REMOTE_CONFIG_KEY)).toBeNull();
    expect(vault.size).toBe(0);
    expect(error.mock.calls).toEqual(logged);
    await settle(FAILED_SHOWN_MS);
    act(() => form.current.connect("t1", launch));
    await settle();
    expect(launch).toHaveBeenCalledTimes(2);
    expect(form.current.status).toBe("idle");
    expect(form.current.isOpen).toBe(false);
    expect(storedHistory().map((e) => e.host)).toEqual(["h.example"]);
    expect(vault.get("h.example|alice")).toBe("pw");
  });

  // A locked keyring may never answer: the pill's connect used to wait for it for good, and no connect ran again.
  it("a pill whose password lookup never answers starts without one after the limit, and the next connect runs", async () => {
    shell = installFakeShell({ check_network_port: () => true, load_password: () => new Promise(() => {}) });
    const form = renderForm();
    act(() => form.current.connectFromHistory(entry, "t1", launch));
    await settle(PASSWORD_LOOKUP_MS - 1);
    expect(launch).not.toHaveBeenCalled();
    await settle(1);
    expect(launch.mock.calls.map(([, , data]) => JSON.parse(data as string).password)).toEqual([""]);
    act(() => form.current.connect("t1", launch));
    await settle();
    expect(launch).toHaveBeenCalledTimes(2);
  });
});
