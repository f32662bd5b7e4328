// Images pasted into the composer: picked out of the clipboard, saved to files by the backend, answered as paths.

/**
 * The largest image the composer hands to the backend. An image crosses the bridge as one Base64 text a third
 * larger than its bytes, held in the page and in the backend at once; a bigger one is refused before it is read.
 */
export const MAX_PASTED_IMAGE_BYTES = 20 * 1024 * 1024;

export interface ClipboardImage {
  file: File;
  /** The media type's subtype, lower-cased; "png" when it has none. */
  extension: string;
}

/** The image files among the clipboard's items, in clipboard order. */
export function clipboardImages(items: ArrayLike<DataTransferItem> | null | undefined): ClipboardImage[] {
  const images: ClipboardImage[] = [];
  for (const item of Array.from(items ?? [])) {
    if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
    const file = item.getAsFile();
    if (file === null) continue;
    const subtype = item.type.slice("image/".length).toLowerCase();
    images.push({ file, extension: subtype === "" ? "png" : subtype });
  }
  return images;
}

function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

export type SaveImage = (dataBase64: string, extension: string) => Promise<string>;

export interface SavedImages {
  paths: string[];
  /** Some image was over `MAX_PASTED_IMAGE_BYTES` and left out. */
  tooLarge: boolean;
}

/**
 * Saves the images one after the other. An image that is too large, cannot be read or is refused by the backend is
 * skipped (the failure logged); the others still count.
 */
export async function saveImages(images: readonly ClipboardImage[], save: SaveImage): Promise<SavedImages> {
  const paths: string[] = [];
  let tooLarge = false;
  for (const { file, extension } of images) {
    if (file.size > MAX_PASTED_IMAGE_BYTES) {
      tooLarge = true;
      console.error("[Dedada] save image failed", `image of ${file.size} bytes is over ${MAX_PASTED_IMAGE_BYTES}`);
      continue;
    }
    try {
      paths.push(await save(await readBase64(file), extension));
    } catch (error) {
      console.error("[Dedada] save image failed", error);
    }
  }
  return { paths, tooLarge };
}
