import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { VadoTerminalProps } from "./VadoTerminal";

vi.mock("./VadoTerminal", () => ({
  VadoTerminal: ({ sessionId }: VadoTerminalProps) => <div data-testid="view">{sessionId}</div>,
}));
vi.mock("../i18n/useTranslate", () => import("../testing/translateStandIn"));

afterEach(cleanup);

const props: VadoTerminalProps = { sessionId: "tab-1", tool: "terminal", theme: "dark", lang: "en", isActive: true };

/** The module as a fresh page has it: neither the chunk nor React's lazy entry loaded yet. */
async function freshPage() {
  vi.resetModules();
  return import("./lazyTerminal");
}

it("shows the terminal's loading splash until the view's chunk has arrived, then the view", async () => {
  const { VadoTerminal } = await freshPage();
  render(<VadoTerminal {...props} />);
  expect(document.querySelector(".vado-loading-splash")?.textContent).toContain("Terminal");
  expect((await screen.findByTestId("view")).textContent).toBe("tab-1");
  expect(document.querySelector(".vado-loading-splash")).toBeNull();
});

it("renders the view in the first commit, with no placeholder, once the chunk is preloaded", async () => {
  const { VadoTerminal, preloadTerminal } = await freshPage();
  await preloadTerminal();
  render(<VadoTerminal {...props} />);
  expect(screen.getByTestId("view").textContent).toBe("tab-1");
  expect(document.querySelector(".vado-loading-splash")).toBeNull();
});
