import { AppLayout } from "./layout/AppLayout";
import { AppProvider } from "./shared/store";

/** The whole interface: the one store around the root layout. */
export function App() {
  return (
    <AppProvider>
      <AppLayout />
    </AppProvider>
  );
}
