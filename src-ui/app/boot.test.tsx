import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boot } from "./boot";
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
});
