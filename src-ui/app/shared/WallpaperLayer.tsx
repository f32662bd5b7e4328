import { useCallback } from "react";
import { convertFileSrc, fileUrl, isShellPresent } from "../api/pageApi";
import "../theme/wallpaper.css";

/** Wallpapers shipped with the interface live under this path and are served as they are. */
export const BUILT_IN_WALLPAPER_PREFIX = "/wallpapers/";

export type WallpaperKind = "image" | "video";

/**
 * The URL under which the page can draw a wallpaper path: "" when there is none, a built-in one unchanged, a
 * user's file through the shell's asset URL.
 */
export function wallpaperDisplayUrl(hasBg: boolean, bgPath: string): string {
  if (!hasBg || bgPath === "") return "";
  if (bgPath.startsWith(BUILT_IN_WALLPAPER_PREFIX)) return bgPath;
  if (isShellPresent()) {
    try {
      return convertFileSrc(bgPath);
    } catch {
      // A page object without a working conversion: fall through to the plain file URL.
    }
  }
  // Without the shell's asset protocol a file URL is the best a plain browser can try.
  return fileUrl(bgPath);
}

export interface WallpaperLayerProps {
  url: string;
  kind: WallpaperKind | string;
  /** The media could not be loaded or decoded (the launchpad then drops its wallpaper). */
  onError?: () => void;
}

/** The wallpaper of one host, covering it under its content, dimmed by `--wallpaper-dim`. */
export function WallpaperLayer({ url, kind, onError }: WallpaperLayerProps) {
  // React sets `muted` only as a property; autoplay policies look at the default as well.
  const muteVideo = useCallback((video: HTMLVideoElement | null) => {
    if (video !== null) {
      video.muted = true;
      video.defaultMuted = true;
    }
  }, []);

  return (
    <div className="wallpaper-layer" aria-hidden="true">
      {kind === "video" ? (
        <video
          ref={muteVideo}
          className="wallpaper-media"
          src={url}
          autoPlay
          loop
          muted
          playsInline
          onError={onError}
        />
      ) : (
        <img className="wallpaper-media" src={url} alt="" draggable={false} onError={onError} />
      )}
      <div className="wallpaper-dim" />
    </div>
  );
}
