import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Explorer } from "../explorer";
import { AppProvider } from "../shared/store";
import { TaskBoard } from "../tasks";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { StoreProbe, type StoreWindow } from "../testing/testStore";
import { AppLayout } from "./AppLayout";

let store: Partial<StoreWindow>;
const root = document.documentElement;

function renderLayout() {
  store = {};
  return render(
    <AppProvider>
      <StoreProbe into={store} />
      <AppLayout left={<Explorer />} right={<TaskBoard />}>
        {/* The centre panel brings terminals and the launchpad with it; the layout only has to place it. */}
        <div className="center-stub" />
      </AppLayout>
    </AppProvider>,
  );
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  cleanup();
  removeFakeShell();
  localStorage.clear();
  root.removeAttribute("data-theme");
  root.removeAttribute("data-shape");
  root.style.removeProperty("--wallpaper-dim");
  root.lang = "en";
});

describe("AppLayout panels", () => {
  it("renders the title bar, then the three panels in order", () => {
    const { container } = renderLayout();
    expect([...container.children].map((el) => `${el.tagName.toLowerCase()}.${el.className}`)).toEqual([
      "header.titlebar",
      "div.app-layout",
    ]);
    const panels = [...container.querySelector(".app-layout")!.children].map((el) => `${el.tagName.toLowerCase()}.${el.className}`);
    expect(panels).toEqual(["aside.panel panel-left", "main.panel panel-center", "aside.panel panel-right"]);
    expect(container.querySelector(".panel-center .center-stub")).not.toBeNull();
    expect(container.querySelector(".panel-right > .compiler-top")).not.toBeNull();
  });

  it.each([
    ["0", "0", "app-layout", [true, true]],
    ["1", "0", "app-layout app-layout--left-hidden", [false, true]],
    ["0", "1", "app-layout app-layout--right-hidden", [true, false]],
    ["1", "1", "app-layout app-layout--left-hidden app-layout--right-hidden", [false, false]],
  ])("stored left %s right %s: class %j, panels rendered %j", (left, right, className, rendered) => {
    localStorage.setItem("tq-left-hidden", left);
    localStorage.setItem("tq-right-hidden", right);
    const { container } = renderLayout();
    expect(container.querySelector(".app-layout")!.className).toBe(className);
    expect([container.querySelector(".panel-left") !== null, container.querySelector(".panel-right") !== null]).toEqual(rendered);
    expect(container.querySelector(".panel-center")).not.toBeNull();
  });

  it("hiding a panel unmounts it; showing it mounts a fresh one", () => {
    const { container } = renderLayout();
    const explorer = container.querySelector(".panel-left > *");
    const toggle = screen.getByRole("button", { name: "Toggle left panel" });

    fireEvent.click(toggle);
    expect(container.querySelector(".panel-left")).toBeNull();
    expect(explorer?.isConnected).toBe(false);

    fireEvent.click(toggle);
    const again = container.querySelector(".panel-left > *");
    expect(again).not.toBeNull();
    expect(again).not.toBe(explorer);
  });
});

describe("AppLayout document mirroring", () => {
  it.each([
    ["theme", { type: "SET_THEME", theme: "cobalt" }, () => root.getAttribute("data-theme"), "cobalt", "tq-theme", "cobalt"],
    ["shape", { type: "SET_SHAPE", shape: "slab" }, () => root.getAttribute("data-shape"), "slab", "tq-shape", "slab"],
    ["dimming", { type: "SET_WALLPAPER_DIM", dim: 45 }, () => root.style.getPropertyValue("--wallpaper-dim"), "0.45", "tq-wallpaper-dim", "45"],
    ["no dimming", { type: "SET_WALLPAPER_DIM", dim: 0 }, () => root.style.getPropertyValue("--wallpaper-dim"), "0", "tq-wallpaper-dim", "0"],
    ["language", { type: "SET_LANG", lang: "ja" }, () => root.lang, "ja", null, null],
  ] as const)("%s follows the store", (_name, action, read, shown, key, stored) => {
    renderLayout();
    act(() => store.dispatch!(action as Parameters<StoreWindow["dispatch"]>[0]));
    expect(read()).toBe(shown);
    if (key !== null) expect(localStorage.getItem(key)).toBe(stored);
  });

  it("first run: dark, panel and 30 % dimming on the document and in storage", () => {
    renderLayout();
    expect([root.getAttribute("data-theme"), root.getAttribute("data-shape"), root.style.getPropertyValue("--wallpaper-dim")]).toEqual([
      "dark",
      "panel",
      "0.3",
    ]);
    expect([localStorage.getItem("tq-theme"), localStorage.getItem("tq-shape"), localStorage.getItem("tq-wallpaper-dim")]).toEqual([
      "dark",
      "panel",
      "30",
    ]);
  });

  it("a stored theme of another version is replaced on the document and in storage", () => {
    localStorage.setItem("tq-theme", "neon");
    localStorage.setItem("tq-shape", "wobbly");
    root.setAttribute("data-theme", "neon"); // what the entry page applied
    renderLayout();
    expect([root.getAttribute("data-theme"), localStorage.getItem("tq-theme")]).toEqual(["dark", "dark"]);
    expect([root.getAttribute("data-shape"), localStorage.getItem("tq-shape")]).toEqual(["panel", "panel"]);
  });

  it("storage that refuses writes still lets every choice reach the document", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    renderLayout();
    act(() => store.dispatch!({ type: "SET_THEME", theme: "mint" }));
    act(() => store.dispatch!({ type: "SET_WALLPAPER_DIM", dim: 60 }));
    expect([root.getAttribute("data-theme"), root.style.getPropertyValue("--wallpaper-dim")]).toEqual(["mint", "0.6"]);
  });
});

describe("AppLayout agent status", () => {
  it("feeds agent-status events into the tab they name, and stops listening when it unmounts", async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({});
    const { unmount } = renderLayout();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const tabId = store.state!.activeTerminalId;

    act(() => shell.emit("agent-status", { tab_id: tabId, tool: "claude", status: "wait_input", event: "Notification" }));
    expect(store.state!.terminals.find((t) => t.id === tabId)?.agentStatus).toBe("wait_input");

    expect(shell.listenerCount("agent-status")).toBe(1);
    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shell.listenerCount("agent-status")).toBe(0);
  });
});
