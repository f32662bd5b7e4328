// How a form drawn inside the centre panel (the remote form) starts a tool in a tab: the centre panel provides its
// bound \`launchTool\`, the one way a tab gets a tool, and the form asks for it here.
import { createContext, useContext } from "react";

/** Starts \`key\` in the tab \`tabId\`, which each caller names; false when that tab is gone or runs something by now. */
export type BoundLaunchTool = (tabId: string, key: string, toolData?: string, folder?: string) => boolean;

export const LaunchToolContext = createContext<BoundLaunchTool | null>(null);

export function useLaunchTool(): BoundLaunchTool {
  const launch = useContext(LaunchToolContext);
  if (launch === null) throw new Error("useLaunchTool must be inside CenterPanel");
  return launch;
}
