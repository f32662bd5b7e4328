// The view's styles stay in the first sheet, in their old place in the cascade; only its script is fetched later.
import "@xterm/xterm/css/xterm.css";
import "./VadoTerminal.css";
export { preloadTerminal, VadoTerminal } from "./lazyTerminal";
