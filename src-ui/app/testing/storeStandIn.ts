// Test stand-in for the interface store: a fixed state the test sets and a dispatch that records every action.
import { vi } from "vitest";
import type { AgentStatus } from "../shared/store";

export const fakeStore = {
  state: { activeTerminalId: "tab-1", terminals: [], wallpaperDim: 30 } as {
    activeTerminalId: string;
    terminals: Array<{ id: string; agentStatus?: AgentStatus }>;
    wallpaperDim: number;
  },
  dispatch: vi.fn(),
};

export function useAppState() {
  return { state: fakeStore.state, dispatch: fakeStore.dispatch };
}

export function useAppDispatch() {
  return fakeStore.dispatch;
}
