import { useEffect, useState } from "react";
import { getAppVersion, isShellPresent } from "./api/pageApi";

export function App() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    // In a plain browser there is no shell to ask; the screen then simply shows no version.
    if (!isShellPresent()) return undefined;
    let mounted = true;
    getAppVersion().then(
      (text) => {
        if (mounted && typeof text === "string" && text !== "") setVersion(text);
      },
      (error: unknown) => console.error("[App] Version query failed:", error),
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main className="app">
      <h1 className="app-name">Tasven CLI</h1>
      {version !== null && <p className="app-version">v{version}</p>}
    </main>
  );
}
