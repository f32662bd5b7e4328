import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

// The DOS emulator's page script, its DOSBox worker and the zip library that rewrites a bundle's configuration, with
// their WebAssembly modules, served by the program from "/js-dos/emulators/". The package's DOSBox-X builds (about
// 15 MB) are left out: the player only starts the DOSBox worker.
export const EMULATOR_FILES = ["emulators.js", "wdosbox.js", "wdosbox.wasm", "wlibzip.js", "wlibzip.wasm"] as const;
export const EMULATOR_URL_DIR = "js-dos/emulators";

function packageDist(): string {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve("emulators/package.json")) + "/dist";
}

export function dosEmulatorFiles(): Plugin {
  return {
    name: "tasven-dos-emulator-files",
    generateBundle() {
      const dist = packageDist();
      for (const file of EMULATOR_FILES) {
        this.emitFile({ type: "asset", fileName: `${EMULATOR_URL_DIR}/${file}`, source: readFileSync(join(dist, file)) });
      }
    },
    configureServer(server) {
      const dist = packageDist();
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? "").split("?")[0]?.replace(`/${EMULATOR_URL_DIR}/`, "");
        if (!(EMULATOR_FILES as readonly string[]).includes(name ?? "")) return next();
        res.setHeader("Content-Type", name?.endsWith(".wasm") ? "application/wasm" : "text/javascript");
        res.end(readFileSync(join(dist, name as string)));
      });
    },
  };
}
