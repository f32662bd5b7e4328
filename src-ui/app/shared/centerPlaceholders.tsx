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

export function DosPlayer(_props: { sessionId: string }): ReactElement {
  return <Pending name="DosPlayer" />;
}


// ---- Game catalogue ------------------------------------------------------------------------------------------

export interface CatalogEntry {
  id: string;
  file: string;
  download: string;
  icon: string;
  title: string;
  dosbox_conf?: string;
}

export interface GameListItem {
  name: string;
  path: string;
  size: number;
  icon: string;
  title: string;
  dosbox_conf?: string;
}

export async function getCatalogGames(_lang: string): Promise<CatalogEntry[]> {
  return [];
}

export async function buildGameList(_lang: string): Promise<GameListItem[]> {
  return [];
}

// ---- Product web site ------------------------------------------------------------------------------------------

/**
 * The base address of the product web site, a build setting. The reserved ".example" default keeps an unset build
 * from sending users anywhere real.
 */
export const PRODUCT_SITE_BASE_URL: string =
  (import.meta.env.VITE_TASVEN_SITE_URL as string | undefined) ?? "https://tasven-cli.example";

/** False in a build without a site address: requests made by the program itself (the version check) are skipped. */
export const PRODUCT_SITE_CONFIGURED: boolean = Boolean(import.meta.env.VITE_TASVEN_SITE_URL);
