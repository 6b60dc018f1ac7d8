import { defineConfig } from "vitest/config";

// Browser tests: each test file launches one headless Chromium against the
// built page in dist/, served on 127.0.0.1 with a stand-in desktop bridge.
export default defineConfig({
  test: {
    include: ["e2e/**/*.spec.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 30000,
    fileParallelism: false,
  },
});
