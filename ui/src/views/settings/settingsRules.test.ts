import { describe, expect, it } from "vitest";
import { compareVersions, feedbackContent, isNewer, sizeText } from "./settingsRules";

describe("version comparison", () => {
  it.each([
    ["v0.2.10", "0.2.9", 1],
    ["0.2", "0.2.0", 0],
    ["V1.0", "0.9.9", 1],
    ["0.1.x", "0.1.0", 0],
    ["0.2.1", "0.2.2", -1],
  ])("%s against %s is %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
  it("knows nothing newer from an empty latest version", () => {
    expect(isNewer("", "0.2.1")).toBe(false);
  });
});

describe("texts", () => {
  it.each([
    [1536, "1.5 KB"],
    [512, "512 B"],
    [1048576 * 3, "3.0 MB"],
    [1073741824 * 2, "2.0 GB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
  it("puts a given title in brackets before the content", () => {
    expect(feedbackContent("标题", "内容")).toBe("【标题】\n\n内容");
    expect(feedbackContent("  ", "内容")).toBe("内容");
  });
});
