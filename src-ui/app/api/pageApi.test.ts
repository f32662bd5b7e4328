import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import {
  afterFirstPaint,
  convertFileSrc,
  copyToClipboard,
  FIRST_PAINT_FALLBACK_MS,
  getAppVersion,
  invokeCommand,
  isShellPresent,
  listen,
  openDialog,
  readClipboardText,
  SHELL_UNAVAILABLE,
} from "./pageApi";

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("inside the shell", () => {
  it("forwards the command and its arguments and resolves with the result", async () => {
    const shell = installFakeShell({
      list_directory: (args) => [{ name: "src", requested: args }],
      load_tasks: (args) => (args === undefined ? "[]" : "unexpected arguments"),
      "plugin:app|version": () => "1.8.8",
    });

    await expect(invokeCommand("list_directory", { path: "/home/u" })).resolves.toEqual([
      { name: "src", requested: { path: "/home/u" } },
    ]);
    // A command without arguments must reach the shell without an argument object at all.
    await expect(invokeCommand("load_tasks")).resolves.toBe("[]");
    expect(shell.invoke.mock.calls[1]).toHaveLength(1);
    await expect(getAppVersion()).resolves.toBe("1.8.8");
  });

  it("rejects with the shell's plain error text, not an Error wrapping it", async () => {
    installFakeShell({
      vado_terminal_input: () => {
        throw "No active terminal session for id: 7";
      },
    });

    await expect(invokeCommand("vado_terminal_input", { sessionId: "7", data: "x" })).rejects.toBe(
      "No active terminal session for id: 7",
    );
  });

  it("delivers only the payload of the named event, until unlistened", async () => {
    const shell = installFakeShell({});
    const seen: Array<{ n: number }> = [];

    const unlisten = await listen<{ n: number }>("agent-status", (payload) => {
      seen.push(payload);
    });
    shell.emit("agent-status", { n: 1 });
    shell.emit("tasks-changed", { n: 99 });
    await unlisten();
    await unlisten();
    shell.emit("agent-status", { n: 2 });

    expect(seen).toEqual([{ n: 1 }]);
    // A second call must not ask the shell to drop a subscription it no longer has.
    expect(shell.unlistenCount()).toBe(1);
  });

  it.each([
    { name: "text", answer: () => "copied words", expected: "copied words" },
    { name: "empty text", answer: () => "", expected: "" },
    { name: "null (nothing on the clipboard)", answer: () => null, expected: "" },
    { name: "not text", answer: () => ({ image: true }), expected: "" },
    {
      name: "a failure",
      answer: () => {
        throw "clipboard unavailable";
      },
      expected: "",
    },
  ])("readClipboardText copes with $name", async ({ answer, expected }) => {
    installFakeShell({ "plugin:clipboard-manager|read_text": answer });
    await expect(readClipboardText()).resolves.toBe(expected);
  });

  it("copyToClipboard writes the text and swallows a failure", async () => {
    const shell = installFakeShell({
      "plugin:clipboard-manager|write_text": () => {
        throw "clipboard unavailable";
      },
    });

    await expect(copyToClipboard("ls -la")).resolves.toBeUndefined();
    expect(shell.invoke).toHaveBeenCalledWith("plugin:clipboard-manager|write_text", { text: "ls -la" });
  });

  it("openDialog sends a copy of the options taken at the call and gives the choice back", async () => {
    const shell = installFakeShell({ "plugin:dialog|open": () => "/home/u/Pictures/sea.png" });
    const options = { multiple: false, filters: [{ name: "Background", extensions: ["png", "jpg"] }] };

    const choice = openDialog(options);
    options.filters[0]!.extensions.push("exe");
    options.multiple = true;

    await expect(choice).resolves.toBe("/home/u/Pictures/sea.png");
    expect(shell.invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      multiple: false,
      filters: [{ name: "Background", extensions: ["png", "jpg"] }],
    });
  });

  it("convertFileSrc uses the shell's asset URL", () => {
    installFakeShell({});
    const path = "/home/u/My Pictures/a#1.png";
    expect(convertFileSrc(path)).toBe(`asset://localhost/${encodeURIComponent(path)}`);
  });
});

describe("outside the shell", () => {
  it("rejects every command with the channel text", async () => {
    expect(isShellPresent()).toBe(false);
    await expect(invokeCommand("show_main_window")).rejects.toBe(SHELL_UNAVAILABLE);
    await expect(getAppVersion()).rejects.toBe(SHELL_UNAVAILABLE);
  });

  it("listen is a no-op whose unlisten resolves", async () => {
    const handler = vi.fn();
    const unlisten = await listen("agent-status", handler);
    await expect(unlisten()).resolves.toBeUndefined();
    expect(handler).not.toHaveBeenCalled();
  });

  it("the clipboard reads as empty and writes quietly", async () => {
    await expect(readClipboardText()).resolves.toBe("");
    await expect(copyToClipboard("x")).resolves.toBeUndefined();
  });

  it("convertFileSrc falls back to a file URL that keeps odd characters inside the path", () => {
    expect(convertFileSrc("/home/u/My Pictures/a#1?.png")).toBe("file:///home/u/My%20Pictures/a%231%3F.png");
  });

  it("a page object that appears after the module loaded is used", async () => {
    expect(isShellPresent()).toBe(false);
    installFakeShell({ "plugin:app|version": () => "1.8.8" });
    expect(isShellPresent()).toBe(true);
    await expect(getAppVersion()).resolves.toBe("1.8.8");
  });
});

describe("afterFirstPaint", () => {
  async function settledAfter(step: () => Promise<unknown>, promise: Promise<void>): Promise<boolean> {
    let settled = false;
    void promise.then(() => {
      settled = true;
    });
    await step();
    return settled;
  }

  // A hidden WebKit window never runs animation frames; some environments have no requestAnimationFrame at all.
  it.each([
    { name: "animation frames never run", raf: () => 1 },
    { name: "requestAnimationFrame is missing", raf: undefined },
  ])("resolves by the fallback timer when $name", async ({ raf }) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("requestAnimationFrame", raf);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);

    const painted = afterFirstPaint();
    expect(await settledAfter(() => vi.advanceTimersByTimeAsync(FIRST_PAINT_FALLBACK_MS - 1), painted)).toBe(false);
    expect(await settledAfter(() => vi.advanceTimersByTimeAsync(1), painted)).toBe(true);
  });

  it("resolves after the second animation frame, without waiting for the timer, and leaves no timer behind", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const runFrame = async (): Promise<void> => {
      for (const callback of frames.splice(0)) callback(0);
      await Promise.resolve();
    };

    const painted = afterFirstPaint();
    expect(await settledAfter(runFrame, painted)).toBe(false);
    expect(await settledAfter(runFrame, painted)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  // The shell keeps its window unmapped until the page asks to be shown; nothing is painted before that.
  it("resolves at once while the page is hidden, without frames or timer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const frame = vi.fn(() => 1);
    vi.stubGlobal("requestAnimationFrame", frame);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");

    expect(await settledAfter(() => Promise.resolve(), afterFirstPaint())).toBe(true);
    expect(frame).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
    visibility.mockRestore();
  });
});
