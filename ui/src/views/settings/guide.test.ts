import { expect, test } from "vitest";
import { guide } from "./InfoDialogs";
import { track_groups } from "../layout/navigation";
import { lookup } from "../../i18n/lookup";

const lines = guide.flatMap(([, entries]) => entries);

// "点击左侧「工具」→「一键管理」" must name a group of the track and an entry of that group.
test("every way through the track that the guide names is a group and one of its entries", () => {
  const routes = lines.flatMap((line) => [...line.matchAll(/「([^」]+)」→「([^」]+)」/g)].map((match) => [match[1], match[2]]));
  expect(routes.length).toBeGreaterThanOrEqual(3);
  for (const [groupLabel, itemLabel] of routes) {
    const group = track_groups.find((entry) => lookup("zh", entry.labelKey) === groupLabel);
    expect(group, groupLabel).toBeDefined();
    expect(group!.items.map((item) => lookup("zh", item.labelKey))).toContain(itemLabel);
  }
});

test("the guide points at no field or corner the page does not have", () => {
  const text = lines.join("\n");
  for (const missing of ["一键安装", "Base URL", "左下角"]) expect(text).not.toContain(missing);
});
