import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { releaseDefine } from "./release.config";

// The page is served from the application's embedded assets under a strict
// content policy: no inline scripts, no eval, everything under /assets.
export default defineConfig({
  plugins: [react()],
  define: releaseDefine,
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
