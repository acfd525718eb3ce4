// The inline script of index.html applies the saved theme before the main script loads.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";

const page = readFileSync(join(__dirname, "index.html"), "utf8");
const inline = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

test("the page has exactly one inline script", () => {
  expect(inline).toHaveLength(1);
});

test.each([
  { saved: "light", applied: "light" },
  { saved: "system", applied: "system" },
  { saved: null, applied: "dark" },
])("saved theme $saved applies $applied", ({ saved, applied }) => {
  if (saved !== null) localStorage.setItem("tarnwell-theme", saved);
  new Function(inline[0])();
  expect(document.documentElement.getAttribute("data-theme")).toBe(applied);
});

test("a storage that throws still gives the dark theme", () => {
  const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
  Object.defineProperty(window, "localStorage", { configurable: true, get: () => { throw new Error("denied"); } });
  try {
    new Function(inline[0])();
  } finally {
    Object.defineProperty(window, "localStorage", original);
  }
  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
});
