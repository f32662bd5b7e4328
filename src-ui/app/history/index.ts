export { ChatReader } from "./ChatReader";
export { SessionHistory } from "./SessionHistory";
