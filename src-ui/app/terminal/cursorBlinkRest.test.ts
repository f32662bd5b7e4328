import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { blinkPhase, blinkRest, CURSOR_BLINK_HALF_MS, CURSOR_BLINK_REST_MS } from "./cursorBlinkRest";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("blinkRest", () => {
  it.each([
    { name: "nothing happens: rests after the time-out", wakes: [], restsAt: CURSOR_BLINK_REST_MS },
    { name: "activity while blinking postpones the rest", wakes: [6000], restsAt: 6000 + CURSOR_BLINK_REST_MS },
    { name: "a stream of activity keeps it blinking", wakes: [2000, 4000, 9999, 15000], restsAt: 15000 + CURSOR_BLINK_REST_MS },
  ])("$name", ({ wakes, restsAt }) => {
    const set = vi.fn();
    const rest = blinkRest(set);
    let at = 0;
    for (const w of wakes) {
      vi.advanceTimersByTime(w - at);
      at = w;
      rest.wake();
    }
    vi.advanceTimersByTime(restsAt - at - 1);
    expect(set).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(set.mock.calls).toEqual([[false]]);
    rest.dispose();
  });

  it("wakes from rest at once and rests again a time-out after the last activity", () => {
    const set = vi.fn();
    const rest = blinkRest(set);
    vi.advanceTimersByTime(CURSOR_BLINK_REST_MS + 5000);
    rest.wake();
    rest.wake(); // a second wake while blinking changes nothing
    expect(set.mock.calls).toEqual([[false], [true]]);
    vi.advanceTimersByTime(CURSOR_BLINK_REST_MS);
    expect(set.mock.calls).toEqual([[false], [true], [false]]);
  });

  it("does nothing once disposed", () => {
    const set = vi.fn();
    const rest = blinkRest(set);
    rest.dispose();
    vi.advanceTimersByTime(3 * CURSOR_BLINK_REST_MS);
    rest.wake();
    vi.advanceTimersByTime(3 * CURSOR_BLINK_REST_MS);
    expect(set).not.toHaveBeenCalled();
  });
});

describe("blinkPhase", () => {
  it("switches the class every half blink while started and leaves the cursor lit when stopped", () => {
    const el = document.createElement("div");
    const phase = blinkPhase(el);
    phase.start();
    phase.start(); // a second start adds no second timer
    const seen: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(CURSOR_BLINK_HALF_MS);
      seen.push(el.classList.contains("cursor-off"));
    }
    expect(seen).toEqual([true, false, true, false]);
    vi.advanceTimersByTime(CURSOR_BLINK_HALF_MS);
    phase.stop();
    expect(el.classList.contains("cursor-off")).toBe(false);
    vi.advanceTimersByTime(10 * CURSOR_BLINK_HALF_MS);
    expect(el.classList.contains("cursor-off")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
