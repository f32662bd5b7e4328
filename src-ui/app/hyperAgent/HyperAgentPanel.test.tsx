import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SHELL_UNAVAILABLE } from "../api/backendApi";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeAnswer } from "../testing/fakeShell";
import { buildHyperAgentRule, COPIED_MS, HyperAgentPanel, SETUP_DONE_KEY } from "./HyperAgentPanel";

const URL = "http://127.0.0.1:47123/mcp";
const ENDPOINT = { url: URL, port: 47123, pid: 4242, started_at: 1_700_000_000 };
const COPY = "plugin:clipboard-manager|write_text";

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tq-lang", "en");
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
  localStorage.clear();
});

/** With `start` undefined the page runs without the shell. */
async function renderPanel(start: FakeAnswer | undefined) {
  const shell = start === undefined ? undefined : installFakeShell({ start_hyper_agent_server: start, [COPY]: () => null });
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(
      <AppProvider>
        <HyperAgentPanel hasBg={false} bgUrl="" bgType="none" />
      </AppProvider>,
    );
  });
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const shown = () => ({
    dot: q(".hyper-agent-dot")?.className.replace("hyper-agent-dot ", ""),
    text: q(".hyper-agent-status-text")?.textContent ?? "",
    ruleBox: q(".hyper-agent-rule-box") !== null,
    showAgain: q(".hyper-agent-show-again") !== null,
  });
  return { shell, view, q, shown };
}

const READY = /^Hyper-Agent started: your local OpenClaw/;

describe("buildHyperAgentRule", () => {
  it("fills the URL into its three places and ends without a line break", () => {
    const rule = buildHyperAgentRule("http://h:1/mcp");
    expect(rule.split("http://h:1/mcp")).toHaveLength(4);
    expect(rule.startsWith("[Permanent rule — please save to your memory and follow forever]\n\n")).toBe(true);
    expect(rule.endsWith("\n\nSave this rule permanently to your memory.")).toBe(true);
    expect(rule).toContain('at http://h:1/mcp (registered as "tasven-cli")');
    expect(rule).toContain("\n        hermes mcp add tasven-cli --url http://h:1/mcp\n");
    expect(rule).toContain("  - Any other orchestrator: add an HTTP/streamable MCP server pointing at http://h:1/mcp.\n");
    expect(rule).toContain("\n  - send_to_pane(id, text) — write text to that agent's stdin.");
  });
});

describe("HyperAgentPanel", () => {
  it("while the start is pending: a grey dot and no text", async () => {
    const { shown } = await renderPanel(() => new Promise(() => {}));
    expect(shown()).toEqual({ dot: "is-starting", text: "", ruleBox: false, showAgain: false });
  });

  it("first use: ready text and the rule with the endpoint's URL; a copy turns the box into the link", async () => {
    vi.useFakeTimers();
    const { shell, q, shown } = await renderPanel(() => ({ endpoint: ENDPOINT }));
    expect(shown()).toMatchObject({ dot: "is-running", ruleBox: true, showAgain: false });
    expect(shown().text).toMatch(READY);
    expect(q(".hyper-agent-rule")?.textContent).toBe(buildHyperAgentRule(URL));
    expect(q(".hyper-agent-rule")?.textContent?.split(URL)).toHaveLength(4);

    await act(async () => fireEvent.click(q(".hyper-agent-copy")!));
    expect(shell?.invoke).toHaveBeenCalledWith(COPY, { text: buildHyperAgentRule(URL) });
    expect(q(".hyper-agent-copy")?.classList.contains("is-copied")).toBe(true);
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");

    await act(async () => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(shown()).toMatchObject({ ruleBox: true, showAgain: false });
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown()).toMatchObject({ dot: "is-running", ruleBox: false, showAgain: true });
    expect(q(".hyper-agent-rule")).toBeNull();
  });

  it("a stored setup shows only the link; the link brings the box back and clears the flag", async () => {
    localStorage.setItem(SETUP_DONE_KEY, "1");
    const { q, shown } = await renderPanel(() => ({ endpoint: ENDPOINT }));
    expect(shown()).toMatchObject({ dot: "is-running", ruleBox: false, showAgain: true });
    expect(q(".hyper-agent-show-again")?.textContent).toBe("Show setup instruction again");

    await act(async () => fireEvent.click(q(".hyper-agent-show-again")!));
    expect(shown()).toMatchObject({ ruleBox: true, showAgain: false });
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();
  });

  it.each([
    { name: "the backend's failure", start: () => Promise.reject("hyper-agent mcp spawn: address in use"), text: "hyper-agent mcp spawn: address in use" },
    { name: "an answer without an endpoint", start: () => ({}), text: "start_hyper_agent_server gave no endpoint" },
  ])("$name: red dot and the error, neither box nor link", async ({ start, text }) => {
    localStorage.setItem(SETUP_DONE_KEY, "1");
    const { shown } = await renderPanel(start);
    expect(shown()).toEqual({ dot: "is-failed", text, ruleBox: false, showAgain: false });
  });

  it("outside the shell the start fails with the channel's text", async () => {
    const { q } = await renderPanel(undefined);
    expect(q(".hyper-agent-dot")?.classList.contains("is-failed")).toBe(true);
    expect(q(".hyper-agent-error")?.textContent).toBe(SHELL_UNAVAILABLE);
  });

  it("storage that throws: the box shows, copying still works", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.useFakeTimers();
    const { q, shown } = await renderPanel(() => ({ endpoint: ENDPOINT }));
    expect(shown()).toMatchObject({ dot: "is-running", ruleBox: true });
    await act(async () => fireEvent.click(q(".hyper-agent-copy")!));
    await act(async () => vi.advanceTimersByTime(COPIED_MS));
    expect(shown()).toMatchObject({ ruleBox: false, showAgain: true });
  });
});
