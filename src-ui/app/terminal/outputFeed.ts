// Output on its way into the emulator. The emulator accepts writes far faster than it parses them, so without a
// limit a fast program (`yes`, a large `cat`) piles megabytes of unparsed text into the page: the screen lags
// seconds behind and Ctrl+C appears to do nothing. The feed keeps at most `limit` characters unparsed in the
// emulator and holds the rest itself, where an interrupt can drop it — as the terminal driver itself discards
// pending output when the user presses Ctrl+C.
//
// The backend sends output in batches of up to a megabyte. The emulator parses one write in a single task, so a
// batch handed over whole would freeze the page for the time it takes and could not be dropped any more; the feed
// hands it over in slices. While it holds output back it answers a promise that settles once everything has gone
// to the emulator: the backend sends no more until then, so a flood waits in the program, not in the page.

export const UNPARSED_LIMIT = 64 * 1024;
export const SLICE_CHARS = 16 * 1024;

export type WriteWithCallback = (chunk: string, parsed: () => void) => void;

// Cuts at most `size` characters off the front of `text`, never between the halves of a surrogate pair.
export function sliceEnd(text: string, from: number, size: number): number {
  let end = Math.min(text.length, from + size);
  if (end < text.length && end > from + 1) {
    const code = text.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  }
  return end;
}

export class OutputFeed {
  private readonly queue: string[] = [];
  private head = 0; // characters of queue[0] already passed on
  private unparsed = 0;
  private waiters: Array<() => void> = [];
  private disposed = false;

  constructor(
    private readonly write: WriteWithCallback,
    private readonly limit: number = UNPARSED_LIMIT,
    private readonly slice: number = SLICE_CHARS,
  ) {}

  /** Takes output; answers a promise when some of it is held back, settling once all has reached the emulator. */
  push(data: string): Promise<void> | undefined {
    if (data === "" || this.disposed) return undefined;
    this.queue.push(data);
    this.pump();
    if (this.queue.length === 0) return undefined;
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private dropQueued(): void {
    this.queue.length = 0;
    this.head = 0;
    this.release();
  }

  /** The view is gone: nothing more is written and nobody waits for room any longer. */
  dispose(): void {
    this.disposed = true;
    this.dropQueued();
  }

  private release(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  /** Characters held back from the emulator. */
  get queued(): number {
    return this.queue.reduce((n, s) => n + s.length, 0) - this.head;
  }

  private pump(): void {
    while (!this.disposed && this.unparsed < this.limit && this.queue.length > 0) {
      const first = this.queue[0] as string;
      const end = sliceEnd(first, this.head, this.slice);
      const chunk = this.head === 0 && end === first.length ? first : first.slice(this.head, end);
      if (end === first.length) {
        this.queue.shift();
        this.head = 0;
      } else {
        this.head = end;
      }
      this.unparsed += chunk.length;
      this.write(chunk, () => {
        this.unparsed -= chunk.length;
        this.pump();
      });
    }
    if (this.queue.length === 0 && this.waiters.length > 0) this.release();
  }
}
