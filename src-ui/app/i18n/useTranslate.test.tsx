import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppProvider, useAppDispatch } from "../shared/store";
import { useTranslate } from "./useTranslate";

function Probe() {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  return (
    <div>
      <p data-testid="drive">{t("drive.drive", { label: "C" })}</p>
      <p data-testid="composer">{t("gambit.title")}</p>
      <button type="button" onClick={() => dispatch({ type: "SET_LANG", lang: "ja" })}>
        ja
      </button>
      <button type="button" onClick={() => dispatch({ type: "SET_LANG", lang: "it" })}>
        it
      </button>
    </div>
  );
}

function shown() {
  return [screen.getByTestId("drive").textContent, screen.getByTestId("composer").textContent];
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("useTranslate", () => {
  it.each([
    [null, ["C盘", "妙手"]],
    ["en", ["C: Drive", "GAMBIT"]],
    ["de", ["Laufwerk C", "GAMBIT"]],
    ["it", ["C: Drive", "GAMBIT"]],
  ])("with the stored language %j shows %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem("tq-lang", stored);
    render(
      <AppProvider>
        <Probe />
      </AppProvider>,
    );
    expect(shown()).toEqual(expected);
  });

  it("follows a language change at once", () => {
    localStorage.setItem("tq-lang", "de");
    render(
      <AppProvider>
        <Probe />
      </AppProvider>,
    );

    act(() => screen.getByRole("button", { name: "ja" }).click());
    expect(shown()).toEqual(["C ドライブ", "一手"]);

    act(() => screen.getByRole("button", { name: "it" }).click());
    expect(shown()).toEqual(["C: Drive", "GAMBIT"]);
  });
});
