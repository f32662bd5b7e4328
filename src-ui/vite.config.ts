import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Resolved from this file, not the working directory, so `vite build --config src-ui/vite.config.ts` works from
// anywhere in the tree.
const uiRoot = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: uiRoot,
  base: "/",
  publicDir: "public",
  plugins: [react()],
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
