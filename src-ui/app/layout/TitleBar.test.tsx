import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { StoreProbe, type StoreWindow } from "../testing/testStore";
import { DRAG_REGION_ATTRIBUTE, TitleBar } from "./TitleBar";

let store: Partial<StoreWindow>;

function renderTitleBar() {
  store = {};
  return render(
    <AppProvider>
      <StoreProbe into={store} />
      <TitleBar />
    </AppProvider>,
  );
}

function setActiveTool(tool: string | null) {
  act(() => store.dispatch!({ type: "SET_TERMINAL_TOOL", id: store.state!.activeTerminalId, tool }));
}

const layoutLabels = () =>
  screen.getAllByRole("button").filter((b) => b.classList.contains("titlebar-btn--layout")).map((b) => b.getAttribute("aria-label"));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeShell();
  localStorage.clear();
});

describe("TitleBar window buttons", () => {
  it.each([
    ["t-min", "window_minimize"],
    ["t-max", "window_maximize"],
    ["t-close", "window_close"],
  ])("#%s invokes %s inside the shell", async (id, command) => {
    const shell = installFakeShell({ [command]: () => null });
    const { container } = renderTitleBar();

    await act(async () => fireEvent.click(container.querySelector(`#${id}`)!));

    expect(shell.invoke.mock.calls).toEqual([[command]]);
  });

  it("ignores a window command the shell refuses", async () => {
    const shell = installFakeShell({
      window_close: () => {
        throw "window not found";
      },
    });
    const { container } = renderTitleBar();
    // An unhandled rejection would fail the run; nothing is logged either.
    const logged = vi.spyOn(console, "error");

    await act(async () => fireEvent.click(container.querySelector("#t-close")!));

    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(logged).not.toHaveBeenCalled();
  });

  it("does nothing outside the shell", async () => {
    const logged = vi.spyOn(console, "error");
    const { container } = renderTitleBar();
    for (const id of ["t-min", "t-max", "t-close"]) {
      await act(async () => fireEvent.click(container.querySelector(`#${id}`)!));
    }
    expect(logged).not.toHaveBeenCalled();
  });

  it("drags the window only from free space", () => {
    const { container } = renderTitleBar();
    // The shell reacts only to a press whose target itself carries the marker, so buttons stay clickable.
    const marked = [...container.querySelectorAll(`[${DRAG_REGION_ATTRIBUTE}]`)].map((el) => el.className);
    expect(marked).toEqual(["titlebar", "titlebar-drag-space"]);
    expect(container.querySelector(".titlebar-drag-space")!.children).toHaveLength(0);
  });
});

describe("TitleBar layout toggles", () => {
  it.each([
    [null, false],
    ["claude", false],
    ["two-agent", false],
    ["multi-agent", true],
    ["four-split", true],
  ])("active tab tool %s shows the grid choice: %s", (tool, shown) => {
    renderTitleBar();
    setActiveTool(tool);
    const panelButtons = ["Toggle left panel", "Toggle right panel"];
    expect(layoutLabels()).toEqual(
      shown ? ["Multi-agent 2x2 grid", "Multi-agent vertical columns", ...panelButtons] : panelButtons,
    );
  });

  it.each([
    ["Multi-agent vertical columns", (s: StoreWindow["state"]) => s.multiAgentLayout === "columns"],
    ["Toggle left panel", (s: StoreWindow["state"]) => s.leftPanelHidden],
    ["Toggle right panel", (s: StoreWindow["state"]) => s.rightPanelHidden],
  ])("%s changes the store and shows the new choice", (label, changed) => {
    renderTitleBar();
    setActiveTool("multi-agent");
    const button = () => screen.getByRole("button", { name: label });
    const before = button().getAttribute("aria-pressed");

    fireEvent.click(button());

    expect(changed(store.state!)).toBe(true);
    expect(button().getAttribute("aria-pressed")).not.toBe(before);
    expect(button().classList.contains("is-active")).toBe(button().getAttribute("aria-pressed") === "true");
  });

  it("exactly one of the two grid buttons is active", () => {
    renderTitleBar();
    setActiveTool("four-split");
    const pressed = () =>
      ["Multi-agent 2x2 grid", "Multi-agent vertical columns"].map((n) => screen.getByRole("button", { name: n }).getAttribute("aria-pressed"));
    expect(pressed()).toEqual(["true", "false"]);
    fireEvent.click(screen.getByRole("button", { name: "Multi-agent vertical columns" }));
    expect(pressed()).toEqual(["false", "true"]);
  });
});
