export { CenterPanel } from "./CenterPanel";
