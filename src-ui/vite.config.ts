import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { dosEmulatorFiles } from "./dosEmulatorFiles.ts";
import { scriptSubsets } from "./fontFaces.ts";

// The font packages list a .woff fallback after every .woff2 file. The web view reads WOFF2, so the fallbacks
// would only double the fonts' share of the embedded files (several megabytes). Runs after the stylesheet's
// imports are inlined.
const woff2Only = {
  postcssPlugin: "tasven-woff2-only",
  Declaration: {
    src(decl: { value: string; parent?: { type?: string; name?: string } }) {
      if (decl.parent?.type !== "atrule" || decl.parent.name !== "font-face") return;
      decl.value = decl.value.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, "");
    },
  },
};

// Resolved from this file, not the working directory, so `vite build --config src-ui/vite.config.ts` works from
// anywhere in the tree.
const uiRoot = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: uiRoot,
  base: "/",
  publicDir: "public",
  plugins: [react(), dosEmulatorFiles()],
  css: { postcss: { plugins: [woff2Only, scriptSubsets] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset is a file of its own: the shell serves them from its compiled-in table with their own
    // Content-Type, and base64 copies inside the bundle would only grow it.
    assetsInlineLimit: 0,
    // WebKitGTK supports <link rel="modulepreload"> itself; the polyfill would be dead code in the bundle.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    sourcemap: false,
  },
});
