import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useReducer, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GameListItem } from "./catalog";
import type { RunHost, SelectedGame } from "./dosRun";

const buildGameList = vi.fn();
vi.mock("./catalog", () => ({ buildGameList: (lang: string) => buildGameList(lang) }));
vi.mock("../api/backendApi", () => ({ isShellPresent: () => true }));

// The emulator's start is tested on its own; here a stand-in records what the player asks of it.
const { FakeRun } = vi.hoisted(() => {
  class FakeRun {
    static all: FakeRun[] = [];
    start = vi.fn(async () => {});
    pause = vi.fn();
    resume = vi.fn();
    resumeSound = vi.fn();
    suspendSound = vi.fn();
    focus = vi.fn();
    cancel = vi.fn();
    stats = {};
    constructor(
      readonly game: SelectedGame,
      readonly canvas: HTMLCanvasElement,
      readonly host: RunHost,
    ) {
      FakeRun.all.push(this);
    }
  }
  return { FakeRun };
});
type FakeRun = InstanceType<typeof FakeRun>;
vi.mock("./dosRun", async (importOriginal) => ({ ...(await importOriginal<object>()), DosRun: FakeRun }));

let store: { state: UiState; dispatch: (a: Action) => void } | null = null;
vi.mock("../shared/store", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useAppState: () => store,
}));

import { appReducer, loadInitialState, type Action, type TerminalTab, type UiState } from "../shared/store";
import { DosPlayer, selectedGameTitle } from "./DosPlayer";

const row = (name: string, extra: Partial<GameListItem> = {}): GameListItem => ({
  name,
  path: `/play/${name}`,
  size: 1,
  icon: "",
  title: "",
  ...extra,
});

// The store with a player mounted for every game tab, as the centre panel does.
function Harness({ initial }: { initial: UiState }): ReactElement {
  const [state, dispatch] = useReducer(appReducer, initial);
  store = { state, dispatch };
  return (
    <>
      {state.terminals
        .filter((t) => t.tool === "arcade")
        .map((t) => (
          <div key={t.id} data-tab={t.id}>
            <DosPlayer sessionId={t.id} />
          </div>
        ))}
    </>
  );
}

function mount(terminals: TerminalTab[], activeTerminalId: string, lang = "en") {
  const initial = { ...loadInitialState(), terminals, activeTerminalId, currentLang: lang };
  const view = render(<Harness initial={initial} />);
  return { ...view, state: () => (store as { state: UiState }).state };
}

const game = (id: string, toolData?: string): TerminalTab => ({ id, tool: "arcade", folderPath: null, toolData });
const empty = (id: string): TerminalTab => ({ id, tool: null, folderPath: null });
const key = (code: string): void => {
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code, cancelable: true }));
  });
};

beforeEach(() => {
  FakeRun.all = [];
  buildGameList.mockReset();
});
afterEach(() => {
  cleanup();
  store = null;
  vi.useRealTimers();
});

describe("choosing the game", () => {
  it.each<[string, GameListItem[], string | undefined, string | null]>([
    ["the tab's game in other letter case, without the picker", [row("a.jsdos"), row("fill.jsdos")], "FILL.JSDOS", "fill.jsdos"],
    ["the only game whatever the tab names", [row("keen.jsdos")], "other.jsdos", "keen.jsdos"],
    ["the picker for several games and no match", [row("a.jsdos"), row("b.jsdos")], "c.jsdos", null],
  ])("%s", async (_name, list, toolData, started) => {
    buildGameList.mockResolvedValue(list);
    const { container, findByText } = mount([game("g", toolData)], "g");
    if (started === null) {
      await findByText("a");
      expect(FakeRun.all).toHaveLength(0);
      expect(Array.from(container.querySelectorAll(".dos-picker-card")).map((c) => c.getAttribute("data-game"))).toEqual(["a.jsdos", "b.jsdos"]);
      fireEvent.click(container.querySelector('[data-game="b.jsdos"]') as Element);
      expect(FakeRun.all.map((r) => r.game.name)).toEqual(["b.jsdos"]);
      return;
    }
    await vi.waitFor(() => expect(FakeRun.all.map((r) => r.game.name)).toEqual([started]));
    expect(FakeRun.all[0]?.game.url).toBe(`/play/${started}`);
    expect(container.querySelector(".dos-picker")).toBeNull();
  });

  it("shows Loading... until the list is built, and an empty list turns the tab into an empty tab", async () => {
    let release: (rows: GameListItem[]) => void = () => {};
    buildGameList.mockImplementation(() => new Promise((r) => (release = r)));
    const view = mount([game("g")], "g");
    expect(view.container.textContent).toBe("Loading...");
    await act(async () => release([]));
    expect(view.state().terminals).toEqual([{ id: "g", tool: null, folderPath: null, toolData: undefined }]);
  });

  it("shows a start's error text in place of the game", async () => {
    buildGameList.mockResolvedValue([row("fill.jsdos")]);
    const { container } = mount([game("g")], "g");
    await vi.waitFor(() => expect(FakeRun.all).toHaveLength(1));
    act(() => FakeRun.all[0]?.host.onError("DOSBox engine not loaded"));
    expect(container.querySelector(".dos-player-error")?.textContent).toBe("DOSBox engine not loaded");
    expect(container.querySelector("canvas")).toBeNull();
  });
});

describe("F10 and F9", () => {
  async function started(terminals: TerminalTab[], active: string, count = 1) {
    buildGameList.mockResolvedValue([row("fill.jsdos")]);
    const view = mount(terminals, active);
    await vi.waitFor(() => expect(FakeRun.all).toHaveLength(count));
    return view;
  }

  it("with the game as the only tab, F10 hides it behind a new empty tab, and F10 brings it back", async () => {
    const view = await started([game("g")], "g");
    const run = FakeRun.all[0] as FakeRun;
    key("F10");
    const [hidden, added] = view.state().terminals;
    expect([hidden?.isHidden, added?.tool, view.state().activeTerminalId]).toEqual([true, null, added?.id]);
    expect(run.pause).toHaveBeenCalledTimes(1);

    vi.useFakeTimers();
    key("F10");
    expect([view.state().terminals[0]?.isHidden, view.state().activeTerminalId]).toEqual([false, "g"]);
    expect([run.resume.mock.calls.length, run.resumeSound.mock.calls.length]).toEqual([1, 1]);
    expect(run.focus).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(run.focus).toHaveBeenCalledTimes(1);
  });

  // With two game tabs each player answered F10 for itself: the active game hid and the other one came back at once.
  it("with two game tabs only the active one hides, and the next tab shown is not a hidden one", async () => {
    const view = await started([game("a"), game("b"), empty("c")], "b", 2);
    const [runA, runB] = FakeRun.all as [FakeRun, FakeRun];
    key("F10");
    expect(view.state().terminals.map((t) => t.isHidden === true)).toEqual([false, true, false]);
    expect(view.state().activeTerminalId).toBe("a");
    expect([runA.pause.mock.calls.length, runB.pause.mock.calls.length]).toEqual([0, 1]);
    key("F10");
    expect(view.state().terminals.map((t) => t.isHidden === true)).toEqual([true, true, false]);
    expect(view.state().activeTerminalId).toBe("c");
    // No game tab is active: the one hidden last comes back first.
    key("F10");
    expect(view.state().activeTerminalId).toBe("a");
    expect([runA.resume.mock.calls.length, runB.resume.mock.calls.length]).toEqual([1, 0]);
  });

  it("F9 toggles one game per press; unmuting while another tab is shown leaves the sound off until F10 shows the game", async () => {
    const view = await started([game("g"), empty("e")], "e");
    const run = FakeRun.all[0] as FakeRun;
    const player = (): Element => view.container.querySelector(".dos-player[data-game]") as Element;
    key("F9");
    expect(player().getAttribute("data-muted")).toBe("true");
    expect(run.suspendSound).toHaveBeenCalledTimes(1);
    key("F9");
    expect(player().getAttribute("data-muted")).toBe("false");
    expect(run.resumeSound).not.toHaveBeenCalled();
    key("F10");
    expect(view.state().activeTerminalId).toBe("g");
    expect(run.resumeSound).toHaveBeenCalledTimes(1);
  });

  it("a muted game stays silent when F10 brings it back", async () => {
    const view = await started([game("g"), empty("e")], "g");
    const run = FakeRun.all[0] as FakeRun;
    key("F9");
    key("F10");
    expect(view.state().activeTerminalId).toBe("e");
    key("F10");
    expect(view.state().activeTerminalId).toBe("g");
    expect(run.resume).toHaveBeenCalledTimes(1);
    expect(run.resumeSound).not.toHaveBeenCalled();
  });
});

describe("what the player shows", () => {
  it.each<[string, { name: string; title?: string }, string, string]>([
    ["the catalogue title", { name: "pal.jsdos", title: "My Title" }, "zh-CN", "My Title"],
    ["a pal bundle in Chinese", { name: "PAL95.jsdos" }, "zh-TW", "仙剑奇侠传"],
    ["a pal bundle elsewhere", { name: "pal.jsdos" }, "en", "Sword and Fairy"],
    ["a stardom bundle in Chinese", { name: "stardom2.jsdos" }, "zh-CN", "明星志愿"],
    ["a stardom bundle elsewhere", { name: "Stardom.JSDOS" }, "de", "Stardom"],
    ["any other name", { name: "commander_keen-4.JSDOS" }, "en", "commander keen 4"],
  ])("title: %s", (_name, g, lang, title) => {
    expect(selectedGameTitle(g, lang)).toBe(title);
  });

  it.each<[string, string]>([
    ["en", "[F9] Mute·[F10] Boss Key"],
    ["zh-CN", "[F9] 静音·[F10] 老板键"],
  ])("after the splash, the key hints in %s", async (lang, text) => {
    buildGameList.mockResolvedValue([row("fill.jsdos", { title: "Fill" })]);
    const view = mount([game("g")], "g", lang);
    await vi.waitFor(() => expect(FakeRun.all).toHaveLength(1));
    expect(view.container.querySelector(".vado-loading-splash .splash-label")?.textContent).toBe("Fill");
    expect(view.container.querySelector(".dos-hint-pill")).toBeNull();
    vi.useFakeTimers();
    act(() => FakeRun.all[0]?.host.onStarted());
    expect(view.container.querySelector(".vado-loading-splash.fade-out")).not.toBeNull();
    act(() => vi.advanceTimersByTime(600));
    expect(view.container.querySelector(".vado-loading-splash")).toBeNull();
    expect(view.container.querySelector(".dos-hint-pill")?.textContent).toBe(text);
  });
});
