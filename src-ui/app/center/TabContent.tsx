// What one tab shows: a grid of panes, the chat reader, a game, the Hyper Agent panel or a terminal view.
import type { ReactElement } from "react";
import { DosPlayer } from "../games";
import { FourSplitGrid, MultiAgentGrid } from "../grid";
import { ChatReader } from "../history";
import { HyperAgentPanel } from "../hyperAgent";
import { launchLabel } from "../launchpad";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import type { TerminalTab } from "../shared/store";
import { toolInfo, type Translate } from "../shared/tools";
import { VadoTerminal } from "../terminal";

export interface Wallpaper {
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
}

export function TabContent({
  tab,
  isActive,
  wallpaper,
  t,
  theme,
  lang,
  termColorScheme,
}: {
  tab: TerminalTab;
  isActive: boolean;
  wallpaper: Wallpaper;
  t: Translate;
  theme: string;
  lang: string;
  termColorScheme: string;
}): ReactElement {
  const { hasBg, bgUrl, bgType } = wallpaper;
  const grid = toolInfo(tab.tool).grid;
  if (grid !== undefined) {
    const Grid = grid.kind === "agents" ? MultiAgentGrid : FourSplitGrid;
    return <Grid tab={tab} hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} paneCount={grid.panes} />;
  }
  switch (toolInfo(tab.tool).view) {
    case "chat":
      return <ChatReader sessionId={tab.id} />;
    case "game":
      return <DosPlayer sessionId={tab.id} />;
    case "hub":
      return <HyperAgentPanel hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} />;
    default: {
      const tool = tab.tool ?? "";
      return (
        <ErrorBoundary key={tab.id} fallbackLabel="Vado Terminal Error">
          <VadoTerminal
            key={tab.id}
            sessionId={tab.id}
            tool={tool}
            toolName={launchLabel(tool, t)}
            theme={theme}
            lang={lang}
            isActive={isActive}
            toolData={tab.toolData}
            folderPath={tab.folderPath}
            hasBg={hasBg}
            bgUrl={bgUrl}
            bgType={bgType}
            termColorScheme={termColorScheme}
            resume={tab.resume}
          />
        </ErrorBoundary>
      );
    }
  }
}
