export { TaskBoard } from "./TaskBoard";
export { sendTargetId } from "./sendTarget";
