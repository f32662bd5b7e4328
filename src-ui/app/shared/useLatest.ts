import { useRef } from "react";

/** The latest value of `value` for callbacks that run after later renders (unmount, promise answers, listeners). */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
