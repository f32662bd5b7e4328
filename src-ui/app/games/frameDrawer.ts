// Draws the emulator's frames on a canvas. One image buffer per frame size, made when the size changes; each frame
// is converted into it in place, so a running game allocates nothing per frame.

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** RGB bytes (3 per pixel) into RGBA bytes with alpha 255; `dst` holds at least as many pixels as `src`. */
export function copyRgbToRgba(src: Uint8Array, dst: Uint8ClampedArray): void {
  const pixels = Math.min(Math.floor(src.length / 3), dst.length >> 2);
  if (littleEndian && dst.byteOffset % 4 === 0) {
    // One 32-bit store per pixel: a quarter of the writes of the byte-wise loop.
    const out = new Uint32Array(dst.buffer, dst.byteOffset, pixels);
    for (let p = 0, s = 0; p < pixels; p++, s += 3) {
      out[p] = 0xff000000 | ((src[s + 2] as number) << 16) | ((src[s + 1] as number) << 8) | (src[s] as number);
    }
    return;
  }
  for (let p = 0, s = 0, d = 0; p < pixels; p++, s += 3, d += 4) {
    dst[d] = src[s] as number;
    dst[d + 1] = src[s + 1] as number;
    dst[d + 2] = src[s + 2] as number;
    dst[d + 3] = 255;
  }
}

export class FrameDrawer {
  private image: ImageData | null = null;
  private readonly context: CanvasRenderingContext2D | null;

  constructor(private readonly canvas: HTMLCanvasElement) {
    // A canvas kept in memory: measured under Xvfb (bench/dos_player.bench.mjs), putImageData of a 320x200 frame took
    // about 4.8 ms on the default canvas and about 0.1 ms on this one, at the same CPU for the web process.
    this.context = canvas.getContext("2d", { alpha: false, willReadFrequently: true });
  }

  /** Sets the canvas's pixel size and makes the image buffer for it. */
  resize(width: number, height: number): void {
    if (this.context === null || width <= 0 || height <= 0) return;
    this.canvas.width = width;
    this.canvas.height = height;
    this.image = this.context.createImageData(width, height);
  }

  /** Converts one frame into the image buffer; false before the first size (the frame is ignored). */
  fill(rgb: Uint8Array | null, rgba: Uint8Array | null): boolean {
    const image = this.image;
    if (image === null || this.context === null) return false;
    if (rgb !== null) copyRgbToRgba(rgb, image.data);
    else if (rgba !== null) image.data.set(rgba.length > image.data.length ? rgba.subarray(0, image.data.length) : rgba);
    else return false;
    return true;
  }

  /** Puts the image buffer on the canvas. */
  put(): void {
    if (this.image !== null) this.context?.putImageData(this.image, 0, 0);
  }
}
