// The games the centre panel shows: the catalogue entries that title game tabs, and the library's game list, both
// in the interface language. Only the newest request may fill the list: a slow answer for the previous language
// must not win.
import { useCallback, useEffect, useRef, useState } from "react";
import { isShellPresent } from "../api/backendApi";
import { buildGameList, getCatalogGames, type CatalogEntry, type GameListItem } from "../games";

export function useGames(lang: string) {
  const [catalog, setCatalog] = useState<readonly CatalogEntry[]>([]);
  const [games, setGames] = useState<readonly GameListItem[]>([]);
  const [gamesLoading, setGamesLoading] = useState(true);

  useEffect(() => {
    let current = true;
    getCatalogGames(lang).then(
      (entries) => {
        if (current) setCatalog(Array.isArray(entries) ? entries : []);
      },
      () => {
        if (current) setCatalog([]);
      },
    );
    return () => {
      current = false;
    };
  }, [lang]);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const gamesRequest = useRef(0);
  /** Reads the game list again; `touchLoading`: the library shows it loading meanwhile. */
  const rebuildGames = useCallback(
    (touchLoading: boolean): void => {
      if (!isShellPresent()) {
        setGamesLoading(false);
        setGames([]);
        return;
      }
      const request = ++gamesRequest.current;
      if (touchLoading) setGamesLoading(true);
      buildGameList(lang)
        .catch(() => [] as GameListItem[])
        .then((list) => {
          if (!mounted.current || request !== gamesRequest.current) return;
          setGames(Array.isArray(list) ? list : []);
          // Also when this request superseded the loading one: nothing else would ever clear the flag.
          setGamesLoading(false);
        });
    },
    [lang],
  );
  useEffect(() => rebuildGames(true), [rebuildGames]);

  return { catalog, games, gamesLoading, rebuildGames };
}
