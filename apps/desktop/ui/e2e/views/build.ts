// Builds the test-only views page into e2e/views/dist (git-ignored).
import { resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { releaseDefine } from "../../release.config";

export const VIEWS_DIST = resolve(import.meta.dirname, "dist");

export async function buildViews(): Promise<string> {
  await build({
    root: import.meta.dirname,
    configFile: false,
    logLevel: "error",
    plugins: [react()],
    define: releaseDefine,
    build: { outDir: VIEWS_DIST, emptyOutDir: true, target: "es2022", assetsInlineLimit: 0 },
  });
  return VIEWS_DIST;
}
