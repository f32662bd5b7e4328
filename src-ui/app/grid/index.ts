export { FourSplitGrid, splitPaneId } from "./FourSplitGrid";
export { MultiAgentGrid, multiAgentPaneId } from "./MultiAgentGrid";
