import { beforeEach, describe, expect, test, vi } from "vitest";
import { runStartupCheck, type Call } from "./startupCheck";

const detail = [
  { tool_id: "codex", tool_name: "Codex", icon: "💎", installed: true, config_dir: "/h/.codex", command: "codex" },
  { tool_id: "opencode", tool_name: "OpenCode", icon: "🔓", installed: false, config_dir: "/h/.opencode", command: "opencode" },
];

// A backend that answers from a table and records every call in order.
function backend(answers: Record<string, unknown>) {
  const calls: { name: string; args?: object }[] = [];
  const call: Call = async <T,>(name: string, args?: object) => {
    calls.push({ name, args });
    const answer = answers[name];
    if (answer instanceof Error) throw answer;
    if (!(name in answers)) throw new Error(`unexpected ${name}`);
    return answer as T;
  };
  return { call, names: () => calls.map((entry) => entry.name), calls };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const lists = { get_cli_tools: [{ id: "codex" }], get_providers: [] };

describe("start-up check", () => {
  test.each([
    {
      name: "first start with nothing stored",
      agreed: false, wizardDone: false, detected: false,
      target: "first_run", calls: ["has_detected_before", "get_cli_tools", "get_providers"], installed: [],
    },
    {
      name: "agreed, wizard done, cache present",
      agreed: true, wizardDone: true, detected: true,
      target: "main", calls: ["has_detected_before", "load_detection_cache", "get_cli_tools", "get_providers"], installed: ["codex"],
    },
    {
      name: "agreed, wizard never finished",
      agreed: true, wizardDone: false, detected: true,
      target: "first_run", calls: ["has_detected_before", "load_detection_cache", "get_cli_tools", "get_providers"], installed: ["codex"],
    },
    {
      name: "not agreed but detected before",
      agreed: false, wizardDone: true, detected: true,
      target: "first_run", calls: ["has_detected_before", "load_detection_cache", "get_cli_tools", "get_providers"], installed: ["codex"],
    },
    {
      name: "agreed without a cache",
      agreed: true, wizardDone: true, detected: false,
      target: "main",
      calls: ["has_detected_before", "detect_tools_detail", "save_detection_cache", "get_cli_tools", "get_providers"],
      installed: ["codex"],
    },
  ])("$name", async ({ agreed, wizardDone, detected, target, calls, installed }) => {
    const peer = backend({
      has_detected_before: detected,
      load_detection_cache: [["codex", true], ["opencode", false]],
      detect_tools_detail: detail,
      save_detection_cache: null,
      ...lists,
    });
    const outcome = await runStartupCheck(peer.call, agreed, () => wizardDone);
    expect(outcome.target).toBe(target);
    expect(peer.names()).toEqual(calls);
    expect(outcome.installedIds).toEqual(installed);
  });

  test("rows from the cache carry the id as name and nothing else", async () => {
    const peer = backend({ has_detected_before: true, load_detection_cache: [["codex", true]], ...lists });
    const outcome = await runStartupCheck(peer.call, true, () => true);
    expect(outcome.rows).toEqual([{ tool_id: "codex", tool_name: "codex", icon: "", installed: true, config_dir: "", command: "" }]);
  });

  test("a fresh detection is saved as [id, installed] pairs", async () => {
    const peer = backend({ has_detected_before: false, detect_tools_detail: detail, save_detection_cache: null, ...lists });
    await runStartupCheck(peer.call, true, () => true);
    expect(peer.calls.find((entry) => entry.name === "save_detection_cache")?.args).toEqual({
      results: [["codex", true], ["opencode", false]],
    });
  });

  test.each(["has_detected_before", "load_detection_cache", "get_cli_tools", "get_providers"])(
    "a failing %s leads to welcome",
    async (failing) => {
      const answers: Record<string, unknown> = { has_detected_before: true, load_detection_cache: [], ...lists };
      answers[failing] = new Error("数据库不可用");
      const outcome = await runStartupCheck(backend(answers).call, true, () => true);
      expect(outcome.target).toBe("welcome");
    },
  );
});
