// Which provider and model answer this tool's chat, said in the chat. For a tool that is not here
// (no file for the switch to write) the user chooses the chat's provider in place, and only the
// program's own record changes; for one that is here the switch is the way, so the line opens it.
import { useEffect, useState } from "react";
import { showToastFor, useAppState } from "../../store";
import { command, type ToolApiConfig } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { isSwitchable } from "../providers/toolRows";
import { providerInUse } from "../providers/providerInUse";
import { reloadAll } from "../providers/providerActions";
import { openQuickSwitch } from "../layout/useSessionActions";

export const no_model_text = "该供应商未设置模型";

// The provider and model the backend will answer with, read again whenever providers or tools change.
function useAnsweringConfig(toolId: string) {
  const providers = useAppState("providers");
  const tools = useAppState("tools");
  const [config, setConfig] = useState<ToolApiConfig | null>(null);
  useEffect(() => {
    let current = true;
    command<ToolApiConfig>("get_tool_api_config", { toolId }).then(
      (answer) => current && setConfig(answer),
      () => current && setConfig(null),
    );
    return () => {
      current = false;
    };
  }, [toolId, providers, tools]);
  return config;
}

export async function chooseChatProvider(toolId: string, providerId: string) {
  try {
    await command<null>("set_chat_provider", { toolId, providerId });
  } catch (failure) {
    showToastFor(`❌ 选择供应商失败: ${errorText(failure)}`, 3000);
  }
  await reloadAll();
}

// Whether the tool is here for the switch to write (unknown rows count as not here).
export function useToolIsHere(toolId: string) {
  const rows = useAppState("detectionRows");
  const row = rows.find((entry) => entry.tool_id === toolId);
  return Boolean(row && isSwitchable(row));
}

// A select of every enabled provider, for the chat of a tool that is not here.
export function ChatProviderSelect({ toolId, testId }: { toolId: string; testId: string }) {
  const tools = useAppState("tools");
  const providers = useAppState("providers");
  const inUse = providerInUse(
    tools.find((tool) => tool.id === toolId),
    providers,
  );
  return (
    <select
      className="chat-provider-select"
      data-testid={testId}
      aria-label="对话使用的供应商"
      title="对话使用的供应商（该工具未安装：只改本程序的记录，不写工具的配置文件）"
      value={inUse?.id ?? ""}
      onChange={(event) => {
        if (event.target.value) void chooseChatProvider(toolId, event.target.value);
      }}
    >
      {inUse ? null : <option value="">-- 选择供应商 --</option>}
      {providers
        .filter((provider) => provider.enabled || provider.id === inUse?.id)
        .map((provider) => (
          <option key={provider.id} value={provider.id}>
            {provider.name} {provider.api_key ? "✓" : "✗ 未配置 Key"}
          </option>
        ))}
    </select>
  );
}

export function ChatProviderPicker({ toolId }: { toolId: string }) {
  const config = useAnsweringConfig(toolId);
  const here = useToolIsHere(toolId);
  const model = config?.model ? config.model : no_model_text;
  const said = config ? `${config.provider_name ?? ""} · ${model}` : "未配置供应商";
  return (
    <span className="chat-provider" data-testid="chat-provider">
      <span className="muted small">回答：</span>
      {here ? (
        <button
          type="button"
          className="toolbar-button"
          title="切换该工具的供应商"
          data-testid="chat-provider-switch"
          onClick={openQuickSwitch}
        >
          🤖 {said}
        </button>
      ) : (
        <>
          <ChatProviderSelect toolId={toolId} testId="chat-provider-select" />
          <span className="muted small" data-testid="chat-provider-model">
            {config ? model : ""}
          </span>
        </>
      )}
    </span>
  );
}
