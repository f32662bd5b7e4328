// The tool configuration dialog opened from the library's gear buttons.
export { ToolConfigModal } from "./ToolConfigModal";
