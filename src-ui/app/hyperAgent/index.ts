export { HyperAgentPanel } from "./HyperAgentPanel";
