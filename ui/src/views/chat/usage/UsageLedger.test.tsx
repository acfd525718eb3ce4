import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { byTestId, FakeBackend, mount, settle, unmountAll } from "../../../testing/fakeBackend";
import { provider, sample_tools } from "../../../testing/sample";

const backend = new FakeBackend();
vi.mock("../../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { UsageChip } = await import("./UsageLedger");
const { store } = await import("../../../store");

// Per 10 000 tokens, in yuan.
const priced = (id: string, name: string, input: number, output: number) => ({ ...provider(id, name, `sk-${id}`), input_price: input, output_price: output });

beforeEach(() => {
  vi.useFakeTimers();
  backend.calls = [];
  backend.answers = {
    get_usage_stats: [{ tool_id: "claude-code", total_input_tokens: 10000, total_output_tokens: 10000 }],
    get_tool_api_config: { api_key: "sk-x", base_url: "https://x.test/v1", model: "model-without-a-list-price" },
    get_provider: ({ id }: Record<string, unknown>) => store.get().providers.find((entry) => entry.id === id) ?? new Error("not found"),
  };
  store.reset();
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test.each([
  ["the active provider's", "kimi", [priced("deepseek", "DeepSeek", 1, 2), priced("kimi", "Kimi", 10, 20)], "¥30.0000"],
  ["without an active one, the first enabled provider with a key", null, [{ ...priced("kimi", "Kimi", 5, 5), api_key: null }, priced("relay", "Relay", 10, 20)], "¥30.0000"],
  ["none when no provider has a key", null, [{ ...priced("kimi", "Kimi", 5, 5), api_key: null }], "—"],
])("the chip's cost is at %s prices", async (_, active, providers, cost) => {
  store.set({ tools: sample_tools.map((tool) => (tool.id === "claude-code" ? { ...tool, active_provider_id: active } : tool)), providers });
  await mount(<UsageChip toolId="claude-code" toolName="Claude Code" />);
  await settle(0);
  expect(byTestId("usage-chip")?.textContent).toContain(cost);
});
