// The foreground colours a user can give the terminal text; the theme menu shows them as chips.
export const terminalForegroundColours: ReadonlyArray<{ id: string; fg: string }> = [
  { id: "red", fg: "#ff5252" },
  { id: "orange", fg: "#ff8a00" },
  { id: "yellow", fg: "#ffd740" },
  { id: "green", fg: "#69f0ae" },
  { id: "cyan", fg: "#18ffff" },
  { id: "blue", fg: "#448aff" },
  { id: "pink", fg: "#ff4081" },
  { id: "purple", fg: "#b388ff" },
];
