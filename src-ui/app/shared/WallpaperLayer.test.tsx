import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { WallpaperLayer, wallpaperDisplayUrl } from "./WallpaperLayer";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("wallpaperDisplayUrl", () => {
  it.each([
    ["no wallpaper", false, "/wallpapers/default.png", ""],
    ["no wallpaper, user file", false, "/home/u/a.png", ""],
    ["wallpaper flag with an empty path", true, "", ""],
    ["built-in", true, "/wallpapers/default.png", "/wallpapers/default.png"],
    // A backslash is a character of the name, not a separator.
    ["backslash in a name", true, "/home/u/a\\b.png", "file:///home/u/a%5Cb.png"],
    ["posix path", true, "/home/u/pics/a.png", "file:///home/u/pics/a.png"],
    ["characters that would cut a URL", true, "/home/u/my #1?.png", "file:///home/u/my%20%231%3F.png"],
  ])("without the shell: %s", (_name, hasBg, path, expected) => {
    expect(wallpaperDisplayUrl(hasBg, path)).toBe(expected);
  });

  it.each([
    ["built-in, never converted", "/wallpapers/default.png", "/wallpapers/default.png"],
    ["user file through the asset protocol", "/home/u/a b.png", `asset://localhost/${encodeURIComponent("/home/u/a b.png")}`],
  ])("inside the shell: %s", (_name, path, expected) => {
    installFakeShell({});
    expect(wallpaperDisplayUrl(true, path)).toBe(expected);
  });

  it("falls back to a file URL when the shell's conversion throws", () => {
    installFakeShell({});
    const broken = { ...window.__tasven!, convertFileSrc: () => { throw new Error("no asset protocol"); } };
    window.__tasven = broken;
    expect(wallpaperDisplayUrl(true, "/home/u/a\\b.png")).toBe("file:///home/u/a%5Cb.png");
  });
});

describe("WallpaperLayer", () => {
  it.each([
    ["video", "VIDEO"],
    ["image", "IMG"],
    ["anything else", "IMG"],
  ])("kind %s draws a %s under a dimming overlay", (kind, tag) => {
    const { container } = render(<WallpaperLayer url="/wallpapers/default.png" kind={kind} />);
    const layer = container.querySelector(".wallpaper-layer")!;
    const media = layer.querySelector(".wallpaper-media")!;
    expect(media.tagName).toBe(tag);
    expect(media.getAttribute("src")).toBe("/wallpapers/default.png");
    // The overlay comes after the media, so it is painted over it.
    expect(media.nextElementSibling?.className).toBe("wallpaper-dim");
  });

  it("a video loops silently by itself; an image cannot be dragged away", () => {
    const video = render(<WallpaperLayer url="/v.mp4" kind="video" />).container.querySelector("video")!;
    expect([video.autoplay, video.loop, video.muted, video.defaultMuted, video.hasAttribute("playsinline")]).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);
    const img = render(<WallpaperLayer url="/a.png" kind="image" />).container.querySelector("img")!;
    expect(img.getAttribute("draggable")).toBe("false");
  });

  it("reports media that fails to load", () => {
    const onError = vi.fn();
    const img = render(<WallpaperLayer url="/gone.png" kind="image" onError={onError} />).container.querySelector("img")!;
    img.dispatchEvent(new Event("error"));
    expect(onError).toHaveBeenCalledTimes(1);
  });
});
