export { TaskBoard } from "./TaskBoard";
