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
    // Reads of the page are polled: the page settles after a click or a key
    // in its own time, more slowly on a loaded machine.
    expect: { poll: { timeout: 10000, interval: 50 } },
    // A browser test that fails once on a busy machine is run once more;
    // a real fault fails both times.
    retry: 1,
  },
});
