import { afterEach, describe, expect, it, vi } from "vitest";
import { markHidden, registerHotkeyPlayer, type HotkeyPlayer } from "./gameHotkeys";

function player(active = false): HotkeyPlayer & { active: boolean; onMute: ReturnType<typeof vi.fn>; onBossKey: ReturnType<typeof vi.fn> } {
  const p = { active, isActiveTab: () => p.active, onMute: vi.fn(), onBossKey: vi.fn() };
  return p;
}

const press = (code: string): KeyboardEvent => {
  const event = new KeyboardEvent("keydown", { code, cancelable: true, bubbles: true });
  document.body.dispatchEvent(event);
  return event;
};

let unregister: Array<() => void> = [];
afterEach(() => {
  for (const u of unregister) u();
  unregister = [];
});

describe("F9 and F10 with two game tabs", () => {
  // Each player used to listen by itself: one F10 hid the active game and brought the other, hidden one back, and one
  // F9 toggled both games' sound.
  it("only the active tab's player answers", () => {
    const a = player(true);
    const b = player(false);
    unregister.push(registerHotkeyPlayer(a), registerHotkeyPlayer(b));
    expect(press("F10").defaultPrevented).toBe(true);
    press("F9");
    expect([a.onBossKey.mock.calls.length, b.onBossKey.mock.calls.length]).toEqual([1, 0]);
    expect([a.onMute.mock.calls.length, b.onMute.mock.calls.length]).toEqual([1, 0]);
  });

  it("with no game tab active, the game hidden last answers, whatever the order they started in", () => {
    const a = player();
    const b = player();
    unregister.push(registerHotkeyPlayer(a), registerHotkeyPlayer(b));
    press("F10");
    expect([a.onBossKey.mock.calls.length, b.onBossKey.mock.calls.length]).toEqual([0, 1]);
    markHidden(a);
    press("F10");
    press("F9");
    expect([a.onBossKey.mock.calls.length, b.onBossKey.mock.calls.length]).toEqual([1, 1]);
    expect([a.onMute.mock.calls.length, b.onMute.mock.calls.length]).toEqual([1, 0]);
  });

  it("other keys pass, and with no player left nothing answers or cancels F10", () => {
    const a = player(true);
    const remove = registerHotkeyPlayer(a);
    expect(press("F11").defaultPrevented).toBe(false);
    remove();
    expect(press("F10").defaultPrevented).toBe(false);
    expect(a.onBossKey).not.toHaveBeenCalled();
  });
});
