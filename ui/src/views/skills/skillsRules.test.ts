import { expect, test } from "vitest";
import { addInvoke, cleanSlug, marketAddress, mergeBySlug, readmeName, relativeTime, slugFromName, withZipExtension, type SkillInvoke } from "./skillsRules";

test.each([
  { readme: "---\nname: 天气查询\n---", name: "天气查询" },
  { readme: "name:   \"Quoted Name\"  \nname: second", name: "Quoted Name" },
  { readme: "name: 'single'", name: "single" },
  { readme: "  name: indented\n# Title", name: "my-slug" },
  { readme: "name:\n", name: "my-slug" },
  { readme: "", name: "my-slug" },
  { readme: "\uFEFFname: 记事本\r\n", name: "记事本" },
])("the display name of $readme is $name", ({ readme, name }) => {
  expect(readmeName(readme, "my-slug")).toBe(name);
});

test.each([
  ["My Skill!", "my-skill"],
  ["  天气 查询 v2 ", "天气-查询-v2"],
  ["--A__B--", "a-b"],
  ["ÄÖ", ""],
])("the name %s derives the slug %s", (name, slug) => {
  expect(slugFromName(name)).toBe(slug);
});

test("a typed slug keeps a-z, 0-9, - and _", () => {
  expect(cleanSlug("My Skill__x!!y")).toBe("my-skill__x-y");
  expect(withZipExtension("/tmp/out")).toBe("/tmp/out.zip");
  expect(withZipExtension("/tmp/out.ZIP")).toBe("/tmp/out.ZIP");
});

test("the market address names its category unless it is all", () => {
  expect(marketAddress("http://127.0.0.1:9/", "all")).toBe("http://127.0.0.1:9/wp-json/kwol/v1/skills?per_page=50");
  expect(marketAddress("http://127.0.0.1:9", "coding")).toBe("http://127.0.0.1:9/wp-json/kwol/v1/skills?per_page=50&category=coding");
});

test("entries of one slug merge into the first, unless a later one is downloadable and it is not", () => {
  const merged = mergeBySlug([
    { slug: "a", name: "A display" },
    { slug: "b", name: "B npm", npm_package: "b-skill" },
    { slug: "a", name: "A npm", npm_package: "a-skill" },
    { slug: "b", name: "B zip", download_url: "https://x/b.zip" },
    { slug: "c", name: "C page", download_url: "ftp://x/c.zip" },
    { slug: "a", name: "A zip", download_url: "https://x/a.zip" },
  ]);
  expect(merged.map((skill) => skill.name)).toEqual(["A npm", "B npm", "C page"]);
});

test.each([
  { stored: "2026-12-16 09:59:30", shown: "刚刚" },
  { stored: "2026-12-16 09:00:01", shown: "59分钟前" },
  { stored: "2026-12-15 10:00:01", shown: "23小时前" },
  { stored: "not a time", shown: "not a time" },
])("a use stored at $stored shows $shown", ({ stored, shown }) => {
  expect(relativeTime(stored, new Date("2026-12-16T10:00:00Z"))).toBe(shown);
});

test("an older use shows month, day and time as two digits", () => {
  const stored = "2026-03-05 07:08:00";
  const local = new Date("2026-03-05T07:08:00Z");
  const two = (value: number) => String(value).padStart(2, "0");
  expect(relativeTime(stored, new Date("2026-12-16T10:00:00Z"))).toBe(
    `${two(local.getMonth() + 1)}/${two(local.getDate())} ${two(local.getHours())}:${two(local.getMinutes())}`,
  );
});

test("the overlay list ignores a known id and keeps the newest hundred", () => {
  const entry = (id: number): SkillInvoke => ({ id, tool_id: "codex", skill_slug: `s${id}`, skill_name: "", created_at: "" });
  let list: SkillInvoke[] = [];
  for (let id = 1; id <= 100; id++) list = addInvoke(list, entry(id));
  expect(addInvoke(list, entry(50))).toBe(list);
  const next = addInvoke(list, entry(101));
  expect(next).toHaveLength(100);
  expect(next[0].id).toBe(101);
  expect(next.some((known) => known.id === 1)).toBe(false);
});
