// The emulator's sound samples waiting for the audio output, oldest first. The emulator keeps pushing while the
// output is suspended (muted, hidden, or waiting for the first user gesture), so the queue keeps at most
// `maxSeconds` of sound and drops the oldest chunks beyond that: when the output resumes it plays recent sound, not
// a backlog that would lag the game.

export const MAX_QUEUED_SECONDS = 2;

export class SoundQueue {
  private chunks: Float32Array[] = [];
  // Samples of the head chunk already played.
  private headOffset = 0;
  private queued = 0;
  readonly limit: number;

  constructor(sampleRate: number, maxSeconds = MAX_QUEUED_SECONDS) {
    this.limit = Math.max(1, Math.floor(sampleRate * maxSeconds));
  }

  /** Samples waiting to be played. */
  get size(): number {
    return this.queued;
  }

  /** Appends a copy of `samples` (the emulator may reuse its buffer), dropping the oldest whole chunks over the bound. */
  push(samples: Float32Array): void {
    if (samples.length === 0) return;
    // A chunk larger than the bound by itself keeps only its newest samples.
    const kept = samples.length > this.limit ? samples.subarray(samples.length - this.limit) : samples;
    this.chunks.push(kept.slice());
    this.queued += kept.length;
    while (this.queued > this.limit) {
      const head = this.chunks.shift() as Float32Array;
      this.queued -= head.length - this.headOffset;
      this.headOffset = 0;
    }
  }

  /** Fills `out` from the head of the queue, splitting the last chunk taken, and the rest with silence. */
  fill(out: Float32Array): void {
    let written = 0;
    while (written < out.length && this.chunks.length > 0) {
      const head = this.chunks[0] as Float32Array;
      const take = Math.min(out.length - written, head.length - this.headOffset);
      out.set(head.subarray(this.headOffset, this.headOffset + take), written);
      written += take;
      this.headOffset += take;
      this.queued -= take;
      if (this.headOffset === head.length) {
        this.chunks.shift();
        this.headOffset = 0;
      }
    }
    out.fill(0, written);
  }

  clear(): void {
    this.chunks = [];
    this.headOffset = 0;
    this.queued = 0;
  }
}
