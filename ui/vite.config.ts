import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// `base: './'` keeps every reference relative, so the pages load from the program's own scheme
// and from the loopback bridge alike.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: { outDir: "dist", assetsDir: "assets", sourcemap: false },
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}", "*.test.ts"] },
});
