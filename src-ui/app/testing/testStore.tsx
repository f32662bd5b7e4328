// Test helper: the real store, plus a window onto it so a test can dispatch and read state from outside React.
import type { Dispatch } from "react";
import { useAppState, type Action, type UiState } from "../shared/store";

export interface StoreWindow {
  state: UiState;
  dispatch: Dispatch<Action>;
}

export function StoreProbe({ into }: { into: Partial<StoreWindow> }) {
  const { state, dispatch } = useAppState();
  into.state = state;
  into.dispatch = dispatch;
  return null;
}
