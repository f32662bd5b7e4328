import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_FONTS_WAIT_MS, boot } from "./boot";
import { installFakeShell, removeFakeShell } from "./testing/fakeShell";

let container: HTMLElement;
let root: Root | undefined;

async function bootInAct(): Promise<void> {
  await act(async () => {
    root = await boot(container);
  });
}

beforeEach(() => {
  container = document.body.appendChild(document.createElement("div"));
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  container.remove();
  removeFakeShell();
});

describe("boot", () => {
  it("asks the shell to show the window exactly once, with the screen already in the page", async () => {
    const screenAtShow: string[] = [];
    const shell = installFakeShell({
      "plugin:app|version": () => "1.8.8",
      show_main_window: () => {
        screenAtShow.push(container.textContent ?? "");
        return null;
      },
    });

    await bootInAct();

    const shows = shell.invoke.mock.calls.filter(([command]) => command === "show_main_window");
    expect(shows).toEqual([["show_main_window"]]);
    expect(screenAtShow[0]).not.toBe("");
    expect(container.querySelector(".titlebar")).not.toBeNull();
  });

  it("logs a failed show instead of leaving an unhandled rejection", async () => {
    installFakeShell({
      "plugin:app|version": () => "1.8.8",
      show_main_window: () => {
        throw "window not found";
      },
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);

    await bootInAct();

    expect(logged).toHaveBeenCalledWith("[boot] show_main_window failed:", "window not found");
  });

  it("in a plain browser renders and calls nothing", async () => {
    const logged = vi.spyOn(console, "error");

    await bootInAct();

    expect(container.querySelector(".titlebar")).not.toBeNull();
    expect(logged).not.toHaveBeenCalled();
  });

  describe("fonts", () => {
    let load: ReturnType<typeof vi.fn>;
    let settle: () => void;

    beforeEach(() => {
      const pending = new Promise<void>((resolve) => (settle = resolve));
      load = vi.fn(async (font: string) => {
        // Only the text-specific loads wait; the plain weight warm-up answers at once.
        if (font.includes("Noto")) await pending;
        return [];
      });
      Object.defineProperty(document, "fonts", { value: { load }, configurable: true });
    });
    afterEach(() => {
      delete (document as { fonts?: unknown }).fonts;
      vi.useRealTimers();
    });

    function showCalls(shell: ReturnType<typeof installFakeShell>): number {
      return shell.invoke.mock.calls.filter(([command]) => command === "show_main_window").length;
    }

    it("keeps the window hidden until the first screen's fonts are loaded, and only then asks for the language menu's", async () => {
      const shell = installFakeShell({ "plugin:app|version": () => "1.8.8", show_main_window: () => null });
      let booted: Promise<Root> | undefined;
      await act(async () => {
        booted = boot(container);
        await Promise.resolve();
      });
      expect(showCalls(shell)).toBe(0);
      const korean = () => load.mock.calls.filter(([font]) => font === '500 14px "Noto Sans KR"').map(([, text]) => text);
      const screen = (container.textContent ?? "").slice(0, 40);
      expect(screen).not.toBe("");
      expect(korean()).toHaveLength(1);
      expect(korean()[0]).toContain(screen);
      expect(korean()[0]).not.toContain("한국어");

      await act(async () => {
        settle();
        root = await booted;
      });
      expect(showCalls(shell)).toBe(1);
      expect(korean()[1]).toContain("한국어");
    });

    // A font load that never settles must not keep the window hidden until the shell's own 3 s fallback.
    it("shows the window once the wait is over even if a font never loads", async () => {
      vi.useFakeTimers({ shouldAdvanceTime: true });
      const shell = installFakeShell({ "plugin:app|version": () => "1.8.8", show_main_window: () => null });
      let booted: Promise<Root> | undefined;
      await act(async () => {
        booted = boot(container);
        await vi.advanceTimersByTimeAsync(FIRST_FONTS_WAIT_MS - 100);
      });
      expect(showCalls(shell)).toBe(0);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
        root = await booted;
      });
      expect(showCalls(shell)).toBe(1);
    });
  });
});
