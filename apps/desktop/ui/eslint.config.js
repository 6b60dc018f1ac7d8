// Lint for the page's TypeScript: the recommended rules of ESLint, of
// typescript-eslint and of React's hooks.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  {
    ignores: [
      "dist/",
      "e2e/views/dist/",
      "node_modules/",
      "test-artifacts/",
      "src/bridge/commands.gen.ts",
      "e2e/real-window/",
      "scripts/",
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
    },
  },
);
