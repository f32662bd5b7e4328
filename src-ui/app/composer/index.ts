// The composer: a floating, collapsible or docked editor that sends prompts to the active terminal.
export { GambitHost } from "./GambitHost";
