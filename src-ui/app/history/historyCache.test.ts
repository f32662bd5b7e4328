import { afterEach, describe, expect, it, vi } from "vitest";
import type { SavedSession } from "../api/backendApi";
import { translate } from "../i18n/translate";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import {
  ensureHistoryLoaded,
  getHistorySnapshot,
  relativeDate,
  resetHistoryCacheForTests,
  savedAtMillis,
  sortSessions,
  subscribeHistory,
  toolLabel,
  visibleSessions,
} from "./historyCache";

function session(id: string, savedAt: string, name = id): SavedSession {
  return { id, name, tool: "claude", cwd: "/p", session_token: "t", saved_at: savedAt, file_path: null, turn_count: null };
}

const en = (key: string, params?: Record<string, string | number | undefined>) => translate("en", key, params);

afterEach(() => {
  resetHistoryCacheForTests();
  removeFakeShell();
  vi.useRealTimers();
});

describe("savedAtMillis", () => {
  it.each<[string, string | null, number | undefined]>([
    ["seconds", "1718000000", 1718000000000],
    ["milliseconds", "1718000000000", 1718000000000],
    ["fractional seconds", "1718000000.5", 1718000000500],
    ["ISO text", "2024-06-10T06:13:20.000Z", 1718000000000],
    ["empty", "", 0],
    ["blank", "  ", 0],
    ["not a number", "yesterday", undefined],
    ["number with junk", "12ab", undefined],
    ["null", null, undefined],
  ])("%s", (_name, text, want) => {
    expect(savedAtMillis(text)).toBe(want);
  });
});

describe("order of the cached list", () => {
  it("is newest first whatever the unit, with empty and unreadable values last and ties in the backend's order", () => {
    const list = [
      session("empty", ""),
      session("old-ms", "1600000000000"),
      session("tie-a", "1718000000"),
      session("junk", "soon"),
      session("tie-b", "1718000000000"),
      session("iso", "2024-06-11T00:00:00Z"),
    ];
    expect(sortSessions(list).map((s) => s.id)).toEqual(["iso", "tie-a", "tie-b", "old-ms", "empty", "junk"]);
  });
});

describe("visible cards", () => {
  it("finds a name whatever the case of either side", () => {
    const list = [session("1", "1", "build a Snake game"), session("2", "2", "refactor")];
    expect(visibleSessions(list, "SNAKE").map((s) => s.id)).toEqual(["1"]);
    expect(visibleSessions(list, "").map((s) => s.id)).toEqual(["1", "2"]);
  });

  it("shows the first 30 of 45 matching sessions", () => {
    const list = sortSessions(Array.from({ length: 45 }, (_, i) => session(`s${i}`, String(1_700_000_000 + i))));
    const shown = visibleSessions(list, "");
    expect(shown).toHaveLength(30);
    expect(shown[0]?.id).toBe("s44");
    expect(shown[29]?.id).toBe("s15");
  });
});

describe("relative date", () => {
  // Local clock times, so the cases hold in any time zone.
  const monday8 = new Date(2026, 5, 15, 8, 0).getTime();
  const at = (d: Date) => String(d.getTime());
  it.each<[string, string, string]>([
    ["saved 59 minutes ago", at(new Date(monday8 - 59 * 60_000)), "Just now"],
    ["saved later than now", at(new Date(monday8 + 3_600_000)), "Just now"],
    ["earlier the same day", at(new Date(2026, 5, 15, 6, 30)), "Today"],
    ["the day before", at(new Date(2026, 5, 14, 9, 0)), "Yesterday"],
    ["Saturday 20:00, 36 hours before", at(new Date(2026, 5, 13, 20, 0)), "1 days ago"],
    ["six days before", at(new Date(2026, 5, 9, 8, 0)), "6 days ago"],
    ["seven days before", at(new Date(2026, 5, 8, 8, 0)), "Jun 8"],
    ["seconds instead of milliseconds", String(Math.floor(new Date(2026, 5, 9, 8, 0).getTime() / 1000)), "6 days ago"],
    ["an empty text (read as a day ago)", "", "Yesterday"],
  ])("%s", (_name, savedAt, want) => {
    expect(relativeDate(savedAt, monday8, en, "en")).toBe(want);
  });

  it("writes the short date for zh-CN in its own form", () => {
    const monday8 = new Date(2026, 5, 15, 8, 0).getTime();
    const text = relativeDate(String(new Date(2026, 4, 1, 8, 0).getTime()), monday8, en, "zh-CN");
    expect(text).toMatch(/5月\s*1日/);
  });
});

describe("tool labels", () => {
  it.each([
    ["claude", "Claude Code"],
    ["codex", "Codex CLI"],
    ["openclaw", "OpenClaw"],
    ["constructor", "Constructor"],
  ])("%s", (tool, label) => expect(toolLabel(tool)).toBe(label));
});

describe("the page-wide cache", () => {
  it("fetches once inside the shell, shares the answer and tells every listener", async () => {
    const answer = [session("a", "1"), session("b", "2")];
    const shell = installFakeShell({ get_native_history: () => answer });
    const seen: string[] = [];
    subscribeHistory(() => seen.push(getHistorySnapshot().status));
    ensureHistoryLoaded();
    ensureHistoryLoaded();
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("ready"));
    ensureHistoryLoaded();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["loading", "ready"]);
    expect(getHistorySnapshot().sessions.map((s) => s.id)).toEqual(["b", "a"]);
  });

  it("logs a failed fetch, empties the list and tries again the next time", async () => {
    let fail = true;
    installFakeShell({
      get_native_history: () => {
        if (fail) throw "scan failed";
        return [session("a", "1")];
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    ensureHistoryLoaded();
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("error"));
    expect(error).toHaveBeenCalledWith("[history-cache] fetch failed:", "scan failed");
    expect(getHistorySnapshot().sessions).toEqual([]);
    fail = false;
    ensureHistoryLoaded();
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("ready"));
    expect(getHistorySnapshot().sessions.map((s) => s.id)).toEqual(["a"]);
  });

  it("fetches nothing outside the shell", () => {
    ensureHistoryLoaded();
    expect(getHistorySnapshot().status).toBe("idle");
  });

  it("treats an absent answer as an empty list", async () => {
    installFakeShell({ get_native_history: () => null });
    ensureHistoryLoaded();
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("ready"));
    expect(getHistorySnapshot().sessions).toEqual([]);
  });
});
