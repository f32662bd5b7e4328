export { FourSplitGrid } from "./FourSplitGrid";
export { MultiAgentGrid } from "./MultiAgentGrid";
