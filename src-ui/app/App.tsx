// Feature styles come before the global theme sheets and the layout's own: equal selectors resolve as they always
// have.
import { CenterPanel } from "./center";
import { GambitHost } from "./composer";
import { Explorer } from "./explorer";
import { SessionHistory } from "./history";
import { AppearanceButtons } from "./menus";
import "./theme/base.css";
import "./theme/tokens.css";
import { AppLayout } from "./layout/AppLayout";
import { AppProvider } from "./shared/store";
import { TaskBoard } from "./tasks";

/** The whole interface: the one store around the root layout and the panels placed in it. */
export function App() {
  return (
    <AppProvider>
      <AppLayout
        left={<Explorer menus={<AppearanceButtons />} />}
        right={<TaskBoard history={<SessionHistory />} />}
        overlay={<GambitHost />}
      >
        <CenterPanel />
      </AppLayout>
    </AppProvider>
  );
}
