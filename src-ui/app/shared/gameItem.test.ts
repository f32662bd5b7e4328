import { describe, expect, it } from "vitest";
import { gameTitle } from "./gameItem";

describe("gameTitle", () => {
  it.each([
    ["doom.jsdos", "Doom II", "Doom II"],
    ["prince_of-persia.JSDOS", undefined, "prince of persia"],
    ["keen.jsdos.zip", "", "keen.jsdos.zip"],
  ])("%s with catalogue title %j is %j", (file, title, shown) => {
    expect(gameTitle(file, title)).toBe(shown);
  });
});
