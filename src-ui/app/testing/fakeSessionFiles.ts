// A stand-in for the shell's "/session-file/" answers, for tests only: serves the text `files` gives for a path,
// one byte range at a time as the shell does (206 with Content-Range, 416 for an empty file, 403 with the error
// text when `files` throws). Remove it with vi.unstubAllGlobals().
import { vi } from "vitest";

/**
 * The file's text, or a promise of it; a thrown value is the refusal's text. A file too long to build is given as
 * its `size` and its last bytes, `tail` (what comes before is spaces).
 */
export type FakeSessionFile = (path: string) => string | { size: number; tail: string } | Promise<string>;

export function installFakeSessionFiles(files: FakeSessionFile): ReturnType<typeof vi.fn> {
  const fetch = vi.fn(async (url: string, init?: { headers?: Record<string, string> }) => {
    const path = decodeURIComponent(url.replace(/^\/session-file\//, ""));
    let file: string | { size: number; tail: string };
    try {
      file = await files(path);
    } catch (error) {
      return new Response(String(error), { status: 403 });
    }
    const tail = new TextEncoder().encode(typeof file === "string" ? file : file.tail);
    const size = typeof file === "string" ? tail.length : file.size;
    if (size === 0) return new Response(null, { status: 416, headers: { "Content-Range": `bytes */0` } });
    const m = /^bytes=(\d*)-(\d*)$/.exec(init?.headers?.Range ?? "")!;
    const start = m[1] === "" ? Math.max(0, size - Number(m[2])) : Number(m[1]);
    const end = m[1] === "" || m[2] === "" ? size : Math.min(size, Number(m[2]) + 1);
    const bytes = new Uint8Array(end - start).fill(32);
    const tailStart = size - tail.length;
    if (end > tailStart) bytes.set(tail.subarray(Math.max(0, start - tailStart), Math.max(0, end - tailStart)), Math.max(0, tailStart - start));
    return new Response(bytes, {
      status: 206,
      headers: { "Content-Range": `bytes ${start}-${end - 1}/${size}` },
    });
  });
  vi.stubGlobal("fetch", fetch);
  return fetch;
}
