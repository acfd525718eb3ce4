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

  it("lays the days out in slots of 400 / n with bars up to 96 units", () => {
    const days = chartDays(
      [
        ["2026-12-14", 100, 50],
        ["2026-12-15", 200, 0],
      ],
      () => 0,
    );
    expect(days[1].inputBar).toEqual({ x: 235 + 6, y: 42, width: 44, height: 96 });
    expect(days[0].outputBar.height).toBe(24);
    expect(days[0].label).toBe("12-14");
    expect(days[0].dot).toEqual({ cx: 135, cy: 138 });
  });
});
