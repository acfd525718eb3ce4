// The wire forms a provider serves and the tools speak: how the page names them, and whether a
// provider serves the form a tool needs.
import type { ApiForm, CliTool, Provider } from "../../ipc/commands";

export const api_form_labels: Record<ApiForm, string> = {
  "openai-chat": "OpenAI 兼容（/chat/completions）",
  "openai-responses": "OpenAI Responses（/responses）",
  anthropic: "Anthropic 兼容（/v1/messages）",
  gemini: "Gemini（/v1beta/models）",
};

// The category of the providers the user added through the form.
export const user_category = "custom";

// The short names the quick switch marks a provider with when it lacks the tool's form.
export const api_form_short: Record<ApiForm, string> = {
  "openai-chat": "OpenAI Chat",
  "openai-responses": "Responses",
  anthropic: "Anthropic",
  gemini: "Gemini",
};

export const api_form_order: ApiForm[] = ["openai-chat", "openai-responses", "anthropic", "gemini"];

// The forms of a provider: a record of an older build serves the OpenAI chat form at its address.
export const formsOf = (provider: Provider): Partial<Record<ApiForm, string>> =>
  provider.api_forms && Object.keys(provider.api_forms).length > 0 ? provider.api_forms : { "openai-chat": provider.base_url };

// The form `tool` speaks that `provider` does not serve, or null when it can use it.
export function missingForm(tool: CliTool, provider: Provider): ApiForm | null {
  const form = tool.api_form;
  if (!form) return null;
  return formsOf(provider)[form] ? null : form;
}

// The base of `form` at the address the user typed, without a closing "/": Gemini CLI adds
// "/v1beta/models/…" itself, so a typed "/v1" or "/v1beta" is left out of its base; the other forms
// take the address as typed (the switch leaves Claude Code's "/v1" out, as for every provider).
export function formBase(form: ApiForm, typed: string): string {
  const address = typed.trim().replace(/\/+$/, "");
  return form === "gemini" ? address.replace(/\/v1(beta)?$/, "") : address;
}
