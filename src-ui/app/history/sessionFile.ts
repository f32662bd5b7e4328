// A session file read from its end, a range at a time, through the shell's "/session-file/" answers (the access
// rules of read_native_session). Sessions reach hundreds of megabytes: sent whole through the command bridge, a long
// one keeps the reader blank and the page stopped while it is carried and parsed (bench/chat_reader.bench.mjs sets
// the two side by side), so the reader takes the newest lines first and older ones only as the user scrolls back.
import { isShellPresent, SHELL_UNAVAILABLE } from "../api/backendApi";

/** One answer: the bytes from `start`, and the file's whole size. */
export interface SessionRange {
  bytes: Uint8Array;
  start: number;
  size: number;
}

/** Reads `length` bytes ending at `end`, or the file's last `length` bytes when `end` is undefined. */
export type ReadRange = (end: number | undefined, length: number) => Promise<SessionRange>;

/**
 * The part of a longer file that is read, from its end. Read in ranges, a session of any length shows its first
 * bubbles as soon as a small one does; the bound keeps what the reader parses and holds, as the user scrolls back, to
 * what a page holds well (the messages are JavaScript strings, two bytes a character).
 */
export const SESSION_READ_BOUND = 256 * 2 ** 20;
/** A longer line cannot be read (the backend's history readers stop at one). */
export const MAX_LINE_BYTES = 64 * 2 ** 20;
/** Bytes asked for at a time; the shell answers at most 8 MiB. */
export const RANGE_BYTES = 2 ** 20;

function contentRange(value: string | null): { start: number; size: number } | undefined {
  const m = /^bytes (?:(\d+)-\d+|\*)\/(\d+)$/.exec(value ?? "");
  return m === null ? undefined : { start: Number(m[1] ?? 0), size: Number(m[2]) };
}

/** The shell's reader of one session file. A refusal rejects with the backend's error text. */
export function sessionFileRanges(filePath: string): ReadRange {
  const url = `/session-file/${encodeURIComponent(filePath)}`;
  return async (end, length) => {
    if (!isShellPresent()) throw SHELL_UNAVAILABLE;
    const range = end === undefined ? `bytes=-${length}` : `bytes=${Math.max(0, end - length)}-${end - 1}`;
    const response = await fetch(url, { headers: { Range: range }, cache: "no-store" });
    if (response.status === 403) throw await response.text();
    const at = contentRange(response.headers.get("Content-Range"));
    // 416: an empty file has no range to give.
    if (response.status === 416 && at !== undefined) return { bytes: new Uint8Array(0), start: at.size, size: at.size };
    if (response.status !== 206 || at === undefined) throw `Unexpected answer ${response.status} for ${filePath}`;
    return { bytes: new Uint8Array(await response.arrayBuffer()), start: at.start, size: at.size };
  };
}

function joined(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1) return pieces[0]!;
  const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/**
 * The lines of a file, newest range first. A line feed never occurs inside a UTF-8 sequence, so the bytes are cut
 * at line feeds before they are decoded; the partial line at the start of a range waits for the next older one.
 */
export class BackwardLines {
  private end: number | undefined;
  private floor = 0;
  /** The start of a line whose beginning lies in a range not read yet: its bytes, oldest first. */
  private carry: Uint8Array[] = [];
  private carryBytes = 0;
  /** The carried line grew over MAX_LINE_BYTES: it is dropped whole. */
  private skipping = false;
  private readonly decoder = new TextDecoder();
  /** The file is longer than the bound: its older part is never read. */
  leftOut = false;
  done = false;

  constructor(
    private readonly read: ReadRange,
    private readonly bound = SESSION_READ_BOUND,
    private readonly rangeBytes = RANGE_BYTES,
    private readonly maxLine = MAX_LINE_BYTES,
  ) {}

  /** The next older lines in file order (possibly none, when a long line spans the range); [] once done. */
  async older(): Promise<string[]> {
    if (this.done) return [];
    const length = this.end === undefined ? this.rangeBytes : Math.min(this.rangeBytes, this.end - this.floor);
    const { bytes, start, size } = await this.read(this.end, length);
    if (this.end === undefined) {
      this.floor = Math.max(0, size - this.bound);
      this.leftOut = this.floor > 0;
    }
    this.end = start;
    const atFloor = start <= this.floor;
    if (atFloor) this.done = true;
    // At the file's very start the first line is whole; at the bound it is a part, and dropped.
    const firstBreak = start === 0 ? -1 : bytes.indexOf(10);
    if (firstBreak < 0 && start > 0) {
      this.take(bytes);
      return [];
    }
    const lastBreak = bytes.lastIndexOf(10);
    // The newest line of this range continues in the carried bytes.
    const tailBytes = bytes.length - (lastBreak + 1) + this.carryBytes;
    const keepTail = !this.skipping && tailBytes <= this.maxLine;
    const region = keepTail ? joined([bytes.subarray(firstBreak + 1), ...this.carry]) : bytes.subarray(firstBreak + 1, lastBreak + 1);
    this.carry = [];
    this.carryBytes = 0;
    this.skipping = false;
    if (!atFloor) this.take(bytes.subarray(0, firstBreak));
    return this.decoder.decode(region).split("\n").filter((line) => line.trim() !== "");
  }

  private take(piece: Uint8Array): void {
    if (this.skipping) return;
    this.carry.unshift(piece);
    this.carryBytes += piece.length;
    if (this.carryBytes > this.maxLine) {
      this.carry = [];
      this.carryBytes = 0;
      this.skipping = true;
    }
  }
}
