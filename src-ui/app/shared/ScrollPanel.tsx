import type { ReactNode } from "react";

export interface ScrollPanelProps {
  children?: ReactNode;
  className?: string;
  id?: string;
}

/** The vertical scroller of the side panels: fills the remaining height, thin scrollbar shown on hover. */
export function ScrollPanel({ children, className = "", id }: ScrollPanelProps) {
  const classes = className.trim() === "" ? "scroll-panel" : `scroll-panel ${className.trim()}`;
  return (
    <div className={classes} id={id}>
      {children}
    </div>
  );
}
