import { useEffect, useState } from "react";

/**
 * A value shown for `ms` and then gone (a toast, a hint). A new value replaces the shown one and restarts its time;
 * setting the value already shown is no change for React, so its timer keeps running.
 */
export function useShownFor<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    if (value === null) return undefined;
    const timer = setTimeout(() => setValue(null), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return [value, setValue];
}
