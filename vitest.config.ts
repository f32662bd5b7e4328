import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src-ui/**/*.test.{ts,tsx}"],
    setupFiles: ["src-ui/app/testing/setup.ts"],
    // Each test starts from the real globals and console whatever the previous one stubbed or spied on.
    restoreMocks: true,
    unstubGlobals: true,
  },
});
