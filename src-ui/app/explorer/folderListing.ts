// Folder listings for the tree, sorted in its row order. In the window they are fetched and parsed on a worker
// (listingWorker.ts) from the shell's "/dir-listing/" answers, which list_directory itself gives: a large folder's
// answer is megabytes of JSON, and parsing and sorting it on the page's thread stops the page for frames on end. The
// worker hands the page the packed form of listingForm.ts. Without workers (tests) or when the worker cannot run, the
// command answers through the bridge as before.
import { backendApi, type DirEntry } from "../api/backendApi";
import { unpackSteps, type ListingReply, type PackedListing, type ListingRequest } from "./listingForm";
import { sortEntries } from "./treeModel";

export const DIR_LISTING_PATH = "/dir-listing/";

type Pending = { resolve: (entries: DirEntry[]) => void; reject: (error: unknown) => void; dir: string };

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

/** Gives the requests still waiting on a worker that failed to the bridge, and uses the bridge from then on. */
function abandonWorker() {
  worker?.terminate();
  worker = null;
  const waiting = [...pending.values()];
  pending.clear();
  for (const p of waiting) bridgeListing(p.dir).then(p.resolve, p.reject);
}

function listingWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  // The shell's own scheme only: elsewhere (tests, a development server) there is no listing URL.
  if (typeof Worker === "undefined" || window.location.protocol !== "app:") return null;
  try {
    worker = new Worker(new URL("./listingWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  worker.onmessage = (event: MessageEvent<ListingReply>) => {
    const reply = event.data;
    const p = pending.get(reply.id);
    if (p === undefined) return;
    pending.delete(reply.id);
    if ("error" in reply) p.reject(reply.error);
    else void unpackInSlices(reply.listing).then(p.resolve);
  };
  worker.onerror = () => abandonWorker();
  return worker;
}

/** Entries unpacked between two pauses: a few milliseconds of the page's time, well inside a frame. */
const UNPACK_SLICE = 5000;

async function unpackInSlices(packed: PackedListing): Promise<DirEntry[]> {
  const steps = unpackSteps(packed, UNPACK_SLICE);
  for (;;) {
    const step = steps.next();
    if (step.done === true) return step.value;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

async function bridgeListing(dir: string): Promise<DirEntry[]> {
  return sortEntries(await backendApi.listDirectory(dir));
}

/** The folder's entries in the tree's row order; rejects with list_directory's error text. */
export function listFolder(dir: string): Promise<DirEntry[]> {
  const w = listingWorker();
  if (w === null) return bridgeListing(dir);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, dir });
    const url = `${window.location.origin}${DIR_LISTING_PATH}${encodeURIComponent(dir)}`;
    w.postMessage({ id, url, dir } satisfies ListingRequest);
  });
}
