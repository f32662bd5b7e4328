import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const readJsdosBundle = vi.fn();
const saveJsdosBundle = vi.fn();
vi.mock("../api/backendApi", () => ({
  backendApi: {
    readJsdosBundle: (path: string) => readJsdosBundle(path),
    saveJsdosBundle: (name: string, bytes: Uint8Array) => saveJsdosBundle(name, bytes),
  },
}));

import { DosRun, ENGINE_MISSING, START_FAILED, type DosCommandInterface, type RunHost, type SelectedGame } from "./dosRun";

// ---- A stand-in emulator and canvas ----

function fakeEmulator() {
  let onSize: (w: number, h: number) => void = () => {};
  let onFrame: (rgb: Uint8Array | null, rgba: Uint8Array | null) => void = () => {};
  const ci = {
    events: () => ({
      onFrameSize: (c: typeof onSize) => (onSize = c),
      onFrame: (c: typeof onFrame) => (onFrame = c),
      onSoundPush: () => {},
    }),
    soundFrequency: vi.fn(() => 0),
    sendKeyEvent: vi.fn(),
    sendMouseMotion: vi.fn(),
    sendMouseButton: vi.fn(),
    pause: vi.fn(),
    resume: vi.fn(),
    exit: vi.fn(async () => {}),
  };
  return {
    ci,
    size: (w: number, h: number) => onSize(w, h),
    frame: (rgb: Uint8Array | null, rgba: Uint8Array | null = null) => onFrame(rgb, rgba),
  };
}
type FakeEmulator = ReturnType<typeof fakeEmulator>;

let emulator: FakeEmulator;
let emulators: { pathPrefix: string; dosboxWorker: ReturnType<typeof vi.fn>; bundleUpdateConfig?: ReturnType<typeof vi.fn> };
let image: { data: Uint8ClampedArray; width: number; height: number } | null;
const putImageData = vi.fn();

function host(over: Partial<RunHost> = {}): RunHost & { errors: string[]; started: number } {
  const h = {
    errors: [] as string[],
    started: 0,
    shellPresent: true,
    isActiveForInput: () => true,
    isActiveTab: () => true,
    isMuted: () => false,
    onError: (text: string) => h.errors.push(text),
    onStarted: () => h.started++,
    ...over,
  };
  return h;
}

const localGame: SelectedGame = { name: "fill.jsdos", url: "/home/u/.tasven-cli/play/fill.jsdos", title: "Fill" };
const remoteGame: SelectedGame = { name: "keen.jsdos", url: "https://cdn.test/keen.jsdos", title: "Keen" };

let runs: DosRun[] = [];
function makeRun(game: SelectedGame, h: RunHost, selectedAt?: number): DosRun {
  const canvas = document.createElement("canvas");
  document.body.appendChild(canvas);
  const run = new DosRun(game, canvas, h, selectedAt);
  runs.push(run);
  return run;
}

beforeEach(() => {
  emulator = fakeEmulator();
  emulators = { pathPrefix: "", dosboxWorker: vi.fn(async () => emulator.ci) };
  vi.stubGlobal("emulators", emulators);
  readJsdosBundle.mockReset().mockResolvedValue([1, 2, 3]);
  saveJsdosBundle.mockReset().mockResolvedValue(null);
  image = null;
  putImageData.mockReset();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => ({
    createImageData: (width: number, height: number) => (image = { data: new Uint8ClampedArray(width * height * 4), width, height }),
    putImageData,
  })) as unknown as typeof HTMLCanvasElement.prototype.getContext);
  // Quiet the expected logs; tests that care look at the spies.
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  for (const run of runs) run.cancel();
  runs = [];
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const started = (): Uint8Array => emulators.dosboxWorker.mock.calls[0]?.[0]?.[0] as Uint8Array;

describe("getting the bundle and starting", () => {
  it("reads a local bundle through the backend and starts the worker with its bytes from the emulators folder", async () => {
    await makeRun(localGame, host()).start();
    expect(readJsdosBundle).toHaveBeenCalledWith(localGame.url);
    expect(Array.from(started())).toEqual([1, 2, 3]);
    expect(emulators.pathPrefix).toBe("/js-dos/emulators/");
    expect(saveJsdosBundle).not.toHaveBeenCalled();
    const [, , operations] = vi.mocked(console.log).mock.calls.find((call) => call[1] === "Emulator started, CI:") ?? [];
    expect(operations).toEqual(expect.arrayContaining(["events", "sendKeyEvent", "exit"]));
  });

  it("downloads past the browser cache and caches the bytes under the game's name", async () => {
    const fetchMock = vi.fn(async () => new Response(new Uint8Array([9, 8])));
    vi.stubGlobal("fetch", fetchMock);
    await makeRun(remoteGame, host()).start();
    expect(fetchMock).toHaveBeenCalledWith(remoteGame.url, { cache: "no-store" });
    expect(saveJsdosBundle.mock.calls.map(([name, bytes]) => [name, Array.from(bytes as Uint8Array)])).toEqual([["keen.jsdos", [9, 8]]]);
    expect(Array.from(started())).toEqual([9, 8]);
  });

  it("a failed cache is logged and the game starts", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(new Uint8Array([7]))));
    saveJsdosBundle.mockRejectedValue("disk full");
    const h = host();
    await makeRun(remoteGame, h).start();
    expect(console.error).toHaveBeenCalledWith("[DosPlayer] Failed to cache keen.jsdos locally:", "disk full");
    expect(h.errors).toEqual([]);
    expect(Array.from(started())).toEqual([7]);
  });

  it.each<[string, () => void, SelectedGame, string]>([
    ["no emulator package", () => vi.stubGlobal("emulators", undefined), localGame, ENGINE_MISSING],
    ["an error status", () => vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 }))), remoteGame, "Failed to fetch https://cdn.test/keen.jsdos: 404"],
    ["a network failure", () => vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed")))), remoteGame, "Load failed"],
    ["an unreadable local bundle", () => readJsdosBundle.mockRejectedValue("Bundle not found: x"), localGame, START_FAILED],
    ["an emulator that fails with a text", () => emulators.dosboxWorker.mockRejectedValue(new Error("wasm: out of memory")), localGame, "wasm: out of memory"],
    ["an emulator that fails without one", () => emulators.dosboxWorker.mockRejectedValue(undefined), localGame, START_FAILED],
  ])("%s shows its error text", async (_name, arrange, game, text) => {
    arrange();
    const h = host();
    await makeRun(game, h).start();
    expect(h.errors).toEqual([text]);
  });

  it("a game with a DOSBox configuration starts the updated bundle; a failed update starts the original", async () => {
    emulators.bundleUpdateConfig = vi.fn(async () => new Uint8Array([42]));
    const game = { ...localGame, dosbox_conf: "[cpu]\ncycles=max" };
    await makeRun(game, host()).start();
    expect(emulators.bundleUpdateConfig.mock.calls[0]?.[1]).toEqual({ dosboxConf: "[cpu]\ncycles=max", jsdosConf: { version: "8.xx" } });
    expect(Array.from(started())).toEqual([42]);

    emulators.dosboxWorker.mockClear();
    emulators.bundleUpdateConfig.mockRejectedValue(new Error("bad zip"));
    const h = host();
    await makeRun(game, h).start();
    expect(Array.from(started())).toEqual([1, 2, 3]);
    expect(h.errors).toEqual([]);
  });

  it("a start cancelled while the emulator starts exits it and never draws or takes keys", async () => {
    let release: (ci: DosCommandInterface) => void = () => {};
    emulators.dosboxWorker.mockImplementation(() => new Promise((r) => (release = r)));
    const run = makeRun(localGame, host());
    const starting = run.start();
    await vi.waitFor(() => expect(emulators.dosboxWorker).toHaveBeenCalled());
    run.cancel();
    release(emulator.ci as unknown as DosCommandInterface);
    await starting;
    expect(emulator.ci.exit).toHaveBeenCalled();
    emulator.size(320, 200);
    emulator.frame(new Uint8Array(320 * 200 * 3));
    window.dispatchEvent(new KeyboardEvent("keydown", { keyCode: 65, code: "KeyA" }));
    expect(putImageData).not.toHaveBeenCalled();
    expect(emulator.ci.sendKeyEvent).not.toHaveBeenCalled();
  });

  it("a start cancelled while the bundle loads never starts the emulator", async () => {
    let release: (bytes: number[]) => void = () => {};
    readJsdosBundle.mockImplementation(() => new Promise((r) => (release = r)));
    const run = makeRun(localGame, host());
    const starting = run.start();
    run.cancel();
    release([1]);
    await starting;
    expect(emulators.dosboxWorker).not.toHaveBeenCalled();
  });
});

describe("frames", () => {
  it("ignores frames before the first size, then draws RGB into one buffer per size", async () => {
    await makeRun(localGame, host()).start();
    emulator.frame(new Uint8Array([1, 2, 3]));
    expect(putImageData).not.toHaveBeenCalled();
    emulator.size(2, 1);
    const buffer = image;
    emulator.frame(new Uint8Array([10, 20, 30, 40, 50, 60]));
    emulator.frame(new Uint8Array([11, 21, 31, 41, 51, 61]));
    expect(image).toBe(buffer);
    expect(Array.from(image?.data ?? [])).toEqual([11, 21, 31, 255, 41, 51, 61, 255]);
    expect(putImageData).toHaveBeenCalledTimes(2);
    emulator.size(1, 1);
    expect(image).not.toBe(buffer);
  });

  it.each<[string, number[], number, boolean]>([
    // [frame times in ms after the selection], the time the check ends, whether the splash has gone
    ["40 frames at once keep it for 4 s", Array.from({ length: 40 }, () => 0), 3999, false],
    ["the first frame after 4 s ends it once 30 are drawn", [...Array.from({ length: 31 }, (_, i) => i * 100), 4100], 4100, true],
    ["30 frames are not enough while frames keep coming", Array.from({ length: 30 }, (_, i) => 1000 + i * 120), 4600, false],
    // The emulator sends a frame only when the picture changes: a still title screen kept the splash over it for good.
    ["a still picture ends it once 4 s have passed", [0], 4300, true],
    ["a picture still for less than a second keeps it", [3500], 4300, false],
    ["no frame at all keeps it", [], 10000, false],
  ])("splash: %s", async (_name, times, end, gone) => {
    vi.useFakeTimers({ now: 0 });
    const h = host();
    const run = makeRun(localGame, h, 0);
    await run.start();
    emulator.size(1, 1);
    let at = 0;
    for (const t of times) {
      await vi.advanceTimersByTimeAsync(t - at);
      at = t;
      emulator.frame(new Uint8Array(3));
    }
    await vi.advanceTimersByTimeAsync(end - at);
    expect(h.started).toBe(gone ? 1 : 0);
    await vi.advanceTimersByTimeAsync(5000);
    emulator.frame(new Uint8Array(3));
    expect(h.started).toBeLessThanOrEqual(1);
  });
});

describe("keyboard", () => {
  const key = (type: "keydown" | "keyup", keyCode: number, code: string): KeyboardEvent => {
    const event = new KeyboardEvent(type, { keyCode, code, cancelable: true, bubbles: true });
    document.body.dispatchEvent(event);
    return event;
  };

  it("sends mapped presses and releases and keeps them from the rest of the interface", async () => {
    await makeRun(localGame, host()).start();
    const elsewhere = vi.fn();
    document.body.addEventListener("keydown", elsewhere);
    const press = key("keydown", 38, "ArrowUp");
    key("keyup", 38, "ArrowUp");
    key("keydown", 17, "ControlLeft");
    key("keydown", 67, "KeyC");
    key("keydown", 229, "KeyQ");
    expect(emulator.ci.sendKeyEvent.mock.calls).toEqual([[265, true], [265, false], [341, true], [67, true], [81, true]]);
    expect(press.defaultPrevented).toBe(true);
    expect(elsewhere).not.toHaveBeenCalled();
  });

  it.each<[string, number, string, boolean]>([
    ["F9 (mute)", 120, "F9", true],
    ["F10 (boss key)", 121, "F10", true],
    ["F12 (developer tools)", 123, "F12", true],
    ["a key while the tab is not active for input", 65, "KeyA", false],
    ["an input-method key with no known physical key", 229, "Quote", true],
  ])("leaves %s to the interface", async (_name, keyCode, code, activeForInput) => {
    await makeRun(localGame, host({ isActiveForInput: () => activeForInput })).start();
    const event = key("keydown", keyCode, code);
    expect(emulator.ci.sendKeyEvent).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it("stops taking keys and exits the emulator when torn down", async () => {
    const run = makeRun(localGame, host());
    await run.start();
    run.cancel();
    key("keydown", 65, "KeyA");
    expect(emulator.ci.sendKeyEvent).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(emulator.ci.exit).toHaveBeenCalledTimes(1));
  });
});

describe("mouse", () => {
  it("sends the position on the picture and the buttons, left 0 and any other 1", async () => {
    const run = makeRun(localGame, host());
    await run.start();
    emulator.size(320, 200);
    const canvas = document.querySelector("canvas") as HTMLCanvasElement;
    // Displayed at 640x400 inside a 640x500 box: 50 px of letterbox above and below.
    vi.spyOn(canvas, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 640, 500));
    const move = (x: number, y: number): void => {
      const event = new MouseEvent("mousemove");
      Object.defineProperties(event, { offsetX: { value: x }, offsetY: { value: y } });
      canvas.dispatchEvent(event);
    };
    move(320, 250);
    move(-10, 10);
    move(700, 480);
    expect(emulator.ci.sendMouseMotion.mock.calls).toEqual([[0.5, 0.5], [0, 0], [1, 1]]);
    canvas.dispatchEvent(new MouseEvent("mousedown", { button: 0, cancelable: true }));
    canvas.dispatchEvent(new MouseEvent("mouseup", { button: 0 }));
    canvas.dispatchEvent(new MouseEvent("mousedown", { button: 2, cancelable: true }));
    expect(emulator.ci.sendMouseButton.mock.calls).toEqual([[0, true], [0, false], [1, true]]);
    const menu = new MouseEvent("contextmenu", { cancelable: true });
    canvas.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });

  it("in pointer-lock mode asks for the lock on a press and adds up the locked pointer's movement, stopping at the edges", async () => {
    const run = makeRun({ ...localGame, name: "RedAlert.jsdos" }, host());
    await run.start();
    emulator.size(320, 200);
    const canvas = document.querySelector("canvas") as HTMLCanvasElement;
    vi.spyOn(canvas, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 640, 400));
    const requestPointerLock = vi.fn();
    Object.assign(canvas, { requestPointerLock });
    let locked: Element | null = null;
    Object.defineProperty(document, "pointerLockElement", { configurable: true, get: () => locked });
    try {
      canvas.dispatchEvent(new MouseEvent("mousedown", { button: 0, cancelable: true }));
      expect(requestPointerLock).toHaveBeenCalledTimes(1);
      locked = canvas;
      canvas.dispatchEvent(new MouseEvent("mousedown", { button: 0, cancelable: true }));
      expect(requestPointerLock).toHaveBeenCalledTimes(1);
      const move = (dx: number, dy: number): void => {
        const event = new MouseEvent("mousemove");
        Object.defineProperties(event, { movementX: { value: dx }, movementY: { value: dy }, offsetX: { value: 0 }, offsetY: { value: 0 } });
        canvas.dispatchEvent(event);
      };
      move(160, -100);
      move(6400, -4000);
      move(-64, 40);
      expect(emulator.ci.sendMouseMotion.mock.calls).toEqual([[0.75, 0.25], [1, 0], [0.9, 0.1]]);
    } finally {
      delete (document as { pointerLockElement?: unknown }).pointerLockElement;
    }
  });
});
