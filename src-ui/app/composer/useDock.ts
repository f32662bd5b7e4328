// The docked strip's place in the window: its side insets and the room the page makes for it.
import { useLayoutEffect, useState } from "react";
import { dockedInsets } from "./geometry";

/** The docked strip's side insets, measured from the side panels that are shown. */
export function useDockInsets(active: boolean, leftHidden: boolean, rightHidden: boolean): { left: number; right: number } {
  const [insets, setInsets] = useState({ left: 8, right: 8 });
  useLayoutEffect(() => {
    if (!active) return undefined;
    const measure = (): void => {
      const left = leftHidden ? null : document.querySelector(".panel-left")?.getBoundingClientRect().right ?? null;
      const right = rightHidden ? null : document.querySelector(".panel-right")?.getBoundingClientRect().left ?? null;
      const next = dockedInsets(left, right, window.innerWidth);
      setInsets((cur) => (cur.left === next.left && cur.right === next.right ? cur : next));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [active, leftHidden, rightHidden]);
  return insets;
}

/** While docked, the page makes room for the strip below its content. */
export function useDockedBody(docked: boolean, height: number): void {
  useLayoutEffect(() => {
    if (!docked) return undefined;
    document.body.classList.add("gambit-docked");
    return () => {
      document.body.classList.remove("gambit-docked");
      document.documentElement.style.removeProperty("--gambit-dock-h");
    };
  }, [docked]);
  useLayoutEffect(() => {
    if (docked) document.documentElement.style.setProperty("--gambit-dock-h", `${height}px`);
  }, [docked, height]);
}
