import { boot } from "./boot";

// Never give up for want of the mount point: the shell keeps the window hidden until boot asks to show it.
const container = document.getElementById("root") ?? document.body.appendChild(document.createElement("div"));
void boot(container);
