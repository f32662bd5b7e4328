// A stand-in for the shell's "/session-file/" answers, for tests only: serves the text `files` gives for a path,
// one byte range at a time as the shell does (206 with Content-Range, 416 for an empty file, 403 with the error
// text when `files` throws). Remove it with vi.unstubAllGlobals().
import { vi } from "vitest";

/** The file's text, or a promise of it; a thrown value is the refusal's text. */
export type FakeSessionFile = (path: string) => string | Promise<string>;

export function installFakeSessionFiles(files: FakeSessionFile): ReturnType<typeof vi.fn> {
  const fetch = vi.fn(async (url: string, init?: { headers?: Record<string, string> }) => {
    const path = decodeURIComponent(url.replace(/^\/session-file\//, ""));
    let bytes: Uint8Array;
    try {
      bytes = new TextEncoder().encode(await files(path));
    } catch (error) {
      return new Response(String(error), { status: 403 });
    }
    const size = bytes.length;
    if (size === 0) return new Response(null, { status: 416, headers: { "Content-Range": `bytes */0` } });
    const m = /^bytes=(\d*)-(\d*)$/.exec(init?.headers?.Range ?? "")!;
    const start = m[1] === "" ? Math.max(0, size - Number(m[2])) : Number(m[1]);
    const end = m[1] === "" || m[2] === "" ? size : Math.min(size, Number(m[2]) + 1);
    return new Response(bytes.slice(start, end), {
      status: 206,
      headers: { "Content-Range": `bytes ${start}-${end - 1}/${size}` },
    });
  });
  vi.stubGlobal("fetch", fetch);
  return fetch;
}
