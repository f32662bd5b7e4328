// Output on its way into the emulator. The emulator accepts writes far faster than it parses them, so without a
// limit a fast program (`yes`, a large `cat`) piles megabytes of unparsed text into the page: the screen lags
// seconds behind and Ctrl+C appears to do nothing. The feed keeps at most `limit` characters unparsed in the
// emulator and holds the rest itself, where an interrupt can drop it — as the terminal driver itself discards
// pending output when the user presses Ctrl+C.

export const UNPARSED_LIMIT = 256 * 1024;

export type WriteWithCallback = (chunk: string, parsed: () => void) => void;

export class OutputFeed {
  private readonly queue: string[] = [];
  private unparsed = 0;

  constructor(
    private readonly write: WriteWithCallback,
    private readonly limit: number = UNPARSED_LIMIT,
  ) {}

  push(data: string): void {
    if (data === "") return;
    this.queue.push(data);
    this.pump();
  }

  /** Drops what has not reached the emulator yet (what it is already parsing stays). */
  dropQueued(): void {
    this.queue.length = 0;
  }

  /** Characters held back from the emulator. */
  get queued(): number {
    return this.queue.reduce((n, s) => n + s.length, 0);
  }

  private pump(): void {
    while (this.unparsed < this.limit && this.queue.length > 0) {
      const chunk = this.queue.shift() as string;
      this.unparsed += chunk.length;
      this.write(chunk, () => {
        this.unparsed -= chunk.length;
        this.pump();
      });
    }
  }
}
