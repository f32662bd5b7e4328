import { describe, expect, it } from "vitest";
import { absolutePosition, dosKeyCode, movedPosition, usesPointerLock } from "./dosInput";
import { SoundQueue } from "./soundQueue";

describe("key codes", () => {
  it.each<[string, number, string, number | null]>([
    ["Backspace", 8, "Backspace", 259],
    ["Tab", 9, "Tab", 258],
    ["Enter", 13, "Enter", 257],
    ["Shift", 16, "ShiftLeft", 340],
    ["Control", 17, "ControlRight", 341],
    ["Alt", 18, "AltLeft", 342],
    ["Pause", 19, "Pause", 284],
    ["Escape", 27, "Escape", 256],
    ["Page Up", 33, "PageUp", 266],
    ["Page Down", 34, "PageDown", 267],
    ["End", 35, "End", 269],
    ["Home", 36, "Home", 268],
    ["Left", 37, "ArrowLeft", 263],
    ["Up", 38, "ArrowUp", 265],
    ["Right", 39, "ArrowRight", 262],
    ["Down", 40, "ArrowDown", 264],
    ["Insert", 45, "Insert", 260],
    ["Delete", 46, "Delete", 261],
    ["F1", 112, "F1", 290],
    ["F12", 123, "F12", 301],
    ["Num Lock", 144, "NumLock", 282],
    ["Scroll Lock", 145, "ScrollLock", 281],
    ["a letter passes unchanged", 65, "KeyA", 65],
    ["a digit passes unchanged", 55, "Digit7", 55],
    ["the space bar passes unchanged", 32, "Space", 32],
    ["an unlisted code passes unchanged", 186, "Semicolon", 186],
    // An input method reports 229; some synthetic events report 0. The physical key then decides.
    ["229 falls back to the physical key", 229, "ArrowUp", 265],
    ["0 falls back to a letter key", 0, "KeyZ", 90],
    ["0 falls back to a function key", 0, "F5", 294],
    ["229 with the right Shift", 229, "ShiftRight", 340],
    ["229 with a digit", 229, "Digit0", 48],
    ["229 on a key the fall-back table lacks is dropped", 229, "Semicolon", null],
    ["0 with no physical key is dropped", 0, "", null],
    ["an inherited property name is not a key", 0, "toString", null],
  ])("%s", (_name, keyCode, code, expected) => {
    expect(dosKeyCode({ keyCode, code })).toBe(expected);
  });
});

describe("mouse position", () => {
  it.each<[string, [number, number], [number, number]]>([
    ["inside", [160, 50], [0.5, 0.25]],
    ["left of and above the canvas", [-20, -1], [0, 0]],
    ["past the right and bottom edges", [400, 250], [1, 1]],
  ])("absolute, %s", (_name, [ox, oy], expected) => {
    const p = absolutePosition(ox, oy, 320, 200);
    expect([p.x, p.y]).toEqual(expected);
  });

  it("relative movement stops at the edges: far past an edge and back starts again from that edge", () => {
    let p = { x: 0.5, y: 0.5 };
    p = movedPosition(p, 80, -50, 320, 200);
    expect(p).toEqual({ x: 0.75, y: 0.25 });
    p = movedPosition(p, 3200, -2000, 320, 200);
    expect(p).toEqual({ x: 1, y: 0 });
    p = movedPosition(p, -32, 20, 320, 200);
    expect(p).toEqual({ x: 0.9, y: 0.1 });
  });

  it("a canvas with no displayed size keeps the position in range", () => {
    expect(absolutePosition(10, 10, 0, 0)).toEqual({ x: 0.5, y: 0.5 });
    expect(movedPosition({ x: 0.2, y: 0.3 }, 10, 10, 0, 0)).toEqual({ x: 0.2, y: 0.3 });
  });

  it.each<[string, boolean]>([
    ["redalert.jsdos", true],
    ["RedAlert2_cn.JSDOS", true],
    ["doom.jsdos", false],
  ])("pointer lock for %s: %s", (name, expected) => {
    expect(usesPointerLock(name)).toBe(expected);
  });
});

describe("sound queue", () => {
  const chunk = (start: number, length: number): Float32Array => Float32Array.from({ length }, (_, i) => start + i);

  it("plays whole chunks, splits the last one, keeps its rest at the head and pads with silence", () => {
    const queue = new SoundQueue(100);
    queue.push(chunk(1, 3));
    queue.push(chunk(10, 4));
    const out = new Float32Array(5);
    queue.fill(out);
    expect(Array.from(out)).toEqual([1, 2, 3, 10, 11]);
    expect(queue.size).toBe(2);
    const next = new Float32Array(4).fill(7);
    queue.fill(next);
    expect(Array.from(next)).toEqual([12, 13, 0, 0]);
    expect(queue.size).toBe(0);
  });

  it("copies pushed samples: the emulator may reuse its buffer", () => {
    const queue = new SoundQueue(100);
    const samples = chunk(1, 2);
    queue.push(samples);
    samples.fill(0);
    const out = new Float32Array(2);
    queue.fill(out);
    expect(Array.from(out)).toEqual([1, 2]);
  });

  it("holds at most two seconds, dropping the oldest chunks, also a partly played head", () => {
    const queue = new SoundQueue(5); // two seconds = 10 samples
    expect(queue.limit).toBe(10);
    queue.push(chunk(0, 4));
    queue.fill(new Float32Array(1)); // head now has 3 unplayed
    queue.push(chunk(100, 4));
    queue.push(chunk(200, 4)); // 11 queued: the head goes
    expect(queue.size).toBe(8);
    const out = new Float32Array(10);
    queue.fill(out);
    expect(Array.from(out)).toEqual([100, 101, 102, 103, 200, 201, 202, 203, 0, 0]);
  });

  it("a chunk larger than the bound keeps its newest samples", () => {
    const queue = new SoundQueue(2); // 4 samples
    queue.push(chunk(1, 3));
    queue.push(chunk(10, 6));
    expect(queue.size).toBe(4);
    const out = new Float32Array(4);
    queue.fill(out);
    expect(Array.from(out)).toEqual([12, 13, 14, 15]);
  });

  it("keeps filling at the bound while nothing plays for a long time", () => {
    const queue = new SoundQueue(44100);
    for (let i = 0; i < 1000; i++) queue.push(new Float32Array(735));
    expect(queue.size).toBeLessThanOrEqual(88200);
    expect(queue.size).toBeGreaterThan(88200 - 735);
  });
});
