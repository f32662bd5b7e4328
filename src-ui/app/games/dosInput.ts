// Keyboard and mouse input for the DOS emulator: browser key codes to the emulator's (GLFW) key codes, and the
// pointer position as the relative 0..1 coordinates the emulator takes.

/** Browser key code to emulator key code; codes not listed (letters, digits, space) are the same in both tables. */
export const DOS_KEY_MAP: Readonly<Record<number, number>> = (() => {
  const map: Record<number, number> = {
    8: 259, // Backspace
    9: 258, // Tab
    13: 257, // Enter
    16: 340, // Shift
    17: 341, // Control
    18: 342, // Alt
    19: 284, // Pause
    27: 256, // Escape
    33: 266, // Page Up
    34: 267, // Page Down
    35: 269, // End
    36: 268, // Home
    37: 263, // Left
    38: 265, // Up
    39: 262, // Right
    40: 264, // Down
    45: 260, // Insert
    46: 261, // Delete
    144: 282, // Num Lock
    145: 281, // Scroll Lock
  };
  for (let n = 0; n < 12; n++) map[112 + n] = 290 + n; // F1..F12
  return Object.freeze(map);
})();

/** Physical key name to browser key code, for events whose key code an input method hid (229) or left out (0). */
export const KEY_CODE_BY_CODE: Readonly<Record<string, number>> = (() => {
  const map: Record<string, number> = {
    ArrowUp: 38,
    ArrowDown: 40,
    ArrowLeft: 37,
    ArrowRight: 39,
    Enter: 13,
    Space: 32,
    Escape: 27,
    Backspace: 8,
    Tab: 9,
    ShiftLeft: 16,
    ShiftRight: 16,
    ControlLeft: 17,
    ControlRight: 17,
    AltLeft: 18,
    AltRight: 18,
  };
  for (let n = 0; n < 26; n++) map[`Key${String.fromCharCode(65 + n)}`] = 65 + n;
  for (let n = 0; n < 10; n++) map[`Digit${n}`] = 48 + n;
  for (let n = 1; n <= 12; n++) map[`F${n}`] = 111 + n;
  return Object.freeze(map);
})();

/** Keys the player leaves to the rest of the interface: mute, boss key and the developer tools. */
export const PASS_THROUGH_CODES: ReadonlySet<string> = new Set(["F9", "F10", "F12"]);

/** The emulator key code for a key event, or null when the key cannot be named. */
export function dosKeyCode(event: { keyCode: number; code: string }): number | null {
  let code = event.keyCode;
  if (code === 229 || code === 0) {
    if (!Object.hasOwn(KEY_CODE_BY_CODE, event.code)) return null;
    code = KEY_CODE_BY_CODE[event.code] as number;
  }
  return DOS_KEY_MAP[code] ?? code;
}

export interface MousePosition {
  x: number;
  y: number;
}

const clamp01 = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);

/** The pointer's offset from the canvas's top-left corner as a fraction of its displayed size. */
export function absolutePosition(offsetX: number, offsetY: number, width: number, height: number): MousePosition {
  return { x: clamp01(width > 0 ? offsetX / width : 0.5), y: clamp01(height > 0 ? offsetY / height : 0.5) };
}

/**
 * The locked pointer's movement added to the previous position. Clamping each step means that moving far past an
 * edge and back starts again from that edge.
 */
export function movedPosition(from: MousePosition, dx: number, dy: number, width: number, height: number): MousePosition {
  return {
    x: clamp01(from.x + (width > 0 ? dx / width : 0)),
    y: clamp01(from.y + (height > 0 ? dy / height : 0)),
  };
}

/** Games that steer with relative mouse movement, and so lock the pointer to the canvas. */
export function usesPointerLock(gameName: string): boolean {
  return gameName.toLowerCase().includes("redalert");
}
