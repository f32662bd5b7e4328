import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { FS_REFRESH_EVENT, type FsRefreshDetail } from "./treeModel";
import { checkForUpdate, isNewerVersion, watchFolder } from "./watchAndUpdate";

afterEach(() => removeFakeShell());

describe("isNewerVersion", () => {
  it.each([
    ["1.10.0", "1.9.9", true],
    ["1.8.8.1", "1.8.8", false],
    ["1.8.8", "1.8.8", false],
    ["2", "1.9.9", true],
    ["1.9", "1.9.1", false],
    ["1.8.9", "1.8.10", false],
    ["1.x.9", "1.8.8", true],
    ["1.x.0", "1.8.8", false],
    ["", "1.8.8", false],
  ])("%s against %s: %s", (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe("update check", () => {
  const answer = (body: string) => vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(body, { status: 404 }));

  it("asks the site's version file and ignores the HTTP status", async () => {
    const fetchImpl = answer('{"version":"1.10.0"}');
    expect(await checkForUpdate("https://site.test/", async () => "1.9.9", fetchImpl)).toBe(true);
    expect(fetchImpl.mock.calls[0]![0]).toBe("https://site.test/version.json");
  });

  it.each([
    ["a body that is not JSON", answer("<html>"), async () => "1.0.0"],
    ["an empty version", answer('{"version":""}'), async () => "1.0.0"],
    ["no network", vi.fn(async (_url: RequestInfo | URL) => Promise.reject(new TypeError("Load failed"))), async () => "1.0.0"],
    ["a failed version request", answer('{"version":"9.0.0"}'), async () => Promise.reject(new Error("no shell"))],
  ])("%s answers false without a message", async (_name, fetchImpl, version) => {
    const spies = [vi.spyOn(console, "error"), vi.spyOn(console, "warn"), vi.spyOn(console, "log")];
    expect(await checkForUpdate("https://site.test", version, fetchImpl as typeof fetch)).toBe(false);
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
  });

  it("gives up after the time-out", async () => {
    const hanging = vi.fn(
      (_url: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    expect(await checkForUpdate("https://site.test", async () => "1.0.0", hanging, 20)).toBe(false);
  });
});

describe("watcher set-up", () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  let seen: string[] = [];
  const record = (e: Event) => seen.push((e as CustomEvent<FsRefreshDetail>).detail.dirPath);
  beforeEach(() => {
    seen = [];
    window.addEventListener(FS_REFRESH_EVENT, record);
  });
  afterEach(() => window.removeEventListener(FS_REFRESH_EVENT, record));

  it("re-raises the backend's events as page events until cleaned up; the clean-up stops the watcher", async () => {
    const shell = installFakeShell({ start_fs_watcher: () => null, stop_fs_watcher: () => null });
    const cleanUp = watchFolder("/w/proj");
    await flush();
    shell.emit("fs-refresh", { dirPath: "/w/proj/src" });
    cleanUp();
    shell.emit("fs-refresh", { dirPath: "/w/proj/late" });
    expect(seen).toEqual(["/w/proj/src"]);
    expect(shell.invoke.mock.calls.map(([c]) => c)).toEqual(["start_fs_watcher", "stop_fs_watcher"]);
  });

  it("a set-up cancelled while start_fs_watcher is pending leaves no subscription", async () => {
    let finishStart: (value: null) => void = () => undefined;
    const shell = installFakeShell({
      start_fs_watcher: () => new Promise((resolve) => (finishStart = resolve)),
      stop_fs_watcher: () => null,
    });
    const cleanUp = watchFolder("/w/proj");
    await flush();
    cleanUp();
    finishStart(null);
    await flush();
    shell.emit("fs-refresh", { dirPath: "/w/proj" });
    expect(seen).toEqual([]);
    expect(shell.invoke.mock.calls.map(([c]) => c)).toEqual(["start_fs_watcher", "stop_fs_watcher"]);
  });

  it("a refused start is reported once and subscribes nothing", async () => {
    const shell = installFakeShell({
      start_fs_watcher: () => {
        throw "refusing to watch a drive root";
      },
      stop_fs_watcher: () => null,
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    watchFolder("/");
    await flush();
    shell.emit("fs-refresh", { dirPath: "/" });
    expect(warn).toHaveBeenCalledWith("[Explorer] fs watcher setup failed:", "refusing to watch a drive root");
    expect(seen).toEqual([]);
  });
});
