import { defineConfig } from "vitest/config";

// The shell's behaviour seen from the control window's page, through the
// whole-application harness; ctest runs it against the binary it built.
export default defineConfig({
  test: {
    root: new URL(".", import.meta.url).pathname,
    include: ["*.test.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 120_000,
  },
});
