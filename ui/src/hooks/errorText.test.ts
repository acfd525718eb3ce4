import { expect, test } from "vitest";
import { errorText } from "./errorText";

test.each([
  { failure: new TypeError("Failed to fetch"), text: "网络错误，请检查连接" },
  { failure: new TypeError("Load failed"), text: "网络错误，请检查连接" },
  { failure: new TypeError("NetworkError when attempting to fetch resource."), text: "网络错误，请检查连接" },
  // A fault of the page's own code keeps its words, for the report.
  { failure: new TypeError("answer.items is not iterable"), text: "answer.items is not iterable" },
  { failure: new Error("HTTP 403"), text: "HTTP 403" },
  { failure: "plain", text: "plain" },
])("$text", ({ failure, text }) => {
  expect(errorText(failure)).toBe(text);
});
