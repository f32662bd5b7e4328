import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { pressKeepsFocus, pressOnEnterOrSpace } from "./buttonKeys";

afterEach(cleanup);

// A card like the task board's: focusable itself, holding a button, its notes and plain text.
function Card({ onPress }: { onPress: () => void }) {
  return (
    <div className="card" role="button" tabIndex={0} onMouseDown={pressKeepsFocus} onKeyDown={pressOnEnterOrSpace(onPress)}>
      <span className="text">title</span>
      <button type="button">×</button>
      <textarea className="notes" />
    </div>
  );
}

describe("pressKeepsFocus", () => {
  // Each click on a card or thumbnail took the focus from the terminal and gave it back 10 ms later, which programs
  // that follow the focus see; a press on its own controls must still focus them.
  it.each([
    { on: "the card", selector: ".card", keeps: true },
    { on: "its text", selector: ".text", keeps: true },
    { on: "its button", selector: "button", keeps: false },
    { on: "its notes", selector: ".notes", keeps: false },
  ])("a press on $on leaves the focus where it was: $keeps", ({ selector, keeps }) => {
    const { container } = render(<Card onPress={vi.fn()} />);
    const notCancelled = fireEvent.mouseDown(container.querySelector(selector)!);
    expect(notCancelled).toBe(!keeps);
  });

  // Kept focus must not keep an open rename or title edit open: a click elsewhere ends it.
  it("a page field elsewhere that holds the keyboard loses it, as on any click; one inside the card keeps it", () => {
    const { container } = render(<Card onPress={vi.fn()} />);
    const title = document.body.appendChild(document.createElement("input"));
    title.focus();
    fireEvent.mouseDown(container.querySelector(".text")!);
    expect(document.activeElement).toBe(document.body);
    const notes = container.querySelector<HTMLTextAreaElement>(".notes")!;
    notes.focus();
    fireEvent.mouseDown(container.querySelector(".text")!);
    expect(document.activeElement).toBe(notes);
    title.remove();
  });
});
