import { describe, expect, it } from "vitest";
import { labelLang } from "../shared/LoadingSplash";
import {
  launchFailedTitle,
  menuPosition,
  overlayVisibility,
  splashLabel,
  splashShouldFade,
  type SplashInputs,
} from "./overlayRules";
import { translate } from "../testing/translateStandIn";

describe("overlayVisibility", () => {
  it.each([
    { name: "starting", f: { splash: true, hasOutput: false, exited: false, startFailed: false }, want: [true, false, false] },
    { name: "failed start under the splash", f: { splash: true, hasOutput: false, exited: false, startFailed: true }, want: [true, false, false] },
    { name: "failed start after the splash", f: { splash: false, hasOutput: false, exited: false, startFailed: true }, want: [false, true, false] },
    { name: "exited without output", f: { splash: false, hasOutput: false, exited: true, startFailed: false }, want: [false, true, false] },
    { name: "exited after output", f: { splash: false, hasOutput: true, exited: true, startFailed: false }, want: [false, false, true] },
    { name: "exited after output, splash still up", f: { splash: true, hasOutput: true, exited: true, startFailed: false }, want: [true, false, true] },
    { name: "running", f: { splash: false, hasOutput: true, exited: false, startFailed: false }, want: [false, false, false] },
  ])("$name", ({ f, want }) => {
    const v = overlayVisibility(f);
    expect([v.splash, v.launchFailed, v.exitBanner]).toEqual(want);
  });
});

describe("splashShouldFade", () => {
  const base = { elapsedMs: 0, exited: false, startFailed: false, altScreen: false, tool: "claude" };
  it.each([
    { name: "ended before 800 ms waits", s: { ...base, elapsedMs: 799, exited: true }, want: false },
    { name: "ended after 800 ms", s: { ...base, elapsedMs: 800, exited: true }, want: true },
    { name: "start failure", s: { ...base, elapsedMs: 900, startFailed: true }, want: true },
    { name: "alternate screen", s: { ...base, elapsedMs: 2000, altScreen: true }, want: true },
    { name: "shell at 3000 ms", s: { ...base, tool: "terminal", elapsedMs: 3000 }, want: false },
    { name: "shell after 3000 ms", s: { ...base, tool: "terminal", elapsedMs: 3001 }, want: true },
    { name: "agent after 3000 ms", s: { ...base, elapsedMs: 5000 }, want: false },
    { name: "agent after 15000 ms", s: { ...base, elapsedMs: 15001 }, want: true },
    // Output on the normal screen followed by silence: the prompt is drawn and the tool waits.
    { name: "quiet 500 ms after output", s: { ...base, elapsedMs: 2500, quietMs: 500 }, want: true },
    { name: "quiet 499 ms after output", s: { ...base, elapsedMs: 2500, quietMs: 499 }, want: false },
    { name: "no output yet", s: { ...base, elapsedMs: 2500, quietMs: null }, want: false },
    { name: "quiet output before 800 ms waits", s: { ...base, elapsedMs: 799, quietMs: 700 }, want: false },
    { name: "quiet output at 800 ms", s: { ...base, elapsedMs: 800, quietMs: 700 }, want: true },
    { name: "waiting for input", s: { ...base, elapsedMs: 1200, statusSinceStart: "wait_input" }, want: true },
    { name: "idle", s: { ...base, elapsedMs: 1200, statusSinceStart: "idle" }, want: true },
    { name: "working", s: { ...base, elapsedMs: 1200, statusSinceStart: "working" }, want: false },
    { name: "waiting for input before 800 ms", s: { ...base, elapsedMs: 500, statusSinceStart: "wait_input" }, want: false },
    { name: "working and still printing, at the cap", s: { ...base, elapsedMs: 15001, quietMs: 10, statusSinceStart: "working" }, want: true },
  ] as Array<{ name: string; s: SplashInputs; want: boolean }>)("$name", ({ s, want }) => {
    expect(splashShouldFade(s)).toBe(want);
  });
});

describe("labels", () => {
  it.each([
    ["insights_prerun", undefined, "Personality Test (1/2)"],
    ["pennox", "ignored", "Personality Test (2/2)"],
    ["claude", "Claude (beta)", "Claude (beta)"],
    ["codex", undefined, "Codex CLI"],
    ["remote", undefined, "Remote Terminal"],
    ["something-new", undefined, "Loading"],
  ])("splash label of %s", (tool, toolName, want) => {
    expect(splashLabel(tool, toolName, translate)).toBe(want);
  });

  it.each([
    ["gemini", undefined, "Gemini CLI"],
    ["terminal", "", "Terminal"],
    ["something-new", undefined, "Tool"],
  ])("launch-failed title of %s", (tool, toolName, want) => {
    expect(launchFailedTitle(tool, toolName, translate)).toBe(want);
  });

  it.each([
    ["Claude Code", "en"],
    ["终端", "zh"],
    ["ターミナル", "zh"],
    ["터미널", "zh"],
  ])("%s is set as %s", (text, lang) => {
    expect(labelLang(text)).toBe(lang);
  });
});

describe("menuPosition", () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [1000, 700, { left: 1024 - 164, top: 768 - 116 }],
    [900, 10, { left: 1024 - 164, top: 10 }],
  ])("right-click at %i,%i in a 1024x768 window", (x, y, want) => {
    expect(menuPosition(x, y, 1024, 768)).toEqual(want);
  });
});
