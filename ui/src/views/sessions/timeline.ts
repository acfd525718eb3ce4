// How one recorded event of a session's trace reads in the replay: a one-line summary by kind.
export type SessionEvent = { ts?: string; kind?: string; data?: unknown };

const cut = (text: unknown) => (typeof text === "string" ? text.slice(0, 120) : "");
const shown = (value: unknown) => (value === undefined || value === null ? "?" : String(value));

export function eventSummary(event: SessionEvent, words: { succeeded: string; failed: string }): string {
  const data = (event.data && typeof event.data === "object" ? event.data : {}) as Record<string, unknown>;
  switch (event.kind) {
    case "UserMessage":
      return cut(data.content);
    case "AgentThought":
      return cut(data.text);
    case "ToolCall": {
      const args = data.args && typeof data.args === "object" ? Object.keys(data.args as object) : [];
      return `${shown(data.tool)}(${args.join(", ")})`;
    }
    case "ToolResult":
      return data.ok ? words.succeeded : words.failed;
    case "SubAgentSpawn":
      return `preset=${shown(data.preset)} budget=${shown(data.budget)}`;
    case "Retry":
      return `reason=${shown(data.reason)} attempt=${shown(data.attempt)}`;
    case "LoopDetected":
      return `round=${shown(data.round)}`;
    case "TokenBudget":
      return `${data.used ?? 0}/${data.limit ?? 0}`;
    case "SessionStart":
      return `model=${shown(data.model)} profile=${shown(data.profile)}`;
    case "SessionEnd":
      return `reason=${shown(data.reason)}`;
    default:
      return JSON.stringify(event.data ?? null).slice(0, 120);
  }
}

export const localTime = (seconds: number) => new Date(seconds * 1000).toLocaleString("zh-CN");
export const localStamp = (ts: string | undefined) => (ts ? new Date(ts).toLocaleString("zh-CN") : "");
