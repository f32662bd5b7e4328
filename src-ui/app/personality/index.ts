// The personality test: skill sync at start and the two-stage run in one tab.
export { startPennoxTest, syncPennoxSkill } from "./pennox";
export { usePennoxTests } from "./usePennoxTests";
