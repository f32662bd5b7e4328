export { focusTerminal, getFocusedPane, getTerminalHandle, setFocusedPane } from "./terminalRegistry";
export { VadoTerminal } from "./VadoTerminal";
export { LoadingSplash } from "./TerminalOverlays";
export { terminalForegroundColours } from "./terminalTheme";
export { isMacPlatform } from "./terminalRules";
