import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { installFakeShell, removeFakeShell } from "./testing/fakeShell";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("App", () => {
  it("shows the product name and the version the shell reports", async () => {
    installFakeShell({ "plugin:app|version": () => "1.8.8" });
    render(<App />);

    expect(screen.getByRole("heading", { name: "Tasven CLI" })).toBeTruthy();
    expect(await screen.findByText("v1.8.8")).toBeTruthy();
  });

  it("shows no version, and logs why, when the version query fails", async () => {
    installFakeShell({
      "plugin:app|version": () => {
        throw "not allowed";
      },
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<App />);

    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("[App] Version query failed:", "not allowed"));
    expect(screen.queryByText(/^v/)).toBeNull();
  });

  it("in a plain browser shows the name only and asks nothing", () => {
    const logged = vi.spyOn(console, "error");
    render(<App />);

    expect(screen.getByRole("heading", { name: "Tasven CLI" })).toBeTruthy();
    expect(screen.queryByText(/^v/)).toBeNull();
    expect(logged).not.toHaveBeenCalled();
  });
});
