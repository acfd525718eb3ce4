import { describe, expect, it } from "vitest";
import { chartDays, compact, costOf, costText, dollarText, priceEntry, yuanText } from "./usageRules";

describe("usage figures", () => {
  it.each([
    [999, "999"],
    [1500, "1.5k"],
    [2_345_678, "2.35M"],
  ])("%i reads %s", (count, text) => expect(compact(count)).toBe(text));

  it("prices a model by the longest table name it contains, ep-m- ids as doubao", () => {
    expect(priceEntry("deepseek-chat-v3-0324")?.model).toBe("deepseek-chat");
    expect(priceEntry("doubao-seed-evolving-x")?.model).toBe("doubao-seed-evolving");
    expect(priceEntry("ep-m-2024")?.model).toBe("doubao");
    expect(priceEntry("unknown")).toBeUndefined();
    // 1000 input tokens at ¥0.001 per thousand.
    expect(costOf(1000, 0, "deepseek-chat-v3")).toEqual({ cny: 0.001, usd: 0.001 / 7.2 });
  });

  it("uses the provider's own prices when both are set, per ten thousand tokens in yuan", () => {
    expect(costOf(20000, 10000, "gpt-4o", { input: 0.5, output: 1 }).cny).toBeCloseTo(2);
    expect(costOf(1_000_000, 0, "gpt-4o", { input: 0.5, output: null }).usd).toBeCloseTo(2.5);
  });

  it("writes costs in yuan above a thousandth, else in dollars", () => {
    expect(costText({ cny: 0, usd: 0 })).toBe("—");
    expect(costText({ cny: 0.0123, usd: 0.0017 })).toBe("¥0.0123");
    expect(costText({ cny: 0.0005, usd: 0.00007 })).toBe("<$0.01");
    expect([yuanText(0), yuanText(0.0004), dollarText(0.005), dollarText(1.5)]).toEqual(["—", "<¥0.001", "<$0.01", "$1.5000"]);
  });

  it("places the days on the seven days ending today, a lone day at its own slot", () => {
    const days = chartDays(
      [
        ["2026-12-14", 100, 50],
        ["2026-12-16", 200, 0],
      ],
      () => 0,
      "2026-12-16",
    );
    const slot = 400 / 7;
    expect(days.map((day) => day.label)).toEqual(["12-10", "12-11", "12-12", "12-13", "12-14", "12-15", "12-16"]);
    expect(days.map((day) => day.used)).toEqual([false, false, false, false, true, false, true]);
    expect(days[6].inputBar).toEqual({ x: 35 + 6 * slot + 0.03 * slot, y: 42, width: 0.22 * slot, height: 96 });
    expect(days[4].outputBar.height).toBe(24);
    expect(days[6].dot).toEqual({ cx: 35 + 6.5 * slot, cy: 138 });

    const lone = chartDays([["2026-12-16", 10, 10]], () => 1, "2026-12-16");
    expect(lone).toHaveLength(7);
    expect(lone[6].dot.cx).toBeCloseTo(35 + 6.5 * slot); // at the right, not filling the chart from the left

    // A row from the eighth day back (the seven days are counted from now, not from midnight) widens the axis.
    expect(chartDays([["2026-12-09", 1, 1]], () => 0, "2026-12-16")[0]).toMatchObject({ date: "2026-12-09", used: true });
  });
});
