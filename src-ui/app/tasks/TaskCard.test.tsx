import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { AppProvider } from "../shared/store";
import { TaskCard, type TaskCardActions } from "./TaskCard";

afterEach(cleanup);

const actions = (): TaskCardActions => ({
  pointerDown: vi.fn(),
  toggle: vi.fn(),
  cycleStatus: vi.fn(),
  startRename: vi.fn(),
  renameText: vi.fn(),
  commitRename: vi.fn(),
  cancelRename: vi.fn(),
  remove: vi.fn(),
  send: vi.fn(),
  setNotes: vi.fn(),
});

it("a card is a button that Enter presses and a mouse press does not focus; its notes take a press's focus", () => {
  const act = actions();
  const task = { id: "t", title: "Write", status: "todo" as const, createdAt: 0 };
  const { container } = render(
    <AppProvider>
      <TaskCard task={task} removing={false} adding={false} expanded dragging={false} renaming={null} canSend actions={act} />
    </AppProvider>,
  );
  const card = container.querySelector<HTMLElement>(".task-card")!;
  expect(card.getAttribute("role")).toBe("button");
  expect(fireEvent.mouseDown(container.querySelector(".task-title-text")!)).toBe(false);
  expect(fireEvent.mouseDown(container.querySelector(".task-desc-input")!)).toBe(true);
  fireEvent.keyDown(card, { key: "Enter" });
  expect(act.toggle).toHaveBeenCalledWith("t");
});
