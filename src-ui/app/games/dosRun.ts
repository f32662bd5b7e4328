// One start of a DOS game: its bundle (from disk, or downloaded and cached), the emulator in a web worker, frames on
// the canvas, sound through a bounded queue, and the keyboard and mouse. `DosPlayer` makes one per selection and
// cancels it when the selection changes or the tab closes.
import { backendApi } from "../api/backendApi";
import { absolutePosition, dosKeyCode, movedPosition, PASS_THROUGH_CODES, usesPointerLock, type MousePosition } from "./dosInput";
import { FrameDrawer } from "./frameDrawer";
import { SoundQueue } from "./soundQueue";

export const EMULATORS_PATH = "/js-dos/emulators/";
export const ENGINE_MISSING = "DOSBox engine not loaded";
export const START_FAILED = "Failed to start DOSBox";
export const SCRIPT_PROCESSOR_FRAMES = 2048;
export const DEFAULT_SOUND_RATE = 44100;
/** The splash stays until more than this long after the selection... */
export const SPLASH_MIN_MS = 4000;
/** ...and more than this many frames have been drawn... */
export const SPLASH_MIN_FRAMES = 30;
/** ...or the picture has stood still this long. */
export const STILL_PICTURE_MS = 1000;
export const SPLASH_CHECK_MS = 250;

/**
 * When the loading splash may go: the first time that more than 4 s have passed since the selection and more than
 * 30 frames have been drawn. The emulator sends a frame only when the picture changes, so a game that shows a still
 * screen (a title waiting for a key) sends one frame and would keep the splash over it for good: a drawn picture
 * that has not changed for a second also ends the splash once the 4 s have passed.
 */
export class SplashRule {
  private frames = 0;
  private lastFrameAt = 0;
  private done = false;

  constructor(private readonly selectedAt: number) {}

  /** Counts a drawn frame; true when the splash goes now. */
  frame(now: number): boolean {
    this.frames++;
    this.lastFrameAt = now;
    return this.settle(now, this.frames > SPLASH_MIN_FRAMES);
  }

  /** A check between frames; true when the splash goes now. */
  tick(now: number): boolean {
    return this.settle(now, this.frames > 0 && now - this.lastFrameAt >= STILL_PICTURE_MS);
  }

  private settle(now: number, enough: boolean): boolean {
    if (this.done || !enough || now - this.selectedAt <= SPLASH_MIN_MS) return false;
    this.done = true;
    return true;
  }

  get finished(): boolean {
    return this.done;
  }
}

/** The part of the emulator's command interface the player uses. */
export interface DosCommandInterface {
  events(): {
    onFrameSize(consumer: (width: number, height: number) => void): void;
    onFrame(consumer: (rgb: Uint8Array | null, rgba: Uint8Array | null) => void): void;
    onSoundPush(consumer: (samples: Float32Array) => void): void;
  };
  soundFrequency(): number;
  sendKeyEvent(code: number, pressed: boolean): void;
  sendMouseMotion(x: number, y: number): void;
  sendMouseButton(button: number, pressed: boolean): void;
  pause(): void;
  resume(): void;
  exit(): Promise<void> | void;
}

/** The global the emulator package's script defines. */
export interface DosEmulators {
  pathPrefix: string;
  bundleUpdateConfig?: (bundle: Uint8Array, config: { dosboxConf: string; jsdosConf: { version: string } }) => Promise<Uint8Array>;
  dosboxWorker(init: Uint8Array[]): Promise<DosCommandInterface>;
}

export interface SelectedGame {
  name: string;
  url: string;
  title: string;
  dosbox_conf?: string;
}

/** What the player shows, and the state a run reads from it. */
export interface RunHost {
  shellPresent: boolean;
  /** The tab is the active tab and not hidden: keys go to the game. */
  isActiveForInput(): boolean;
  isActiveTab(): boolean;
  isMuted(): boolean;
  onError(text: string): void;
  /** Called once, the first time the splash rule holds. */
  onStarted(): void;
}

/** Figures of the frames of one run, read by the benchmark. */
export interface FrameStats {
  /** Frames the emulator sent. */
  received: number;
  /** Frames put on the canvas. */
  drawn: number;
  /** Page time in the frame handler: conversion and putImageData. */
  drawMs: number;
  /** The part of drawMs spent converting RGB to RGBA. */
  convertMs: number;
  width: number;
  height: number;
}

const log = (...args: unknown[]): void => console.log("[DosPlayer]", ...args);

function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message !== "") return error.message;
  if (typeof error === "string" && error !== "") return error;
  return fallback;
}

/** The names of an object's functions, its class's methods included. */
function operationNames(target: object): string[] {
  const names = new Set(Object.keys(target));
  for (let proto = Object.getPrototypeOf(target); proto !== null && proto !== Object.prototype; proto = Object.getPrototypeOf(proto)) {
    for (const name of Object.getOwnPropertyNames(proto)) names.add(name);
  }
  names.delete("constructor");
  return [...names].filter((name) => typeof (target as Record<string, unknown>)[name] === "function");
}

function emulatorsGlobal(): DosEmulators | undefined {
  return (globalThis as { emulators?: DosEmulators }).emulators;
}

/** The bundle's bytes: downloaded (and then cached on disk) for an address, read through the backend for a path. */
export async function loadBundle(game: SelectedGame, shellPresent: boolean): Promise<Uint8Array> {
  if (game.url.startsWith("http")) {
    const response = await fetch(game.url, { cache: "no-store" });
    if (!response.ok) throw new Error(`Failed to fetch ${game.url}: ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (shellPresent) {
      try {
        await backendApi.saveJsdosBundle(game.name, bytes);
        console.log(`[DosPlayer] Successfully cached ${game.name} to local disk`);
      } catch (error) {
        console.error(`[DosPlayer] Failed to cache ${game.name} locally:`, error);
      }
    }
    return bytes;
  }
  let numbers: number[];
  try {
    numbers = await backendApi.readJsdosBundle(game.url);
  } catch (error) {
    console.error("[DosPlayer]", error);
    throw new Error(START_FAILED);
  }
  return Uint8Array.from(numbers);
}

type Listener = [EventTarget, string, EventListener, boolean];

export class DosRun {
  private cancelled = false;
  private ci: DosCommandInterface | null = null;
  private audio: AudioContext | null = null;
  private processor: ScriptProcessorNode | null = null;
  private listeners: Listener[] = [];
  private splashTimer: ReturnType<typeof setInterval> | null = null;
  private mouse: MousePosition = { x: 0.5, y: 0.5 };
  readonly stats: FrameStats = { received: 0, drawn: 0, drawMs: 0, convertMs: 0, width: 0, height: 0 };

  constructor(
    private readonly game: SelectedGame,
    private readonly canvas: HTMLCanvasElement,
    private readonly host: RunHost,
    /** When the game was selected (Date.now()): the splash rule counts from there. */
    selectedAt: number = Date.now(),
  ) {
    this.splash = new SplashRule(selectedAt);
  }

  private readonly splash: SplashRule;

  private endSplash(): void {
    if (this.splashTimer !== null) clearInterval(this.splashTimer);
    this.splashTimer = null;
    this.host.onStarted();
  }

  /** Starts the game; failures are shown through the host. Resolves when the emulator runs or the start ended. */
  async start(): Promise<void> {
    const emulators = emulatorsGlobal();
    if (emulators === undefined) {
      this.host.onError(ENGINE_MISSING);
      return;
    }
    try {
      emulators.pathPrefix = EMULATORS_PATH;
      let bundle = await loadBundle(this.game, this.host.shellPresent);
      if (this.game.dosbox_conf !== undefined && this.game.dosbox_conf !== "" && typeof emulators.bundleUpdateConfig === "function") {
        try {
          bundle = await emulators.bundleUpdateConfig(bundle, {
            dosboxConf: this.game.dosbox_conf,
            jsdosConf: { version: "8.xx" },
          });
        } catch (error) {
          console.warn("[DosPlayer] bundleUpdateConfig failed, using original bundle:", error);
        }
      }
      if (this.cancelled) return;
      const ci = await emulators.dosboxWorker([bundle]);
      if (this.cancelled) {
        await Promise.resolve(ci.exit()).catch(() => {});
        return;
      }
      this.ci = ci;
      log("Emulator started, CI:", operationNames(ci));
      this.attach(ci);
    } catch (error) {
      if (this.cancelled) return;
      console.error("[DosPlayer]", error);
      this.host.onError(errorText(error, START_FAILED));
    }
  }

  private listen(target: EventTarget, type: string, handler: EventListener, capture = false): void {
    target.addEventListener(type, handler, capture);
    this.listeners.push([target, type, handler, capture]);
  }

  private attach(ci: DosCommandInterface): void {
    const drawer = new FrameDrawer(this.canvas);
    const events = ci.events();
    events.onFrameSize((width, height) => {
      drawer.resize(width, height);
      this.stats.width = width;
      this.stats.height = height;
    });
    events.onFrame((rgb, rgba) => {
      if (this.cancelled) return;
      this.stats.received++;
      const t0 = performance.now();
      if (!drawer.fill(rgb, rgba)) return;
      const t1 = performance.now();
      drawer.put();
      this.stats.convertMs += t1 - t0;
      this.stats.drawMs += performance.now() - t0;
      this.stats.drawn++;
      if (this.splash.frame(Date.now())) this.endSplash();
    });
    this.splashTimer = setInterval(() => {
      if (this.splash.tick(Date.now())) this.endSplash();
    }, SPLASH_CHECK_MS);
    this.startSound(ci, events);
    this.attachKeyboard(ci);
    this.attachMouse(ci);
    this.canvas.focus();
  }

  private startSound(ci: DosCommandInterface, events: ReturnType<DosCommandInterface["events"]>): void {
    const rate = ci.soundFrequency() || DEFAULT_SOUND_RATE;
    const queue = new SoundQueue(rate);
    events.onSoundPush((samples) => {
      if (!this.cancelled) queue.push(samples);
    });
    try {
      const audio = new AudioContext({ sampleRate: rate });
      const processor = audio.createScriptProcessor(SCRIPT_PROCESSOR_FRAMES, 0, 1);
      processor.onaudioprocess = (event) => queue.fill(event.outputBuffer.getChannelData(0));
      processor.connect(audio.destination);
      this.audio = audio;
      this.processor = processor;
    } catch (error) {
      // No audio device or no Web Audio: the game plays silently.
      console.warn("[DosPlayer] No sound:", error);
      return;
    }
    if (this.host.isMuted() || !this.host.isActiveTab()) void this.audio.suspend().catch(() => {});
    // The web view may keep the output suspended until a user gesture.
    const activeAtStart = this.host.isActiveTab();
    const onGesture: EventListener = () => {
      if (!this.host.isMuted() && activeAtStart) this.resumeSound();
    };
    for (const type of ["click", "keydown"]) {
      const once: EventListener = (event) => {
        document.removeEventListener(type, once, true);
        this.listeners = this.listeners.filter((l) => l[2] !== once);
        onGesture(event);
      };
      this.listen(document, type, once, true);
    }
  }

  private attachKeyboard(ci: DosCommandInterface): void {
    const onKey = (pressed: boolean): EventListener => (event) => {
      const key = event as KeyboardEvent;
      if (!this.host.isActiveForInput() || PASS_THROUGH_CODES.has(key.code)) return;
      const code = dosKeyCode(key);
      if (code === null) return;
      key.preventDefault();
      key.stopImmediatePropagation();
      ci.sendKeyEvent(code, pressed);
    };
    this.listen(window, "keydown", onKey(true), true);
    this.listen(window, "keyup", onKey(false), true);
  }

  private attachMouse(ci: DosCommandInterface): void {
    const canvas = this.canvas;
    const locking = usesPointerLock(this.game.name);
    const box = (): { left: number; top: number; width: number; height: number } => {
      // The canvas keeps its aspect ratio inside its box (object-fit: contain): positions are taken on the picture.
      const rect = canvas.getBoundingClientRect();
      const scale = Math.min(rect.width / (canvas.width || 1), rect.height / (canvas.height || 1));
      const width = (canvas.width || 1) * scale;
      const height = (canvas.height || 1) * scale;
      return { left: (rect.width - width) / 2, top: (rect.height - height) / 2, width, height };
    };
    this.listen(canvas, "mousemove", (event) => {
      const move = event as MouseEvent;
      const b = box();
      this.mouse =
        locking && document.pointerLockElement === canvas
          ? movedPosition(this.mouse, move.movementX, move.movementY, b.width, b.height)
          : absolutePosition(move.offsetX - b.left, move.offsetY - b.top, b.width, b.height);
      ci.sendMouseMotion(this.mouse.x, this.mouse.y);
    });
    this.listen(canvas, "mousedown", (event) => {
      const press = event as MouseEvent;
      press.preventDefault();
      canvas.focus();
      if (locking && document.pointerLockElement !== canvas) {
        try {
          const request = canvas.requestPointerLock() as unknown;
          if (request instanceof Promise) request.catch(() => {});
        } catch {
          // Refused (no user gesture, or not supported): the absolute position still works.
        }
      }
      ci.sendMouseButton(press.button === 0 ? 0 : 1, true);
    });
    this.listen(canvas, "mouseup", (event) => {
      ci.sendMouseButton((event as MouseEvent).button === 0 ? 0 : 1, false);
    });
    this.listen(canvas, "contextmenu", (event) => event.preventDefault());
  }

  resumeSound(): void {
    void this.audio?.resume().catch(() => {});
  }

  suspendSound(): void {
    void this.audio?.suspend().catch(() => {});
  }

  pause(): void {
    try {
      this.ci?.pause();
    } catch {
      // The worker is gone; nothing to pause.
    }
    this.suspendSound();
  }

  resume(): void {
    try {
      this.ci?.resume();
    } catch {
      // As for pause().
    }
  }

  focus(): void {
    this.canvas.focus();
  }

  /** Stops the start if it is still on its way, and tears down what it made. */
  cancel(): void {
    this.cancelled = true;
    if (this.splashTimer !== null) clearInterval(this.splashTimer);
    this.splashTimer = null;
    for (const [target, type, handler, capture] of this.listeners) target.removeEventListener(type, handler, capture);
    this.listeners = [];
    if (this.processor !== null) {
      this.processor.onaudioprocess = null;
      this.processor.disconnect();
      this.processor = null;
    }
    if (this.audio !== null) {
      void this.audio.close().catch(() => {});
      this.audio = null;
    }
    const ci = this.ci;
    this.ci = null;
    if (ci !== null) {
      Promise.resolve()
        .then(() => ci.exit())
        .catch((error: unknown) => console.warn("[DosPlayer] Emulator exit failed:", error));
    }
  }
}
