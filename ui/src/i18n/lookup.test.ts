import { expect, test } from "vitest";
import { dictionary } from "./dictionary";
import { lookup, parseLocale } from "./lookup";

test.each([
  { name: "Chinese text", locale: "zh" as const, key: "splash.welcomeBack", fallback: undefined, text: "欢迎回来 👋" },
  { name: "English text", locale: "en" as const, key: "sidebar.newChat", fallback: undefined, text: "New chat" },
  { name: "fallback for an unknown key", locale: "zh" as const, key: "nope.missing", fallback: "备用", text: "备用" },
  { name: "the key itself without fallback", locale: "en" as const, key: "nope.missing", fallback: undefined, text: "nope.missing" },
  { name: "a known key wins over the fallback", locale: "zh" as const, key: "detect.next", fallback: "x", text: "下一步" },
])("$name", ({ locale, key, fallback, text }) => {
  expect(lookup(locale, key, fallback)).toBe(text);
});

test.each([
  [null, "zh"],
  ["en", "en"],
  ["zh", "zh"],
  ["EN", "zh"],
  ["fr", "zh"],
])("stored locale %j runs the page in %s", (stored, locale) => {
  expect(parseLocale(stored)).toBe(locale);
});

test("the shell's dictionary has its 311 keys under 28 prefixes first, later views add theirs, and each key has both texts", () => {
  const keys = Object.keys(dictionary);
  expect(keys.length).toBeGreaterThanOrEqual(311);
  expect(new Set(keys.slice(0, 311).map((key) => key.split(".")[0])).size).toBe(28);
  expect(keys.filter((key) => !dictionary[key].zh || !dictionary[key].en)).toEqual([]);
});
