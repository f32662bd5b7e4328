import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ToolConfigEntry } from "../api/backendApi";
import { AppProvider } from "../shared/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import { ToolConfigModal } from "./ToolConfigModal";

const EMPTY: ToolConfigEntry = { command: "", extra_args: [], default_cwd: "", history_path: "" };

let shell: FakeShell;
let stored: Record<string, ToolConfigEntry>;
let failSet: boolean;
let closed: number;
let releaseGet: (() => void) | null;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tq-lang", "en");
  stored = {};
  failSet = false;
  closed = 0;
  releaseGet = null;
  shell = installFakeShell({
    get_tool_config: (args) => stored[(args as { tool: string }).tool] ?? EMPTY,
    set_tool_config: (args) => {
      if (failSet) throw "Cannot write tools.json: disk full";
      const { tool, entry } = args as { tool: string; entry: ToolConfigEntry };
      stored[tool] = entry;
      return null;
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
});

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function open(toolKey: string) {
  const view = render(
    <AppProvider>
      <ToolConfigModal toolKey={toolKey} toolLabel={`${toolKey} label`} onClose={() => closed++} />
    </AppProvider>,
  );
  await settle();
  const field = (name: string) => view.container.querySelector<HTMLInputElement>(`[name="${name}"]`);
  const button = (cls: string) => view.container.querySelector<HTMLButtonElement>(`.tool-config-${cls}`)!;
  const type = async (name: string, value: string) => {
    fireEvent.change(field(name)!, { target: { value } });
    await settle();
  };
  const click = async (cls: string) => {
    fireEvent.click(button(cls));
    await settle();
  };
  return { view, field, button, type, click };
}

function setCalls(): unknown[] {
  return shell.invoke.mock.calls.filter(([command]) => command === "set_tool_config").map(([, args]) => args);
}

describe("ToolConfigModal", () => {
  it("shows the defaults when nothing is stored; saving unchanged stores an all-empty entry and closes", async () => {
    const { field, click } = await open("claude");
    expect(field("command")?.value).toBe("claude");
    expect(field("history_path")?.value).toBe("~/.claude/projects");
    expect(field("command")?.getAttribute("spellcheck")).toBe("false");
    await click("save");
    expect(setCalls()).toEqual([{ tool: "claude", entry: EMPTY }]);
    expect(closed).toBe(1);
  });

  it("merges what is stored over the defaults and stores only the changed fields", async () => {
    stored.codex = { command: "/opt/codex", extra_args: ["--a", "--b"], default_cwd: "", history_path: "" };
    const { field, type, click } = await open("codex");
    expect(field("command")?.value).toBe("/opt/codex");
    expect(field("extra_args")?.value).toBe("--a\n--b");
    expect(field("history_path")?.value).toBe("~/.codex/sessions");
    await type("command", " codex ");
    await type("extra_args", "--a\n\n  --model x  ");
    await type("default_cwd", " /srv ");
    await click("save");
    expect(stored.codex).toEqual({ command: "", extra_args: ["--a", "--model x"], default_cwd: "/srv", history_path: "" });
  });

  it("qwen has no history field and saves the loaded history value", async () => {
    stored.qwen = { ...EMPTY, history_path: "/earlier" };
    const { field, click } = await open("qwen");
    expect(field("history_path")).toBeNull();
    await click("save");
    expect(stored.qwen).toEqual({ ...EMPTY, history_path: "/earlier" });
  });

  it("reset stores an all-empty entry, shows the defaults and stays open; cancel then closes", async () => {
    stored.gemini = { command: "gem", extra_args: ["-y"], default_cwd: "/w", history_path: "/h" };
    const { field, click } = await open("gemini");
    await click("reset");
    expect(stored.gemini).toEqual(EMPTY);
    expect(closed).toBe(0);
    expect([field("command")?.value, field("extra_args")?.value, field("default_cwd")?.value, field("history_path")?.value]).toEqual([
      "gemini",
      "",
      "",
      "~/.gemini/tmp",
    ]);
    await click("cancel");
    expect(closed).toBe(1);
  });

  it("a failed save or reset keeps the dialog open with the fields as edited", async () => {
    failSet = true;
    const { field, type, click, button } = await open("claude");
    await type("command", "claude-next");
    await click("save");
    await click("reset");
    expect(closed).toBe(0);
    expect(field("command")?.value).toBe("claude-next");
    expect(button("save").disabled).toBe(false);
  });

  it("a failed read shows the defaults; the buttons wait for the read", async () => {
    shell = installFakeShell({
      get_tool_config: () =>
        new Promise((_resolve, reject) => {
          releaseGet = () => reject("no home folder");
        }),
    });
    const { field, button } = await open("hermes");
    expect(field("command")).toBeNull();
    expect([button("save").disabled, button("reset").disabled, button("cancel").disabled]).toEqual([true, true, false]);
    releaseGet?.();
    await settle();
    expect(field("command")?.value).toBe("hermes");
    expect(button("save").disabled).toBe(false);
  });

  it("closing while the stored entry loads changes nothing later", async () => {
    let answer: ((e: ToolConfigEntry) => void) | undefined;
    shell = installFakeShell({ get_tool_config: () => new Promise<ToolConfigEntry>((resolve) => (answer = resolve)) });
    const { view } = await open("claude");
    view.unmount();
    answer?.({ ...EMPTY, command: "late" });
    await settle();
    expect(view.container.innerHTML).toBe("");
  });

  it("the backdrop closes it, a click inside does not", async () => {
    const { view } = await open("claude");
    fireEvent.click(view.container.querySelector(".tool-config-modal")!);
    expect(closed).toBe(0);
    fireEvent.click(view.container.querySelector(".tool-config-backdrop")!);
    expect(closed).toBe(1);
  });

  it("Escape closes it and reaches nothing under it", async () => {
    await open("claude");
    const under = vi.fn();
    document.addEventListener("keydown", under);
    fireEvent.keyDown(document.querySelector(".tool-config-modal input")!, { key: "Escape" });
    document.removeEventListener("keydown", under);
    expect(closed).toBe(1);
    expect(under).not.toHaveBeenCalled();
  });
});
