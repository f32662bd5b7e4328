// Finds what still holds a key: every Map that is given `key` while the watch runs is noted, and `holding()` lists
// those that hold it yet. A view that leaves its id in one of the page-wide maps (event callbacks, focus functions,
// handles) keeps what those values reach alive for the life of the page; the watch sees such a map without the test
// knowing where it lives.
export interface MapWatch {
  /** How many of the maps given the key since the watch began still hold it. */
  holding(): number;
  stop(): void;
}

export function watchMapsFor(key: unknown): MapWatch {
  const given = new Set<Map<unknown, unknown>>();
  const set = Map.prototype.set;
  Map.prototype.set = function <K, V>(this: Map<K, V>, k: K, v: V): Map<K, V> {
    if (k === key) given.add(this as Map<unknown, unknown>);
    return set.call(this, k, v) as Map<K, V>;
  };
  return {
    holding: () => [...given].filter((map) => map.has(key)).length,
    stop: () => {
      Map.prototype.set = set;
    },
  };
}
