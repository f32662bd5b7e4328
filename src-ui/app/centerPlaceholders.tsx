// Stand-ins for the views and services that the centre panel hosts but that are not written yet. Each keeps the
// props or signature its real module will have, so replacing one is a change of import in CenterPanel.tsx and
// Launchpad.tsx and nothing else. Nothing here talks to the backend.
import type { ReactElement } from "react";

function Pending({ name }: { name: string }): ReactElement {
  return (
    <div className="center-pending" data-pending={name}>
      {name}
    </div>
  );
}

export { DosPlayer } from "./games/DosPlayer";

/** Drawn over the launchpad page while open; starts a remote tab through `useLaunchTool`. */
export function RemoteForm({ open, onClose }: { open: boolean; onClose: () => void }): ReactElement | null {
  if (!open) return null;
  return (
    <div className="remote-form-backdrop">
      <Pending name="RemoteForm" />
      <button type="button" className="remote-form-close" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export function ToolConfigModal({
  toolKey,
  onClose,
}: {
  toolKey: string;
  toolLabel: string;
  onClose: () => void;
}): ReactElement {
  return (
    <div className="tool-config-backdrop" data-tool={toolKey}>
      <Pending name="ToolConfigModal" />
      <button type="button" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export interface PersonalityTestEnv {
  folder: string | undefined;
  showToast: (text: string) => void;
}

/** Stage 1 of the personality test; a no-op until the flow is written. */
export function startPersonalityTest(_env: PersonalityTestEnv): void {}

/** The skill download done once per start of the interface; a no-op until the flow is written. */
export function startSkillSync(): void {}

// ---- Game catalogue ------------------------------------------------------------------------------------------

export { buildGameList, getCatalogGames, type CatalogEntry, type GameListItem } from "./games/catalog";

// ---- Product web site ------------------------------------------------------------------------------------------

export { PRODUCT_SITE_BASE_URL, PRODUCT_SITE_CONFIGURED } from "./productSite";
