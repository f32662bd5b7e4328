import { act, cleanup, render } from "@testing-library/react";
import { useEffect, useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePopoverEscape } from "./usePopoverEscape";

afterEach(cleanup);

function Popover({ onClose }: { onClose: () => void }) {
  usePopoverEscape(onClose);
  return <div role="menu" />;
}

/**
 * A stand-in for the terminal: a focused text area whose own key-down listener takes every key and stops it, as
 * the emulator's does, with a popover that is open or not.
 */
function Host({ open, onClose, heard }: { open: boolean; onClose: () => void; heard: (key: string) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current!;
    const onKeyDown = (e: KeyboardEvent): void => {
      heard(e.key);
      e.stopPropagation();
    };
    el.addEventListener("keydown", onKeyDown);
    return () => el.removeEventListener("keydown", onKeyDown);
  }, [heard]);
  return (
    <>
      <textarea ref={area} />
      {open && <Popover onClose={onClose} />}
    </>
  );
}

function press(key: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  act(() => void document.querySelector("textarea")!.dispatchEvent(event));
  return event;
}

describe("usePopoverEscape", () => {
  it.each([
    // The fault: Escape closed the menu and then went on to the terminal, which sent it to the program.
    { open: true, key: "Escape", closes: 1, consumed: true },
    { open: true, key: "Enter", closes: 0, consumed: false },
    { open: true, key: "a", closes: 0, consumed: false },
    { open: false, key: "Escape", closes: 0, consumed: false },
  ])("open=$open, $key: closes $closes time(s), consumed=$consumed", ({ open, key, closes, consumed }) => {
    const onClose = vi.fn();
    const heard = vi.fn();
    render(<Host open={open} onClose={onClose} heard={heard} />);
    const event = press(key);
    expect(onClose).toHaveBeenCalledTimes(closes);
    expect(heard.mock.calls).toEqual(consumed ? [] : [[key]]);
    expect(event.defaultPrevented).toBe(consumed);
  });

  it("lets Escape through again once the popover has closed", () => {
    const heard = vi.fn();
    const { rerender } = render(<Host open onClose={vi.fn()} heard={heard} />);
    rerender(<Host open={false} onClose={vi.fn()} heard={heard} />);
    press("Escape");
    expect(heard.mock.calls).toEqual([["Escape"]]);
  });

  it("calls the latest close callback", () => {
    const first = vi.fn();
    const latest = vi.fn();
    const heard = vi.fn();
    const { rerender } = render(<Host open onClose={first} heard={heard} />);
    rerender(<Host open onClose={latest} heard={heard} />);
    press("Escape");
    expect([first.mock.calls.length, latest.mock.calls.length]).toEqual([0, 1]);
  });
});
