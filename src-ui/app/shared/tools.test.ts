import { describe, expect, it } from "vitest";
import { describeTab } from "../center/TabStrip";
import { MULTI_AGENT_TOOLS } from "../grid/MultiAgentGrid";
import { SPLIT_TOOLS } from "../grid/FourSplitGrid";
import { toolLabel as historyLabel } from "../history/historyCache";
import { launchItems } from "../launchpad";
import { TOOLS, type ToolKey } from "./tools";

// The fault: each view kept its own table of names, and one agent was "Codex CLI" on the launchpad and "Codex" in
// the pane pickers. Every place that names an agent now shows the launchpad's name.
describe("one name per tool", () => {
  const t = (key: string) => `<${key}>`;
  const launchpad = new Map(launchItems(t).map((item) => [item.key, item.label]));
  const agents = (Object.keys(TOOLS) as ToolKey[]).filter((key) => launchpad.has(key) && "name" in TOOLS[key]);

  it.each(agents)("%s", (key) => {
    const name = launchpad.get(key)!;
    const pickers = [...MULTI_AGENT_TOOLS, ...SPLIT_TOOLS].filter((p) => p.key === key).map((p) => p.label);
    expect(new Set([name, ...pickers, historyLabel(key), describeTab({ id: "x", tool: key, folderPath: null }, false, t, []).title])).toEqual(
      new Set([name]),
    );
  });
});
