// A blinking cursor costs a repaint of the window twice a second, even with nothing else going on. Measured in the
// real window without a graphics processor (Xvfb): an idle shell tab used 4 % of a core in the web process and 4 %
// in the program while its cursor blinked, 1.3 % and 2 % without the blink. So, as GTK's own text fields do, the
// cursor blinks for a while after the last key, output or focus and then stays lit until the next one.

/** How long the cursor blinks after the last activity: GTK's default blink time-out. */
export const CURSOR_BLINK_REST_MS = 10_000;

export interface BlinkRest {
  /** A key, output or focus: blink (again) and start counting anew. */
  wake(): void;
  dispose(): void;
}

/**
 * Drives `setBlink` for one emulator that starts blinking. Activity only stamps the time, so a stream of output
 * costs no timer work per chunk; the one timer checks the stamp when it fires.
 */
export function blinkRest(setBlink: (on: boolean) => void, restMs = CURSOR_BLINK_REST_MS, now = () => Date.now()): BlinkRest {
  let last = now();
  let blinking = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const check = (): void => {
    const idle = now() - last;
    if (idle < restMs) {
      timer = setTimeout(check, restMs - idle);
      return;
    }
    timer = undefined;
    blinking = false;
    setBlink(false);
  };
  timer = setTimeout(check, restMs);
  return {
    wake() {
      last = now();
      if (blinking) return;
      blinking = true;
      setBlink(true);
      timer = setTimeout(check, restMs);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      blinking = true; // a late wake() after disposal starts nothing
    },
  };
}

/** Half a blink: how long the cursor is lit, then dark (the emulator's own WebGL renderer uses the same). */
export const CURSOR_BLINK_HALF_MS = 600;

export interface BlinkPhase {
  start(): void;
  stop(): void;
}

/**
 * The blink of the DOM renderer's cursor. The emulator blinks it with an endless CSS animation, which WebKit runs
 * at the full frame rate (measured: ~100 wake-ups a second in the web process for a bar that changes twice); here
 * a class on `el` switches every half blink instead, and the stylesheet hides the cursor while it is set.
 */
export function blinkPhase(el: HTMLElement, className = "cursor-off", halfMs = CURSOR_BLINK_HALF_MS): BlinkPhase {
  let timer: ReturnType<typeof setInterval> | undefined;
  return {
    start() {
      if (timer !== undefined) return;
      timer = setInterval(() => el.classList.toggle(className), halfMs);
    },
    stop() {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
      el.classList.remove(className);
    },
  };
}
