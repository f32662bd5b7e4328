import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary, errorMessage } from "./ErrorBoundary";
import { ScrollPanel } from "./ScrollPanel";

afterEach(cleanup);

let failuresLeft = 0;
let mounts = 0;
function Flaky({ thrown }: { thrown: unknown }) {
  useEffect(() => {
    mounts += 1;
  }, []);
  if (failuresLeft > 0) {
    failuresLeft -= 1;
    throw thrown;
  }
  return <p>terminal content</p>;
}

function renderFlaky(thrown: unknown, failures: number, label?: string) {
  failuresLeft = failures;
  mounts = 0;
  return render(
    <div>
      <ErrorBoundary fallbackLabel={label}>
        <Flaky thrown={thrown} />
      </ErrorBoundary>
      <p>rest of the page</p>
    </div>,
  );
}

describe("ErrorBoundary", () => {
  it.each([
    ["an Error", new Error("xterm exploded"), "xterm exploded"],
    ["a thrown text", "plain text failure", "plain text failure"],
    ["null", null, "null"],
    ["a record with a message", { message: 42 }, "42"],
  ])("shows its label, the message of %s and Retry, keeping the rest of the page", (_name, thrown, message) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    // React renders twice before giving up on a throwing tree, so fail enough times to reach the boundary.
    renderFlaky(thrown, 10, "Vado Terminal Error");

    expect(screen.getByRole("alert").textContent).toContain("Vado Terminal Error");
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(screen.getByText("rest of the page")).toBeTruthy();
    expect(screen.queryByText("terminal content")).toBeNull();
  });

  it("defaults its label and logs each caught error with the component stack", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const error = new Error("boom");
    renderFlaky(error, 10);

    expect(screen.getByText("Render Error")).toBeTruthy();
    const ours = logged.mock.calls.filter((c) => c[0] === "[ErrorBoundary] Render error caught by ErrorBoundary:");
    expect(ours).toHaveLength(1);
    expect(ours[0]?.[1]).toBe(error);
    expect(String(ours[0]?.[2])).toContain("Flaky");
  });

  it("Retry mounts the children again from scratch", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderFlaky(new Error("first try"), 10);
    expect(screen.getByText("first try")).toBeTruthy();
    failuresLeft = 0; // whatever broke the view has gone away
    const mountsBefore = mounts;

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));

    expect(screen.getByText("terminal content")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(mounts).toBeGreaterThan(mountsBefore);
  });

  it("turns any thrown value into text, even one whose toString throws", () => {
    const hostile = {
      toString() {
        throw new Error("no");
      },
    };
    expect(errorMessage(hostile)).toBe("[object Object]");
    expect(errorMessage(undefined)).toBe("undefined");
  });
});

describe("ScrollPanel", () => {
  it.each([
    [undefined, "scroll-panel"],
    ["", "scroll-panel"],
    ["task-list extra", "scroll-panel task-list extra"],
  ])("className %j gives %j", (className, expected) => {
    const { container } = render(
      <ScrollPanel className={className} id="tasks">
        <p>row</p>
      </ScrollPanel>,
    );
    const panel = container.firstElementChild!;
    expect([panel.className, panel.id, panel.textContent]).toEqual([expected, "tasks", "row"]);
  });
});
