import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

// The DOS emulator's page script, its DOSBox worker and the zip library that rewrites a bundle's configuration, with
// their WebAssembly modules, served by the program from "/js-dos/emulators/". The package's DOSBox-X builds (about
// 15 MB) are left out: the player only starts the DOSBox worker.
export const EMULATOR_FILES = ["emulators.js", "wdosbox.js", "wdosbox.wasm", "wlibzip.js", "wlibzip.wasm"] as const;
export const EMULATOR_URL_DIR = "js-dos/emulators";

// The js-dos player interface that the standalone page "arcade.html" loads from "/js-dos/". It finds the emulator
// files above through its path prefix; its own copy of them is not taken.
export const PLAYER_FILES = ["js-dos.js", "js-dos.css", "js-dos.js.map"] as const;
export const PLAYER_URL_DIR = "js-dos";

interface PackageFiles {
  /** The npm package whose dist/ folder holds the files. */
  packageName: string;
  files: readonly string[];
  urlDir: string;
}

const GROUPS: readonly PackageFiles[] = [
  { packageName: "emulators", files: EMULATOR_FILES, urlDir: EMULATOR_URL_DIR },
  { packageName: "js-dos", files: PLAYER_FILES, urlDir: PLAYER_URL_DIR },
];

function packageDist(packageName: string): string {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve(`${packageName}/package.json`)) + "/dist";
}

const CONTENT_TYPES: Readonly<Record<string, string>> = {
  js: "text/javascript",
  wasm: "application/wasm",
  css: "text/css",
  map: "application/json",
};

/** The package file a request path names, or null when it is none of the served files. */
function servedFile(urlPath: string): { packageName: string; file: string } | null {
  for (const { packageName, files, urlDir } of GROUPS) {
    const prefix = `/${urlDir}/`;
    if (!urlPath.startsWith(prefix)) continue;
    const name = urlPath.slice(prefix.length);
    if (files.includes(name)) return { packageName, file: name };
  }
  return null;
}

export function dosEmulatorFiles(): Plugin {
  return {
    name: "tasven-dos-emulator-files",
    generateBundle() {
      for (const { packageName, files, urlDir } of GROUPS) {
        const dist = packageDist(packageName);
        for (const file of files) {
          this.emitFile({ type: "asset", fileName: `${urlDir}/${file}`, source: readFileSync(join(dist, file)) });
        }
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const found = servedFile((req.url ?? "").split("?")[0] ?? "");
        if (found === null) return next();
        const extension = found.file.slice(found.file.lastIndexOf(".") + 1);
        res.setHeader("Content-Type", CONTENT_TYPES[extension] ?? "application/octet-stream");
        res.end(readFileSync(join(packageDist(found.packageName), found.file)));
      });
    },
  };
}
