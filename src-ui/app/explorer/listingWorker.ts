// Fetches folder listings from the shell's "/dir-listing/" answers, parses and sorts them off the page's thread and
// hands the page their packed form (listingForm.ts), its arrays transferred, not copied.
import type { DirEntry } from "../api/backendApi";
import { packListing, type ListingReply, type ListingRequest } from "./listingForm";
import { sortEntries } from "./treeModel";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ListingRequest>) => void) | null;
  postMessage: (message: ListingReply, transfer?: Transferable[]) => void;
};

scope.onmessage = async ({ data: { id, url, dir } }) => {
  let reply: ListingReply;
  try {
    const response = await fetch(url, { cache: "no-store" });
    const text = await response.text();
    if (!response.ok) {
      reply = { id, error: text };
    } else {
      const listing = packListing(sortEntries(JSON.parse(text) as DirEntry[]), dir);
      scope.postMessage({ id, listing }, [listing.dirs.buffer, listing.sizes.buffer]);
      return;
    }
  } catch (error) {
    reply = { id, error: String(error) };
  }
  scope.postMessage(reply);
};
